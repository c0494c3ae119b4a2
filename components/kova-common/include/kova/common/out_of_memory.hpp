#pragma once
// An allocation that failed, with a message saying what could not be had.
// It is a `std::bad_alloc`, so everything that already handles a failed
// allocation handles it too; a caller that returns error values turns it
// into `kova::Error::out_of_memory(what())`, and the Python boundary raises
// MemoryError with the message.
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

}  // namespace kova
