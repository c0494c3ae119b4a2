// The file-level entries: branching conversion, transmutation conversion
// argument checks and the production listing, from ENDF-6 files on disk.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "branching_fixtures.hpp"
#include "convert_fixtures.hpp"
#include "endf/records.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/chain_arrow_branching.hpp"
#include "kova_convert/convert_files.hpp"
#include "kova_convert/production.hpp"
#include "kova_convert/transmutation.hpp"

namespace kc = kova_convert;
using namespace convert_test;

namespace {

// Formats v in ENDF's 11-column style: the 'e' is dropped and leading zeros are stripped from the
// exponent, and precision falls from 6 digits to 0 until the text fits. For example, 2e7 gives
// "2.000000e+07", which becomes "2.000000+7" (10 characters) and is padded to " 2.000000+7". If no
// precision fits, it returns eleven '?' characters.
std::string real(double v) {
  for (int digits = 6; digits >= 0; --digits) {
    std::string s = fmt::format("{:.{}e}", v, digits);
    const auto e = s.find('e');
    std::string exp = s.substr(e + 2);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    std::string out = s.substr(0, e) + s[e + 1] + exp;
    if (out.size() <= 11) return std::string(11 - out.size(), ' ') + out;
  }
  return std::string(11, '?');
}

// Pads the data fields to 66 columns, then adds MAT (4), MF (2) and MT (3) columns. This gives
// 75-character lines whose control numbers sit in columns 67-75.
std::string line(const std::string& fields, int mat, int mf, int mt) {
  std::string l = fields;
  l.resize(66, ' ');
  return l + fmt::format("{:>4}{:>2}{:>3}\n", mat, mf, mt);
}

// A tape of one material holding only MF=1 MT=451 (no production data),
// declaring the sublibrary `nsub` (10 incident neutrons, 4 decay).
std::string description_only(std::int64_t za, int mat, int nsub = 10) {
  // The tape identification line, under MAT 1 with MF 0 and MT 0.
  std::string t = line(" tape", 1, 0, 0);
  auto ints = [](std::vector<std::int64_t> v) {
    std::string s;
    for (auto x : v) s += fmt::format("{:>11}", x);
    return s;
  };
  // The HEAD record: ZA, then za % 1000 (the mass number) as the weight.
  t += line(real(static_cast<double>(za)) + real(za % 1000) + ints({0, 0, 0, 0}), mat, 1, 451);
  t += line(real(0) + real(0) + ints({0, 0, 0, 6}), mat, 1, 451);
  // NSUB is the third integer of this record, with NVER 8 after it. A different nsub gives the
  // same tape a different sublibrary.
  t += line(real(1) + real(2e7) + ints({0, 0, nsub, 8}), mat, 1, 451);
  // NWD is 5, which matches the five description lines written next.
  t += line(real(0) + real(0) + ints({0, 0, 5, 0}), mat, 1, 451);
  for (int i = 0; i < 5; ++i) t += line(" description", mat, 1, 451);
  // Ends the section, the file, the material and then the tape, in that order.
  t += line("", mat, 1, 0);
  t += line("", mat, 0, 0);
  t += line("", 0, 0, 0);
  t += line("", -1, 0, 0);
  return t;
}

// The environment variable overrides the compiled-in path. An empty value counts as unset.
std::filesystem::path shared_data() {
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  return env && *env ? std::filesystem::path(env) : std::filesystem::path(KOVA_SHARED_DATA_DIR);
}

}  // namespace

// Each pairing puts the missing file in one list and a readable file in the other. Either way, the
// error begins with the missing path and no library directory is created.
TEST(ConvertBranchingFiles, ReadFailuresWriteNothing) {
  Scratch s;
  const auto n = (s / "n.endf").string();
  spit(n, description_only(41093, 4125));
  const auto d = (s / "d.endf").string();
  spit(d, description_only(41093, 1000, 4));
  const auto missing = (s / "missing.endf").string();
  for (const auto& [neutron, decay] : std::vector<std::pair<std::string, std::string>>{{n, missing}, {missing, d}}) {
    auto res = kc::convert_branching_files({neutron}, {decay}, (s / "lib").string(), {}, 3000.0, 1e-3);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().message().starts_with(missing + ": ")) << res.error().message();
    EXPECT_FALSE(std::filesystem::exists(s / "lib"));
  }
}

