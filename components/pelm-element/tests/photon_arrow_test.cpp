// The element directory reader on small directories written by the tests.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "pelm_element/photon.hpp"
#include "pelm_element/photon_arrow.hpp"
#include "photon_fixture.hpp"

namespace {

namespace pa = pelm_element::photon_arrow;
namespace ph = pelm_element::photon;
using photon_fixture::Null;
using photon_fixture::Row;
using V = std::vector<double>;
using I = std::vector<std::int32_t>;

// Every read here runs with publication suppressed, so these tests leave the
// process-wide grids alone (publication itself is tested in a child process).
class PhotonArrow : public ::testing::Test {
 protected:
  // Each test holds this guard for its whole life, so no read in a PhotonArrow test installs the
  // shared pz or energy grids; the death test below builds its own guard.
  ph::SuppressSharedGrids quiet_;
};

// Builds an element row with the given Z and log-energy grid: coherent 1.0 gives ln 0, incoherent
// 0.0 and photoelectric 1e-300 both fall to the -900 floor, so ElementOnly can check all three
// rules on one row.
Row element_row(int z, V ln_e) {
  const std::size_t n = ln_e.size();
  return {{"name", std::string("Fe")},
          {"Z", std::int32_t{z}},
          {"ln_energy", ln_e},
          {"coherent_xs", V(n, 1.0)},
          {"incoherent_xs", V(n, 0.0)},
          {"photoelectric_xs", V(n, 1e-300)},
          {"coherent_int_ff_x", V{0, 1}},
          {"coherent_int_ff_y", V{0, 0.5}},
          {"incoherent_ff_x", V{0, 2}},
          {"incoherent_ff_y", V{0, 26}}};
}

// Swallows the one-line load summary the reader prints, so only the returned result matters to the
// caller.
kova::Result<pa::PhotonInteraction> read_quietly(const std::filesystem::path& dir) {
  ::testing::internal::CaptureStdout();
  auto r = pa::read_photon_interaction_from_arrow(dir);
  ::testing::internal::GetCapturedStdout();
  return r;
}

// Both pair-production columns are dropped from element.arrow, and no other section file exists,
// so every optional part must come back empty or floored.
TEST_F(PhotonArrow, ElementOnly) {
  auto dir = photon_fixture::fresh_dir("element-only");
  photon_fixture::write(dir, "element.arrow", {element_row(26, {0, 1, 2})},
                        {"pair_production_nuclear_xs", "pair_production_electron_xs"});
  ::testing::internal::CaptureStdout();
  auto p = pa::read_photon_interaction_from_arrow(dir);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p) << p.error().message();
  // The summary counts the 3 grid points and reports zero subshells and Compton shells because
  // subshells.arrow and compton.arrow are absent.
  EXPECT_EQ(printed, "   Loaded photon data (Arrow): Z=26, 3 energy points, 0 subshells, 0 Compton shells\n");
  EXPECT_EQ(p->name, "Fe");
  EXPECT_EQ(p->atomic_number, 26u);
  EXPECT_EQ(p->ln_energy, (V{0, 1, 2}));
  EXPECT_EQ(p->ln_coherent_xs, (V{0, 0, 0}));
  // Incoherent 0.0 is not positive, so each of its 3 points takes the -900 floor.
  EXPECT_EQ(p->ln_incoherent_xs, (V{-900, -900, -900}));
  EXPECT_EQ(p->ln_photoelectric_xs, (V{-900, -900, -900}));
  // With both pair columns missing, the summed pair cross-section and both parts still get one
  // -900 entry per energy point.
  EXPECT_EQ(p->ln_pair_production_xs, (V{-900, -900, -900}));
  EXPECT_EQ(p->ln_pair_production_nuclear_xs, (V{-900, -900, -900}));
  EXPECT_EQ(p->ln_pair_production_electron_xs, (V{-900, -900, -900}));
  EXPECT_EQ(p->incoherent_ff.y, (V{0, 26}));
  // The incoherent form factor keeps its y values but carries no breakpoints or interpolation
  // codes.
  EXPECT_TRUE(p->incoherent_ff.breakpoints.empty() && p->incoherent_ff.interpolation.empty());
  EXPECT_TRUE(p->subshells.empty());
  EXPECT_FALSE(p->has_atomic_relaxation);
  // The subshell table has one row per energy point (3) even with no subshells; each row is simply
  // empty.
  EXPECT_EQ(p->subshell_ln_xs, (std::vector<V>(3)));
  EXPECT_TRUE(p->compton_profile.empty() && p->compton_electron_fraction.empty());
  EXPECT_EQ(p->compton_relaxation_energy, 0.0);
  EXPECT_TRUE(p->bremsstrahlung_dcs.empty());
  EXPECT_EQ(p->bremsstrahlung_i, 0.0);
}

