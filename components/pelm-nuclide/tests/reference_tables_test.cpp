// Embedded reference tables: sizes and spot values of the texts, the parsers
// on small synthetic texts, and coefficient-table interpolation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/panic.hpp"
#include "pelm_nuclide/data.hpp"

namespace {

using namespace pelm_nuclide::data;
using photon_attenuation::coefficients::AIR_MASS_ENERGY_ABSORPTION;
using photon_attenuation::coefficients::CoefficientTable;
using photon_attenuation::coefficients::MASS_ATTENUATION;
using photon_attenuation::coefficients::mass_attenuation_coefficient;
using photon_attenuation::coefficients::parse_air_absorption;
using photon_attenuation::coefficients::parse_mass_attenuation;
namespace dose = effective_dose::dose;

// Returns the largest double below x. Coefficient tables store the lower of two equal energies, or
// an energy that is not below its upper neighbour, as the next double below that neighbour. So an
// edge at 7112 eV is stored as down(7112) followed by 7112, and applying down twice gives the slot
// for a third equal point.
double down(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// Runs f and returns the message of the Panic it throws ("" when none).
template <typename F>
std::string panic_message(F&& f) {
  // Only kova::Panic is caught. Any other exception leaves this helper and fails the calling test
  // instead of being turned into a message.
  try {
    f();
  } catch (const kova::Panic& p) {
    return p.message();
  }
  return "";
}

// ---- atomic masses and abundances ------------------------------------------------

TEST(AtomicMass, SizeAndValues) {
  // Keys are plain nuclide names with no "_m" isomer suffix, as the loop below checks. The
  // abundance table, by contrast, does contain Ta180_m1.
  EXPECT_EQ(ATOMIC_MASS->size(), 3558u);
  EXPECT_EQ(ATOMIC_MASS->at("Fe56"), 55.934936);
  EXPECT_EQ(ATOMIC_MASS->at("C12"), 12.0);
  EXPECT_EQ(ATOMIC_MASS->at("n1"), 1.008665);
  EXPECT_EQ(ATOMIC_MASS->at("U235"), 235.043928);
  EXPECT_TRUE(ATOMIC_MASS->contains("Ac205"));
  EXPECT_TRUE(ATOMIC_MASS->contains("Og294"));
  EXPECT_FALSE(ATOMIC_MASS->contains("Ta180_m1"));
  for (const auto& [name, mass] : *ATOMIC_MASS)
    EXPECT_EQ(name.find("_m"), std::string_view::npos) << name;
}

TEST(NaturalAbundance, SizeValuesAndSums) {
  EXPECT_EQ(NATURAL_ABUNDANCE->size(), 289u);
  EXPECT_EQ(NATURAL_ABUNDANCE->at("H1"), 0.99984426);
  EXPECT_EQ(NATURAL_ABUNDANCE->at("He3"), 0.000002);
  EXPECT_TRUE(NATURAL_ABUNDANCE->contains("Ta180_m1"));
  EXPECT_FALSE(NATURAL_ABUNDANCE->contains("Tc99"));
  // Each element's abundances sum to 1 within the rounding of the published values.
  for (const auto& [symbol, names] : *ELEMENT_NUCLIDES) {
    // The sum runs over the nuclides listed for one element. A stray or missing nuclide pushes it
    // outside the 2e-4 band around 1.
    double sum = 0;
    for (auto n : names) sum += NATURAL_ABUNDANCE->at(n);
    EXPECT_NEAR(sum, 1.0, 2e-4) << symbol;
  }
}

TEST(NaturalAbundanceRecords, EmbeddedRows) {
  const auto& records = *NATURAL_ABUNDANCE_RECORDS;
  EXPECT_EQ(records.size(), 289u);

  const auto& h1 = records.at("H1");
  // The representative field holds either an interval or a single value. Of the 289 embedded rows,
  // 29 use the interval form, as counted at the end of this test.
  ASSERT_TRUE(std::holds_alternative<RepresentativeInterval>(h1.representative));
  EXPECT_EQ(std::get<RepresentativeInterval>(h1.representative),
            (RepresentativeInterval{0.99972, 0.99999}));
  EXPECT_EQ(h1.observed_interval, (std::pair{0.99972, 0.99999}));
  EXPECT_EQ(h1.best_measurement, 0.99984426);
  EXPECT_EQ(h1.best_measurement_uncertainty, 0.00000005);
  EXPECT_EQ(h1.best_measurement_coverage, "2s");
  EXPECT_EQ(h1.best_measurement_calibration, 'C');
  EXPECT_EQ(h1.annotations, "m");

  // Be9's row has dashes in its optional columns. They read back as an empty uncertainty in the
  // representative value and as empty optionals for everything after the best measurement.
  const auto& be9 = records.at("Be9");
  EXPECT_EQ(std::get<RepresentativeValue>(be9.representative), (RepresentativeValue{1.0, {}}));
  EXPECT_FALSE(be9.observed_interval);
  EXPECT_EQ(be9.best_measurement, 1.0);
  EXPECT_FALSE(be9.best_measurement_uncertainty);
  EXPECT_FALSE(be9.best_measurement_coverage);
  EXPECT_FALSE(be9.best_measurement_calibration);
  EXPECT_FALSE(be9.annotations);

  const auto& he3 = records.at("He3");
  EXPECT_EQ(std::get<RepresentativeValue>(he3.representative),
            (RepresentativeValue{0.000002, 0.000002}));
  EXPECT_EQ(he3.observed_interval, (std::pair{4.6e-10, 0.000041}));
  EXPECT_EQ(he3.annotations, "g,r");

  std::size_t intervals = 0;
  for (const auto& [name, rec] : records)
    intervals += std::holds_alternative<RepresentativeInterval>(rec.representative);
  EXPECT_EQ(intervals, 29u);
}

TEST(ParseF64Table, RulesOnSyntheticText) {
  // Trace of the text: the CRLF is trimmed and the blank line skipped. "lonely" has a single token
  // and is skipped. "B2" keeps its first number and ignores the extra tokens. The tab- and
  // space-padded "C3" line still parses. The second A1 line replaces the first, leaving three
  // entries.
  const std::string text = "A1 1.5\r\n\nlonely\nB2 2 extra tokens\nA1 3.25\n  C3\t-4e2  \n";
  const auto t = parse_f64_table(text);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.at("A1"), 3.25);  // last line wins
  EXPECT_EQ(t.at("B2"), 2.0);
  EXPECT_EQ(t.at("C3"), -400.0);
  EXPECT_TRUE(parse_f64_table("").empty());
  // Text that is not a number, a number with trailing characters, and the words nan and inf are
  // all refused with the same message instead of being skipped.
  for (const char* bad : {"A1 x\n", "A1 1.0.0\n", "A1 nan\n", "A1 inf\n"})
    EXPECT_EQ(panic_message([&] { parse_f64_table(bad); }), "malformed f64 in embedded data table")
        << bad;
}

TEST(ParseAbundanceRecords, FullFormat) {
  // Token layout after the name: the third and fourth tokens are a representative value and its
  // uncertainty. The fifth and sixth form a representative interval, and the seventh and eighth an
  // observed interval. Next come the best measurement and its uncertainty, then the coverage text,
  // a one-character calibration flag and the annotations. A dash marks an empty field.
  const std::string text =
      "X1 0.4 - - 0.3 0.5 0.2 0.6 0.4 0.01 2uc F g,m\r\n"
      "\n   \n"
      "X2 0.6 0.6 0.02 - - - - 0.61 - - N -\n"
      "X2 0.7 0.7 - 9 9 - - 0.7 - - - -\n";  // interval given too: column 4 unread
  // The last row of X2 has both a value and an interval: refused.
  EXPECT_EQ(panic_message([&] { parse_abundance_records(text); }),
            "X2: column 9 must be exactly one of a value or an interval");

  // Keys and texts of the records view the parsed text, so keep it alive.
  const std::string head = text.substr(0, text.rfind("X2 0.7"));
  // With the refused row cut off, X2 comes from its first row (value 0.6 with uncertainty 0.02).
  // The CRLF and the whitespace-only line in between do not count as rows.
  const auto recs = parse_abundance_records(head);
  ASSERT_EQ(recs.size(), 2u);
  const auto& x1 = recs.at("X1");
  EXPECT_EQ(std::get<RepresentativeInterval>(x1.representative), (RepresentativeInterval{0.3, 0.5}));
  EXPECT_EQ(x1.observed_interval, (std::pair{0.2, 0.6}));
  EXPECT_EQ(x1.best_measurement_coverage, "2uc");
  EXPECT_EQ(x1.best_measurement_calibration, 'F');
  EXPECT_EQ(x1.annotations, "g,m");
  const auto& x2 = recs.at("X2");
  EXPECT_EQ(std::get<RepresentativeValue>(x2.representative), (RepresentativeValue{0.6, 0.02}));
  EXPECT_EQ(x2.best_measurement, 0.61);
  EXPECT_EQ(x2.best_measurement_calibration, 'N');

  // A repeated name keeps the last row.
  const auto again = parse_abundance_records(
      "X1 1 1 - - - - - 1 - - - -\nX1 1 0.5 - - - - - 0.25 - - - -\n");
  EXPECT_EQ(again.at("X1").best_measurement, 0.25);
}

TEST(ParseAbundanceRecords, MalformedRowsAbort) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each row is refused as a whole. It may have 12 tokens instead of 13, a non-number or nan in a
  // numeric field, or an interval with only one bound. It may also have neither a representative
  // value nor an interval, a dash as the best measurement, or a calibration flag longer than one
  // character.
  const Case cases[] = {
      {"X1 1 1 - - - - - 1 - - -\n", "natural_abundance.txt line \"X1 1 1 - - - - - 1 - - -\" does not have 13 columns"},
      {"X1 1 abc - - - - - 1 - - - -\n", "malformed f64 in natural_abundance.txt"},
      {"X1 1 nan - - - - - 1 - - - -\n", "malformed f64 in natural_abundance.txt"},
      {"X1 1 - - 0.1 - - - 1 - - - -\n", "natural_abundance.txt has an interval with one bound"},
      {"X1 1 1 - - - - 0.3 1 - - - -\n", "natural_abundance.txt has an interval with one bound"},
      {"X1 1 - - - - - - 1 - - - -\n", "X1: column 9 must be exactly one of a value or an interval"},
      {"X1 1 1 - - - - - - - - - -\n", "every row has a column 6 value"},
      {"X1 1 1 - - - - - 1 - - CF -\n", "X1: calibration flag \"CF\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panic_message([&] { parse_abundance_records(c.text); }), c.message) << c.text;
}

// ---- photon coefficients ----------------------------------------------------------

TEST(MassAttenuation, EmbeddedTable) {
  // Keys are atomic numbers 1 to 100. Every table spans 1 keV to 20 MeV with strictly increasing
  // energies once duplicates have been pushed down.
  EXPECT_EQ(MASS_ATTENUATION->size(), 100u);
  std::size_t points = 0;
  for (const auto& [z, table] : *MASS_ATTENUATION) {
    points += table.size();
    EXPECT_EQ(table.energies().front(), 1000.0) << z;
    EXPECT_EQ(table.energies().back(), 2e7) << z;
    for (std::size_t i = 1; i < table.size(); ++i)
      ASSERT_LT(table.energies()[i - 1], table.energies()[i]) << z;
  }
  EXPECT_EQ(points, 6009u);
  // Lookup by atomic number yields nullptr outside 1 to 100 rather than panicking.
  EXPECT_EQ(mass_attenuation_coefficient(0), nullptr);
  EXPECT_EQ(mass_attenuation_coefficient(101), nullptr);
  ASSERT_NE(mass_attenuation_coefficient(1), nullptr);
  EXPECT_EQ(mass_attenuation_coefficient(1)->size(), 46u);
  EXPECT_EQ(mass_attenuation_coefficient(26)->size(), 48u);
  EXPECT_EQ(mass_attenuation_coefficient(100)->size(), 82u);
  // Molybdenum has three points at 20 keV: they become adjacent doubles.
  const auto& mo = mass_attenuation_coefficient(42)->energies();
  // The last of the equal points keeps the exact energy, while the earlier ones move to the
  // doubles just below it.
  const auto at = std::find(mo.begin(), mo.end(), 20000.0);
  ASSERT_NE(at, mo.end());
  EXPECT_EQ(*(at - 1), down(20000.0));
  EXPECT_EQ(*(at - 2), down(down(20000.0)));
}

// Iron's K edge: the value below the edge (53.2) sits at down(7112) and the value above it (407.7)
// at 7112 itself. A query therefore picks a side by comparing against distinct doubles.
TEST(MassAttenuation, IronEdgeInterpolation) {
  const CoefficientTable& fe = *mass_attenuation_coefficient(26);
  const auto& e = fe.energies();
  const auto edge = std::find(e.begin(), e.end(), 7112.0);
  ASSERT_NE(edge, e.end());
  const std::size_t k = static_cast<std::size_t>(edge - e.begin());
  EXPECT_EQ(e[k - 1], down(7112.0));
  EXPECT_EQ(fe.values()[k - 1], 53.2);
  EXPECT_EQ(fe.values()[k], 407.7);

  // Reference formula: linear interpolation of log value against log energy between two points.
  auto loglog = [](double x, double x0, double y0, double x1, double y1) {
    return std::exp(std::log(y0) + (std::log(x) - std::log(x0)) *
                                       ((std::log(y1) - std::log(y0)) / (std::log(x1) - std::log(x0))));
  };
  // A query exactly at the edge lands on the upper point and returns the above-edge value, with no
  // averaging across the jump.
  EXPECT_EQ(fe.interpolate(7112.0), 407.7);
  // Every tabulated point of every element reads back exactly.
  for (std::uint32_t z = 1; z <= 100; ++z) {
    const CoefficientTable& t = *mass_attenuation_coefficient(z);
    for (std::size_t i = 0; i < t.size(); ++i)
      EXPECT_EQ(t.interpolate(t.energies()[i]), t.values()[i]) << "Z " << z << " point " << i;
  }
  // 7111.9 falls in the interval ending at down(7112), so it uses the below-edge value 53.2. 7500
  // falls between 7112 and 8000. DOUBLE_EQ allows a few ulps because the library may order the
  // logarithms differently.
  EXPECT_DOUBLE_EQ(fe.interpolate(7111.9), loglog(7111.9, 6000, 84.84, down(7112.0), 53.2));
  EXPECT_DOUBLE_EQ(fe.interpolate(7500.0), loglog(7500.0, 7112, 407.7, 8000, 305.6));
  // Queries below the first energy, including negative ones, return the first value. Queries above
  // the last energy, including infinity, return the last value. NaN passes through as NaN.
  EXPECT_EQ(fe.interpolate(500.0), fe.values().front());
  EXPECT_EQ(fe.interpolate(1e8), fe.values().back());
  EXPECT_EQ(fe.interpolate(-1.0), fe.values().front());
  EXPECT_TRUE(std::isnan(fe.interpolate(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(fe.interpolate(std::numeric_limits<double>::infinity()), fe.values().back());
}

TEST(AirAbsorption, EmbeddedTable) {
  const CoefficientTable& air = *AIR_MASS_ENERGY_ABSORPTION;
  ASSERT_EQ(air.size(), 38u);
  EXPECT_EQ(air.energies().front(), 1000.0);
  EXPECT_EQ(air.values().front(), 3599.0);
  EXPECT_EQ(air.energies().back(), 2e7);
  EXPECT_EQ(air.values().back(), 0.01311);
  // Argon K edge: 133 just below 3202.9 eV, 146 at it.
  EXPECT_EQ(air.interpolate(down(3202.9)), 133.0);
  EXPECT_EQ(air.interpolate(3202.9), 146.0);
}

TEST(CoefficientTable, ConstructionAndInterpolationRules) {
  // The first 2 becomes down(2) and keeps its value 20, while the second 2 keeps 30. Values are
  // never reordered or merged, only energies are adjusted.
  const CoefficientTable t({1, 2, 2, 3}, {10, 20, 30, 40});
  EXPECT_EQ(t.energies(), (std::vector<double>{1, down(2.0), 2, 3}));
  EXPECT_EQ(t.values(), (std::vector<double>{10, 20, 30, 40}));
  EXPECT_DOUBLE_EQ(t.interpolate(down(2.0)), 20.0);

  // Out-of-order points are pushed below their upper neighbour.
  const CoefficientTable o({1, 5, 3}, {1, 1, 1});
  // 5 is not below its upper neighbour 3, so it is replaced by down(3). Its value stays as given.
  EXPECT_EQ(o.energies(), (std::vector<double>{1, down(3.0), 3}));

  // Non-positive values: linear in both.
  const CoefficientTable lin({1, 3}, {0, 4});
  // Log-log needs positive values, so a non-positive endpoint switches that interval to linear.
  // From (1, 0) to (3, 4), x = 2 gives 2. From (1, -2) to (3, 2), x = 2.5 gives -2 + 1.5 × 2 = 1.
  EXPECT_EQ(lin.interpolate(2.0), 2.0);
  const CoefficientTable neg({1, 3}, {-2, 2});
  EXPECT_EQ(neg.interpolate(2.5), 1.0);
  // A table that starts at 0 eV cannot be read log-log on its first interval.
  const CoefficientTable zero({0, 10, 100}, {1, 2, 4});
  // The first interval [0, 10] is linear, so 5 gives 1.5. The next interval [10, 100] is log-log:
  // sqrt(1000) lies halfway in log energy, giving the geometric mean of 2 and 4, which is sqrt(8).
  EXPECT_EQ(zero.interpolate(5.0), 1.5);
  EXPECT_NEAR(zero.interpolate(std::sqrt(1000.0)), std::sqrt(8.0), 1e-12);

  // Only a substring is checked because the mismatch message may carry more text. The other
  // messages are compared whole.
  EXPECT_NE(panic_message([] { CoefficientTable({1, 2, 3}, {1, 2}); })
                .find("coefficient table needs one value per energy"),
            std::string::npos);
  EXPECT_EQ(panic_message([] { CoefficientTable({1}, {1}); }),
            "coefficient table needs at least two points");
  EXPECT_EQ(panic_message([] { CoefficientTable({}, {}); }),
            "coefficient table needs at least two points");
  EXPECT_EQ(panic_message([] { CoefficientTable({1, std::nan("")}, {1, 2}); }),
            "coefficient table energies must be finite");
}

TEST(ParseMassAttenuation, SyntheticText) {
  const auto m = parse_mass_attenuation(
      "# comment\nMASS_ATTENUATION\n\nZ 3 2 10 20 1 2\nZ 4 3 1 1 5 7 8 9\nZ 3 2 10 30 3 4\n");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(3).energies(), (std::vector<double>{10, 30}));  // repeated Z: last wins
  EXPECT_EQ(m.at(4).energies()[0], down(1.0));
  // The refused rows cover too few or too many numbers for the count, a non-numeric or negative Z,
  // a count too large for its type, a bare Z and a non-numeric energy. Each message quotes the
  // line without its newline.
  for (const char* bad : {"Z 3 2 10 20 1\n", "Z 3 2 10 20 1 2 3\n", "Z x 2 10 20 1 2\n",
                          "Z -3 2 10 20 1 2\n", "Z 3 99999999999999999999 1 2\n", "Z\n",
                          "Z 3 2 10 abc 1 2\n"}) {
    const std::string line = std::string(bad).substr(0, std::string(bad).size() - 1);
    EXPECT_EQ(panic_message([&] { parse_mass_attenuation(bad); }),
              "malformed row in the embedded mu/rho table: " + line)
        << bad;
  }
}

TEST(ParseAirAbsorption, SkipsProse) {
  // Only lines whose first two tokens are numbers become points, and extra tokens are ignored, so
  // "1 2 3" gives (1, 2). The header, the blank line, "note 5" and "x 1" are skipped.
  const auto t = parse_air_absorption("Energy (eV) mu\n1 2 3\n\nnote 5\n10 20\nx 1\n");
  EXPECT_EQ(t.energies(), (std::vector<double>{1, 10}));
  EXPECT_EQ(t.values(), (std::vector<double>{2, 20}));
}

// ---- dose coefficients --------------------------------------------------------------

TEST(DoseData, EmbeddedTexts) {
  struct Case {
    std::string_view text;
    std::size_t columns;
    std::size_t rows;
    double first_ev, last_ev;
  };
  // The columns field counts the data columns after the energy. Energies are compared in eV, while
  // the texts give MeV, as the column-0 check at the end shows (1e-9 MeV becomes 1e-3 eV).
  const Case cases[] = {
      {dose::icrp74_neutrons_effective(), 6, 47, 1e-3, 2e7},
      {dose::icrp116_neutrons_effective(), 6, 68, 1e-3, 1e10},
      {dose::icrp74_photons_effective(), 6, 23, 1e4, 1e7},
      {dose::icrp116_photons_effective(), 6, 55, 1e4, 1e10},
      {dose::icrp74_neutrons_h10(), 1, 47, 1e-3, 2e7},
      {dose::icrp74_photons_h10(), 1, 25, 1e4, 1e7},
  };
  for (const auto& c : cases) {
    for (std::size_t col = 1; col <= c.columns; ++col) {
      const auto d = dose::parse_dose_data(c.text, col);
      ASSERT_EQ(d.energies.size(), c.rows);
      ASSERT_EQ(d.values.size(), c.rows);
      EXPECT_DOUBLE_EQ(d.energies.front(), c.first_ev);
      EXPECT_DOUBLE_EQ(d.energies.back(), c.last_ev);
      EXPECT_TRUE(std::is_sorted(d.energies.begin(), d.energies.end()));
    }
    // Asking for the column just past the last one gives empty vectors rather than a panic.
    const auto beyond = dose::parse_dose_data(c.text, c.columns + 1);
    EXPECT_TRUE(beyond.energies.empty() && beyond.values.empty());
  }
  const auto h10n = dose::parse_dose_data(dose::icrp74_neutrons_h10(), 1);
  EXPECT_EQ(h10n.values.front(), 6.60);
  EXPECT_EQ(h10n.values.back(), 600.0);
  const auto h10p = dose::parse_dose_data(dose::icrp74_photons_h10(), 1);
  EXPECT_EQ(h10p.values.front(), 0.061);
  EXPECT_EQ(h10p.values.back(), 25.6);
  const auto ap = dose::parse_dose_data(dose::icrp116_neutrons_effective(), 1);
  EXPECT_EQ(ap.values.front(), 3.09);
  // Column 0 is the energy column itself (MeV).
  const auto e0 = dose::parse_dose_data(dose::icrp116_neutrons_effective(), 0);
  EXPECT_EQ(e0.values.front(), 1e-9);
}

TEST(DoseData, SyntheticText) {
  const auto d = dose::parse_dose_data(
      "title\n\nEnergy A B\n1 2 3\n   \nx 1 1\n2 1 y\n0.5 7\n  3 4 5  \r\n", 2);
  EXPECT_EQ(d.energies, (std::vector<double>{1e6, 3e6}));
  EXPECT_EQ(d.values, (std::vector<double>{3, 5}));
  EXPECT_TRUE(dose::parse_dose_data("1 2\n2 3\n3 4\n", 1).energies.empty());
}

TEST(ReferenceTables, FirstUseFromManyThreads) {
  // The tables are built by whichever thread comes first; every thread sees
  // the same object.
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      const auto& nuclides = *ELEMENT_NUCLIDES;
      const auto& records = *NATURAL_ABUNDANCE_RECORDS;
      seen[i] = &nuclides;
      EXPECT_EQ(records.size(), 289u);
      EXPECT_EQ(MASS_ATTENUATION->size(), 100u);
    });
  // All threads are joined before seen is read, so every slot has been written by then.
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
