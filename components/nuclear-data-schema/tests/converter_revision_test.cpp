#include <tuple>

#include <gtest/gtest.h>

#include "nuclear_data_schema/converter_revision.hpp"

namespace cr = nuclear_data_schema::converter_revision;
using nlohmann::json;

// Which records a reader judges, and what it reads from them.
TEST(ConverterRevision, RecordsOfTheTwoConverters) {
  struct Case {
    json doc;
    std::optional<std::string> converter;
    std::int64_t revision;
    bool digests;
  };
  const Case cases[] = {
      {{{"converter_version", "kova-convert 0.1.0"}}, "kova-convert", 1, false},
      {{{"converter_version", "pelm-convert 0.1.0"}, {"converter_revision", 2}, {"files", json::object()}},
       "pelm-convert", 2, true},
      {{{"converter_version", "pelm-convert"}, {"converter_revision", 7}, {"files", json::array()}}, "pelm-convert", 7,
       false},
      // A revision that is not an integer is older than any.
      {{{"converter_version", "kova-convert 0.1.0"}, {"converter_revision", "2"}}, "kova-convert", 0, false},
      {{{"converter_version", "kova-convert 0.1.0"}, {"converter_revision", 2.0}}, "kova-convert", 0, false},
      // Not a converter's: the chain export, a record written by hand, another program.
      {{{"converter_version", "kova 0.1.0"}}, std::nullopt, 0, false},
      {{{"format_version", 2}}, std::nullopt, 0, false},
      {{{"converter_version", "kova-converter 1"}}, std::nullopt, 0, false},
      {json::array(), std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    const auto r = cr::read_record(c.doc);
    ASSERT_EQ(r.has_value(), c.converter.has_value()) << c.doc.dump();
    if (!r) continue;
    EXPECT_EQ(r->converter, *c.converter) << c.doc.dump();
    EXPECT_EQ(r->revision, c.revision) << c.doc.dump();
    EXPECT_EQ(r->digests, c.digests) << c.doc.dump();
  }
}

// A notice lists the changes of the library's converter since its revision
// that touch its kind of library; a current library with digests has none.
TEST(ConverterRevision, NoticesNameWhatChanged) {
  EXPECT_FALSE(cr::notice({"kova-convert", cr::KOVA_CONVERT, true}, cr::Library::transmutation, "L"));
  EXPECT_FALSE(cr::notice({"pelm-convert", cr::PELM_CONVERT + 1, true}, cr::Library::nuclide, "L"));
  const auto chain = cr::notice({"kova-convert", 1, false}, cr::Library::transmutation, "L");
  ASSERT_TRUE(chain);
  for (const char* named : {"L was written by kova-convert revision 1;", "positron intensities", "borrowed yields",
                            "digests", "Reconverting it"})
    EXPECT_NE(chain->find(named), std::string::npos) << named << " in " << *chain;
  EXPECT_EQ(chain->find("photon edges"), std::string::npos) << *chain;
  const auto nuclide = cr::notice({"pelm-convert", 1, false}, cr::Library::nuclide, "L");
  ASSERT_TRUE(nuclide);
  EXPECT_NE(nuclide->find("lumped-photon heating"), std::string::npos) << *nuclide;
  EXPECT_EQ(nuclide->find("photon edges"), std::string::npos) << *nuclide;
  const auto element = cr::notice({"pelm-convert", 1, true}, cr::Library::element, "L");
  ASSERT_TRUE(element);
  for (const char* named : {"photon edges", "photoelectric below threshold"})
    EXPECT_NE(element->find(named), std::string::npos) << named << " in " << *element;
  // Digests it has are not named as missing.
  EXPECT_EQ(element->find("digests"), std::string::npos) << *element;
  // Libraries written before the converters recorded file sizes are told so.
  for (const auto& [converter, revision, kind] :
       {std::tuple{"pelm-convert", std::int64_t{3}, cr::Library::nuclide},
        std::tuple{"pelm-convert", std::int64_t{3}, cr::Library::element},
        std::tuple{"kova-convert", std::int64_t{2}, cr::Library::transmutation}}) {
    const auto unsized = cr::notice({converter, revision, true}, kind, "L");
    ASSERT_TRUE(unsized) << converter;
    EXPECT_NE(unsized->find("file sizes (the size of every file beside its digest"), std::string::npos) << *unsized;
  }
  // Transmutation libraries written before the reactions recorded their
  // isomer production lists are told so.
  const auto unlisted = cr::notice({"kova-convert", 3, true}, cr::Library::transmutation, "L");
  ASSERT_TRUE(unlisted);
  EXPECT_NE(unlisted->find("isomer production (the reactions whose evaluations list"), std::string::npos) << *unlisted;
  EXPECT_EQ(unlisted->find("file sizes"), std::string::npos) << *unlisted;
  const auto undigested = cr::notice({"pelm-convert", cr::PELM_CONVERT, false}, cr::Library::nuclide, "L");
  ASSERT_TRUE(undigested);
  EXPECT_NE(undigested->find("without the SHA-256 digests of its files"), std::string::npos) << *undigested;
}

// Every change is listed under a revision the converter has reached, so that
// raising a revision without listing its change, or the reverse, shows here.
TEST(ConverterRevision, EveryRevisionListsItsChanges) {
  for (const auto& c : cr::CHANGES) {
    EXPECT_GE(c.revision, 2);
    EXPECT_LE(c.revision, cr::current(c.converter)) << c.text;
  }
  for (const auto converter : {cr::KOVA_CONVERT_NAME, cr::PELM_CONVERT_NAME})
    for (std::int64_t revision = 2; revision <= cr::current(converter); ++revision) {
      bool listed = false;
      for (const auto& c : cr::CHANGES) listed = listed || (c.converter == converter && c.revision == revision);
      EXPECT_TRUE(listed) << converter << " revision " << revision;
    }
}
