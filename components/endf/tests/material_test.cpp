/*
 * Tests the tape reader: materials_from_str splits tape text into materials by the MAT/MF/MT
 * control columns, and each Material keeps every section both as raw text and in parsed form. The
 * helpers build control records and small MF=1 and MF=3 sections line by line, and tape
 * concatenates them in the order given. The tests cover how a tape may end, line endings, repeated
 * keys, which sections fall back to Other, the exact error messages, parsing from a cursor, and
 * the refusals of get_materials and read_text for missing, special or oversized files.
 */
#include "endf/material.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "endf_fixture.hpp"
#include "kova/common/machine.hpp"

using endf::material::Key;
using endf::material::Material;
using endf::material::materials_from_str;
using endf_test::line;

namespace {

// The control records differ only in MAT, MF and MT: TPID has MAT 1, SEND has MT 0, FEND has MF 0
// as well, MEND has MAT 0 and TEND has MAT -1.
const std::string TPID = line({}, 1, 0, 0);
std::string send(int mat, int mf) { return line({}, mat, mf, 0); }
std::string fend(int mat) { return line({}, mat, 0, 0); }
std::string mend() { return line({}, 0, 0, 0); }
std::string tend() { return line({}, -1, 0, 0); }

// An MF=3 section: HEAD and a TAB1 with NR = 1, NP = `np` (all pairs given
// unless `truncate`).
std::vector<std::string> mf3(int mat, int mt, int np = 2, bool truncate = false) {
  // HEAD with ZA 26056 and AWR 55.45, then a TAB1 with QM 1.0, QI -2.0, NR 1 and NP np, then its
  // interpolation pair {np, 2}. The one pairs line always holds two points, (1e-5, 10) and (2e7,
  // 20), so a caller passing np above 2 has to replace that line to supply the extra points.
  std::vector<std::string> out{line({"26056.0", "55.45", "0", "0", "0", "0"}, mat, 3, mt),
                               line({"1.0", "-2.0", "0", "0", "1", std::to_string(np)}, mat, 3, mt),
                               line({std::to_string(np), "2"}, mat, 3, mt)};
  // Leaving out the pairs line is what makes the TAB1 run out in the truncation failure case.
  if (!truncate) out.push_back(line({"1.0e-5", "10.0", "2.0e7", "20.0"}, mat, 3, mt));
  out.push_back(send(mat, 3));
  return out;
}

// The HEAD's third field is the LRP that MissingTpidLineIsNotLost reads back as 1, and the last
// record before SEND is the only directory entry, so directory.size() comes out as 1.
std::vector<std::string> mf1_mt451(int mat) {
  return {line({"26056.0", "55.45", "1", "0", "0", "0"}, mat, 1, 451),
          line({"0.0", "0.0", "0", "0", "0", "6"}, mat, 1, 451),
          line({"1.0", "2.0e7", "0", "0", "10", "8"}, mat, 1, 451),
          line({"0.0", "0.0", "0", "0", "0", "1"}, mat, 1, 451),
          line({"", "", "1", "451", "5", "0"}, mat, 1, 451),
          send(mat, 1)};
}

// Flattens the groups in order and joins them with line feeds.
std::string tape(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return endf_test::join(all);
}

}  // namespace

TEST(Tape, EmptyTapes) {
  // An empty string, a lone TPID and TPID followed by TEND each give an empty list, not an error.
  for (const std::string& text : {std::string(), TPID + "\n", TPID + "\n" + tend() + "\n"}) {
    auto m = materials_from_str(text);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->empty());
  }
}

TEST(Tape, TwoMaterialsInOrder) {
  // Materials come back in tape order, not sorted by MAT: 2631 comes before 125.
  const std::string text = tape({{TPID}, mf1_mt451(2631), mf3(2631, 1), mf3(2631, 102), {fend(2631), mend()},
                                 mf3(125, 2), {fend(125), mend(), tend()}});
  auto m = materials_from_str(text);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0].mat, 2631);
  EXPECT_EQ((*m)[1].mat, 125);
  const Material& fe = (*m)[0];
  // sections() lists keys in ascending (MF, MT) order, and mf3 of an absent MT gives nullptr.
  EXPECT_EQ(fe.sections(), (std::vector<Key>{{1, 451}, {3, 1}, {3, 102}}));
  EXPECT_EQ(fe.mf3(2), nullptr);
  ASSERT_NE(fe.mf3(102), nullptr);
  EXPECT_EQ(fe.mf3(102)->za, 26056);
  EXPECT_EQ(fe.mf3(102)->awr, 55.45);
  EXPECT_EQ(fe.mf3(102)->qm, 1.0);
  EXPECT_EQ(fe.mf3(102)->qi, -2.0);
  EXPECT_EQ(fe.mf3(102)->table.x, (std::vector<double>{1e-5, 2e7}));
  ASSERT_NE(fe.mf1_mt451(), nullptr);
  EXPECT_EQ(fe.mf1_mt451()->directory.size(), 1u);
  // The raw text is every line of the section up to its SEND, each with a
  // line feed.
  auto lines = mf3(2631, 1);
  // SEND is dropped because the raw text stops before it.
  lines.pop_back();
  EXPECT_EQ(fe.raw.at({3, 1}), endf_test::join(lines));
  // Every kept section has one raw entry and one parsed entry.
  EXPECT_EQ(fe.raw.size(), fe.parsed.size());
}

