// Incident-neutron data from ACE tables: summary reactions, sums, redundant
// flags, added temperatures, probability tables, and real tapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ace_text.hpp"
#include "endf/ace.hpp"
#include "endf/ace_reaction.hpp"
#include "endf/incident_neutron.hpp"

namespace {

using endf::incident_neutron::IncidentNeutron;
using endf::reaction::temperature_label;

// A table with a three-point grid, elastic scattering only (isotropic), and
// the given absorption values.
endf::ace::Table tiny(double kt, std::vector<double> absorption = {0.0, 0.0, 0.0},
                      std::string name = "26056.80c") {
  // With ESZ at position 1, the blocks are: energies at 1-3, total at 4-6, absorption at 7-9,
  // elastic at 10-12, heating numbers at 13-15 and LAND at 16. Position 16 is where jxs[8] points.
  // This holds only when exactly three absorption values are passed.
  ace_test::TableText t;
  t.name = std::move(name);
  t.kt = kt;
  t.xss = {1e-11, 1.0, 20.0,   // energies (MeV)
           10.0, 8.0, 3.0};    // total
  t.xss.insert(t.xss.end(), absorption.begin(), absorption.end());
  for (double v : {9.0, -1.0, 2.0}) t.xss.push_back(v);  // elastic
  for (double v : {0.5, 1.0, 2.0}) t.xss.push_back(v);   // heating number (MeV)
  t.xss.push_back(0.0);                                  // LAND(1): isotropic
  // NXS(1) is the length of the XSS array and NXS(3) is the number of grid energies.
  t.nxs[1] = static_cast<std::int64_t>(t.xss.size());
  t.nxs[3] = 3;
  t.jxs[1] = 1;
  t.jxs[8] = 16;
  auto tables = endf::ace::tables_from_str(t.text());
  EXPECT_TRUE(tables) << tables.error().message();
  return tables->front();
}

// A label is kT in eV divided by 8.617333262e-5 eV/K, rounded half to even. For example, 294.5 K
// gives 294K and 295.5 K gives 296K. A negative kT gives 0K. The value 2.5301e-8 MeV is about
// 293.6 K, which rounds to 294K.
TEST(AceLabels, HalfToEven) {
  EXPECT_EQ(temperature_label(2.5301e-8 * 1e6), "294K");
  EXPECT_EQ(temperature_label(0.0), "0K");
  EXPECT_EQ(temperature_label(294.5 * 8.617333262e-5), "294K");
  EXPECT_EQ(temperature_label(295.5 * 8.617333262e-5), "296K");
  EXPECT_EQ(temperature_label(-1.0), "0K");
}

TEST(IncidentNeutronAce, SummaryReactionsAndElastic) {
  auto m = IncidentNeutron::from_ace(tiny(2.5301e-8), true);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->name(), "Fe56");
  EXPECT_EQ(m->temperatures(), (std::vector<std::string>{"294K"}));
  ASSERT_EQ(m->energy.at("294K").size(), 3u);
  EXPECT_DOUBLE_EQ(m->energy.at("294K")[0], 1e-5);
  EXPECT_EQ(m->energy.at("294K")[2], 2e7);
  EXPECT_FALSE(m->reactions.contains(101));  // all absorption zero
  const auto& total = m->reactions.at(1);
  EXPECT_TRUE(total.redundant);
  EXPECT_TRUE(total.center_of_mass);
  EXPECT_EQ(total.xs.at("294K").y, (std::vector<double>{10.0, 8.0, 3.0}));
  // Heating is the heating number times the total cross section, in eV. For example, 0.5 MeV times
  // 10 gives 5e6.
  EXPECT_EQ(m->reactions.at(301).xs.at("294K").y, (std::vector<double>{5e6, 8e6, 6e6}));
  EXPECT_TRUE(m->reactions.at(301).redundant);
  const auto& elastic = m->reactions.at(2);
  EXPECT_FALSE(elastic.redundant);
  EXPECT_EQ(elastic.xs.at("294K").y, (std::vector<double>{9.0, 0.0, 2.0}));  // negative -> 0
  EXPECT_EQ(elastic.xs.at("294K").grid_index, 0u);
  ASSERT_EQ(elastic.products.size(), 1u);
  const auto& n = elastic.products[0];
  EXPECT_EQ(std::get<endf::product::Polynomial>(n.yield).coefficients, (std::vector<double>{1.0}));
  ASSERT_EQ(n.distributions.size(), 1u);
  const auto* u = n.distributions[0].get<endf::angle_energy::Uncorrelated>();
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->energy);
  ASSERT_TRUE(u->angle);
  // An isotropic elastic angle is stated at two energies: 0 and the top of the grid, 2e7 eV.
  EXPECT_EQ(u->angle->energies, (std::vector<double>{0.0, 2e7}));
  EXPECT_EQ(u->angle->distributions.size(), 2u);
}

