// The exporter writes a chain the reader reads back; the layout and the
// replacement of an existing library.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <nuclear_data_schema/schema.hpp>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/files.hpp"

namespace fs = std::filesystem;
using namespace kova;
using fixture::TempDir;

namespace {

// Returns the whole file as one string; a failed read is not handled here, since `.value()` is
// taken without a check.
std::string slurp(const fs::path& p) { return kova::files::read_all(p).value(); }

// Reads the three standard subsections under `root` and passes no branching location, so
// `branching` in the result is always empty, as the round-trip test expects.
Result<chain_arrow::ChainParts> read_back(const fs::path& root) {
  return chain_arrow::parse_chain_parts(root / "decay", root / "reactions", root / "fission_yields",
                                        std::nullopt);
}

// Checks that both sources have an uncertainty block or both lack one before dereferencing. The
// ASSERT returns only from this helper, so a mismatch skips the deep comparison but the calling
// test goes on.
void expect_uncertainty_equal(const chain::DecaySource& a, const chain::DecaySource& b) {
  ASSERT_EQ(static_cast<bool>(a.uncertainty), static_cast<bool>(b.uncertainty));
  if (a.uncertainty) {
    EXPECT_TRUE(*a.uncertainty == *b.uncertainty);
  }
}

// Field-by-field comparison; the differences the export documents are
// applied to `expected` by the caller.
void expect_nuclide_equal(const chain::ChainNuclide& expected, const chain::ChainNuclide& got) {
  // Tags every failure below with the nuclide name, so a mismatch among the five nuclides can be
  // traced.
  SCOPED_TRACE(expected.name);
  EXPECT_EQ(expected.name, got.name);
  EXPECT_EQ(expected.half_life, got.half_life);
  EXPECT_EQ(expected.half_life_uncertainty, got.half_life_uncertainty);
  EXPECT_EQ(expected.decay_energy_uncertainty, got.decay_energy_uncertainty);
  EXPECT_EQ(expected.decay_energy_components, got.decay_energy_components);
  // The sign is checked apart from equality because -0.0 == 0.0 holds. Without this, a lost sign
  // on Ta180_m1's negative-zero energy would go unnoticed.
  EXPECT_EQ(std::signbit(expected.decay_energy), std::signbit(got.decay_energy));
  EXPECT_EQ(expected.decay_energy, got.decay_energy);
  EXPECT_EQ(expected.reactions, got.reactions);
  EXPECT_EQ(expected.decay_modes, got.decay_modes);
  // The lengths must match before both vectors are indexed with the same `i` in the loop.
  ASSERT_EQ(expected.sources.size(), got.sources.size());
  for (std::size_t i = 0; i < expected.sources.size(); ++i) {
    EXPECT_EQ(expected.sources[i].particle, got.sources[i].particle);
    EXPECT_EQ(expected.sources[i].radiation, got.sources[i].radiation);
    // The streamed index shows which source row differs, because the distribution comparison
    // itself prints no values.
    EXPECT_TRUE(expected.sources[i].distribution == got.sources[i].distribution) << "source " << i;
    expect_uncertainty_equal(expected.sources[i], got.sources[i]);
  }
  // Checks presence first, as for the uncertainty block, so the dereference on the next lines only
  // runs when both sides have a set.
  ASSERT_EQ(static_cast<bool>(expected.fission_yields), static_cast<bool>(got.fission_yields));
  if (expected.fission_yields) {
    // Compares the yield contents, not the pointers; after reading back, shared sets are separate
    // objects.
    EXPECT_EQ(expected.fission_yields->entries(), got.fission_yields->entries());
  }
}

TEST(ChainExport, RoundTripKeepsEveryField) {
  TempDir dir;
  const auto chain = fixture::full_chain();
  // Writes the fixture under the library name "test-lib"; the same name is reused for the second
  // export so the manifests can match byte for byte.
  ASSERT_TRUE(chain_arrow::export_chain_parts(chain, dir.path(), "test-lib"));
  auto parts = read_back(dir.path());
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_TRUE(parts->has_reactions);
  EXPECT_TRUE(parts->has_fission_yields);
  // Empty because `read_back` never names a branching location.
  EXPECT_TRUE(parts->branching.empty());
  ASSERT_EQ(parts->nuclides.size(), chain.size());
  for (const auto& [name, original] : chain) {
    // A copy, so that patching Q does not touch `chain`, which is still iterated.
    auto expected = original;
    // Documented difference: a reaction without Q comes back with Q 0.
    for (auto& r : expected.reactions) {
      // For example, U235's (n,2n) edge has no Q in the fixture, so `expected` gets 0.0 before the
      // comparison.
      if (!r.q_value) r.q_value = 0.0;
    }
    ASSERT_TRUE(parts->nuclides.contains(name)) << name;
    expect_nuclide_equal(expected, parts->nuclides.at(name));
  }
  // Nuclides that shared one yield set come back with equal sets of their own.
  const auto& u235 = parts->nuclides.at("U235");
  const auto& u233 = parts->nuclides.at("U233");
  // U235 and U233 hold one set object in the fixture. Reading back yields two objects with equal
  // entries.
  EXPECT_NE(u235.fission_yields.get(), u233.fission_yields.get());
  EXPECT_EQ(u235.fission_yields->entries(), u233.fission_yields->entries());

  // An exported chain exports to identical bytes.
  TempDir again;
  // Re-exports what was read back. Equal bytes show that the output is deterministic and that
  // writing a missing Q as 0 is stable from one pass to the next.
  ASSERT_TRUE(chain_arrow::export_chain_parts(parts->nuclides, again.path(), "test-lib"));
  for (const char* f : {"decay/nuclides.arrow", "decay/decay_modes.arrow", "decay/sources.arrow",
                        "reactions/reactions.arrow", "fission_yields/fission_yields.arrow",
                        "fission_yields/evaluated_yields.arrow", "manifest.json"}) {
    EXPECT_EQ(slurp(dir.path() / f), slurp(again.path() / f)) << f;
  }
}

TEST(ChainExport, FilesCarryTheDeclaredSchemaAndOneBatchInRowOrder) {
  TempDir dir;
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), dir.path(), std::nullopt));
  for (const char* section : {"decay/nuclides.arrow", "decay/decay_modes.arrow", "decay/sources.arrow",
                              "reactions/reactions.arrow", "fission_yields/fission_yields.arrow",
                              "fission_yields/evaluated_yields.arrow"}) {
    SCOPED_TRACE(section);
    const auto bytes = slurp(dir.path() / section);
    // Opens the bytes as an Arrow IPC file read from memory; a malformed file makes ValueOrDie
    // abort the test.
    auto reader = arrow::ipc::RecordBatchFileReader::Open(
                      std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(bytes)))
                      .ValueOrDie();
    // The second argument makes Equals compare schema metadata too, so the file must match the
    // declared section schema exactly.
    EXPECT_TRUE(reader->schema()->Equals(*nuclear_data_schema::section(section), true));
    EXPECT_EQ(reader->num_record_batches(), 1);
    EXPECT_EQ(reader->metadata(), nullptr);  // no custom footer metadata
    // The IPC file format begins and ends with the "ARROW1" magic; both ends are checked.
    EXPECT_EQ(bytes.substr(0, 6), "ARROW1");
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "ARROW1");
  }
  // Rows follow the byte-wise order of the names.
  auto batches = chain_arrow::read_arrow_bytes(slurp(dir.path() / "decay/nuclides.arrow")).value();
  // The cast relies on `name` being a string column, which the schema check above already
  // requires.
  auto names = std::static_pointer_cast<arrow::StringArray>(batches[0]->GetColumnByName("name"));
  std::vector<std::string> got;
  for (std::int64_t i = 0; i < names->length(); ++i) got.emplace_back(names->GetView(i));
  // Plain byte order puts uppercase-led names in this order, for example "Co60" < "Ni60" <
  // "Ta180_m1" < "U233" < "U235".
  EXPECT_EQ(got, (std::vector<std::string>{"Co60", "Ni60", "Ta180_m1", "U233", "U235"}));

  // Null where absent, values where present: half-life, components,
  // interpolation codes and uncertainty columns.
  auto col = [&](const char* name) { return batches[0]->GetColumnByName(name); };
  // Row 1 is Ni60, built with a name only. It has no half-life, so that column is null, but a
  // decay energy is still written.
  EXPECT_TRUE(col("half_life")->IsNull(1));          // Ni60
  EXPECT_FALSE(col("decay_energy")->IsNull(1));
  // Row 0 is Co60. Its gamma component has a value but no uncertainty, and it has no alpha
  // component, so both alpha columns are null.
  EXPECT_FALSE(col("decay_energy_gamma")->IsNull(0));  // Co60 gamma, no uncertainty
  EXPECT_TRUE(col("decay_energy_gamma_uncertainty")->IsNull(0));
  EXPECT_TRUE(col("decay_energy_alpha")->IsNull(0));
  EXPECT_TRUE(col("decay_energy_alpha_uncertainty")->IsNull(0));

  auto sources = chain_arrow::read_arrow_bytes(slurp(dir.path() / "decay/sources.arrow")).value()[0];
  auto interpolation = std::static_pointer_cast<arrow::Int32Array>(sources->GetColumnByName("interpolation"));
  // Rows: Co60 lines, U235 lines, U235 lin-lin continuum, U235 no-law, U235 alpha lines.
  EXPECT_TRUE(interpolation->IsNull(0));
  EXPECT_TRUE(interpolation->IsNull(1));
  // The lin-lin continuum, built with law 1 in the fixture, is stored as code 2. Discrete lines in
  // rows 0 and 1 and the no-law continuum in row 3 get null.
  EXPECT_EQ(interpolation->Value(2), 2);
  EXPECT_TRUE(interpolation->IsNull(3));
  for (const char* c : {"normalization", "normalization_uncertainty", "intensity_uncertainties",
                        "energy_uncertainties", "covariance_ls", "covariance_lb", "covariance_energies",
                        "covariance_values"}) {
    // Co60's lines carry no uncertainty block, so every uncertainty and covariance column is null
    // for that row.
    EXPECT_TRUE(sources->GetColumnByName(c)->IsNull(0)) << c;  // Co60: no block at all
  }
  // Row 4 is U235's alpha lines, which have intensity uncertainties and no covariance.
  EXPECT_FALSE(sources->GetColumnByName("intensity_uncertainties")->IsNull(4));
  for (const char* c : {"covariance_ls", "covariance_lb", "covariance_energies", "covariance_values"}) {
    EXPECT_TRUE(sources->GetColumnByName(c)->IsNull(4)) << c;  // list but no covariance
  }
  EXPECT_TRUE(sources->GetColumnByName("covariance_ls")->IsNull(2));  // LS absent, LB present
  EXPECT_FALSE(sources->GetColumnByName("covariance_lb")->IsNull(2));

  auto reactions = chain_arrow::read_arrow_bytes(slurp(dir.path() / "reactions/reactions.arrow")).value()[0];
  // No null Q even though the fixture's (n,2n) edge has none; it is written as 0, the documented
  // round-trip difference.
  EXPECT_EQ(reactions->GetColumnByName("Q")->null_count(), 0);
  auto yields = chain_arrow::read_arrow_bytes(slurp(dir.path() / "fission_yields/fission_yields.arrow")).value()[0];
  EXPECT_EQ(yields->num_rows(), 4);  // two entries each for U233 and U235
}

