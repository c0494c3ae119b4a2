#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the download tests: serves files
// from memory (with or without byte ranges), can answer scripted statuses
// first, and records every request.  It serves every request its test makes,
// however long the test runs, until it is destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelm_nuclide_test {

class HttpTestServer {
 public:
  struct Request {
    std::string path;
    std::optional<std::string> range;  // the Range header's value
  };

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;

  void put(const std::string& path, std::string body);
  void remove(const std::string& path);
  // Range requests answered 206 (true, the default) or with the whole file.
  void honour_ranges(bool on);
  // The next requests of `path` get these statuses (empty bodies) first.
  void script(const std::string& path, std::vector<int> statuses);

  // Faults of the answers to `path` (until set back to None): half the body
  // and no Content-Length (the connection closed early), a Content-Length
  // shorter than the body sent, or a range answer whose Content-Range
  // starts one byte past the range asked for.  Range answers with the right
  // headers and a wrong body: one bit flipped at `fault_at` of the body, or
  // the body shifted by 8 bytes (it starts 8 bytes early).  Answers that
  // stream ENDLESS_BYTES, far more than the file: with no Content-Length,
  // with a Content-Length of ENDLESS_BYTES (ranges) or ANNOUNCED_BYTES (whole
  // files), or chunked (whole files).  A whole-file answer whose body comes
  // one byte per TRICKLE_INTERVAL (under the right Content-Length).
  enum class Fault {
    None,
    ShortWithoutLength,
    ShortContentLength,
    ShiftedRange,
    FlippedBit,
    ShiftedBody,
    Endless,
    EndlessAnnounced,
    EndlessChunked,
    Trickle
  };
  void fault(const std::string& path, Fault f, std::size_t fault_at = 0);
  static constexpr std::size_t ENDLESS_BYTES = std::size_t{64} << 20;
  static constexpr std::uint64_t ANNOUNCED_BYTES = std::uint64_t{1} << 40;
  // Bytes of body sent by each endless answer before the client hung up.
  std::vector<std::size_t> endless_sent() const;
  static constexpr std::chrono::milliseconds TRICKLE_INTERVAL{1000};
  // Bytes of body a trickled answer has sent so far (all such answers).
  std::size_t trickled() const { return trickled_; }

  // Runs `hook` on the server thread before answering a request of `path`.
  void on_request(const std::string& path, std::function<void()> hook);

  std::vector<Request> requests() const;
  std::vector<std::string> paths() const;  // requests() paths only
  void clear_requests();

 private:
  void run();
  void serve(int client);
  // Sends `head`, then body bytes (as chunks of 64 KiB with `chunked`) until
  // ENDLESS_BYTES are sent or the client hangs up.
  void endless(int client, const std::string& head, bool chunked);
  // Sends `head`, then `body` a byte at a time until it is sent or the
  // client hangs up.
  void trickle(int client, const std::string& head, const std::string& body);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::vector<int>> scripts_;
  std::map<std::string, std::function<void()>> hooks_;
  std::map<std::string, std::pair<Fault, std::size_t>> faults_;
  std::vector<std::size_t> endless_sent_;
  std::atomic<std::size_t> trickled_{0};
  std::vector<Request> requests_;
  bool ranges_ = true;
  std::thread thread_;
};

}  // namespace pelm_nuclide_test
