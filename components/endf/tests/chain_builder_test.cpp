// The depletion chain built from decay, yield and neutron evaluations: order,
// decay branches, reactions, fission yields, product replacement, branch
// splitting and the placeholder decay-energy fill.
#include "endf/chain.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "endf/testing/decay_fixtures.hpp"
#include "kova/common/stop.hpp"

using endf::chain::Chain;
using endf::chain::Nuclide;
using endf::chain::QValues;
using endf_test::DecaySpec;
using endf_test::decay_material;
using endf_test::ModeSpec;
namespace mf8 = endf::mf::mf8;

namespace {

// Every spec gets the same three energy pairs, and a half-life of 1e5 unless one is given;
// std::nullopt makes the nuclide stable.
DecaySpec spec(std::int64_t za, std::int64_t liso = 0, std::optional<double> t = 1.0e5,
               std::vector<ModeSpec> modes = {}) {
  DecaySpec s;
  s.za = za;
  s.liso = liso;
  s.half_life = t;
  s.modes = std::move(modes);
  // The decay energy built from these pairs is their sum, and the uncertainty is their quadrature
  // sum: 1e5 + 2e5 + 0 = 3e5 and sqrt(3^2 + 4^2) = 5, as checked for Co60.
  s.energies = {{1.0e5, 3.0}, {2.0e5, 4.0}, {0.0, 0.0}};
  return s;
}

std::vector<endf::material::Material> decays(const std::vector<DecaySpec>& specs) {
  std::vector<endf::material::Material> out;
  for (const auto& s : specs) out.push_back(decay_material(s));
  return out;
}

// Throws instead of returning an end iterator, so a nuclide missing from the chain fails the test
// with its name.
const Nuclide& find(const Chain& c, const std::string& name) {
  auto it = std::find_if(c.nuclides.begin(), c.nuclides.end(),
                         [&](const Nuclide& n) { return n.name == name; });
  if (it == c.nuclides.end()) throw std::runtime_error("no nuclide " + name);
  return *it;
}

std::vector<std::string> names(const Chain& c) {
  std::vector<std::string> out;
  for (const auto& n : c.nuclides) out.push_back(n.name);
  return out;
}

}  // namespace

TEST(ChainReactions, TableShape) {
  const auto& table = endf::chain::CHAIN_REACTIONS();
  ASSERT_EQ(table.size(), 84u);
  EXPECT_EQ(table.front().name, "(n,2nd)");
  EXPECT_EQ(table[1].mts.size(), 18u);  // 16 and 875..891
  EXPECT_EQ(table.back().name, "(n,5n2p)");
  EXPECT_EQ(table.back().mts, std::vector<std::int32_t>{200});
}

// A whole decay sublibrary takes a while to build into a chain: a
// conversion asked to stop stops between evaluations, the fill as well.
TEST(ChainBuilder, StopsBetweenEvaluationsWhenAsked) {
  const auto materials = decays({spec(27059, 0, std::nullopt), spec(27060)});
  // The first build runs before the token is raised. Once it is raised, both the build and the
  // fill throw Stopped rather than returning an error.
  kova::stop::Token token;
  const kova::stop::Scope scope(&token);
  auto chain = Chain::from_endf(materials, {}, {}, {});
  ASSERT_TRUE(chain) << chain.error().message();
  token.raise();
  EXPECT_THROW((void)Chain::from_endf(materials, {}, {}, {}), kova::stop::Stopped);
  EXPECT_THROW((void)chain->fill_placeholder_decay_energies(materials, "fill"), kova::stop::Stopped);
}

// Nuclides come out ordered by Z, then A, then isomeric state, not in input order. The free
// neutron (ZA 1) is left out, and of the two Fe56 ground records the later one is kept.
TEST(ChainBuilder, OrderDuplicatesAndFreeNeutron) {
  auto first = spec(26056, 0, std::nullopt);
  auto later = spec(26056, 0, 5.0);  // replaces the stable record
  auto chain = Chain::from_endf(
      decays({spec(27059, 0, std::nullopt), spec(26057, 0, std::nullopt), spec(27058, 1),
              spec(27058), first, spec(26056, 1), later, spec(1, 0, 600.0)}),
      {}, {}, {});
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(names(*chain),
            (std::vector<std::string>{"Fe56", "Fe56_m1", "Fe57", "Co58", "Co58_m1", "Co59"}));
  EXPECT_EQ(find(*chain, "Fe56").half_life, 5.0);
}

