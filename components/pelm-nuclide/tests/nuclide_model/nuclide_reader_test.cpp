/*
 * Writes nuclide library directories from NuclideDirLayout descriptions into a scratch folder and
 * reads them back through read_nuclide_from_arrow and load_nuclide. Each test checks the loaded
 * Nuclide, or the exact text of the refusal. The Reader fixture rewrites the whole directory
 * before each read, so a test can change a layout and read again without leftovers. The cases
 * cover metadata and buffer sharing, MT and temperature filters, blending between published
 * temperatures, agreement of grids with cross sections, and version.json handling. They also cover
 * size limits taken from the record or from the file ceiling, a file resized during loading, and
 * detection of Arrow paths.
 */
#include "pelm_nuclide/arrow/nuclide_arrow.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kova/common/library_dir.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/storage/nuclide_loader.hpp"

namespace {

using namespace nuclide_model_test;
namespace fs = std::filesystem;
using pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow;
using pelm_nuclide::load_scope::LoadScope;
using pelm_nuclide::nuclide::Nuclide;
using pelm_nuclide::storage::nuclide_loader::is_arrow_path;
using pelm_nuclide::storage::nuclide_loader::load_nuclide;
using section_rows::Row;

struct Reader : ::testing::Test {
  section_rows::ScratchDir scratch;
  // The .arrow suffix is what lets load_nuclide detect this directory in DirectoryChecks.
  fs::path dir = scratch.path / "Fe56.arrow";

  kova::Result<Nuclide> read(const NuclideDirLayout& layout, const LoadScope& scope = {}) {
    // Removing the directory first stops files from an earlier layout, such as a section this
    // layout omits, from being read.
    fs::remove_all(dir);
    layout.write(dir);
    return read_nuclide_from_arrow(dir, scope);
  }
  std::string error(const NuclideDirLayout& layout, const LoadScope& scope = {}) {
    auto r = read(layout, scope);
    // Returns "<loaded>" on success, so one string comparison checks both outcomes.
    return r ? std::string("<loaded>") : r.error().message();
  }
};

LoadScope with_temperatures(std::set<std::string> t) {
  LoadScope s;
  s.temperatures = std::move(t);
  return s;
}

// Fe56 at 294 and 600 with different grids, elastic everywhere and a
// threshold reaction.
NuclideDirLayout two_temperature_layout() {
  NuclideDirLayout s = simple_layout();
  // Listed out of order on purpose. The loaded lists come back in numeric order, with 1200 after
  // 600 in TemperatureSelection.
  s.temperatures = {"600", "294"};
  s.energy_labels = {"294", "600"};
  s.grids = {{1.0, 10.0, 100.0, 1000.0}, {1.0, 5.0, 100.0, 1000.0}};
  s.reactions = {
      {2, {"294", "600K"}, {{10, 10, 10, 10}, {20, 20, 20, 20}}, {0, 0}},
      {102, {"294", "600"}, {{5, 2, 1, 0.5}, {5, 2, 1, 0.5}}, {0, 0}},
      {16, {"294", "600"}, {{3, 4}, {3, 4}}, {2, 2}},
  };
  return s;
}

TEST_F(Reader, FullLoad) {
  const auto n = read(simple_layout());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->name, "Fe56");
  EXPECT_EQ(n->element, "iron");
  EXPECT_EQ(n->atomic_symbol, "Fe");
  EXPECT_FALSE(n->library);
  EXPECT_EQ(n->data_path, dir.string());
  EXPECT_EQ(n->atomic_number, 26u);
  EXPECT_EQ(n->mass_number, 56u);
  // The neutron number is A - Z: 56 - 26 = 30.
  EXPECT_EQ(n->neutron_number, 30u);
  EXPECT_EQ(n->atomic_weight_ratio, 55.454);
  EXPECT_FALSE(n->fissionable);
  EXPECT_EQ(n->loaded_temperatures, std::vector<std::string>{"294"});
  // One entry each in reactions, fast_xs and urr for each loaded temperature. Here urr[0] is
  // empty.
  ASSERT_EQ(n->reactions.size(), 1u);
  ASSERT_EQ(n->fast_xs.size(), 1u);
  ASSERT_EQ(n->urr.size(), 1u);
  EXPECT_FALSE(n->urr[0]);
  EXPECT_EQ(n->fast_xs[0].scattering_mts, (std::vector<std::int32_t>{2, 16}));
  EXPECT_EQ(n->fast_xs[0].photon_mts, (std::vector<std::int32_t>{102}));
  EXPECT_EQ(n->load_scope, LoadScope{});
  EXPECT_FALSE(n->covariance);

