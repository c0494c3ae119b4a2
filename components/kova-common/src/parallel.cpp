// Reserving each worker's heap the first time it runs parallel work: a few
// megabytes taken and freed in blocks below glibc's mmap threshold, one page
// of each touched, so workers starting at once do not queue on the memory
// map's lock.  The loops themselves are templates in parallel.hpp.
#include "kova/common/parallel.hpp"

#include <array>
#include <cstdlib>
#include <thread>

#include <tbb/info.h>

namespace kova::parallel {

namespace detail {

// glibc gives each thread a heap of its own and grows it only as far as an
// allocation needs, a page or so at a time, each growth an mprotect under
// the process-wide lock of the memory map; the page faults of every other
// thread wait behind it.  When all the workers start allocating at once (the
// first loop over many materials) they spend much of their time queued on
// that lock.  A thread therefore reserves its heap the first time it runs
// parallel work: it takes and frees a few megabytes in blocks below the mmap
// threshold, touching one page of each.  Whether or not glibc then hands the
// pages back, the heap's range stays writable, so its later growth only
// faults pages in; what stays resident is at most those touched pages.
void reserve_heap() {
#if defined(__GLIBC__)
  thread_local bool reserved = false;
  if (reserved) return;
  reserved = true;
  constexpr std::size_t BLOCK = 126 * 1024;  // below glibc's smallest mmap threshold (128 KiB)
  std::array<void*, 64> blocks{};  // about 8 MB, well inside one heap (64 MB)
  for (auto& b : blocks) {
    b = std::malloc(BLOCK);
    if (b) static_cast<volatile char*>(b)[0] = 0;  // used, so the pair is not optimised away
  }
  for (void* b : blocks) std::free(b);
#endif
}

namespace {
thread_local int loop_items = 0;  // items of loops this thread is running (nested)
}  // namespace

InLoop::InLoop() { ++loop_items; }
InLoop::~InLoop() { --loop_items; }

}  // namespace detail

bool in_loop() { return detail::loop_items > 0; }

tbb::task_arena& global_arena() {
  static tbb::task_arena arena(static_cast<int>(tbb::info::default_concurrency()));
  return arena;
}

int concurrency() {
  if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized)
    return tbb::this_task_arena::max_concurrency();
  return global_arena().max_concurrency();
}

}  // namespace kova::parallel