TEST(ChainBuilder, DecayPartNormalisesOnTheLargestRatio) {
  // Mode 1.0 leads Co60 to Ni60 and mode 2.0 to Fe60. Mode 6.0 is spontaneous fission, with the
  // parent as its own target.
  auto chain = Chain::from_endf(
      decays({spec(27060, 0, 1.0e8, {{1.0, 0.7}, {2.0, 0.2}}), spec(28060, 0, std::nullopt),
              spec(26060, 0, std::nullopt), spec(98252, 0, 1.0e7, {{6.0, 1.0}}),
              spec(27061, 0, 0.0, {{1.0, 1.0}})}),
      {}, {}, {});
  ASSERT_TRUE(chain);
  const auto& co60 = find(*chain, "Co60");
  ASSERT_EQ(co60.decay_modes.size(), 2u);
  // Ratios summing to 0.9: the largest takes the missing 0.1.
  EXPECT_DOUBLE_EQ(co60.decay_modes[0].branching_ratio, 0.8);
  EXPECT_EQ(co60.decay_modes[1].branching_ratio, 0.2);
  EXPECT_EQ(co60.decay_modes[0].evaluated_branching_ratio, 0.7);
  EXPECT_EQ(co60.decay_modes[0].target, "Ni60");
  EXPECT_EQ(co60.decay_modes[1].target, "Fe60");
  EXPECT_EQ(co60.decay_energy, 3.0e5);
  EXPECT_EQ(co60.decay_energy_uncertainty, 5.0);
  EXPECT_EQ(co60.decay_energy_source, "evaluation");

  const auto& cf = find(*chain, "Cf252");
  ASSERT_EQ(cf.decay_modes.size(), 1u);
  EXPECT_EQ(cf.decay_modes[0].type, "sf");
  EXPECT_EQ(cf.decay_modes[0].target, "Cf252");

  const auto& zero = find(*chain, "Co61");  // half-life exactly 0: treated as stable
  EXPECT_FALSE(zero.half_life);
  EXPECT_TRUE(zero.decay_modes.empty());
  EXPECT_EQ(zero.decay_energy, 0.0);
  EXPECT_FALSE(zero.decay_energy_source);
  // A stable nuclide has neither a decay energy source nor an uncertainty.
  const auto& ni = find(*chain, "Ni60");
  EXPECT_FALSE(ni.decay_energy_source);
  EXPECT_FALSE(ni.decay_energy_uncertainty);
}

