// Production channels from MF=8/9/10, the isomer table from decay data and
// the placement of production levels on isomers.
#include "endf/radionuclide_production.hpp"

#include <gtest/gtest.h>

#include "endf/testing/decay_fixtures.hpp"
#include "endf/mf/mf8.hpp"
#include "endf_text.hpp"

namespace rp = endf::radionuclide_production;
namespace mf8 = endf::mf::mf8;
using endf::function::Tabulated1D;
using rp::LevelRoute;

namespace {

mf8::IsomerLevel level(std::int64_t izap, std::int64_t lfs, double qm, double qi, double y) {
  // Builds an MF=9/10 level whose curve is flat at y between 1 and 2e7.
  return mf8::IsomerLevel{qm, qi, izap, lfs, Tabulated1D::new_({1.0, 2.0e7}, {y, y})};
}

mf8::Mf9Mf10 file(std::int32_t mf, std::vector<mf8::IsomerLevel> levels) {
  mf8::Mf9Mf10 out;
  out.mf = mf;
  out.levels = std::move(levels);
  // ns is kept equal to the number of levels.
  out.ns = static_cast<std::int64_t>(out.levels.size());
  return out;
}

mf8::ProductionSubsection state(double zap, std::int64_t lfs, std::int64_t lmf, double elfs) {
  mf8::ProductionSubsection s;
  s.zap = zap;
  s.lfs = lfs;
  s.lmf = lmf;
  s.elfs = elfs;
  return s;
}

}  // namespace

TEST(ProductionChannels, Mf9AndMf10Merge) {
  endf::material::Material m;
  // With only MF=10, each level gives a record with a cross section but no yields and no elfs.
  m.parsed[{10, 102}] = file(10, {level(27060, 0, 7.0e6, 7.0e6, 20.0), level(27060, 1, 7.0e6, 6.9e6, 17.0)});
  auto channels = rp::radionuclide_production(m);
  ASSERT_EQ(channels.size(), 1u);
  ASSERT_EQ(channels[102].size(), 2u);
  EXPECT_EQ(channels[102][1].lfs, 1);
  EXPECT_TRUE(channels[102][1].cross_section);
  EXPECT_FALSE(channels[102][1].yields);
  EXPECT_FALSE(channels[102][0].elfs);

  m.parsed[{9, 102}] = file(9, {level(27060, 0, 1.0, 2.0, 1.0), level(27060, 1, 3.0, 4.0, 1.0)});
  mf8::Mf8 states;
  states.subsections = {state(27060, 1, 10, 58.6e3)};
  // Adding MF=9 and MF=8 fills the yields and takes qm from MF=9. elfs and lmf are copied from the
  // MF=8 subsection with the same zap and lfs.
  m.parsed[{8, 102}] = states;
  channels = rp::radionuclide_production(m);
  ASSERT_EQ(channels[102].size(), 2u);
  EXPECT_TRUE(channels[102][0].yields && channels[102][0].cross_section);
  EXPECT_EQ(channels[102][1].qm, 3.0);  // from MF=9, read first
  EXPECT_EQ(channels[102][1].elfs, 58.6e3);
  EXPECT_EQ(channels[102][1].lmf, 10);
}

TEST(ProductionChannels, ProductNamedOnlyInMf8) {
  // The MF=10 level has izap 0, so zap can only come from MF=8. Here it is filled only from a
  // single subsection with lmf 10; two different subsections, lmf 9 or no MF=8 leave it 0.
  auto build = [](std::vector<mf8::ProductionSubsection> subs, bool with_mf8) {
    endf::material::Material m;
    m.parsed[{10, 16}] = file(10, {level(0, 1, 1.0, 1.0, 1.0)});
    if (with_mf8) {
      mf8::Mf8 states;
      states.subsections = std::move(subs);
      m.parsed[{8, 16}] = states;
    }
    return rp::radionuclide_production(m).at(16).at(0).zap;
  };
  EXPECT_EQ(build({state(40089, 1, 10, 0.0)}, true), 40089);
  EXPECT_EQ(build({state(40089, 1, 10, 0.0), state(40088, 1, 10, 0.0)}, true), 0);
  EXPECT_EQ(build({state(40089, 1, 9, 0.0)}, true), 0);
  EXPECT_EQ(build({}, false), 0);

  // Two subsections resolving to one state: one record, the second curve,
  // the first Q values.
  endf::material::Material m;
  m.parsed[{10, 16}] = file(10, {level(26055, 0, 1.0, 2.0, 5.0), level(26055, 0, 3.0, 4.0, 6.0)});
  auto ch = rp::radionuclide_production(m);
  ASSERT_EQ(ch[16].size(), 1u);
  EXPECT_EQ(ch[16][0].qm, 1.0);
  EXPECT_EQ(ch[16][0].cross_section->y[0], 6.0);
  // A material with no parsed sections gives no channels.
  EXPECT_TRUE(rp::radionuclide_production(endf::material::Material{}).empty());
}