  const auto& m = n->reactions[0];
  ASSERT_EQ(m.size(), 3u);
  const auto& elastic = *m.at(2);
  ASSERT_EQ(elastic.products.size(), 1u);
  EXPECT_EQ(elastic.products[0].distributions.size(), 1u);
  EXPECT_FALSE(elastic.products[0].yield);
  const auto& n2n = *m.at(16);
  // Threshold index 2 trims the energy view to the last two grid points.
  EXPECT_EQ(n2n.threshold_idx, 2u);
  EXPECT_EQ(std::vector<double>(n2n.energy.begin(), n2n.energy.end()), (std::vector<double>{100.0, 1000.0}));
  // Unfiltered: grids and reactions share the column bytes.
  EXPECT_EQ(n2n.energy.owner(), n->energy->at("294").owner());
  EXPECT_EQ(elastic.energy.data(), n->energy->at("294").data());
}

TEST_F(Reader, FilteredLoadCopies) {
  LoadScope scope;
  scope.mts = std::set<std::int32_t>{2, 16};
  const auto n = read(simple_layout(), scope);
  ASSERT_TRUE(n) << n.error().message();
  // Only MTs 2 and 16 are kept, and capture is dropped.
  EXPECT_EQ(n->reaction_mts(), (std::vector<std::int32_t>{2, 16}));
  const auto& grid = n->energy->at("294");
  EXPECT_EQ(n->reactions[0].at(2)->energy.owner(), grid.owner());            // a view of the copied grid
  EXPECT_NE(n->reactions[0].at(2)->cross_section.owner(), grid.owner());     // its own block
  EXPECT_NE(n->reactions[0].at(2)->cross_section.owner(), n->reactions[0].at(16)->cross_section.owner());
  // The nuclide records the scope it was loaded with.
  EXPECT_EQ(n->load_scope, scope);
}

TEST_F(Reader, TransportSectionsComeInPairs) {
  NuclideDirLayout half = simple_layout();
  // Products without distributions is half of a transport pair.
  half.distributions.reset();
  EXPECT_EQ(error(half),
            dir.string() +
                ": missing distributions.arrow. The directory carries some transport sections and not others, so it "
                "is neither a complete conversion nor the cross-sections-only conversion convert_neutron_xs writes. "
                "That is what an interrupted conversion or a directory half-updated between library versions looks "
                "like. Re-convert or re-download this nuclide.");
  LoadScope xs_only;
  xs_only.cross_sections_only = true;
  // A cross-sections-only load needs neither section, so the half directory loads.
  EXPECT_TRUE(read(half, xs_only));

  NuclideDirLayout none = simple_layout();
  none.products.reset();
  none.distributions.reset();
  // With neither section present, the directory reads as a cross-sections-only conversion even
  // though the scope asked for everything.
  const auto n = read(none);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_TRUE(n->fast_xs.empty());
  EXPECT_TRUE(n->load_scope.cross_sections_only);
  EXPECT_TRUE(n->reactions[0].at(2)->products.empty());
  EXPECT_FALSE(n->fission_nu);
}