TEST(ChainBuilder, RenormalisationKeepsRatiosNonNegative) {
  struct Case {
    std::vector<ModeSpec> modes;
    std::vector<double> expected;
  };
  // Worked numbers: 1.0 + 0.3 = 1.3, so the largest ratio gives up 0.3 and becomes 0.7. Four
  // ratios of 0.5 sum to 2, and taking 1 from one of them would leave -0.5, so each is halved to
  // 0.25 instead.
  const std::vector<Case> cases{
      // beta-n listed as a sub-branch of beta- = 1: the delayed-neutron branch stays whole.
      {{{1.0, 1.0}, {1.5, 0.3}}, {0.7, 0.3}},
      // The first of equal largest ratios takes the difference.
      {{{1.0, 0.4}, {2.0, 0.4}, {4.0, 0.1}}, {0.5, 0.4, 0.1}},
      // The largest would turn negative: scaled in proportion.
      {{{1.0, 0.5}, {2.0, 0.5}, {4.0, 0.5}, {1.5, 0.5}}, {0.25, 0.25, 0.25, 0.25}},
      // An all-zero set gives the first mode the whole decay.
      {{{1.0, 0.0}, {2.0, 0.0}}, {1.0, 0.0}},
  };
  for (const auto& c : cases) {
    auto chain = Chain::from_endf(decays({spec(37093, 0, 5.8, c.modes)}), {}, {}, {});
    ASSERT_TRUE(chain) << chain.error().message();
    const auto& modes = chain->nuclides.at(0).decay_modes;
    ASSERT_EQ(modes.size(), c.expected.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      EXPECT_NEAR(modes[i].branching_ratio, c.expected[i], 1e-15) << c.modes.size() << " modes, mode " << i;
      // The evaluated ratio keeps the value as read, whatever the renormalisation did.
      EXPECT_EQ(modes[i].evaluated_branching_ratio, c.modes[i].br);
      sum += modes[i].branching_ratio;
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
}

TEST(ChainBuilder, RatiosThatSumToOneStay) {
  // A sum of 1 + 1e-12 is left as read: the second ratio is returned exactly.
  auto chain = Chain::from_endf(decays({spec(27060, 0, 1.0e8, {{1.0, 0.6}, {2.0, 0.4 + 1e-12}})}),
                                {}, {}, {});
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->nuclides[0].decay_modes[1].branching_ratio, 0.4 + 1e-12);
}

TEST(ChainBuilder, ReactionsAndFission) {
  // QValues maps a nuclide name to a Q value per MT. Fe56 has an entry with no MTs and gets no
  // reactions. "(n,bogus)" matches no reaction type and adds nothing, while "(n,gamma)" listed
  // twice gives Co59 two capture paths.
  QValues q;
  q["Co59"] = {{102, 7.49e6}, {16, -10.4e6}, {600, -0.78e6}};
  q["Am242_m1"] = {{102, 5.0e6}, {19, 1.0e8}};
  q["Fe56"] = {};
  auto chain = Chain::from_endf(
      decays({spec(27059, 0, std::nullopt), spec(27060), spec(27058), spec(26059),
              spec(95242, 1), spec(95243), spec(26056, 0, std::nullopt)}),
      {}, q, {"(n,gamma)", "(n,2n)", "(n,p)", "(n,bogus)", "(n,gamma)"});
  ASSERT_TRUE(chain);
  const auto& co = find(*chain, "Co59");
  ASSERT_EQ(co.reactions.size(), 4u);
  EXPECT_EQ(co.reactions[0].target, "Co60");
  EXPECT_EQ(co.reactions[0].Q, 7.49e6);
  EXPECT_EQ(co.reactions[1].target, "Co58");
  EXPECT_EQ(co.reactions[2].type, "(n,p)");
  EXPECT_EQ(co.reactions[2].Q, -0.78e6);  // MT 600 when MT 103 is absent
  EXPECT_EQ(co.reactions[2].target, "Fe59");
  EXPECT_EQ(co.reactions[3].type, "(n,gamma)");  // listed twice, two paths

  const auto& am = find(*chain, "Am242_m1");
  ASSERT_EQ(am.reactions.size(), 3u);
  EXPECT_EQ(am.reactions[0].target, "Am243");
  // Am242_m1 has MT 19 but no MT 18, so its fission path has Q 0 and no target. With no yield data
  // of its own, its yields are borrowed from U235.
  EXPECT_EQ(am.reactions[2].type, "fission");
  EXPECT_EQ(am.reactions[2].Q, 0.0);  // MT 19 without MT 18
  EXPECT_FALSE(am.reactions[2].target);
  EXPECT_EQ(am.fission_yield_parent, "U235");

  EXPECT_TRUE(find(*chain, "Fe56").reactions.empty());
}

TEST(ChainBuilder, FissionYieldsMappedAndBorrowed) {
  using endf_test::YieldSpec;
  QValues q;
  q["U235"] = {{18, 1.9e8}};
  q["U238"] = {{18, 1.9e8}};
  // Two yield sets, keyed in the chain by their incident energy written as text: "0.0253" and
  // "500000".
  auto yields = endf_test::yield_material(
      92235, {YieldSpec{0.0253, 0, {{55137, 0, 0.06, 0.0}, {55138, 0, 0.01, 0.0}, {55139, 0, 0.02, 0.0}}},
              YieldSpec{5e5, 2, {{55137, 0, 0.05, 0.0}}}});
  auto chain = Chain::from_endf(
      decays({spec(92235, 0, 2.2e16), spec(92238, 0, 1.4e17), spec(55137),
              spec(55136, 0, std::nullopt), spec(56139, 0, std::nullopt)}),
      {yields}, q, {});
  ASSERT_TRUE(chain) << chain.error().message();
  const auto& u5 = find(*chain, "U235");
  ASSERT_EQ(u5.fission_yields.size(), 2u);
  const auto& thermal = u5.fission_yields.at("0.0253");
  // Cs138 and Cs139 have no decay data.  The stable Cs136 decides the
  // reference mass (136 < 138 and 139), so both walk up in Z: Cs138 -> Ba138
  // (absent) -> La138 ..., Cs139 -> Ba139 (present).
  EXPECT_EQ(thermal.at("Cs137"), 0.06);
  EXPECT_EQ(thermal.at("Ba139"), 0.02);
  EXPECT_TRUE(u5.fission_yields.contains("500000"));
  ASSERT_TRUE(u5.fission_product_yields);
  EXPECT_EQ(u5.fission_product_yields->name, "U235");

  const auto& u8 = find(*chain, "U238");
  // U238 has a fission Q value but no yields of its own, so it borrows the whole U235 set.
  EXPECT_EQ(u8.fission_yield_parent, "U235");
  EXPECT_EQ(u8.fission_yields, u5.fission_yields);
  EXPECT_EQ(u8.yield_energies(), (std::vector<double>{0.0253, 5e5}));
  // yield_energies parses the keys, drops those that are not numbers (NaN included) and returns
  // the rest in ascending order, so 2.5 comes before 14e6.
  Nuclide odd;
  odd.fission_yields = {{"14000000", {}}, {"abc", {}}, {"NaN", {}}, {"2.5", {}}};
  EXPECT_EQ(odd.yield_energies(), (std::vector<double>{2.5, 14e6}));
}

TEST(ChainBuilder, BorrowedYieldsAreWrittenForTheirParent) {
  // Only Pu241 has a fission path; its yields come from U235, which has
  // decay and yield data but no neutron evaluation.
  using endf_test::YieldSpec;
  QValues q;
  q["Pu241"] = {{18, 2.0e8}, {102, 6.3e6}};
  auto yields = endf_test::yield_material(92235, {YieldSpec{0.0253, 0, {{55137, 0, 0.06, 0.0}}}});
  auto chain = Chain::from_endf(decays({spec(92235, 0, 2.2e16), spec(94241, 0, 4.5e8), spec(55137)}), {yields},
                                q, {"(n,gamma)"});
  ASSERT_TRUE(chain) << chain.error().message();
  const auto& u5 = find(*chain, "U235");
  // U235 has no reactions here, yet it keeps its own yields, so it names no parent while Pu241
  // borrows from it.
  EXPECT_TRUE(u5.reactions.empty());
  ASSERT_EQ(u5.fission_yields.size(), 1u);
  EXPECT_EQ(u5.fission_yields.at("0.0253").at("Cs137"), 0.06);
  ASSERT_TRUE(u5.fission_product_yields);
  EXPECT_FALSE(u5.fission_yield_parent);
  const auto& pu = find(*chain, "Pu241");
  EXPECT_EQ(pu.fission_yield_parent, "U235");
  EXPECT_EQ(pu.fission_yields, u5.fission_yields);
}

TEST(ChainBuilder, DecayReadFailureStopsTheBuild) {
  // A material with no decay section fails the whole build, and the decay reader's message is
  // passed on as it stands.
  auto chain = Chain::from_endf({endf::material::Material{}}, {}, {}, {});
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().message(),
            "this reader does not implement an evaluation with no MF=8 MT=457 decay section");
}