// Files with no production data still give a successful conversion with one parent and no data.
// The test then checks the empty table, the provenance file and how the existing manifest is
// merged.
TEST(ConvertBranchingFiles, NoProductionDataManifestAndProvenance) {
  Scratch s;
  const auto n = (s / "n.endf").string();
  spit(n, description_only(41093, 4125));
  const auto d = (s / "d.endf").string();
  spit(d, description_only(41093, 1000, 4));
  const auto lib = s / "lib";
  std::filesystem::create_directories(lib / "decay");
  std::filesystem::create_directories(lib / "branching");
  // Only this file's existence is checked later, so its content is arbitrary.
  spit(lib / "branching" / "branching_covariance.arrow", "stale");
  spit(lib / "manifest.json",
       R"({"library": "endf-b8.1", "subsections": {"decay": {"path": "decay", "parents": []},
           "gone": {"path": "gone", "parents": []}}})");

  const kc::Provenance prov{"endf-b8.1", "endf-b8.1", "v1", "2025-01-01T00:00:00Z"};
  auto res = kc::convert_branching_files({n}, {d}, lib.string(), prov, 3000.0, 1e-3);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->parents, 1u);
  EXPECT_EQ(res->parents_with_data, 0u);
  EXPECT_EQ(res->mf40_sections, 0u);
  EXPECT_FALSE(std::filesystem::exists(lib / "branching" / "branching_covariance.arrow"));
  EXPECT_EQ(read_batch(lib / "branching" / "branching.arrow")->num_rows(), 0);

  const auto provenance = read_json(lib / "branching" / "provenance.json");
  EXPECT_EQ(provenance["subsection"], "branching");
  EXPECT_EQ(provenance["created_utc"], "2025-01-01T00:00:00Z");
  for (const char* key : {"mf40_without_blocks", "mf40_unmatched_states", "mf40_partner_unresolved",
                          "mf40_states_placed_by_excitation"})
    EXPECT_EQ(provenance[key], nlohmann::json::array()) << key;

  auto manifest = read_json(lib / "manifest.json");
  EXPECT_TRUE(manifest["subsections"].contains("decay"));
  EXPECT_FALSE(manifest["subsections"].contains("gone"));
  EXPECT_EQ(manifest["subsections"]["branching"]["path"], "branching");
  EXPECT_EQ(manifest["subsections"]["branching"]["parents"], nlohmann::json::array());

  // Another library: the manifest lists the branching subsection alone.
  const kc::Provenance other{"tendl-2025", "endf-b8.1", "v1", ""};
  // Here the library name differs from the one in the manifest. The manifest is rebuilt with the
  // branching subsection alone, while the decay directory is left on disk.
  ASSERT_TRUE(kc::convert_branching_files({n}, {d}, lib.string(), other, 3000.0, 1e-3));
  manifest = read_json(lib / "manifest.json");
  EXPECT_EQ(manifest["library"], "tendl-2025");
  EXPECT_EQ(manifest["subsections"].size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(lib / "decay"));
}

