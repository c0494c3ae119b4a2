// The HTTPS client of the download cache, on libcurl.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "kova/common/files.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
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

// Ends the transfer once the call it serves is asked to stop (see
// kova/common/stop.hpp): libcurl asks often while bytes arrive and about once
// a second while the server is silent.
int stop_transfer(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return kova::stop::requested() ? 1 : 0; }

// How long a transfer waits on its connection, or a pause before another
// attempt, before it looks at the call's stop token again: libcurl's own
// progress calls come about once a second while a server is silent, too
// seldom for Ctrl-C.
constexpr int STOP_POLL_MS = 20;

// Runs the transfer of `h` as curl_easy_perform does, looking at the call's
// stop token between waits of at most STOP_POLL_MS: a call asked to stop
// ends its transfer (CURLE_ABORTED_BY_CALLBACK) however slowly the server
// sends.
CURLcode perform_stoppable(CURL* h) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        rc = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (kova::stop::requested() || curl_multi_poll(multi, nullptr, 0, STOP_POLL_MS, nullptr) != CURLM_OK ||
        kova::stop::requested()) {
      rc = kova::stop::requested() ? CURLE_ABORTED_BY_CALLBACK : CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi, h);
  curl_multi_cleanup(multi);
  return rc;
}

// Waits `wait` before another attempt, unless the call is asked to stop
// meanwhile; whether to attempt again.
bool wait_to_retry(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!kova::stop::requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(STOP_POLL_MS)));
  }
  return false;
}

struct Attempt {
  enum Kind { Body, NotFound, Retry } kind = Retry;
  std::string body;
  std::uint64_t size = 0;
  bool partial = false;
  std::string error;
  bool over_limit = false;
};

// Where a response body goes, and how much of it may come: its bytes are
// taken only up to the length the request can take (the range asked for when
// the server answers with part of the file, else the bound of the request and
// the announced Content-Length), so a server that sends more cannot make the
// client hold or write more.  A body streams to `fd` when there is one, else
// it is held in `bytes`.
struct Body {
  std::string bytes;
  int fd = -1;
  std::uint64_t taken = 0;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
  std::optional<std::uint64_t> range_length;
  std::uint64_t max_bytes = UNSIZED_BODY_LIMIT;
  const std::string* bound = nullptr;
  std::string overflow;  // why the transfer was stopped, when it was
  std::string write_error;

  // The most bytes the answer may hold, and what says so.
  std::pair<std::uint64_t, std::string> limit() const {
    if (status == 206 && range_length) return {*range_length, "asked for"};
    return {max_bytes, *bound};
  }
};

std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string_view line(data, size * count);
  auto* body = static_cast<Body*>(out);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    if (name == "content-range") body->content_range = std::string(value);
    if (name == "content-length") {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc{} && end == value.data() + value.size()) {
        body->content_length = n;
      } else if (body->status >= 200 && body->status <= 299) {
        // Too large for 64 bits, or not a number: no bound can hold it.
        body->overflow = fmt::format("the server announced a Content-Length of {}; the body was not read",
                                     kova::text::quoted(value));
        return 0;
      }
      // An answer that announces more than it may hold is refused before a
      // byte of its body is taken.
      const auto [limit, what] = body->limit();
      if (body->content_length && *body->content_length > limit && body->status >= 200 && body->status <= 299) {
        body->overflow = fmt::format("the server announced {} bytes, more than the {} bytes {}; the body was not read",
                                     *body->content_length, limit, what);
        return 0;  // ends the transfer
      }
    }
  } else if (line.starts_with("HTTP/")) {
    // A new response (after a redirect): forget the earlier one's headers.
    body->status = 0;
    body->content_length.reset();
    body->content_range.reset();
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4)
      std::from_chars(line.data() + space + 1, line.data() + space + 4, body->status);
  }
  return size * count;
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  auto* body = static_cast<Body*>(out);
  const std::size_t n = size * count;
  auto [limit, what] = body->limit();
  if (body->content_length && body->status != 206) {
    // Past the announced length is past the body.
    if (*body->content_length < limit) {
      limit = *body->content_length;
      what = "it announced";
    }
  }
  if (n > limit || body->taken > limit - n) {
    body->overflow = fmt::format("the server sent more than the {} bytes {}; the transfer was stopped", limit, what);
    return 0;  // ends the transfer with a write error
  }
  if (body->fd >= 0) {
    if (!write_all(body->fd, data, n)) {
      body->write_error = std::strerror(errno);
      return 0;
    }
  } else {
    body->bytes.append(data, n);
  }
  body->taken += n;
  return n;
}