TEST(ReplaceMissing, WalksTowardsStability) {
  std::map<std::string, endf::decay::Decay> d;
  auto add = [&](std::int64_t za, std::optional<double> t) {
    auto rec = endf::decay::Decay::from_material(decay_material(spec(za, 0, t)));
    d.emplace(rec->name, *rec);
  };
  // Mass 100 missing; element has radioactive A=102 and stable A=98: the
  // stable one decides the reference (98 < 100) so the walk goes up in Z.
  add(43102, 5.0);
  add(43098, std::nullopt);
  add(44100, std::nullopt);
  EXPECT_EQ(endf::chain::replace_missing("Tc100", d), "Ru100");
  // An isomer falls back like its ground state: Tc100_m1 takes the same walk to Ru100, and
  // Tc98_m1, which is itself missing, resolves to the present Tc98.
  EXPECT_EQ(endf::chain::replace_missing("Tc100_m1", d), "Ru100");
  EXPECT_EQ(endf::chain::replace_missing("Tc98_m1", d), "Tc98");
  // An unknown element, the neutron and an empty decay table each give no replacement.
  EXPECT_FALSE(endf::chain::replace_missing("Zz100", d));
  EXPECT_FALSE(endf::chain::replace_missing("n1", d));
  EXPECT_FALSE(endf::chain::replace_missing("Tc100", {}));
  // A light product whose walk leaves the table ends with nothing.
  EXPECT_FALSE(endf::chain::replace_missing("H7", d));
  // Heavy elements step by alpha decay.
  add(96240, 1.0e6);
  EXPECT_EQ(endf::chain::replace_missing("Es244", d), "Cm240");
}

