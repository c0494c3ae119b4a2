/*
 * Tests the readers that turn Arrow record batches of the transport sections into parsed values:
 * total fission nu, unresolved resonance probability tables and fission photon energy release
 * functions. Batches are built in memory from the declared schema with section_rows::make_batch,
 * or written into a scratch directory when a reader takes a directory. Each refusal case compares
 * the whole error message, so the wording is part of what these tests fix.
 */
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/arrow/transport_readers.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"

namespace {

using namespace pelm_nuclide::arrow::nuclide_arrow;
using pelm_nuclide::fission_photon::ReleaseFunction;
using section_rows::Row;
using F = std::vector<double>;
using I = std::vector<std::int32_t>;
namespace ym = pelm_nuclide::reaction_product::yield_mode;

// Builds a one-row total_nu batch; yield_data and yield_shape are passed as given, so inconsistent
// pairs can be tested.
std::shared_ptr<::arrow::RecordBatch> total_nu(const std::string& type, F data, I shape) {
  return section_rows::make_batch(nuclear_data_schema::total_nu(),
                                  {Row{{"yield_type", type}, {"yield_data", data}, {"yield_shape", shape}}});
}

TEST(FissionNu, PolynomialOnTheFivePointGrid) {
  // A polynomial nu is sampled on a fixed five-point energy grid as 2.4 + 1e-7 * E. With no
  // coefficients every sample is 0, unlike Yield::evaluate, which gives 1 for an empty polynomial.
  const auto nu = parse_fission_nu(*total_nu("Polynomial", {2.4, 1e-7}, {}));
  ASSERT_TRUE(nu) << nu.error().message();
  EXPECT_EQ(nu->energy, (F{1e-5, 0.0253, 1, 1e6, 2e7}));
  ASSERT_EQ(nu->nu.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(nu->nu[i], 2.4 + 1e-7 * nu->energy[i]);
  const auto none = parse_fission_nu(*total_nu("Polynomial", {}, {}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->nu, (F{0, 0, 0, 0, 0}));
}

TEST(FissionNu, TabulatedSplitsByShape) {
  // With no shape, yield_data is split in half: the first three values are energies and the last
  // three are nu.
  auto nu = parse_fission_nu(*total_nu("Tabulated1D", {1, 2, 3, 2.4, 2.5, 2.6}, {}));
  ASSERT_TRUE(nu);
  EXPECT_EQ(nu->energy, (F{1, 2, 3}));
  EXPECT_EQ(nu->nu, (F{2.4, 2.5, 2.6}));
  // The last shape entry is the energy count: with 2 energies, the first two values become
  // energies, the next two become nu, and the remaining two are ignored.
  nu = parse_fission_nu(*total_nu("Tabulated1D", {1, 2, 3, 2.4, 2.5, 2.6}, {1, 2}));
  ASSERT_TRUE(nu);
  EXPECT_EQ(nu->energy, (F{1, 2}));
  EXPECT_EQ(nu->nu, (F{3, 2.4}));
}

TEST(FissionNu, RefusesWhatItCannotRead) {
  struct Case {
    std::shared_ptr<::arrow::RecordBatch> batch;
    std::string message;
  };
  // Shape [2, 4] asks for 4 energies and so 8 values, but only 6 are present. A negative count is
  // refused before any split, Table is not a nu type, and an empty batch fails when row 0 is read.
  const std::vector<Case> cases = {
      {total_nu("Tabulated1D", {1, 2, 3, 2.4, 2.5, 2.6}, {2, 4}),
       "total_nu.arrow row 0: yield_shape [2, 4] gives 4 energies, so yield_data needs 8 values (the energies, then "
       "nu at each) but holds 6. The section is damaged; re-convert or re-download this nuclide."},
      {total_nu("Tabulated1D", {1, 2}, {2, -1}),
       "total_nu.arrow row 0: yield_shape [2, -1] gives a negative number of energies (-1), so yield_data cannot be "
       "split into energies and nu. The section is damaged; re-convert or re-download this nuclide."},
      {total_nu("Table", {1}, {}), "Unknown nu yield type: Table"},
      {section_rows::make_batch(nuclear_data_schema::total_nu(), {}),
       "Row 0 out of bounds for column yield_type (len 0)"},
  };
  for (const auto& c : cases) {
    const auto nu = parse_fission_nu(*c.batch);
    ASSERT_FALSE(nu) << c.message;
    EXPECT_EQ(nu.error().message(), c.message);
  }
}

TEST(FissionNu, FromAYield) {
  // A polynomial yield is sampled on a nine-point grid, wider than the parser's five; nu[4] is the
  // sample at 1e6.
  const auto poly = fission_nu_from_yield(ym::Yield(ym::Polynomial{{2.5, 1e-7}}));
  EXPECT_EQ(poly.energy, (F{1e-5, 0.0253, 1, 1e3, 1e6, 5e6, 1e7, 1.5e7, 2e7}));
  EXPECT_EQ(poly.nu[4], 2.5 + 1e-7 * 1e6);
  EXPECT_EQ(fission_nu_from_yield(ym::Yield(ym::Polynomial{})).nu, F(9, 0.0));
  // A tabulated yield's own points are copied through whatever its interpolation code, 5 here.
  const auto tab = fission_nu_from_yield(ym::Yield(ym::Tabulated1D{{1, 2}, {2.4, 2.6}, std::vector<std::int64_t>{2}, I{5}}));
  EXPECT_EQ(tab.energy, (F{1, 2}));
  EXPECT_EQ(tab.nu, (F{2.4, 2.6}));
  EXPECT_EQ(fission_nu_from_yield(ym::Yield(ym::Table{{3}, {4}})).nu, (F{4}));
}

// Builds a one-row urr batch at temperature 294 with fixed inelastic, absorption and
// multiply_smooth values; interpolation defaults to code 2.
std::shared_ptr<::arrow::RecordBatch> urr_batch(F energy, F data, I shape, std::int32_t interpolation = 2) {
  return section_rows::make_batch(nuclear_data_schema::urr(), {Row{{"temperature", std::string("294")},
                                                                   {"energy", energy},
                                                                   {"table_data", data},
                                                                   {"table_shape", shape},
                                                                   {"interpolation", interpolation},
                                                                   {"inelastic", std::int32_t{51}},
                                                                   {"absorption", std::int32_t{0}},
                                                                   {"multiply_smooth", true}}});
}

// Fills 0 to n-1, so each parsed value shows its position in table_data.
F iota(std::size_t n) {
  F v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
  return v;
}

TEST(Urr, BlocksFollowTheShape) {
  // Shape [2, 6, 3] means 2 energies, each a block of 6 rows of 3 bands. Energy 1 starts at 18:
  // its first row, 18 to 20, gives the band probabilities, and band 0's five cross sections are
  // read down the remaining rows at stride 3, giving 21, 24, 27, 30, 33.
  auto u = parse_urr(*urr_batch({1e4, 2e4}, iota(36), {2, 6, 3}), 0);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->probabilities[1], (F{18, 19, 20}));
  EXPECT_EQ(u->cross_sections[1][0].values, (std::array<double, 5>{21, 24, 27, 30, 33}));
  EXPECT_EQ(u->inelastic, 51);
  EXPECT_TRUE(u->multiply_smooth);
  // Interpolation code 2 leaves log_interpolation false.
  EXPECT_FALSE(u->log_interpolation);

  // With a one-entry shape the band count comes from the data: 30 / (6 rows * 2 energies) = 2 by
  // integer division. Code 5 sets log_interpolation.
  u = parse_urr(*urr_batch({1e4, 2e4}, iota(30), {2}, 5), 0);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->probabilities.size(), 2u);
  EXPECT_EQ(u->probabilities[0].size(), 2u);  // 30 / (6 * 2)
  EXPECT_TRUE(u->log_interpolation);

  // The third energy's block runs past the data: missing positions read as 0.
  u = parse_urr(*urr_batch({1, 2, 3}, iota(30), {3, 6, 2}, 4), 0);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->log_interpolation);
  EXPECT_EQ(u->probabilities[2], (F{24, 25}));
  EXPECT_EQ(u->cross_sections[2][0].values, (std::array<double, 5>{26, 28, 0, 0, 0}));