TEST_F(Reader, FormatVersion) {
  const std::string v1 =
      "Unsupported Arrow format version: 1 (this build reads 2). Data published before the energy grids moved to "
      "energy.arrow; re-download it, or migrate the folder with `split_energy`";
  const std::string v0 = "Unsupported Arrow format version: 0 (this build reads 2)";
  struct Case {
    std::optional<std::string> json;
    std::string message;
  };
  // 2.0, "2", 18446744073709551615, an array and a missing key are all reported as version 0.
  // Version 1 gets a migration hint, and 3 is reported by its value.
  const Case cases[] = {
      {R"({"format_version": 1})", v1},
      {R"({"format_version": 2.0})", v0},
      {R"({"format_version": "2"})", v0},
      {R"({"format_version": 18446744073709551615})", v0},
      {R"([2])", v0},
      {R"({})", v0},
      {R"({"format_version": 3})", "Unsupported Arrow format version: 3 (this build reads 2)"},
  };
  for (const auto& c : cases) {
    NuclideDirLayout s = simple_layout();
    s.version_json = c.json;
    EXPECT_EQ(error(s), c.message) << c.json.value_or("(none)");
  }
  // Without version.json the directory is not a complete conversion: its
  // sections may come from two different runs.
  NuclideDirLayout unversioned = simple_layout();
  unversioned.version_json = std::nullopt;
  EXPECT_EQ(error(unversioned),
            dir.string() +
                ": version.json is missing, so this is not a complete nuclide library directory (its sections may "
                "come from different conversions, as an interrupted conversion or copy leaves them). Re-convert or "
                "re-download this nuclide.");
  NuclideDirLayout bad = simple_layout();
  bad.version_json = "{";
  // Unparseable JSON fails with an error that names version.json.
  EXPECT_NE(error(bad).find("version.json: "), std::string::npos);
}

TEST_F(Reader, TemperatureSelection) {
  NuclideDirLayout three = two_temperature_layout();
  three.temperatures = {"600", "294", "1200"};
  three.energy_labels = {"294", "600", "1200"};
  // 1200 gets a grid, but no reaction carries that label.
  three.grids.push_back({1.0, 1000.0});
  const auto all = read(three);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->available_temperatures, (std::vector<std::string>{"294", "600", "1200"}));
  EXPECT_EQ(all->loaded_temperatures, (std::vector<std::string>{"294", "600", "1200"}));
  // Reactions lacking a label are absent there, without error.
  EXPECT_TRUE(all->reactions[2].empty());
  EXPECT_EQ(all->reactions[1].at(2)->cross_section[0], 20.0);  // "600K" matches 600

  // "294K" selects the published 294, and only that grid is kept.
  const auto one = read(two_temperature_layout(), with_temperatures({"294K"}));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->loaded_temperatures, std::vector<std::string>{"294"});
  EXPECT_EQ(one->energy->size(), 1u);

  // 2000 lies outside the published 294 to 600 range, so there is nothing to blend it between.
  EXPECT_EQ(error(two_temperature_layout(), with_temperatures({"2000"})),
            "Fe56: Temperature '2000' (2000 K) is outside the range this nuclear data covers, 294 K to 600 K. "
            "Available temperatures: [294, 600]");

  NuclideDirLayout none = simple_layout();
  none.temperatures = {};
  none.energy_labels = {};
  none.grids = {};
  // A nuclide that publishes no temperature has nothing to match.
  EXPECT_EQ(error(none), "No matching temperatures found for Fe56. Available: []");
}

TEST_F(Reader, BlendsBetweenPublishedTemperatures) {
  const auto n = read(two_temperature_layout(), with_temperatures({"450"}));
  ASSERT_TRUE(n) << n.error().message();
  // The two bracketing temperatures load along with the blended 450.
  EXPECT_EQ(n->loaded_temperatures, (std::vector<std::string>{"294", "450", "600"}));
  ASSERT_EQ(n->reactions.size(), 3u);
  ASSERT_EQ(n->fast_xs.size(), 3u);
  ASSERT_EQ(n->urr.size(), 3u);
  EXPECT_FALSE(n->fast_xs[1].grid.empty());
  // {1, 10, 100, 1000} and {1, 5, 100, 1000} merge into {1, 5, 10, 100, 1000}.
  EXPECT_EQ(n->energy->at("450").size(), 5u);  // union of both grids
  EXPECT_EQ(n->load_scope.temperatures, (std::set<std::string>{"294", "450", "600"}));
  // f = 156 / 306 ≈ 0.51, so elastic at 1 eV comes out at about 15.1 barns.
  const double f = (450.0 - 294.0) / (600.0 - 294.0);
  EXPECT_EQ(n->reactions[1].at(2)->cross_section[0], 10.0 + f * (20.0 - 10.0));
}

