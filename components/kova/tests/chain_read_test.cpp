// Reading chain subsections: gathering the files, the column mappings, and
// the messages for files that break the layout.
#include <filesystem>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/files.hpp"

namespace fs = std::filesystem;
using namespace kova;
using namespace kova::fixture;

namespace {

// Builds a nuclides.arrow with the three columns the reader requires; by default it holds one Fe56
// row with no half-life.
std::string nuclides_file(const std::string& names = R"(["Fe56"])",
                          const std::string& half_lives = "[null]",
                          const std::string& energies = "[0.0]") {
  return ipc_file({{"name", utf8, names}, {"half_life", f64, half_lives}, {"decay_energy", f64, energies}});
}

// Returns the smallest set of sections that parses; each test adds or replaces one file on top of
// it.
chain_arrow::ChainSections base() {
  chain_arrow::ChainSections s;
  s.decay["nuclides.arrow"] = nuclides_file();
  return s;
}

// Returns the parse error's message, or a marker that no error message can equal, so that tests
// can compare plain strings.
std::string error_of(const chain_arrow::ChainSections& s) {
  auto r = chain_arrow::parse_chain_parts_from_bytes(s);
  return r ? std::string("<no error>") : r.error().message();
}

// ---- gathering ---------------------------------------------------------------

TEST(ChainRead, MissingNuclidesFileGivesTheLayoutHint) {
  // An empty decay directory gets the hint about the split layout.
  TempDir dir;
  fs::create_directories(dir.path() / "lib/decay");
  auto r = chain_arrow::parse_chain_parts(dir.path() / "lib/decay", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("chain subsection '{}' has no nuclides.arrow (expected a v2 split chain: decay/, "
                        "reactions/, fission_yields/)",
                        (dir.path() / "lib/decay").string()));

  // Once a nuclides.arrow sits in the directory above, the message changes to the retired flat
  // layout. Both spellings, with and without a trailing slash, must resolve to lib as the
  // directory above.
  kova::files::write_atomic(dir.path() / "lib/nuclides.arrow", "old").value();
  for (auto decay : {dir.path() / "lib/decay", dir.path() / "lib/decay/"}) {
    r = chain_arrow::parse_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("chain subsection '{}' has no nuclides.arrow: the directory above is in the "
                          "retired flat chain layout (nuclides.arrow / decays.arrow at its root). "
                          "Re-export it with `TransmutationChain.export_to_arrow`, or delete it and let "
                          "Kova re-download the split layout",
                          decay.string()));
  }
}

TEST(ChainRead, MissingOptionalLocationsReadAsOmittedAndClaimNoData) {
  TempDir dir;
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), dir.path() / "lib", std::nullopt));
  const auto decay = dir.path() / "lib/decay";
  // Given but missing, and given but empty: no error, no data, flags false.
  fs::create_directories(dir.path() / "empty");
  // A location that does not exist and one that is an empty directory are both treated as omitted:
  // the load succeeds, no reactions or yields are claimed, and the decay data is still read.
  for (const auto& other : {dir.path() / "nowhere", dir.path() / "empty"}) {
    auto r = chain_arrow::parse_chain_parts(decay, other, other, other);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_reactions);
    EXPECT_FALSE(r->has_fission_yields);
    EXPECT_TRUE(r->branching.empty());
    for (const auto& [name, n] : r->nuclides) {
      EXPECT_TRUE(n.reactions.empty()) << name;
      EXPECT_FALSE(n.fission_yields) << name;
    }
    EXPECT_FALSE(r->nuclides.at("U235").decay_modes.empty());
  }
  // Omitted altogether, though the directories lie beside decay/.
  auto r = chain_arrow::parse_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_reactions);
  EXPECT_FALSE(r->has_fission_yields);
}

