// A small stand-in for libFuzzer when building with g++: feeds the target
// random mutations (bit flips, byte changes, truncations, splices, inserted
// digits) of the seed files for a number of seconds.  Build with the
// sanitizers so that a fault stops the run.
//
//   <target> [seconds] [-seed=N] [seed files...]
//
// The mutations follow from the seed alone (by default one taken from the
// clock), which is printed first, so a run that found a fault replays with
// the same -seed=N and seed files.  When a sanitizer stops the run, the input
// that stopped it is also written to "fuzz-fault-<seed>" in the working
// directory.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Set by the sanitizer runtime when it is linked; absent otherwise.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

const std::string* current_input = nullptr;
std::uint64_t run_seed = 0;

void save_current_input() {
  if (current_input == nullptr) return;
  const std::string name = "fuzz-fault-" + std::to_string(run_seed);
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(current_input->data(), 1, current_input->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the input that stopped the run (seed %llu) is in %s\n",
                 static_cast<unsigned long long>(run_seed), name.c_str());
  }
}

void run_one(const std::string& x) {
  current_input = &x;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(x.data()), x.size());
  current_input = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  bool seeded = false;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-seed=", 0) == 0) {
      char* end = nullptr;
      run_seed = std::strtoull(arg.c_str() + 6, &end, 10);
      if (end == arg.c_str() + 6 || *end != '\0') {
        std::fprintf(stderr, "fuzz: %s: the seed must be a whole number\n", arg.c_str());
        return 2;
      }
      seeded = true;
    } else if (i == 1) {
      seconds = std::atof(argv[1]);
    } else {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "fuzz: %s: cannot read this seed file\n", argv[i]);
        return 2;
      }
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  if (!seeded)
    run_seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(std::random_device{}()) << 32);
  std::printf("fuzz: seed %llu (replay with -seed=%llu), %zu seed file(s), %.0f s\n",
              static_cast<unsigned long long>(run_seed), static_cast<unsigned long long>(run_seed), seeds.size(),
              seconds);
  std::fflush(stdout);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current_input);
  std::mt19937_64 rng(run_seed);
  auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
  const auto start = std::chrono::steady_clock::now();
  const auto stop = start + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  for (const auto& s : seeds) run_one(s);
  while (std::chrono::steady_clock::now() < stop) {
    std::string x = seeds[pick(seeds.size())];
    int edits = 1 + static_cast<int>(pick(8));
    for (int e = 0; e < edits; ++e) {
      switch (pick(6)) {
        case 0: if (!x.empty()) x[pick(x.size())] ^= static_cast<char>(1u << pick(8)); break;
        case 1: if (!x.empty()) x[pick(x.size())] = static_cast<char>(rng()); break;
        case 2: if (!x.empty()) x.resize(pick(x.size())); break;
        case 3: x.insert(pick(x.size() + 1), 1, "0123456789-+.eE \n"[pick(17)]); break;
        case 4: {
          const auto& o = seeds[pick(seeds.size())];
          if (!o.empty() && !x.empty()) {
            std::size_t a = pick(o.size()), n = pick(o.size() - a) + 1;
            x.replace(pick(x.size()), n, o, a, n);
          }
          break;
        }
        case 5: if (!x.empty()) x.erase(pick(x.size()), pick(16) + 1); break;
      }
    }
    run_one(x);
    ++runs;
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz: %zu inputs in %.1f s, no fault (seed %llu)\n", runs, took,
              static_cast<unsigned long long>(run_seed));
  return 0;
}
