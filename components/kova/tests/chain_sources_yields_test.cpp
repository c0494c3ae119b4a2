// Decay sources and fission yields read from hand-made rows.
#include <map>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"

using namespace kova;
using namespace kova::fixture;

namespace {

// Gives every test one decay record, Co60, which the sources rows name. The yields tests also
// start from these sections, so any U235 record they find must come from yields rows alone.
chain_arrow::ChainSections with_nuclides() {
  chain_arrow::ChainSections s;
  s.decay["nuclides.arrow"] =
      ipc_file({{"name", utf8, R"(["Co60"])"}, {"half_life", f64, "[1.0]"}, {"decay_energy", f64, "[1.0]"}});
  return s;
}

// One sources row: a discrete line set of three lines, every optional column
// null, with `overrides` (column -> JSON of the one-row column) applied.
std::string sources_row(const std::map<std::string, std::string>& overrides) {
  // Holds every sources column as name, type and one-row JSON. An override replaces only the JSON
  // and keeps the column's name and type, so a test can swap values but never the column's type.
  std::vector<Column> cols = {
      {"nuclide", utf8, R"(["Co60"])"},
      {"particle", utf8, R"(["photon"])"},
      {"type", utf8, R"(["discrete"])"},
      {"energies", list_f64(), "[[1.0, 2.0, 3.0]]"},
      {"intensities", list_f64(), "[[0.1, 0.2, 0.3]]"},
      {"interpolation", i32, "[null]"},
      {"radiation", utf8, "[null]"},
      {"normalization", f64, "[null]"},
      {"normalization_uncertainty", f64, "[null]"},
      {"intensity_uncertainties", list_f64(), "[null]"},
      {"energy_uncertainties", list_f64(), "[null]"},
      {"covariance_ls", i32, "[null]"},
      {"covariance_lb", i32, "[null]"},
      {"covariance_energies", list_f64(), "[null]"},
      {"covariance_values", list_f64(), "[null]"},
  };
  // Overrides are matched by column name. A key that names no column here is silently ignored
  // rather than added.
  for (auto& c : cols) {
    if (auto it = overrides.find(c.name); it != overrides.end()) c.json = it->second;
  }
  return ipc_file(cols);
}

// Parses the whole chain from in-memory IPC bytes with the given sources row. Callers check the
// Result and compare the error text word for word.
Result<chain_arrow::ChainParts> read_sources(const std::map<std::string, std::string>& overrides) {
  auto s = with_nuclides();
  s.decay["sources.arrow"] = sources_row(overrides);
  return chain_arrow::parse_chain_parts_from_bytes(s);
}

// Each case overrides a few columns of the default three-line discrete row and expects one exact
// message. The first case shows that a covariance on an empty row is reported before the unknown
// type is.
TEST(DecaySources, Messages) {
  struct Case {
    std::map<std::string, std::string> row;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"energies", "[[]]"}, {"intensities", "[[]]"}, {"covariance_lb", "[5]"}},
       "sources.arrow: a row of Co60 with no energies or intensities states a covariance, which has "
       "nothing to cover"},
      {{{"energies", "[[]]"}, {"intensities", "[[]]"}, {"covariance_values", "[[]]"}},
       "sources.arrow: a row of Co60 with no energies or intensities states a covariance, which has "
       "nothing to cover"},
      {{{"intensities", "[[0.1, 0.2]]"}, {"type", R"(["bogus"])"}},
       "sources.arrow: a row of Co60 has 3 energies and 2 intensities, which must pair one to one"},
      {{{"type", R"(["tabular"])"}, {"interpolation", "[0]"}},
       "sources.arrow: a tabular row of Co60 carries interpolation code 0, which is not an ENDF law (1 to 5)"},
      {{{"type", R"(["tabular"])"}, {"interpolation", "[6]"}, {"energy_uncertainties", "[[]]"}},
       "sources.arrow: a tabular row of Co60 carries interpolation code 6, which is not an ENDF law (1 to 5)"},
      {{{"interpolation", "[2]"}},
       "sources.arrow: a discrete row of Co60 carries interpolation code 2, which only a tabular row can have"},
      {{{"type", R"(["Discrete"])"}},
       "sources.arrow: a row of Co60 has type 'Discrete', expected 'discrete' or 'tabular'"},
      {{{"intensity_uncertainties", "[[0.01, 0.02]]"}},
       "sources.arrow: a row of Co60 has 3 lines and 2 intensity_uncertainties, which must pair one to one"},
      {{{"type", R"(["tabular"])"}, {"energy_uncertainties", "[[]]"}},
       "sources.arrow: a tabular row of Co60 carries energy_uncertainties, which only lines have"},
      {{{"covariance_lb", "[5]"}, {"covariance_energies", "[[1.0]]"}},
       "sources.arrow: a row of Co60 gives its covariance only in part; covariance_lb, covariance_energies "
       "and covariance_values go together"},
      {{{"covariance_ls", "[1]"}},
       "sources.arrow: a row of Co60 gives its covariance only in part; covariance_lb, covariance_energies "
       "and covariance_values go together"},
      {{{"type", R"(["tabular"])"}, {"covariance_lb", "[5]"}, {"covariance_energies", "[[1.0, 2.0]]"},
        {"covariance_values", "[[1.0]]"}},
       "sources.arrow: a tabular row of Co60 has 2 covariance_energies and 1 covariance_values, which must "
       "pair one to one"},
  };
  // ASSERT_FALSE ends the test at the first row that parses. The expected message is streamed so
  // the failure names the case that slipped through.
  for (const auto& c : cases) {
    auto r = read_sources(c.row);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Each read below replaces r, so every check sees only its own row.
TEST(DecaySources, Accepted) {
  // Empty row with an unknown type and no covariance: skipped.
  auto r = read_sources({{"energies", "[[]]"}, {"intensities", "[[]]"}, {"type", R"(["zzz"])"}});
  // An error message is only read after a failed parse, because the streamed text is evaluated
  // only when the assertion fails.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->nuclides.at("Co60").sources.empty());

  // Interpolation laws: ENDF law minus one; none gives 255.
  for (auto [law, code] : std::vector<std::pair<std::string, int>>{{"[2]", 1}, {"[5]", 4}, {"[null]", 255}}) {
    // The type override is needed because a discrete row rejects any interpolation code, as the
    // Messages cases show.
    r = read_sources({{"type", R"(["tabular"])"}, {"interpolation", law}});
    ASSERT_TRUE(r) << r.error().message();
    // std::get throws if the distribution is not a TabularSpectrum, so this also checks that the
    // tabular type reached the parsed source.
    const auto& d = std::get<chain::TabularSpectrum>(r->nuclides.at("Co60").sources.at(0).distribution);
    EXPECT_EQ(d.interpolation, code) << law;
  }

  // Only a normalisation: a block with just that.
  r = read_sources({{"normalization", "[0.5]"}, {"radiation", R"(["gamma"])"}});
  // A non-null normalization alone is enough to create an uncertainty block. The optional
  // radiation column passes through as given.
  ASSERT_TRUE(r) << r.error().message();
  const auto& src = r->nuclides.at("Co60").sources.at(0);
  ASSERT_TRUE(src.uncertainty);
  // The expected block holds 0.5 and leaves its other four fields null. This shows that one column
  // does not force the rest to be filled in.
  EXPECT_TRUE(*src.uncertainty == (chain::DecaySourceUncertainty{0.5, std::nullopt, std::nullopt,
                                                                 std::nullopt, std::nullopt}));
  EXPECT_EQ(src.radiation, "gamma");

  // Every uncertainty column null: no block.  Discrete covariance lengths are
  // not compared.
  r = read_sources({});
  // This is the default row: discrete, three lines, every optional column null.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->nuclides.at("Co60").sources.at(0).uncertainty);
  // The same lb, energies and values that the Messages test rejects for a tabular row (2 energies
  // against 1 value) are accepted here, because the row is discrete. Adding covariance_ls
  // completes the set.
  r = read_sources({{"covariance_lb", "[5]"}, {"covariance_energies", "[[1.0, 2.0]]"},
                    {"covariance_values", "[[1.0]]"}, {"covariance_ls", "[0]"}});
  ASSERT_TRUE(r) << r.error().message();
  const auto& cov = r->nuclides.at("Co60").sources.at(0).uncertainty->covariance;
  // The expected value lists 5 and then 0, in the order covariance_lb and covariance_ls were
  // given.
  EXPECT_EQ(cov, (chain::SourceCovariance{5, 0, {1.0, 2.0}, {1.0}}));
}

// The file carries only the five required columns, with every optional column left out.
TEST(DecaySources, OptionalColumnsMayBeMissingButNotMistyped) {
  auto s = with_nuclides();
  s.decay["sources.arrow"] = ipc_file({{"nuclide", utf8, R"(["Co60"])"},
                                       {"particle", utf8, R"(["photon"])"},
                                       {"type", utf8, R"(["tabular"])"},
                                       {"energies", list_f64(), "[[1.0]]"},
                                       {"intensities", list_f64(), "[[2.0]]"}});
  // A parse that still succeeds shows that a missing optional column is read as null throughout.
  auto r = chain_arrow::parse_chain_parts_from_bytes(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<chain::TabularSpectrum>(r->nuclides.at("Co60").sources[0].distribution).interpolation,
            chain::NO_INTERPOLATION_LAW);
}

// ---- fission yields -------------------------------------------------------------

std::string yields_file(const std::string& nuclides, const std::string& energies, const std::string& products,
                        const std::string& yields) {
  // Builds one row per (nuclide, energy). The products and yields lists may differ in length.
  return ipc_file({{"nuclide", utf8, nuclides},
                   {"energy", f64, energies},
                   {"products", list_str(), products},
                   {"yields", list_f64(), yields}});
}

// Evaluated rows of U235 with null interpolation; `kinds` etc. are JSON
// columns of the same length.
std::string evaluated_file(const std::string& kinds, const std::string& energies, const std::string& products,
                           const std::string& yields, const std::string& uncertainties) {
  // A comma in the kinds JSON is taken to mean two rows, so this helper supports only one or two
  // rows. The second row gets interpolation 2 and the first gets null.
  const bool two = kinds.find(',') != std::string::npos;
  return ipc_file({{"nuclide", utf8, two ? R"(["U235", "U235"])" : R"(["U235"])"},
                   {"energy", f64, energies},
                   {"kind", utf8, kinds},
                   {"interpolation", i32, two ? "[null, 2]" : "[null]"},
                   {"products", list_str(), products},
                   {"yields", list_f64(), yields},
                   {"yield_uncertainties", list_f64(), uncertainties}});
}

TEST(FissionYields, SortedSetsPairsAndAliases) {
  auto s = with_nuclides();
  // The 2e6 row comes first in the file but last in the set. The B row pairs three products with
  // two yields.
  s.fission_yields["fission_yields.arrow"] =
      yields_file(R"(["U235", "U235", "U235", "Pu239"])", "[2e6, 0.0253, 0.0253, 0.0253]",
                  R"([["A1"], ["B1", "B2", "B3"], ["C1"], ["D1"]])", "[[1.0], [0.1, 0.2], [0.3], [0.4]]");
  // U233 points at U235, and Np237 points at U233, an alias of an alias. Cm244 points at Xx1,
  // which has no yields.
  s.fission_yields["aliases.arrow"] = ipc_file({{"nuclide", utf8, R"(["U233", "Np237", "Cm244"])"},
                                                {"fission_yield_parent", utf8, R"(["U235", "U233", "Xx1"])"}});
  auto r = chain_arrow::parse_chain_parts_from_bytes(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->has_fission_yields);
  const auto& set = *r->nuclides.at("U235").fission_yields;
  // There are three entries, one per U235 row: the two rows at 0.0253 eV are not merged.
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.entries()[0].energy, 0.0253);
  EXPECT_EQ(set.entries()[0].yields,
            (std::vector<std::pair<std::string, double>>{{"B1", 0.1}, {"B2", 0.2}}));  // B3 has no yield
  EXPECT_EQ(set.entries()[1].yields[0].first, "C1");  // equal energies keep file order
  EXPECT_EQ(set.entries()[2].energy, 2e6);
  // U235 has no nuclides.arrow row, so its record carries no half-life.
  EXPECT_FALSE(r->nuclides.at("U235").half_life);  // created by its yields rows
  // Aliases share the very same set, also through an alias of an alias.
  EXPECT_EQ(r->nuclides.at("U233").fission_yields.get(), &set);
  EXPECT_EQ(r->nuclides.at("Np237").fission_yields.get(), &set);
  EXPECT_FALSE(r->nuclides.contains("Cm244"));  // parent unknown: skipped
}