// The reactions subsection's provenance.json may record which reactions
// its evaluations list isomeric final states for; the record only informs,
// so what is not in the converter's form is passed over, never an error.
TEST(ChainRead, ReactionsRecordTheIsomersTheirEvaluationsList) {
  TempDir dir;
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), dir.path(), std::nullopt));
  const auto provenance = dir.path() / "reactions/provenance.json";
  struct Case {
    const char* what;
    std::string text;
    chain::ListedIsomers expected;
  };
  // Malformed entries are skipped one by one. Nb93's list is not an object, and "(n,2n)" holds a
  // string instead of a list. In "(n,a)" the number 1 is dropped and "Na24_m1" is kept. The
  // expected maps are listed in key order.
  const std::vector<Case> cases = {
      {"the converter's record",
       R"j({"subsection": "reactions", "isomer_production": {"Nb93": {"(n,n')": ["Nb93_m1"],
           "(n,2n)": ["Nb92_m1"]}, "Al27": {"(n,2n)": ["Al26_m1"]}}})j",
       {{"Al27", {{"(n,2n)", {"Al26_m1"}}}}, {"Nb93", {{"(n,2n)", {"Nb92_m1"}}, {"(n,n')", {"Nb93_m1"}}}}}},
      {"an empty record", R"j({"isomer_production": {}})j", {}},
      {"a record of an older converter", R"j({"subsection": "reactions"})j", {}},
      {"entries of another form",
       R"j({"isomer_production": {"Nb93": ["(n,n')"], "Al27": {"(n,2n)": "Al26_m1", "(n,a)": [1, "Na24_m1"]}}})j",
       {{"Al27", {{"(n,a)", {"Na24_m1"}}}}}},
      {"a record that is not an object", R"j({"isomer_production": ["Nb93"]})j", {}},
      {"not JSON", "{", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kova::files::write_atomic(provenance, c.text).value();
    auto r = chain_arrow::parse_chain_parts(dir.path() / "decay", dir.path() / "reactions", std::nullopt,
                                            std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->listed_isomers, c.expected);
  }
  // Without reactions the record is not read.
  auto r = chain_arrow::parse_chain_parts(dir.path() / "decay", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->listed_isomers.empty());
}

TEST(ChainRead, UnreadableFilesAndBadBytesAreErrorsNotCrashes) {
  TempDir dir;
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), dir.path(), std::nullopt));
  // A directory where a file should be: an I/O error.
  fs::remove(dir.path() / "decay/sources.arrow");
  // A directory in place of sources.arrow fails at the read, with the path and the system's
  // message.
  fs::create_directories(dir.path() / "decay/sources.arrow");
  auto r = chain_arrow::parse_chain_parts(dir.path() / "decay", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (dir.path() / "decay/sources.arrow").string() + ": Is a directory");

  // Not Arrow, truncated Arrow, stream instead of file: Arrow's errors.
  const auto good = nuclides_file();
  // The inputs are an empty file, plain text, half of a valid file, the file short by ten bytes,
  // and the file's magic followed by 0xff bytes; each must give an error.
  for (const std::string& bytes :
       {std::string(), std::string("not an arrow file at all"), good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 10), std::string("ARROW1") + std::string(100, '\xff')}) {
    auto s = base();
    s.decay["nuclides.arrow"] = bytes;
    EXPECT_NE(error_of(s), "<no error>");
  }
  // Corrupting any byte of any exported file gives an error or a chain,
  // never a crash (the sanitizer build checks the reads).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"decay", "nuclides.arrow"},          {"decay", "decay_modes.arrow"},
      {"decay", "sources.arrow"},           {"reactions", "reactions.arrow"},
      {"fission_yields", "fission_yields.arrow"}, {"fission_yields", "evaluated_yields.arrow"}};
  // The directory put in place of sources.arrow is removed and the chain exported again, so every
  // file is intact before any bytes are flipped.
  fs::remove_all(dir.path() / "decay/sources.arrow");
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), dir.path(), std::nullopt));
  chain_arrow::ChainSections intact;
  // Maps a subsection name to its field in the sections; any name other than "decay" or
  // "reactions" selects fission_yields.
  auto map_of = [](chain_arrow::ChainSections& s, const std::string& sub) -> chain_arrow::FileMap& {
    return sub == "decay" ? s.decay : sub == "reactions" ? s.reactions : s.fission_yields;
  };
  for (const auto& [sub, file] : files) {
    map_of(intact, sub)[file] = kova::files::read_all(dir.path() / sub / file).value();
  }
  // The intact bytes must parse first, so that any failure below comes from a flipped byte.
  ASSERT_TRUE(chain_arrow::parse_chain_parts_from_bytes(intact));
  for (const auto& [sub, file] : files) {
    const auto original = map_of(intact, sub).at(file);
    // The file is sampled at about 60 positions: a 3000-byte file gives a step of 50. A file
    // shorter than 60 bytes gets step 1, so every byte is tried. Each position is flipped twice.
    const std::size_t step = std::max<std::size_t>(1, original.size() / 60);
    for (std::size_t i = 0; i < original.size(); i += step) {
      for (unsigned char flip : {0x01, 0xff}) {
        // Each flip starts from a fresh copy of the intact sections, so only one byte differs. The
        // result is discarded because only the absence of a crash is tested.
        auto s = intact;
        auto& bytes = map_of(s, sub)[file];
        bytes[i] = static_cast<char>(bytes[i] ^ flip);
        (void)chain_arrow::parse_chain_parts_from_bytes(s);
      }
    }
  }
}