TEST(PhotonArrowLn, Rule) {
  EXPECT_EQ(pa::ln_or_floor(1.0), 0.0);
  EXPECT_EQ(pa::ln_or_floor(0.0), -900.0);
  EXPECT_EQ(pa::ln_or_floor(-1.0), -900.0);
  EXPECT_EQ(pa::ln_or_floor(1.9366606581912876e-217), -900.0);
  EXPECT_EQ(pa::ln_or_floor(std::nan("")), -900.0);
  EXPECT_DOUBLE_EQ(pa::ln_or_floor(2e-217), std::log(2e-217));
}

// The two pair parts have lengths 3 and 2, so the summed cross-section covers only the shorter
// length.
TEST_F(PhotonArrow, PairProductionOfDifferentLengths) {
  auto dir = photon_fixture::fresh_dir("pair");
  auto row = element_row(1, {0, 1, 2});
  row["pair_production_nuclear_xs"] = V{1, 2, 3};
  // The second value is e - 1, so with the nuclear value 2 the sum is 1 + e and its log is exact
  // to check.
  row["pair_production_electron_xs"] = V{1, std::exp(1.0) - 1};
  photon_fixture::write(dir, "element.arrow", {row});
  auto p = read_quietly(dir);
  ASSERT_TRUE(p) << p.error().message();
  // Only 2 sums exist: ln(1 + 1) = ln 2 and ln(2 + e - 1) = ln(1 + e); the nuclear part keeps its
  // own 3 entries.
  ASSERT_EQ(p->ln_pair_production_xs.size(), 2u);
  EXPECT_DOUBLE_EQ(p->ln_pair_production_xs[0], std::log(2.0));
  EXPECT_DOUBLE_EQ(p->ln_pair_production_xs[1], std::log(1.0 + std::exp(1.0)));
  EXPECT_EQ(p->ln_pair_production_nuclear_xs.size(), 3u);
}

