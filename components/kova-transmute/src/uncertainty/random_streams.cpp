// Random streams and standard normals of the uncertainty sampling.
#include "kova_transmute/uncertainty/random_streams.hpp"

#include <bit>
#include <cmath>
#include <numbers>

namespace kova_transmute::random_streams {

namespace {
constexpr std::uint64_t GOLDEN64 = 0x9e3779b97f4a7c15ull;
constexpr std::uint32_t GOLDEN32 = 0x9e3779b9u;
// Odd multiplier spreading the replica index (Knuth's multiplicative hash).
constexpr std::uint32_t REPLICA_MULTIPLIER = 0x9e3779b1u;
constexpr std::uint64_t PCG_MULTIPLIER = 6364136223846793005ull;
constexpr std::uint64_t PCG_INCREMENT = 1442695040888963407ull;
// (2^32 - 1) / 2^64: maps out + 1 (1 ... 2^32) strictly inside (0, 1).
constexpr double TO_UNIT_INTERVAL = 2.3283064359965952e-10;
}  // namespace

// Xor-shift and multiply rounds spread each input bit over the whole 64-bit output; stream_state
// uses this both on the seed and on the final 32-bit hash.
std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

std::uint32_t fmix32(std::uint32_t h) noexcept {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

std::uint32_t fnv1a(std::string_view s) noexcept {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

// The seed, the replica index and the key each change the start state, so each (seed, replica,
// key) triple starts its own stream. The two 32-bit halves of the mixed seed are xored together
// before the replica and key are folded in.
std::uint64_t stream_state(std::uint64_t seed, std::uint64_t replica, std::uint32_t key) noexcept {
  std::uint64_t z = mix64(seed + GOLDEN64);
  std::uint32_t base = static_cast<std::uint32_t>(z) ^ static_cast<std::uint32_t>(z >> 32) ^
                       (static_cast<std::uint32_t>(replica) * REPLICA_MULTIPLIER);
  std::uint32_t h = fmix32(base + key * GOLDEN32 + GOLDEN32);
  return mix64(static_cast<std::uint64_t>(h) + GOLDEN64);
}

// The top five bits pick a right rotation of 0 to 31 for the xorshifted bits.
std::uint32_t pcg_output(std::uint64_t s) noexcept {
  auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
  auto rot = static_cast<int>(s >> 59);
  return std::rotr(xorshifted, rot);
}

// Unsigned wraparound makes this the step modulo 2^64.
std::uint64_t pcg_step(std::uint64_t s) noexcept { return s * PCG_MULTIPLIER + PCG_INCREMENT; }

// Box-Muller over pairs of PCG outputs. Each pair advances state by two steps, and state is left
// after the last step used, so a later call continues the same stream. For count 3, two pairs run
// (four steps) and the second sine is dropped; count 0 returns empty with state unchanged.
std::vector<double> standard_normals(std::uint64_t& state, std::size_t count) {
  std::vector<double> out;
  out.reserve(count);
  while (out.size() < count) {
    std::uint32_t out1 = pcg_output(state);
    state = pcg_step(state);
    std::uint32_t out2 = pcg_output(state);
    state = pcg_step(state);
    // out + 1 in 64-bit arithmetic: u never becomes 0, so the logarithm is finite.
    double u1 = static_cast<double>(static_cast<std::uint64_t>(out1) + 1) * TO_UNIT_INTERVAL;
    double u2 = static_cast<double>(static_cast<std::uint64_t>(out2) + 1) * TO_UNIT_INTERVAL;
    double r = std::sqrt(-2.0 * std::log(u1));
    double theta = 2.0 * std::numbers::pi * u2;
    out.push_back(r * std::cos(theta));
    if (out.size() < count) out.push_back(r * std::sin(theta));
  }
  return out;
}

// With s2 = ln(1 + r^2) and the shift -s2/2, the multiplier has mean 1 and relative spread r over
// standard normal z. For r = 1 and z = 0 it gives exp(-ln2/2) ≈ 0.707, and r = 0 always gives 1.
double lognormal_multiplier(double z, double r) noexcept {
  double s2 = std::log(1.0 + r * r);
  return std::exp(z * std::sqrt(s2) - s2 / 2.0);
}

}  // namespace kova_transmute::random_streams