// ---- column mappings -----------------------------------------------------------

TEST(ChainRead, NuclidesColumns) {
  // A1 appears twice; the later row wins, giving half-life 3.0, decay energy 7.0 and a beta
  // component of 2.5 ± 0.2.
  auto s = base();
  s.decay["nuclides.arrow"] = ipc_file({
      {"name", utf8, R"(["A1", "B2", "A1"])"},
      {"half_life", f64, "[1.0, null, 3.0]"},
      {"decay_energy", f64, "[5.0, null, 7.0]"},
      {"decay_energy_beta", f64, "[null, 1.5, 2.5]"},
      {"decay_energy_beta_uncertainty", f64, "[0.1, null, 0.2]"},
      {"decay_energy_gamma_uncertainty", f64, "[0.3, 0.3, 0.3]"},
  });
  auto r = chain_arrow::parse_chain_parts_from_bytes(s);
  ASSERT_TRUE(r) << r.error().message();
  const auto& a = r->nuclides.at("A1");  // the later row wins
  EXPECT_EQ(a.half_life, 3.0);
  EXPECT_EQ(a.decay_energy, 7.0);
  EXPECT_FALSE(a.half_life_uncertainty);
  ASSERT_TRUE(a.decay_energy_components[chain::BETA]);
  EXPECT_EQ(a.decay_energy_components[chain::BETA]->value, 2.5);
  EXPECT_EQ(a.decay_energy_components[chain::BETA]->uncertainty, 0.2);
  // The gamma uncertainty column has no gamma value column beside it, so no gamma component is
  // made.
  EXPECT_FALSE(a.decay_energy_components[chain::GAMMA]);  // uncertainty without value
  const auto& b = r->nuclides.at("B2");
  EXPECT_FALSE(b.half_life);
  // B2's null decay_energy reads as 0.0, while its null half-life stays absent.
  EXPECT_EQ(b.decay_energy, 0.0);
  EXPECT_EQ(b.decay_energy_components[chain::BETA], (chain::DecayEnergyComponent{1.5, std::nullopt}));
  EXPECT_TRUE(b.decay_modes.empty() && b.reactions.empty() && b.sources.empty());
}

TEST(ChainRead, DecayModeTargets) {
  // The decay-mode rows show which targets are dropped. Both Cf252 modes ("sf" and "alpha,sf")
  // lose theirs. X1's "it" row loses its target because it names X1 itself. A null target stays
  // null, and "sfx" keeps its target.
  auto s = base();
  s.decay["decay_modes.arrow"] = ipc_file({
      {"nuclide", utf8, R"(["Cf252", "Cf252", "Fe56", "N17", "X1", "X1"])"},
      {"type", utf8, R"(["sf", "alpha,sf", "beta-", "beta-,n", "sfx", "it"])"},
      {"target", utf8, R"(["Cf250", "Cm248", null, "O16", "Y1", "X1"])"},
      {"branching_ratio", f64, "[0.03, 0.97, 1.0, 0.95, 1.0, 1.0]"},
      {"branching_ratio_uncertainty", f64, "[0.001, null, null, null, null, null]"},
  });
  auto r = chain_arrow::parse_chain_parts_from_bytes(s);
  ASSERT_TRUE(r) << r.error().message();
  // Cf252 exists only through its decay-mode rows, so it has no half-life.
  const auto& cf = r->nuclides.at("Cf252");  // created by its decay-mode rows
  EXPECT_FALSE(cf.half_life);
  ASSERT_EQ(cf.decay_modes.size(), 2u);
  EXPECT_FALSE(cf.decay_modes[0].target);
  EXPECT_FALSE(cf.decay_modes[1].target);
  EXPECT_EQ(cf.decay_modes[0].branching_ratio_uncertainty, 0.001);
  EXPECT_FALSE(cf.decay_modes[0].q_value);
  EXPECT_FALSE(r->nuclides.at("Fe56").decay_modes[0].target);
  EXPECT_EQ(r->nuclides.at("N17").decay_modes[0].target, "O16");
  EXPECT_EQ(r->nuclides.at("X1").decay_modes[0].target, "Y1");  // "sfx" is not "sf"
  EXPECT_FALSE(r->nuclides.at("X1").decay_modes[1].target);     // target equals parent
  EXPECT_FALSE(r->nuclides.contains("O16"));                     // targets make no records
}

