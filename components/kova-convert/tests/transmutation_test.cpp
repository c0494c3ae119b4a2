// The transmutation conversion driver, the branch-ratio table, the per-file
// readers and an end-to-end conversion of real evaluations read back by the
// chain loader.
#include "kova_convert/transmutation.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "endf/testing/decay_fixtures.hpp"
#include "convert_fixtures.hpp"
#include "endf/data.hpp"
#include "endf/decay.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/sha256.hpp"
#include "kova/matrix.hpp"

using convert_test::read_json;
using convert_test::Scratch;
using convert_test::spit;
using endf::material::Material;
using endf_test::DecaySpec;
using kova_convert::Provenance;
using kova_convert::TransmutationInputs;

namespace {

// Every nuclide gets the same three energy entries, with the last pair zero. A nullopt half-life
// is used for the nuclides this fixture calls stable.
DecaySpec nuclide(std::int64_t za, std::optional<double> t, std::vector<endf_test::ModeSpec> modes = {}) {
  DecaySpec s;
  s.za = za;
  s.half_life = t;
  s.modes = std::move(modes);
  s.energies = {{1.0e5, 1.0}, {2.0e5, 1.0}, {0.0, 0.0}};
  return s;
}

// Co59 (stable, with reactions), Co60 (beta- to Ni60, ratios summing to
// 1.02), Ni60 (stable), the free neutron, and U235 with yields.
struct Inputs {
  // fill holds materials from a second library. view() passes them as the source that replaces
  // placeholder decay energies.
  std::vector<Material> decay, fpy, fill;
  endf::chain::QValues q;
  Inputs() {
    decay.push_back(endf_test::decay_material(nuclide(27059, std::nullopt)));
    // The single mode has branching ratio 1.02, so the decay provenance records exactly one
    // branching-ratio-sum inconsistency.
    auto co60 = nuclide(27060, 1.66e8, {{1.0, 1.02, 2.8e6}});
    co60.spectra = {endf_test::line_spectrum(0, 1.0, {{1.17e6, 1.0}, {1.33e6, 1.0}})};
    decay.push_back(endf_test::decay_material(co60));
    decay.push_back(endf_test::decay_material(nuclide(28060, std::nullopt)));
    decay.push_back(endf_test::decay_material(nuclide(1, 613.9, {{1.0, 1.0, 7.8e5}})));
    decay.push_back(endf_test::decay_material(nuclide(92235, 2.2e16, {{4.0, 1.0, 4.6e6}})));
    // This is the only product of the U235 yields below. Counting it, the chain holds five
    // nuclides once the free neutron is left out.
    decay.push_back(endf_test::decay_material(nuclide(55137, 9.5e8, {{1.0, 1.0, 1.17e6}})));
    fpy.push_back(endf_test::yield_material(92235, {endf_test::YieldSpec{0.0253, 0, {{55137, 0, 0.06, 0.001}}}}));
    // The Q values are keyed by nuclide and then by MT number. Co59's MT 102 value, 7.49e6,
    // reappears as the Q of the (n,gamma) reaction added from the branch-ratio table.
    q["Co59"] = {{102, 7.49e6}};
    q["U235"] = {{18, 1.93e8}, {102, 6.5e6}};
  }
  // The fill library's name is empty unless fill holds materials, which is why the provenance gets
  // no decay_energy_fill entry in the default case.
  TransmutationInputs view() const { return {decay, fpy, q, fill, fill.empty() ? "" : "fill-lib"}; }
};

const std::vector<std::string> ALL = {"decay", "reactions", "fission_yields"};

}  // namespace