TEST_F(Reader, GridAndCrossSectionsMustAgree) {
  NuclideDirLayout s = simple_layout();
  std::vector<double> grid(100);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = 1.0 + static_cast<double>(i);
  s.grids = {grid};
  // A 100-point grid. MT 16, with threshold index 10, spans the last 90 points but holds only 85
  // values.
  s.reactions = {{2, {"294"}, {std::vector<double>(100, 1.0)}, {0}},
                 {16, {"294"}, {std::vector<double>(85, 1.0)}, {10}}};
  const std::string tail =
      ". nuclide.arrow and reactions.arrow disagree, which is what a truncated download, an interrupted conversion "
      "or a directory half-updated between library versions looks like. Re-convert or re-download this nuclide.";
  EXPECT_EQ(error(s), dir.string() +
                          ": Fe56 MT 16 at 294 K has 90 energy points against 85 cross section values (threshold "
                          "index 10)" + tail);
  s.reactions[1] = {16, {"294"}, {std::vector<double>(90, 1.0)}, {10}};
  // 90 values match the 100 - 10 points.
  EXPECT_EQ(error(s), "<loaded>");
  // Threshold indices that cannot lie on the grid.
  s.reactions[1] = {16, {"294"}, {std::vector<double>(100, 1.0)}, {-1}};
  EXPECT_EQ(error(s), dir.string() + ": Fe56 MT 16 at 294 K has threshold index -1, outside its 100-point energy grid" + tail);
  s.reactions[1] = {16, {"294"}, {std::vector<double>(100, 1.0)}, {100}};
  // Index 100 equals the grid size, one past the last point.
  EXPECT_EQ(error(s), dir.string() + ": Fe56 MT 16 at 294 K has threshold index 100, outside its 100-point energy grid" + tail);
}

TEST_F(Reader, MissingGrids) {
  NuclideDirLayout s = simple_layout();
  s.energy_labels = {"600"};  // no grid for the published 294
  LoadScope xs_only;
  xs_only.cross_sections_only = true;
  // A cross-sections-only load goes ahead. Reactions keep their values but get empty energy views.
  const auto n = read(s, xs_only);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_TRUE(n->reactions[0].at(16)->energy.empty());
  EXPECT_EQ(n->reactions[0].at(16)->cross_section.size(), 2u);
  EXPECT_TRUE(n->energy->contains("600"));  // a grid of no published label is kept
  // A full load needs the 294 grid to build the fast lookup, so it is refused.
  EXPECT_EQ(error(s), dir.string() +
                          ": Fe56 has reactions at 294 K but no union energy grid at that temperature to build the "
                          "transport lookup on");

  NuclideDirLayout no_energy = simple_layout();
  // No energy.arrow at all, while reactions exist at one temperature.
  no_energy.write_energy = false;
  EXPECT_EQ(error(no_energy), dir.string() +
                                  ": energy.arrow is missing, but this nuclide is published at 1 temperature(s), so it "
                                  "has union energy grids that every cross section is interpolated against");
}

TEST_F(Reader, FissionNuFromYield) {
  NuclideDirLayout s = simple_layout();
  s.name = "U235";
  s.z = 92;
  s.a = 235;
  s.reactions.push_back({18, {"294"}, {{1, 1, 1, 1}}, {0}});
  Row fission = product_row(18, "neutron");
  // A polynomial yield with coefficients 2.4 and 1e-7, that is nu(E) = 2.4 + 1e-7 E.
  fission["yield_data"] = std::vector<double>{2.4, 1e-7};
  s.products->push_back(product_row(18, "photon"));
  s.products->push_back(fission);
  const auto n = read(s);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_TRUE(n->fissionable);
  EXPECT_EQ(n->element, "uranium");
  // 235 - 92 = 143.
  EXPECT_EQ(n->neutron_number, 143u);
  ASSERT_TRUE(n->fission_nu);
  EXPECT_EQ(n->fission_nu->energy.size(), 9u);
  // The first nu energy is 1e-5 eV, so the value is 2.4 + 1e-7 × 1e-5.
  EXPECT_EQ(n->fission_nu->nu[0], 2.4 + 1e-7 * 1e-5);

  s.reactions.back().redundant = true;  // a redundant MT 18 does not make it fissionable
  const auto r = read(s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->fissionable);
  EXPECT_FALSE(r->fission_nu);
}

