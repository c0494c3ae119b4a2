// A small stand-in for libFuzzer when building with g++: feeds the target
// random mutations (bit flips, byte changes, truncations, splices, inserted
// digits) of the seed files for a number of seconds.  Build with the
// sanitizers so that a fault stops the run.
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

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) seeds.emplace_back();
  std::mt19937_64 rng(12345);
  auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
  auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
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
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(x.data()), x.size());
    ++runs;
  }
  std::printf("fuzz: %zu inputs in %.0f s, no fault\n", runs, seconds);
  return 0;
}
