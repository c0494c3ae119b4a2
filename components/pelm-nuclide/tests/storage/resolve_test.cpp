/*
 * Tests how a library source and a nuclide name become a local path, a data path or a
 * transmutation subsection location, using a temporary directory as the library. Directory sources
 * get "<name>.arrow" appended, while sources that already name an entry or a file are returned as
 * given. Names that would leave the directory, and subsections a keyword library does not provide,
 * are refused with messages the tests match exactly.
 */
#include <gtest/gtest.h>

#include "arrow/ipc_fixture.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace uc = pelm_nuclide::storage::url_cache;
namespace fs = std::filesystem;
using pelm_nuclide_test::TempDir;

TEST(SourceResolution, LocalSources) {
  TempDir tmp;
  const fs::path lib = tmp.path / "lib";
  fs::create_directories(lib / "Fe56.arrow");
  pelm_nuclide_test::write_bytes(tmp.path / "file.arrow", "x");
  const uc::LoadScope scope;

  // A directory source joins the name plus ".arrow"; here lib/Fe56.arrow exists as a directory.
  EXPECT_EQ(uc::resolve_path_or_url(lib.string(), "Fe56", false, scope), lib / "Fe56.arrow");
  // The joined entry is not checked for existence: Ni58.arrow was never created, yet its path
  // comes back.
  EXPECT_EQ(uc::resolve_path_or_url(lib.string(), "Ni58", false, scope), lib / "Ni58.arrow");  // unchecked
  // A source that already names the .arrow entry is used as is, and the name argument (Ni58) is
  // ignored.
  EXPECT_EQ(uc::resolve_path_or_url((lib / "Fe56.arrow").string(), "Ni58", false, scope), lib / "Fe56.arrow");
  // A trailing slash is kept: the result equals the source text exactly, not the normalised
  // lib/Fe56.arrow.
  EXPECT_EQ(uc::resolve_path_or_url((lib / "Fe56.arrow/").string(), "Ni58", false, scope),
            fs::path((lib / "Fe56.arrow/").string()));
  EXPECT_EQ(uc::resolve_path_or_url((tmp.path / "file.arrow").string(), "Fe56", false, scope),
            tmp.path / "file.arrow");
  // A missing path that is neither a keyword nor a URL is returned unchanged rather than refused.
  EXPECT_EQ(uc::resolve_path_or_url("/no/such/thing", "Fe56", false, scope), fs::path("/no/such/thing"));

  // resolve_data_path returns a string, and when the source names an entry directly no name is
  // needed, so std::nullopt is accepted.
  EXPECT_EQ(uc::resolve_data_path((lib / "Fe56.arrow").string(), std::nullopt, false, scope),
            (lib / "Fe56.arrow").string());
  EXPECT_EQ(uc::resolve_data_path(lib.string(), "Fe56", false, scope), (lib / "Fe56.arrow").string());
  EXPECT_EQ(uc::resolve_data_path((tmp.path / "file.arrow").string(), std::nullopt, false, scope),
            (tmp.path / "file.arrow").string());
  // A keyword, a URL and a bare directory all need a nuclide name to choose an entry, so each
  // fails with the same message when none is given.
  for (std::string source : {std::string("endf-b8.1"), std::string("https://example.invalid/x"), lib.string()}) {
    auto r = uc::resolve_data_path(source, std::nullopt, false, scope);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().message(), "Nuclide name is required for keyword/URL/directory resolution");
  }
  // path_text replaces the invalid byte 0xFF with the UTF-8 replacement character EF BF BD and
  // keeps the surrounding characters.
  EXPECT_EQ(uc::path_text(fs::path("a\xff" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(SourceResolution, ANameFromDataStaysInsideTheLibraryDirectory) {
  // A nuclide name read from a data file becomes one entry of a directory
  // source, never a path that leaves it.
  TempDir tmp;
  const fs::path lib = tmp.path / "lib";
  fs::create_directories(lib);
  fs::create_directories(tmp.path / "x.arrow");
  const uc::LoadScope scope;
  // Each name is refused even though tmp/x.arrow exists and "../x" would reach it as
  // lib/../x.arrow; the empty name is refused too.
  for (const char* name : {"../x", "/dev/zero", "a/../../x", ""}) {
    auto r = uc::resolve_path_or_url(lib.string(), name, false, scope);
    ASSERT_FALSE(r) << name;
    // Only the prefix with the quoted name is matched, so the rest of the message is free to vary.
    EXPECT_NE(r.error().message().find(std::string("Invalid nuclide name \"") + name + "\""), std::string::npos)
        << r.error().message();
  }
}

TEST(SourceResolution, Subsections) {
  TempDir tmp;
  fs::create_directories(tmp.path / "reactions");
  EXPECT_EQ(uc::resolve_subsection(tmp.path.string(), "reactions"), tmp.path / "reactions");
  // Without a decay subdirectory the root itself is returned.
  EXPECT_EQ(uc::resolve_subsection(tmp.path.string(), "decay"), tmp.path);

  struct Case {
    std::string keyword, name, provides;
  };
  // Each message lists what the keyword does provide; fendl-3.2d provides none, and "other" is not
  // a subsection of any library.
  const Case cases[] = {
      {"tendl-2025", "decay", "branching, reactions"},
      {"fendl-3.2d", "reactions", "no transmutation subsections"},
      {"endf-b8.1", "other", "decay, reactions, fission_yields, branching"},
  };
  for (const auto& c : cases) {
    auto r = uc::resolve_subsection(c.keyword, c.name);
    ASSERT_FALSE(r) << c.keyword;
    EXPECT_EQ(r.error().message(), "Library '" + c.keyword + "' does not provide a '" + c.name +
                                       "' transmutation subsection (it provides: " + c.provides +
                                       "). Point this transmutation part at a library that provides '" + c.name +
                                       "' (endf-b8.1 provides all parts) or at a local path.");
  }
}
