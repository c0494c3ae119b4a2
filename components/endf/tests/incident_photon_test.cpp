// The photoatomic element model: MF=23/27/28 gathering, relaxation from the
// material or a separate tape, auxiliary data attachment, Compton CDFs and
// the Compton-to-evaluation subshell map.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "endf/incident_photon.hpp"
#include "endf/material.hpp"
#include "endf/mf/atomic.hpp"
#include "endf/mf/mf1.hpp"
#include "endf_fixture.hpp"

namespace {

namespace ip = endf::incident_photon;
using endf::function::Tabulated1D;
using endf::material::Material;

// Only an MF=1 MT=451 header is stored. from_endf takes z from its ZA, so 26000 gives z 26.
Material photoatomic(std::int64_t za) {
  Material m;
  endf::mf::mf1::Mf1Mt451 head;
  head.za = za;
  m.parsed.emplace(endf::material::Key{1, 451}, head);
  return m;
}

void add_xs(Material& m, int mt, std::vector<double> x, std::vector<double> y) {
  endf::material::Mf23 s;
  s.table = Tabulated1D::new_(std::move(x), std::move(y));
  m.parsed.emplace(endf::material::Key{23, mt}, s);
}

// The two y values are scale and scale/2, so y[0] shows which MT ended up in which form-factor
// field.
void add_mf27(Material& m, int mt, double scale) {
  endf::mf::atomic::Mf27 s;
  s.table = Tabulated1D::new_({0.0, 1.0}, {scale, scale / 2});
  m.parsed.emplace(endf::material::Key{27, mt}, s);
}

// NTR is taken from the length of etr, so subj, subk and ftr have to be as long as etr for each
// transition to line up.
endf::mf::atomic::Subshell shell(double subi, double ebi, double eln, std::vector<double> subj = {},
                                 std::vector<double> subk = {}, std::vector<double> etr = {},
                                 std::vector<double> ftr = {}) {
  endf::mf::atomic::Subshell s;
  s.subi = subi;
  s.ebi = ebi;
  s.eln = eln;
  s.ntr = static_cast<std::int64_t>(etr.size());
  s.subj = std::move(subj);
  s.subk = std::move(subk);
  s.etr = std::move(etr);
  s.ftr = std::move(ftr);
  return s;
}

// Every subshell goes into the single MF=28 MT=533 section, which is where relaxation is looked
// up.
void add_mf28(Material& m, std::vector<endf::mf::atomic::Subshell> shells) {
  endf::mf::atomic::Mf28 s;
  s.subshells = std::move(shells);
  m.parsed.emplace(endf::material::Key{28, 533}, s);
}

// MF27 MT502 becomes the coherent scattering factor, 505 the imaginary anomalous part and 506 the
// real one; 504 becomes the incoherent factor.
TEST(IncidentPhoton, GathersCrossSectionsAndFormFactors) {
  auto m = photoatomic(26000);
  add_xs(m, 504, {1, 2}, {3, 4});
  add_xs(m, 502, {1, 2}, {5, 6});
  add_xs(m, 534, {7112, 1e5}, {1, 0.5});
  add_xs(m, 999, {1, 2}, {1, 1});  // any MF=23 MT is taken
  add_mf27(m, 502, 26);
  add_mf27(m, 504, 1);
  add_mf27(m, 505, -2);
  add_mf27(m, 506, -3);
  add_mf27(m, 507, 9);  // not a function this model holds
  // With one argument, relaxation comes only from the material's own MF=28. Compton and
  // bremsstrahlung data stay empty until add_photon_data is called.
  auto p = ip::IncidentPhoton::from_endf(m);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->z, 26);
  std::vector<int> mts;
  for (const auto& [mt, r] : p->reactions) {
    mts.push_back(mt);
    EXPECT_EQ(r.mt, mt);
    ASSERT_TRUE(r.xs.has_value());
  }
  // Reactions iterate in ascending MT order.
  EXPECT_EQ(mts, (std::vector<int>{502, 504, 534, 999}));
  const auto& coh = p->reactions.at(502);
  ASSERT_TRUE(coh.scattering_factor && coh.anomalous_real && coh.anomalous_imaginary);
  EXPECT_EQ(coh.scattering_factor->y[0], 26);
  EXPECT_EQ(coh.anomalous_imaginary->y[0], -2);
  EXPECT_EQ(coh.anomalous_real->y[0], -3);
  EXPECT_EQ(p->reactions.at(504).scattering_factor->y[0], 1);
  // Anomalous parts attach only to 502.
  EXPECT_FALSE(p->reactions.at(504).anomalous_real.has_value());
  EXPECT_FALSE(p->relaxation.has_value());
  EXPECT_FALSE(p->compton.has_value());
  EXPECT_FALSE(p->bremsstrahlung.has_value());
}