// "bytes a-b/total" (total may be "*") as (a, b).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  std::uint64_t first = 0, last = 0;
  auto a = std::from_chars(text.data(), text.data() + dash, first);
  auto b = std::from_chars(text.data() + dash + 1, text.data() + slash, last);
  if (a.ec != std::errc{} || a.ptr != text.data() + dash || b.ec != std::errc{} || b.ptr != text.data() + slash)
    return std::nullopt;
  return std::pair{first, last};
}

// "%xx" escapes of an address decoded ("%20" is a space); a malformed escape
// stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Opens (creating or emptying) the file a body streams to.
kova::Result<int> open_sink(const std::filesystem::path& into) {
  const int fd = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kova::fail("{}: {}", into.string(), std::strerror(errno));
  return fd;
}

// A file:// address read from the local file system: a directory tree
// written by the converters serves as a mirror of the data server.  Only a
// regular file (or a link to one) is read; a pipe or a device in the tree is
// an error, never waited on or read without end.
Attempt read_local(const std::string& address, const FetchOptions& options) {
  Attempt out;
  std::string path = percent_decoded(std::string_view(address).substr(std::string_view("file://").size()));
  // "file://localhost/x" names the same file as "file:///x".
  if (path.starts_with("localhost/")) path = path.substr(std::string_view("localhost").size());
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    out.kind = Attempt::NotFound;
    return out;
  }
  auto file = kova::files::RegularFile::open(path);
  if (!file) {
    out.error = file.error().message();
    return out;
  }
  std::uint64_t first = 0;
  std::uint64_t length = file->size();
  if (options.range) {
    first = std::min(options.range->offset, file->size());
    length = std::min(options.range->length, file->size() - first);
    out.partial = true;
  } else if (file->size() > options.max_bytes) {
    out.error = fmt::format("the file holds {} bytes, more than the {} bytes {}; it was not read", file->size(),
                            options.max_bytes, options.bound);
    out.over_limit = true;
    return out;
  }
  int sink = -1;
  if (options.into) {
    auto opened = open_sink(*options.into);
    if (!opened) {
      out.error = opened.error().message();
      return out;
    }
    sink = *opened;
  }
  std::string chunk(std::size_t{1} << 16, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    const ssize_t n = ::pread(file->fd(), chunk.data(), want, static_cast<off_t>(first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file ended early (it shrank): the length check of the caller sees it
    if (sink >= 0) {
      if (!write_all(sink, chunk.data(), static_cast<std::size_t>(n))) {
        out.error = fmt::format("{}: {}", options.into->string(), std::strerror(errno));
        ::close(sink);
        return out;
      }
    } else {
      out.body.append(chunk.data(), static_cast<std::size_t>(n));
    }
    done += static_cast<std::uint64_t>(n);
  }
  if (sink >= 0 && ::close(sink) != 0) {
    out.error = fmt::format("{}: {}", options.into->string(), std::strerror(errno));
    return out;
  }
  out.size = done;
  out.kind = Attempt::Body;
  return out;
}

Attempt attempt_once(const std::string& address, const FetchOptions& options) {
  Attempt out;
  if (address.find('\0') != std::string::npos) {
    out.error = "URL rejected: the address contains a NUL byte";
    return out;
  }
  if (address.starts_with("file://")) return read_local(address, options);
  const auto& range = options.range;
  Body body;
  body.max_bytes = options.max_bytes;
  body.bound = &options.bound;
  if (range) body.range_length = range->length;
  if (options.into) {
    auto opened = open_sink(*options.into);
    if (!opened) {
      out.error = opened.error().message();
      return out;
    }
    body.fd = *opened;
  }
  struct CloseSink {
    Body& body;
    ~CloseSink() {
      if (body.fd >= 0) ::close(body.fd);
    }
  } close_sink{body};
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
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &body);
  if (range) {
    range_text = fmt::format("{}-{}", range->offset, range->offset + range->length - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, range_text.c_str());
  }
  CURLcode rc = perform_stoppable(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t announced = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::string error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  curl_easy_cleanup(h);
  out.body = std::move(body.bytes);
  out.size = body.taken;
  if (!body.overflow.empty()) {
    out.error = std::move(body.overflow);
    out.over_limit = true;
    out.body.clear();
    return out;
  }
  if (!body.write_error.empty()) {
    out.error = fmt::format("{}: {}", options.into->string(), body.write_error);
    out.body.clear();
    return out;
  }

  if (status == 404) {
    out.kind = Attempt::NotFound;
    return out;
  }
  if (rc != CURLE_OK) {
    out.error = status >= 200 && status <= 299 ? fmt::format("reading the response body: {}", error) : error;
    out.body.clear();
    return out;
  }
  if (body.fd >= 0) {
    const int fd = body.fd;
    body.fd = -1;
    if (::close(fd) != 0) {
      out.error = fmt::format("{}: {}", options.into->string(), std::strerror(errno));
      return out;
    }
  }
  if (status >= 200 && status <= 299) {
    // A body is kept only when it is as long as the server announced.
    if (announced >= 0 && static_cast<std::uint64_t>(announced) != out.size) {
      out.error = fmt::format("received {} bytes of the {} the server announced", out.size, announced);
      out.body.clear();
      return out;
    }
    out.partial = status == 206;
    // A partial answer must start where the range asked for starts, and say
    // which bytes it holds (its length is checked by the caller).
    if (out.partial && range) {
      const auto answered = body.content_range ? parse_content_range(*body.content_range) : std::nullopt;
      const std::uint64_t last = range->offset + range->length - 1;
      if (!answered || answered->first != range->offset || answered->second < answered->first ||
          answered->second - answered->first + 1 != out.size) {
        out.error = fmt::format("asked for bytes {}-{} and the server answered {}", range->offset, last,
                                body.content_range ? kova::text::quoted(*body.content_range)
                                                   : std::string("without a Content-Range"));
        out.body.clear();
        return out;
      }
    }
    out.kind = Attempt::Body;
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

namespace {

// A body that did not arrive leaves no file behind.
void drop_sink(const FetchOptions& options) {
  if (!options.into) return;
  std::error_code ec;
  std::filesystem::remove(*options.into, ec);
}

}  // namespace

FetchOutcome fetch(std::string_view address, std::optional<ByteRange> range) {
  FetchOptions options;
  options.range = range;
  return fetch(address, options);
}

FetchOutcome fetch(std::string_view address, const FetchOptions& options) {
  const auto& client = CLIENT();
  if (!client) return {FetchOutcome::Failed{client.error().wrap("could not build an HTTP client: {}")}};
  const auto& range = options.range;
  if (range && (range->length == 0 || range->offset > UINT64_MAX - range->length + 1)) {
    return {FetchOutcome::Failed{
        kova::Error(fmt::format("{}: invalid byte range ({} bytes at {})", address, range->length, range->offset))}};
  }
  const std::string url(address);
  std::string last_error;
  bool over_limit = false;
  int made = 0;
  for (int i = 0; i < ATTEMPTS; ++i) {
    // A call asked to stop makes no further attempt; the failure unwinds it.
    if (i > 0 && !wait_to_retry(WAITS[i - 1])) break;
    auto a = attempt_once(url, options);
    ++made;
    if (a.kind == Attempt::Body) return {FetchOutcome::Fetched{std::move(a.body), a.partial, a.size}};
    if (a.kind == Attempt::NotFound) {
      drop_sink(options);
      return {FetchOutcome::NotFound{}};
    }
    last_error = std::move(a.error);
    over_limit = a.over_limit;
    // An answer beyond the bound of its request shows the server's file is
    // not the one the bound was taken from: asking again would only fetch it
    // again (gigabytes, from a server that streams without end).
    if (over_limit) {
      drop_sink(options);
      return {FetchOutcome::Failed{kova::Error(fmt::format("Failed to download {}: {}", address, last_error)), true}};
    }
  }
  drop_sink(options);
  return {FetchOutcome::Failed{
      kova::Error(fmt::format("Failed to download {} after {} attempts: {}", address, made, last_error)),
      over_limit}};
}

}  // namespace pelm_nuclide::storage::url_cache
