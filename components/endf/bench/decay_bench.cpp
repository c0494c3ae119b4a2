// How long parsing a whole decay sublibrary takes: every file of the
// folder (default: the ENDF/B-VII.1 decay folder of the shared data) is read
// into memory first, then split and parsed, once on one thread and once over
// the worker pool.  Prints the times and the throughput in MB/s.
//   endf-decay-bench [folder] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "endf/material.hpp"
#include "kova/common/parallel.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
    dir = fs::path(env && *env ? env : "../shared/data") / "endf" / "decay";
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "no decay folder at %s\n", dir.c_str());
    return 1;
  }
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());

  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const auto& p : paths) {
    auto t = endf::material::read_text(p);
    if (!t) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), t.error().message().c_str());
      return 1;
    }
    bytes += t->size();
    texts.push_back(std::move(*t));
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("folder: %s\nfiles: %zu, %.1f MB\n", dir.c_str(), texts.size(), mb);

  using clock = std::chrono::steady_clock;
  auto run = [&](bool parallel) {
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) {
      std::size_t failures = 0, sections = 0;
      const auto t0 = clock::now();
      if (parallel) {
        auto counts = kova::parallel::map_index(texts.size(), [&](std::size_t i) {
          auto m = endf::material::materials_from_str(texts[i]);
          return m ? static_cast<long>(m->empty() ? 0 : m->front().raw.size()) : -1L;
        });
        for (long c : counts) c < 0 ? ++failures : sections += static_cast<std::size_t>(c);
      } else {
        for (const auto& t : texts) {
          auto m = endf::material::materials_from_str(t);
          if (!m) ++failures;
          else if (!m->empty()) sections += m->front().raw.size();
        }
      }
      const double s = std::chrono::duration<double>(clock::now() - t0).count();
      best = std::min(best, s);
      if (failures) std::printf("  %zu files failed\n", failures);
      (void)sections;
    }
    return best;
  };
  const double serial = run(false);
  std::printf("one thread:  %.3f s  %.1f MB/s (best of %d)\n", serial, mb / serial, repeats);
  const double par = run(true);
  std::printf("%d threads: %.3f s  %.1f MB/s (best of %d)\n", kova::parallel::concurrency(), par,
              mb / par, repeats);
  return 0;
}
