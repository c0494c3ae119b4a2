// Refusals of transmutation subsection directories: a configured directory
// that is missing or empty, and files of different conversions.
#include "pelm_nuclide/storage/library_check.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "arrow/ipc_fixture.hpp"
#include "kova/common/sha256.hpp"

namespace lc = pelm_nuclide::storage::library_check;
namespace fs = std::filesystem;
using pelm_nuclide_test::TempDir;
using pelm_nuclide_test::write_bytes;

namespace {

// Folds success into the "<ok>" sentinel so each case compares one string.
std::string message(const kova::Result<void>& r) { return r ? std::string("<ok>") : r.error().message(); }

// A library with a decay subsection written by one conversion: its
// provenance records the digests of its files, the manifest the digest of
// its provenance.
void write_library(const fs::path& lib) {
  // Provenance digests are of these exact contents, so rewriting a file with other bytes breaks
  // its match.
  write_bytes(lib / "decay" / "nuclides.arrow", "nuclides of run 1");
  write_bytes(lib / "decay" / "decay_modes.arrow", "modes of run 1");
  nlohmann::json provenance = {{"subsection", "decay"},
                               {"files",
                                {{"nuclides.arrow", kova::sha256::hex("nuclides of run 1")},
                                 {"decay_modes.arrow", kova::sha256::hex("modes of run 1")}}}};
  // The manifest digests this exact text, so any rewrite of provenance.json, even with the same
  // file digests, no longer matches.
  const std::string text = provenance.dump(2);
  write_bytes(lib / "decay" / "provenance.json", text);
  nlohmann::json manifest = {
      {"subsections", {{"decay", {{"path", "decay"}, {"provenance_sha256", kova::sha256::hex(text)}}}}}};
  write_bytes(lib / "manifest.json", manifest.dump(2));
}

}  // namespace

TEST(ConfiguredSubsection, MissingOrEmptyDirectoriesAreRefusedByName) {
  TempDir tmp;
  fs::create_directories(tmp.path / "empty");
  write_bytes(tmp.path / "branching" / "branching.arrow", "x");
  write_bytes(tmp.path / "decay" / "decay_modes.arrow", "x");  // an optional file alone still counts
  write_bytes(tmp.path / "file", "x");
  struct Case {
    fs::path dir;
    std::string name;
    std::string expected;  // "<ok>" or a part of the message
  };
  // Covers a path that does not exist, an empty directory, a plain file in place of a directory,
  // and directories holding one subsection file; the messages name each subsection in words and
  // the path.
  const Case cases[] = {
      {tmp.path / "nonexistent", "branching",
       "The transmutation branch ratios source " + (tmp.path / "nonexistent").string() + " does not exist"},
      {tmp.path / "empty", "reactions",
       "The transmutation reactions source " + (tmp.path / "empty").string() +
           " holds none of the 'reactions' subsection's files (reactions.arrow)"},
      {tmp.path / "empty", "fission_yields", "fission yields source"},
      {tmp.path / "file", "decay", "holds none of the 'decay' subsection's files"},
      {tmp.path / "branching", "branching", "<ok>"},
      {tmp.path / "decay", "decay", "<ok>"},
  };
  for (const auto& c : cases) {
    const std::string m = message(lc::check_configured_subsection(c.dir, c.name));
    if (c.expected == "<ok>")
      EXPECT_EQ(m, "<ok>") << c.dir;
    else
      EXPECT_NE(m.find(c.expected), std::string::npos) << m;
  }
}

TEST(SubsectionFiles, FilesOfDifferentConversionsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* expected;  // "<ok>" or a part of the message
  };
  const Case cases[] = {
      {"as written", [](const fs::path&) {}, "<ok>"},
      {"a file of another run", [](const fs::path& lib) { write_bytes(lib / "decay" / "nuclides.arrow", "nuclides of run 2"); },
       "nuclides.arrow: SHA-256"},
      {"a file the run did not write", [](const fs::path& lib) { write_bytes(lib / "decay" / "sources.arrow", "old"); },
       "sources.arrow: not part of the conversion"},
      {"a file missing", [](const fs::path& lib) { fs::remove(lib / "decay" / "decay_modes.arrow"); },
       "decay_modes.arrow: missing"},
      {"a provenance of another run",
       [](const fs::path& lib) {
         // Same file digests as written, but different text, so only the manifest's
         // provenance_sha256 check can refuse it.
         write_bytes(lib / "decay" / "provenance.json",
                     nlohmann::json({{"files", {{"nuclides.arrow", kova::sha256::hex("nuclides of run 1")},
                                                {"decay_modes.arrow", kova::sha256::hex("modes of run 1")}}},
                                     {"created_utc", "later"}})
                         .dump());
       },
       "is not the one"},
      {"no records at all (an exported chain)",
       [](const fs::path& lib) {
         // With neither record present there is nothing to compare against, and the check passes.
         fs::remove(lib / "decay" / "provenance.json");
         fs::remove(lib / "manifest.json");
       },
       "<ok>"},
  };
  for (const auto& c : cases) {
    // Each case gets its own fresh library, so one case's change never leaks into the next.
    TempDir tmp;
    write_library(tmp.path / "lib");
    c.change(tmp.path / "lib");
    const std::string m = message(lc::check_subsection_files(tmp.path / "lib" / "decay", "decay"));
    if (std::string(c.expected) == "<ok>") {
      EXPECT_EQ(m, "<ok>") << c.what;
    } else {
      EXPECT_NE(m.find(c.expected), std::string::npos) << c.what << ": " << m;
      // Every refusal in this test, whatever its cause, must also carry this common phrase.
      EXPECT_NE(m.find("mixes files of different conversions"), std::string::npos) << m;
    }
  }
}

TEST(SubsectionFiles, AChangeAfterASuccessfulCheckIsStillFound) {
  TempDir tmp;
  write_library(tmp.path / "lib");
  ASSERT_EQ(message(lc::check_subsection_files(tmp.path / "lib" / "decay", "decay")), "<ok>");
  // The check must re-read and re-hash the files each time rather than keep the earlier result.
  write_bytes(tmp.path / "lib" / "decay" / "nuclides.arrow", "nuclides of run 2 (longer)");
  EXPECT_NE(message(lc::check_subsection_files(tmp.path / "lib" / "decay", "decay")).find("SHA-256"),
            std::string::npos);
}

// A provenance.json that records no sizes (an older converter revision)
// leaves each file bounded by the ceiling of a library file: one swapped for
// a sparse file beyond it is refused by its size at once, not hashed whole.
TEST(SubsectionFiles, AFileWithoutARecordedSizeIsBoundedByTheFileCeiling) {
  TempDir tmp;
  write_library(tmp.path / "lib");
  const fs::path file = tmp.path / "lib" / "decay" / "nuclides.arrow";
  constexpr std::uint64_t ceiling = nuclear_data_schema::library_record::MAX_FILE_BYTES;
  // resize_file pads with zero bytes, making the file one byte past the ceiling; the expected
  // message names both sizes.
  fs::resize_file(file, ceiling + 1);
  const std::string m = message(lc::check_subsection_files(tmp.path / "lib" / "decay", "decay"));
  EXPECT_NE(m.find(file.string() + ": 1073741825 bytes, more than the 1073741824 bytes a library file may hold"),
            std::string::npos)
      << m;
}