// A form factor is kept only when its MT has an MF=23 cross section. The three for 502 are
// discarded here rather than creating a reaction.
TEST(IncidentPhoton, DropsFormFactorsWithoutTheirCrossSection) {
  auto m = photoatomic(1000);
  add_xs(m, 504, {1, 2}, {3, 4});
  add_mf27(m, 502, 1);
  add_mf27(m, 505, 1);
  add_mf27(m, 506, 1);
  auto p = ip::IncidentPhoton::from_endf(m);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->reactions.size(), 1u);
  EXPECT_FALSE(p->reactions.at(504).scattering_factor.has_value());
}

TEST(IncidentPhoton, Failures) {
  Material empty;
  auto p = ip::IncidentPhoton::from_endf(empty);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(),
            "this reader does not implement a photoatomic evaluation with no MF=1 MT=451");

  auto m = photoatomic(26000);
  Material no_relaxation = photoatomic(26000);
  // A separate relaxation material must hold MF=28 MT=533 itself; the material's own data is not
  // used in its place.
  auto q = ip::IncidentPhoton::from_endf(m, &no_relaxation);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(),
            "this reader does not implement atomic relaxation from a material with no MF=28 MT=533");

  // 40 is past Q3, the highest designator (39), and negative and NaN values never name a subshell.
  for (double bad : {40.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto own = photoatomic(26000);
    add_mf28(own, {shell(1, 7112, 2, {bad}, {0}, {6400}, {1})});
    auto r = ip::IncidentPhoton::from_endf(own);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "this reader does not implement an atomic subshell designator the format does not define");
  }
}

TEST(IncidentPhoton, RelaxationFromMaterialThenReplacedByTape) {
  auto m = photoatomic(26000);
  add_mf28(m, {shell(1, 100, 2)});
  auto own = ip::IncidentPhoton::from_endf(m);
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->relaxation);
  EXPECT_EQ(own->relaxation->binding_energy.at("K"), 100);
  // A shell with NTR 0 gets a binding energy but no transitions entry.
  EXPECT_TRUE(own->relaxation->transitions.empty());  // NTR = 0: no entry

  auto tape = photoatomic(26000);
  // K: one radiative (SUBK 0) and one Auger transition; SUBI 1.9 reads as 1.
  add_mf28(tape, {shell(1.9, 7112, 2, {3, 3}, {0, 4}, {6400, 5000}, {0.3, 0.7}),
                  shell(3, 720, 2), shell(4, 707, 4)});
  // The tape replaces the material's relaxation entirely, so K reads 7112 and not 100.
  auto both = ip::IncidentPhoton::from_endf(m, &tape);
  ASSERT_TRUE(both);
  const auto& r = *both->relaxation;
  EXPECT_EQ(r.binding_energy.at("K"), 7112);
  // Designator 4 is L3, and that shell's third argument, 4, is its electron count.
  EXPECT_EQ(r.num_electrons.at("L3"), 4);
  ASSERT_EQ(r.transitions.size(), 1u);
  const auto& t = r.transitions.at("K");
  EXPECT_EQ(t.secondary, (std::vector<std::string>{"L2", "L2"}));
  // SUBK 0 marks a radiative transition and becomes an empty tertiary name.
  EXPECT_EQ(t.tertiary, (std::vector<std::string>{"", "L3"}));
  EXPECT_EQ(t.energy, (std::vector<double>{6400, 5000}));
  EXPECT_EQ(t.probability, (std::vector<double>{0.3, 0.7}));
}