  // No shape: the energies count the tables.
  u = parse_urr(*urr_batch({1, 2}, iota(24), {}), 0);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->probabilities[1], (F{12, 13}));
}

TEST(Urr, RefusesShapesTheDataCannotHold) {
  struct Case {
    I shape;
    std::string message;
  };
  // Negative dimensions are refused outright. The huge shape is refused because 2000000000
  // energies times 2000000000 bands is more tables than 36 values can hold.
  const std::vector<Case> cases = {
      {{2, -6, 3},
       "urr.arrow row 0: table_shape [2, -6, 3] has a negative dimension; its entries count energies, columns and "
       "bands of table_data"},
      {{-1},
       "urr.arrow row 0: table_shape [-1] has a negative dimension; its entries count energies, columns and bands of "
       "table_data"},
      {{2000000000, 6, 2000000000},
       "urr.arrow row 0: table_shape [2000000000, 6, 2000000000] describes 2000000000 energies of 2000000000 bands, "
       "more tables than the 36 values of table_data can hold"},
  };
  for (const auto& c : cases) {
    const auto u = parse_urr(*urr_batch({1, 2}, iota(36), c.shape), 0);
    ASSERT_FALSE(u) << c.message;
    EXPECT_EQ(u.error().message(), c.message);
  }
  // A schema without multiply_smooth checks that a missing column is reported by its name.
  const auto batch = section_rows::make_batch(section_rows::without(nuclear_data_schema::urr(), {"multiply_smooth"}),
                                              {Row{{"interpolation", std::int32_t{2}},
                                                   {"inelastic", std::int32_t{0}},
                                                   {"absorption", std::int32_t{0}}}});
  const auto missing = parse_urr(*batch, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Missing column: multiply_smooth");
}

TEST(ReleaseFunction, FromTabulatedAcceptsOneLinearRegionOnly) {
  struct Case {
    F x, y;
    I interpolation, breakpoints;
    std::string error;  // empty: accepted
  };
  // Accepted are one region with code 2, whose breakpoint value is not checked, and no region
  // codes at all. Refused are two regions, scheme 1, unequal lengths and a single point.
  const std::vector<Case> cases = {
      {{1, 2}, {3, 4}, {2}, {7}, ""},
      {{1, 2}, {3, 4}, {}, {}, ""},
      {{1, 2}, {3, 4}, {2, 2}, {1, 2},
       "U235 prompt_photons: fission energy release table is multi-region (interpolation [2, 2], breakpoints [1, 2]). "
       "Only a single linear-linear region is supported; evaluating this as one region would give the wrong photon "
       "production"},
      {{1, 2}, {3, 4}, {1}, {},
       "U235 prompt_photons: fission energy release table uses ENDF interpolation scheme 1, but only 2 "
       "(linear-linear) is supported. Treating it as linear-linear would silently bias fission photon production"},
      {{1, 2}, {3}, {}, {},
       "U235 prompt_photons: fission energy release table has 2 x values and 1 y values; they must match"},
      {{1}, {3}, {}, {}, "U235 prompt_photons: fission energy release table needs at least 2 points, got 1"},
  };
  for (const auto& c : cases) {
    // The last argument is a label that prefixes every error message.
    const auto f = ReleaseFunction::from_tabulated(c.x, c.y, c.interpolation, c.breakpoints, "U235 prompt_photons");
    if (c.error.empty()) {
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(std::get<ReleaseFunction::Tabulated>(f->function).x, c.x);
    } else {
      ASSERT_FALSE(f) << c.error;
      EXPECT_EQ(f.error().message(), c.error);
    }
  }
}

TEST(ReleaseFunction, Evaluates) {
  EXPECT_EQ((ReleaseFunction{ReleaseFunction::Polynomial{{1, 2, 3}}}).eval(2), 17);
  // An empty polynomial gives 0 here.
  EXPECT_EQ((ReleaseFunction{ReleaseFunction::Polynomial{}}).eval(2), 0);
  // The repeated x of 2 is a jump: at exactly 2 the later point, 40, applies, so 2.5 gives 45
  // while 1.5 gives 15. Off the table values clamp to 10 and 50, and NaN comes out as NaN.
  const ReleaseFunction t{ReleaseFunction::Tabulated{{1, 2, 2, 3}, {10, 20, 40, 50}}};
  const std::vector<std::pair<double, double>> cases = {{2, 40}, {2.5, 45}, {1.5, 15}, {0, 10}, {9, 50}};
  for (const auto& [e, v] : cases) EXPECT_EQ(t.eval(e), v) << e;
  EXPECT_TRUE(std::isnan(t.eval(std::nan(""))));
}

// Builds a fission_photon row; breakpoints are always empty here, so the region checks depend on
// the interpolation list alone.
Row release_row(std::string role, std::string kind, F coefficients = {}, F x = {}, F y = {}, I interpolation = {}) {
  return Row{{"role", role},
             {"kind", kind},
             {"coefficients", coefficients},
             {"x", x},
             {"y", y},
             {"interpolation", interpolation},
             {"breakpoints", I{}}};
}

TEST(FissionPhotonRelease, ReadsBothTerms) {
  section_rows::ScratchDir dir;
  // A directory without fission_photon.arrow is not an error: the result simply holds no value.
  auto none = read_fission_photon_release(dir.path, "U235");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  section_rows::write_section(
      dir.path, "fission_photon.arrow",
      section_rows::make_batch(nuclear_data_schema::fission_photon(),
                               {release_row("prompt_photons", "polynomial", {6e6, -0.1}),
                                release_row("delayed_photons", "tabulated", {}, {1, 2e7}, {7e6, 6e6}, {2}),
                                release_row("prompt_photons", "polynomial", {6.5e6})}));
  const auto r = read_fission_photon_release(dir.path, "U235");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->prompt.eval(1e6), 6.5e6);  // the later prompt row replaces the earlier
  // At 1 the delayed table returns its first y, 7e6.
  EXPECT_EQ((*r)->delayed.eval(1), 7e6);
}

