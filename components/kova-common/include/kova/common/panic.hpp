#pragma once
// An aborted call: a broken invariant, or a check a component makes by
// aborting (when to panic rather than return an error: error.hpp).  It throws
// `Panic`, and the Python boundary turns it into the module's panic exception.
#include <exception>
#include <string>

#include <fmt/format.h>

namespace kova {

class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] inline void panic(std::string message) { throw Panic(std::move(message)); }

template <typename... Args>
[[noreturn]] void panic(fmt::format_string<Args...> f, Args&&... args) {
  throw Panic(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kova