TEST(IncidentPhoton, AttachesAuxiliaryData) {
  endf::photon_data::PhotonData data;
  data.pz = {0, 1, 2};
  data.electron_energy = {1e3, 1e4};
  data.photon_energy = {0, 0.5, 1};
  data.compton[26] = {{2, 8}, {7000, 700}, {{1, 0.5, 0.1}, {2, 1, 0.2}}};
  data.bremsstrahlung[26] = {{2}, {300}, {{1, 2, 3}, {4, 5, 6}}, 286};
  data.compton[1] = {{1}, {13.6}, {{1, 1, 1}}};

  auto m = photoatomic(26000);
  auto p = ip::IncidentPhoton::from_endf(m);
  ASSERT_TRUE(p);
  // The element is found by z (26). Each profile takes data.pz as x, with one interpolation code
  // 2, and keeps its own row of values.
  p->add_photon_data(data);
  ASSERT_TRUE(p->compton && p->bremsstrahlung);
  ASSERT_EQ(p->compton->profiles.size(), 2u);
  EXPECT_EQ(p->compton->profiles[1].x, data.pz);
  EXPECT_EQ(p->compton->profiles[1].y, (std::vector<double>{2, 1, 0.2}));
  EXPECT_EQ(p->compton->profiles[1].interpolation, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(p->compton->binding_energy, (std::vector<double>{7000, 700}));
  EXPECT_EQ(p->bremsstrahlung->I, 286);
  EXPECT_EQ(p->bremsstrahlung->photon_energy, data.photon_energy);
  EXPECT_EQ(p->bremsstrahlung->dcs.size(), 2u);

  auto other = photoatomic(8000);  // no tabulation for oxygen
  auto o = ip::IncidentPhoton::from_endf(other);
  // With no entry for z 8 both stay empty, and this is not an error.
  o->add_photon_data(data);
  EXPECT_FALSE(o->compton || o->bremsstrahlung);
}

TEST(ComptonProfileCdfs, TrapezoidRule) {
  std::vector<std::vector<double>> j = {{1, 1, 1}, {2, 2, 2, 2}, {}};
  const std::vector<double> pz = {0, 1, 3};
  // Trapezoid rule for {1,1,1} over pz {0,1,3}: 0, then 0 + 1·1 = 1, then 1 + 1·2 = 3. For the row
  // of 2s it gives 0, 2, 6, and the fourth point has no grid interval so it stays 0.
  auto cdf = ip::compton_profile_cdfs(j, pz);
  ASSERT_EQ(cdf.size(), 3u);
  EXPECT_EQ(cdf[0], (std::vector<double>{0, 1, 3}));
  EXPECT_EQ(cdf[1], (std::vector<double>{0, 2, 6, 0}));  // beyond the grid stays 0
  EXPECT_TRUE(cdf[2].empty());
}

TEST(ComptonSubshellMap, Cases) {
  struct Case {
    std::vector<double> compton, rows;
    std::vector<std::size_t> offsets, indices;
    std::vector<double> weights;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // offsets[i] to offsets[i+1] bound the rows for Compton shell i. In the first case shell 0 (2)
  // takes row 0 and shell 1 (8) takes rows 2 and 6, with weights 2/8 = 0.25 and 6/8 = 0.75. In the
  // mismatch case 2 + 2 does not give 3, so no later shell gets rows.
  const std::vector<Case> cases = {
      {{2, 8}, {2, 2, 6}, {0, 1, 3}, {0, 1, 2}, {1, 0.25, 0.75}},
      {{2, 8}, {0, 0, 0}, {0, 0, 0}, {}, {}},              // no relaxation data
      {{2, 0, 2}, {2, 2}, {0, 1, 1, 2}, {0, 1}, {1, 1}},   // n = 0 maps nowhere, no failure
      {{2, 3, 2}, {2, 2, 2}, {0, 1, 1, 1}, {0}, {1}},      // mismatch stops all later shells
      {{2, 2}, {2}, {0, 1, 1}, {0}, {1}},                  // rows exhausted
      {{1.9995, 1}, {2, 1}, {0, 1, 2}, {0, 1}, {2 / 1.9995, 1}},  // within 0.1 %
      {{2, 1}, {nan, 1}, {0, 0, 0}, {}, {}},                // NaN count never matches
      {{}, {1}, {0}, {}, {}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto map = ip::compton_subshell_map(cases[c].compton, cases[c].rows);
    EXPECT_EQ(map.offsets, cases[c].offsets) << "case " << c;
    EXPECT_EQ(map.indices, cases[c].indices) << "case " << c;
    EXPECT_EQ(map.weights, cases[c].weights) << "case " << c;
  }
}

TEST(PhotonNames, DesignatorsAndReactions) {
  // K is 1, P11 is 36 and Q3 is 39, and an empty or unknown name gives 0.
  EXPECT_EQ(ip::designator_number("K"), 1);
  EXPECT_EQ(ip::designator_number("P11"), 36);
  EXPECT_EQ(ip::designator_number("Q3"), 39);
  EXPECT_EQ(ip::designator_number(""), 0);
  EXPECT_EQ(ip::designator_number("X9"), 0);
  EXPECT_EQ(ip::reaction_name(502), "coherent");
  EXPECT_EQ(ip::reaction_name(516), "pair_production_total");
  EXPECT_EQ(ip::reaction_name(528), "electro_atomic_excit");
  // From 534 up, the name is the subshell whose designator is MT − 533: 534 is K (1) and 572 is Q3
  // (39), so 573 has no name. 503 has no name either.
  EXPECT_EQ(ip::reaction_name(534), "K");
  EXPECT_EQ(ip::reaction_name(572), "Q3");
  EXPECT_FALSE(ip::reaction_name(573));
  EXPECT_FALSE(ip::reaction_name(503));
}

TEST(IncidentPhotonRealData, UraniumWithRelaxationTape) {
  const auto dir = endf_test::shared_data();
  const auto photo = dir / "photoat" / "photoat-092_U_000-ENDF8.0.endf";
  const auto atom = dir / "atom" / "atrelax-092_U_000-ENDF8.0.endf";
  // The test is skipped, not failed, when the shared data directory or either file is missing.
  if (dir.empty() || !std::filesystem::exists(photo) || !std::filesystem::exists(atom))
    GTEST_SKIP() << "shared photoatomic data not present";
  auto photo_m = endf::material::get_materials(photo);
  auto atom_m = endf::material::get_materials(atom);
  ASSERT_TRUE(photo_m && atom_m);
  // Relaxation comes from the separate relaxation tape, so K transitions exist even if the
  // photoatomic file has no MF=28.
  auto u = ip::IncidentPhoton::from_endf(photo_m->front(), &atom_m->front());
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->z, 92);
  for (int mt : {501, 502, 504, 515, 516, 517, 522, 534}) EXPECT_TRUE(u->reactions.count(mt)) << mt;
  EXPECT_TRUE(u->reactions.at(502).scattering_factor.has_value());
  EXPECT_TRUE(u->reactions.at(502).anomalous_real.has_value());
  EXPECT_TRUE(u->reactions.at(504).scattering_factor.has_value());
  ASSERT_TRUE(u->relaxation);
  // Uranium K shell: binding energy near 115.6 keV, two electrons.
  EXPECT_NEAR(u->relaxation->binding_energy.at("K"), 1.156e5, 500);
  EXPECT_EQ(u->relaxation->num_electrons.at("K"), 2);
  EXPECT_FALSE(u->relaxation->transitions.at("K").energy.empty());
}

}  // namespace
