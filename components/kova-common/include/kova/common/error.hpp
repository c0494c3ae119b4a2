#pragma once
// Failures are values: `Result<T>` holds either the value or an `Error` whose
// message is the text the user sees.  Context is added on the way up with
// `wrap`, in the wording of the caller ("{}: {}" with a path first, ...).
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kova {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const std::string& what() const noexcept { return message_; }

  // A new error whose message is `format` filled with the arguments and this
  // error's message last, e.g. err.wrap("{}: {}", path).
  template <typename... Args>
  Error wrap(fmt::format_string<Args..., const std::string&> f, Args&&... args) const {
    return Error(fmt::format(f, std::forward<Args>(args)..., message_));
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

// `return fail("Unknown section {}", path);`
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace kova

template <>
struct fmt::formatter<kova::Error> : fmt::formatter<std::string> {
  auto format(const kova::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};

// Propagate an error value: KOVA_TRY(auto x, expr); or KOVA_TRY_VOID(expr);
#define KOVA_CONCAT_INNER(a, b) a##b
#define KOVA_CONCAT(a, b) KOVA_CONCAT_INNER(a, b)
#define KOVA_TRY_IMPL(tmp, decl, expr)                                   \
  auto tmp = (expr);                                                     \
  if (!tmp) return std::unexpected(std::move(tmp).error());             \
  decl = std::move(*tmp)
#define KOVA_TRY(decl, expr) KOVA_TRY_IMPL(KOVA_CONCAT(kova_try_, __LINE__), decl, expr)
#define KOVA_TRY_VOID(expr)                                              \
  do {                                                                   \
    auto kova_try_v = (expr);                                            \
    if (!kova_try_v) return std::unexpected(std::move(kova_try_v).error()); \
  } while (0)