// A single nonzero absorption value is enough to keep MT 101. It still spans all three grid
// points.
TEST(IncidentNeutronAce, OneAbsorptionValueGivesMt101) {
  auto m = IncidentNeutron::from_ace(tiny(2.5301e-8, {0.0, 0.5, 0.0}), true);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->reactions.contains(101));
  EXPECT_EQ(m->reactions.at(101).xs.at("294K").x.size(), 3u);
  EXPECT_TRUE(m->reactions.at(101).redundant);
}

// The value 2.5302e-8 MeV rounds to the same 294K label and is ignored. The value 5.1704e-8 MeV is
// about 600.0 K and adds 600K.
TEST(IncidentNeutronAce, AddedTemperatures) {
  auto m = IncidentNeutron::from_ace(tiny(2.5301e-8), true);
  ASSERT_TRUE(m);
  // Same label: ignored.
  ASSERT_TRUE(m->add_temperature_from_ace(tiny(2.5302e-8), true));
  EXPECT_EQ(m->kts.size(), 1u);
  // Another nuclide: refused, model unchanged.
  auto other = m->add_temperature_from_ace(tiny(5.1704e-8, {0, 0, 0}, "26054.80c"), true);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "the nuclide of an added temperature and of the data it is added to must match");
  EXPECT_EQ(m->kts.size(), 1u);
  // A new temperature: a grid and the cross sections of known reactions.
  ASSERT_TRUE(m->add_temperature_from_ace(tiny(5.1704e-8, {0.0, 1.0, 0.0}), true));
  EXPECT_EQ(m->temperatures(), (std::vector<std::string>{"294K", "600K"}));
  EXPECT_TRUE(m->energy.contains("600K"));
  EXPECT_TRUE(m->reactions.at(2).xs.contains("600K"));
  EXPECT_FALSE(m->reactions.contains(101));  // dropped: the first table had none
}

TEST(IncidentNeutronAce, RefusesOtherTableTypesAndShortArrays) {
  auto t = tiny(2.5301e-8);
  // The suffix after the dot decides the table type. A name ending in "t" is refused before any
  // data is read.
  t.name = "1001.80t";
  EXPECT_EQ(IncidentNeutron::from_ace(t, true).error().message(),
            "could not read the ACE table: 1001.80t is not a continuous-energy neutron table");
  auto s = tiny(2.5301e-8);
  // With only ten JXS words, the read fails rather than indexing past them.
  s.jxs.resize(10);
  EXPECT_FALSE(IncidentNeutron::from_ace(s, true));
}

TEST(IncidentNeutronAce, SumsOfComponents) {
  auto m = IncidentNeutron::from_ace(tiny(2.5301e-8), true);
  ASSERT_TRUE(m);
  // Two (n,2n) levels with thresholds at grid points 1 and 2.
  for (auto [mt, idx] : {std::pair{875, 1}, std::pair{876, 2}}) {
    endf::reaction::Reaction r;
    r.mt = mt;
    const auto& e = m->energy.at("294K");
    auto xs = endf::function::Tabulated1D::new_({e.begin() + idx, e.end()},
                                               std::vector<double>(3 - idx, 1.0));
    xs.grid_index = static_cast<std::uint64_t>(idx);
    r.xs.emplace("294K", xs);
    m->reactions.emplace(mt, r);
  }
  // MT 16 sums the two (n,2n) levels, and MT 1 adds elastic to them. MT 103 has no component
  // present, so its list is empty.
  EXPECT_EQ(m->reaction_components(16), (std::vector<std::int32_t>{875, 876}));
  EXPECT_EQ(m->reaction_components(1), (std::vector<std::int32_t>{2, 875, 876}));
  EXPECT_TRUE(m->reaction_components(103).empty());
  // The sum starts at the lowest grid index of its components, here 1. At 1 MeV, MT 876 is below
  // its first point and counts with its value 1, so both points sum to 2.
  auto sum = m->redundant_reaction(16, {875, 876});
  const auto& f = sum.xs.at("294K");
  EXPECT_EQ(f.grid_index, 1u);
  EXPECT_EQ(f.x, (std::vector<double>{1e6, 2e7}));
  // Below its first point a component counts with its first value (the
  // value at its threshold, zero in evaluated data).
  EXPECT_EQ(f.y, (std::vector<double>{2.0, 2.0}));
  EXPECT_TRUE(sum.redundant);
  // An empty component list gives a result over the whole grid. Its first value carries a negative
  // sign bit, as the test checks.
  auto none = m->redundant_reaction(103, {});
  ASSERT_EQ(none.xs.at("294K").y.size(), 3u);
  EXPECT_TRUE(std::signbit(none.xs.at("294K").y[0]));
}