TEST(ConvertTransmutation, SubsectionsProvenanceAndManifest) {
  Scratch out;
  Inputs in;
  Provenance p{"endf-b8.1", "endf-b8.1-decay", "2", ""};
  // Only fission_yields and decay are requested, so no reactions directory is written.
  auto chain = kova_convert::convert_transmutation(in.view(), endf::chain::chain_reaction_names(),
                                                   std::nullopt, {"fission_yields", "decay"},
                                                   out.path(), p);
  ASSERT_TRUE(chain) << chain.error().message();
  // Six decay materials are given, but the free neutron (ZA 1) is not a chain nuclide, leaving
  // five.
  EXPECT_EQ(chain->nuclides.size(), 5u);  // the free neutron is left out
  EXPECT_TRUE(std::filesystem::exists(out / "decay/nuclides.arrow"));
  EXPECT_TRUE(std::filesystem::exists(out / "fission_yields/fission_yields.arrow"));
  EXPECT_FALSE(std::filesystem::exists(out / "reactions"));

  auto decay_prov = read_json(out / "decay/provenance.json");
  auto fy_prov = read_json(out / "fission_yields/provenance.json");
  // Only the decay subsection's provenance carries the decay inconsistencies.
  EXPECT_FALSE(fy_prov.contains("decay_inconsistencies"));
  const auto& inc = decay_prov["decay_inconsistencies"];
  EXPECT_EQ(inc["count"], 1);
  ASSERT_EQ(inc["branching_ratio_sum"].size(), 1u);
  EXPECT_EQ(inc["branching_ratio_sum"][0]["nuclide"], "Co60");
  EXPECT_EQ(inc["branching_ratio_sum"][0]["sum"], 1.02);
  EXPECT_TRUE(inc["zero_half_life"].empty());
  EXPECT_FALSE(decay_prov.contains("decay_energy_fill"));
  EXPECT_EQ(decay_prov["decay_energy_placeholders"]["count"], 0);

  auto manifest = read_json(out / "manifest.json");
  EXPECT_EQ(manifest["library"], "endf-b8.1");
  ASSERT_EQ(manifest["subsections"].size(), 2u);
  EXPECT_EQ(manifest["subsections"]["decay"]["parents"], nlohmann::json::array({"Co59", "U235"}));

  // The written subsections load with the chain reader.
  auto parts = kova::chain_arrow::parse_chain_parts(out / "decay", std::nullopt,
                                                    out / "fission_yields", std::nullopt);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_TRUE(parts->has_fission_yields);
}

TEST(ConvertTransmutation, EmptyAndRepeatedSubsections) {
  Scratch out;
  Inputs in;
  Provenance p{"L", "", "1", "2026-01-01T00:00:00Z"};
  // An empty subsection list still succeeds and writes a manifest, with zero subsections and no
  // subsection directories.
  ASSERT_TRUE(kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {}, out.path(), p));
  EXPECT_TRUE(std::filesystem::exists(out / "manifest.json"));
  EXPECT_FALSE(std::filesystem::exists(out / "decay"));
  EXPECT_EQ(read_json(out / "manifest.json")["subsections"].size(), 0u);

  // A name given twice is converted once, giving one manifest entry. An unknown subsection name
  // fails the whole call.
  ASSERT_TRUE(kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {"decay", "decay"},
                                                  out.path(), p));
  EXPECT_EQ(read_json(out / "manifest.json")["subsections"].size(), 1u);
  EXPECT_FALSE(kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {"branching"},
                                                   out.path(), p));
}