TEST_F(Reader, ProductRows) {
  NuclideDirLayout alpha = simple_layout();
  alpha.products->push_back(product_row(2, "alpha"));
  const std::string msg = error(alpha);
  // The error names the unknown particle and its row, and lists the known particles.
  EXPECT_NE(msg.find("products.arrow: unknown particle \"alpha\" at row 3"), std::string::npos) << msg;
  EXPECT_NE(msg.find("neutron, photon"), std::string::npos) << msg;

  NuclideDirLayout odd = simple_layout();
  Row unknown = product_row(2, "neutron");
  unknown["yield_type"] = std::string("Mystery");
  odd.products->push_back(unknown);
  EXPECT_EQ(error(odd), "<loaded>");  // no data: the type is not examined
  // Once the row carries data, its yield type is examined and the unknown name is refused, with
  // the known types listed.
  unknown["yield_data"] = std::vector<double>{1.0};
  odd.products->back() = unknown;
  const std::string m2 = error(odd);
  EXPECT_NE(m2.find("unknown yield_type \"Mystery\" at row 3"), std::string::npos) << m2;
  EXPECT_NE(m2.find("Polynomial, Tabulated1D"), std::string::npos) << m2;

  // A tabulated yield whose shape asks for more points than the data hold, or
  // a negative count, carries no yield.
  NuclideDirLayout tab = simple_layout();
  Row t = product_row(102, "photon");
  t["yield_type"] = std::string("Tabulated1D");
  t["yield_data"] = std::vector<double>{1.0, 2.0, 3.0, 4.0};
  // A 2 × 2 shape needs 4 values, exactly what the data hold.
  t["yield_shape"] = std::vector<std::int32_t>{2, 2};
  tab.products = std::vector<Row>{t};
  auto n = read(tab);
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE(n->reactions[0].at(102)->products[0].yield);
  // 3 would need 6 values, and -1 is a negative count. Either way the product is left without a
  // yield rather than failing the load.
  for (std::int32_t bad : {3, -1}) {
    t["yield_shape"] = std::vector<std::int32_t>{2, bad};
    tab.products = std::vector<Row>{t};
    n = read(tab);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->reactions[0].at(102)->products[0].yield) << bad;
  }
}

TEST_F(Reader, DirectoryChecks) {
  // read_nuclide_from_arrow refuses a path that does not exist.
  EXPECT_EQ(read_nuclide_from_arrow(scratch.path / "nope.arrow", {}).error().message(),
            "Arrow directory not found: " + (scratch.path / "nope.arrow").string());

  const fs::path plain = scratch.path / "Fe56";
  fs::create_directories(plain);
  // load_nuclide needs the .arrow suffix or a version.json before it reads anything.
  EXPECT_EQ(load_nuclide(plain, {}).error().message(),
            "Could not detect Arrow nuclear data at: " + plain.string() +
                ". Expected a directory ending in `.arrow/` or containing `version.json`.");
  simple_layout().write(dir);
  // Written under the .arrow-suffixed dir, it is detected and loads.
  EXPECT_TRUE(load_nuclide(dir, {}));
}

TEST_F(Reader, MalformedSections) {
  NuclideDirLayout negative = simple_layout();
  negative.z = -26;
  EXPECT_EQ(error(negative), dir.string() +
                                 ": nuclide.arrow row 0 gives Z = -26 and A = 56; atomic and mass numbers cannot be "
                                 "negative. The section is damaged. Re-convert or re-download this nuclide.");

  simple_layout().write(dir);
  {
    // Overwrites reactions.arrow after a valid write, so only that section is damaged.
    std::ofstream out(dir / "reactions.arrow", std::ios::binary | std::ios::trunc);
    out << "ARROW1\0\0garbage";
  }
  const auto r = read_nuclide_from_arrow(dir, {});
  ASSERT_FALSE(r);
  // rfind at position 0 checks that the message starts with the section's path.
  EXPECT_EQ(r.error().message().rfind((dir / "reactions.arrow").string(), 0), 0u) << r.error().message();

  // A reaction row whose lists are shorter than its labels is absent there.
  NuclideDirLayout short_lists = simple_layout();
  // MT 103 names label 294 but gives no cross sections and no threshold.
  short_lists.reactions.push_back({103, {"294"}, {}, {}});
  const auto n = read(short_lists);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_FALSE(n->reactions[0].contains(103));
}