TEST(ChainRead, ReactionRows) {
  // Identical reaction rows are both kept rather than merged. The Q column is optional: with it
  // each reaction carries its Q value, and without it q_value is absent.
  auto s = base();
  auto reactions = [](bool with_q) {
    std::vector<Column> cols = {{"nuclide", utf8, R"(["Fe56", "Fe56", "Fe56"])"},
                                {"type", utf8, R"j(["(n,p)", "(n,p)", "(n,gamma)"])j"},
                                {"target", utf8, R"(["Mn56", "Mn56", null])"},
                                {"branching_ratio", f64, "[0.5, 0.5, 1.0]"}};
    if (with_q) cols.push_back({"Q", f64, "[-2.9e6, -2.9e6, 7.6e6]"});
    return ipc_file(cols);
  };
  s.reactions["reactions.arrow"] = reactions(true);
  auto r = chain_arrow::parse_chain_parts_from_bytes(s);
  ASSERT_TRUE(r) << r.error().message();
  // Supplying a reactions file sets has_reactions.
  EXPECT_TRUE(r->has_reactions);
  const auto& fe = r->nuclides.at("Fe56").reactions;
  ASSERT_EQ(fe.size(), 3u);
  EXPECT_EQ(fe[0], fe[1]);
  EXPECT_EQ(fe[0].q_value, -2.9e6);
  EXPECT_FALSE(fe[2].target);

  s.reactions["reactions.arrow"] = reactions(false);
  r = chain_arrow::parse_chain_parts_from_bytes(s);
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& e : r->nuclides.at("Fe56").reactions) EXPECT_FALSE(e.q_value);
}

// ---- message tables ------------------------------------------------------------

TEST(ChainRead, LayoutAndColumnMessages) {
  struct Case {
    std::string name;
    chain_arrow::ChainSections sections;
    std::string message;
  };
  std::vector<Case> cases;
  {
    // With no sections at all, the message names the file by its path within the chain, not by a
    // directory.
    chain_arrow::ChainSections s;
    cases.push_back({"no nuclides", s,
                     "chain has no decay/nuclides.arrow (expected a v2 split chain: decay, reactions, "
                     "fission_yields)"});
  }
  {
    auto s = base();
    // The undeclared columns are reported sorted, alpha before zeta, although zeta was written
    // first.
    s.decay["nuclides.arrow"] = ipc_file({{"name", utf8, R"(["A1"])"},
                                          {"half_life", f64, "[1.0]"},
                                          {"decay_energy", f64, "[1.0]"},
                                          {"zeta", f64, "[1.0]"},
                                          {"alpha", f64, "[1.0]"}});
    cases.push_back({"undeclared columns", s,
                     "decay/nuclides.arrow: decay/nuclides.arrow has columns the schema does not declare: "
                     "[\"alpha\", \"zeta\"]. Either this is not the section it claims to be, or it was "
                     "written by a build with a different schema."});
  }
  {
    auto s = base();
    // decay_energy is also missing from this file, yet the type of half_life is reported, so the
    // schema check runs before the check for required columns.
    s.decay["nuclides.arrow"] = ipc_file({{"name", utf8, R"(["A1"])"}, {"half_life", i32, "[1]"}});
    cases.push_back({"mistyped column", s,
                     "decay/nuclides.arrow: decay/nuclides.arrow column \"half_life\" is Int32, the schema "
                     "declares Float64"});
  }
  {
    auto s = base();
    s.decay["nuclides.arrow"] = ipc_file({{"name", utf8, R"(["A1"])"}, {"half_life", f64, "[1.0]"}});
    cases.push_back({"missing required column", s, "column 'decay_energy' not found"});
  }
  {
    auto s = base();
    s.decay["decay_modes.arrow"] = ipc_file({{"nuclide", utf8, R"(["A1"])"},
                                             {"type", utf8, R"(["beta-"])"},
                                             {"target", utf8, R"(["B1"])"}});
    cases.push_back({"decay modes without branching_ratio", s, "column 'branching_ratio' not found"});
  }
  {
    // Undeclared sections are not schema-checked, so `col` reports the type.
    auto s = base();
    s.fission_yields["aliases.arrow"] =
        ipc_file({{"nuclide", utf8, R"(["U233"])"}, {"fission_yield_parent", i32, "[1]"}});
    cases.push_back({"aliases parent of another type", s,
                     "fission_yields/aliases.arrow: fission_yields/aliases.arrow column "
                     "\"fission_yield_parent\" is Int32, the schema declares Utf8"});
  }
  {
    auto s = base();
    // The content "whatever" is never parsed: the pairing of evaluated_yields.arrow with
    // fission_yields.arrow is checked before either file is read.
    s.fission_yields["evaluated_yields.arrow"] = "whatever";
    s.fission_yields["aliases.arrow"] = "whatever";
    cases.push_back({"evaluated without yields", s,
                     "fission_yields/evaluated_yields.arrow was supplied without "
                     "fission_yields/fission_yields.arrow, whose rows it belongs to"});
  }
  {
    auto s = base();
    // The yields file has its products column but lacks the required yields column.
    s.fission_yields["fission_yields.arrow"] = ipc_file({{"nuclide", utf8, R"(["U235"])"},
                                                         {"energy", f64, "[0.0253]"},
                                                         {"products", list_str(), R"([["Cs137"]])"}});
    cases.push_back({"yields without yields column", s, "column 'yields' not found"});
  }
  for (const auto& c : cases) EXPECT_EQ(error_of(c.sections), c.message) << c.name;
}

