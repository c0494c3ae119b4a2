#pragma once
// Random streams of the uncertainty sampling.
//
// Every random number is a pure function of (seed, replica, draw kind, key):
// each draw derives a fresh 64-bit state from those inputs (SplitMix64 and
// Murmur3 finalisers) and pulls standard normal deviates from it with PCG32
// (XSH-RR) and the Box-Muller transform.  No state is shared between draws,
// nuclides or replicas, so a replica's numbers never depend on scheduling.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kova_transmute::random_streams {

// Keys of the draw kinds: XORed with a name's FNV-1a hash (or an index).
inline constexpr std::uint32_t FLUX_KEY = 0xf10d5eedu;
inline constexpr std::uint32_t HALF_LIFE_KEY = 0x4a1f11feu;
inline constexpr std::uint32_t BRANCHING_KEY = 0xdb2a0c5eu;
inline constexpr std::uint32_t STATISTICAL_KEY = 0x57a71571u;
inline constexpr std::uint32_t DECAY_ENERGY_KEY = 0xdec4e6e1u;

// SplitMix64 finaliser.
std::uint64_t mix64(std::uint64_t x) noexcept;
// Murmur3 32-bit finaliser.
std::uint32_t fmix32(std::uint32_t h) noexcept;
// 32-bit FNV-1a of the bytes of `s` (the basis 0x811c9dc5 for an empty text).
std::uint32_t fnv1a(std::string_view s) noexcept;

// The generator state of one stream.  Only the low 32 bits of `replica` enter.
std::uint64_t stream_state(std::uint64_t seed, std::uint64_t replica, std::uint32_t key) noexcept;

// PCG32 XSH-RR output of a state (taken before the step) and the step.
std::uint32_t pcg_output(std::uint64_t state) noexcept;
std::uint64_t pcg_step(std::uint64_t state) noexcept;

// `count` standard normal deviates, made in Box-Muller pairs (cosine first);
// the state advances by 2 * ceil(count / 2) steps.
std::vector<double> standard_normals(std::uint64_t& state, std::size_t count);

// Lognormal multiplier with mean 1 and relative standard deviation r for the
// standard normal z: exp(z sqrt(s2) - s2 / 2), s2 = ln(1 + r^2).
double lognormal_multiplier(double z, double r) noexcept;

}  // namespace kova_transmute::random_streams
