#pragma once
// Data-parallel loops on one process-wide pool of worker threads.
//
// The pool is a oneTBB arena sized by the CPU count, created on the first
// parallel call.  `map` and `try_map` return results in input order; the
// fallible form returns the error of the lowest failing index.  A loop
// started from inside another loop runs in the arena it was called from, so
// nesting never waits on threads that are themselves waiting.  An exception
// thrown by a body (a `Panic`) reaches the caller of the loop.
//
// Every loop runs its items under the stop token of the call that started it
// (stop.hpp), on whichever thread an item lands, and looks at the token before
// each item: once the token is raised the loop takes no new item, and the
// loop, in every form, throws `kova::stop::Stopped` instead of returning
// (never a partial vector, never an ordinary error a caller could take for a
// failed item).
#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "kova/common/stop.hpp"

namespace kova::parallel {

// The global arena (created on first use).
tbb::task_arena& global_arena();

// Number of worker threads available to the current caller.
int concurrency();

// Runs `f` inside the global arena unless the caller already runs in one.
// An arena with no free slot for the caller hands `f` to one of its own
// threads, so the caller's stop token goes with it.
template <typename F>
decltype(auto) in_arena(F&& f) {
  if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized)
    return std::forward<F>(f)();
  const stop::Token* token = stop::current();
  return global_arena().execute([&]() -> decltype(auto) {
    const stop::Scope scope(token);
    return f();
  });
}

// Runs `f` in a private arena of `threads` threads; loops inside use it.
// Meant for tests and for callers that must bound their parallelism.
template <typename F>
decltype(auto) with_threads(int threads, F&& f) {
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<F>(f));
}

// Whether the calling thread is running an item of a loop of this module (or
// a side of `invoke`): other items may then be waiting for the threads, and
// work that would hold a thread idle should not.
bool in_loop();

namespace detail {
// Readies the calling thread's heap for the allocations of parallel work;
// does anything only the first time a thread calls it (see parallel.cpp).
void reserve_heap();

// Marks the calling thread as running a loop's item while it lives.
class InLoop {
 public:
  InLoop();
  ~InLoop();
  InLoop(const InLoop&) = delete;
  InLoop& operator=(const InLoop&) = delete;
};

// A loop that runs inside another loop's item (or a side of `invoke`) is
// cancelled with it when an item elsewhere throws: its items not yet started
// are skipped and the loop returns as if it were done.  Its values would be
// missing, so it throws instead, to unwind its own item; the enclosing loop
// then throws the exception that cancelled it.
inline void throw_if_cut_short(tbb::task_group_context& group) {
  if (group.is_group_execution_cancelled()) throw stop::Stopped();
}
}  // namespace detail

// Calls f(i) for i in [0, n) in parallel.  Throws `stop::Stopped`, with the
// items not yet started left out, once the caller's stop token is raised.
template <typename F>
void for_each_index(std::size_t n, F&& f) {
  if (n == 0) return;
  const stop::Token* token = stop::current();
  in_arena([&] {
    tbb::task_group_context group;  // cancelled with the loop or task this one runs in
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          detail::reserve_heap();
          const detail::InLoop item;
          const stop::Scope scope(token);
          if (!token) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
            return;
          }
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            if (token->raised()) throw stop::Stopped();
            f(i);
          }
        },
        tbb::auto_partitioner(), group);
    detail::throw_if_cut_short(group);
  });
}

// Runs f() and g() side by side; the loops inside each share the threads.
template <typename F, typename G>
void invoke(F&& f, G&& g) {
  const stop::Token* token = stop::current();
  auto under_token = [token](auto& h) {
    return [token, &h] {
      const detail::InLoop side;
      const stop::Scope scope(token);
      if (token && token->raised()) throw stop::Stopped();
      h();
    };
  };
  in_arena([&] {
    tbb::task_group_context group;
    tbb::parallel_invoke(under_token(f), under_token(g), group);
    detail::throw_if_cut_short(group);
  });
}

namespace detail {
// The values of indices 0..n-1, put from many threads and taken once, in
// index order.  Values that can be made empty are assigned in place; the
// others wait in slots and are moved out one by one.
template <typename T>
class Gathered {
 public:
  explicit Gathered(std::size_t n) : slots_(n) {}
  void put(std::size_t i, T&& value) {
    if constexpr (IN_PLACE) slots_[i] = std::move(value);
    else slots_[i].emplace(std::move(value));
  }
  std::vector<T> take() && {
    if constexpr (IN_PLACE) {
      return std::move(slots_);
    } else {
      std::vector<T> out;
      out.reserve(slots_.size());
      for (auto& s : slots_) out.push_back(std::move(*s));
      return out;
    }
  }

