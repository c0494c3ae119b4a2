// The HTTPS client of the download cache, on libcurl.
#include <chrono>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "pelm_nuclide/storage/url_cache.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace {

constexpr long TIMEOUT_MS = 30'000;
constexpr int ATTEMPTS = 4;
constexpr std::chrono::milliseconds WAITS[ATTEMPTS - 1] = {std::chrono::milliseconds(200),
                                                           std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(1000)};

std::once_flag TLS_PROVIDER_ONCE;
CURLcode TLS_PROVIDER_STATUS = CURLE_OK;

// libcurl's global set-up initialises its TLS back end once per process.
void ensure_tls_provider() {
  std::call_once(TLS_PROVIDER_ONCE, [] { TLS_PROVIDER_STATUS = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The process's client: the outcome of building it.  Requests use their own
// easy handle with the client's settings.
const kova::Result<void>& CLIENT() {
  static const kova::Result<void>* client = [] {
    ensure_tls_provider();
    kova::Result<void> r;
    if (TLS_PROVIDER_STATUS != CURLE_OK) {
      r = kova::fail("{}", curl_easy_strerror(TLS_PROVIDER_STATUS));
    } else {
      const auto* info = curl_version_info(CURLVERSION_NOW);
      bool https = false;
      for (auto p = info != nullptr ? info->protocols : nullptr; p != nullptr && *p != nullptr; ++p)
        if (std::string_view(*p) == "https") https = true;
      if (!https) r = kova::fail("the HTTP library was built without HTTPS support");
    }
    return new kova::Result<void>(std::move(r));
  }();
  return *client;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Attempt {
  enum Kind { Body, NotFound, Retry } kind = Retry;
  std::string body;
  bool partial = false;
  std::string error;
};

Attempt attempt_once(const std::string& address, const std::optional<ByteRange>& range) {
  Attempt out;
  if (address.find('\0') != std::string::npos) {
    out.error = "URL rejected: the address contains a NUL byte";
    return out;
  }
  CURL* h = curl_easy_init();
  if (h == nullptr) {
    out.error = "could not start a request";
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  const bool secure = address.starts_with("https://");
  std::string range_text;
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Never downgrade from https on a redirect.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "pelm");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  if (range) {
    range_text = fmt::format("{}-{}", range->offset, range->offset + range->length - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, range_text.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  curl_easy_cleanup(h);

  if (status == 404) {
    out.kind = Attempt::NotFound;
    return out;
  }
  if (rc != CURLE_OK) {
    out.error = status >= 200 && status <= 299 ? fmt::format("reading the response body: {}", error) : error;
    out.body.clear();
    return out;
  }
  if (status >= 200 && status <= 299) {
    out.kind = Attempt::Body;
    out.partial = status == 206;
    return out;
  }
  out.error = fmt::format("{} {}", status, reason_phrase(status));
  out.body.clear();
  return out;
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

FetchOutcome fetch(std::string_view address, std::optional<ByteRange> range) {
  const auto& client = CLIENT();
  if (!client) return {FetchOutcome::Failed{client.error().wrap("could not build an HTTP client: {}")}};
  if (range && (range->length == 0 || range->offset > UINT64_MAX - range->length + 1)) {
    return {FetchOutcome::Failed{
        kova::Error(fmt::format("{}: invalid byte range ({} bytes at {})", address, range->length, range->offset))}};
  }
  const std::string url(address);
  std::string last_error;
  for (int i = 0; i < ATTEMPTS; ++i) {
    if (i > 0) std::this_thread::sleep_for(WAITS[i - 1]);
    auto a = attempt_once(url, range);
    if (a.kind == Attempt::Body) return {FetchOutcome::Fetched{std::move(a.body), a.partial}};
    if (a.kind == Attempt::NotFound) return {FetchOutcome::NotFound{}};
    last_error = std::move(a.error);
  }
  return {FetchOutcome::Failed{
      kova::Error(fmt::format("Failed to download {} after {} attempts: {}", address, ATTEMPTS, last_error))}};
}

}  // namespace pelm_nuclide::storage::url_cache
