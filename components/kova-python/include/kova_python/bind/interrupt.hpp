#pragma once
// Long native calls that Ctrl-C stops: the work runs on a thread of its own
// under a fresh stop token while the calling thread, which holds the call,
// runs the interpreter's pending signal handlers (defined in
// src/bind/interrupt.cpp).  The work must touch no Python object.
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kova_python::bind {

namespace detail {
// Runs `work` as interruptible() describes; `release_gil` chooses the form.
void run_interruptible(const std::function<void()>& work, bool release_gil);

template <typename F>
auto run_for_value(F& f, bool release_gil) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "an interruptible call returns a value");
  if constexpr (std::is_void_v<R>) {
    run_interruptible([&] { f(); }, release_gil);
  } else {
    std::optional<R> out;
    run_interruptible([&] { out.emplace(f()); }, release_gil);
    return R(std::move(*out));
  }
}
}  // namespace detail

// A long native call that Ctrl-C stops.  `f` (native code only: it touches
// no Python object) runs on a thread of its own under a fresh stop token
// (kova/common/stop.hpp), while the calling thread, which holds the call,
// waits for it and every 50 ms runs the interpreter's pending signal
// handlers.  When a handler raises (KeyboardInterrupt on Ctrl-C), the token
// is raised, `f` unwinds at its next look at the token, and once it has, the
// handler's exception is raised from here: whatever `f` returned or threw is
// dropped, so the caller never sees part of a result.  The interpreter lock
// is released meanwhile, taken back only for each look at the signals.
//
// Signals are handled on the interpreter's main thread only: a call made
// from another Python thread runs the same way but is never stopped.
template <typename F>
auto interruptible(F&& f) {
  return detail::run_for_value(f, true);
}

// The same with the interpreter lock held for the whole call, for calls
// during which no other Python code may run (the conversions).
template <typename F>
auto interruptible_holding_gil(F&& f) {
  return detail::run_for_value(f, false);
}

// For a loop that builds a large answer on the interpreter's thread, the
// lock held (the Python objects of a long list, after the native work that
// found them): at item `i`, when it is a multiple of `period` (a power of
// two), runs the interpreter's pending signal handlers and looks at the
// calling thread's stop token (kova/common/stop.hpp), as every loop of a call
// does.  A handler's exception (KeyboardInterrupt on Ctrl-C) is thrown as
// ErrorAlreadySet, a raised token as Stopped; the caller drops what it made,
// so nothing partial is returned.  A thousand items of an answer take a
// millisecond or so.
void check_signals_every(std::size_t i, std::size_t period = 1024);

}  // namespace kova_python::bind