// Exercises the column helpers. col<T> reports a missing column or a wrong array type as an error.
// optional_col returns a null pointer on success when the column is missing, but an error when its
// type is wrong. lenient_f64 returns a null pointer for a column that is not float64.
TEST(ChainRead, ColumnHelpers) {
  auto bytes = ipc_file({{"t", utf8, R"(["a"])"},
                         {"x", f64, "[1.0]"},
                         {"l", arrow::list(i32), "[[1]]"},
                         {"s", list_str(), R"([["p", "q"]])"},
                         {"o", list_f64(), "[[1.0, null]]"},
                         {"n", list_f64(), "[null]"}});
  auto batch = chain_arrow::read_arrow_bytes(bytes).value()[0];
  EXPECT_EQ(chain_arrow::col<arrow::DoubleArray>(*batch, "t").error().message(),
            "column 't' has unexpected array type string");
  EXPECT_EQ(chain_arrow::col<arrow::StringArray>(*batch, "zz").error().message(), "column 'zz' not found");
  EXPECT_EQ(chain_arrow::optional_col<arrow::StringArray>(*batch, "zz").value(), nullptr);
  EXPECT_FALSE(chain_arrow::optional_col<arrow::StringArray>(*batch, "x"));
  EXPECT_EQ(chain_arrow::lenient_f64(*batch, "t"), nullptr);
  EXPECT_NE(chain_arrow::lenient_f64(*batch, "x"), nullptr);
  auto l = chain_arrow::col<arrow::ListArray>(*batch, "l").value();
  // A list column with int32 elements is refused by both the f64 and the string element readers.
  EXPECT_EQ(chain_arrow::list_f64(*l, 0).error().message(), "list<f64> inner type mismatch");
  EXPECT_EQ(chain_arrow::list_str(*l, 0).error().message(), "list<str> inner type mismatch");
  auto s = chain_arrow::col<arrow::ListArray>(*batch, "s").value();
  EXPECT_EQ(chain_arrow::list_str(*s, 0).value(), (std::vector<std::string>{"p", "q"}));
  auto o = chain_arrow::col<arrow::ListArray>(*batch, "o").value();
  // list_opt_f64 keeps a null element as nullopt rather than dropping it.
  EXPECT_EQ(chain_arrow::list_opt_f64(*o, 0).value(), (std::vector<std::optional<double>>{1.0, std::nullopt}));
  auto n = chain_arrow::col<arrow::ListArray>(*batch, "n").value();
  // optional_list yields nothing for a null row and for a null array pointer, and yields the list
  // for a present row.
  EXPECT_FALSE(chain_arrow::optional_list(n.get(), 0).value());
  EXPECT_FALSE(chain_arrow::optional_list(nullptr, 0).value());
  EXPECT_EQ(chain_arrow::optional_list(o.get(), 0).value()->size(), 2u);
}

// The branching covariance file is kept as record batches, without being interpreted.
TEST(ChainRead, BranchingCovarianceIsKeptAsRead) {
  auto s = base();
  s.branching["branching_covariance.arrow"] =
      ipc_file({{"nuclide", utf8, R"(["Am241"])"}, {"mat", i32, "[9543]"}});
  chain_arrow::ChainParts parts;
  {
    auto r = chain_arrow::parse_chain_parts_from_bytes(s);
    ASSERT_TRUE(r) << r.error().message();
    parts = std::move(*r);
  }
  // The sections are cleared before the batches are read, so the check shows that the parsed
  // batches stay usable without the byte map they came from.
  s = {};  // the batches must not depend on the file map
  ASSERT_TRUE(parts.branching.covariance);
  ASSERT_EQ(parts.branching.covariance->size(), 1u);
  auto mat = std::static_pointer_cast<arrow::Int32Array>((*parts.branching.covariance)[0]->GetColumnByName("mat"));
  EXPECT_EQ(mat->Value(0), 9543);
}

}  // namespace