TEST(IsomerTable, ExcitationEnergiesFromTransitions) {
  // Each material is nuclide 52127 with isomer number liso. elis overrides the MF1 excitation
  // energy, and it adds one decay mode. Level 2's energy is its 50e3 transition plus the 100e3 of
  // state 1; level 3 points to state 7, which is absent.
  auto iso = [](std::int64_t liso, std::optional<double> elis, std::optional<std::pair<double, double>> it) {
    endf_test::DecaySpec s;
    s.za = 52127;
    s.liso = liso;
    if (it) s.modes = {{3.0, 1.0, it->first, it->second}};
    auto m = endf_test::decay_material(s);
    if (elis) std::get<endf::mf::mf1::Mf1Mt451>(m.parsed[{1, 451}]).elis = *elis;
    return m;
  };
  auto table = rp::isomer_table_from_materials(
      {iso(0, std::nullopt, std::nullopt), iso(1, 100e3, std::nullopt),
       iso(2, std::nullopt, std::pair{50e3, 1.0}), iso(3, std::nullopt, std::pair{10e3, 7.0}),
       endf::material::Material{}});
  // The table is keyed by (Z, A), so 52127 becomes {52, 127}.
  const auto& states = table.at({52, 127});
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states.at(0).excitation_energy, 0.0);
  EXPECT_EQ(states.at(1).excitation_energy, 100e3);
  EXPECT_EQ(states.at(2).excitation_energy, 150e3);
  EXPECT_FALSE(states.at(3).excitation_energy);  // final state not in the data
  EXPECT_EQ(states.at(2).level, 2);
}

TEST(ResolveLevel, Routes) {
  rp::IsomerTable table;
  // Each state holds an optional value, an optional excitation energy and a level number.
  table[{27, 60}] = {{0, {1.0, 0.0, 0}}, {1, {2.0, 100e3, 1}}, {2, {3.0, 110e3, 2}}};
  table[{27, 58}] = {{0, {1.0, 0.0, 0}}, {1, {2.0, 100e3, 5}}};
  table[{26, 56}] = {{0, {std::nullopt, 0.0, 0}}};
  table[{26, 57}] = {{1, {1.0, std::nullopt, 3}}, {2, {1.0, std::nullopt, 4}}};
  // At 102e3 an energy match with 100e3 wins even when lfs 2 disagrees, flagged with the other
  // level. 105e3 lies 5000 from both isomers, so lfs 2 falls back to the level number. For 27 58,
  // 95e3 counts as near, and 50e3 still picks the only isomer. Without energies, lfs 4 resolves
  // through state 2's level field 4.
  struct Case {
    std::int64_t z, a, lfs;
    std::optional<double> e;
    rp::LevelMatch expected;
  } cases[] = {
      {27, 60, 1, 102e3, {LevelRoute::Energy, 1}},
      {27, 60, 2, 102e3, {LevelRoute::Energy, 1, true, 2}},
      {27, 60, 2, 105e3, {LevelRoute::LevelIndex, 2}},
      {27, 60, 9, 105e3, {LevelRoute::Unresolved, 0}},
      {27, 58, 1, 95e3, {LevelRoute::NearEnergy, 1}},
      {27, 58, 1, 50e3, {LevelRoute::SingleIsomer, 1}},
      {27, 58, 0, 0.0, {LevelRoute::Ground, 0}},
      {26, 56, 0, 0.0, {LevelRoute::NoIsomers, 0}},
      {99, 250, 1, 1.0, {LevelRoute::NoIsomers, 0}},
      {26, 57, 7, std::nullopt, {LevelRoute::Unresolved, 0}},
      {26, 57, 4, std::nullopt, {LevelRoute::LevelIndex, 2}},
  };
  // 3000 is the energy window the cases above are traced against.
  for (const auto& c : cases)
    EXPECT_EQ(rp::resolve_level(c.z, c.a, c.lfs, c.e, 3000.0, table), c.expected)
        << c.z << " " << c.a << " " << c.lfs;
  EXPECT_EQ(rp::route_text(LevelRoute::NearEnergy), "near_energy");
}

TEST(ProductionChannelsReal, AluminiumAndZirconium) {
  const auto base = endf_test::data_dir() / "endf" / "neutron";
  const auto al = base / "endf-b8.1" / "n-013_Al_027.endf";
  // Needs the aluminium evaluation under data_dir. MT 16 and MT 107 must be present, and every MT
  // 16 record must name the same product.
  ENDF_TEST_REQUIRE_DATA(al);
  auto mats = endf::material::get_materials(al);
  ASSERT_TRUE(mats);
  auto ch = rp::radionuclide_production(mats->front());
  ASSERT_TRUE(ch.contains(16));
  ASSERT_TRUE(ch.contains(107));
  for (const auto& r : ch.at(16)) EXPECT_EQ(r.zap, 13026);
  EXPECT_GE(ch.at(16).size(), 2u);  // Al-26 ground and isomer
}
