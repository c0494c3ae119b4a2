#pragma once
// Failures are values: `Result<T>` holds either the value or an `Error` whose
// message is the text the user sees.  Context is added on the way up with
// `wrap`, in the wording of the caller ("{}: {}" with a path first, ...).
//
// Error or panic.  Everything a user's input, files or arguments can cause
// (a malformed file, an unknown name, a value out of range, a failed write)
// is an error value: `kova::Error`, or a component's own error type where a
// caller needs to tell its kinds apart.  `kova::Panic` (panic.hpp) is only
// for the operations documented to abort the call: a broken invariant or a
// programming fault that no input can provoke.
//
// Refusal.  Where a caller's bad value is found deep inside an operation
// that has no error value to hand back (a configuration update under its
// lock, a setter reached from the Python boundary), the component throws
// `kova::Refusal` (refusal.hpp) with the kind of mistake (a bad value, a
// missing path, an unknown key or index) and the message.  It is the
// caller's mistake like an error value, not a panic: the Python boundary
// raises ValueError, FileNotFoundError, KeyError or IndexError for it.  No
// other exception carries a user's mistake.
//
// One conversion.  Every other error type `E` converts to `kova::Error` at
// one function `kova::Error to_error(const E&)`, defined beside `E` in `E`'s
// namespace so that argument-dependent lookup finds it.  `KOVA_TRY` and the
// Python binding use it whenever an error has to cross into a function that
// returns `kova::Result`; within a component its own error type travels
// unchanged.  Arrow's `Status` and `Result<T>` are accepted by `KOVA_TRY`
// too, with their conversion in kova/common/arrow.hpp.
//
// Memory.  A call that cannot find the memory it needs fails with an error
// marked `out_of_memory` (a call refused because its results cannot fit, or
// an allocation that failed and was caught); the mark survives `wrap` and
// `KOVA_TRY`, and the Python boundary raises MemoryError for it.  An
// allocation failure deep inside a data structure travels as the exception
// `kova::OutOfMemory` (out_of_memory.hpp) until a caller turns it into such
// an error.
#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace kova {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error of a call that could not find the memory it needs.
  static Error out_of_memory(std::string message) {
    Error e(std::move(message));
    e.out_of_memory_ = true;
    return e;
  }

  const std::string& message() const noexcept { return message_; }
  bool is_out_of_memory() const noexcept { return out_of_memory_; }
  const std::string& what() const noexcept { return message_; }

  // A new error whose message is `format` filled with the arguments and this
  // error's message last, e.g. err.wrap("{}: {}", path).
  template <typename... Args>
  Error wrap(fmt::format_string<Args..., const std::string&> f, Args&&... args) const {
    Error e(fmt::format(f, std::forward<Args>(args)..., message_));
    e.out_of_memory_ = out_of_memory_;
    return e;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  bool out_of_memory_ = false;
};

template <typename T>
using Result = std::expected<T, Error>;

// `return fail("Unknown section {}", path);`
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
// `return fail_out_of_memory("no room for {} bytes", n);`
template <typename... Args>
std::unexpected<Error> fail_out_of_memory(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error::out_of_memory(fmt::format(f, std::forward<Args>(args)...)));
}

// The common error converts to itself.
inline Error to_error(const Error& e) { return e; }

namespace try_detail {

// Whether an operand of KOVA_TRY failed: `std::expected` by its value flag,
// a status-like value (Arrow's Status and Result) by `ok()`.
template <typename R>
bool failed(const R& r) {
  if constexpr (requires { r.has_value(); }) return !r.has_value();
  else return !r.ok();
}

// The error of a failed operand.
template <typename R>
decltype(auto) error_of(R&& r) {
  if constexpr (requires { r.has_value(); }) return std::forward<R>(r).error();
  else if constexpr (requires { r.status(); }) return r.status();
  else return std::forward<R>(r);
}

// A failure on its way out of the enclosing function.  It becomes the error
// of whatever `std::expected<T, F>` that function returns: unchanged when
// `F` can hold it, through `to_error` otherwise.
template <typename E>
struct Failure {
  E error;

  template <typename T, typename F>
  operator std::expected<T, F>() && {  // NOLINT: implicit by design
    if constexpr (std::is_constructible_v<F, E&&>) {
      return std::unexpected<F>(F(std::move(error)));
    } else {
      using kova::to_error;
      return std::unexpected<F>(F(to_error(std::as_const(error))));
    }
  }
};

template <typename E>
Failure<std::remove_cvref_t<E>> failure(E&& e) {
  return {std::forward<E>(e)};
}

}  // namespace try_detail

}  // namespace kova

template <>
struct fmt::formatter<kova::Error> : fmt::formatter<std::string> {
  auto format(const kova::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};

// Propagate an error: KOVA_TRY(auto x, expr); or KOVA_TRY_VOID(expr);
// `expr` is a `std::expected`, an `arrow::Result<T>` or (KOVA_TRY_VOID only)
// an `arrow::Status`.  On failure the enclosing function returns the error,
// converted as `try_detail::Failure` describes.
#define KOVA_CONCAT_INNER(a, b) a##b
#define KOVA_CONCAT(a, b) KOVA_CONCAT_INNER(a, b)
#define KOVA_TRY_IMPL(tmp, decl, expr)                                              \
  auto tmp = (expr);                                                                \
  if (::kova::try_detail::failed(tmp))                                              \
    return ::kova::try_detail::failure(::kova::try_detail::error_of(std::move(tmp))); \
  decl = std::move(*tmp)
#define KOVA_TRY(decl, expr) KOVA_TRY_IMPL(KOVA_CONCAT(kova_try_, __LINE__), decl, expr)
#define KOVA_TRY_VOID(expr)                                                            \
  do {                                                                                 \
    auto kova_try_v = (expr);                                                          \
    if (::kova::try_detail::failed(kova_try_v))                                        \
      return ::kova::try_detail::failure(::kova::try_detail::error_of(std::move(kova_try_v))); \
  } while (0)