// Uses the shared ENDF/B-VIII.1 Nb-93 evaluations. The test is skipped when any of the three files
// is absent.
TEST(ConvertBranchingFiles, RealEvaluationNiobium93) {
  const auto data = shared_data() / "endf";
  const auto neutron = data / "neutron" / "endf-b8.1" / "n-041_Nb_093.endf";
  const auto ground = data / "decay" / "dec-041_Nb_093.endf";
  const auto isomer = data / "decay" / "dec-041_Nb_093m1.endf";
  for (const auto& p : {neutron, ground, isomer})
    if (!std::filesystem::exists(p)) GTEST_SKIP() << "shared evaluation not available: " << p;
  Scratch s;
  const auto lib = s / "lib";
  // The same evaluation twice would double the parent's production: refused.
  auto twice = kc::convert_branching_files({neutron.string(), neutron.string()}, {ground.string(), isomer.string()},
                                           lib.string(), {"endf-b8.1", "endf-b8.1", "", ""}, 3000.0, 1e-3);
  // The refusal comes before anything is written, as the check on `lib` below shows.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            fmt::format("{} and {} both evaluate Nb93 in neutron_files: pass one evaluation per nuclide, as nothing "
                        "is summed or chosen across files",
                        neutron.string(), neutron.string()));
  EXPECT_FALSE(std::filesystem::exists(lib));

  auto res = kc::convert_branching_files({neutron.string()}, {ground.string(), isomer.string()}, lib.string(),
                                         {"endf-b8.1", "endf-b8.1", "", ""}, 3000.0, 1e-3);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->parents, 1u);
  EXPECT_EQ(res->parents_with_data, 1u);
  EXPECT_EQ(res->merged_duplicate_groups, 0u);
  EXPECT_NE(std::find(res->metastable_targets.begin(), res->metastable_targets.end(), "Nb93_m1"),
            res->metastable_targets.end());
  EXPECT_GE(res->mf40_sections, 1u);
  EXPECT_GT(res->mf40_blocks, 0u);

  // Reads the table back and looks for the inelastic row that leads Nb93 to the Nb93_m1 target.
  auto batches = kova::chain_arrow::read_section_bytes(slurp(lib / "branching" / "branching.arrow"),
                                                       "branching/branching.arrow", "branching");
  ASSERT_TRUE(batches) << batches.error().message();
  const auto& batch = *batches->front();
  bool found = false;
  for (std::int64_t r = 0; r < batch.num_rows(); ++r)
    if (str_at(batch, "nuclide", r) == "Nb93" && str_at(batch, "reaction", r) == "(n,n')" &&
        str_at(batch, "target", r) == "Nb93_m1")
      found = true;
  EXPECT_TRUE(found);
  auto states = kova::chain_arrow::BranchStateColumns::from_batch(batch);
  ASSERT_TRUE(states && states->has_value());
  auto cov = kova::chain_arrow::read_section_bytes(slurp(lib / "branching" / "branching_covariance.arrow"),
                                                   "branching/branching_covariance.arrow", "covariance");
  ASSERT_TRUE(cov) << cov.error().message();
  EXPECT_GT((*cov)[0]->num_rows(), 0);
  const auto manifest = read_json(lib / "manifest.json");
  EXPECT_EQ(manifest["subsections"]["branching"]["parents"], nlohmann::json::array({"Nb93"}));

  // The production listing of the same file: MT 4 leaves Nb93 in its ground
  // state or LFS 1 at 30.77 keV, both named by the ground-state name.
  auto material = kc::read_evaluation(neutron);
  ASSERT_TRUE(material);
  const auto channels = kc::production::extract_production(*material);
  auto mt4 = std::find_if(channels.begin(), channels.end(), [](const auto& c) { return c.mt == 4; });
  ASSERT_NE(mt4, channels.end());
  EXPECT_EQ(mt4->parent, "Nb93");
  EXPECT_EQ(mt4->reaction, "(n,n')");
  ASSERT_FALSE(mt4->states.empty());
  EXPECT_EQ(mt4->states.back().product, "Nb93");
  EXPECT_EQ(mt4->states.back().source, "cross_section");
}

