// Which subsections the configured chain resolves, in which order, and that
// resolver failures come back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova_transmute/load_configured_chain.hpp"
#include "kova_transmute/material_transmute.hpp"
#include "pelm_nuclide/config.hpp"
#include "transmute_fixtures.hpp"

namespace {

using pelm_nuclide::config::Config;
using pelm_nuclide::config::SubsectionSource;

// Applies settings for one test and restores the previous ones.
struct ConfigOverride {
  // Holds a full copy of the settings, taken in the same with_config call that applies the edit,
  // so the destructor can write back exactly what was there before, even when an ASSERT ends the
  // test early.
  Config saved;
  template <typename F>
  explicit ConfigOverride(F&& edit) {
    pelm_nuclide::config::with_config([&](Config& c) {
      saved = c;
      edit(c);
    });
  }
  ~ConfigOverride() {
    pelm_nuclide::config::with_config([&](Config& c) { c = saved; });
  }
};

struct Recorder {
  std::vector<std::string> calls;
  std::string refuse;  // subsection whose resolution fails
  // The returned resolver captures this, so the Recorder has to outlive every call made through
  // it.
  kova_transmute::SubsectionResolver resolver() {
    return [this](std::string_view source, std::string_view subsection)
               -> kova::Result<std::filesystem::path> {
      // Each request is logged as source:subsection before the refusal check, so a refused
      // subsection still appears as the last entry in calls.
      calls.push_back(std::string(source) + ":" + std::string(subsection));
      if (subsection == refuse) return kova::fail("cannot resolve {}", subsection);
      return std::filesystem::path("/nonexistent/kova-test") / subsection;
    };
  }
};

// Decay data and branch ratios are reset and the other two use the default library; the expected
// calls show each default source resolving to endf-b8.1 and the unset branch-ratio source
// producing no call.
TEST(ConfiguredChain, DefaultsResolveDecayReactionsAndYields) {
  ConfigOverride settings([](Config& c) {
    c.decay_data.reset();
    c.branch_ratios.reset();
    c.reactions = SubsectionSource::default_library();
    c.fission_yields = SubsectionSource::default_library();
  });
  Recorder rec;
  auto r = kova_transmute::load_configured_chain_with(rec.resolver());
  EXPECT_FALSE(r);  // the fake directories hold no chain
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"endf-b8.1:decay", "endf-b8.1:reactions",
                                                 "endf-b8.1:fission_yields"}));
}

// The expected order is decay, then fission yields, then branching: the off reactions source makes
// no call, and the branching refusal comes back as the call's own error message.
TEST(ConfiguredChain, OffSkipsAndTheFirstFailureEndsTheCall) {
  ConfigOverride settings([](Config& c) {
    c.decay_data = "/lib";
    c.reactions = SubsectionSource::off();
    c.fission_yields = SubsectionSource::source("jeff-4.0");
    c.branch_ratios = "/branching";
  });
  Recorder rec;
  rec.refuse = "branching";
  auto r = kova_transmute::load_configured_chain_with(rec.resolver());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot resolve branching");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"/lib:decay", "jeff-4.0:fission_yields", "/branching:branching"}));
}

TEST(ActivationMts, ChainAndBranchTable) {
  using transmute_test::chain_nuclide;
  using transmute_test::edge;
  // The expected set holds the ENDF numbers for capture (102), inelastic (4) and (n,2n) (16), plus
  // 5, which can only come from the (n,unknown) edge; the beta- decay edge adds nothing.
  auto chain = transmute_test::chain_of(
      {chain_nuclide("A", std::nullopt, {edge("beta-", "B")}, {edge("(n,gamma)", "B"), edge("(n,unknown)", "C")})});
  kova::chain::BranchTable table;
  table.curves["A"]["(n,n')"] = {};
  table.curves["A"]["(n,2n)"] = {};
  EXPECT_EQ(kova_transmute::material_transmute::activation_mts(*chain, &table),
            (std::set<std::int32_t>{4, 5, 16, 102}));
  // An empty chain with no branch table gives an empty set.
  EXPECT_TRUE(kova_transmute::material_transmute::activation_mts({}, nullptr).empty());
}

}  // namespace
