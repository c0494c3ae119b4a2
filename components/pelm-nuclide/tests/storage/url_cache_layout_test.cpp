/*
 * Tests the URL cache layout: which strings count as library keywords, how keywords and nuclide
 * names expand to server URLs and cache directory names, the embedded nuclide name lists, the
 * sections each cached entry is made of, and where the cache root lies. The data server root is
 * process-wide state set by set_data_server_root, so each test that sets it resets it to
 * std::nullopt before finishing. EnvGuard likewise restores environment variables on scope exit,
 * so cache_root and get_cache_dir see only the values a block sets.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "arrow/ipc_fixture.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace uc = pelm_nuclide::storage::url_cache;
using pelm_nuclide_test::TempDir;

namespace {

// Sets an environment variable for one scope.
struct EnvGuard {
  std::string name;
  // Value held before the guard took over; empty when the variable was unset, so the destructor
  // then unsets it rather than setting it to an empty string.
  std::optional<std::string> old;
  // A null value unsets the variable; an empty string sets it to empty, which is a different
  // state. The overwrite flag 1 replaces any current value.
  EnvGuard(const char* n, const char* value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    if (value) ::setenv(n, value, 1);
    else ::unsetenv(n);
  }
  // Puts back the earlier value, or removes the variable if there was none.
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

// Renders a section list as names with "?" appended to optional ones so a whole list compares in
// one expectation; an optional urr.arrow becomes "urr.arrow?".
std::vector<std::string> names(const uc::SectionList& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(std::string(f.name) + (f.required ? "" : "?"));
  return out;
}

}  // namespace

TEST(UrlCacheLayout, KeywordsAreExact) {
  // Keyword matching is exact: a different case, surrounding whitespace, a trailing slash or a
  // bare prefix all fail.
  for (auto k : {"tendl-2025", "tendl-2017", "fendl-3.2d", "endf-b8.1", "jeff-4.0", "jendl-5.0"})
    EXPECT_TRUE(uc::is_keyword(k)) << k;
  for (auto k : {"ENDF-B8.1", " endf-b8.1", "endf-b8.1/", "", "endf"}) EXPECT_FALSE(uc::is_keyword(k)) << k;

  // The mapping is copied while the custom root is set, and the root is cleared straight after,
  // before any ASSERT can end the test and leave it set.
  uc::set_data_server_root("https://mirror.test/libraries/");
  auto mapping = uc::get_keyword_info_mapping();
  uc::set_data_server_root(std::nullopt);
  ASSERT_EQ(mapping.size(), 6u);
  EXPECT_EQ(mapping["jeff-4.0"].base_url, "https://mirror.test/libraries/jeff-4.0/");
  // Neutron and photon files sit in per-library subdirectories; an empty photon subdirectory puts
  // photon files directly under the base URL, as the jeff-4.0 photon address in the next test
  // shows.
  EXPECT_EQ(mapping["jeff-4.0"].neutron_subdirectory, "neutron/");
  EXPECT_EQ(mapping["jeff-4.0"].photon_subdirectory, "");
  EXPECT_EQ(mapping["fendl-3.2d"].photon_subdirectory, "photon/");

  EXPECT_EQ(uc::EXPECTED_DATA_VERSION("fendl-3.2d"), "2026-09-18");
  // fendl-3.2d has no expected transmutation version, and a non-keyword source has no expected
  // version at all.
  EXPECT_EQ(uc::EXPECTED_TRANSMUTATION_DATA_VERSION("fendl-3.2d"), std::nullopt);
  EXPECT_EQ(uc::EXPECTED_TRANSMUTATION_DATA_VERSION("tendl-2017"), "2026-09-18");
  EXPECT_EQ(uc::EXPECTED_DATA_VERSION("https://x/"), std::nullopt);
}

TEST(UrlCacheLayout, Addresses) {
  const std::string root = "https://mirror.test/libraries/";
  // Set without a closing slash; the expected URLs below show one is inserted before the library
  // keyword.
  uc::set_data_server_root("https://mirror.test/libraries");  // the closing slash is added
  EXPECT_EQ(uc::expand_keyword_to_url("endf-b8.1", "Fe56", false), root + "endf-b8.1/neutron/Fe56.arrow");
  EXPECT_EQ(uc::expand_keyword_to_url("endf-b8.1", "Fe", true), root + "endf-b8.1/photon/Fe.arrow");
  // jeff-4.0 has no photon subdirectory, so the photon file sits directly under the library.
  EXPECT_EQ(uc::expand_keyword_to_url("jeff-4.0", "Fe", true), root + "jeff-4.0/Fe.arrow");
  // An unknown keyword yields std::nullopt rather than an error.
  EXPECT_EQ(uc::expand_keyword_to_url("nope", "Fe56", false), std::nullopt);
  EXPECT_EQ(uc::expand_keyword_to_subsection_url("tendl-2025", "reactions"),
            root + "tendl-2025/transmutation/reactions.arrow");
  // Only keywords expand to subsection URLs; a local path yields std::nullopt.
  EXPECT_EQ(uc::expand_keyword_to_subsection_url("/lib", "reactions"), std::nullopt);
  // file_url treats the .arrow entry as a directory and appends the file name after a slash.
  EXPECT_EQ(uc::file_url("https://h/a/Fe56.arrow", "version.json"), "https://h/a/Fe56.arrow/version.json");
  // Cache directory names carry the keyword as a prefix, so the same nuclide from two libraries
  // gets two directories; address_dir_name adds no prefix.
  EXPECT_EQ(uc::keyword_dir_name("endf-b8.1", "Fe56"), "endf-b8.1-Fe56.arrow");
  EXPECT_EQ(uc::address_dir_name("Fe56"), "Fe56.arrow");
  EXPECT_EQ(uc::subsection_dir_name("endf-b8.1", "decay"), "endf-b8.1-transmutation-decay.arrow");
  uc::set_data_server_root(std::nullopt);
}

TEST(UrlCacheLayout, EmbeddedNameLists) {
  // The list is ordered: begin gives "Ac" and rbegin gives "Zr96". tendl-2025 has no embedded list
  // and yields nullptr.
  const auto* endf = uc::embedded_index_for("endf-b8.1");
  ASSERT_NE(endf, nullptr);
  EXPECT_EQ(endf->size(), 657u);
  EXPECT_EQ(*endf->begin(), "Ac");
  EXPECT_EQ(*endf->rbegin(), "Zr96");
  // Element names without a mass number (Fe) and metastable names (Ag110_m1) are both present.
  EXPECT_TRUE(endf->contains("Ag110_m1"));
  EXPECT_TRUE(endf->contains("Fe"));
  const auto* fendl = uc::embedded_index_for("fendl-3.2d");
  ASSERT_NE(fendl, nullptr);
  EXPECT_EQ(fendl->size(), 253u);
  EXPECT_TRUE(fendl->contains("Ta180_m1"));
  EXPECT_EQ(uc::embedded_index_for("tendl-2025"), nullptr);

  // Parsing splits on commas, trims spaces and newlines, skips empty pieces and keeps one copy of
  // the repeated Fe56.
  EXPECT_EQ(uc::parse_embedded_index(" Fe56 ,,Ni58,\n, Fe56"), (uc::NameSet{"Fe56", "Ni58"}));
  EXPECT_TRUE(uc::parse_embedded_index("").empty());
}

TEST(UrlCacheLayout, SectionLists) {
  using V = std::vector<std::string>;
  // Element entries require version.json and element.arrow; the three photon-interaction tables
  // are optional.
  EXPECT_EQ(names(uc::element_sections()),
            (V{"version.json", "element.arrow", "subshells.arrow?", "compton.arrow?", "bremsstrahlung.arrow?"}));
  // With the first flag true, the products, distributions, urr, total_nu and fission_photon
  // sections are left out; the second flag adds an optional covariance.arrow.
  EXPECT_EQ(names(uc::nuclide_sections(true, false)),
            (V{"version.json", "nuclide.arrow", "energy.arrow", "reactions.arrow"}));
  EXPECT_EQ(names(uc::nuclide_sections(true, true)),
            (V{"version.json", "nuclide.arrow", "energy.arrow", "reactions.arrow", "covariance.arrow?"}));
  EXPECT_EQ(names(uc::nuclide_sections(false, true)),
            (V{"version.json", "nuclide.arrow", "energy.arrow", "reactions.arrow", "products.arrow",
               "distributions.arrow", "urr.arrow?", "total_nu.arrow?", "fission_photon.arrow?",
               "covariance.arrow?"}));
  // Subsection entries have no version.json and only their first table is required; an unknown
  // subsection name gives an empty list.
  EXPECT_EQ(names(uc::subsection_sections("decay")),
            (V{"nuclides.arrow", "decay_modes.arrow?", "sources.arrow?", "provenance.json?"}));
  EXPECT_EQ(names(uc::subsection_sections("fission_yields")),
            (V{"fission_yields.arrow", "aliases.arrow?", "evaluated_yields.arrow?", "provenance.json?"}));
  EXPECT_TRUE(uc::subsection_sections("other").empty());
}

TEST(UrlCacheLayout, CacheRootFromEnvironment) {
  TempDir dir;
  {
    // With PELM_CACHE_DIR empty, the root falls back to HOME/.cache/pelm, so an empty value counts
    // as unset.
    EnvGuard home("HOME", dir.path.c_str());
    EnvGuard env("PELM_CACHE_DIR", "");
    EXPECT_EQ(uc::cache_root(), dir.path / ".cache" / "pelm");
  }
  {
    const auto target = dir.path / "a" / "b";
    EnvGuard env("PELM_CACHE_DIR", target.c_str());
    EXPECT_EQ(uc::cache_root(), target);
    // cache_root only computes the path; get_cache_dir creates it, including the missing parents a
    // and b.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(uc::get_cache_dir(), target);
    EXPECT_TRUE(std::filesystem::is_directory(target));
  }
  {
    // A regular file inside the path makes creation fail, and the error carries the path and the
    // system message.
    pelm_nuclide_test::write_bytes(dir.path / "file", "x");
    const auto below_file = dir.path / "file" / "cache";
    EnvGuard env("PELM_CACHE_DIR", below_file.c_str());
    auto r = uc::get_cache_dir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cache directory " + below_file.string() + ": Not a directory");
  }
}

TEST(UrlCacheLayout, SectionIsResolved) {
  TempDir dir;
  // A section counts as resolved when it exists as a file or a directory, or when a file with its
  // name plus an .absent suffix is present; reactions.arrow has none of these.
  pelm_nuclide_test::write_bytes(dir.path / "nuclide.arrow", "x");
  pelm_nuclide_test::write_bytes(dir.path / "urr.arrow.absent", "");
  std::filesystem::create_directory(dir.path / "energy.arrow");
  EXPECT_TRUE(uc::section_is_resolved(dir.path, "nuclide.arrow"));
  EXPECT_TRUE(uc::section_is_resolved(dir.path, "urr.arrow"));
  EXPECT_TRUE(uc::section_is_resolved(dir.path, "energy.arrow"));
  EXPECT_FALSE(uc::section_is_resolved(dir.path, "reactions.arrow"));
}
