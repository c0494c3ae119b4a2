// The pickled state of the results store: a round trip gives back the same
// bytes, a state whose bytes changed is refused by its checksum, a malformed
// state is refused with a message that names what is wrong and where, never
// read past its end, and the state carries what the results answer from.
#include "kova_transmute/run/results_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "every_getter.hpp"
#include "kova/common/text.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::results;
using kova_transmute::step_list::step_list_of;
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

// The state of `body` (a state without its closing checksum) with its
// checksum: a spoilt body sealed again reaches the reader's other checks.
std::string sealed(std::string body) {
  const std::uint32_t crc = results_state::crc32c(body);
  for (int i = 0; i < 4; ++i) body += static_cast<char>((crc >> (8 * i)) & 0xffu);
  return body;
}
std::string body_of(const std::string& state) { return state.substr(0, state.size() - 4); }

// Byte offsets of the layout's first fields: the 8-byte marker, the version,
// then the optional collapse count (its flag, two numbers) and the times.
constexpr std::size_t VERSION_AT = 8;
// The format version encode writes today.
constexpr std::uint64_t NEWEST_VERSION = 3;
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

// A state of format version 1, written before the coverage report kept each
// uncovered channel's share of the quantities and the covered shares, and
// before a repair kept its correlation eigenvalue and clipped sigmas, loads
// with those fields empty.
// The fields added to the layout in version 2 (the clipped sigmas and the
// correlation floor of a covariance repair) survive a round trip; a state
// of version 1, written before them, is read with them left empty (the
// committed version-1 state of the Python pickling tests).
TEST(ResultsState, FieldsAddedInVersionTwoSurviveARoundTrip) {
  constexpr double CLIPPED = 0.123456789012345;
  constexpr double CORRELATION = -0.987654321098765;
  auto results = sample();
  auto& info = results.uncertainty_info[FIRST_ID];
  info.sources = {"cross_sections-marker"};
  kova_transmute::covariance_sample::Repair repair;
  repair.nuclide = "Fe56";
  repair.correlation_lambda_min = CORRELATION;
  repair.channels.push_back({"(n,p)", 0.0025, 0.05, CLIPPED});
  info.covariance_repairs.push_back(repair);
  const std::string current = results_state::encode(results);
  EXPECT_EQ(current.substr(VERSION_AT, 8), u64_bytes(NEWEST_VERSION));

  const auto copy = results_state::decode(current);
  ASSERT_TRUE(copy) << copy.error().message();
  const auto& read = copy->uncertainty_info.at(FIRST_ID);
  EXPECT_EQ(read.sources, info.sources);
  ASSERT_EQ(read.covariance_repairs.size(), 1u);
  EXPECT_EQ(read.covariance_repairs[0].channels[0].sampled_sigma, 0.05);
  EXPECT_EQ(read.covariance_repairs[0].channels[0].clipped_sigma, CLIPPED);
  EXPECT_EQ(read.covariance_repairs[0].correlation_lambda_min, CORRELATION);
}

// The fields added in version 3 survive a round trip: where each uncovered
// channel's share and each quantity's least covered share hold, and the mark
// of rates collapsed with a superseded self-shielding model, which keeps the
// reaction-rate spectrum refused in the copy.
TEST(ResultsState, FieldsAddedInVersionThreeSurviveARoundTrip) {
  auto results = sample();
  auto& info = results.uncertainty_info[FIRST_ID];
  info.uncovered_quantity_share[{"Co59", "(n,gamma)"}] = {"contact dose", 0.75};
  info.uncovered_quantity_at[{"Co59", "(n,gamma)"}] = 2;
  info.least_covered_quantity["activity"] = {0.125, 1};
  auto& inputs = results.collapse_inputs[FIRST_ID];
  inputs.shielding = kova_transmute::self_shielding::Shielding(0.5);
  inputs.spectra.push_back({{1.0, 1e6}, {1.0}});
  inputs.step_spectrum = step_list_of<std::optional<std::size_t>>(2, [](std::size_t k) {
    return k == 0 ? std::optional<std::size_t>(0) : std::nullopt;
  });
  inputs.shielding_superseded = true;
  const auto copy = results_state::decode(results_state::encode(results));
  ASSERT_TRUE(copy) << copy.error().message();
  const auto& read = copy->uncertainty_info.at(FIRST_ID);
  EXPECT_EQ(read.uncovered_quantity_at, info.uncovered_quantity_at);
  EXPECT_EQ(read.least_covered_quantity, info.least_covered_quantity);
  EXPECT_TRUE(copy->collapse_inputs.at(FIRST_ID).shielding_superseded);
  const auto spectrum = copy->get_reaction_rate_spectrum(FIRST_ID, "Co59", "(n,gamma)", 0);
  ASSERT_FALSE(spectrum);
  EXPECT_NE(spectrum.error().message().find("written before the self-shielding was rebuilt"), std::string::npos)
      << spectrum.error().message();
  // A cooldown step has no spectrum to refuse.
  EXPECT_EQ(copy->get_reaction_rate_spectrum(FIRST_ID, "Co59", "(n,gamma)", 1).value(), std::nullopt);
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
       "has format version 99; this Kova reads versions 1 to 3"},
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
  const std::string body = body_of(results_state::encode(sample()));
  for (const auto& c : cases) {
    std::string spoilt = body;
    c.spoil(spoilt);
    const auto copy = results_state::decode(sealed(spoilt));
    ASSERT_FALSE(copy) << c.name;
    EXPECT_NE(copy.error().message().find(c.message), std::string::npos) << c.name << ": " << copy.error().message();
  }
}

