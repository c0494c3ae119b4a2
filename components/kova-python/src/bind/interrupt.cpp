// Long native calls that Ctrl-C stops (interrupt.hpp, interruptible).
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "kova_python/bind/interrupt.hpp"

#include "kova/common/stop.hpp"
#include "kova_python/bind/borrow.hpp"
#include "kova_python/bind/object.hpp"

namespace kova_python::bind {

void check_signals_every(std::size_t i, std::size_t period) {
  if ((i & (period - 1)) != 0) return;
  if (PyErr_CheckSignals() != 0) throw ErrorAlreadySet{};
  kova::stop::check();
}

namespace detail {

namespace {
// How often the waiting thread looks at the signals: well inside the 0.2 s
// of work in which a stopped call has to be gone.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};
}  // namespace

void run_interruptible(const std::function<void()>& work, bool release_gil) {
  struct Call {
    kova::stop::Token token;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
  } call;
  std::thread runner;
  try {
    runner = std::thread([&call, &work] {
      try {
        const kova::stop::Scope scope(&call.token);
        work();
      } catch (...) {
        call.failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> hold(call.lock);
      call.done = true;
      call.finished.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, where nothing can stop it.
    if (!release_gil) return work();
    const ReleaseGil released;
    return work();
  }
  // The interpreter lock, when released, is taken back for each look at the
  // signals and for good before this returns.
  PyThreadState* saved = release_gil ? PyEval_SaveThread() : nullptr;
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> hold(call.lock);
    while (!call.finished.wait_for(hold, POLL_INTERVAL, [&] { return call.done; })) {
      if (interrupted) continue;  // waiting for the work to unwind
      hold.unlock();
      if (saved) PyEval_RestoreThread(saved);
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;
        call.token.raise();
      }
      if (saved) saved = PyEval_SaveThread();
      hold.lock();
    }
  }
  runner.join();
  if (saved) PyEval_RestoreThread(saved);
  if (interrupted) throw ErrorAlreadySet{};
  if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace detail
}  // namespace kova_python::bind