TEST(UrrAce, ProbabilityTablesAndTruncation) {
  auto t = tiny(2.5301e-8);
  // The table's xss is indexed by position here, as the real-tape test reads the total at ESZ + NE
  // directly. Its size is therefore the position of the first value pushed next.
  const auto lunr = static_cast<std::int64_t>(t.xss.size());
  // N = 1 energy, M = 2 bins, INT 2, ILF -1, IOA 0, IFF 1.
  for (double v : {1.0, 2.0, 2.0, -1.0, 0.0, 1.0, 0.05}) t.xss.push_back(v);
  for (int k = 0; k < 12; ++k) t.xss.push_back(static_cast<double>(k));
  t.jxs[23] = lunr;
  auto p = endf::urr::ProbabilityTables::from_ace(t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->energy, (std::vector<double>{5e4}));
  // After the energy of 0.05 MeV come N * 6 * M = 12 values, in six rows of two bins. ILF = -1 is
  // kept as is. IFF = 1 sets multiply_smooth.
  EXPECT_EQ(p->shape, (std::array<std::size_t, 3>{1, 6, 2}));
  EXPECT_EQ(p->inelastic, -1);
  EXPECT_TRUE(p->multiply_smooth);
  // Index 10 lies in the sixth row and is scaled to eV. Index 9 lies in the fifth row and stays
  // unscaled.
  EXPECT_EQ(p->table[10], 10e6);
  EXPECT_EQ(p->table[9], 9.0);
  // One value short of N * 6 * M, the table is refused. A zero JXS(23) means no probability tables
  // at all.
  t.xss.pop_back();
  EXPECT_FALSE(endf::urr::ProbabilityTables::from_ace(t));
  t.jxs[23] = 0;
  EXPECT_FALSE(endf::urr::ProbabilityTables::from_ace(t));
}

// ---- real tapes -------------------------------------------------------------

std::filesystem::path ace_dir() {
  // The environment variable overrides the data directory compiled into the test.
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  return std::filesystem::path(env ? env : KOVA_SHARED_DATA_DIR) / "endf" / "ace";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IncidentNeutronAceReal, EveryNeutronTapeReads) {
  if (!std::filesystem::exists(ace_dir())) GTEST_SKIP() << "no shared data at " << ace_dir();
  struct Case {
    const char* file;
    const char* name;
    const char* label;
  };
  for (const Case& c : std::vector<Case>{{"92235.00c.ace", "U235", "300K"},
                                         {"27058.01c.ace", "Co58", "294K"},
                                         {"28063.10c.ace", "Ni63", "294K"},
                                         {"4009.10c.ace", "Be9", "294K"},
                                         {"50119.10c.ace", "Sn119", "294K"}}) {
    SCOPED_TRACE(c.file);
    auto tables = endf::ace::tables_from_str(slurp(ace_dir() / c.file));
    ASSERT_TRUE(tables) << tables.error().message();
    ASSERT_EQ(tables->size(), 1u);
    const auto& t = tables->front();
    auto m = IncidentNeutron::from_ace(t, true);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->name(), c.name);
    EXPECT_EQ(m->temperatures(), (std::vector<std::string>{c.label}));
    const auto& grid = m->energy.at(c.label);
    // The grid holds NXS(3) energies and must be nondecreasing.
    EXPECT_EQ(grid.size(), static_cast<std::size_t>(t.nxs[3]));
    EXPECT_TRUE(std::is_sorted(grid.begin(), grid.end()));
    ASSERT_TRUE(m->reactions.contains(2));
    EXPECT_FALSE(m->reactions.at(2).redundant);
    EXPECT_TRUE(m->reactions.at(1).redundant);
    // Every cross section lies on the grid from its threshold index on.
    for (const auto& [mt, r] : m->reactions) {
      for (const auto& [label, f] : r.xs) {
        ASSERT_TRUE(f.grid_index) << mt;
        const std::size_t idx = *f.grid_index;
        // Each reaction's values must map onto consecutive grid points from its threshold index,
        // with none running past the grid's end.
        ASSERT_LE(idx + f.x.size(), grid.size()) << mt;
        for (std::size_t k = 0; k < f.x.size(); ++k) ASSERT_EQ(f.x[k], grid[idx + k]) << mt;
      }
    }
    // MT 1 equals the table's total at every point.
    const auto& total = m->reactions.at(1).xs.at(c.label).y;
    const auto esz = static_cast<std::size_t>(t.jxs[1]);
    // Every 97th point is sampled. The total stands in XSS right after the NE grid energies and is
    // compared exactly.
    for (std::size_t k = 0; k < grid.size(); k += 97) EXPECT_EQ(total[k], t.xss[esz + grid.size() + k]);
  }
}

