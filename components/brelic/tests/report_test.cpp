/*
 * Tests the text report of clearance results and the two warnings made across limit sets. Each
 * ClearanceResult is filled in by hand with index, per-nuclide shares, activities, limits,
 * credited and uncovered amounts; to_string must then give an exact header and table, while
 * uncovered_warning and metal_warning take a list of results and must join sets that leave out the
 * same things into one line, in the order given, or return nullopt when nothing is left out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brelic/index.hpp"
#include "clearance_fixtures.hpp"

namespace {

using namespace brelic::index;

ClearanceResult vessel() {
  // A vessel assessed against the UK out-of-scope set with the limits of the
  // worked example (Co60 0.1, Fe55 100, H3 100, Cs137 1 Bq/g).
  ClearanceResult r;
  r.limit_set = "UK_EPR16_out_of_scope";
  r.material_name = "Vessel";
  r.threshold = 1;
  const Pairs acts = {{"Co60", 1.2}, {"Fe55", 30}, {"H3", 20}, {"Cs137", 0.05}};
  const Pairs lims = {{"Co60", 0.1}, {"Cs137", 1}, {"Fe55", 100}, {"H3", 100}};
  for (const auto& [n, a] : acts) {
    double l = 0;
    for (const auto& [m, v] : lims)
      if (m == n) l = v;
    r.by_nuclide.emplace_back(n, a / l);
    r.index += a / l;
  }
  // largest_first orders each list by value, largest first, so table rows follow the ratios, not
  // the activities.
  r.by_nuclide = largest_first(r.by_nuclide);
  r.activities = largest_first(acts);
  r.limits_used = lims;
  return r;
}

TEST(ClearanceReport, WorkedExample) {
  // Share is each ratio over the index, such as 12/12.55 = 95.6 %, and 12.55 is not below
  // threshold 1, so the status reads NOT CLEARABLE.
  EXPECT_EQ(to_string(vessel()),
            "Vessel  UK_EPR16_out_of_scope: index 12.55 of 1  [NOT CLEARABLE]\n"
            "  nuclide        activity        limit    share\n"
            "  Co60                1.2          0.1   95.6%\n"
            "  Fe55                 30          100    2.4%\n"
            "  H3                   20          100    1.6%\n"
            "  Cs137              0.05            1    0.4%");
}

TEST(ClearanceReport, StatusLines) {
  ClearanceResult r;
  r.limit_set = "S";
  r.threshold = 1;
  r.index = 0.5;
  // With no material name and no rows, only the header line is printed.
  EXPECT_EQ(to_string(r), "S: index 0.5 of 1  [CLEARABLE]");
  r.index = 1;
  // Clearable needs the index strictly below the threshold: equal fails, NaN fails, and
  // out_of_scope replaces the status whatever the index.
  EXPECT_EQ(to_string(r), "S: index 1 of 1  [NOT CLEARABLE]");
  r.index = std::nan("");
  EXPECT_EQ(to_string(r), "S: index nan of 1  [NOT CLEARABLE]");
  r.index = 7;
  r.out_of_scope = true;
  EXPECT_EQ(to_string(r), "S: index 7 of 1  [OUT OF SCOPE (every radionuclide is short lived)]");
}

TEST(ClearanceReport, TenRowsCreditsAndUncovered) {
  ClearanceResult r;
  r.limit_set = "S";
  for (int i = 0; i < 25; ++i) {
    const std::string n = fmt::format("Xx{}", i);
    r.by_nuclide.emplace_back(n, 25.0 - i);
    r.activities.emplace_back(n, 25.0 - i);
    r.limits_used.emplace_back(n, 1.0);
    r.index += 25.0 - i;
  }
  const std::string text = to_string(r);
  // Only the ten largest shares get rows, Xx0 to Xx9: header, column line and ten rows make eleven
  // newlines.
  EXPECT_NE(text.find("\n  Xx9 "), std::string::npos);
  EXPECT_EQ(text.find("\n  Xx10 "), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);

  // A credited daughter shows only the part charged against its own limit; a
  // long name pushes the row right.
  ClearanceResult c;
  c.limit_set = "S";
  c.index = 50;
  c.by_nuclide = {{"Ba137_m1_longname", 50}};
  c.activities = {{"Ba137_m1_longname", 2.5}, {"Cs137", 2}};
  c.credited = {{"Ba137_m1_longname", 2.0}};
  c.uncovered = {{"Ag108", 0.04}, {"Ag110", 0.0055}};
  c.activities.emplace_back("Ag108", 0.04);
  c.activities.emplace_back("Ag110", 0.0055);
  const std::string ct = to_string(c);
  // The row shows 2.5 − 2.0 credited = 0.5; with no limits_used entry the limit prints nan, and 50
  // of index 50 is 100 %.
  EXPECT_NE(ct.find("\n  Ba137_m1_longname          0.5          nan  100.0%"), std::string::npos) << ct;
  // Uncovered activity 0.0455 over total activity 4.5455 gives 1.00 %.
  EXPECT_NE(ct.find("\n  2 nuclide(s) with no limit, 1.00% of total activity\n"), std::string::npos) << ct;
  EXPECT_TRUE(ct.ends_with("\n  the material clears only if Ag108 and Ag110 are cleared by other means")) << ct;
}

// Aluminium whose only activity is Al-26, which the set gives no limit: the
// index is 0 and the result reads clearable, so the report says what that
// leaves to other means.
ClearanceResult aluminium(const std::string& set = "IAEA_RS_G_1_7") {
  ClearanceResult r;
  r.limit_set = set;
  r.activities = {{"Al26", 11.4e3}, {"Al27", 0.0}};
  r.uncovered = {{"Al26", 11.4e3}};
  return r;
}

TEST(ClearanceReport, ActivityWithoutALimitClearsOnlyByOtherMeans) {
  // The threshold left at its default prints as 1, and Al27's zero activity leaves Al26 at 100 %
  // of the total.
  EXPECT_EQ(to_string(aluminium()),
            "IAEA_RS_G_1_7: index 0 of 1  [CLEARABLE]\n"
            "  1 nuclide(s) with no limit, 100.00% of total activity\n"
            "  the material clears only if Al26 is cleared by other means");
  // Out of scope, the regulation does not apply at all: nothing is left to other means.
  auto out = aluminium();
  out.out_of_scope = true;
  // Out of scope, the line leaving nuclides to other means is dropped.
  EXPECT_TRUE(to_string(out).ends_with("100.00% of total activity")) << to_string(out);
  // Beyond five nuclides the rest are counted.
  ClearanceResult many;
  many.limit_set = "S";
  for (int i = 0; i < 7; ++i) {
    many.uncovered.emplace_back(fmt::format("Xx{}", i), 7.0 - i);
    many.activities.emplace_back(fmt::format("Xx{}", i), 7.0 - i);
  }
  // Only five uncovered names are listed; the rest are counted.
  EXPECT_TRUE(to_string(many).ends_with(
      "\n  the material clears only if Xx0, Xx1, Xx2, Xx3, Xx4 and 2 more are cleared by other means"))
      << to_string(many);
}

TEST(ClearanceReport, UncoveredWarningNamesTheNuclidesAndTheirShare) {
  struct Case {
    const char* what;
    std::vector<ClearanceResult> results;
    std::optional<std::string> warning;
  };
  ClearanceResult covered = aluminium("Covered");
  covered.uncovered.clear();
  ClearanceResult two = aluminium("Two");
  two.activities = {{"Al26", 3.0}, {"Be10", 1.0}, {"Co60", 4.0}};
  two.uncovered = {{"Al26", 3.0}, {"Be10", 1.0}};
  ClearanceResult scope = aluminium("Scope");
  scope.out_of_scope = true;
  ClearanceResult many;
  many.limit_set = "Many";
  for (int i = 0; i < 7; ++i) {
    many.uncovered.emplace_back(fmt::format("Xx{}", i), 1.0);
    many.activities.emplace_back(fmt::format("Xx{}", i), 1.0);
  }
  many.activities.emplace_back("Co60", 3.0);
  // Shares use each result's total activity: Two totals 8, so Al26 is 3/8 = 37.5 % and Be10 12.5
  // %; Many totals 10 with Co60, so each Xx is 10 % and the two beyond five together 20 %. Covered
  // and out-of-scope results add nothing, and sets whose left-out nuclides and shares match share
  // one line in plural wording.
  const std::vector<Case> cases = {
      {"nothing left out", {covered, scope}, std::nullopt},
      {"one set",
       {aluminium()},
       "the clearance index against IAEA_RS_G_1_7 leaves out Al26 (100% of the activity), which has no limit in the "
       "set: the material clears only if Al26 is cleared by other means"},
      {"sets leaving out the same share share a line, in the order given",
       {aluminium("B"), covered, two, aluminium("A")},
       "the clearance indices against B and A leave out Al26 (100% of the activity), which has no limit in these "
       "sets: the material clears only if Al26 is cleared by other means\n"
       "the clearance index against Two leaves out Al26 (37.5% of the activity) and Be10 (12.5%), which have no "
       "limit in the set: the material clears only if Al26 and Be10 are cleared by other means"},
      {"five named, the rest counted with their share",
       {many},
       "the clearance index against Many leaves out Xx0 (10% of the activity), Xx1 (10%), Xx2 (10%), Xx3 (10%), Xx4 "
       "(10%) and 2 more (20%), which have no limit in the set: the material clears only if Xx0, Xx1, Xx2, Xx3, Xx4 "
       "and 2 more are cleared by other means"},
  };
  for (const auto& c : cases) EXPECT_EQ(uncovered_warning(c.results), c.warning) << c.what;
}

TEST(ClearanceReport, MetalWarningNamesTheNuclidesAndMetalTrue) {
  auto assessed = [](const char* set, std::vector<std::string> unused) {
    ClearanceResult r;
    r.limit_set = set;
    r.metal_limit_unused = std::move(unused);
    return r;
  };
  const struct {
    const char* what;
    std::vector<ClearanceResult> results;
    std::optional<std::string> warning;
  } cases[] = {
      {"none left out", {assessed("NRC_long", {}), assessed("EU", {})}, std::nullopt},
      {"one set, one nuclide",
       {assessed("NRC_long", {"Nb94"})},
       "the clearance index against NRC_long is without the set's activated-metal limit for Nb94: if the material is "
       "activated metal, pass metal=True"},
      {"sets with the same nuclides share a line, in the order given",
       {assessed("NRC_long", {"C14", "Nb94"}), assessed("NRC_short_A", {"Ni63"}), assessed("EU", {}),
        assessed("NRC_short_B", {"Ni63"})},
       "the clearance index against NRC_long is without the set's activated-metal limits for C14 and Nb94: if the "
       "material is activated metal, pass metal=True\n"
       "the clearance indices against NRC_short_A and NRC_short_B are without these sets' activated-metal limits "
       "for Ni63: if the material is activated metal, pass metal=True"},
  };
  for (const auto& c : cases) EXPECT_EQ(metal_warning(c.results), c.warning) << c.what;
}

}  // namespace
