#pragma once
// Stopping a long call between units of work.
//
// Whoever holds a call that may run long (the Python boundary, which polls
// for Ctrl-C) gives it a `Token` and raises the token to stop it.  The token
// is the calling thread's for the length of the call (`Scope`), and the
// parallel loops of parallel.hpp hand it on to the threads that run their
// items, so every loop the call starts, however deeply nested and on
// whichever thread, sees the same token.  Loops look at it between units of
// work (an item of a parallel loop, a step of a schedule, a batch of
// replicas, an evaluation of a conversion) and, once it is raised, take no
// new unit and throw `Stopped`.
//
// `Stopped` unwinds the whole call to whoever raised the token: nothing the
// call made is returned, and what it was writing is dropped on the way out
// (a staged library directory is removed by its `Stage`, a child process is
// killed and reaped).  A call run without a token never stops early and
// never sees `Stopped`.
#include <atomic>
#include <cstddef>
#include <exception>

namespace kova::stop {

class Token {
 public:
  Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  void raise() noexcept { raised_.store(true, std::memory_order_relaxed); }
  bool raised() const noexcept { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

// What a loop throws when its call's token is raised.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "the call was stopped before it finished"; }
};

// The token of the call the calling thread works for, or nullptr.
const Token* current() noexcept;

// Makes `token` (may be nullptr) the calling thread's for its lifetime and
// then restores the one before, so scopes nest.
class Scope {
 public:
  explicit Scope(const Token* token) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const Token* previous_;
};

// Whether the calling thread's call has been asked to stop.
inline bool requested() noexcept {
  const Token* t = current();
  return t != nullptr && t->raised();
}

// Throws `Stopped` when the calling thread's call has been asked to stop.
inline void check() {
  if (requested()) throw Stopped();
}

// For a loop over many small items (the steps of a long schedule, the rows
// of a table): check() at item `i` when it is a multiple of `period` (a power
// of two), so that the loop answers within a few milliseconds of work
// without a look per item.
inline void check_every(std::size_t i, std::size_t period = 4096) {
  if ((i & (period - 1)) == 0) check();
}

}  // namespace kova::stop