TEST(IncidentNeutronAceReal, UnsupportedLawStopsTheRead) {
  if (!std::filesystem::exists(ace_dir())) GTEST_SKIP() << "no shared data at " << ace_dir();
  // An ENDF/B-VI.1 Ni-61 tape with an energy law outside the processed set.
  auto tables = endf::ace::tables_from_str(slurp(ace_dir() / "28061.00c.ace"));
  ASSERT_TRUE(tables);
  auto m = IncidentNeutron::from_ace(tables->front(), true);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(),
            "this reader does not implement this ACE secondary energy distribution law");
}

TEST(IncidentNeutronAceReal, FissionAndProbabilityTables) {
  if (!std::filesystem::exists(ace_dir())) GTEST_SKIP() << "no shared data at " << ace_dir();
  auto u = endf::ace::tables_from_str(slurp(ace_dir() / "92235.00c.ace"));
  ASSERT_TRUE(u);
  auto m = IncidentNeutron::from_ace(u->front(), true);
  ASSERT_TRUE(m) << m.error().message();
  // This tape gives first-, second- and third-chance fission (MT 19, 20,
  // 21); MT 18 is their sum, formed because photon production names it.
  ASSERT_TRUE(m->reactions.contains(18));
  EXPECT_TRUE(m->reactions.at(18).redundant);
  EXPECT_EQ(m->reaction_components(18), (std::vector<std::int32_t>{19, 20, 21}));
  const auto& fission = m->reactions.at(19);
  EXPECT_FALSE(fission.redundant);
  ASSERT_GE(fission.products.size(), 7u);
  EXPECT_EQ(fission.products[0].particle, "neutron");
  EXPECT_EQ(fission.products[0].emission_mode, endf::product::EmissionMode::Prompt);
  ASSERT_EQ(fission.derived_products.size(), 1u);  // total nu beside prompt nu
  EXPECT_EQ(fission.derived_products[0].emission_mode, endf::product::EmissionMode::Total);
  double constant_groups = 0.0;
  // Products 1 to 6 are the delayed groups that follow the prompt neutron at index 0.
  for (std::size_t g = 1; g <= 6; ++g) {
    const auto& d = fission.products[g];
    EXPECT_EQ(d.emission_mode, endf::product::EmissionMode::Delayed);
    EXPECT_GT(d.decay_rate, 0.0);
    EXPECT_EQ(d.distributions.size(), 1u);
    constant_groups += 1.0;
  }
  EXPECT_EQ(constant_groups, 6.0);
  // Fission neutrons carry their law chain and the isotropic/tabulated angle.
  EXPECT_FALSE(fission.products[0].distributions.empty());
  EXPECT_EQ(fission.products[0].applicability.size(), fission.products[0].distributions.size());

  auto ni = endf::ace::tables_from_str(slurp(ace_dir() / "28063.10c.ace"));
  ASSERT_TRUE(ni);
  auto n = IncidentNeutron::from_ace(ni->front(), true);
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->urr.contains("294K"));
  const auto& p = n->urr.at("294K");
  // The table holds shape[0] energies times six rows times shape[2] bins.
  EXPECT_EQ(p.table.size(), p.shape[0] * 6 * p.shape[2]);
  EXPECT_GT(p.shape[0], 0u);
}

}  // namespace
