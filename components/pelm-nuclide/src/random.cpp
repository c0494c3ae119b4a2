// The generators: Lemire's rejection for a uniform index (unbiased for any
// n > 0; n = 0 aborts), xoshiro256** seeded through SplitMix64, one generator
// per thread seeded from the system's entropy, and the scripted generator of
// the tests.  A seeded generator gives the same stream on every platform.
#include "pelm_nuclide/random.hpp"

#include <bit>
#include <random>
#include <utility>

#include "kova/common/panic.hpp"

namespace pelm_nuclide::random {

std::uint64_t WordGenerator::uniform_index(std::uint64_t n) {
  if (n == 0) kova::panic("uniform_index: the range 0 ... n-1 is empty (n = 0)");
  // Lemire, "Fast random integer generation in an interval" (2019): the high
  // word of x * n is uniform on 0 ... n-1 once the low words below
  // 2^64 mod n are rejected.
  unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

SeededGenerator::SeededGenerator(std::uint64_t seed) noexcept {
  std::uint64_t sm = seed;
  for (auto& w : s_) w = splitmix64(sm);
}

SeededGenerator::SeededGenerator(const std::array<std::uint64_t, 4>& state) noexcept : s_(state) {
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) *this = SeededGenerator(std::uint64_t{0});
}

std::uint64_t SeededGenerator::next_u64() noexcept {
  const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = std::rotl(s_[3], 45);
  return result;
}

std::uint64_t os_seed() {
  std::random_device device;
  const std::uint64_t hi = device();
  const std::uint64_t lo = device();
  return (hi << 32) ^ lo;
}

Generator& thread_generator() {
  thread_local SeededGenerator generator(os_seed());
  return generator;
}

ScriptedGenerator::ScriptedGenerator(std::vector<double> uniforms, std::vector<std::uint64_t> indices)
    : uniforms_(std::move(uniforms)), indices_(std::move(indices)) {}

double ScriptedGenerator::uniform() {
  if (next_uniform_ >= uniforms_.size()) {
    kova::panic("ScriptedGenerator: uniform draw {} asked for, but only {} were scripted", next_uniform_ + 1,
                uniforms_.size());
  }
  return uniforms_[next_uniform_++];
}

std::uint64_t ScriptedGenerator::uniform_index(std::uint64_t n) {
  if (next_index_ >= indices_.size()) {
    kova::panic("ScriptedGenerator: index draw {} asked for, but only {} were scripted", next_index_ + 1,
                indices_.size());
  }
  const std::uint64_t k = indices_[next_index_++];
  if (k >= n) kova::panic("ScriptedGenerator: scripted index {} is outside 0 ... {}", k, n == 0 ? 0 : n - 1);
  return k;
}

}  // namespace pelm_nuclide::random
