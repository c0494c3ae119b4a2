// The auxiliary photon tabulations: the Compton/density text grammar and the
// Seltzer-Berger bremsstrahlung table with its spline onto the fixed grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "endf/photon_data.hpp"

namespace {

namespace pd = endf::photon_data;

// Every photon-data error wraps its detail in this sentence, so the cases below only spell out the
// detail.
std::string unsupported(std::string_view what) {
  return fmt::format("this reader does not implement {}", what);
}

TEST(PhotonDataText, ComptonAndDensityRecords) {
  pd::PhotonData data;
  // Shows what the grammar tolerates: '#' comment lines, CRLF endings, blank lines and a padded
  // header. A pz line gives a count, then that many grid values. A Z line gives Z and n, then n
  // electron counts, n binding energies and n rows of one value per pz point. For Z 26, n = 2 with
  // three points needs 2 + 2 + 6 values, and later tokens are ignored.
  const std::string compton =
      "# Compton profiles\r\n"
      "pz 3 0 1.5 +3e0\n"
      "\n"
      "  COMPTON  \n"
      "Z 26 2 2 8 7112 720 1 0.5 0.25 2 1 0.5 trailing tokens ignored\n"
      "Z +1 1 1 13.6 1 1 1\n"
      "Z 1 0\n";  // a later record of the same Z replaces the earlier one
  // parse_aux_into adds to the data it is given, which the second text below relies on.
  ASSERT_TRUE(pd::parse_aux_into(data, compton));
  EXPECT_EQ(data.pz, (std::vector<double>{0, 1.5, 3}));
  ASSERT_EQ(data.compton.size(), 2u);
  const auto& fe = data.compton.at(26);
  EXPECT_EQ(fe.num_electrons, (std::vector<double>{2, 8}));
  EXPECT_EQ(fe.binding_energy, (std::vector<double>{7112, 720}));
  EXPECT_EQ(fe.j, (std::vector<std::vector<double>>{{1, 0.5, 0.25}, {2, 1, 0.5}}));
  EXPECT_TRUE(data.compton.at(1).j.empty());  // n = 0: data with no profiles

  // A DENSITY line gives Z and n, the mean excitation energy, then n electron counts and n
  // ionization energies. Headers may alternate within one text, and the second Z 26 record
  // replaces the first, leaving I = 300.
  const std::string density =
      "DENSITY\n"
      "Z 26 2 286.0 2 24 7112 720\n"
      "COMPTON\n"
      "pz 2 0 1\n"  // a new grid: old records keep their rows
      "Z 8 1 2 500 4 3\n"
      "DENSITY\n"
      "Z 26 1 300 26 100\n";
  ASSERT_TRUE(pd::parse_aux_into(data, density));
  EXPECT_EQ(data.pz, (std::vector<double>{0, 1}));
  // Z 26 keeps its three-value rows from the first grid, although pz now has two points.
  EXPECT_EQ(data.compton.at(26).j[0].size(), 3u);
  // Z 8's single row is cut to the two points of the new grid.
  EXPECT_EQ(data.compton.at(8).j, (std::vector<std::vector<double>>{{4, 3}}));
  const auto& b = data.bremsstrahlung.at(26);
  EXPECT_EQ(b.I, 300);
  EXPECT_EQ(b.num_electrons, (std::vector<double>{26}));
  EXPECT_EQ(b.ionization_energy, (std::vector<double>{100}));
}

TEST(PhotonDataText, GrammarFailures) {
  struct Case {
    std::string text, what;
  };
  // Each case starts from empty data. The pz count must be an integer equal to the number of
  // values, and D or compact exponents are refused. Too few or unreadable values name the array
  // they should fill, and a huge subshell count fails on the electron counts.
  const std::vector<Case> cases = {
      {"foo 1 2\n", "an unrecognised line in the photon data"},
      {"compton\n", "an unrecognised line in the photon data"},  // headers are upper case
      {"COMPTON\nZ x 1\n", "an atomic number in the photon data"},
      {"COMPTON\nZ\n", "an atomic number in the photon data"},
      {"COMPTON\nZ 1 -1\n", "a subshell count in the photon data"},
      {"COMPTON\nZ 1\n", "a subshell count in the photon data"},
      {"Z 1 1 2\n", "a photon data line before its section header"},
      {"pz\n", "the pz count in the photon data"},
      {"pz 2.0 1 2\n", "the pz count in the photon data"},
      {"pz 3 1 2\n", "the pz grid in the photon data"},
      {"pz 2 1 1.0D+00\n", "the pz grid in the photon data"},
      {"pz 2 1 1.0+00\n", "the pz grid in the photon data"},  // ENDF compact form
      {"pz 2 1 inf\n", "the pz grid in the photon data"},
      {"pz 1 0\nCOMPTON\nZ 1 2 1\n", "Compton num_electrons"},
      {"pz 1 0\nCOMPTON\nZ 1 1 1 x\n", "Compton binding_energy"},
      {"pz 2 0 1\nCOMPTON\nZ 1 1 1 1 1\n", "Compton J"},
      {"pz 2 0 1\nCOMPTON\nZ 1 99999999999999999 1\n", "Compton num_electrons"},
      {"DENSITY\nZ 1 1\n", "the mean excitation energy"},
      {"DENSITY\nZ 1 2 19 1\n", "density num_electrons"},
      {"DENSITY\nZ 1 1 19 1 nan\n", "ionization_energy"},
  };
  for (const auto& c : cases) {
    pd::PhotonData data;
    auto r = pd::parse_aux_into(data, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), unsupported(c.what)) << c.text;
  }
  // Profiles cannot be cut into rows without a momentum grid.
  pd::PhotonData data;
  // Without a grid there is no row length to split the profile values by.
  auto r = pd::parse_aux_into(data, "COMPTON\nZ 1 1 1 13.6 1\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            unsupported("a Compton profile record before any pz grid in the photon data"));
}

TEST(PhotonDataText, NumberForms) {
  // parse_number accepts an optional sign, a dot with digits on either side and an exponent.
  // 1e-400 underflows to zero and is still accepted.
  for (auto [text, value] : std::vector<std::pair<std::string, double>>{
           {"1", 1}, {"-2.5", -2.5}, {"+.5", 0.5}, {"3.", 3}, {"1e3", 1000}, {"1E-3", 0.001},
           {"-0", -0.0}, {"1e-400", 0.0}}) {
    auto v = pd::parse_number(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, value) << text;
  }
  // Refused: the empty string, a lone dot or exponent, a compact exponent, hex, nan, inf, an
  // overflowing 1e999, a doubled sign and a trailing space.
  for (std::string bad : {"", ".", "e5", "1e", "1.0+5", "0x10", "nan", "inf", "1e999", "--1", "1 "})
    EXPECT_FALSE(pd::parse_number(bad)) << bad;
}

// A bremsstrahlung table with 37 header tokens, the counts, the electron
// energies (MeV), the reduced photon energies and, for Z = 1 to 100, the
// scaled cross sections (mb); value(z, e, k) fills the table.
template <typename F>
std::string brems_table(const std::vector<double>& t_mev, const std::vector<double>& k, F value) {
  std::string s;
  // The 37 header values are all zero here; the two counts follow as the 38th and 39th tokens.
  for (int i = 0; i < 37; ++i) s += "0 ";
  s += fmt::format("{} {}\n", t_mev.size(), k.size());
  for (double t : t_mev) s += fmt::format("{:.17g} ", t);
  s += "\n";
  for (double v : k) s += fmt::format("{:.17g} ", v);
  s += "\n";
  // Each Z takes one line in electron-energy-major order, T times K values, for example 5 × 3 = 15
  // in the spline test.
  for (int z = 1; z <= 100; ++z) {
    for (std::size_t e = 0; e < t_mev.size(); ++e)
      for (std::size_t j = 0; j < k.size(); ++j) s += fmt::format("{:.17g} ", value(z, e, j));
    s += "\n";
  }
  return s;
}

std::string density_all(int last_z = 100) {
  std::string s = "DENSITY\n";
  // Gives each Z one subshell with I = 10 Z, Z electrons and ionization energy 10, for example "Z
  // 26 1 260 26 10". add_bremsstrahlung needs a density record for every Z its table covers, as
  // the last_z = 99 failure shows.
  for (int z = 1; z <= last_z; ++z) s += fmt::format("Z {} 1 {} {} 10\n", z, 10.0 * z, z);
  return s;
}

// The table's energies in MeV become a fixed grid of 200 points in eV, logarithmic from 1e3 to
// 1e9. The photon energies pass through unchanged, and each cross section is splined in ln T onto
// the grid and scaled by 0.001.
TEST(Bremsstrahlung, SplineOntoFixedGrid) {
  pd::PhotonData data;
  ASSERT_TRUE(pd::parse_aux_into(data, density_all()));
  // A column linear in ln T is reproduced exactly by the spline (up to
  // rounding), also when it extrapolates beyond the tabulated energies.
  const std::vector<double> t = {1e-3, 1e-2, 1e-1, 1, 10};
  const std::vector<double> k = {0, 0.5, 1};
  auto r = data.add_bremsstrahlung(brems_table(t, k, [&](int z, std::size_t e, std::size_t j) {
    // Multiplying by 1e6 expresses T in eV, so the column is linear in the same log energy the
    // expected values use.
    return z * (2.0 + std::log(t[e] * 1e6)) + static_cast<double>(j);
  }));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(data.electron_energy.size(), 200u);
  EXPECT_EQ(data.electron_energy.front(), 1e3);
  EXPECT_DOUBLE_EQ(data.electron_energy.back(), 1e9);
  // 199 / 2 + 1 is point 100, at 10^(3 + 6 · 100 / 199).
  EXPECT_DOUBLE_EQ(data.electron_energy[199 / 2 + 1], std::pow(10.0, 6.0 * 100 / 199 + 3.0));
  EXPECT_EQ(data.photon_energy, k);
  for (int z : {1, 26, 100}) {
    const auto& dcs = data.bremsstrahlung.at(z).dcs;
    ASSERT_EQ(dcs.size(), 200u);
    for (std::size_t i : {0u, 57u, 199u}) {
      ASSERT_EQ(dcs[i].size(), 3u);
      for (std::size_t j = 0; j < 3; ++j) {
        // 0.001 is the scale of the stored dcs relative to the tabulated values.
        const double expected = 0.001 * (z * (2.0 + std::log(data.electron_energy[i])) + j);
        EXPECT_NEAR(dcs[i][j], expected, 1e-9 * std::abs(expected) + 1e-12) << z << " " << i;
      }
    }
  }
}

TEST(Bremsstrahlung, NoPhotonEnergiesGivesEmptyRows) {
  pd::PhotonData data;
  ASSERT_TRUE(pd::parse_aux_into(data, density_all()));
  // An empty photon-energy list is accepted and leaves each of the 200 rows empty.
  ASSERT_TRUE(data.add_bremsstrahlung(brems_table({1e-3, 1}, {}, [](int, std::size_t, std::size_t) {
    return 0.0;
  })));
  const auto& dcs = data.bremsstrahlung.at(50).dcs;
  ASSERT_EQ(dcs.size(), 200u);
  EXPECT_TRUE(dcs[0].empty());
}

TEST(Bremsstrahlung, Failures) {
  const auto one = [](int, std::size_t, std::size_t) { return 1.0; };
  const std::string good = brems_table({1e-3, 1e-2, 1}, {0, 1}, one);
  std::string header37;
  for (int i = 0; i < 37; ++i) header37 += "0 ";
  struct Case {
    std::string table, density, what;
  };
  // A truncated table fails on the first count or value it lacks, for example two of three
  // electron energies. A table covering Z = 100 without its density record fails, and so do
  // decreasing energies once the spline is built.
  const std::vector<Case> cases = {
      {header37, density_all(), "the electron energy count in the bremsstrahlung table"},
      {header37 + "x 2", density_all(), "the electron energy count in the bremsstrahlung table"},
      {header37 + "3", density_all(), "the photon energy count in the bremsstrahlung table"},
      {header37 + "3 y", density_all(), "the photon energy count in the bremsstrahlung table"},
      {header37 + "3 2 1e-3 1e-2", density_all(), "an electron energy in the bremsstrahlung table"},
      {header37 + "3 2 1e-3 1e-2 1 0", density_all(), "a photon energy in the bremsstrahlung table"},
      {header37 + "3 2 1e-3 1e-2 1 0 1 5 5", density_all(), "a cross section in the bremsstrahlung table"},
      {header37 + "1e300 1e300 1", density_all(), "an electron energy in the bremsstrahlung table"},
      {good, density_all(99),
       "the Seltzer-Berger bremsstrahlung table covers an element the density data does not"},
      {brems_table({1, 1e-3}, {0}, one), density_all(), "a cubic spline whose abscissae are not strictly increasing"},
  };
  for (const auto& c : cases) {
    pd::PhotonData data;
    // Density data is loaded first because the table is checked against it.
    ASSERT_TRUE(pd::parse_aux_into(data, c.density));
    auto r = data.add_bremsstrahlung(c.table);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), unsupported(c.what));
  }
}

}  // namespace
