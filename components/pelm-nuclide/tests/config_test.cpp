/*
 * Checks the cross-section configuration record: per-nuclide and default cross-section sources,
 * the split between keywords and paths, canonical names for entries, and the defaults of the
 * transmutation data sources. Sources reach a Config either through set_cross_section or through
 * IntoCrossSectionsInput::apply, and refusals are thrown as kova::Refusal of kind value or
 * missing_path. After every refused call the test checks that the default and the entries are
 * unchanged. The shared record from CONFIG() is reached through with_config, which must stay
 * usable after its callback throws, and TempDir and write_bytes supply the real files and
 * directories that validation looks for.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/ipc_fixture.hpp"
#include "kova/common/refusal.hpp"
#include "pelm_nuclide/config.hpp"

namespace cfg = pelm_nuclide::config;
using pelm_nuclide_test::TempDir;

namespace {

using Kind = kova::Refusal::Kind;

// The message of the refusal `f` throws, which must be of kind `expected`.
std::string refusal_message(Kind expected, auto&& f) {
  try {
    f();
  } catch (const kova::Refusal& r) {
    // A wrong kind is only a non-fatal failure, so the message is still returned and compared by
    // the caller.
    EXPECT_EQ(r.kind(), expected) << r.message();
    return r.message();
  }
  // Reached only when f returns normally, so a missing refusal shows up as a message mismatch
  // instead of passing silently.
  return "<no refusal>";
}

}  // namespace

// A fresh Config has no cross-section default and no entries. Decay data, reactions and fission
// yields fall back to one keyword, while branch ratios fall back to none.
TEST(Config, FreshRecordHasOnlyTransmutationDefaults) {
  cfg::Config c;
  EXPECT_EQ(c.get_cross_section("Fe56"), std::nullopt);
  EXPECT_EQ(c.effective_decay_data(), "endf-b8.1");
  EXPECT_EQ(c.effective_reactions(), "endf-b8.1");
  EXPECT_EQ(c.effective_fission_yields(), "endf-b8.1");
  EXPECT_EQ(c.effective_branch_ratios(), std::nullopt);

  // off() makes the effective source nullopt, and source(path) makes it the path itself.
  c.reactions = cfg::SubsectionSource::off();
  c.fission_yields = cfg::SubsectionSource::source("/lib");
  c.decay_data = "jeff-4.0";
  c.branch_ratios = "tendl-2025";
  EXPECT_EQ(c.effective_reactions(), std::nullopt);
  EXPECT_EQ(c.effective_fission_yields(), "/lib");
  EXPECT_EQ(c.effective_decay_data(), "jeff-4.0");
  EXPECT_EQ(c.effective_branch_ratios(), "tendl-2025");

  // The process record is one object, usable under its lock.
  EXPECT_EQ(&cfg::CONFIG(), &cfg::CONFIG());
  // with_config passes the shared record to the callback under its lock and returns the callback's
  // result, here the reactions field.
  auto reactions = cfg::with_config([](cfg::Config& k) { return k.reactions; });
  (void)reactions;
}

TEST(Config, SetCrossSectionDefaultAndEntries) {
  TempDir dir;
  pelm_nuclide_test::write_bytes(dir.path / "Fe56.arrow.file", "x");
  const std::string file = (dir.path / "Fe56.arrow.file").string();

  cfg::Config c;
  // The file must exist, which is why write_bytes creates it first.
  c.set_cross_section("Fe56", file);  // an existing regular file is accepted
  c.set_cross_section("Ni58", "tendl-2025");  // keyword as path: entry only
  // Per-nuclide calls never set the default, even when the value is a keyword.
  EXPECT_EQ(c.default_cross_section, std::nullopt);
  c.set_cross_section("endf-b8.1");
  EXPECT_EQ(c.get_cross_section("Fe56"), file);
  EXPECT_EQ(c.get_cross_section("Ni58"), "tendl-2025");
  EXPECT_EQ(c.get_cross_section("U235"), "endf-b8.1");
  EXPECT_EQ(c.get_cross_section("fe56"), "endf-b8.1");  // names are exact
  // A one-argument call accepts an existing directory as the default.
  c.set_cross_section(dir.path.string());
  EXPECT_EQ(c.default_cross_section, dir.path.string());

  // Snapshot so each refused case below can be checked to leave the default and the entries as
  // they were.
  const cfg::Config before = c;
  struct Refused {
    std::string first;
    std::optional<std::string> path;
    std::string message;
  };
  // A file given as the default is refused with a hint that files serve single nuclides. The empty
  // string and an upper-case keyword are refused because keywords match exactly. A missing or
  // empty per-nuclide path is refused as not existing.
  const Refused cases[] = {
      {file, std::nullopt,
       "Invalid cross section source: '" + file +
           "'. Must be a keyword (tendl-2025, fendl-3.2d, endf-b8.1) or a directory path. '" + file +
           "' is a file, not a directory: a file serves one nuclide, as in set_cross_section_data({'Fe56': path})."},
      {"", std::nullopt,
       "Invalid cross section source: ''. Must be a keyword (tendl-2025, fendl-3.2d, endf-b8.1) or a directory path."},
      {"ENDF-B8.1", std::nullopt,
       "Invalid cross section source: 'ENDF-B8.1'. Must be a keyword (tendl-2025, fendl-3.2d, endf-b8.1) or a "
       "directory path."},
      {"Fe56", "/no/such/file", "Cross section file for 'Fe56' does not exist at path: /no/such/file"},
      {"Fe56", "", "Cross section file for 'Fe56' does not exist at path: "},
  };
  for (const auto& r : cases) {
    std::optional<std::string_view> path;
    if (r.path) path = *r.path;
    // One-argument calls are refused with kind value, and two-argument calls with a missing path
    // with kind missing_path.
    EXPECT_EQ(refusal_message(path ? Kind::missing_path : Kind::value, [&] { c.set_cross_section(r.first, path); }),
              r.message);
    EXPECT_EQ(c.default_cross_section, before.default_cross_section);
    EXPECT_EQ(c.nuclide_cross_sections, before.nuclide_cross_sections);
  }
}

TEST(Config, EntriesReadEverySpellingOfANuclide) {
  TempDir dir;
  pelm_nuclide_test::write_bytes(dir.path / "data", "x");
  const std::string file = (dir.path / "data").string();

  cfg::Config c;
  // The entry is stored under its canonical name, so every metastable spelling below finds the
  // same entry.
  c.set_cross_section("Co58m", file);
  // Map keys are canonicalised as well: "Am242_e1" ends up as "Am242_m1" and "Fe056" as "Fe56".
  // The keyword value also becomes the default, which is what Co58 falls back to.
  cfg::IntoCrossSectionsInput(std::map<std::string, std::string>{{"Am242_e1", file}, {"Fe056", "tendl-2025"}})
      .apply(c);
  for (const char* name : {"Co58_m1", "Co58m", "Co58m1", "Co58_m", "Am242m", "Am242_m1"})
    EXPECT_EQ(c.get_cross_section(name), file) << name;
  EXPECT_EQ(c.get_cross_section("Fe56"), "tendl-2025");
  EXPECT_EQ(c.get_cross_section("Co58"), "tendl-2025");  // the ground state is another nuclide
  // One entry per nuclide, under its canonical name.
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.nuclide_cross_sections) keys.push_back(k);
  // Three entries, with no duplicates from the several spellings used to set Co58 and Am242.
  EXPECT_EQ(keys, (std::vector<std::string>{"Am242_m1", "Co58_m1", "Fe56"}));
}

TEST(Config, ApplyStringAndMap) {
  TempDir dir;
  pelm_nuclide_test::write_bytes(dir.path / "data", "x");
  const std::string file = (dir.path / "data").string();

  cfg::Config c;
  // With a map, a keyword value sets both the nuclide's entry and the default, while a file value
  // sets only its entry.
  cfg::IntoCrossSectionsInput(std::map<std::string, std::string>{{"Fe56", "endf-b8.1"}, {"Ni58", file}})
      .apply(c);
  EXPECT_EQ(c.default_cross_section, "endf-b8.1");  // a keyword value also sets the default
  EXPECT_EQ(c.get_cross_section("Ni58"), file);
  EXPECT_EQ(c.get_cross_section("W186"), "endf-b8.1");

  // A later default does not override per-nuclide entries.
  cfg::IntoCrossSectionsInput(dir.path.string()).apply(c);
  EXPECT_EQ(c.get_cross_section("Ni58"), file);
  EXPECT_EQ(c.get_cross_section("Fe56"), "endf-b8.1");
  EXPECT_EQ(c.get_cross_section("W186"), dir.path.string());

  // One missing source refuses the whole map; nothing changes.
  const cfg::Config before = c;
  // The whole map is checked before anything is written. The missing Zr90 path therefore also
  // keeps the valid Cr52 keyword (and the default it would set) and the Fe56 entry from being
  // applied.
  EXPECT_EQ(refusal_message(Kind::missing_path, [&] {
              cfg::IntoCrossSectionsInput(std::map<std::string, std::string>{
                                              {"Cr52", "fendl-3.2d"}, {"Fe56", file}, {"Zr90", "/missing"}})
                  .apply(c);
            }),
            "Cross section file for 'Zr90' does not exist at path: /missing");
  EXPECT_EQ(c.default_cross_section, before.default_cross_section);
  EXPECT_EQ(c.nuclide_cross_sections, before.nuclide_cross_sections);
  // A string that is neither a keyword nor an existing directory is refused with kind value, and
  // the message names the missing directory.
  EXPECT_EQ(refusal_message(Kind::value, [&] { cfg::IntoCrossSectionsInput("/not/a/dir").apply(c); }),
            "Invalid cross section source: '/not/a/dir'. Must be a keyword (tendl-2025, fendl-3.2d, endf-b8.1) or "
            "a directory path. The directory '/not/a/dir' does not exist.");
  EXPECT_EQ(c.default_cross_section, before.default_cross_section);

  // The record and its lock stay usable after a refused call.
  EXPECT_EQ(refusal_message(Kind::missing_path, [] {
              // The refusal thrown inside the callback propagates out of with_config unchanged.
              cfg::with_config([](cfg::Config& k) { k.set_cross_section("Fe56", "/missing/x"); });
            }),
            "Cross section file for 'Fe56' does not exist at path: /missing/x");
  // The refused entry was not stored, and this second with_config call gets the record again after
  // the throw.
  cfg::with_config([](cfg::Config& k) { EXPECT_EQ(k.nuclide_cross_sections.count("Fe56"), 0u); });
}