// version.json as the converter writes it: the format version, and the
// digest and size of every file of `dir` (no sizes with `sized` false, as an
// older converter revision wrote it).
void write_version(const fs::path& dir, bool sized) {
  // Records every file of dir except version.json itself.
  auto records = kova::library_dir::file_records(dir, {"version.json"});
  ASSERT_TRUE(records) << records.error().message();
  nlohmann::json version = {{"format_version", 2}};
  nuclear_data_schema::library_record::put_files(version, *records);
  // Drops the sizes member and keeps the digests.
  if (!sized) version.erase(std::string(nuclear_data_schema::library_record::SIZES));
  std::ofstream(dir / "version.json", std::ios::binary | std::ios::trunc) << version.dump(2);
}

// A section is read within what version.json records for it, through the
// descriptor it is read from; where the record gives no size, within the
// ceiling of a library file.  Either way a sparse file in its place is
// refused by name at once, never read into memory.
TEST_F(Reader, SectionsAreReadWithinTheirRecordOrTheFileCeiling) {
  // The largest size a library file may have when its record gives no size.
  constexpr std::uint64_t ceiling = nuclear_data_schema::library_record::MAX_FILE_BYTES;
  struct Case {
    const char* what;
    bool sized;
    std::uint64_t energy_size;  // energy.arrow made this long (0: as written)
    std::string expected;       // after the path of energy.arrow ("": it loads)
  };
  const Case cases[] = {
      {"as written, with sizes", true, 0, ""},
      {"as written, without sizes", false, 0, ""},
      {"without sizes, a sparse file beyond the ceiling", false, ceiling + 1,
       ": 1073741825 bytes, more than the 1073741824 bytes a library file may hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    simple_layout().write(dir);
    write_version(dir, c.sized);
    if (c.energy_size != 0) fs::resize_file(dir / "energy.arrow", c.energy_size);
    auto r = read_nuclide_from_arrow(dir, {});
    // The first two cases load, so a missing sizes member is not an error in itself.
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      // The message must start with the path of energy.arrow followed by the expected text.
      EXPECT_EQ(r.error().message().rfind((dir / "energy.arrow").string() + c.expected, 0), 0u)
          << r.error().message();
    }
  }
}

// A version.json whose "sizes" gives energy.arrow something that is no byte
// count (negative, fractional, text, beyond 64 bits) is a damaged record: the
// load is refused naming the record, the file and the value, and does not go
// on as if the record gave no sizes (nor digests), which would read an
// energy.arrow grown by 4 KiB as far as its Arrow reader gets.
TEST_F(Reader, ARecordedSizeThatIsNoByteCountIsRefusedNamingTheRecord) {
  struct Case {
    const char* size;  // the JSON text "sizes" gives energy.arrow (nullptr: as written)
    std::string said;  // what the error says after the path of version.json
  };
  const std::string damaged = ", which is not a byte count. The record is damaged. Re-convert or re-download this "
                              "nuclide.";
  // 18446744073709551616 is one more than the largest 64-bit unsigned value, so it is parsed as a
  // double and the message prints it that way.
  const Case cases[] = {
      {"-1", ": its \"sizes\" gives -1 for \"energy.arrow\"" + damaged},
      {"1.5", ": its \"sizes\" gives 1.5 for \"energy.arrow\"" + damaged},
      {"\"x\"", ": its \"sizes\" gives \"x\" for \"energy.arrow\"" + damaged},
      {"18446744073709551616", ": its \"sizes\" gives 1.8446744073709552e+19 for \"energy.arrow\"" + damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(dir);
    simple_layout().write(dir);
    write_version(dir, /*sized=*/true);
    const fs::path version = dir / "version.json";
    auto record = nlohmann::json::parse(std::ifstream(version));
    // A placeholder string goes in through the JSON library and is then replaced as text, so
    // "sizes" holds exactly the literal each case gives.
    record["sizes"]["energy.arrow"] = "@size@";
    std::string text = record.dump(2);
    // 8 is the length of "@size@" including its quotes.
    text.replace(text.find("\"@size@\""), 8, c.size);
    std::ofstream(version, std::ios::binary | std::ios::trunc) << text;
    fs::resize_file(dir / "energy.arrow", fs::file_size(dir / "energy.arrow") + 4096);
    auto r = read_nuclide_from_arrow(dir, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), version.string() + c.said);
  }
}