TEST(FissionPhotonRelease, RefusesIncompleteOrUnknownRows) {
  struct Case {
    std::vector<Row> rows;
    std::string message;
  };
  // Both roles must be present, and a polynomial needs coefficients. The kind is checked before
  // the role, so a neutrons row with kind Spline reports the kind, and an unknown role is reported
  // only when the kind is valid.
  const std::vector<Case> cases = {
      {{release_row("prompt_photons", "polynomial", {1})},
       "U235: fission_photon.arrow is incomplete (prompt_photons present, delayed_photons MISSING); both terms are "
       "required to form the scaling"},
      {{},
       "U235: fission_photon.arrow is incomplete (prompt_photons MISSING, delayed_photons MISSING); both terms are "
       "required to form the scaling"},
      {{release_row("prompt_photons", "polynomial")},
       "U235 prompt_photons: polynomial fission energy release has no coefficients"},
      {{release_row("neutrons", "Spline")},
       "U235 neutrons: unknown fission energy release kind \"Spline\"; expected \"polynomial\" or \"tabulated\""},
      {{release_row("neutrons", "polynomial", {1})},
       "U235 neutrons: unknown fission energy release role \"neutrons\"; expected \"prompt_photons\" or "
       "\"delayed_photons\""},
      {{release_row("delayed_photons", "tabulated", {}, {1, 2}, {3, 4}, {5})},
       "U235 delayed_photons: fission energy release table uses ENDF interpolation scheme 5, but only 2 "
       "(linear-linear) is supported. Treating it as linear-linear would silently bias fission photon production"},
  };
  for (const auto& c : cases) {
    // Each case gets its own scratch directory, so no section carries over from an earlier case.
    section_rows::ScratchDir dir;
    section_rows::write_section(dir.path, "fission_photon.arrow",
                                section_rows::make_batch(nuclear_data_schema::fission_photon(), c.rows));
    const auto r = read_fission_photon_release(dir.path, "U235");
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