TEST(ConvertTransmutation, BadSpectraStopBeforeAnythingIsWritten) {
  Scratch root;
  Inputs in;
  // The spectrum claims a continuum (lcon = 1) but supplies none.
  auto broken = nuclide(27058, 6.1e6, {{2.0, 1.0, 2.3e6}});
  auto spectrum = endf_test::line_spectrum(1, 1.0, {});
  spectrum.lcon = 1;  // a continuum that is not there
  broken.spectra = {spectrum};
  in.decay.push_back(endf_test::decay_material(broken));
  const auto out = root / "lib";
  // Only reactions is requested, yet the bad decay spectrum is still read and still fails the run.
  // The failure comes before the library directory is even created.
  auto r = kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {"reactions"}, out,
                                               Provenance{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this reader does not implement a spectrum that claims a continuum and gives none");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ConvertTransmutation, PlaceholderFillRecorded) {
  Scratch out;
  Inputs in;
  // Zn70 and Zn71 share identical placeholder energies and spectra. The fill library holds only
  // Zn70, so Zn70 is replaced and Zn71 stays unfilled and is listed as a placeholder.
  auto ph = nuclide(30070, 100.0, {{1.0, 1.0, 300.0}});
  ph.energies = {{100.0, 1.0}, {100.0, 1.0}, {0.0, 0.0}};
  ph.spectra = {endf_test::line_spectrum(1, 1.0, {{50.0, 1.0}})};
  auto ph2 = ph;
  ph2.za = 30071;
  in.decay.push_back(endf_test::decay_material(ph));
  in.decay.push_back(endf_test::decay_material(ph2));
  in.fill.push_back(endf_test::decay_material(nuclide(30070, 110.0)));
  auto chain = kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {"decay"},
                                                   out.path(), Provenance{"L", "", "", ""});
  ASSERT_TRUE(chain) << chain.error().message();
  const std::string text = convert_test::slurp(out / "decay/provenance.json");
  auto prov = nlohmann::json::parse(text);
  EXPECT_EQ(prov["decay_energy_fill"]["library"], "fill-lib");
  EXPECT_EQ(prov["decay_energy_fill"]["replaced"][0]["nuclide"], "Zn70");
  // The replacement value is 3.0e5, which equals the sum of the three energy entries the helper
  // gives the fill nuclide (1.0e5 + 2.0e5 + 0.0).
  EXPECT_EQ(prov["decay_energy_fill"]["replaced"][0]["after_eV"], 3.0e5);
  EXPECT_EQ(prov["decay_energy_fill"]["unfilled"], nlohmann::json::array({"Zn71"}));
  EXPECT_EQ(prov["decay_energy_placeholders"]["nuclides"], nlohmann::json::array({"Zn71"}));
  // In the provenance text, the fill record comes before the placeholder record.
  EXPECT_LT(text.find("\"decay_energy_fill\""), text.find("\"decay_energy_placeholders\""));
}

TEST(BranchRatios, TableAppliedAndRefused) {
  Scratch dir;
  Inputs in;
  auto build = [&] {
    return *endf::chain::Chain::from_endf(in.decay, in.fpy, in.q, {"(n,gamma)"});
  };
  const auto file = dir / "br.json";
  // The table maps reaction name, then parent, then target, then fraction. Entries for Xe135,
  // which is not in the chain, and for U235 do not make the call fail.
  spit(file, R"J({"(n,gamma)": {"Co59": {"Co60_m1": 0.4, "Co60": 0.6}, "Xe135": {"Xe136": 1},
                  "U235": {"U236": 1}}})J");
  auto chain = build();
  ASSERT_TRUE(kova_convert::apply_branch_ratios(chain, file));
  // Co59 keeps its existing reaction and gains a second one to Co60_m1. The new reaction takes the
  // (n,gamma) Q value from the chain's Q table.
  const auto& co = chain.nuclides[0];
  ASSERT_EQ(co.name, "Co59");
  ASSERT_EQ(co.reactions.size(), 2u);
  EXPECT_EQ(co.reactions[1].target, "Co60_m1");
  EXPECT_EQ(co.reactions[1].Q, 7.49e6);

  struct Case {
    std::string json;
    std::string message_part;
  } cases[] = {
      {R"J({"(n,g)": {"Co59": {"Co60": 1.0}}})J", "not a reaction name of the chain"},
      {R"J({"(n,gamma)": {"Co59": {"Co60": 1.5}}})J", "fraction 1.5 is outside [0, 1]"},
      {R"J({"(n,gamma)": {"Co59": {"Co60": -0.1}}})J", "outside [0, 1]"},
      {R"J({"(n,gamma)": {"Co59": {"Co60": 0.7, "Co60_m1": 0.7}}})J", "fractions sum to 1.4, above 1"},
      {R"J({"(n,gamma)": {"Co59": {"Co60": "0.5"}}})J", "type must be number"},
      {R"J({"(n,gamma)": {"Co59": [1]}})J", "must be an object"},
      {R"J({"(n,gamma)": {}} trailing)J", "parse error"},
  };
  for (const auto& c : cases) {
    spit(file, c.json);
    auto ch = build();
    auto before = ch.nuclides[0].reactions;
    auto r = kova_convert::apply_branch_ratios(ch, file);
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().message().starts_with(file.string() + ": ")) << r.error().message();
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error().message();
    EXPECT_EQ(ch.nuclides[0].reactions.size(), before.size());
  }
  auto missing = build();
  // A table path that does not exist also fails.
  EXPECT_FALSE(kova_convert::apply_branch_ratios(missing, dir / "absent.json"));

  // A key given twice keeps its last value.
  spit(file, R"J({"(n,gamma)": {"Co59": {"Co60": 0.2, "Co60": 0.9}}})J");
  // The duplicated Co60 key keeps its last value, 0.9, as the parser yields it.
  auto twice = build();
  ASSERT_TRUE(kova_convert::apply_branch_ratios(twice, file));
  EXPECT_EQ(twice.nuclides[0].reactions.back().branching_ratio, 0.9);
}

