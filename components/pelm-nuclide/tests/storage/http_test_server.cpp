/*
 * Runs a loopback HTTP/1.1 server on its own thread that serves one connection at a time from
 * in-memory state, which the test thread edits through the locked setters. The constructor binds a
 * free port and starts run(), which polls the listener so it can notice stop_, and hands each
 * accepted socket to serve(). serve() reads the head, runs any hook, records the request, then
 * picks, in this order, a scripted status, a 404, a range answer or a whole-file answer, with the
 * path's fault changing whichever is sent. run() closes each connection after one request, so
 * every request needs a new connection.
 */
#include "storage/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <tuple>

namespace pelm_nuclide_test {

namespace {

// How often the server thread, while it waits on the listener or on a
// request's head, looks whether it is being destroyed.
constexpr int STOP_POLL_MS = 50;

// Unlisted codes, such as the 400 sent for a malformed request line or a scripted status, all get
// the same placeholder reason phrase.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The bytes sent before the peer stopped taking them.
std::size_t send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; the failed send just
    // returns a short count.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return done;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void respond(int fd, int status, const std::string& body, const std::string& extra = "") {
  // The head always says Connection: close; `extra` is spliced in before the blank line, so each
  // header it holds must end in CRLF.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" +
                     "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n";
  send_all(fd, head + body);
}

// "bytes=a-b" -> (a, b), inclusive.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(const std::string& value) {
  // Only the two-ended form is accepted: for "bytes=5-" the second parse sees an empty span and
  // fails, and "bytes=-5" fails on the first, so both become 416. from_chars stops at the first
  // non-digit, so "bytes=0-9,20-29" reads as 0-9.
  if (value.rfind("bytes=", 0) != 0) return std::nullopt;
  auto dash = value.find('-', 6);
  if (dash == std::string::npos) return std::nullopt;
  std::size_t a = 0, b = 0;
  auto r1 = std::from_chars(value.data() + 6, value.data() + dash, a);
  auto r2 = std::from_chars(value.data() + dash + 1, value.data() + value.size(), b);
  if (r1.ec != std::errc() || r2.ec != std::errc() || b < a) return std::nullopt;
  return std::make_pair(a, b);
}

}  // namespace

HttpTestServer::HttpTestServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, so run() never sees listener_ or port_ before they are set.
  thread_ = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer() {
  // run() checks stop_ between connections and while a request head is awaited, so join returns
  // once any answer in progress is done.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string HttpTestServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpTestServer::put(const std::string& path, std::string body) {
  std::lock_guard g(mutex_);
  files_[path] = std::move(body);
}
void HttpTestServer::remove(const std::string& path) {
  std::lock_guard g(mutex_);
  files_.erase(path);
}
void HttpTestServer::honour_ranges(bool on) {
  std::lock_guard g(mutex_);
  ranges_ = on;
}
void HttpTestServer::script(const std::string& path, std::vector<int> statuses) {
  std::lock_guard g(mutex_);
  scripts_[path] = std::move(statuses);
}
void HttpTestServer::fault(const std::string& path, Fault f, std::size_t fault_at) {
  std::lock_guard g(mutex_);
  faults_[path] = {f, fault_at};
}
std::vector<std::size_t> HttpTestServer::endless_sent() const {
  std::lock_guard g(mutex_);
  return endless_sent_;
}
void HttpTestServer::on_request(const std::string& path, std::function<void()> hook) {
  std::lock_guard g(mutex_);
  hooks_[path] = std::move(hook);
}
std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
  std::lock_guard g(mutex_);
  return requests_;
}
std::vector<std::string> HttpTestServer::paths() const {
  std::vector<std::string> out;
  // Goes through requests(), which takes the lock and copies, so no lock is held here.
  for (const auto& r : requests()) out.push_back(r.path);
  return out;
}
void HttpTestServer::clear_requests() {
  std::lock_guard g(mutex_);
  requests_.clear();
}

void HttpTestServer::endless(int client, const std::string& head, bool chunked) {
  send_all(client, head);
  std::string chunk(std::size_t{1} << 16, 'x');
  // The size line is the chunk length in hex, so each framed chunk is 65543 bytes and `sent` below
  // counts the framing too; no terminating zero-size chunk is ever sent.
  if (chunked) chunk = "10000\r\n" + chunk + "\r\n";
  std::size_t sent = 0;
  while (sent < ENDLESS_BYTES) {
    const std::size_t n = send_all(client, chunk);
    sent += n;
    // A short send means the client stopped reading or hung up; without this the loop would retry
    // against a dead socket.
    if (n < chunk.size()) break;
  }
  // The count is recorded only after the stream ends, so endless_sent() lists finished answers.
  std::lock_guard g(mutex_);
  endless_sent_.push_back(sent);
}

void HttpTestServer::trickle(int client, const std::string& head, const std::string& body) {
  send_all(client, head);
  for (char byte : body) {
    if (send_all(client, std::string(1, byte)) != 1) return;
    ++trickled_;
    // Until the next byte is due, or the client hangs up (readable: its
    // end of the connection closed).
    pollfd p{client, POLLIN, 0};
    // A return of 0 is the timeout, meaning the next byte is due; anything else (readable, hang-up
    // or a poll error) ends the answer early.
    if (::poll(&p, 1, static_cast<int>(TRICKLE_INTERVAL.count())) != 0) return;
  }
}