// A full directory: subshells with transitions, Compton profiles mapped to
// them, bremsstrahlung tables.
TEST_F(PhotonArrow, FullDirectory) {
  // Seven energy points, so subshell cross-sections beyond index 6 are cut off.
  auto dir = photon_fixture::fresh_dir("full");
  photon_fixture::write(dir, "element.arrow", {element_row(2, {0, 1, 2, 3, 4, 5, 6})});
  // Rows: K (code 1), L1 (code 2), L2 (code 3).  K: three transitions,
  // probabilities 0.2/0.3/0.5 (already normalised); L1: shape [3, 5], not a
  // transition matrix; L2: none.
  photon_fixture::write(
      dir, "subshells.arrow",
      {{{"designator", std::string("K")}, {"binding_energy", 100.0}, {"num_electrons", 2.0},
        {"threshold_idx", std::int32_t{5}}, {"ln_xs", V{1, 2, 3}},
        {"transitions_data", V{3, 0, 80, 0.2, 2, 3, 60, 0.3, 4, 0, 50, 0.5}},
        {"transitions_shape", I{3, 4}}},
       {{"designator", std::string("L1")}, {"binding_energy", 20.0}, {"num_electrons", 2.0},
        {"threshold_idx", std::int32_t{0}}, {"ln_xs", V{7, 7, 7, 7, 7, 7, 7, 7}},
        {"transitions_data", V(15, 1.0)}, {"transitions_shape", I{3, 5}}},
       {{"designator", std::string("L2")}, {"binding_energy", 10.0}, {"num_electrons", 4.0},
        {"threshold_idx", std::int32_t{1}}, {"ln_xs", V{5}}, {"transitions_data", Null{}},
        {"transitions_shape", Null{}}}});
  // This pz grid is also what the Compton finalisation integrates over; J row {4, 2, 1} with CDF
  // {0, 3, 4.5} is the same worked shell as in the photon tests.
  const V pz = {0, 1, 2};
  photon_fixture::write(dir, "compton.arrow",
                        {{{"num_electrons", V{2, 2, 4}},
                          {"binding_energy", V{100, 20, 10}},
                          {"pz", pz},
                          {"J_data", V{4, 2, 1, 4, 2, 1}},
                          {"J_shape", I{2, 3}},
                          {"J_cdf_data", V{0, 3, 4.5, 0, 3, 4.5}},
                          {"J_cdf_shape", I{2, 3}},
                          {"subshell_map_offsets", I{0, 1, 1, 2}},
                          {"subshell_map_indices", I{0, 2}},
                          {"subshell_map_weights", V{1.0, 0.5}}}});
  // Electron energies 1e3 and 1e6 give two radiative-loss values; the photon energy grid {0, 0.5,
  // 1} sets the trapezoid steps of 0.5 used below.
  photon_fixture::write(dir, "bremsstrahlung.arrow",
                        {{{"I", 41.8},
                          {"electron_energy", V{1e3, 1e6}},
                          {"photon_energy", V{0, 0.5, 1}},
                          {"num_electrons", V{2}},
                          {"ionization_energy", V{24.6}},
                          {"dcs_data", V{1, 2, 3, 4, 5, 6}},
                          {"dcs_shape", I{2, 3}}}});
  ::testing::internal::CaptureStdout();
  auto p = pa::read_photon_interaction_from_arrow(dir);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p) << p.error().message();
  // Three subshell rows are read, but J_shape {2, 3} yields only two Compton profiles, so the
  // summary reports 2 Compton shells against 3 num_electrons entries.
  EXPECT_EQ(printed, "   Loaded photon data (Arrow): Z=2, 7 energy points, 3 subshells, 2 Compton shells\n");

  ASSERT_EQ(p->subshells.size(), 3u);
  const auto& k = p->subshells[0];
  // The designator text "K" becomes code 1, matching the code numbering noted above the subshell
  // file.
  EXPECT_EQ(k.designator, 1);
  EXPECT_EQ(k.threshold_idx, 5u);
  ASSERT_EQ(k.transitions.size(), 3u);
  // Probabilities 0.2, 0.3, 0.5 accumulate to 0.2, 0.5 and 1.0.
  EXPECT_DOUBLE_EQ(k.transitions[0].cumulative_probability, 0.2);
  EXPECT_DOUBLE_EQ(k.transitions[1].cumulative_probability, 0.5);
  EXPECT_DOUBLE_EQ(k.transitions[2].cumulative_probability, 1.0);
  EXPECT_EQ(k.transitions[0].secondary, 2);  // code 3 (L2) is row 2
  EXPECT_EQ(k.transitions[0].tertiary, -1);  // code 0: radiative
  // Transition 1 has secondary code 2 (L1, row 1) and tertiary code 3 (L2, row 2).
  EXPECT_EQ(k.transitions[1].secondary, 1);
  EXPECT_EQ(k.transitions[1].tertiary, 2);
  EXPECT_EQ(k.transitions[2].secondary, -1);  // code 4 (L3) is not in the list
  EXPECT_EQ(k.transitions[0].energy, 80);
  // L1's shape [3, 5] is not four columns wide, so its 15 values give no transitions and no error.
  EXPECT_TRUE(p->subshells[1].transitions.empty());  // shape [3, 5]
  EXPECT_TRUE(p->subshells[2].transitions.empty());
  EXPECT_TRUE(p->has_atomic_relaxation);

  // Subshell table: K fills rows 5 and 6 (its third value is dropped), L1
  // fills all 7, L2 only row 1.
  ASSERT_EQ(p->subshell_ln_xs.size(), 7u);
  // Each table row holds one value per subshell for that energy point; subshells not yet above
  // their threshold, or past their data, hold 0.
  EXPECT_EQ(p->subshell_ln_xs[0], (V{0, 7, 0}));
  EXPECT_EQ(p->subshell_ln_xs[1], (V{0, 7, 5}));
  // K starts at threshold 5, so rows 5 and 6 take its first two values 1 and 2.
  EXPECT_EQ(p->subshell_ln_xs[5], (V{1, 7, 0}));
  EXPECT_EQ(p->subshell_ln_xs[6], (V{2, 7, 0}));

  // Radiative energies: L1 20, L2 10 (no transitions); K: 0.2 (R(L2) + 80) +
  // 0.3 (R(L1) + R(L2)) + 0.5 (80 is not added: secondary none, radiative 50).
  EXPECT_EQ(p->subshell_radiative_energy[1], 20);
  // A subshell without transitions contributes just its binding energy.
  EXPECT_EQ(p->subshell_radiative_energy[2], 10);
  const double rk = 0.2 * (10 + 80) + 0.3 * (20 + 10) + 0.5 * (0 + 50);
  // Each K transition weighs its probability (not cumulative) by the secondary's R plus the
  // transition energy for a radiative one, or by the secondary's and tertiary's R for a
  // non-radiative one; an unknown secondary adds 0 but the 50 still counts.
  EXPECT_DOUBLE_EQ(p->subshell_radiative_energy[0], rk);

  // Electron counts 2, 2, 4 sum to 8, giving fractions 0.25, 0.25, 0.5.
  EXPECT_EQ(p->compton_electron_fraction, (V{0.25, 0.25, 0.5}));
  EXPECT_EQ(p->compton_binding_energy, (V{100, 20, 10}));
  // Offsets {0, 1, 1, 2}: shell 0 takes entry 0 (subshell 0, weight 1), shell 1 takes nothing,
  // shell 2 takes entry 1 (subshell 2, weight 0.5).
  ASSERT_EQ(p->compton_subshell_map.size(), 3u);
  EXPECT_TRUE(p->compton_subshell_map[1].empty());
  EXPECT_EQ(p->compton_subshell_map[2][0].subshell, 2u);
  // The relaxation energy sums fraction times weight times radiative energy over mapped entries:
  // 0.25 * 1 * rk + 0.5 * 0.5 * 10; shell 1 adds nothing.
  EXPECT_DOUBLE_EQ(p->compton_relaxation_energy, 0.25 * rk + 0.5 * 0.5 * 10);
  ASSERT_EQ(p->compton_profile.size(), 2u);
  // Profile values are divided by the shell's normalisation, the same constant as in the photon
  // tests' worked shell.
  EXPECT_DOUBLE_EQ(p->compton_profile[1][0], 4 / 11.885390081777928);
  EXPECT_EQ(p->compton_cdf_at_max, (V{0.5, 0.5}));
  // The tail slope is the change of ln J over the last pz step: ln(1/2) from J 2 to 1 over one
  // unit.
  EXPECT_DOUBLE_EQ(p->compton_tail_slope[0], -0.6931471805599453);

  EXPECT_EQ(p->bremsstrahlung_i, 41.8);
  ASSERT_EQ(p->bremsstrahlung_dcs.size(), 2u);
  ASSERT_EQ(p->bremsstrahlung_radiative_loss.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const double e = p->bremsstrahlung_electron_energy[i];
    // beta squared of each electron energy, needed to turn the tabulated DCS into a radiative
    // stopping value.
    const double beta2 = e * (e + 1021997.9) / ((e + 510998.95) * (e + 510998.95));
    const auto& row = p->bremsstrahlung_dcs[i];
    // Trapezoid rule over photon energy fractions 0, 0.5, 1, two steps of width 0.5.
    const double integral = 0.5 * (row[0] + row[1]) * 0.5 + 0.5 * (row[1] + row[2]) * 0.5;
    EXPECT_DOUBLE_EQ(p->bremsstrahlung_radiative_loss[i], e * (4 / beta2) * integral);
  }
}

