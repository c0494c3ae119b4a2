// How long reading a whole decay sublibrary takes: every file of the folder
// (default: the ENDF/B-VII.1 decay folder of the shared data) is read into
// memory first; then the split and parse of every file is timed (the figure
// earlier versions of this program printed), and the UTF-8 check that
// `get_materials` runs on each file's text before it, apart.
//
// On one thread both are timed with the plain field readers and UTF-8 check
// (the twins the fast ones fall back to) and with the fast ones, in
// alternating rounds so that both see the same load of the machine; the
// ratios are printed beside the throughputs.  Then the fast readers once
// more over the worker pool.
//   endf-decay-bench [folder] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "endf/material.hpp"
#include "endf/records.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/text.hpp"

namespace fs = std::filesystem;
using endf::records::Fields;

namespace {

bool check(const std::string& text, Fields fields) {
  return fields == Fields::fast ? kova::text::valid_utf8(text) : kova::text::valid_utf8_plain(text);
}

// The sections of the file's first material, or -1 when the text does not
// parse.
long parse(const std::string& text, Fields fields) {
  auto m = endf::material::materials_from_str(text, fields);
  if (!m) return -1;
  return m->empty() ? 0 : static_cast<long>(m->front().raw.size());
}

struct Tally {
  std::size_t failures = 0;
  std::size_t sections = 0;
  std::size_t not_utf8 = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
    dir = fs::path(env && *env ? env : "../shared/data") / "endf" / "decay";
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
  auto seconds = [](clock::time_point t0) {
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  struct Times {
    double parse = 1e300;
    double check = 1e300;
  };
  auto serial = [&](Fields fields, Times& best, Tally& tally) {
    tally = {};
    auto t0 = clock::now();
    for (const auto& t : texts) {
      const long c = parse(t, fields);
      c < 0 ? ++tally.failures : tally.sections += static_cast<std::size_t>(c);
    }
    best.parse = std::min(best.parse, seconds(t0));
    t0 = clock::now();
    for (const auto& t : texts) tally.not_utf8 += !check(t, fields);
    best.check = std::min(best.check, seconds(t0));
  };

  Times plain, fast;
  Tally plain_tally, fast_tally;
  for (int k = 0; k < repeats; ++k) {
    serial(Fields::plain, plain, plain_tally);
    serial(Fields::fast, fast, fast_tally);
  }
  std::printf("files that failed to parse: %zu; sections read: %zu\n", fast_tally.failures,
              fast_tally.sections);
  if (!(plain_tally == fast_tally)) {
    std::fprintf(stderr, "the plain and fast readers disagree: %zu/%zu failures, %zu/%zu sections, "
                 "%zu/%zu texts not UTF-8\n",
                 plain_tally.failures, fast_tally.failures, plain_tally.sections,
                 fast_tally.sections, plain_tally.not_utf8, fast_tally.not_utf8);
    return 1;
  }
  auto row = [&](const char* what, double p, double f) {
    std::printf("  %-24s plain %.3f s %7.1f MB/s   fast %.3f s %7.1f MB/s   fast/plain %.2fx\n",
                what, p, mb / p, f, mb / f, p / f);
  };
  std::printf("one thread, best of %d alternating rounds:\n", repeats);
  row("split and parse", plain.parse, fast.parse);
  row("UTF-8 check", plain.check, fast.check);
  row("check, split and parse", plain.parse + plain.check, fast.parse + fast.check);

  double par = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const auto t0 = clock::now();
    auto counts = kova::parallel::map_index(
        texts.size(), [&](std::size_t i) { return parse(texts[i], Fields::fast); });
    par = std::min(par, seconds(t0));
    (void)counts;
  }
  std::printf("%d threads, fast readers, split and parse: %.3f s  %.1f MB/s (best of %d)\n",
              kova::parallel::concurrency(), par, mb / par, repeats);
  return 0;
}
