/*
 * Tests parse_distribution, which reads one row of a distributions batch into an optional
 * applicability table (first) and an angle-energy law (second). Each row is a map from column name
 * to cell, built into a batch with the distributions schema, so a row only sets the columns a case
 * needs. The cases cover the four distribution types and the energy laws of the uncorrelated type.
 * They also cover how concatenated table data is sliced by offset lists and rescaled by its cdf,
 * and the refusal messages, which name the file, the row and the column.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/reaction_product/product.hpp"
#include "pelm_nuclide/secondary/parse_distribution.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"

namespace {

using namespace pelm_nuclide::reaction_product;
using pelm_nuclide::secondary::parse_distribution;
using pelm_nuclide::secondary::ParsedDistribution;
using section_rows::Row;
using tabulated::TableInterpolation;
using F = std::vector<double>;
using I = std::vector<std::int32_t>;

// Placed in corr_eout_data as a cosine-table start or code that is not a number.
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

kova::Result<ParsedDistribution> parse(const Row& row) {
  // The row under test sits at index 1 so that the row number in messages is
  // seen to be the batch row.
  const auto batch = section_rows::make_batch(nuclear_data_schema::distributions(), {Row{{"type", std::string("nbody")}}, row});
  // The second argument is the batch row to read.
  return parse_distribution(*batch, 1);
}

ParsedDistribution parse_ok(const Row& row) {
  auto out = parse(row);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  // Throwing after the recorded failure stops the test instead of dereferencing an empty result.
  if (!out) throw std::runtime_error("parse failed");
  return std::move(*out);
}

const angle_energy::UncorrelatedAngleEnergy& uncorrelated(const ParsedDistribution& p) {
  // std::get throws if the law is another kind, which fails the calling test.
  return std::get<angle_energy::UncorrelatedAngleEnergy>(p.second);
}

TEST(ParseDistribution, UncorrelatedWithoutDataHasIsotropicAngleAndNoEnergyLaw) {
  const auto p = parse_ok({{"type", std::string("uncorrelated")}});
  // With no applicability columns, first is empty.
  EXPECT_FALSE(p.first.has_value());
  EXPECT_EQ(p.second.kind_name(), "UncorrelatedAngleEnergy");
  EXPECT_TRUE(uncorrelated(p).angle.energy.empty());
  EXPECT_TRUE(uncorrelated(p).angle.mu.empty());
  EXPECT_FALSE(uncorrelated(p).energy.has_value());
}

TEST(ParseDistribution, AngleTablesAreSlicedByTheirOffsets) {
  // angle_mu_data holds three points as three equal parts (cosines, pdf, cdf). Offsets {0, 2} give
  // table 0 points [0, 2) and table 1 point [2, 3).
  Row row{{"type", std::string("uncorrelated")},
          {"angle_energies", F{1e6, 2e6}},
          {"angle_mu_data", F{-1, 0, 1, 0.5, 0.5, 0.5, 0, 0.5, 1}},
          {"angle_mu_offsets", I{0, 2}},
          {"angle_mu_interpolation", I{1, 2}}};
  auto p = parse_ok(row);
  const auto& a = uncorrelated(p).angle;
  ASSERT_EQ(a.mu.size(), 2u);
  EXPECT_EQ(a.mu[0].values, (F{-1, 0}));
  // Table 0 has pdf {0.5, 0.5} and cdf {0, 0.5}. Its cdf ends at 0.5, so both are divided by 0.5.
  EXPECT_EQ(a.mu[0].pdf, (F{1, 1}));  // the cdf ended at 0.5: scaled up to 1
  EXPECT_EQ(a.mu[0].cdf, (F{0, 1}));
  // Interpolation code 1 reads as Histogram and code 2 as LinearLinear.
  EXPECT_EQ(a.mu[0].interpolation, TableInterpolation::Histogram);
  EXPECT_EQ(a.mu[1].values, (F{1}));
  EXPECT_EQ(a.mu[1].interpolation, TableInterpolation::LinearLinear);

  row.erase("angle_mu_offsets");
  // Without offsets, every table takes all the points.
  p = parse_ok(row);
  ASSERT_EQ(uncorrelated(p).angle.mu.size(), 2u);
  for (const auto& t : uncorrelated(p).angle.mu) EXPECT_EQ(t.values, (F{-1, 0, 1}));
}

TEST(ParseDistribution, TablesAreNormalisedOnlyWhenTheirCdfEndsOffOne) {
  struct Case {
    double last;
    double expected_pdf;
  };
  // pdf[0] is 1 divided by the last cdf value. 2 gives 0.5. 1 + 1e-15 counts as 1, leaving 1.0. A
  // last value of 0 leaves the table unscaled.
  for (const Case c : {Case{2.0, 0.5}, Case{1 + 1e-15, 1.0}, Case{0.0, 1.0}}) {
    const auto p = parse_ok({{"type", std::string("uncorrelated")},
                             {"angle_energies", F{1}},
                             {"angle_mu_data", F{-1, 1, 1, 1, 0, c.last}}});
    EXPECT_EQ(uncorrelated(p).angle.mu[0].pdf[0], c.expected_pdf) << c.last;
  }
}

TEST(ParseDistribution, ApplicabilityTableFollowsItsShape) {
  struct Case {
    std::string what;
    F data;
    I shape;
    bool present;
  };
  const std::vector<Case> cases = {
      {"shape [2, 3] with 6 values", {1, 2, 3, 0.1, 0.2, 0.3}, {2, 3}, true},
      {"single-entry shape halves the data", {1, 2, 3, 0.1, 0.2, 0.3}, {6}, true},
      {"shape [2, 3] with 5 values", {1, 2, 3, 0.1, 0.2}, {2, 3}, false},
      {"negative shape", {1, 2, 3, 0.1, 0.2, 0.3}, {2, -3}, false},
      {"no shape", {1, 2}, {}, false},
  };
  for (const auto& c : cases) {
    const auto p = parse_ok({{"type", std::string("nbody")},
                             {"applicability_data", c.data},
                             {"applicability_shape", c.shape},
                             {"applicability_interpolation", I{2}},
                             {"applicability_breakpoints", I{3}}});
    ASSERT_EQ(p.first.has_value(), c.present) << c.what;
    if (c.present) {
      EXPECT_EQ(p.first->x, (F{1, 2, 3})) << c.what;
      EXPECT_EQ(p.first->y, (F{0.1, 0.2, 0.3})) << c.what;
      EXPECT_EQ(p.first->interpolation, (I{2})) << c.what;
      EXPECT_EQ(p.first->breakpoints, (I{3})) << c.what;
    }
  }
  // [2, 0] gives an empty table, which evaluates to 0.
  const auto empty = parse_ok({{"type", std::string("nbody")}, {"applicability_data", F{1}}, {"applicability_shape", I{2, 0}}});
  ASSERT_TRUE(empty.first.has_value());
  EXPECT_EQ(empty.first->evaluate(1.0), 0.0);
}

TEST(ParseDistribution, NBodyParametersDefaultToZero) {
  // Every n-body parameter left out reads as 0.
  auto p = parse_ok({{"type", std::string("nbody")}});
  EXPECT_EQ(std::get<angle_energy::NBodyPhaseSpace>(p.second), (angle_energy::NBodyPhaseSpace{0, 0, 0, 0}));
  p = parse_ok({{"type", std::string("nbody")},
                {"nbody_n", std::int32_t{3}},
                {"nbody_total_mass", 2.5},
                {"nbody_atomic_weight_ratio", 55.4},
                {"nbody_q_value", -1e6}});
  EXPECT_EQ(std::get<angle_energy::NBodyPhaseSpace>(p.second), (angle_energy::NBodyPhaseSpace{3, 2.5, 55.4, -1e6}));
  EXPECT_EQ(p.second.kind_name(), "NBodyPhaseSpace");
}

TEST(ParseDistribution, EachEnergyLaw) {
  const Row base{{"type", std::string("uncorrelated")}};
  // Copies base and adds the case's columns. insert keeps existing keys, so extra must not repeat
  // "type".
  auto with = [&](Row extra) {
    Row r = base;
    r.insert(extra.begin(), extra.end());
    return parse_ok(r);
  };
  auto law = [](const ParsedDistribution& p) { return *uncorrelated(p).energy; };

  EXPECT_EQ(std::get<energy::Level>(law(with({{"energy_dist_type", std::string("level")},
                                               {"energy_threshold", 8.6e5},
                                               {"energy_mass_ratio", 0.98}}))),
            (energy::Level{8.6e5, 0.98}));
  // theta is read as a table from param_x and param_y, with empty interpolation lists, and
  // energy_restriction_u is the restriction energy.
  EXPECT_EQ(std::get<energy::Maxwell>(law(with({{"energy_dist_type", std::string("maxwell")},
                                                 {"energy_param_x", F{1, 2e7}},
                                                 {"energy_param_y", F{1.3e6, 1.4e6}},
                                                 {"energy_restriction_u", -3e6}}))),
            (energy::Maxwell{{{1, 2e7}, {1.3e6, 1.4e6}, {}, {}}, -3e6}));
  EXPECT_EQ(std::get<energy::Evaporation>(law(with({{"energy_dist_type", std::string("evaporation")},
                                                     {"energy_param_x", F{1}},
                                                     {"energy_param_y", F{2}}}))),
            (energy::Evaporation{{{1}, {2}, {}, {}}, 0}));
  EXPECT_EQ(std::get<energy::Watt>(law(with({{"energy_dist_type", std::string("watt")},
                                              {"energy_param_x", F{1}},
                                              {"energy_param_y", F{9.8e5}},
                                              {"energy_param2_x", F{1, 2}},
                                              {"energy_param2_y", F{2.2e-6, 2.3e-6}},
                                              {"energy_restriction_u", 1.0}}))),
            (energy::Watt{{{1}, {9.8e5}, {}, {}}, {{1, 2}, {2.2e-6, 2.3e-6}, {}, {}}, 1.0}));
  EXPECT_EQ(std::get<energy::DiscretePhoton>(law(with({{"energy_dist_type", std::string("discrete_photon")},
                                                       {"energy_primary_flag", std::int32_t{2}},
                                                       {"energy_atomic_weight_ratio", 55.4},
                                                       {"energy_discrete_energy", 7.6e6}}))),
            (energy::DiscretePhoton{2, 55.4, 7.6e6}));

  // Two tables with offsets {0, 2}. Table 0 has values {1, 2}, pdf {4, 2} and cdf {0, 0.5},
  // rescaled by 2. Table 1 has values {3, 4} and a cdf ending at 0, so it is not rescaled. The
  // region list {2, 1} is one region with code 1.
  const auto cont = std::get<energy::ContinuousTabular>(law(with({{"energy_dist_type", std::string("continuous")},
                                                                   {"energy_dist_energies", F{1e6, 2e6}},
                                                                   {"energy_dist_interpolation", I{2, 1}},
                                                                   {"energy_dist_data", F{1, 2, 3, 4, 4, 2, 2, 2, 0, 0.5, 1, 0, 1}},
                                                                   {"energy_dist_offsets", I{0, 2}},
                                                                   {"energy_dist_out_interp", I{1}},
                                                                   {"energy_dist_n_discrete", I{1}}})));
  EXPECT_TRUE(cont.histogram);
  EXPECT_EQ(cont.energies, (F{1e6, 2e6}));
  ASSERT_EQ(cont.distributions.size(), 2u);
  EXPECT_EQ(cont.distributions[0].values, (F{1, 2}));
  EXPECT_EQ(cont.distributions[0].pdf, (F{8, 4}));  // cdf [0, 0.5] is scaled by 2
  EXPECT_EQ(cont.distributions[0].cdf, (F{0, 1}));
  EXPECT_EQ(cont.distributions[0].n_discrete, 1);
  // out_interp has one entry: table 0 takes code 1 (Histogram) and table 1, which has no entry,
  // reads as LinearLinear.
  EXPECT_EQ(cont.distributions[0].interpolation, TableInterpolation::Histogram);
  EXPECT_EQ(cont.distributions[1].values, (F{3, 4}));
  EXPECT_EQ(cont.distributions[1].n_discrete, 0);  // count list is shorter
  EXPECT_EQ(cont.distributions[1].interpolation, TableInterpolation::LinearLinear);
}

TEST(ParseDistribution, HistogramFlagNeedsASingleHistogramRegion) {
  struct Case {
    I regions;
    bool histogram;
  };
  // The list holds breakpoints, then codes. {5, 1} is a single histogram region. {5, 2} is linear.
  // {3, 5, 1, 1} is two histogram regions and still does not set the flag. An empty list does not
  // set it either.
  for (const auto& c : {Case{{5, 1}, true}, Case{{5, 2}, false}, Case{{3, 5, 1, 1}, false}, Case{{}, false}}) {
    const auto p = parse_ok({{"type", std::string("uncorrelated")},
                             {"energy_dist_type", std::string("continuous")},
                             {"energy_dist_interpolation", c.regions}});
    EXPECT_EQ(std::get<energy::ContinuousTabular>(*uncorrelated(p).energy).histogram, c.histogram);
  }
}

TEST(ParseDistribution, KalbachMannTablesNormaliseOnlyTheDensity) {
  // Two points in five equal parts: E', pdf, cdf, r, a. The cdf ends at 2, so the pdf {1, 1}
  // becomes {0.5, 0.5} and the cdf becomes {0, 1}, while r and a are kept as given.
  const auto p = parse_ok({{"type", std::string("kalbach-mann")},
                           {"km_energies", F{1e6}},
                           {"km_data", F{1, 2, 1, 1, 0, 2, 0.3, 0.4, 5, 6}},
                           {"km_interp", I{2}},
                           {"km_n_discrete", I{0}}});
  EXPECT_EQ(p.second.kind_name(), "KalbachMann");
  const auto& km = std::get<angle_energy::KalbachMann>(p.second);
  ASSERT_EQ(km.tables.size(), 1u);
  EXPECT_EQ(km.tables[0].energy_out, (F{1, 2}));
  EXPECT_EQ(km.tables[0].pdf, (F{0.5, 0.5}));
  EXPECT_EQ(km.tables[0].cdf, (F{0, 1}));
  EXPECT_EQ(km.tables[0].r, (F{0.3, 0.4}));
  EXPECT_EQ(km.tables[0].a, (F{5, 6}));
}

TEST(ParseDistribution, CorrelatedCosineTables) {
  // Two incident energies; three outgoing points in all (E', pdf, cdf,
  // cosine code, cosine start), and two cosine tables of two points each.
  Row row{{"type", std::string("correlated")},
          {"corr_energies", F{1e6, 2e6}},
          {"corr_eout_data", F{1, 2, 3, /*pdf*/ 1, 1, 1, /*cdf*/ 0, 1, 1, /*code*/ 2, 1, 2, /*start*/ 0, 2, 4}},
          {"corr_eout_offsets", I{0, 2}},
          {"corr_mu_data", F{-1, 1, -1, 1, /*pdf*/ 0.5, 0.5, 1, 1, /*cdf*/ 0, 1, 0, 2}}};
  // Point 0 has code 2 and start 0, so its cosines are [0, 2), read as LinearLinear. Point 1 has
  // code 1 and start 2, so its cosines are [2, 4) with pdf {1, 1} and cdf {0, 2}, read as
  // Histogram.
  auto p = parse_ok(row);
  EXPECT_EQ(p.second.kind_name(), "CorrelatedAngleEnergy");
  auto corr = std::get<angle_energy::CorrelatedAngleEnergy>(p.second);
  ASSERT_EQ(corr.tables.size(), 2u);
  ASSERT_EQ(corr.tables[0].mu.size(), 2u);
  EXPECT_EQ(corr.tables[0].mu[0].values, (F{-1, 1}));
  EXPECT_EQ(corr.tables[0].mu[0].interpolation, TableInterpolation::LinearLinear);
  EXPECT_EQ(corr.tables[0].mu[1].values, (F{-1, 1}));
  EXPECT_EQ(corr.tables[0].mu[1].pdf, (F{0.5, 0.5}));  // cdf ending at 2 halves it
  EXPECT_EQ(corr.tables[0].mu[1].interpolation, TableInterpolation::Histogram);
  // The third point starts at 4 = the end of the cosine data: an empty range
  // gives the isotropic table.
  ASSERT_EQ(corr.tables[1].mu.size(), 1u);
  EXPECT_EQ(corr.tables[1].mu[0].values, (F{-1, 1}));
  EXPECT_EQ(corr.tables[1].mu[0].pdf, (F{0.5, 0.5}));
  EXPECT_EQ(corr.tables[1].mu[0].cdf, (F{0, 1}));

  // Per-point offset and code lists of exactly one entry per outgoing point
  // take precedence over the starts and codes stored as doubles.
  row["corr_mu_offsets"] = I{2, 2, 0};
  // Point 1 has code 1 but still reads as LinearLinear below, because its range [2, 0) falls back
  // to the isotropic table.
  row["corr_mu_interp"] = I{1, 1, 1};
  p = parse_ok(row);
  corr = std::get<angle_energy::CorrelatedAngleEnergy>(p.second);
  EXPECT_EQ(corr.tables[0].mu[0].values, (F{-1, 1}));  // empty range [2, 2): isotropic
  EXPECT_EQ(corr.tables[0].mu[0].cdf, (F{0, 1}));
  EXPECT_EQ(corr.tables[0].mu[1].interpolation, TableInterpolation::LinearLinear);  // [2, 0): isotropic
  EXPECT_EQ(corr.tables[0].mu[1].pdf, (F{0.5, 0.5}));
  // Point 2 takes range [0, 4), all four cosine points, with code 1.
  EXPECT_EQ(corr.tables[1].mu[0].values, (F{-1, 1, -1, 1}));  // [0, M)
  EXPECT_EQ(corr.tables[1].mu[0].interpolation, TableInterpolation::Histogram);
}