// Serves one connection at a time until the server is destroyed: however
// long its test runs and however many requests it makes.
void HttpTestServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout is what lets the loop re-check stop_ while no client connects.
    if (::poll(&p, 1, STOP_POLL_MS) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    ::close(client);
  }
}

void HttpTestServer::serve(int client) {
  std::string data;
  char buf[4096];
  // The request's head, however late it comes: until the client hangs up or
  // the server is destroyed.
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
    pollfd p{client, POLLIN, 0};
    const int ready = ::poll(&p, 1, STOP_POLL_MS);
    if (ready < 0 || stop_) return;
    if (ready == 0) continue;
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  auto line_end = data.find("\r\n");
  auto sp1 = data.find(' ');
  auto sp2 = data.find(' ', sp1 + 1);
  // The path must lie between the first two spaces of the request line.
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp2 > line_end) {
    respond(client, 400, "");
    return;
  }
  Request req{data.substr(sp1 + 1, sp2 - sp1 - 1), std::nullopt};
  std::size_t pos = line_end + 2;
  while (pos < data.size()) {
    auto end = data.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string header = data.substr(pos, end - pos);
    auto colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      // Header names are matched case-insensitively; only Range is kept, and a repeated Range
      // header overwrites the earlier one.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      if (name == "range") req.range = value;
    }
    pos = end + 2;
  }

  std::function<void()> hook;
  {
    std::lock_guard g(mutex_);
    if (auto it = hooks_.find(req.path); it != hooks_.end()) hook = it->second;
  }
  // Called outside the lock so the hook may call put, script, fault or the other locked setters
  // without deadlocking; it runs before the request is recorded or any state is read.
  if (hook) hook();

  int scripted = 0;
  std::optional<std::string> body;
  bool ranges = false;
  Fault fault = Fault::None;
  std::size_t fault_at = 0;
  {
    std::lock_guard g(mutex_);
    requests_.push_back(req);
    if (auto it = scripts_.find(req.path); it != scripts_.end() && !it->second.empty()) {
      scripted = it->second.front();
      // Each request consumes one scripted status, front first; a 0 entry is consumed but falls
      // through to the normal answer.
      it->second.erase(it->second.begin());
    }
    if (auto it = files_.find(req.path); it != files_.end()) body = it->second;
    ranges = ranges_;
    if (auto it = faults_.find(req.path); it != faults_.end()) std::tie(fault, fault_at) = it->second;
  }
  // Everything was copied under the lock above, so the answer is sent unlocked and the test may
  // change state meanwhile.
  if (scripted != 0) return respond(client, scripted, "");
  if (!body) return respond(client, 404, "");
  // With ranges_ off, a Range header is ignored and the whole file is answered 200.
  if (req.range && ranges) {
    auto r = parse_range(*req.range);
    if (!r || r->first >= body->size()) return respond(client, 416, "");
    std::size_t first = r->first;
    if (fault == Fault::ShiftedRange && first + 1 < body->size()) ++first;
    // The end moves by the same shift as the start, then is clamped to the last byte. E.g.
    // bytes=0-9 of a 100-byte file with ShiftedRange gives first 1, last 10, "bytes 1-10/100";
    // bytes=90-200 without faults gives 90-99.
    std::size_t last = std::min(r->second + (first - r->first), body->size() - 1);
    const std::string content_range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                      "/" + std::to_string(body->size()) + "\r\n";
    if (fault == Fault::Endless || fault == Fault::EndlessAnnounced) {
      std::string head = "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n" + content_range;
      if (fault == Fault::EndlessAnnounced) head += "Content-Length: " + std::to_string(ENDLESS_BYTES) + "\r\n";
      return endless(client, head + "\r\n", false);
    }
    std::string part = body->substr(first, last - first + 1);
    if (fault == Fault::FlippedBit && fault_at < part.size()) part[fault_at] = static_cast<char>(part[fault_at] ^ 0x10);
    if (fault == Fault::ShiftedBody) {
      // E.g. first 20, ten bytes asked: bytes 12..21 go out under "bytes 20-29"; a start below 8
      // sends from byte 0.
      const std::size_t from = first >= 8 ? first - 8 : 0;
      part = body->substr(from, part.size());
    }
    return respond(client, 206, part, content_range);
  }
  // ShiftedRange, FlippedBit and ShiftedBody act only on range answers; for a whole file they fall
  // through to a plain 200.
  if (fault == Fault::Endless) return endless(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false);
  if (fault == Fault::EndlessAnnounced) {
    return endless(client,
                   "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ANNOUNCED_BYTES) +
                       "\r\nConnection: close\r\n\r\n",
                   false);
  }
  if (fault == Fault::EndlessChunked) {
    return endless(client, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", true);
  }
  if (fault == Fault::Trickle) {
    return trickle(client,
                   "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) +
                       "\r\nConnection: close\r\n\r\n",
                   *body);
  }
  if (fault == Fault::ShortWithoutLength) {
    // Half the body, rounded down (a 7-byte file sends 3); closing the connection is the only end
    // the client sees.
    send_all(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body->substr(0, body->size() / 2));
    return;
  }
  if (fault == Fault::ShortContentLength) {
    // The header claims half, but the whole body follows.
    send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size() / 2) +
                         "\r\nConnection: close\r\n\r\n" + *body);
    return;
  }
  respond(client, 200, *body);
}

}  // namespace pelm_nuclide_test