TEST(ReplaceMissingFpy, Cases) {
  // Pu241, which has decay data, resolves to Am242, the one yield set present. With no decay data
  // or an unreadable name the answer is U235. U238 takes U238_m1 when only the isomer has yields,
  // and Pu241_m1, absent from the decay table, gets U235.
  std::map<std::string, endf::decay::Decay> d;
  auto rec = endf::decay::Decay::from_material(decay_material(spec(94241)));
  d.emplace("Pu241", *rec);
  std::map<std::string, endf::decay::FissionProductYields> y;
  y["Am242"] = {};
  EXPECT_EQ(endf::chain::replace_missing_fpy("Pu241", y, d), "Am242");
  EXPECT_EQ(endf::chain::replace_missing_fpy("Pu241", y, {}), "U235");
  EXPECT_EQ(endf::chain::replace_missing_fpy("garbage", y, d), "U235");
  y["U238_m1"] = {};
  EXPECT_EQ(endf::chain::replace_missing_fpy("U238", y, d), "U238_m1");
  EXPECT_EQ(endf::chain::replace_missing_fpy("Pu241_m1", y, d), "U235");
}

TEST(CollectQValues, FromMf3) {
  // Each neutron material adds an entry named after its nuclide, even with no MTs, while an empty
  // material adds none, giving two entries in all.
  QValues q;
  endf::chain::collect_q_values(endf_test::neutron_material(27059, 0, {{102, 7.49e6}, {16, -1e7}}), q);
  endf::chain::collect_q_values(endf_test::neutron_material(26056, 0, {}), q);
  endf::chain::collect_q_values(endf::material::Material{}, q);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at("Co59").at(102), 7.49e6);
  EXPECT_TRUE(q.at("Fe56").empty());
}

TEST(BranchRatios, SplitReplacesPaths) {
  QValues q;
  q["Co59"] = {{16, -1.0e7}, {102, 7.49e6}, {103, -0.78e6}};
  auto chain = Chain::from_endf(
      decays({spec(27059, 0, std::nullopt), spec(27060), spec(27058), spec(26059), spec(26058, 0, std::nullopt)}),
      {}, q, {"(n,2n)", "(n,gamma)", "(n,p)"});
  ASSERT_TRUE(chain);
  // Co59's single (n,gamma) path is replaced by two paths with the given ratios. They are placed
  // after the other reactions, Co60 before Co60_m1, and each carries the Q of the path it
  // replaces.
  ASSERT_TRUE(chain->set_branch_ratios({{"Co59", {{"Co60_m1", 0.4}, {"Co60", 0.6}}}}, "(n,gamma)"));
  const auto& co = find(*chain, "Co59");
  ASSERT_EQ(co.reactions.size(), 4u);
  EXPECT_EQ(co.reactions[0].type, "(n,2n)");
  EXPECT_EQ(co.reactions[1].type, "(n,p)");
  EXPECT_EQ(co.reactions[2].target, "Co60");
  EXPECT_EQ(co.reactions[2].branching_ratio, 0.6);
  EXPECT_EQ(co.reactions[3].target, "Co60_m1");
  EXPECT_EQ(co.reactions[3].Q, 7.49e6);

  // Fe58 had no capture path, so the new one has a Q of 0.
  ASSERT_TRUE(chain->set_branch_ratios({{"Fe58", {{"Fe59", 1.0}}}}, "(n,gamma)"));
  EXPECT_EQ(find(*chain, "Fe58").reactions.back().Q, 0.0);
  // An empty set of targets removes the (n,p) path, so four reactions become three.
  ASSERT_TRUE(chain->set_branch_ratios({{"Co59", {}}}, "(n,p)"));
  EXPECT_EQ(find(*chain, "Co59").reactions.size(), 3u);
  // A parent that is not in the chain is an error.
  auto missing = chain->set_branch_ratios({{"Xe135", {{"Xe136", 1.0}}}}, "(n,gamma)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "\"Xe135\" is not a nuclide name in GNDS format");
}