// A tape without TEND still reads, and CRLF line ends give the same raw text as LF.
TEST(Tape, EndsWithoutTendAndWithCrlf) {
  std::string text = tape({{TPID}, mf3(125, 1), {fend(125), mend()}});
  auto m = materials_from_str(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 1u);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto m2 = materials_from_str(crlf);
  ASSERT_TRUE(m2);
  EXPECT_EQ((*m2)[0].raw, (*m)[0].raw);
  // A second carriage return stays at the end of each kept line; the
  // section reads the same.
  std::string doubled;
  // With "\r\r\n" only one carriage return is stripped, so the raw text keeps a "\r" before each
  // line feed, yet the numbers parse the same.
  for (char c : text) doubled += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
  auto m3 = materials_from_str(doubled);
  ASSERT_TRUE(m3);
  EXPECT_NE((*m3)[0].raw.at({3, 1}).find("\r\n"), std::string::npos);
  ASSERT_NE((*m3)[0].mf3(1), nullptr);
  EXPECT_EQ((*m3)[0].mf3(1)->table.x, (*m)[0].mf3(1)->table.x);
  EXPECT_EQ((*m3)[0].mf3(1)->table.y, (*m)[0].mf3(1)->table.y);
}

TEST(Tape, InconsistentColumnsAndRepeatedKeys) {
  auto first = mf3(125, 1);
  // A continuation line with the wrong MAT and MF stays in the section, because the section is
  // delimited by its HEAD and its SEND rather than by each line's columns.
  first[2] = line({"2", "2"}, 999, 7, 1);  // MAT and MF disagree: still MF3 MT1
  auto again = mf3(125, 1, 3);
  // Six values on one line are three pairs, (1,5), (2,6) and (3,7), which matches np 3.
  again[3] = line({"1", "5", "2", "6", "3", "7"}, 125, 3, 1);
  auto m = materials_from_str(tape({{TPID}, first, again, {mend()}}));
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ((*m)[0].sections(), (std::vector<Key>{{3, 1}}));
  // The second MF3 MT1 section replaces the first, so only one key remains and y is {5, 6, 7}.
  EXPECT_EQ((*m)[0].mf3(1)->table.y, (std::vector<double>{5, 6, 7}));  // the later text wins
}

TEST(Tape, SectionKinds) {
  auto other = [](int mf, int mt) {
    return std::vector<std::string>{line({"1", "1"}, 125, mf, mt), send(125, mf)};
  };
  // MF 2 MT 151 with no isotope; MF 27 as a HEAD and a TAB1 of one point.
  const std::vector<std::string> resonances{line({"1001.0", "0.99", "0", "0", "0", "0"}, 125, 2, 151),
                                            send(125, 2)};
  const std::vector<std::string> form_factor{line({"1000.0", "0.99"}, 125, 27, 502),
                                             line({"0.0", "1.0", "0", "0", "1", "1"}, 125, 27, 502),
                                             line({"1", "2"}, 125, 27, 502),
                                             line({"0.0", "1.0"}, 125, 27, 502), send(125, 27)};
  auto m = materials_from_str(tape({{TPID}, other(2, 152), other(32, 152), other(11, 1),
                                    other(7, 1), other(41, 1), resonances, form_factor, {mend()}}));
  ASSERT_TRUE(m) << m.error().message();
  const Material& mat = (*m)[0];
  for (const Key& key : {Key{2, 152}, Key{32, 152}, Key{11, 1}, Key{7, 1}, Key{41, 1}})
    EXPECT_TRUE(std::holds_alternative<endf::material::Other>(mat.parsed.at(key))) << key.first;
  EXPECT_NE(mat.get<endf::mf::mf2::Mf2>(2, 151), nullptr);
  ASSERT_NE(mat.get<endf::mf::atomic::Mf27>(27, 502), nullptr);
  EXPECT_EQ(mat.get<endf::mf::atomic::Mf27>(27, 502)->z, 1.0);
  // The count is the five Other sections plus MF2 MT151 and MF27 MT502.
  EXPECT_EQ(mat.parsed.size(), 7u);
}

