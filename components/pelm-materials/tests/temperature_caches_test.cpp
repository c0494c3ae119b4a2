// Temperature resolution, consistency of the loaded data and cache clearing.
#include <gtest/gtest.h>

#include "material_fixtures.hpp"

namespace {

using material_test::labels_only;
using material_test::sum_material;
using pelm_materials::material::Material;

// The fixed prefix of the not-specified error; the tests append the loaded labels, sorted, so B10
// holding "600" and "294" gives "[\"294\", \"600\"]".
const char* NOT_SPECIFIED =
    "Temperature not specified or not available. Please provide a temperature argument, set material.temperature to an "
    "available value, or ensure nuclide data has only one temperature. Available temperatures: ";

// With neither a request nor a material label, a label resolves only when all loaded nuclides
// carry the same single one, and that label is then adopted by the material.
TEST(ResolveTemperature, WithoutRequestOrMaterialLabel) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> nuclides;
    const char* result;  // null: fails with the not-specified message + list
    const char* list;
  } cases[] = {
      {"two labels", {{"600", "294"}}, nullptr, "[\"294\", \"600\"]"},
      {"none loaded", {}, nullptr, "[]"},
      {"one label", {{"294"}, {"294"}}, "294", nullptr},
  };
  for (const auto& c : cases) {
    Material m = sum_material({{"B10", 0.1}, {"Fe56", 0.1}});
    const char* names[] = {"B10", "Fe56"};
    // Case i's labels go to names[i], so "none loaded" gives no nuclide any data and "one label"
    // gives both "294".
    for (std::size_t i = 0; i < c.nuclides.size(); ++i) m.nuclides[names[i]] = labels_only(c.nuclides[i]);
    auto r = m.resolve_temperature(std::nullopt);
    if (c.result) {
      ASSERT_TRUE(r) << c.label;
      EXPECT_EQ(*r, c.result);
      EXPECT_EQ(m.temperature, c.result);
      // Adopting "294" also sets the kelvin value to 294.0.
      EXPECT_EQ(m.temperature_kelvin, 294.0);
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().message(), std::string(NOT_SPECIFIED) + c.list) << c.label;
      // A failed resolution leaves the material label empty.
      EXPECT_EQ(m.temperature, "") << c.label;
    }
  }
}

TEST(ResolveTemperature, RequestedAndMaterialLabels) {
  Material m = sum_material({{"B10", 0.1}});
  m.nuclides["B10"] = labels_only({"294", "600"});
  // " 450 K" is trimmed and its unit dropped, and 450 lies inside the 294 K to 600 K range the
  // data covers, so it is returned.
  EXPECT_EQ(*m.resolve_temperature(" 450 K"), "450");  // a blend, the requested label returned
  EXPECT_EQ(m.temperature, "");                         // not adopted
  auto out = m.resolve_temperature("900");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Temperature '900' (900 K) is outside the range this nuclear data covers, 294 K to 600 K. Available "
            "temperatures: [294, 600]");
  // "600K" is normalised to "600", a label the loaded data carries, so resolution with no request
  // returns it.
  m.assign_temperature("600K");
  EXPECT_EQ(*m.resolve_temperature(std::nullopt), "600");
  // 1000 K lies above the 600 K ceiling, so resolving from the material label fails.
  m.assign_temperature("1000");
  EXPECT_FALSE(m.resolve_temperature(std::nullopt));
  // Without data any label goes, and a request is returned untested.
  Material bare = sum_material({{"B10", 0.1}});
  bare.assign_temperature("hot");
  EXPECT_EQ(*bare.resolve_temperature(std::nullopt), "hot");
  // A blank request yields an empty label rather than the material's "hot".
  EXPECT_EQ(*bare.resolve_temperature("  "), "");
}

TEST(TemperatureConsistency, CommonLabelAndRange) {
  Material m = sum_material({{"A1", 0.1}});
  EXPECT_TRUE(m.validate_temperature_consistency());  // nothing loaded

  m.nuclides["A1"] = labels_only({"600", "294"});
  m.nuclides["B10"] = labels_only({"600"});
  // A1 and B10 share "600" and no material label is set yet, so this passes.
  EXPECT_TRUE(m.validate_temperature_consistency());
  m.assign_temperature("294");
  auto r = m.validate_temperature_consistency();
  ASSERT_FALSE(r);
  // 294 K lies below B10's only label, 600.
  EXPECT_EQ(r.error().message(), "Material temperature '294' is outside the range these nuclides cover: B10 has ['600']");

  m.nuclides["C12"] = labels_only({"900", "1200"});
  // C12 shares no label with the others, and this error wins over the range error for "294", so
  // the common-label check comes first; labels sort as strings, putting "1200" before "900".
  r = m.validate_temperature_consistency();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Material 'unnamed' has nuclides with incompatible temperature data. No common temperature found across "
            "all nuclides.\n"
            "  A1: ['294', '600']\n"
            "  B10: ['600']\n"
            "  C12: ['1200', '900']\n"
            "All nuclides in a material must have at least one common temperature.");
  m.name = "steel";
  // Once the material has a name, the message uses it in place of 'unnamed'.
  EXPECT_TRUE(m.validate_temperature_consistency().error().message().starts_with("Material 'steel' has"));
}

TEST(Caches, InvalidationAndRelease) {
  Material m = sum_material({{"B10", 0.1}});
  m.nuclides["B10"] = labels_only({"294"});
  m.photon_data["B"] = "endf-b8.1";
  // fill sets every cache that cleared checks, so each clearing call below is tested against the
  // same full state.
  auto fill = [](Material& x) {
    x.unified_grid = {1.0, 2.0};
    x.macroscopic_xs_neutron[1] = {1.0, 1.0};
    x.macroscopic_xs_neutron_total_by_nuclide = std::vector<std::vector<double>>{{1.0}};
    x.sorted_nuclide_keys = std::vector<std::string>{"B10"};
    x.fast_xs = pelm_materials::material::MaterialFastXS::new_({1.0, 2.0}, {1.0, 1.0});
    x.per_nuclide_xs.emplace(std::vector<std::int32_t>{1},
                             std::make_shared<const pelm_materials::material::MicroscopicXS>());
  };
  auto cleared = [](const Material& x) {
    return x.unified_grid.empty() && x.macroscopic_xs_neutron.empty() && !x.macroscopic_xs_neutron_total_by_nuclide &&
           !x.sorted_nuclide_keys && !x.fast_xs && !x.per_nuclide_xs;
  };
  fill(m);
  ASSERT_TRUE(m.fast_xs);
  m.invalidate_temperature_caches();
  EXPECT_TRUE(cleared(m));
  // Invalidating the temperature caches keeps the loaded nuclide data.
  EXPECT_EQ(m.nuclides.size(), 1u);
  fill(m);
  m.invalidate_xs_cache();
  EXPECT_TRUE(cleared(m));
  fill(m);
  m.release_nuclear_data();
  EXPECT_TRUE(cleared(m));
  // Releasing nuclear data also drops the nuclides, while photon_data is kept.
  EXPECT_TRUE(m.nuclides.empty());
  EXPECT_EQ(m.photon_data.at("B"), "endf-b8.1");
}

}  // namespace