TEST(ParseDistribution, UnknownTypesAreRefusedWithTheAcceptedNames) {
  struct Case {
    Row row;
    std::string message;
  };
  // Common ending of every unknown-type message.
  const std::string tail =
      ". The data was written by a converter this reader does not understand; re-download the library or update "
      "Kova.";
  const std::vector<Case> cases = {
      {{{"type", std::string("Uncorrelated")}},
       "distributions.arrow: unknown type \"Uncorrelated\" at row 1. This build accepts: uncorrelated, correlated, "
       "kalbach-mann, nbody" + tail},
      {{},
       "distributions.arrow: unknown type \"\" at row 1. This build accepts: uncorrelated, correlated, kalbach-mann, "
       "nbody" + tail},
      {{{"type", std::string("uncorrelated")}, {"energy_dist_type", std::string("tabular")}},
       "distributions.arrow: unknown energy_dist_type \"tabular\" at row 1. This build accepts: continuous, maxwell, "
       "evaporation, watt, level, discrete_photon" + tail},
      {{{"type", std::string("uncorrelated")}, {"energy_dist_type", std::string("")}},
       "distributions.arrow: unknown energy_dist_type \"\" at row 1. This build accepts: continuous, maxwell, "
       "evaporation, watt, level, discrete_photon" + tail},
  };
  for (const auto& c : cases) {
    const auto out = parse(c.row);
    ASSERT_FALSE(out.has_value()) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
  }
}

