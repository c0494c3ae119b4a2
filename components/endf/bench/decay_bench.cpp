// How long reading ENDF-6 evaluations takes.  Every file is read into memory
// first; what is timed is what `get_materials` does with a file's text: the
// split into materials and sections and the parse of every section, and,
// apart, the UTF-8 check that `read_text` runs on the bytes before it.
//
//   endf-decay-bench [folder] [repeats]
//       A whole decay sublibrary (default: the ENDF/B-VII.1 decay folder of
//       the shared data).  On one thread the plain field readers and UTF-8
//       check (the twins the fast ones fall back to) and the fast ones are
//       timed in alternating rounds, so that both see the same load of the
//       machine, with the ratios beside the throughputs; then the fast
//       readers once more over the worker pool.
//
//   endf-decay-bench time ROUNDS PATH...
//       One thread, fast readers only, the split and parse of each text
//       already in memory (read and checked to be UTF-8 beforehand, as
//       `read_text` does): for each PATH (a file, or a folder whose files are
//       read together) one untimed pass, so that the heap holds what a pass
//       needs, then ROUNDS timed ones, and one line
//           time <path> bytes <n> files <n> failed <n> seconds <t1> ... <tROUNDS>
//       with the seconds of each timed pass.
//
//   endf-decay-bench serve PATH...
//       The same passes on request, so that another program can alternate
//       them finely with its own: reads every PATH once, prints
//           ready <bytes> <files> ... (one pair per PATH)
//       then for each line "<index> <passes>" on standard input does one
//       untimed and <passes> timed passes over PATH number <index> (from 0)
//       and prints "failed <n> seconds <t1> ... cpu <c1> ...", the wall-clock
//       and the thread's processor seconds of each pass.  `parse_reference.py`
//       runs this beside endf-parserpy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The processor time this thread has used, in seconds.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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

// The texts of a file, or of every file of a folder in name order.
struct Texts {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

bool load(const fs::path& path, Texts& out) {
  std::vector<fs::path> paths;
  if (fs::is_directory(path)) {
    for (const auto& e : fs::directory_iterator(path))
      if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
  } else {
    paths.push_back(path);
  }
  for (const auto& p : paths) {
    auto t = endf::material::read_text(p);
    if (!t) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), t.error().message().c_str());
      return false;
    }
    out.bytes += t->size();
    out.texts.push_back(std::move(*t));
  }
  return true;
}

// `passes` timed passes (after an untimed one) over `in`: the seconds of
// each, and the files that failed in the last.
std::size_t timed_passes(const Texts& in, int passes, std::vector<double>& times,
                         std::vector<double>* cpu = nullptr) {
  std::size_t failed = 0;
  times.clear();
  if (cpu) cpu->clear();
  for (int r = -1; r < passes; ++r) {
    failed = 0;
    const double c0 = thread_seconds();
    const auto t0 = clock_type::now();
    for (const auto& t : in.texts) failed += parse(t, Fields::fast) < 0;
    if (r >= 0) times.push_back(seconds_since(t0));
    if (r >= 0 && cpu) cpu->push_back(thread_seconds() - c0);
  }
  return failed;
}

// One thread, fast readers: ROUNDS timings of each path, one line per path.
int time_paths(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: endf-decay-bench time ROUNDS PATH...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[2]));
  for (int a = 3; a < argc; ++a) {
    Texts in;
    if (!fs::exists(argv[a])) {
      std::fprintf(stderr, "no file or folder at %s\n", argv[a]);
      return 1;
    }
    if (!load(argv[a], in)) return 1;
    std::vector<double> times;
    const std::size_t failed = timed_passes(in, rounds, times);
    std::printf("time %s bytes %zu files %zu failed %zu seconds", argv[a], in.bytes,
                in.texts.size(), failed);
    for (double t : times) std::printf(" %.6f", t);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

int serve(int argc, char** argv) {
  std::vector<Texts> inputs(static_cast<std::size_t>(argc - 2));
  std::printf("ready");
  for (int a = 2; a < argc; ++a) {
    if (!fs::exists(argv[a])) {
      std::fprintf(stderr, "no file or folder at %s\n", argv[a]);
      return 1;
    }
    if (!load(argv[a], inputs[static_cast<std::size_t>(a - 2)])) return 1;
    std::printf(" %zu %zu", inputs[static_cast<std::size_t>(a - 2)].bytes,
                inputs[static_cast<std::size_t>(a - 2)].texts.size());
  }
  std::printf("\n");
  std::fflush(stdout);
  std::size_t index = 0;
  int passes = 0;
  std::vector<double> times, cpu;
  while (std::scanf("%zu %d", &index, &passes) == 2) {
    if (index >= inputs.size() || passes < 1) {
      std::printf("error\n");
    } else {
      const std::size_t failed = timed_passes(inputs[index], passes, times, &cpu);
      std::printf("failed %zu seconds", failed);
      for (double t : times) std::printf(" %.6f", t);
      std::printf(" cpu");
      for (double t : cpu) std::printf(" %.6f", t);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "time") == 0) return time_paths(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return serve(argc, argv);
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
  Texts in;
  if (!load(dir, in)) return 1;
  const auto& texts = in.texts;
  const double mb = static_cast<double>(in.bytes) / 1e6;
  std::printf("folder: %s\nfiles: %zu, %.1f MB\n", dir.c_str(), texts.size(), mb);

  struct Times {
    double parse = 1e300;
    double check = 1e300;
  };
  auto serial = [&](Fields fields, Times& best, Tally& tally) {
    tally = {};
    auto t0 = clock_type::now();
    for (const auto& t : texts) {
      const long c = parse(t, fields);
      c < 0 ? ++tally.failures : tally.sections += static_cast<std::size_t>(c);
    }
    best.parse = std::min(best.parse, seconds_since(t0));
    t0 = clock_type::now();
    for (const auto& t : texts) tally.not_utf8 += !check(t, fields);
    best.check = std::min(best.check, seconds_since(t0));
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
    const auto t0 = clock_type::now();
    auto counts = kova::parallel::map_index(
        texts.size(), [&](std::size_t i) { return parse(texts[i], Fields::fast); });
    par = std::min(par, seconds_since(t0));
    (void)counts;
  }
  std::printf("%d threads, fast readers, split and parse: %.3f s  %.1f MB/s (best of %d)\n",
              kova::parallel::concurrency(), par, mb / par, repeats);
  return 0;
}