// Designator "X" is unknown, and subshell 1 answers for code 0 in the transition matrix.
TEST_F(PhotonArrow, UnknownDesignatorAnswersForCodeZero) {
  auto dir = photon_fixture::fresh_dir("unknown-designator");
  photon_fixture::write(dir, "element.arrow", {element_row(3, {0, 1})});
  photon_fixture::write(dir, "subshells.arrow",
                        {{{"designator", std::string("K")}, {"transitions_data", V{0, 0, 5, 0, 0, 0, 5, 0}},
                          {"transitions_shape", I{2, 4}}},
                         {{"designator", std::string("X")}}});
  auto p = read_quietly(dir);
  ASSERT_TRUE(p) << p.error().message();
  // An unrecognised designator text gets code 0.
  EXPECT_EQ(p->subshells[1].designator, 0);
  // Because a subshell now holds code 0, tertiary code 0 resolves to its row index 1 instead of
  // -1.
  EXPECT_EQ(p->subshells[0].transitions[0].tertiary, 1);
  // Probabilities summing to 0 are kept as they are.
  EXPECT_EQ(p->subshells[0].transitions[1].cumulative_probability, 0.0);
}

// Partial Compton sections: a one-entry J_shape skips profiles, and empty CDF data skips
// finalisation.
TEST_F(PhotonArrow, ComptonWithoutProfilesOrCdfs) {
  auto dir = photon_fixture::fresh_dir("compton-partial");
  photon_fixture::write(dir, "element.arrow", {element_row(1, {0})});
  // J_shape with one entry: no profiles; the CDF columns are not even read.
  photon_fixture::write(dir, "compton.arrow",
                        {{{"num_electrons", V{0, 0}}, {"pz", V{0, 1}}, {"J_data", V{1, 2}}, {"J_shape", I{2}}}},
                        {"J_cdf_data", "J_cdf_shape", "subshell_map_offsets", "subshell_map_indices",
                         "subshell_map_weights"});
  auto p = read_quietly(dir);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE(p->compton_profile.empty());
  // num_electrons {0, 0} sums to 0, so the fractions are left at 0 rather than divided.
  EXPECT_EQ(p->compton_electron_fraction, (V{0, 0}));  // zeros stay zeros
  // The map columns are dropped, so no shell-to-subshell map is built.
  EXPECT_TRUE(p->compton_subshell_map.empty());

  // Profiles with empty CDF data stay as read.
  photon_fixture::write(dir, "compton.arrow",
                        {{{"num_electrons", V{1}}, {"pz", V{0, 1}}, {"J_data", V{2, 1}}, {"J_shape", I{1, 2}},
                          {"J_cdf_shape", I{1, 2}}}});
  // J_cdf_shape is given but J_cdf_data defaults to an empty list, so the profile {2, 1} is not
  // normalised and no slope or CDF limit is produced.
  auto q = read_quietly(dir);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->compton_profile, (std::vector<V>{{2, 1}}));
  EXPECT_TRUE(q->compton_tail_slope.empty() && q->compton_cdf_at_max.empty());
}

