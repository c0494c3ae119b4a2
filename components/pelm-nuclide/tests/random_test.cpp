// The generators behind the nuclear-data samplers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "kova/common/panic.hpp"
#include "pelm_nuclide/random.hpp"

namespace {

using namespace pelm_nuclide::random;

// Hands out given 64-bit words, to pin the word-to-number conversions.
class WordScript final : public WordGenerator {
 public:
  explicit WordScript(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
  std::uint64_t next_u64() override { return words_.at(next_++); }
  std::size_t used() const { return next_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t next_ = 0;
};

TEST(Random, DoublesAreTheTop53BitsOfAWord) {
  EXPECT_EQ(unit_from_word(0), 0.0);
  EXPECT_EQ(unit_from_word(0x7ff), 0.0);  // the low 11 bits are dropped
  EXPECT_EQ(unit_from_word(std::uint64_t{1} << 11), 0x1.0p-53);
  EXPECT_EQ(unit_from_word(std::uint64_t{1} << 63), 0.5);
  EXPECT_EQ(unit_from_word(~std::uint64_t{0}), 1.0 - 0x1.0p-53);
  WordScript g({std::uint64_t{3} << 62});
  EXPECT_EQ(g.uniform(), 0.75);
}

TEST(Random, UniformIndexMultipliesAndRejectsTheBiasedLowWords) {
  // floor(x n / 2^64) for an accepted word: (2^63 + 1) * 6 = 3 * 2^64 + 6.
  const std::uint64_t x = (std::uint64_t{1} << 63) + 1;
  WordScript accepted({x});
  EXPECT_EQ(accepted.uniform_index(6), 3u);
  // 2^64 mod 6 = 4: a word whose low product word is below 4 is redrawn
  // (0 gives 0, 2^63 gives 3 * 2^64 exactly).
  WordScript rejected({0, std::uint64_t{1} << 63, x});
  EXPECT_EQ(rejected.uniform_index(6), 3u);
  EXPECT_EQ(rejected.used(), 3u);
  WordScript one({12345});
  EXPECT_EQ(one.uniform_index(1), 0u);
  WordScript none({1});
  EXPECT_THROW(none.uniform_index(0), kova::Panic);
}

TEST(Random, SeededGeneratorFollowsSplitMixAndXoshiro) {
  std::uint64_t sm = 0;
  EXPECT_EQ(splitmix64(sm), 0xe220a8397b1dcdafULL);
  // xoshiro256** from the state (1, 2, 3, 4): rotl(2 * 5, 7) * 9, then the
  // updated s[1] = 0 gives 0.
  SeededGenerator g(std::array<std::uint64_t, 4>{1, 2, 3, 4});
  EXPECT_EQ(g.next_u64(), 11520u);
  EXPECT_EQ(g.next_u64(), 0u);
  // The all-zero state would stay zero for ever; it is replaced.
  SeededGenerator zero(std::array<std::uint64_t, 4>{0, 0, 0, 0});
  EXPECT_EQ(zero.state(), SeededGenerator(std::uint64_t{0}).state());
}

TEST(Random, SeedsGiveReproducibleStreams) {
  SeededGenerator a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    differs = differs || x != c.next_u64();
  }
  EXPECT_TRUE(differs);
  static_assert(std::uniform_random_bit_generator<SeededGenerator>);
}

TEST(Random, UniformIndexIsUniform) {
  // 60000 draws over six faces: each count within 5 sigma (sigma ~ 91).
  SeededGenerator g(7);
  std::array<int, 6> counts{};
  for (int i = 0; i < 60000; ++i) {
    const std::uint64_t k = g.uniform_index(6);
    ASSERT_LT(k, 6u);
    ++counts[k];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 460);
}

TEST(Random, ThreadGeneratorIsPerThread) {
  Generator* main_thread = &thread_generator();
  EXPECT_EQ(main_thread, &thread_generator());
  Generator* other = nullptr;
  double x = -1.0;
  std::thread t([&] {
    other = &thread_generator();
    x = other->uniform();
  });
  t.join();
  EXPECT_NE(other, main_thread);
  EXPECT_GE(x, 0.0);
  EXPECT_LT(x, 1.0);
}

TEST(Random, ScriptedGeneratorHandsOutItsScriptOnly) {
  ScriptedGenerator g({0.25, 0.5}, {2});
  EXPECT_EQ(g.uniform(), 0.25);
  EXPECT_EQ(g.uniform_index(3), 2u);
  EXPECT_FALSE(g.exhausted());
  EXPECT_EQ(g.uniform(), 0.5);
  EXPECT_TRUE(g.exhausted());
  EXPECT_EQ(g.uniform_draws(), 2u);
  EXPECT_EQ(g.index_draws(), 1u);
  EXPECT_THROW(g.uniform(), kova::Panic);
  EXPECT_THROW(g.uniform_index(3), kova::Panic);
  ScriptedGenerator out_of_range({}, {5});
  EXPECT_THROW(out_of_range.uniform_index(5), kova::Panic);
}

}  // namespace