TEST(ChainExport, ManifestIsOneLineOfJson) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  // Cases: no name becomes "unknown". Quotes, a backslash, a newline and a control byte must be
  // escaped, and a non-ASCII name must survive unchanged.
  for (const auto& c : std::vector<Case>{{std::nullopt, "unknown"},
                                         {"endf-b8.1", "endf-b8.1"},
                                         {"my \"lib\"\\v2\n\x01", "my \"lib\"\\v2\n\x01"},
                                         {"Fé", "Fé"}}) {
    TempDir dir;
    ASSERT_TRUE(chain_arrow::export_chain_parts({}, dir.path(), c.name));
    const auto text = slurp(dir.path() / "manifest.json");
    // A raw newline would split the file; the name's newline must appear escaped, so the text
    // stays one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["library"], c.expected);
    EXPECT_EQ(json["format_version"], 2);
    EXPECT_EQ(json["converter_version"], "kova 0.1.0");
    // Only the three exported subsections are listed, never branching.
    EXPECT_EQ(json["subsections"].size(), 3u);
  }
  // The exact text pins key order and the ", " and ": " separators, which parsing the JSON above
  // cannot see.
  EXPECT_EQ(chain_arrow::manifest_text(std::nullopt),
            R"({"format_version": 2, "library": "unknown", "converter_version": "kova 0.1.0", )"
            R"("subsections": {"decay": {"path": "decay"}, "reactions": {"path": "reactions"}, )"
            R"("fission_yields": {"path": "fission_yields"}}})");
}