TEST_F(PhotonArrow, Failures) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<Row> rows;
    std::set<std::string> drop;
    // The '@' is stripped and replaced by the file path before comparison.
    std::string message;  // after "{dir}/{file}: " where marked with a leading '@'
  };
  // Dropped columns give "Missing column" errors without a path; shape and index problems name the
  // file.
  const std::vector<Case> cases = {
      {"no-shape", "subshells.arrow", {{{"designator", std::string("K")}, {"transitions_data", V{1, 0, 5, 1}}}},
       {"transitions_shape"}, "Missing column: transitions_shape"},
      {"short-transitions", "subshells.arrow",
       {{{"designator", std::string("K")}, {"transitions_data", V{1, 0, 5, 1}}, {"transitions_shape", I{2, 4}}}},
       {}, "@column transitions_data holds 4 values, fewer than its shape [2, 4] needs"},
      {"negative-threshold", "subshells.arrow",
       {{{"designator", std::string("K")}, {"threshold_idx", std::int32_t{-1}}}}, {},
       "@row 0 has threshold_idx -1; a grid index cannot be negative"},
      {"no-ln-xs", "subshells.arrow", {{{"designator", std::string("K")}}}, {"ln_xs"}, "Missing column: ln_xs"},
      {"negative-shape", "compton.arrow", {{{"J_data", V{1}}, {"J_shape", I{-1, 1}}}}, {},
       "@column J_data has the shape [-1, 1]; a matrix extent cannot be negative"},
      {"map-beyond", "compton.arrow",
       {{{"subshell_map_offsets", I{0, 2}}, {"subshell_map_indices", I{0}}, {"subshell_map_weights", V{1}}}}, {},
       "@subshell_map_offsets reaches entry 2 but subshell_map_indices has 1 and subshell_map_weights 1 entries"},
      {"map-target", "compton.arrow",
       {{{"subshell_map_offsets", I{0, 1}}, {"subshell_map_indices", I{3}}, {"subshell_map_weights", V{1}}}}, {},
       "@subshell_map_indices names subshell 3 but the element has 0 subshells"},
      {"finalise", "compton.arrow",
       {{{"pz", V{0, 1}}, {"J_data", V{1, 1}}, {"J_shape", I{1, 2}}, {"J_cdf_data", V{0, 1}},
         {"J_cdf_shape", I{1, 2}}}},
       {}, "@Compton profile shell 0: the last two values do not form a decreasing tail (slope 0)"},
      {"dcs-rows", "bremsstrahlung.arrow",
       {{{"electron_energy", V{1}}, {"photon_energy", V{0}}, {"dcs_data", V{1, 2}}, {"dcs_shape", I{2, 1}}}}, {},
       "@dcs_data has 2 rows but electron_energy only 1 energies"},
      {"dcs-columns", "bremsstrahlung.arrow",
       {{{"electron_energy", V{1}}, {"photon_energy", V{0}}, {"dcs_data", V{1, 2}}, {"dcs_shape", I{1, 2}}}}, {},
       "@dcs_data has 2 columns but photon_energy only 1 energies"},
      {"no-I", "bremsstrahlung.arrow", {{}}, {"I"}, "Missing column: I"},
      {"empty-rows", "bremsstrahlung.arrow",
       {{{"electron_energy", V{1}}, {"photon_energy", V{0}}, {"dcs_data", V{}}, {"dcs_shape", I{2147483647, 0}}}}, {},
       "@column dcs_data has the shape [2147483647, 0], more empty rows than the 1 entries they belong to"},
      {"empty-profiles", "compton.arrow", {{{"num_electrons", V{2}}, {"J_data", V{}}, {"J_shape", I{1000000000, 0}}}},
       {}, "@column J_data has the shape [1000000000, 0], more empty rows than the 1 entries they belong to"},
  };
  // Each case gets its own directory so files from earlier cases cannot leak in.
  for (const auto& c : cases) {
    auto dir = photon_fixture::fresh_dir("fail-" + c.name);
    photon_fixture::write(dir, "element.arrow", {element_row(1, {0, 1})});
    photon_fixture::write(dir, c.file, c.rows, c.drop);
    auto p = read_quietly(dir);
    ASSERT_FALSE(p) << c.name;
    const std::string expected =
        c.message[0] == '@' ? (dir / c.file).string() + ": " + c.message.substr(1) : c.message;
    EXPECT_EQ(p.error().message(), expected) << c.name;
  }

  // Z outside the element table: negative (it was once read as 4294967295),
  // zero, and past the last element.
  for (const int z : {-1, 0, 119, 2147483647}) {
    // Valid Z runs 1 to 118; -1, 0, 119 and the largest int32 all fail with the same wording.
    auto dir = photon_fixture::fresh_dir(fmt::format("bad-z-{}", z));
    photon_fixture::write(dir, "element.arrow", {element_row(z, {0, 1})});
    auto p = read_quietly(dir);
    ASSERT_FALSE(p) << z;
    EXPECT_EQ(p.error().message(), fmt::format("{}: Z = {} is not an atomic number; elements run from Z = 1 to 118",
                                               (dir / "element.arrow").string(), z));
  }

  // With no element.arrow at all, only the file name is required in the message.
  auto empty = photon_fixture::fresh_dir("no-element");
  auto missing = read_quietly(empty);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("element.arrow"), std::string::npos) << missing.error().message();
}