TEST(PlaceholderFill, ListsAndReplacement) {
  // Chain placeholders: light = em = Q/3 with a beta- mode and a spectrum.
  auto placeholder = [](std::int64_t za, double t) {
    DecaySpec s = spec(za, 0, t, {{1.0, 1.0, 300.0}});
    s.energies = {{100.0, 1.0}, {100.0, 1.0}, {0.0, 0.0}};
    s.spectra = {endf_test::line_spectrum(1, 1.0, {{50.0, 1.0}})};
    return s;
  };
  // Five placeholder records and one ordinary spec; only the five are marked as placeholders, each
  // with a decay energy of 100 + 100 = 200.
  auto chain = Chain::from_endf(decays({placeholder(30070, 100.0), placeholder(30071, 100.0),
                                        placeholder(30072, 100.0), placeholder(30073, 100.0),
                                        placeholder(30074, 100.0), spec(30075)}),
                                {}, {}, {});
  ASSERT_TRUE(chain);
  for (const char* n : {"Zn70", "Zn71", "Zn72", "Zn73", "Zn74"})
    EXPECT_EQ(find(*chain, n).decay_energy_source, "placeholder");

  DecaySpec heavy_only = spec(30070, 0, 120.0);
  heavy_only.energies = {{0.0, 0.0}, {0.0, 0.0}, {5.0e6, 7.0}};
  std::vector<DecaySpec> fill_specs;
  {
    DecaySpec f = spec(30070, 0, 120.0);  // 20 % longer: filled
    fill_specs.push_back(f);
    DecaySpec g = spec(30071, 0, 130.0);  // 30 % longer: mismatch
    fill_specs.push_back(g);
    fill_specs.push_back(placeholder(30072, 100.0));  // itself a placeholder
    fill_specs.push_back(spec(30073, 0, std::nullopt));  // stable
  }
  // Zn70's record has a half-life 20 % longer and takes the fill's 1e5 + 2e5 = 3e5. Zn71's record
  // is 30 % longer, so Zn71 is reported as a mismatch and keeps its placeholder. Zn72's record is
  // itself a placeholder, Zn73's is stable and Zn74 has none, so those three stay unfilled.
  auto fill = chain->fill_placeholder_decay_energies(decays(fill_specs), "jendl-5.0");
  ASSERT_TRUE(fill) << fill.error().message();
  ASSERT_EQ(fill->replaced.size(), 1u);
  EXPECT_EQ(fill->replaced[0].nuclide, "Zn70");
  EXPECT_EQ(fill->replaced[0].before, 200.0);
  EXPECT_EQ(fill->replaced[0].after, 3.0e5);
  EXPECT_EQ(fill->half_life_mismatch, std::vector<std::string>{"Zn71"});
  EXPECT_EQ(fill->unfilled, (std::vector<std::string>{"Zn72", "Zn73", "Zn74"}));
  // The source becomes "filled:" followed by the label passed in.
  EXPECT_EQ(find(*chain, "Zn70").decay_energy_source, "filled:jendl-5.0");
  EXPECT_EQ(find(*chain, "Zn71").decay_energy_source, "placeholder");

  // Again: the filled nuclide is no longer looked at.
  auto again = chain->fill_placeholder_decay_energies(decays(fill_specs), "jendl-5.0");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replaced.empty());
  EXPECT_EQ(again->unfilled, fill->unfilled);

  // A fill record with only a heavy-particle energy.
  auto chain2 = Chain::from_endf(decays({placeholder(30070, 100.0)}), {}, {}, {});
  heavy_only.energies = {{0.0, 0.0}, {0.0, 0.0}, {5.0e6, 7.0}};
  auto f2 = chain2->fill_placeholder_decay_energies(decays({heavy_only}), "x");
  ASSERT_TRUE(f2);
  // With only the heavy-particle energy set, the filled energy and uncertainty are that part
  // alone: 5e6 and 7.
  EXPECT_EQ(chain2->nuclides[0].decay_energy, 5.0e6);
  EXPECT_EQ(chain2->nuclides[0].decay_energy_uncertainty, 7.0);

  // A fill material without decay data fails the fill.
  auto broken = chain->fill_placeholder_decay_energies({endf::material::Material{}}, "x");
  EXPECT_FALSE(broken);
}
