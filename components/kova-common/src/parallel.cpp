#include "kova/common/parallel.hpp"

#include <thread>

#include <tbb/info.h>

namespace kova::parallel {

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