TEST(Readers, ReadEvaluationFailuresNameThePath) {
  Scratch dir;
  spit(dir / "empty.endf", "");
  // A file with no content fails, and the message starts with the file's path.
  auto r = kova_convert::read_evaluation(dir / "empty.endf");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with((dir / "empty.endf").string() + ": "));
  // The list fails on its first entry, the empty file, and the error names that path. An empty
  // list yields an empty result rather than an error.
  auto missing = kova_convert::read_q_values({dir / "empty.endf", dir / "none.endf"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with((dir / "empty.endf").string()));
  EXPECT_TRUE(kova_convert::read_q_values({})->empty());
}

TEST(Readers, FirstMaterialOnlyAndParallelQValues) {
  const auto base = std::filesystem::path(KOVA_SHARED_DATA_DIR) / "endf";
  const auto deck = base / "decay-decks" / "decay-ENDF8.0.endf";
  const auto co59 = base / "neutron" / "endf-b8.1" / "n-027_Co_059.endf";
  const auto al27 = base / "neutron" / "endf-b8.1" / "n-013_Al_027.endf";
  for (const auto& p : {deck, co59, al27})
    if (!std::filesystem::exists(p)) GTEST_SKIP() << "shared data not available: " << p;
  // The deck holds several materials, but only its first, H1, is returned.
  auto mats = kova_convert::read_evaluations({deck});
  ASSERT_TRUE(mats) << mats.error().message();
  ASSERT_EQ(mats->size(), 1u);
  EXPECT_EQ(endf::decay::Decay::from_material(mats->front())->name, "H1");

  // One Q-value map is returned per input file, in input order. merge_q_values then combines them
  // into a single map keyed by nuclide.
  auto q = kova_convert::read_q_values({co59, al27});
  ASSERT_TRUE(q) << q.error().message();
  ASSERT_EQ(q->size(), 2u);
  EXPECT_TRUE(q->at(0).contains("Co59"));
  EXPECT_TRUE(q->at(1).at("Al27").contains(102));
  auto merged = kova_convert::merge_q_values(*q);
  EXPECT_EQ(merged.size(), 2u);
}

namespace {
struct FakePartial {
  std::string nuclide;
};
// This stands in for a real extractor: extract_partials only calls extract_one on each material.
// The fake fails on a material without an MF=1 MT=451 record and otherwise returns the ZA as a
// decimal string.
struct FakeExtractor {
  kova::Result<FakePartial> extract_one(const Material& m) const {
    if (!m.mf1_mt451()) return kova::fail("no MF=1 MT=451");
    return FakePartial{std::to_string(m.mf1_mt451()->za)};
  }
};
}  // namespace

TEST(Readers, ExtractPartialsAndParents) {
  const auto base = std::filesystem::path(KOVA_SHARED_DATA_DIR) / "endf" / "decay-viii0";
  if (!std::filesystem::exists(base)) GTEST_SKIP() << "shared data not available";
  auto partials = kova_convert::extract_partials(
      FakeExtractor{}, {base / "dec-027_Co_060.endf", base / "dec-001_H_003.endf"});
  ASSERT_TRUE(partials) << partials.error().message();
  ASSERT_EQ(partials->size(), 2u);
  // The partials come back in the order of the input paths.
  EXPECT_EQ((*partials)[0].nuclide, "27060");
  EXPECT_EQ((*partials)[1].nuclide, "1003");

  struct Row {
    std::string nuclide;
  };
  // branching_parents takes any rows with a nuclide field and returns the distinct names sorted,
  // so Ag109 comes before Co59.
  EXPECT_EQ(kova_convert::branching_parents(std::vector<Row>{{"Co59"}, {"Co59"}, {"Ag109"}}),
            (std::vector<std::string>{"Ag109", "Co59"}));
}