// Checks the order of failures: the argument check comes before any file is opened, then file
// reading, then the subsection list after reading. None of them leaves a library directory.
TEST(ConvertTransmutationFiles, ChecksBeforeAndAfterReading) {
  Scratch s;
  const auto lib = (s / "lib").string();
  const auto missing = (s / "missing.endf").string();
  // Fill files without a fill library fail before any file is opened.
  auto res = kc::convert_transmutation_files({missing}, {}, {}, {missing}, "", std::nullopt, std::nullopt,
                                             std::nullopt, lib, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "decay_fill_files were given without decay_fill_library; the replacements are recorded per nuclide "
            "under that name, so it cannot be left blank");
  // A missing decay file names its path.
  res = kc::convert_transmutation_files({missing}, {}, {}, {}, "", std::nullopt, std::nullopt, std::nullopt, lib, {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().message().starts_with(missing + ": ")) << res.error().message();
  // A file that cannot be read is not reported as a refusal of the caller's lists.
  EXPECT_FALSE(res.error().refused_input());
  EXPECT_FALSE(std::filesystem::exists(lib));
  // An unknown subsection, after the files were read; nothing written.
  const auto n = (s / "n.endf").string();
  spit(n, description_only(26056, 2631));
  const auto d = (s / "d.endf").string();
  spit(d, description_only(26056, 2631, 4));
  res = kc::convert_transmutation_files({d}, {}, {n}, {}, "", std::nullopt, std::nullopt,
                                        std::vector<std::string>{"decay", "branching"}, lib, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "unknown subsection \"branching\"; expected decay, reactions or fission_yields. Branching is written "
            "by convert_branching, not here");
  EXPECT_FALSE(std::filesystem::exists(lib));
}

// Every file is read before anything is converted, and all that cannot be
// read are named in one error, so that one edit of the lists clears them.
TEST(ConvertFiles, EveryMalformedFileIsNamedInOneError) {
  Scratch s;
  const auto lib = (s / "lib").string();
  // A record moved one column to the right, as the MF=8 lines of the
  // ENDF/B-VIII.1 Li-8 and Li-9 decay files are.
  auto shifted = [](std::string text, int record) {
    std::size_t at = 0;
    for (int i = 0; i < record; ++i) at = text.find('\n', at) + 1;
    return text.insert(at, " ");
  };
  const auto good = (s / "good.endf").string(), bad1 = (s / "bad1.endf").string(),
             bad2 = (s / "bad2.endf").string(), bad_n = (s / "bad_n.endf").string();
  spit(good, description_only(27060, 2725, 4));
  spit(bad1, shifted(description_only(3008, 300, 4), 1));
  spit(bad2, shifted(description_only(3009, 301, 4), 2));
  spit(bad_n, shifted(description_only(13027, 1325), 1));
  const auto neutron = (s / "n.endf").string();
  spit(neutron, description_only(27059, 2725));

  using Files = std::vector<std::string>;
  struct Case {
    bool branching;
    Files decay, neutron, named;
  };
  // `named` lists the files each case expects in the error, in list order. In the branching case,
  // the decay failures come before the neutron failure, even though the neutron list is passed
  // first.
  const std::vector<Case> cases{
      {false, {bad1, good, bad2}, {neutron}, {bad1, bad2}},
      {false, {good, bad2}, {bad_n, neutron}, {bad2, bad_n}},
      {true, {bad1, good, bad2}, {neutron, bad_n}, {bad1, bad2, bad_n}},
  };
  for (const auto& c : cases) {
    auto fails = [&]() -> std::optional<kc::FilesError> {
      if (c.branching) {
        auto r = kc::convert_branching_files(c.neutron, c.decay, lib, {}, 3000.0, 1e-3);
        if (r) return std::nullopt;
        return r.error();
      }
      auto r = kc::convert_transmutation_files(c.decay, {}, c.neutron, {}, "", std::nullopt, std::nullopt,
                                               std::vector<std::string>{"decay", "reactions"}, lib, {});
      if (r) return std::nullopt;
      return r.error();
    };
    const auto error = fails();
    ASSERT_TRUE(error);
    const auto* failure = &*error;
    const std::string& message = failure->message();
    EXPECT_FALSE(failure->refused_input()) << message;
    // The header of the message gives the count of unreadable files, for example "3 input files
    // cannot be read".
    EXPECT_TRUE(message.starts_with(fmt::format("{} input files cannot be read; mend them or leave them out of the "
                                                "file lists, then convert again:\n",
                                                c.named.size())))
        << message;
    // One line per file, in the order of the lists, each with the reader's reason.
    std::size_t at = 0;
    for (const auto& f : c.named) {
      const auto found = message.find("\n  " + f + ": ", at);
      ASSERT_NE(found, std::string::npos) << f << " in " << message;
      // Searching on from just past each match enforces the order of the files, not just their
      // presence.
      at = found + 1;
    }
    EXPECT_EQ(message.find(good), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(lib));
  }
}

// Each case passes one wrong-kind file or one duplicated nuclide. The expected message must match
// exactly, and the error must be flagged as a refused input.
TEST(ConvertFiles, WrongKindsAndDuplicatesAreRefusedByFile) {
  Scratch s;
  const auto lib = (s / "lib").string();
  auto file = [&](const std::string& name, std::int64_t za, int nsub) {
    const auto path = (s / name).string();
    spit(path, description_only(za, 1000, nsub));
    return path;
  };
  // All these tapes share MAT 1000, yet only same-ZA pairs are reported as duplicates. For
  // example, Al27 with Fe56, or Co60 with Co58, passes.
  const auto n = file("n.endf", 13027, 10), n2 = file("n2.endf", 13027, 10), n_fe = file("fe.endf", 26056, 10);
  const auto d = file("d.endf", 27060, 4), d2 = file("d2.endf", 27060, 4), d_m = file("dm.endf", 27058, 4);
  const auto y = file("y.endf", 92235, 11), bare = file("bare.endf", 27060, 0);
  const std::string decay_list = "radioactive decay evaluations (NSUB=4, with MF=8 MT=457)";
  const std::string swapped = "; are the neutron and decay file lists swapped?";
  const std::string once = ": pass one evaluation per nuclide, as nothing is summed or chosen across files";

  using Files = std::vector<std::string>;
  struct Case {
    bool branching;
    Files neutron, decay, fpy;
    std::string message;
  };
  const std::vector<Case> cases{
      {true, {d}, {d}, {},
       d + ": a radioactive decay evaluation (NSUB=4) in neutron_files, which takes incident-neutron evaluations "
           "(NSUB=10)" + swapped},
      {true, {n}, {n}, {}, n + ": an incident-neutron evaluation (NSUB=10) in decay_files, which takes " + decay_list +
                               swapped},
      {true, {n, n_fe, n2}, {d}, {}, n + " and " + n2 + " both evaluate Al27 in neutron_files" + once},
      {true, {n}, {d, d_m, d2}, {}, d + " and " + d2 + " both evaluate Co60 in decay_files" + once},
      {false, {n}, {d, d2}, {y}, d + " and " + d2 + " both evaluate Co60 in decay_files" + once},
      {false, {n, n2}, {d}, {y}, n + " and " + n2 + " both evaluate Al27 in neutron_files" + once},
      {false, {d}, {d}, {y},
       d + ": a radioactive decay evaluation (NSUB=4) in neutron_files, which takes incident-neutron evaluations "
           "(NSUB=10)" + swapped},
      {false, {n}, {d}, {d},
       d + ": a radioactive decay evaluation (NSUB=4) in fpy_files, which takes neutron-induced fission yield "
           "evaluations (NSUB=11)"},
      {false, {n}, {y}, {y},
       y + ": a neutron-induced fission yield evaluation (NSUB=11) in decay_files, which takes " + decay_list},
      {false, {n}, {bare}, {y},
       bare + ": an evaluation with no decay data (MF=8 MT=457) in decay_files, which takes " + decay_list},
  };
  for (const auto& c : cases) {
    std::string message;
    if (c.branching) {
      const auto res = kc::convert_branching_files(c.neutron, c.decay, lib, {}, 3000.0, 1e-3);
      ASSERT_FALSE(res) << c.message;
      message = res.error().message();
      // A refusal of the caller's lists, not a failure to read a file.
      EXPECT_TRUE(res.error().refused_input()) << c.message;
    } else {
      const auto res = kc::convert_transmutation_files(c.decay, c.fpy, c.neutron, {}, "", std::nullopt, std::nullopt,
                                                       std::nullopt, lib, {});
      ASSERT_FALSE(res) << c.message;
      message = res.error().message();
      EXPECT_TRUE(res.error().refused_input()) << c.message;
    }
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(std::filesystem::exists(lib));
  }
}

TEST(ExtractProduction, StatesChannelsAndNames) {
  using namespace branching_test;
  // An empty material gives no channels.
  EXPECT_TRUE(kc::production::extract_production(endf::material::Material{}).empty());

  auto m = neutron(73180, 1);
  add_production(m, 10, 4, {{73180, 2, 0, -1.0e5, flat(1)}, {73180, 0, 5, 7, flat(1)}, {73180, 1, 1.0, 1.0, flat(1)}});
  add_production(m, 9, 18, {{-1, 0, 0, 0, flat(1)}, {0, 3, 0, 0, flat(1)}});
  add_production(m, 10, 16, {{76190, 3, 0, 0, flat(1)}, {76190, 4, 0, 0, flat(1)}});
  add_mf8(m, 16, {{76190, 3, 10, 0.0}, {76190, 4, 10, 2.0e5}});
  add_production(m, 9, 102, {{73181, 1, 1.706e6, 0, flat(1)}});
  add_mf8(m, 102, {{73181, 1, 9, 0.0}});
  // The channels come out in ascending MT order (4, 16, 18, 102), although they were added in the
  // order 4, 18, 16, 102.
  const auto ch = kc::production::extract_production(m);
  ASSERT_EQ(ch.size(), 4u);
  EXPECT_EQ(ch[0].mt, 4);
  EXPECT_EQ(ch[0].parent, "Ta180_m1");
  EXPECT_EQ(ch[0].reaction, "(n,n')");
  ASSERT_EQ(ch[0].states.size(), 3u);
  EXPECT_EQ(ch[0].states[0].level_index, 0);
  EXPECT_EQ(ch[0].states[0].excitation_energy_eV, 0.0);  // ground, whatever QM - QI says
  EXPECT_EQ(ch[0].states[1].level_index, 1);
  EXPECT_FALSE(ch[0].states[1].excitation_energy_eV);  // QM = QI
  EXPECT_EQ(ch[0].states[2].excitation_energy_eV, 1.0e5);
  EXPECT_EQ(ch[0].states[2].source, "cross_section");
  EXPECT_EQ(ch[1].mt, 16);
  EXPECT_EQ(ch[1].states[0].product, "Os190");
  EXPECT_FALSE(ch[1].states[0].excitation_energy_eV);  // ELFS 0 and QM = QI
  EXPECT_EQ(ch[1].states[1].excitation_energy_eV, 2.0e5);  // from MF=8
  EXPECT_EQ(ch[2].mt, 18);
  // MT 18 has no reaction-type name, and products given with ZA -1 or 0 get no product name.
  EXPECT_FALSE(ch[2].reaction);
  EXPECT_FALSE(ch[2].states[0].product);
  EXPECT_FALSE(ch[2].states[1].product);
  EXPECT_EQ(ch[2].states[0].source, "yield");
  EXPECT_EQ(ch[3].states[0].excitation_energy_eV, 1.706e6);  // ELFS 0, QM - QI
}

// The control fields of every line of the first material, checked before it
// is parsed: a line whose fields left their columns is named with its number.
TEST(ReadEvaluation, ControlFieldsStayInTheirColumns) {
  // Each case changes one line of a valid tape and expects the exact error. The error for the
  // material's first line names no MAT, while later lines name MAT 2725.
  const std::string good = description_only(27060, 2725, 4);
  auto lines_of = [](const std::string& text) { return endf::records::split_lines(text); };
  EXPECT_TRUE(kc::check_control_fields(lines_of(good), 1));
  struct Case {
    std::string name;
    int line;  // 0-based line to change
    std::string (*change)(std::string);
    std::string message;
  };
  const std::vector<Case> cases{
      {"shifted right", 2, [](std::string l) { return " " + l; },
       "line 3: columns 67-75 read \"62725 145\" where the MAT, MF and MT numbers (MAT 2725) stand; the line (76 "
       "characters) has its fields out of the 11-column slots of ENDF-6"},
      {"shifted left", 2, [](std::string l) { return l.substr(1); },
       "line 3: columns 67-75 read \"725 1451\" where the MAT, MF and MT numbers (MAT 2725) stand; the line (74 "
       "characters) has its fields out of the 11-column slots of ENDF-6"},
      {"another material", 4, [](std::string l) { return l.replace(66, 4, "2726"); },
       "line 5: columns 67-75 read \"2726 1451\" where the MAT, MF and MT numbers (MAT 2725) stand; the line (75 "
       "characters) has its fields out of the 11-column slots of ENDF-6"},
      {"head line", 1, [](std::string l) { return l.replace(70, 2, "x1"); },
       "line 2: columns 67-75 read \"2725x1451\" where the MAT, MF and MT numbers stand; the line (75 characters) "
       "has its fields out of the 11-column slots of ENDF-6"},
  };
  for (const auto& c : cases) {
    auto lines = endf::records::split_lines(good);
    std::vector<std::string> owned(lines.begin(), lines.end());
    // The line is copied out and edited, then the text is rebuilt, so every case starts from the
    // unchanged tape.
    owned[static_cast<std::size_t>(c.line)] = c.change(owned[static_cast<std::size_t>(c.line)]);
    std::string text;
    for (const auto& l : owned) text += l + "\n";
    const auto r = kc::check_control_fields(lines_of(text), 1);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // Whatever follows the material's end record is not its business.
  EXPECT_TRUE(kc::check_control_fields(lines_of(good + "\n garbage\n"), 1));
}
