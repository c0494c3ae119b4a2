#pragma once
// Pseudo-random generators of the nuclear-data samplers.
//
// Every sampler takes its generator by reference and uses two operations:
//   uniform()          a double in [0, 1): the top 53 bits of one 64-bit
//                      output word, (word >> 11) * 2^-53;
//   uniform_index(n)   an integer in 0 ... n-1 (n > 0).
// Passing the generator in lets Monte Carlo callers give each thread its own
// stream and lets tests script the exact draws.
//
// Implementations:
//   SeededGenerator     xoshiro256** (Blackman & Vigna), its 256-bit state
//                       filled from a 64-bit seed by SplitMix64; reproducible.
//   thread_generator()  one SeededGenerator per thread, seeded from the
//                       operating system's entropy source on first use.
//   ScriptedGenerator   hands out given values in order (for tests and for
//                       callers that replay draws).
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace pelm_nuclide::random {

// The uniform double in [0, 1) made from one 64-bit output word.
constexpr double unit_from_word(std::uint64_t word) noexcept {
  return static_cast<double>(word >> 11) * 0x1.0p-53;
}

// The uniform double in [0, 1) made from the top 52 bits of one 64-bit word
// taken as the mantissa of a number in [1, 2), minus 1: the draw of the
// collision and reaction samplers, (word >> 12) * 2^-52.
constexpr double unit_from_mantissa(std::uint64_t word) noexcept {
  return static_cast<double>(word >> 12) * 0x1.0p-52;
}

// The interface the samplers draw from.
class Generator {
 public:
  virtual ~Generator() = default;
  // A uniform double in [0, 1).
  virtual double uniform() = 0;
  // A uniform integer in 0 ... n-1.  n = 0 has no such integer: the call is
  // aborted (kova::Panic).
  virtual std::uint64_t uniform_index(std::uint64_t n) = 0;
};

// What a sampler needs of a generator, for code that prefers templates.
template <typename G>
concept UniformSource = requires(G& g, std::uint64_t n) {
  { g.uniform() } -> std::same_as<double>;
  { g.uniform_index(n) } -> std::same_as<std::uint64_t>;
};
static_assert(UniformSource<Generator>);

// A generator defined by a stream of 64-bit words; doubles and indices are
// derived from the words in the platform's way.
class WordGenerator : public Generator {
 public:
  virtual std::uint64_t next_u64() = 0;
  // (word >> 11) * 2^-53 of the next word.
  double uniform() final { return unit_from_word(next_u64()); }
  // Unbiased: Lemire's multiply-and-reject on 64-bit words (one word in
  // almost every call).
  std::uint64_t uniform_index(std::uint64_t n) final;
};

// The SplitMix64 step: advances `state` and returns the next output.
std::uint64_t splitmix64(std::uint64_t& state) noexcept;

// xoshiro256**: period 2^256 - 1, passes the usual statistical batteries.
// Also a standard UniformRandomBitGenerator, so it serves <random>
// distributions as well.
class SeededGenerator final : public WordGenerator {
 public:
  using result_type = std::uint64_t;

  // State filled by four SplitMix64 outputs from `seed` (never all zero).
  explicit SeededGenerator(std::uint64_t seed) noexcept;
  // An explicit state; an all-zero state (the one fixed point of the
  // recurrence) is replaced by the state of seed 0.
  explicit SeededGenerator(const std::array<std::uint64_t, 4>& state) noexcept;

  std::uint64_t next_u64() noexcept override;

  static constexpr result_type min() noexcept { return 0; }
  static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }
  result_type operator()() noexcept { return next_u64(); }

  const std::array<std::uint64_t, 4>& state() const noexcept { return s_; }

 private:
  std::array<std::uint64_t, 4> s_{};
};

// A 64-bit seed from the operating system's entropy source.
std::uint64_t os_seed();

// The calling thread's generator, seeded from the operating system the first
// time the thread asks.  Valid for the life of the thread.
Generator& thread_generator();

// Hands out scripted doubles and indices in order.  Running out of script, or
// a scripted index outside the requested range, aborts the call
// (kova::Panic), so a sampler that draws more than expected cannot pass a
// test unnoticed.
class ScriptedGenerator final : public Generator {
 public:
  explicit ScriptedGenerator(std::vector<double> uniforms, std::vector<std::uint64_t> indices = {});

  double uniform() override;
  std::uint64_t uniform_index(std::uint64_t n) override;

  // Draws made so far.
  std::size_t uniform_draws() const noexcept { return next_uniform_; }
  std::size_t index_draws() const noexcept { return next_index_; }
  // True when every scripted value has been drawn.
  bool exhausted() const noexcept {
    return next_uniform_ == uniforms_.size() && next_index_ == indices_.size();
  }

 private:
  std::vector<double> uniforms_;
  std::vector<std::uint64_t> indices_;
  std::size_t next_uniform_ = 0;
  std::size_t next_index_ = 0;
};

}  // namespace pelm_nuclide::random