TEST(Tape, Failures) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The MF column holds "125x3", which cannot be read as numbers, so the control fields fail
  // before any section parsing.
  const std::string bad_mf = std::string(66, ' ') + " 125x3  1    1";
  const Case cases[] = {
      {tape({{TPID}, mf3(125, 1, 4, true), {mend()}}),
       "ENDF section ended while reading the (x, y) pairs of a TAB1 record"},
      {tape({{TPID}, mf3(125, 1)}), "ENDF section ended while reading the next section"},
      {tape({{TPID}, {line({"1"}, 125, 3, 1)}}),
       "ENDF section ended while reading the end of a section"},
      {tape({{TPID}, mf3(125, 1), {mend(), std::string(80, ' ')}}),
       "ENDF section ended while reading the start of a material"},
      // A section of any kind that fails to parse fails the material; it is
      // never kept as Other.
      {tape({{TPID}, mf3(125, 1),
             {line({"1001.0", "0.99", "0", "0", "1", "0"}, 125, 2, 151), send(125, 2)}, {mend()}}),
       "ENDF section ended while reading a CONT record"},
      {tape({{TPID}, {line({"1000.0", "0.99"}, 125, 27, 502), send(125, 27)}, {mend()}}),
       "ENDF section ended while reading a TAB1 record"},
      {tape({{TPID},
             {line({"127.0", "8.93", "0", "0", "0", "0"}, 125, 7, 4),
              line({"0.0", "0.0", "0", "0", "6", "1"}, 125, 7, 4), send(125, 7)},
             {mend()}}),
       "ENDF section ended while reading the values of a LIST record"},
      {tape({{TPID}, {bad_mf}}),
       "could not read MAT/MF/MT control fields from line: \"" + std::string(66, ' ') +
           " 125x3  1    1\""},
  };
  for (const auto& c : cases) {
    // Each case must fail with exactly its message, so any change to the error text has to be
    // matched here.
    auto m = materials_from_str(c.text);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(Tape, MissingTpidLineIsNotLost) {
  // The tape starts directly with the MF1 MT451 HEAD record.
  const std::string text = tape({mf1_mt451(125), mf3(125, 1), {mend()}});
  auto m = materials_from_str(text);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->size(), 1u);
  ASSERT_NE((*m)[0].mf1_mt451(), nullptr);
  EXPECT_EQ((*m)[0].mf1_mt451()->za, 26056);
  EXPECT_EQ((*m)[0].mf1_mt451()->lrp, 1);
  // A free-text or blank TPID is still skipped.
  const auto lines = endf::records::split_lines("CONCATENATED DECAY FILES\n" + text);
  // start_cursor is 1 when the first line is free text and 0 when the tape opens with a section
  // HEAD.
  EXPECT_EQ(endf::material::start_cursor(lines), 1u);
  EXPECT_EQ(endf::material::start_cursor(endf::records::split_lines(text)), 0u);
}

TEST(Tape, BlankLineInsideASectionEndsIt) {
  auto s = mf3(125, 1);
  // The blank line sits right after the pairs line, ahead of SEND.
  s.insert(s.begin() + 4, std::string(80, ' '));  // replaces SEND's role
  s.pop_back();
  s.push_back(send(125, 3));
  auto m = materials_from_str(tape({{TPID}, s, {mend()}}));
  ASSERT_TRUE(m) << m.error().message();
  // Both pairs are still read, so the blank line closes the section without losing data.
  EXPECT_EQ((*m)[0].mf3(1)->table.y, (std::vector<double>{10, 20}));
}

TEST(Tape, ParseFromACursor) {
  const std::string text = tape({{TPID}, mf3(125, 1), {fend(125), mend()}, mf3(128, 1), {mend()}});
  const auto lines = endf::records::split_lines(text);
  std::size_t cursor = 1;
  auto a = Material::parse(lines, cursor);
  ASSERT_TRUE(a);
  EXPECT_EQ(cursor, 8u);  // after MEND
  auto b = Material::parse(lines, cursor);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->mat, 128);
  EXPECT_EQ(cursor, lines.size());
  // With nothing left, parse fails with the same message as an unfinished tape.
  auto none = Material::parse(lines, cursor);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "ENDF section ended while reading the start of a material");
}

