#pragma once
// An allocation that failed, with a message saying what could not be had.
// It is a `std::bad_alloc`, so everything that already handles a failed
// allocation handles it too; a caller that returns error values turns it
// into `kova::Error::out_of_memory(what())`, and the Python boundary raises
// MemoryError with the message.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kova {

class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

template <typename... Args>
[[noreturn]] void out_of_memory(fmt::format_string<Args...> f, Args&&... args) {
  throw OutOfMemory(fmt::format(f, std::forward<Args>(args)...));
}

// Allocations made to fail, as when memory runs out, for the tests of what
// a caller does then: after `after(n)`, n more allocations are had and each
// one after them is refused, until `never()`.  Off unless a test turns it on.
class InjectedFailures {
 public:
  void after(std::size_t successes) { left_.store(static_cast<std::int64_t>(successes), std::memory_order_relaxed); }
  void never() { left_.store(-1, std::memory_order_relaxed); }
  // Whether this allocation is to be refused (counts it when it is not).
  bool refuse() {
    std::int64_t left = left_.load(std::memory_order_relaxed);
    while (left >= 0) {
      if (left == 0) return true;
      if (left_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
    return false;
  }

 private:
  std::atomic<std::int64_t> left_{-1};  // negative: off
};

}  // namespace kova
