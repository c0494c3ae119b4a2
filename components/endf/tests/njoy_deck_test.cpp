// The NJOY deck, the run directory and the joining of ACE outputs, with small
// shell scripts standing in for NJOY.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "endf/mf/mf1.hpp"
#include "endf/njoy.hpp"
#include "endf/records.hpp"
#include "endf_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using endf::njoy::AceOptions;
using endf::njoy::TapeOutput;

// A Material holding only a parsed MF=1 MT=451 header, plus an empty raw entry under the same key.
// The title label combines the library named by NLIB with NVER.LREL, so NLIB 33 with NVER 3 and
// LREL 2 gives "FENDL-3.2".
endf::material::Material evaluation(std::int64_t nlib = 33, std::int64_t liso = 0) {
  endf::material::Material m;
  m.mat = 2723;
  endf::mf::mf1::Mf1Mt451 info;
  info.nlib = nlib;
  info.nver = 3;
  info.lrel = 2;
  info.liso = liso;
  info.zsymam = "27-Co- 58M ";
  m.parsed.emplace(endf::material::Key{1, 451}, info);
  m.raw.emplace(endf::material::Key{1, 451}, "");
  return m;
}

// A per-test directory under the system temp directory, removed again when the object is
// destroyed.
struct Scratch {
  fs::path dir;
  Scratch() {
    // The counter keeps two Scratch objects in one process apart, and the process id keeps
    // separate test processes apart.
    static int n = 0;
    dir = fs::temp_directory_path() / fmt::format("njoy-deck-test-{}-{}", ::getpid(), n++);
    // Clears anything left under the same name before the directory is created.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  // An executable shell script standing in for NJOY.
  std::string script(const std::string& body) const {
    const fs::path p = dir / "fake-njoy";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// With no temperatures given, 293.6 is used. Modules pass tapes in a chain: reconr writes 21,
// broadr reads 21 and writes 22, both heatr runs read 22, gaspr reads 24 and writes 25, purr
// writes 26, and acer reads 26 and writes 27 and 28. Each module also reads the ENDF tape 20.
TEST(NjoyDeck, DefaultTemperatureAndEveryModule) {
  AceOptions o;
  o.output_dir = "/out";
  auto deck = endf::njoy::ace_deck("/in/co58m.endf", evaluation(), o);
  ASSERT_TRUE(deck) << deck.error().message();
  const std::string& t = deck->text;
  // rfind at position 0 succeeds only if the deck starts with this reconr block.
  EXPECT_EQ(t.rfind("\nreconr / %%%%%%%%%%%%%%%%%%% Reconstruct XS for neutrons %%%%%%%%%%%%%%%%%%%%%%%\n20 21\n"
                    "'FENDL-3.2 PENDF for 27-Co- 58M '/\n2723 2/\n0.001/ err\n",
                    0),
            0u);
  EXPECT_NE(t.find("\nbroadr / %%%%%%%%%%%%%%%%%%%%%%% Doppler broaden XS %%%%%%%%%%%%%%%%%%%%%%%%%%%%\n"
                   "20 21 22\n2723 1 0 0 0. /\n0.001/ errthn\n293.6\n0/\n"),
            std::string::npos);
  EXPECT_NE(t.find("20 22 23 /\n2723 4 0 0 1 /\n302 318 402 444 /\n"), std::string::npos);
  EXPECT_NE(t.find("20 22 24 /\n2723 4 0 0 0 /\n"), std::string::npos);
  EXPECT_NE(t.find("gaspr / %%%%%%%%%%%%%%%%%%%%%%%%% Add gas production %%%%%%%%%%%%%%%%%%%%%%%%%%%\n20 24 25 /\n"),
            std::string::npos);
  EXPECT_NE(t.find("20 25 26 /\n2723 1 1 20 64 /\n293.6\n1.e10\n0/\n"), std::string::npos);
  // The symbol keeps its trailing blank, which is why two spaces appear before "at".
  EXPECT_NE(t.find("20 26 0 27 28\n1 0 1 .01 /\n'FENDL-3.2: 27-Co- 58M  at 293.6'/\n2723 293.6\n1 1 1/\n/\n"),
            std::string::npos);
  EXPECT_TRUE(t.ends_with("/\nstop\n"));
  EXPECT_EQ(deck->output_tapes.at(21), "/out/pendf");
  EXPECT_EQ(deck->output_tapes.at(23), "/out/heatr_local");
  EXPECT_EQ(deck->output_tapes.at(24), "/out/heatr");
  EXPECT_EQ(deck->output_tapes.at(27), "/out/ace_293.6");
  EXPECT_EQ(deck->output_tapes.at(28), "/out/xsdir_293.6");
  EXPECT_EQ(deck->input_tapes.at(20), "/in/co58m.endf");
}

// Two temperatures, with broadr turned off, heatr sent to a chosen path and smoothing disabled.
// Each temperature gets its own acer block and its own pair of tapes, so the first ACE file is on
// tape 26 and the last xsdir file on tape 29. The second block's card carries .02 where the first
// carries .01.
TEST(NjoyDeck, TemperaturesSwitchesAndLabels) {
  AceOptions o;
  o.output_dir = "/out";
  o.temperatures = {300.0, 600.0};
  o.broadr = TapeOutput::off();
  o.heatr = TapeOutput::at("/x/heat");
  o.smoothing = false;
  auto deck = endf::njoy::ace_deck("/in/e", evaluation(99), o);
  ASSERT_TRUE(deck);
  const std::string& t = deck->text;
  EXPECT_EQ(t.find("broadr"), std::string::npos);
  // Without broadr the heatr blocks read tape 21, and tape 22 is heatr's.
  EXPECT_NE(t.find("20 21 22 /\n2723 4 0 0 1 /"), std::string::npos);
  // A chosen heatr path also names the local-heating tape, adding the suffix "_local".
  EXPECT_EQ(deck->output_tapes.at(22), "/x/heat_local");
  EXPECT_EQ(deck->output_tapes.at(23), "/x/heat");
  EXPECT_NE(t.find("2723 2 1 20 64 /\n300.0 600.0\n"), std::string::npos);
  EXPECT_NE(t.find("1 0 1 .02 /"), std::string::npos);
  EXPECT_NE(t.find("'Unknown-3.2: 27-Co- 58M  at 600.0'/"), std::string::npos);
  // With smoothing off, the final entry of the "1 1 1/" card becomes 0.
  EXPECT_NE(t.find("1 1 0/"), std::string::npos);
  EXPECT_EQ(deck->output_tapes.at(26), "/out/ace_300.0");
  EXPECT_EQ(deck->output_tapes.at(29), "/out/xsdir_600.0");
}

// The symbol on the title cards is the first 11 characters of the first
// description line, however short the description; an apostrophe in it would
// end the quoted card early and becomes a backquote.
TEST(NjoyDeck, SymbolFromTheFirstDescriptionLine) {
  using endf_test::data;
  struct Case {
    std::vector<std::string> text;
    std::string symbol;
  };
  const std::vector<Case> cases = {
      {{" 27-Co- 58M LANL       EVAL-JUN20"}, " 27-Co- 58M"},
      {{"27-Co-58 ORNL"}, "27-Co-58 OR"},
      {{"Co'58"}, "Co`58"},
      {{}, ""},
      {{" 27-Co- 58M ", "b", "c", "d", "e", "f"}, " 27-Co- 58M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // NWD is set to the number of text lines, so an empty list gives no description and an empty
    // symbol.
    std::vector<std::string> lines{data({"27058.0", "57.4", "1", "0", "0", "1"}),
                                   data({"0.0", "0.0", "0", "0", "0", "6"}),
                                   data({"1.0", "2.0e7", "0", "0", "10", "8"}),
                                   data({"0.0", "0.0", "0", "0", std::to_string(c.text.size()), "1"})};
    lines.insert(lines.end(), c.text.begin(), c.text.end());
    lines.push_back(data({"", "", "1", "451", "12", "3"}));
    const std::string text = endf_test::join(lines);
    auto reader = endf::records::Reader::from_text(text);
    auto info = endf::mf::mf1::parse_mf1_mt451(reader);
    ASSERT_TRUE(info) << info.error().message();
    endf::material::Material m;
    m.mat = 2723;
    m.parsed.emplace(endf::material::Key{1, 451}, *info);
    m.raw.emplace(endf::material::Key{1, 451}, "");
    AceOptions o;
    o.output_dir = "/out";
    auto deck = endf::njoy::ace_deck("/in/e", m, o);
    ASSERT_TRUE(deck) << deck.error().message();
    EXPECT_NE(deck->text.find(fmt::format("'ENDF/B-8.0 PENDF for {}'/\n", c.symbol)), std::string::npos)
        << deck->text;
    EXPECT_NE(deck->text.find(fmt::format("'ENDF/B-8.0: {} at 293.6'/\n", c.symbol)), std::string::npos);
    std::istringstream cards(deck->text);
    // Every card must hold an even number of apostrophes. This is how the test checks that the
    // apostrophe in "Co'58" no longer closes a quoted card early.
    for (std::string card; std::getline(cards, card);)
      EXPECT_EQ(std::count(card.begin(), card.end(), '\'') % 2, 0) << card;
  }
}

// A material with no MF=1 MT=451 is refused. So are temperatures 293.6 and 293.62, because both
// print as 293.6 and would share the file name ace_293.6. A NaN temperature is refused too. A
// missing output directory is refused by make_ace before anything runs.
TEST(NjoyDeck, Refusals) {
  AceOptions o;
  endf::material::Material bare;
  EXPECT_EQ(endf::njoy::ace_deck("/in", bare, o).error().message(),
            "this reader does not implement an evaluation with no MF=1 MT=451 to process");
  o.temperatures = {293.6, 293.62};
  auto same = endf::njoy::ace_deck("/in", evaluation(), o);
  ASSERT_FALSE(same);
  EXPECT_NE(same.error().message().find("ace_293.6"), std::string::npos);
  o.temperatures = {std::nan("")};
  EXPECT_FALSE(endf::njoy::ace_deck("/in", evaluation(), o));
  o.temperatures = {};
  o.output_dir = "/no/such/dir";
  EXPECT_EQ(endf::njoy::make_ace("/in", evaluation(), o).error().message(),
            "this reader does not implement an output directory that is not a directory");
}

TEST(NjoyRun, FailureStatusKeepsNothingAndRemovesTheRunDirectory) {
  Scratch s;
  endf::njoy::Deck deck;
  deck.text = "stop\n";
  deck.input_tapes[20] = s.dir / "input";
  std::ofstream(s.dir / "input") << "tape";
  deck.output_tapes[21] = s.dir / "kept";
  auto r = endf::njoy::run(deck, s.script("cat > /dev/null; cp tape20 tape21; echo 'bad deck'; exit 1"),
                           s.dir / "deck.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not read the ACE table: NJOY exited with exit status: 1: bad deck\n");
  EXPECT_FALSE(fs::exists(s.dir / "kept"));
  EXPECT_EQ(slurp(s.dir / "deck.txt"), "stop\n");
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_NE(e.path().filename().string().rfind(fmt::format("endf-njoy-{}-", ::getpid()), 0), 0u);

  // A missing executable reports the operating system's error text. No deck copy is requested.
  auto missing = endf::njoy::run(deck, (s.dir / "absent").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

// With one temperature, the per-temperature ACE and xsdir tapes end up as plain "ace" and "xsdir",
// and ace_293.6 is not left behind. With LISO 1 the ZAID 95242 in the ACE header becomes 95642,
// and with LISO 0 it is left unchanged.
TEST(NjoyRun, MakeAceJoinsAndMarksTheIsomer) {
  Scratch s;
  AceOptions o;
  o.output_dir = s.dir;
  o.njoy_exec = s.script(
      "cat > deck; cp tape20 tape21; printf ' 95242.01c  236.0\\n' > tape27; printf 'xs1\\n' > tape28; "
      "echo done");
  std::ofstream(s.dir / "in.endf") << "evaluation";
  ASSERT_TRUE(endf::njoy::make_ace(s.dir / "in.endf", evaluation(33, 1), o));
  EXPECT_EQ(slurp(s.dir / "ace"), " 95642.01c  236.0\n");
  EXPECT_EQ(slurp(s.dir / "xsdir"), "xs1\n");
  EXPECT_EQ(slurp(s.dir / "pendf"), "evaluation");
  EXPECT_FALSE(fs::exists(s.dir / "ace_293.6"));
  EXPECT_FALSE(fs::exists(s.dir / "heatr"));  // not written by the stand-in: skipped silently

  ASSERT_TRUE(endf::njoy::make_ace(s.dir / "in.endf", evaluation(33, 0), o));
  EXPECT_EQ(slurp(s.dir / "ace"), " 95242.01c  236.0\n");
}

}  // namespace