TEST(Tape, GetMaterialsIoErrors) {
  auto missing = endf::material::get_materials("/nonexistent/kova/tape.endf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<endf::error::Io>());
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  // The process id in the directory name keeps runs that happen at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("kova-endf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto bad = dir / "bad.endf";
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    // The first line is valid text and the second is not valid UTF-8, so the decode failure is
    // reported as Io and not as a parse error.
    std::fputs("tpid\n\xff\xfe\n", f);
    std::fclose(f);
  }
  auto r = endf::material::get_materials(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<endf::error::Io>());
  EXPECT_EQ(r.error().message(), "stream did not contain valid UTF-8");
  // A directory path is refused as Io too.
  auto d = endf::material::get_materials(dir);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is<endf::error::Io>());
  // A pipe (which would wait for a writer) and devices (which never end) are
  // refused at once, as what they are.
  const auto pipe = dir / "pipe.endf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<std::filesystem::path, std::string> special[] = {
      {pipe, "not a regular file (a pipe)"},
      {"/dev/zero", "not a regular file (a device)"},
      {"/dev/urandom", "not a regular file (a device)"},
  };
  for (const auto& [path, said] : special) {
    auto refused = endf::material::get_materials(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error().is<endf::error::Io>()) << path;
    EXPECT_EQ(refused.error().message(), said) << path;
  }
  std::filesystem::remove_all(dir);
}

// An evaluation larger than the memory the process may still take is refused
// by its size, naming the bound it meets first, before a byte is read or an
// allocation is tried; one within the room is read as any other.
TEST(Tape, AFileLargerThanTheMemoryLeftIsRefusedBeforeItIsRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("kova-endf-room-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto huge = dir / "huge.endf";
  const auto large = dir / "large.endf";
  // resize_file sets the size without writing any data: 1 << 40 is 1099511627776 bytes and 80 <<
  // 20 is 83886080 bytes.
  for (const auto& [path, size] : {std::pair{huge, std::uint64_t{1} << 40}, std::pair{large, std::uint64_t{80} << 20}}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fclose(f);
    std::filesystem::resize_file(path, size);
  }
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  struct Case {
    std::string name;
    std::filesystem::path path;
    kova::machine::Room room;
    std::string refusal;  // empty: read
  };
  // With cgroup at 6 GiB, RLIMIT_DATA at 2 GiB and RLIMIT_AS at 3 GiB, the 2 GiB data limit is the
  // smallest, so its name appears in the refusal.
  kova::machine::Room physical;
  physical.physical = 8 * GIB;
  kova::machine::Room limited = physical;
  limited.cgroup = 6 * GIB;
  limited.data = 2 * GIB;
  limited.address_space = 3 * GIB;
  kova::machine::Room tight;
  // 64 << 20 is 67108864 bytes, below the 83886080 bytes of the large file.
  tight.address_space = 64 << 20;
  const Case cases[] = {
      {"1 TiB, physical memory", huge, physical,
       "1099511627776 bytes, more than the 8589934592 bytes of memory this process may still take (the physical "
       "memory available)"},
      {"1 TiB, RLIMIT_DATA tightest", huge, limited,
       "1099511627776 bytes, more than the 2147483648 bytes of memory this process may still take (RLIMIT_DATA, set "
       "by ulimit -d)"},
      {"80 MiB, RLIMIT_AS of 64 MiB", large, tight,
       "83886080 bytes, more than the 67108864 bytes of memory this process may still take (RLIMIT_AS, set by "
       "ulimit -v)"},
      {"80 MiB, within the room", large, physical, ""},
  };
  for (const auto& c : cases) {
    // Each case applies its Room through a ScopedRoom that lives only for that loop iteration.
    const kova::machine::ScopedRoom room(c.room);
    auto text = endf::material::read_text(c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().message();
      // Within the room the whole file is read, all 83886080 bytes.
      EXPECT_EQ(text->size(), std::uint64_t{80} << 20) << c.name;
      continue;
    }
    ASSERT_FALSE(text) << c.name;
    EXPECT_TRUE(text.error().is<endf::error::Io>()) << c.name;
    EXPECT_EQ(text.error().message(), c.refusal) << c.name;
  }
  std::filesystem::remove_all(dir);
}