TEST(Readers, LinesNaming) {
  const std::string text =
      "norm 102 0.95\nlibrary jeff\nMT102 norm\n102, x\n1020 y\n\xc2\xa0" "102\xe2\x80\x83z\n  library x";
  // A whitespace-separated "102" counts, while "MT102", "102," and "1020" do not. The line with
  // 102 framed by multi-byte UTF-8 characters is kept. Of the two lines containing "library", only
  // the first is returned.
  auto lines = kova_convert::lines_naming(text, "102");
  EXPECT_EQ(lines, (std::vector<std::string>{"norm 102 0.95", "library jeff",
                                             "\xc2\xa0" "102\xe2\x80\x83z"}));
  // An absent text gives no lines.
  EXPECT_TRUE(kova_convert::lines_naming(std::nullopt, "102").empty());
}

// Real decay and fission-yield evaluations converted end to end and loaded
// by the chain reader.
TEST(ConvertTransmutationReal, EndToEndLoadsWithChainReader) {
  const auto base = std::filesystem::path(KOVA_SHARED_DATA_DIR) / "endf";
  const auto full = base / "decay-viii1-full";
  const auto nfy = base / "nfy" / "u235.nfy";
  const auto co59 = base / "neutron" / "endf-b8.1" / "n-027_Co_059.endf";
  for (const auto& p : {full, nfy, co59})
    if (!std::filesystem::exists(p)) GTEST_SKIP() << "shared data not available: " << p;

  std::vector<std::filesystem::path> decay_files;
  for (const auto& e : std::filesystem::directory_iterator(full)) {
    const auto name = e.path().filename().string();
    // Co, Ni, Fe, U and the fission-product elements I, Xe, Cs, Ba
    for (const char* prefix : {"dec-026_", "dec-027_", "dec-028_", "dec-053_", "dec-054_",
                               "dec-055_", "dec-056_", "dec-092_"})
      if (name.starts_with(prefix)) decay_files.push_back(e.path());
  }
  std::sort(decay_files.begin(), decay_files.end());
  auto decay = kova_convert::read_evaluations(decay_files);
  ASSERT_TRUE(decay) << decay.error().message();
  auto fpy = kova_convert::read_evaluations({nfy});
  ASSERT_TRUE(fpy) << fpy.error().message();
  auto q = kova_convert::read_q_values({co59});
  ASSERT_TRUE(q) << q.error().message();
  auto merged = kova_convert::merge_q_values(*q);
  // The yields are converted without a U235 evaluation, so the fission Q value is set by hand.
  merged["U235"][18] = 1.93e8;  // fission without a full U-235 evaluation
  const std::vector<Material> no_fill;

  Scratch out;
  auto chain = kova_convert::convert_transmutation(
      TransmutationInputs{*decay, *fpy, merged, no_fill, ""}, endf::chain::chain_reaction_names(),
      std::nullopt, ALL, out.path(), Provenance{"test-lib", "endf-b8.1", "1", ""});
  ASSERT_TRUE(chain) << chain.error().message();

  auto parts = kova::chain_arrow::parse_chain_parts(out / "decay", out / "reactions",
                                                    out / "fission_yields", std::nullopt);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_TRUE(parts->has_reactions);
  EXPECT_TRUE(parts->has_fission_yields);
  // The reader must load exactly as many nuclides as the conversion returned.
  EXPECT_EQ(parts->nuclides.size(), chain->nuclides.size());

  auto manifest = read_json(out / "manifest.json");
  EXPECT_EQ(manifest["subsections"].size(), 3u);
  // The reactions subsection lists as parents the two nuclides that have Q values.
  EXPECT_EQ(manifest["subsections"]["reactions"]["parents"],
            nlohmann::json::array({"Co59", "U235"}));
  for (const auto& s : ALL)
    EXPECT_EQ(read_json(out / s / "provenance.json")["subsection"], s);
}