TEST(ChainExport, EmptyChainWritesFiveEmptyFiles) {
  TempDir dir;
  const auto root = dir.path() / "new" / "lib";  // parents are created
  // Neither `new` nor `lib` exists yet, so the export has to create both parents.
  ASSERT_TRUE(chain_arrow::export_chain_parts({}, root, std::nullopt));
  // Each of the five files holds exactly one batch with zero rows, not zero batches.
  for (const char* f : {"decay/nuclides.arrow", "decay/decay_modes.arrow", "decay/sources.arrow",
                        "reactions/reactions.arrow", "fission_yields/fission_yields.arrow"}) {
    auto batches = chain_arrow::read_arrow_bytes(slurp(root / f));
    ASSERT_TRUE(batches) << f;
    ASSERT_EQ(batches->size(), 1u) << f;
    EXPECT_EQ((*batches)[0]->num_rows(), 0) << f;
  }
  // Evaluated yields are not written for an empty chain, and reading back works without that file.
  EXPECT_FALSE(fs::exists(root / "fission_yields/evaluated_yields.arrow"));
  EXPECT_TRUE(fs::exists(root / "manifest.json"));
  auto parts = read_back(root);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_TRUE(parts->nuclides.empty());
}

TEST(ChainExport, ReplacesAnExistingLibraryAndLeavesOtherFiles) {
  TempDir dir;
  const auto& root = dir.path();
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), root, "old"));
  // Adds files the export does not own: a branching subsection, provenance in each subsection, and
  // a stale aliases file.
  fs::create_directories(root / "branching");
  kova::files::write_atomic(root / "branching/branching.arrow", "keep").value();
  kova::files::write_atomic(root / "branching/provenance.json", "{}").value();
  for (const char* sub : {"decay", "reactions", "fission_yields"})
    kova::files::write_atomic(root / sub / "provenance.json", "{}").value();
  kova::files::write_atomic(root / "fission_yields/aliases.arrow", "stale").value();

  chain::ChainMap small;
  small.emplace("Co60", fixture::full_chain().at("Co60"));
  ASSERT_TRUE(chain_arrow::export_chain_parts(small, root, "new"));
  // The one-nuclide chain has Co60 only, with no fission yields, so the earlier evaluated-yields
  // file must be removed rather than left stale.
  EXPECT_FALSE(fs::exists(root / "fission_yields/evaluated_yields.arrow"));
  EXPECT_FALSE(fs::exists(root / "fission_yields/aliases.arrow"));
  EXPECT_EQ(slurp(root / "branching/branching.arrow"), "keep");
  // The provenance of the converter run the export replaces goes with it;
  // that of a part the export does not write stays.
  for (const char* sub : {"decay", "reactions", "fission_yields"})
    EXPECT_FALSE(fs::exists(root / sub / "provenance.json")) << sub;
  EXPECT_EQ(slurp(root / "branching/provenance.json"), "{}");
  EXPECT_EQ(nlohmann::json::parse(slurp(root / "manifest.json"))["library"], "new");
  auto parts = read_back(root);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(parts->nuclides.size(), 1u);
  // No temporary file is left beside the targets.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Scans the whole tree, so a temporary left in any subsection fails the test.
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(ChainExport, StaleAliasesThatCannotBeRemovedLeaveThePreviousLibraryIntact) {
  TempDir dir;
  const auto& root = dir.path();
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), root, "old"));
  // A non-empty directory in the place of the stale aliases file cannot be removed, which forces
  // that step to fail.
  fs::create_directories(root / "fission_yields/aliases.arrow/inner");
  // Snapshot of the earlier library, taken so it can be compared after the failed export.
  std::map<std::string, std::string> before;
  for (const char* f : {"decay/nuclides.arrow", "decay/sources.arrow", "fission_yields/evaluated_yields.arrow",
                        "manifest.json"}) {
    before[f] = slurp(root / f);
  }

  auto result = chain_arrow::export_chain_parts({}, root, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            fmt::format("removing stale {}: Is a directory", (root / "fission_yields/aliases.arrow").string()));
  // The stale-file step fails before any target is replaced, so the old library stays byte for
  // byte.
  for (const auto& [f, bytes] : before) EXPECT_EQ(slurp(root / f), bytes) << f;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(ChainExport, OperatingSystemFailuresAreReported) {
  TempDir dir;
  // The output path runs through an ordinary file.
  kova::files::write_atomic(dir.path() / "plain", "x").value();
  // Directory creation must fail because `plain` is a regular file; the message has to name that
  // path.
  auto r = chain_arrow::export_chain_parts({}, dir.path() / "plain" / "lib", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("plain"), std::string::npos) << r.error().message();

  // remove_stale: missing is fine, a directory is not.
  EXPECT_TRUE(chain_arrow::remove_stale(dir.path() / "absent.arrow"));
  fs::create_directories(dir.path() / "d.arrow");
  auto stale = chain_arrow::remove_stale(dir.path() / "d.arrow");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            fmt::format("removing stale {}: Is a directory", (dir.path() / "d.arrow").string()));
}

TEST(ChainExport, ReadOnlyTargetLeavesPreviousFilesIntact) {
  // The superuser ignores permission bits, so the failure this test needs would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const auto& root = dir.path();
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), root, "old"));
  const auto before = slurp(root / "decay/nuclides.arrow");
  // Takes away write permission on `fission_yields`, so writing into that subsection fails.
  fs::permissions(root / "fission_yields", fs::perms::owner_write, fs::perm_options::remove);
  auto r = chain_arrow::export_chain_parts({}, root, "new");
  // Write permission is restored before any ASSERT, so an early return cannot leave a directory
  // that the cleanup is unable to empty.
  fs::permissions(root / "fission_yields", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(r);
  // `decay` stays writable, yet its file is unchanged: one failing target stops the replacement of
  // the others.
  EXPECT_EQ(slurp(root / "decay/nuclides.arrow"), before);
}

}  // namespace