// A state that passes its checksum but holds results that could not answer
// every getter is refused whole, naming what is wrong: results spoilt in
// memory and written by the writer (as a faulty writer would have left
// them), some with their bytes changed after and the checksum made right.
TEST(ResultsState, StatesThatCouldNotAnswerEveryGetterAreRefused) {
  using kova_transmute::history_statistics::RateCovariance;
  using kova_transmute::uncertainty::Ensemble;
  struct Case {
    const char* name;
    std::function<void(TransmutationResults&)> spoil;
    std::function<void(std::string&)> spoil_bytes;  // of the body, before the checksum is made again
    const char* message;
  };
  // Every occurrence of `from` in the bytes replaced by `to` (as long).
  const auto replaced = [](std::string from, std::string to) {
    return [from, to](std::string& s) {
      ASSERT_EQ(from.size(), to.size());
      std::size_t found = 0;
      for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()), ++found)
        s.replace(at, from.size(), to);
      ASSERT_GT(found, 0u) << from;
    };
  };
  const auto spectra = [](TransmutationResults& r, std::optional<std::size_t> second) {
    auto& inputs = r.collapse_inputs[FIRST_ID];
    inputs.spectra.push_back({{1.0, 1e6}, {1.0}});
    inputs.step_spectrum = step_list_of<std::optional<std::size_t>>(2, [&](std::size_t k) {
      return k == 0 ? std::optional<std::size_t>(0) : second;
    });
  };
  const Case cases[] = {
      {"a step without its rate table",
       [](TransmutationResults& r) {
         const auto table = std::make_shared<const StepRateTable>();
         r.step_rates[SECOND_ID] =
             step_list_of<StepRateTablePtr>(2, [&](std::size_t k) { return k == 0 ? table : nullptr; });
       },
       {}, "material 1000002: schedule step 1 has no reaction-rate table"},
      {"a step naming a collapse spectrum not stored", [&](TransmutationResults& r) { spectra(r, 3); }, {},
       "material 1000001: schedule step 1 names collapse spectrum 3 of 1"},
      {"a chord that is no length",
       [&](TransmutationResults& r) {
         spectra(r, std::nullopt);
         r.collapse_inputs[FIRST_ID].shielding = kova_transmute::self_shielding::Shielding(-1.0);
       },
       {}, "material 1000001: its self-shielding chord of -1 cm is not a positive length"},
      {"a material without compositions", [](TransmutationResults& r) { r.inventories[7]; }, {},
       "material 7 has no compositions"},
      {"source rates of a material not held", [](TransmutationResults& r) { r.source_rates[7]; }, {},
       "there are source rates of material 7, which the results hold no compositions of"},
      {"a self-shielding report of a material not held", [](TransmutationResults& r) { r.shielding_info[7]; }, {},
       "there is a self-shielding report of material 7, which the results hold no compositions of"},
      {"a time missing", [](TransmutationResults& r) { r.times.pop_back(); }, {},
       "the schedule has 2 step(s) and 2 time(s), not 3"},
      {"a rate covariance without a mean",
       [](TransmutationResults& r) {
         r.rate_covariances[FIRST_ID] = RateCovariance{{{"Co59", "(n,gamma)", "Co60"}, {"Co59", "(n,p)", "Fe59"}},
                                                       {0.5},
                                                       {1e-4, 0.0, 1e-4}};
       },
       {}, "material 1000001: its rate covariance has 2 channel(s) and 1 mean rate(s)"},
      {"a rate covariance short of values",
       [](TransmutationResults& r) {
         r.rate_covariances[FIRST_ID] = RateCovariance{{{"Co59", "(n,gamma)", "Co60"}, {"Co59", "(n,p)", "Fe59"}},
                                                       {0.5, 0.25},
                                                       {1e-4, 0.0}};
       },
       {}, "material 1000001: its rate covariance of 2 channel(s) has 2 value(s), not 3"},
      {"replica moments beyond the schedule", [](TransmutationResults& r) { r.ensembles[FIRST_ID] = Ensemble(3, {}); },
       {}, "material 1000001: its replica ensemble has moments for 3 step(s), beyond the schedule's 2"},
      {"a variance attribution beyond the schedule",
       [](TransmutationResults& r) {
         auto& e = r.ensembles[FIRST_ID] = Ensemble(2, {});
         e.attribution.emplace().by_source["half_life"].resize(3);
       },
       {}, "material 1000001: its variance attribution to half_life covers 3 step(s), beyond the schedule's 2"},
      {"a variance contributor beyond the schedule",
       [](TransmutationResults& r) {
         auto& e = r.ensembles[FIRST_ID] = Ensemble(2, {});
         auto& c = e.attribution.emplace().contributors.emplace_back();
         c.source = "half_life";
         c.nuclide = "Co60";
         c.variance.resize(3);
       },
       {}, "material 1000001: its variance contributor half_life of Co60 covers 3 step(s), beyond the schedule's 2"},
      {"a volume that is not positive",
       [](TransmutationResults& r) {
         auto& start = r.inventories.at(FIRST_ID).start();
         start.volume = 0.0;
       },
       {}, "malformed: a composition has a volume of 0.0 cm3: Volume must be positive at byte"},
      {"a starting amount that is not a number",
       [](TransmutationResults& r) { r.inventories.at(FIRST_ID).start().composition["Co59"] = std::nan(""); }, {},
       "malformed: material 1000001: composition 0 holds Co59 at a density of NaN, which is not finite"},
      {"a starting density that is negative",
       [](TransmutationResults& r) { r.inventories.at(SECOND_ID).start().density = -2.0; }, {},
       "malformed: material 1000002: composition 0 has a density of -2.0 atom/barn-cm, which is negative"},
      {"a nuclide name that is not UTF-8", {}, replaced("Fe56", "Fe\xff" "6"),
       "malformed: a text of 4 byte(s) is not UTF-8 at byte"},
      {"a material name that is a lone surrogate",
       [](TransmutationResults& r) { r.inventories.at(SECOND_ID).start().name = "iron \xe2\x80\x94 pure"; },
       replaced("\xe2\x80\x94", "\xed\xa0\x80"), "malformed: a text of 13 byte(s) is not UTF-8 at byte"},
      {"a reaction kind cut inside a character",
       [](TransmutationResults& r) {
         StepRateTable table;
         table["Co59"]["(n,\xce\xb3)"] = {EdgeRate{"Co60", 1e-10}};
         const auto shared = std::make_shared<const StepRateTable>(table);
         r.step_rates[FIRST_ID] = step_list_of<StepRateTablePtr>(2, [&](std::size_t) { return shared; });
       },
       replaced("(n,\xce\xb3)", "(n,\xce)\xb3"), "malformed: a text of 6 byte(s) is not UTF-8 at byte"},
  };
  for (const auto& c : cases) {
    auto results = sample();
    if (c.spoil) c.spoil(results);
    std::string body = body_of(results_state::encode(results));
    if (c.spoil_bytes) c.spoil_bytes(body);
    const auto copy = results_state::decode(sealed(body));
    if (copy) {
      ADD_FAILURE() << c.name << ": read";
      continue;
    }
    EXPECT_NE(copy.error().message().find(c.message), std::string::npos) << c.name << ": " << copy.error().message();
  }
}

