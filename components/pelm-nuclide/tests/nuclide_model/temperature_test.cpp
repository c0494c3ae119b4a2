#include "pelm_nuclide/temperature.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace pelm_nuclide::temperature;
using Labels = std::vector<std::string>;

TEST(StripK, CanonicalForms) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {" 294K ", "294"},       {"294 K", "294"},  {"294KK", "294"},        {"294k", "294k"},
      {"\t600K\n", "600"},     {"", ""},          {"K", ""},               {"293.6", "293.6"},
      {"\xC2\xA0" "294K\xE3\x80\x80", "294"},  // no-break space and ideographic space
      {"\xC2" "294", "\xC2" "294"},               // a broken UTF-8 lead byte is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(strip_k(c.in), c.out) << '"' << c.in << '"';
}

TEST(LabelToKelvin, ParsesCanonicalNumbers) {
  EXPECT_EQ(label_to_kelvin(" 294K"), 294.0);
  EXPECT_EQ(label_to_kelvin("2.5e2"), 250.0);
  EXPECT_TRUE(std::isinf(*label_to_kelvin("Infinity")));
  EXPECT_TRUE(std::isnan(*label_to_kelvin("NaN K")));
  EXPECT_FALSE(label_to_kelvin("294k"));
  EXPECT_FALSE(label_to_kelvin("hot"));
  EXPECT_FALSE(label_to_kelvin(""));
}

TEST(Resolve, ExactAndBlend) {
  EXPECT_EQ(resolve("600K", Labels{"294K", "600K", "900K"}), TemperatureSource(Exact{1}));
  // Positions refer to the caller's unsorted list.
  EXPECT_EQ(resolve("600", Labels{"900K", "294K", "600K"}), TemperatureSource(Exact{2}));
  EXPECT_EQ(resolve("450", Labels{"294K", "600K"}), TemperatureSource(Blend{0, 1, (450.0 - 294.0) / (600.0 - 294.0)}));
  EXPECT_EQ(resolve("450", Labels{"600K", "bogus", "294K"}),
            TemperatureSource(Blend{2, 0, (450.0 - 294.0) / (600.0 - 294.0)}));
  // Within 1e-6 K of an end is exact, even just outside.
  EXPECT_EQ(resolve("294.0000005", Labels{"294K"}), TemperatureSource(Exact{0}));
  // Equal kelvin values: exact picks the first in list order; a blend takes
  // the last of the group below and the first of the group above.
  EXPECT_EQ(resolve("294", Labels{"294.0", "294K"}), TemperatureSource(Exact{0}));
  const auto b = resolve("400", Labels{"294", "294K", "600", "600K"});
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<Blend>(*b).lower, 1u);
  EXPECT_EQ(std::get<Blend>(*b).upper, 2u);
}

TEST(Resolve, WholeKelvinLabelsNameEveryRequestThatRoundsToThem) {
  // Data processed at 293.6 K is stored as "294"; a request at 293.6 K is
  // that data, not a request below the range.
  EXPECT_EQ(resolve("293.6", Labels{"294", "600", "900"}), TemperatureSource(Exact{0}));
  EXPECT_EQ(resolve("293.9999", Labels{"294K", "600K"}), TemperatureSource(Exact{0}));
  EXPECT_EQ(resolve("600.4", Labels{"294", "600", "900"}), TemperatureSource(Exact{1}));
  EXPECT_EQ(resolve("900.0000000000001", Labels{"294", "600", "900"}), TemperatureSource(Exact{2}));
  // Halfway rounds away from the label below.
  EXPECT_EQ(resolve("294.5", Labels{"294", "600"}), TemperatureSource(Blend{0, 1, (294.5 - 294.0) / (600.0 - 294.0)}));
}

TEST(FindLabel, EveryRequestThatResolvesExactlyFindsItsLabel) {
  struct Case {
    std::string request;
    Labels labels;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"600", {"294", "600", "900"}, 1},
      {"600K", {"294", "600", "900"}, 1},
      {"600.0000000000001", {"294", "600", "900"}, 1},
      {"600.0000005", {"294K", "600K", "900K"}, 1},
      {"293.6", {"294", "600"}, 0},
      // A synthesised label is found by its own text first.
      {"450", {"294", "450", "600"}, 1},
      {"450", {"294", "600"}, std::nullopt},
      {"1000", {"294", "600"}, std::nullopt},
      {"hot", {"294", "600"}, std::nullopt},
      {"", {"294"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_label(c.request, c.labels), c.index) << c.request;
}

TEST(Resolve, Errors) {
  struct Case {
    std::string request;
    Labels available;
    std::string message;
  };
  const Case cases[] = {
      {"hot", {}, "Temperature 'hot' is not a number"},
      {" 294k ", {"294K"}, "Temperature '294k' is not a number"},
      {"294", {}, "Temperature '294' cannot be resolved: this nuclear data carries no temperatures"},
      {"294", {"a", "b", "294k"}, "Temperature '294' cannot be resolved: this nuclear data carries no temperatures"},
      {"1000K", {"600K", "294K", "294K"},
       "Temperature '1000' (1000 K) is outside the range this nuclear data covers, 294 K to 600 K. Available "
       "temperatures: [294K, 600K]"},
      {"293.4999", {"294K", "600K"},
       "Temperature '293.4999' (293.4999 K) is outside the range this nuclear data covers, 294 K to 600 K. "
       "Available temperatures: [294K, 600K]"},
      // Rounding names only whole-kelvin labels.
      {"293.6", {"293.7", "600K"},
       "Temperature '293.6' (293.6 K) is outside the range this nuclear data covers, 293.7 K to 600 K. "
       "Available temperatures: [293.7, 600K]"},
      {"nan", {"294K", "600K"},
       "Temperature 'nan' (NaN K) is outside the range this nuclear data covers, 294 K to 600 K. Available "
       "temperatures: [294K, 600K]"},
      {"300", {"294K"},
       "Temperature '300' (300 K) is outside the range this nuclear data covers, 294 K to 294 K. Available "
       "temperatures: [294K]"},
      // Non-finite library labels take no part.
      {"1000", {"294", "inf", "nan"},
       "Temperature '1000' (1000 K) is outside the range this nuclear data covers, 294 K to 294 K. Available "
       "temperatures: [294]"},
  };
  for (const auto& c : cases) {
    const auto r = resolve(c.request, c.available);
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error().message(), c.message);
  }
  const auto r = resolve("293.4999", Labels{"294K", "600K"});
  const auto& e = std::get<TemperatureError::OutOfRange>(r.error().kind);
  EXPECT_EQ(e.lowest_k, 294.0);
  EXPECT_EQ(e.highest_k, 600.0);
  EXPECT_EQ(e.label, "293.4999");
}

}  // namespace
