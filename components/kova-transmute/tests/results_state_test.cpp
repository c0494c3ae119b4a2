// The pickled state of the results store: a round trip gives back the same
// bytes, and a malformed state is refused with a message that names what is
// wrong and where, never read past its end.
#include "kova_transmute/driver/results_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::results;
using kova::matrix::EdgeRate;
using transmute_test::material;
namespace results_state = kova_transmute::results_state;

constexpr std::uint32_t FIRST_ID = 1000001;
constexpr std::uint32_t SECOND_ID = 1000002;

// Two materials over two steps, with step rates, source rates and the
// collapse count set.
TransmutationResults sample() {
  auto r = TransmutationResults::create({1.0, 2.0});
  r.add_initial(FIRST_ID, material({{"Co59", 1.0}}), {1e14, 0.0});
  StepRateTable table;
  table["Co59"]["(n,gamma)"] = {EdgeRate{"Co60", 1e-10}, EdgeRate{"Co60_m1", 3e-11}};
  r.add_step_rates(FIRST_ID, table);
  r.add_step(FIRST_ID, material({{"Co59", 0.75}, {"Co60", 0.25}}));
  r.add_step_rates(FIRST_ID, {});
  r.add_step(FIRST_ID, material({{"Co59", 0.75}, {"Co60", 0.125}, {"Ni60", 0.125}}));
  r.add_initial(SECOND_ID, material({{"Fe56", 2.0}}), {0.0, 0.0});
  r.add_step_rates(SECOND_ID, {});
  r.add_step(SECOND_ID, material({{"Fe56", 2.0}}));
  r.add_step_rates(SECOND_ID, {});
  r.add_step(SECOND_ID, material({{"Fe56", 2.0}}));
  r.collapse_reuse = std::make_pair(std::uint64_t{1}, std::uint64_t{2});
  return r;
}

std::string u64_bytes(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
  return out;
}

// Byte offsets of the layout's first fields: the 8-byte marker, the version,
// then the optional collapse count (its flag, two numbers) and the times.
constexpr std::size_t VERSION_AT = 8;
constexpr std::size_t REUSE_FLAG_AT = 16;
constexpr std::size_t TIMES_COUNT_AT = 33;

TEST(ResultsState, RoundTripKeepsEveryByte) {
  const auto original = sample();
  const std::string state = results_state::encode(original);
  auto copy = results_state::decode(state);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(results_state::encode(*copy), state);
  EXPECT_EQ(copy->times, original.times);
  EXPECT_EQ(copy->collapse_reuse, original.collapse_reuse);
  EXPECT_EQ(copy->source_rates.at(FIRST_ID), original.source_rates.at(FIRST_ID));
  ASSERT_EQ(copy->inventories.at(FIRST_ID).size(), 3u);
  EXPECT_EQ(copy->inventories.at(FIRST_ID).material(2).composition,
            original.inventories.at(FIRST_ID).material(2).composition);
}

TEST(ResultsState, EveryTruncationIsRefused) {
  const std::string state = results_state::encode(sample());
  for (std::size_t size = 0; size < state.size(); ++size) {
    const auto copy = results_state::decode(std::string_view(state).substr(0, size));
    EXPECT_FALSE(copy) << "a state cut to " << size << " of " << state.size() << " bytes was read";
  }
}

TEST(ResultsState, MalformedStatesAreRefusedWithWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"marker", [](std::string& s) { s[0] = 'X'; }, "it does not start with its marker"},
      {"version", [](std::string& s) { s.replace(VERSION_AT, 8, u64_bytes(99)); },
       "has format version 99; this Kova reads version 2"},
      {"flag tag", [](std::string& s) { s[REUSE_FLAG_AT] = 2; }, "malformed: a flag is 2, not 0 or 1 at byte 17"},
      {"count beyond the end", [](std::string& s) { s.replace(TIMES_COUNT_AT, 8, u64_bytes(std::uint64_t{1} << 40)); },
       "malformed: a count of 1099511627776 exceeds the"},
      {"duplicate key",
       [](std::string& s) {
         // The second material's first mention is its key in the first map.
         const auto at = s.find(u64_bytes(SECOND_ID));
         ASSERT_NE(at, std::string::npos);
         s.replace(at, 8, u64_bytes(FIRST_ID));
       },
       "malformed: a key is repeated"},
      {"trailing bytes", [](std::string& s) { s += "xy"; }, "malformed: 2 unread byte(s) follow the record"},
  };
  const std::string state = results_state::encode(sample());
  for (const auto& c : cases) {
    std::string spoilt = state;
    c.spoil(spoilt);
    const auto copy = results_state::decode(spoilt);
    ASSERT_FALSE(copy) << c.name;
    EXPECT_NE(copy.error().message().find(c.message), std::string::npos) << c.name << ": " << copy.error().message();
  }
}

}  // namespace