// The bytes of the fuzz seed `name`.
std::string seed_state(std::string_view name) {
  std::ifstream in(std::filesystem::path(KOVA_RESULTS_STATE_SEEDS) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string double_bytes(double x) { return u64_bytes(std::bit_cast<std::uint64_t>(x)); }

// Seed states mutated as users met them, their checksums made right again:
// a name that is not a nuclide name, or a density that is negative or not
// finite, would load and then fail in a getter (a composition's activity,
// the contact dose over the replicas, the reaction-rate spectrum of a parent
// the rates name).  Each is refused at load, naming the material, the
// composition or schedule step and the record.
TEST(ResultsState, SeedsNamingNoNuclideOrHoldingABadDensityAreRefused) {
  // Where the mutation goes in the seed's body, found from what the seed
  // holds, and the bytes put there.
  using Mutation = std::function<std::pair<std::size_t, std::string>(const TransmutationResults&, const std::string&)>;
  struct Case {
    const char* name;
    const char* seed;
    Mutation mutation;
    const char* message;
  };
  const auto first = [](const TransmutationResults& r) {
    std::uint32_t id = UINT32_MAX;
    for (const auto& [held, _] : r.inventories) id = std::min(id, held);
    return id;
  };
  // The first occurrence of `from` in the body, made `to`.
  const auto text = [](std::string from, std::string to) -> Mutation {
    return [from, to](const TransmutationResults&, const std::string& body) {
      return std::make_pair(body.find(from), to);
    };
  };
  // Replica `k`'s density of Na24 in its composition 1 made `made`.
  const auto replica_na24 = [&](std::size_t k, double made) -> Mutation {
    return [&first, k, made](const TransmutationResults& r, const std::string& body) {
      const auto& replicas = r.ensembles.at(first(r)).inventories;
      const auto& index = *replicas.index();
      const std::size_t na24 = std::find(index.begin(), index.end(), "Na24") - index.begin();
      return std::make_pair(body.find(double_bytes(replicas.value(k, 0, na24))), double_bytes(made));
    };
  };
  const Case cases[] = {
      {"a stepped density with its sign and exponent bits set", "two_materials_v3.bin",
       [&](const TransmutationResults& r, const std::string& body) {
         const double co59 = r.inventories.at(first(r)).density(1, "Co59").value();
         std::string bytes = double_bytes(co59);
         const std::size_t at = body.find(bytes);
         bytes[7] = static_cast<char>(0xff);
         return std::make_pair(at, bytes);
       },
       "material 1000001: composition 1 holds Co59 at a density of -1.348269851146737e308, which is negative"},
      {"a bit that turns Na24 into Nq24", "sodium_uncertainty_v3.bin", text("Na24", "Nq24"),
       "material 9: composition 1 holds \"Nq24\", which is not a nuclide name"},
      {"a replica's density made NaN", "sodium_uncertainty_v3.bin", replica_na24(0, std::nan("")),
       "material 9: replica 0 at composition 1 holds Na24 at a density of NaN, which is not finite"},
      {"a replica's density made negative", "sodium_uncertainty_v3.bin", replica_na24(1, -1e-12),
       "material 9: replica 1 at composition 1 holds Na24 at a density of -1e-12, which is negative"},
      {"a fission product's parent turned into U\\0\\0\\x10", "every_record_v3.bin",
       text("U235", std::string("U\0\0\x10", 4)),
       "material 1: the reaction rates of schedule step 0 name \"U\\0\\0\\u{10}\" as a parent, which is not a nuclide "
       "name"},
  };
  for (const auto& c : cases) {
    const std::string state = seed_state(c.seed);
    const auto seed = results_state::decode(state);
    ASSERT_TRUE(seed) << c.name << ": " << seed.error().message();
    std::string body = body_of(state);
    const auto [at, bytes] = c.mutation(*seed, body);
    ASSERT_LT(at, body.size()) << c.name;
    body.replace(at, bytes.size(), bytes);
    const auto copy = results_state::decode(sealed(body));
    if (copy) {
      ADD_FAILURE() << c.name << ": read; "
                    << kova_transmute::every_getter::answer_every_getter(*copy).value_or("every getter answers");
      continue;
    }
    EXPECT_NE(copy.error().message().find(c.message), std::string::npos) << c.name << ": " << copy.error().message();
  }
}

// Every place a seed names a nuclide, read as no nuclide name: whatever
// record holds it (a composition, a replica, moments, attribution, rate
// tables, reports, the coverage report, the chain), the state is refused
// naming it; so is a name spelled otherwise than the results spell it, and
// one of no known nuclide.
TEST(ResultsState, EveryNameOfASeedMadeNoNuclideNameIsRefused) {
  struct Case {
    const char* seed;
    const char* from;
    const char* to;
    const char* why;
  };
  const Case cases[] = {
      {"sodium_uncertainty_v3.bin", "Na24", "Nq24", "which is not a nuclide name"},
      {"sodium_uncertainty_v3.bin", "Mg24", "Mg94", "which is a nuclide the atomic-mass table does not hold"},
      {"every_record_v3.bin", "Co60_m1", "Co60_e1",
       "which is not a nuclide name as the results spell one (\"Co60_m1\")"},
  };
  for (const auto& c : cases) {
    const std::string body = body_of(seed_state(c.seed));
    std::size_t places = 0;
    for (auto at = body.find(c.from); at != std::string::npos; at = body.find(c.from, at + 1), ++places) {
      std::string spoilt = body;
      spoilt.replace(at, std::string_view(c.from).size(), c.to);
      const auto copy = results_state::decode(sealed(spoilt));
      if (copy) {
        ADD_FAILURE() << c.seed << ", " << c.to << " at byte " << at << ": read";
        continue;
      }
      const std::string& message = copy.error().message();
      const auto named = message.find(kova::text::quoted(c.to));
      EXPECT_TRUE(named != std::string::npos && message.find(c.why, named) != std::string::npos)
          << c.seed << ", " << c.to << " at byte " << at << ": " << message;
    }
    EXPECT_GT(places, 1u) << c.seed << ", " << c.from;
  }
}

// A material of zero densities, given without a volume, is carried through
// every step at zero, nominal and in every replica: a state of it loads, and
// every getter answers, its refusals saying what the material lacks (the
// volume an activity in total needs, anything for a contact dose to
// attenuate).
TEST(ResultsState, AMaterialOfZeroDensitiesLoadsAndAnswersEveryGetter) {
  auto r = TransmutationResults::create({1.0, 2.0});
  r.add_initial(FIRST_ID, material({{"Co59", 0.0}, {"Fe56", -0.0}}), {1e14, 0.0});
  for (int k = 0; k < 2; ++k) {
    r.add_step_rates(FIRST_ID, {});
    r.add_step(FIRST_ID, material({{"Co59", 0.0}, {"Fe56", -0.0}}));
  }
  auto& ensemble = r.ensembles[FIRST_ID] = kova_transmute::uncertainty::Ensemble(2, std::nullopt);
  for (int replica = 0; replica < 3; ++replica) ensemble.push_with_half_lives({{{"Co59", 0.0}}, {{"Co59", 0.0}}}, {});
  ensemble.fold_absences();
  const auto copy = results_state::decode(results_state::encode(r));
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(kova_transmute::every_getter::answer_every_getter(*copy), std::nullopt);
}

// Every 16 bytes cut out of a seed state, its checksum made right, leave a
// state that is refused or that answers every getter, each with texts that
// are UTF-8; the seeds themselves answer every getter.
TEST(ResultsState, EveryCutOfTheSeedsIsRefusedOrAnswersEveryGetter) {
  constexpr std::size_t CUT = 16;
  for (const auto& entry : std::filesystem::directory_iterator(KOVA_RESULTS_STATE_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto whole = results_state::decode(state);
    ASSERT_TRUE(whole) << entry.path();
    EXPECT_EQ(kova_transmute::every_getter::answer_every_getter(*whole), std::nullopt) << entry.path();
    if (state[VERSION_AT] < 2) continue;  // no checksum to make right
    const std::string body = body_of(state);
    std::size_t read = 0;
    for (std::size_t at = VERSION_AT + 8; at + CUT <= body.size(); ++at) {
      const auto copy = results_state::decode(sealed(body.substr(0, at) + body.substr(at + CUT)));
      if (!copy) continue;
      ++read;
      EXPECT_EQ(kova_transmute::every_getter::answer_every_getter(*copy), std::nullopt)
          << entry.path() << ", cut at " << at;
    }
    // Almost every cut is refused.
    EXPECT_LT(read, body.size() / 100) << entry.path();
  }
}

TEST(ResultsState, Crc32cOfTheCheckString) {
  // The check value of CRC-32C (RFC 3720, appendix B.4).
  EXPECT_EQ(results_state::crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(results_state::crc32c(""), 0u);
  // Continued over pieces as over the whole (pieces longer and shorter than the eight-byte slices).
  const std::string text = "the compositions of one material over the schedule";
  EXPECT_EQ(results_state::crc32c(text.substr(11), results_state::crc32c(text.substr(0, 11))),
            results_state::crc32c(text));
}

// Every single bit changed anywhere in a state, first half or second,
// checksum included, is refused: none is read into other values.
TEST(ResultsState, EverySingleBitFlipIsRefused) {
  auto results = sample();
  auto chain = std::make_shared<kova::chain::ChainMap>();
  (*chain)["Co59"] = kova::chain::ChainNuclide("Co59");
  (*chain)["Co60"] = kova::chain::ChainNuclide("Co60");
  (*chain)["Co60"].half_life = 1.66e8;
  results.chain = chain;
  const std::string state = results_state::encode(results);
  ASSERT_TRUE(results_state::decode(state));
  std::size_t refused = 0;
  for (std::size_t bit = 0; bit < 8 * state.size(); ++bit) {
    std::string flipped = state;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    const auto copy = results_state::decode(flipped);
    EXPECT_FALSE(copy) << "bit " << bit % 8 << " of byte " << bit / 8 << " of " << state.size();
    if (!copy) ++refused;
    // Past the marker and the version the checksum is what refuses it.
    if (!copy && bit / 8 >= 16) {
      EXPECT_NE(copy.error().message().find("fails its checksum"), std::string::npos) << copy.error().message();
    }
  }
  EXPECT_EQ(refused, 8 * state.size());
}

// The fuzz target's seeds hold a state of every format version the reader
// reads, each read whole; and a mutation of the newest, its checksum made
// right again as the fuzz target makes it, reaches the reader of the layout
// rather than stopping at the checksum.
TEST(ResultsState, TheFuzzSeedsHoldEveryFormatVersion) {
  std::set<std::uint64_t> versions;
  for (const auto& entry : std::filesystem::directory_iterator(KOVA_RESULTS_STATE_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(state.size(), VERSION_AT + 8) << entry.path();
    const auto read = results_state::decode(state);
    ASSERT_TRUE(read) << entry.path() << ": " << read.error().message();
    std::uint64_t version = 0;
    for (int i = 7; i >= 0; --i) version = (version << 8) | static_cast<unsigned char>(state[VERSION_AT + i]);
    versions.insert(version);
    if (version < 2) continue;
    // A state of today's format is written again byte for byte.
    if (version == NEWEST_VERSION) EXPECT_EQ(results_state::encode(*read), state) << entry.path();
    const std::string body = body_of(state);
    for (std::size_t at = VERSION_AT + 8; at < body.size(); at += 97) {
      std::string mutated = body;
      mutated[at] = static_cast<char>(mutated[at] ^ 0x5a);
      const auto copy = results_state::decode(sealed(mutated));
      if (!copy) {
        EXPECT_EQ(copy.error().message().find("fails its checksum"), std::string::npos)
            << entry.path() << ", byte " << at << ": " << copy.error().message();
      }
    }
  }
  std::set<std::uint64_t> every;
  for (std::uint64_t v = 1; v <= NEWEST_VERSION; ++v) every.insert(v);
  EXPECT_EQ(versions, every);
}

// The state keeps of the chain what the production routes follow from the
// compositions: not the nuclides they never lead to, nor radiation spectra
// or fission yields; and the routes answer as before.
TEST(ResultsState, TheChainKeptIsWhatTheRoutesFollow) {
  using kova::chain::ChainNuclide;
  using kova::chain::ChainReaction;
  auto chain = std::make_shared<kova::chain::ChainMap>();
  ChainNuclide co59("Co59");
  co59.reactions.push_back(ChainReaction{});
  co59.reactions.back().type = "(n,gamma)";
  co59.reactions.back().target = "Co60";
  co59.reactions.back().branching_ratio = 1.0;
  ChainNuclide co60("Co60");
  co60.half_life = 1.66e8;
  co60.decay_modes.push_back(ChainReaction{});
  co60.decay_modes.back().type = "beta-";
  co60.decay_modes.back().target = "Ni60";
  co60.decay_modes.back().branching_ratio = 1.0;
  kova::chain::DecaySource lines;
  lines.particle = "photon";
  lines.distribution = kova::chain::DiscreteSpectrum{{1.17e6, 1.33e6}, {1.0, 1.0}};
  co60.sources.push_back(lines);
  ChainNuclide u235("U235");  // nothing here leads to it
  u235.half_life = 2.2e16;
  (*chain)["Co59"] = co59;
  (*chain)["Co60"] = co60;
  (*chain)["Ni60"] = ChainNuclide("Ni60");
  (*chain)["U235"] = u235;
  auto results = sample();
  results.chain = chain;
  const std::string state = results_state::encode(results);
  EXPECT_EQ(state.find("U235"), std::string::npos);
  EXPECT_EQ(state.find("photon"), std::string::npos);
  auto copy = results_state::decode(state);
  ASSERT_TRUE(copy) << copy.error().message();
  ASSERT_TRUE(copy->chain);
  std::vector<std::string> kept;
  for (const auto& [name, nuclide] : *copy->chain) {
    kept.push_back(name);
    EXPECT_TRUE(nuclide.sources.empty()) << name;
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"Co59", "Co60", "Ni60"}));
  const auto routes = [](const TransmutationResults& r) {
    std::vector<std::pair<std::string, double>> out;
    // The routes are held in a local: a range over `*temporary` would outlive it.
    const auto found = r.get_production_routes(FIRST_ID, "Ni60", 1, 2, 3).value();
    for (const auto& route : found.value()) out.emplace_back(route.text(), route.share);
    return out;
  };
  EXPECT_EQ(routes(*copy), routes(results));
  // Read again, the state is the same bytes.
  EXPECT_EQ(results_state::encode(*copy), state);
}

// Many steps of a few distinct settings: the per-step lists keep one value
// per distinct setting and share one numbering between materials, and a
// state of many steps keeps them so.
TEST(ResultsState, PerStepListsKeepTheirDistinctValuesOnce) {
  constexpr std::size_t steps = 2000;
  auto r = TransmutationResults::create(std::vector<double>(steps, 1.0));
  StepRateTable table;
  table["Co59"]["(n,gamma)"] = {EdgeRate{"Co60", 1e-10}};
  const auto pulse = std::make_shared<const StepRateTable>(table);
  const auto cooling = std::make_shared<const StepRateTable>();
  for (const std::uint32_t id : {FIRST_ID, SECOND_ID}) {
    std::vector<double> rates;
    for (std::size_t k = 0; k < steps; ++k) rates.push_back(k % 2 == 0 ? 1e14 : 0.0);
    r.add_initial(id, material({{"Co59", 1.0}}), rates);
    r.step_rates[id] = step_list_of<StepRateTablePtr>(steps, [&](std::size_t k) { return k % 2 == 0 ? pulse : cooling; });
  }
  r.share_steps();
  const auto& a = r.source_rates.at(FIRST_ID);
  EXPECT_EQ(a.distinct().size(), 2u);
  EXPECT_EQ(a.steps(), r.source_rates.at(SECOND_ID).steps());
  EXPECT_EQ(a.steps(), r.step_rates.at(FIRST_ID).steps());
  EXPECT_EQ(a[0], 1e14);
  EXPECT_EQ(a[1999], 0.0);
  // A list that grows takes its own numbering; the one it shared stays.
  StepList<double> grown = a;
  grown.push_back(-0.0);
  grown.push_back(1e14);
  EXPECT_EQ(a.size(), steps);
  EXPECT_EQ(grown.size(), steps + 2);
  EXPECT_EQ(grown.distinct().size(), 3u);  // -0.0 is not 0.0
  EXPECT_EQ(grown[steps + 1], 1e14);
  EXPECT_NE(grown.steps(), a.steps());
  EXPECT_EQ(r.source_rates.at(SECOND_ID), a.to_vector());
  const std::string state = results_state::encode(r);
  // The schedule's times and durations (8 bytes a step each), the numbering
  // of the four lists once (4 bytes a step), the rate table once.
  EXPECT_LT(state.size(), steps * (8 + 8 + 4) + 2000);
  auto copy = results_state::decode(state);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->source_rates.at(SECOND_ID), r.source_rates.at(SECOND_ID).to_vector());
  EXPECT_EQ(copy->source_rates.at(FIRST_ID).steps(), copy->step_rates.at(SECOND_ID).steps());
  EXPECT_EQ(*copy->step_rates.at(FIRST_ID)[10], table);
  EXPECT_EQ(copy->step_rates.at(FIRST_ID)[10], copy->step_rates.at(SECOND_ID)[1000]);
}

}  // namespace