// energy.arrow grown to 64 MiB (a sparse tail) and cut back to its size in a
// loop while the nuclide loads: each load reads the true grid or refuses the
// file by the size its descriptor gives, never reads the grown file.
TEST_F(Reader, ASectionGrownWhileItLoadsIsReadTrueOrRefused) {
  simple_layout().write(dir);
  write_version(dir, /*sized=*/true);
  const fs::path energy = dir / "energy.arrow";
  // The size as written. The changer thread restores this size between growths.
  const auto size = fs::file_size(energy);
  // A load before the changer starts gives the reference grid.
  const auto truth = read_nuclide_from_arrow(dir, {});
  ASSERT_TRUE(truth) << truth.error().message();
  const auto& true_grid = truth->energy->at("294");
  const std::vector<double> grid(true_grid.begin(), true_grid.end());
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  // Alternates the file between 64 MiB and its written size until done is set, counting each full
  // cycle.
  std::thread changer([&] {
    while (!done.load()) {
      fs::resize_file(energy, std::uint64_t{64} << 20);
      std::this_thread::yield();
      fs::resize_file(energy, size);
      changes.fetch_add(1);
      std::this_thread::yield();
    }
  });
  while (changes.load() == 0) std::this_thread::yield();
  int loaded = 0, refused = 0;
  // Stops early once any expectation has failed, rather than repeating the failure up to 200
  // times.
  for (int i = 0; i < 200 && !HasFailure(); ++i) {
    auto r = read_nuclide_from_arrow(dir, {});
    if (r) {
      ++loaded;
      EXPECT_EQ(std::vector<double>(r->energy->at("294").begin(), r->energy->at("294").end()), grid) << "load " << i;
    } else {
      ++refused;
      // A refusal must name 67108864 bytes (64 << 20) against the recorded size. Any other error
      // fails the test.
      EXPECT_EQ(r.error().message().rfind(
                    fmt::format("{}: 67108864 bytes, where the library records {} bytes for it", energy.string(), size),
                    0),
                0u)
          << "load " << i << ": " << r.error().message();
    }
  }
  // The loop checks done only after restoring the size, so after join the file is back at its
  // written size.
  done = true;
  changer.join();
  // Either count may be zero. Only the outcome of each load is checked.
  std::printf("%d loads read the true grid, %d refused the grown file\n", loaded, refused);
}

TEST(IsArrowPath, Cases) {
  section_rows::ScratchDir scratch;
  const fs::path& root = scratch.path;
  fs::create_directories(root / "Fe56.arrow");
  fs::create_directories(root / "Fe56");
  std::ofstream(root / "Fe56" / "version.json") << "{}";
  fs::create_directories(root / "Fe56.ARROW");
  std::ofstream(root / "version.json") << "{}";
  fs::create_directories(root / ".arrow");
  EXPECT_TRUE(is_arrow_path(root / "Fe56.arrow"));
  // A trailing slash still counts.
  EXPECT_TRUE(is_arrow_path(root / "Fe56.arrow/"));
  // No suffix, but the directory contains version.json.
  EXPECT_TRUE(is_arrow_path(root / "Fe56"));
  // x.arrow was never created: the suffix alone is enough.
  EXPECT_TRUE(is_arrow_path(root / "x.arrow"));
  // The suffix match is case-sensitive.
  EXPECT_FALSE(is_arrow_path(root / "Fe56.ARROW"));
  // A file named version.json is not itself accepted.
  EXPECT_FALSE(is_arrow_path(root / "version.json"));
  // A name that is only the suffix is not accepted.
  EXPECT_FALSE(is_arrow_path(root / ".arrow"));
  // Nothing exists here and there is no suffix.
  EXPECT_FALSE(is_arrow_path(root / "missing"));
}

}  // namespace