namespace {

// The id of a process that has ended.
long ended_process() {
  // The child exits at once and is reaped here. Its id therefore names a process that no longer
  // runs, which lets the test fake the leftovers of a killed run.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

}  // namespace

TEST(ConvertTransmutation, ReplacesTheLibraryWholeAndKeepsWhatItDoesNotRewrite) {
  Scratch root;
  Inputs in;
  const auto lib = root / "lib";
  Provenance p{"L", "", "1", "2026-01-01T00:00:00Z"};
  // The first run writes decay and reactions. The second run below rewrites only decay over the
  // same library.
  ASSERT_TRUE(kova_convert::convert_transmutation(in.view(), endf::chain::chain_reaction_names(), std::nullopt,
                                                  {"decay", "reactions"}, lib, p));
  // What an earlier library holds beside the subsections this run rewrites,
  // a file of the old decay subsection this run does not produce, and the
  // leftovers of a killed run.
  std::filesystem::create_directories(lib / "branching");
  spit(lib / "branching" / "branching.arrow", "branch ratios of another conversion");
  spit(lib / "decay" / "stale.arrow", "old");
  const long dead = ended_process();
  // A staging directory beside the library and a temp file inside reactions both carry the dead
  // process's id, so the next run treats them as abandoned and removes them.
  std::filesystem::create_directories(root / (".lib.staging-" + std::to_string(dead) + "-0") / "decay");
  spit(root / (".lib.staging-" + std::to_string(dead) + "-0") / "decay" / "nuclides.arrow", "half");
  spit(lib / "reactions" / (".reactions.arrow.tmp-" + std::to_string(dead) + "-3"), "half");
  const std::string reactions_before = convert_test::slurp(lib / "reactions" / "reactions.arrow");

  ASSERT_TRUE(kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {"decay"}, lib, p));
  // The decay subsection is replaced whole, so a file the new run does not produce disappears. The
  // foreign branching subsection and the reactions file stay byte for byte.
  EXPECT_FALSE(std::filesystem::exists(lib / "decay" / "stale.arrow"));
  EXPECT_EQ(convert_test::slurp(lib / "branching" / "branching.arrow"), "branch ratios of another conversion");
  EXPECT_EQ(convert_test::slurp(lib / "reactions" / "reactions.arrow"), reactions_before);
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(root.path())) beside.push_back(e.path().filename());
  // After the run, only lib is left beside it: no staging directory survives.
  EXPECT_EQ(beside, std::vector<std::string>{"lib"});
  EXPECT_FALSE(std::filesystem::exists(lib / "reactions" / (".reactions.arrow.tmp-" + std::to_string(dead) + "-3")));

  // Every file carries its digest, and the manifest the digest of each
  // subsection's provenance.
  const auto provenance = read_json(lib / "decay" / "provenance.json");
  ASSERT_TRUE(provenance.contains("files"));
  // Each data file of the subsection has its SHA-256 and its byte size recorded. provenance.json
  // itself is left out of its own file list.
  for (const char* f : {"nuclides.arrow", "decay_modes.arrow"}) {
    EXPECT_EQ(provenance["files"][f], kova::sha256::hex(convert_test::slurp(lib / "decay" / f))) << f;
    // and its size, which bounds a download of it
    EXPECT_EQ(provenance["sizes"][f], convert_test::slurp(lib / "decay" / f).size()) << f;
  }
  EXPECT_FALSE(provenance["files"].contains("provenance.json"));
  EXPECT_EQ(provenance["sizes"].size(), provenance["files"].size());
  const auto manifest = read_json(lib / "manifest.json");
  // The manifest records the digest of each subsection's provenance file, which in turn lists the
  // digests of the data files.
  EXPECT_EQ(manifest["subsections"]["decay"]["provenance_sha256"],
            kova::sha256::hex(convert_test::slurp(lib / "decay" / "provenance.json")));
  EXPECT_EQ(manifest["subsections"]["reactions"]["provenance_sha256"],
            kova::sha256::hex(convert_test::slurp(lib / "reactions" / "provenance.json")));
}