TEST(ParseDistribution, MissingTypeColumnIsTheAccessError) {
  // Dropping the column from the schema itself gives the column-access error rather than an
  // unknown type.
  const auto batch = section_rows::make_batch(section_rows::without(nuclear_data_schema::distributions(), {"type"}), {Row{}});
  const auto out = parse_distribution(*batch, 0);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "Missing column: type");
}

TEST(ParseDistribution, OddRegionListIsRefused) {
  // A one-value region list cannot be split into breakpoints and codes.
  const auto out = parse({{"type", std::string("uncorrelated")},
                          {"energy_dist_type", std::string("continuous")},
                          {"energy_dist_interpolation", I{5}}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "distributions.arrow row 1: energy_dist_interpolation has 1 values. It holds one breakpoint and one "
            "interpolation code per region, concatenated, so its length is always even; an odd length means the file "
            "was written by something that did not follow that layout and the two halves cannot be separated.");
}

// Rows whose tables do not fit their data are refused before any table is
// read; the message names the file, the row and the column at fault.
TEST(ParseDistribution, MalformedRowsAreRefusedNamingTheColumn) {
  // Each base row parses on its own, and each case changes one column. Angle and continuous rows
  // have three points, the Kalbach-Mann row has two points, and the correlated row has one
  // outgoing point over two cosine points.
  const Row angle{{"type", std::string("uncorrelated")},
                  {"angle_energies", F{1, 2}},
                  {"angle_mu_data", F{-1, 0, 1, 1, 1, 1, 0, 0.5, 1}}};
  const Row cont{{"type", std::string("uncorrelated")},
                 {"energy_dist_type", std::string("continuous")},
                 {"energy_dist_energies", F{1, 2}},
                 {"energy_dist_data", F{1, 2, 3, 1, 1, 1, 0, 0.5, 1}}};
  const Row km{{"type", std::string("kalbach-mann")},
               {"km_energies", F{1}},
               {"km_data", F{1, 2, 1, 1, 0, 1, 0, 0, 0, 0}}};
  const Row corr{{"type", std::string("correlated")},
                 {"corr_energies", F{1}},
                 {"corr_eout_data", F{1, 1, 1, 2, 0}},
                 {"corr_mu_data", F{-1, 1, 0.5, 0.5, 0, 1}}};
  // Returns a copy of r with column set to cell, overwriting any existing entry.
  auto with = [](Row r, const std::string& column, section_rows::Cell cell) {
    r[column] = std::move(cell);
    return r;
  };
  struct Case {
    std::string what;
    Row row;
    std::string column;
  };
  const std::vector<Case> cases = {
      {"decreasing angle offsets", with(angle, "angle_mu_offsets", I{2, 1}), "angle_mu_offsets"},
      {"negative angle offset", with(angle, "angle_mu_offsets", I{-1, 2}), "angle_mu_offsets"},
      {"angle offset past the data", with(angle, "angle_mu_offsets", I{0, 4}), "angle_mu_offsets"},
      {"fewer angle offsets than tables", with(angle, "angle_mu_offsets", I{0}), "angle_mu_offsets"},
      {"energy offset past the data", with(cont, "energy_dist_offsets", I{0, 3, 9}), "energy_dist_offsets"},
      {"discrete lines beyond the table", with(cont, "energy_dist_n_discrete", I{4, 0}), "energy_dist_n_discrete"},
      {"negative discrete count", with(cont, "energy_dist_n_discrete", I{0, -1}), "energy_dist_n_discrete"},
      {"Kalbach-Mann offset past the data", with(km, "km_offsets", I{3}), "km_offsets"},
      {"Kalbach-Mann discrete lines beyond the table", with(km, "km_n_discrete", I{3}), "km_n_discrete"},
      {"correlated offsets past the data", with(corr, "corr_eout_offsets", I{0, 2}), "corr_eout_offsets"},
      {"correlated discrete lines beyond the table", with(corr, "corr_eout_n_discrete", I{2}), "corr_eout_n_discrete"},
      {"NaN cosine-table start", with(corr, "corr_eout_data", F{1, 1, 1, 2, NOT_A_NUMBER}), "corr_eout_data"},
      {"NaN cosine-table code", with(corr, "corr_eout_data", F{1, 1, 1, NOT_A_NUMBER, 0}), "corr_eout_data"},
      {"Maxwell theta with unequal lists",
       {{"type", std::string("uncorrelated")},
        {"energy_dist_type", std::string("maxwell")},
        {"energy_param_x", F{1, 2}},
        {"energy_param_y", F{1}}},
       "energy_param_x"},
      {"Watt b with unequal lists",
       {{"type", std::string("uncorrelated")},
        {"energy_dist_type", std::string("watt")},
        {"energy_param2_x", F{}},
        {"energy_param2_y", F{1}}},
       "energy_param2_x"},
  };
  for (const auto& c : cases) {
    const auto out = parse(c.row);
    ASSERT_FALSE(out.has_value()) << c.what;
    const auto& msg = out.error().message();
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(msg.rfind("distributions.arrow row 1: ", 0), 0u) << c.what << ": " << msg;
    EXPECT_NE(msg.find(c.column), std::string::npos) << c.what << ": " << msg;
  }
}

TEST(ParseDistribution, TablesSharingUndividedDataAreBounded) {
  // 2^14 incident energies without offsets over 2^13 points would copy 2^27
  // values per part; the row is refused instead of allocating them.
  const auto out = parse({{"type", std::string("uncorrelated")},
                          {"angle_energies", F(std::size_t{1} << 14, 1.0)},
                          {"angle_mu_data", F(3 * (std::size_t{1} << 13), 0.5)}});
  ASSERT_FALSE(out);
  // The refusal names the missing offsets column that would divide the data.
  EXPECT_EQ(out.error().message().rfind("distributions.arrow row 1: angle_mu_offsets is empty", 0), 0u)
      << out.error().message();
}

TEST(ParseDistribution, CopiesAreDeepAndEqual) {
  const auto p = parse_ok({{"type", std::string("uncorrelated")},
                           {"angle_energies", F{1}},
                           {"angle_mu_data", F{-1, 1, 0.5, 0.5, 0, 1}}});
  ProductParticle particle = ProductParticle::Photon;
  // A photon product holding the parsed law as its only distribution.
  ReactionProduct product{particle, "prompt", 0.0, yield_mode::Yield(yield_mode::Polynomial{{1}}), {p.second}, {}};
  ReactionProduct copy = product;
  EXPECT_EQ(copy, product);
  // Changing the copy's first cosine must leave the original's value at -1.
  std::get<angle_energy::UncorrelatedAngleEnergy>(copy.distributions[0]).angle.mu[0].values[0] = 0;
  EXPECT_EQ(std::get<angle_energy::UncorrelatedAngleEnergy>(product.distributions[0]).angle.mu[0].values[0], -1);
}

}  // namespace