 private:
  // std::vector<bool> packs its values into shared words: those wait in slots.
  static constexpr bool IN_PLACE =
      std::is_default_constructible_v<T> && std::is_move_assignable_v<T> && !std::is_same_v<T, bool>;
  std::conditional_t<IN_PLACE, std::vector<T>, std::vector<std::optional<T>>> slots_;
};
}  // namespace detail

// [f(0), ..., f(n-1)], computed in parallel, in index order.
template <typename F>
auto map_index(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  detail::Gathered<std::invoke_result_t<F&, std::size_t>> values(n);
  for_each_index(n, [&](std::size_t i) { values.put(i, f(i)); });
  return std::move(values).take();
}

// [f(items[0]), ...] over any random-access container.
template <typename Seq, typename F>
auto map(const Seq& items, F&& f) {
  return map_index(std::size(items), [&](std::size_t i) { return f(items[i]); });
}

// f(i) for i in [0, n) in parallel, where f returns std::expected<void, E>:
// nothing, or the error of the lowest failing index.  Indices above a known
// failure may be skipped; every index below it always runs.
template <typename F>
auto try_for_each_index(std::size_t n, F&& f) {
  using X = std::invoke_result_t<F&, std::size_t>;
  using E = typename X::error_type;
  std::atomic<std::size_t> first_error{n};
  std::mutex error_lock;
  std::optional<E> error;  // that of the lowest failing index so far
  for_each_index(n, [&](std::size_t i) {
    if (i > first_error.load(std::memory_order_relaxed)) return;
    X x = f(i);
    if (x) return;
    const std::lock_guard<std::mutex> hold(error_lock);
    if (i < first_error.load(std::memory_order_relaxed)) {  // n until the first failure
      error.emplace(std::move(x).error());
      first_error.store(i, std::memory_order_relaxed);
    }
  });
  if (error) return std::expected<void, E>(std::unexpect, std::move(*error));
  return std::expected<void, E>();
}

// f returns std::expected<T, E>.  Gives every value in index order, or the
// error of the lowest failing index.  Indices above a known failure may be
// skipped; every index below it always runs.
template <typename F>
auto try_map_index(std::size_t n, F&& f) {
  using X = std::invoke_result_t<F&, std::size_t>;
  using T = typename X::value_type;
  using E = typename X::error_type;
  detail::Gathered<T> values(n);
  auto done = try_for_each_index(n, [&](std::size_t i) -> std::expected<void, E> {
    X x = f(i);
    if (!x) return std::unexpected(std::move(x).error());
    values.put(i, std::move(*x));
    return {};
  });
  if (!done) return std::expected<std::vector<T>, E>(std::unexpect, std::move(done).error());
  return std::expected<std::vector<T>, E>(std::move(values).take());
}

template <typename Seq, typename F>
auto try_map(const Seq& items, F&& f) {
  return try_map_index(std::size(items), [&](std::size_t i) { return f(items[i]); });
}

// Numbers the items 0..n-1 by equality: out[i] is the lowest index of an
// item equal to item i.  `digest(i)` (equal items, equal digests) is taken
// in parallel, each item is compared in parallel with the first item of its
// digest, and only the items some unequal item shares a digest with are
// compared again, one by one.
template <typename D, typename E>
std::vector<std::size_t> classes_by_content(std::size_t n, D&& digest, E&& equal) {
  const auto digests = map_index(n, digest);
  std::vector<std::size_t> out(n);
  {
    std::unordered_map<std::decay_t<decltype(digests[0])>, std::size_t> first;
    for (std::size_t i = 0; i < n; ++i) out[i] = first.try_emplace(digests[i], i).first->second;
  }
  const auto differs = map_index(n, [&](std::size_t i) -> char { return out[i] != i && !equal(i, out[i]); });
  for (std::size_t i = 0; i < n; ++i) {
    if (!differs[i]) continue;
    out[i] = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (out[j] == j && digests[j] == digests[i] && equal(i, j)) {
        out[i] = j;
        break;
      }
    }
  }
  return out;
}

}  // namespace kova::parallel