TEST(ConvertTransmutation, AFailedRunLeavesTheOldLibraryUntouched) {
  Scratch root;
  Inputs in;
  const auto lib = root / "lib";
  Provenance p{"L", "", "1", ""};
  ASSERT_TRUE(kova_convert::convert_transmutation(in.view(), {}, std::nullopt, {"decay"}, lib, p));
  const std::string before = convert_test::slurp(lib / "decay" / "nuclides.arrow");
  const std::string manifest_before = convert_test::slurp(lib / "manifest.json");
  // A branch-ratio table that does not parse fails the run after the chain
  // is built.
  spit(root / "ratios.json", "{");
  // The table "{" does not parse, so the run fails after the chain is built. The library's data
  // file and manifest keep their bytes.
  EXPECT_FALSE(kova_convert::convert_transmutation(in.view(), {}, root / "ratios.json", {"decay"}, lib, p));
  EXPECT_EQ(convert_test::slurp(lib / "decay" / "nuclides.arrow"), before);
  EXPECT_EQ(convert_test::slurp(lib / "manifest.json"), manifest_before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root.path())) ++entries;
  // Only lib and ratios.json remain, so the failed run left no staging directory behind.
  EXPECT_EQ(entries, 2u);  // lib and ratios.json
}

// Every decay mode of the whole ENDF/B-VII.1 decay sublibrary keeps the mass
// number: the daughter, the light nuclides the depletion matrix releases for
// the mode ("ec/beta+,p,p" is "ec/beta+,2p") and the emitted neutrons, which
// the chain does not carry, add up to the parent's.
TEST(ConvertTransmutationReal, DecayModesKeepTheMassNumber) {
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  // KOVA_SHARED_DATA_DIR overrides the built-in data path only when it is set and not empty.
  const auto dir = std::filesystem::path(env && *env ? env : KOVA_SHARED_DATA_DIR) / "endf" / "decay";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared data not available: " << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".endf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  auto decay = kova_convert::read_evaluations(files);
  ASSERT_TRUE(decay) << decay.error().message();

  auto mass = [](const std::string& name) -> std::int64_t {
    const auto zam = endf::data::zam(name);
    // A name that does not parse gives mass -1, which makes the equality below fail instead of
    // passing by chance.
    return zam ? static_cast<std::int64_t>(zam->a) : -1;
  };
  std::size_t with_particles = 0;
  for (const auto& m : *decay) {
    auto d = endf::decay::Decay::from_material(m);
    // Materials that do not parse and the free neutron (z = 0) are skipped. Modes containing sf
    // and modes without a daughter are skipped too.
    if (!d || d->z == 0) continue;
    for (const auto& mode : d->modes) {
      const std::string type = mode.type();
      const auto daughter = mode.daughter();
      if (!daughter || type.find("sf") != std::string::npos) continue;
      std::int64_t emitted = 0;
      for (const auto& light : kova::matrix::decay_particle_products(type))
        emitted += static_cast<std::int64_t>(light.count) * mass(std::string(light.name));
      if (emitted > 0) ++with_particles;
      // Neutrons: steps "n" or "{k}n" of the canonical name.
      const std::string canonical = kova::matrix::canonical_decay_mode(type);
      std::size_t start = 0;
      // The canonical name is split at commas, with each step checked for emitted neutrons. For
      // "beta-,2n" the steps are "beta-" and "2n": "2n" ends in n and starts with a digit, so it
      // adds 2. A bare "n" adds 1.
      while (start <= canonical.size()) {
        const auto end = std::min(canonical.find(',', start), canonical.size());
        const std::string step = canonical.substr(start, end - start);
        if (step == "n") emitted += 1;
        else if (step.size() > 1 && step.back() == 'n' && std::isdigit(static_cast<unsigned char>(step[0])))
          emitted += std::stoll(step.substr(0, step.size() - 1));
        start = end + 1;
      }
      EXPECT_EQ(mass(d->name), mass(*daughter) + emitted) << d->name << " " << type << " -> " << *daughter;
    }
  }
  // More than 100 modes release light particles, so the particle term above is really exercised.
  EXPECT_GT(with_particles, 100u);
}