// Reads once under suppression and checks no grid appeared, then reads again without it and checks
// the Compton pz and bremsstrahlung electron and photon energy grids were installed from the
// files.
bool read_publishes(const std::filesystem::path& dir) {
  bool ok = true;
  {
    ph::SuppressSharedGrids quiet;
    ok = ok && pa::read_photon_interaction_from_arrow(dir).has_value();
  }
  // Still unset after the suppressed read, proving suppression blocked publication.
  ok = ok && !ph::compton_profile_pz() && !ph::ttb_e_grid();
  ok = ok && pa::read_photon_interaction_from_arrow(dir).has_value();
  // The published pz grid is the compton.arrow pz column.
  ok = ok && ph::compton_profile_pz() && *ph::compton_profile_pz() == V{0, 1, 2};
  // ttb_e_grid comes from electron_energy and ttb_k_grid from photon_energy.
  return ok && ph::ttb_e_grid() == V{1e3, 1e4} && ph::ttb_k_grid() == V{0, 1};
}

// Publication happens while reading; a fresh child process shows it.
TEST(PhotonArrowDeathTest, PublishesGridsUnlessSuppressed) {
  // Threadsafe style re-runs the test binary for the child, so the child starts with no grids
  // installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dir = photon_fixture::fresh_dir("publish");
  photon_fixture::write(dir, "element.arrow", {element_row(1, {0})});
  photon_fixture::write(dir, "compton.arrow", {{{"pz", V{0, 1, 2}}}});
  photon_fixture::write(dir, "bremsstrahlung.arrow",
                        {{{"electron_energy", V{1e3, 1e4}}, {"photon_energy", V{0, 1}}}});
  // Exit code 0 means every check in read_publishes held in the child.
  EXPECT_EXIT(std::exit(read_publishes(dir) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
