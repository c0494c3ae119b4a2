// Which (MF, MT) pairs have a section kind, which alternative of `Section`
// each one gives, and that the dispatch hands every section to the right
// parser.
#include <gtest/gtest.h>

#include <type_traits>

#include "endf/section.hpp"
#include "endf_text.hpp"

namespace {

namespace mf = endf::mf;
using endf::material::has_parser;
using endf::material::parse_section;
using endf::material::Section;

// Consumers match on the alternatives; their order is part of the interface.
static_assert(
    std::is_same_v<
        Section,
        std::variant<mf::mf1::Mf1Mt451, mf::mf1::Mf1Mt452, mf::mf1::Mf1Mt455, mf::mf1::Mf1Mt458,
                     mf::mf1::Mf1Mt460, mf::mf2::Mf2, endf::material::Mf3, mf::mf4::Mf4,
                     mf::mf5::Mf5, mf::mf6::Mf6, mf::mf7::Mf7Mt2, mf::mf7::Mf7Mt4,
                     mf::mf7::Mf7Mt451, mf::mf8::Mf8, mf::mf8::Mf8Mt454, mf::mf8::Mf8Mt457,
                     mf::mf8::Mf9Mf10, mf::photon::Mf12, mf::photon::Mf13, mf::photon::Mf14,
                     mf::photon::Mf15, endf::material::Mf23, mf::atomic::Mf26,
                     mf::atomic::Mf27, mf::atomic::Mf28, mf::mf32::Mf32, mf::covariance::Mf33,
                     mf::covariance::Mf34, mf::covariance::Mf40, endf::material::Other>>);

constexpr std::size_t OTHER = std::variant_size_v<Section> - 1;

TEST(SectionKinds, CoveredPairs) {
  struct Case {
    int mf, mt;
    bool covered;
  };
  for (const Case c :
       {Case{1, 451, true},   Case{1, 452, true},   Case{1, 455, true},  Case{1, 456, true},
        Case{1, 458, true},   Case{1, 460, true},   Case{1, 453, false}, Case{1, 1, false},
        Case{2, 151, true},   Case{2, 152, false},  Case{32, 151, true}, Case{32, 152, false},
        Case{3, 1, true},     Case{4, 2, true},     Case{5, 18, true},   Case{6, 16, true},
        Case{7, 2, true},     Case{7, 4, true},     Case{7, 451, true},  Case{7, 3, false},
        Case{7, 1, false},    Case{8, 457, true},   Case{8, 454, true},  Case{8, 459, true},
        Case{8, 102, true},   Case{9, 16, true},    Case{10, 5, true},   Case{11, 1, false},
        Case{12, 102, true},  Case{13, 3, true},    Case{14, 4, true},   Case{15, 18, true},
        Case{16, 1, false},   Case{22, 1, false},   Case{23, 501, true}, Case{24, 1, false},
        Case{25, 1, false},   Case{26, 527, true},  Case{27, 502, true}, Case{28, 533, true},
        Case{29, 1, false},   Case{31, 456, false}, Case{33, 102, true}, Case{34, 2, true},
        Case{35, 18, false},  Case{39, 1, false},   Case{40, 102, true}, Case{41, 1, false},
        Case{0, 451, false},  Case{-3, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "MF" << c.mf << " MT" << c.mt);
    EXPECT_EQ(has_parser(c.mf, c.mt), c.covered);
    if (c.covered) {
      // A section with a kind is read: an empty one fails at its HEAD record
      // instead of falling back to Other.
      auto empty = parse_section(c.mf, c.mt, "");
      ASSERT_FALSE(empty);
      EXPECT_EQ(empty.error().message(), "ENDF section ended while reading a CONT record");
    } else {
      // Any other section is kept without its text being read.
      auto other = parse_section(c.mf, c.mt, "no records here\x01\n");
      ASSERT_TRUE(other) << other.error().message();
      EXPECT_EQ(other->index(), OTHER);
    }
  }
}

// Each pair goes to its own alternative, in the declared order.  The section
// is a HEAD and further lines of zeros: every parser reads it as an empty
// section of its kind.
TEST(SectionKinds, EveryKindAndItsAlternative) {
  struct Case {
    int mf, mt;
    std::size_t index;
  };
  for (const Case c :
       {Case{1, 451, 0},   Case{1, 452, 1},   Case{1, 456, 1},   Case{1, 455, 2},
        Case{1, 458, 3},   Case{1, 460, 4},   Case{2, 151, 5},   Case{3, 102, 6},
        Case{4, 2, 7},     Case{5, 18, 8},    Case{6, 16, 9},    Case{7, 2, 10},
        Case{7, 4, 11},    Case{7, 451, 12},  Case{8, 102, 13},  Case{8, 454, 14},
        Case{8, 459, 14},  Case{8, 457, 15},  Case{9, 16, 16},   Case{10, 16, 16},
        Case{12, 102, 17}, Case{13, 3, 18},   Case{14, 4, 19},   Case{15, 18, 20},
        Case{23, 501, 21}, Case{26, 527, 22}, Case{27, 502, 23}, Case{28, 533, 24},
        Case{32, 151, 25}, Case{33, 102, 26}, Case{34, 2, 27},   Case{40, 102, 28},
        Case{2, 152, 29},  Case{32, 152, 29}, Case{7, 1, 29},    Case{11, 1, 29},
        Case{31, 456, 29}, Case{1, 1, 29}}) {
    SCOPED_TRACE(testing::Message() << "MF" << c.mf << " MT" << c.mt);
    endf_test::Text t(c.mf, c.mt);
    for (int i = 0; i < 8; ++i) t.cont(0, 0, 0, 0, 0, 0);
    auto s = parse_section(c.mf, c.mt, t.text);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->index(), c.index);
  }
}

TEST(SectionKinds, DispatchByMfAndMt) {
  endf_test::Text t;
  t.cont(127, 8.93, 2, 0, 0, 0).tab1(81.98, 0, 0, 0, {296, 400}, {8.48, 9.09});
  auto elastic = parse_section(7, 2, t.text);
  ASSERT_TRUE(elastic) << elastic.error().message();
  EXPECT_TRUE(std::holds_alternative<mf::mf7::Mf7Mt2>(*elastic));
  auto atoms = parse_section(7, 451, t.text);
  ASSERT_TRUE(atoms) << atoms.error().message();
  EXPECT_TRUE(std::holds_alternative<mf::mf7::Mf7Mt451>(*atoms));
  auto ff = parse_section(27, 502, t.text);
  ASSERT_TRUE(ff);
  EXPECT_EQ(std::get<mf::atomic::Mf27>(*ff).table.y[0], 8.48);
  // MF 3, 23 and 27 are all a HEAD and one TAB1; each keeps its own values.
  EXPECT_EQ(std::get<mf::atomic::Mf27>(*ff).za, 127);
  EXPECT_EQ(std::get<mf::atomic::Mf27>(*ff).awr, 8.93);
  EXPECT_EQ(std::get<mf::atomic::Mf27>(*ff).z, 0.0);
  auto xs = parse_section(3, 2, t.text);
  ASSERT_TRUE(xs) << xs.error().message();
  EXPECT_EQ(std::get<endf::material::Mf3>(*xs).za, 127);
  EXPECT_EQ(std::get<endf::material::Mf3>(*xs).qm, 81.98);
  EXPECT_EQ(std::get<endf::material::Mf3>(*xs).table.x, (std::vector<double>{296, 400}));
  auto photo = parse_section(23, 501, t.text);
  ASSERT_TRUE(photo) << photo.error().message();
  EXPECT_EQ(std::get<endf::material::Mf23>(*photo).epe, 81.98);
  EXPECT_EQ(std::get<endf::material::Mf23>(*photo).table.y, (std::vector<double>{8.48, 9.09}));
  // The MT of an MF=34 section reaches its parser: MT1 = 2 within MT 2 is
  // the triangle of NL = 1 (one pair), and a truncated section fails.
  endf_test::Text m34;
  m34.cont(1, 1, 0, 1, 0, 1).cont(0, 0, 0, 2, 1, 1).cont(0, 0, 0, 0, 0, 0);
  auto same = parse_section(34, 2, m34.text);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(std::get<mf::covariance::Mf34>(*same).subsections[0].nss, 1);
  auto cut = parse_section(6, 5, "");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "ENDF section ended while reading a CONT record");
}

}  // namespace