TEST(FissionYields, EvaluatedYieldsAttachAndMessages) {
  // The base yields give one U235 row at 0.0253 eV, which the evaluated rows must match.
  const auto yields = yields_file(R"(["U235"])", "[0.0253]", R"([["Cs137", "I135"]])", "[[0.06, 0.06]]");
  auto read = [&](const std::string& evaluated) {
    auto s = with_nuclides();
    s.fission_yields["fission_yields.arrow"] = yields;
    s.fission_yields["evaluated_yields.arrow"] = evaluated;
    return chain_arrow::parse_chain_parts_from_bytes(s);
  };
  const std::string two = R"([["Cs137", "I135"]])";
  // The independent row has two products with uncertainties [0.001, null]. The cumulative row has
  // one product and a null uncertainty list, which becomes one empty optional per product.
  auto ok = read(evaluated_file(R"(["independent", "cumulative"])", "[0.0253, 0.0253]",
                                R"([["Cs137", "I135"], ["Cs137"]])", "[[0.06, 0.05], [0.07]]",
                                "[[0.001, null], null]"));
  ASSERT_TRUE(ok) << ok.error().message();
  const auto& entry = ok->nuclides.at("U235").fission_yields->entries()[0];
  ASSERT_TRUE(entry.independent && entry.cumulative);
  EXPECT_EQ(entry.independent->uncertainties, (std::vector<std::optional<double>>{0.001, std::nullopt}));
  EXPECT_EQ(entry.cumulative->uncertainties, (std::vector<std::optional<double>>{std::nullopt}));
  // The first row's null interpolation stays empty. The second row's 2 is kept as given.
  EXPECT_FALSE(entry.independent->interpolation);
  EXPECT_EQ(entry.cumulative->interpolation, 2);

  // Messages for this file are prefixed with its directory and file name.
  const std::string label = "fission_yields/evaluated_yields.arrow";
  struct Case {
    std::string file;
    std::string message;
  };
  // 0.025300000000000003 is a different double from 0.0253, so it finds no matching row, just as
  // 1e6 does. The energy is printed with full precision, and 1e6 appears as 1000000.
  const std::vector<Case> cases = {
      {evaluated_file(R"(["independent"])", "[0.0253]", two, "[[0.06, null]]", "[null]"),
       label + ": U235 independent at 0.0253 eV has a null yield"},
      {evaluated_file(R"(["independent"])", "[0.0253]", two, "[[0.06, 0.05]]", "[[0.1, 0.2, 0.3]]"),
       label + ": U235 independent at 0.0253 eV has 2 products, 2 yields and 3 uncertainties"},
      {evaluated_file(R"(["independent"])", "[0.025300000000000003]", two, "[[0.06, 0.05]]", "[null]"),
       label + ": U235 at 0.025300000000000003 eV has no row in fission_yields/fission_yields.arrow to belong to"},
      {evaluated_file(R"(["independent"])", "[1e6]", two, "[[0.06, 0.05]]", "[null]"),
       label + ": U235 at 1000000 eV has no row in fission_yields/fission_yields.arrow to belong to"},
      {evaluated_file(R"(["Independent"])", "[0.0253]", two, "[[0.06, 0.05]]", "[null]"),
       label + ": unknown kind \"Independent\" for U235 at 0.0253 eV (expected independent or cumulative)"},
  };
  // Each case replaces only the evaluated file. The base yields stay the same.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = read(cases[i].file);
    ASSERT_FALSE(r) << cases[i].message;
    EXPECT_EQ(r.error().message(), cases[i].message);
  }
  // An independent and a cumulative row may share an energy, as shown above, but two cumulative
  // rows at 0.0253 eV may not.
  auto twice = read(evaluated_file(R"(["cumulative", "cumulative"])", "[0.0253, 0.0253]",
                                   R"([["Cs137"], ["Cs137"]])", "[[0.06], [0.06]]", "[null, null]"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), label + ": U235 has two cumulative rows at 0.0253 eV");
}

}  // namespace
