#pragma once
// A call refused because of a value its caller gave: a path that does not
// exist, an unknown name, a number out of range.  Unlike `Panic` (a broken
// invariant) this is the caller's mistake, so the Python boundary turns it
// into an ordinary exception of the matching kind, with the same text.
// Components that refuse from deep inside an operation where no error value
// can travel (a configuration update under its lock, for instance) throw it.
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kova {

class Refusal : public std::exception {
 public:
  // What the caller got wrong, which decides the Python exception:
  // ValueError, FileNotFoundError, KeyError or IndexError.
  enum class Kind { value, missing_path, key, index };

  Refusal(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
  std::string message_;
};

[[noreturn]] inline void refuse(Refusal::Kind kind, std::string message) { throw Refusal(kind, std::move(message)); }

template <typename... Args>
[[noreturn]] void refuse(Refusal::Kind kind, fmt::format_string<Args...> f, Args&&... args) {
  throw Refusal(kind, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kova
