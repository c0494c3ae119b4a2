// The section writers and the column builders.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "arrow_read.hpp"
#include "pelm_convert/sections.hpp"

namespace {

using namespace pelm_convert::sections;
using namespace nuclear_data_schema::columns;
using pconv_test::read_back;

// The or_null builders turn an empty inner list into a null entry, while the plain builders keep
// it as a zero-length list, so both give three rows from {{1.0}, {}, {2.0, 3.0}}.
TEST(ColumnBuilders, NullRulesAndShapes) {
  const std::vector<std::vector<double>> lists3{{1.0}, {}, {2.0, 3.0}};
  auto or_null = float_lists_or_null(lists3);
  ASSERT_EQ(or_null->length(), 3);
  EXPECT_TRUE(or_null->IsNull(1));
  EXPECT_EQ(or_null->null_count(), 1);
  auto plain = float_lists(lists3);
  ASSERT_EQ(plain->length(), 3);
  EXPECT_EQ(plain->null_count(), 0);
  EXPECT_EQ(std::static_pointer_cast<arrow::ListArray>(plain)->value_length(1), 0);
  EXPECT_EQ(int_lists_or_null({{1}, {}})->null_count(), 1);

  // float_list wraps its whole input as one row, so an empty vector still yields a single empty
  // list, whereas float_lists and floats give one row per element and so none here.
  auto empty_one = float_list({});
  ASSERT_EQ(empty_one->length(), 1);
  EXPECT_EQ(std::static_pointer_cast<arrow::ListArray>(empty_one)->value_length(0), 0);
  EXPECT_EQ(float_lists({})->length(), 0);
  EXPECT_EQ(floats({})->length(), 0);

  // float_list_list also makes one row: {{1.0, 2.0}, {3.0}} becomes a single entry holding two
  // inner lists, the first being [1.0, 2.0].
  auto nested = std::static_pointer_cast<arrow::ListArray>(float_list_list({{1.0, 2.0}, {3.0}}));
  ASSERT_EQ(nested->length(), 1);
  auto inner = std::static_pointer_cast<arrow::ListArray>(nested->value_slice(0));
  ASSERT_EQ(inner->length(), 2);
  EXPECT_EQ(pconv_test::doubles_of(inner->value_slice(0)), (std::vector<double>{1.0, 2.0}));

  // Each std::nullopt becomes a null slot and the other values keep their positions.
  auto opt = std::static_pointer_cast<arrow::Int32Array>(opt_ints({5, std::nullopt, 7}));
  ASSERT_EQ(opt->length(), 3);
  EXPECT_EQ(opt->Value(0), 5);
  EXPECT_TRUE(opt->IsNull(1));
  EXPECT_EQ(opt->Value(2), 7);
  EXPECT_EQ(opt_strings({"a", std::nullopt})->null_count(), 1);
  EXPECT_EQ(opt_floats({1.0, std::nullopt})->null_count(), 1);
  EXPECT_TRUE(string_list({"a", "b"})->type()->Equals(arrow::list(arrow::utf8())));
}

// Each Columns entry is written as its own record batch, so three labels give three batches in
// input order.
TEST(SectionWriter, PerRowBatchesMetadataAndCompression) {
  pconv_test::TempDir dir;
  const auto path = dir.path() / "energy.arrow";
  std::vector<Columns> rows;
  for (const char* label : {"294K", "600K", "0K"})
    rows.push_back({strings({label}), float_list({1.0, 2.0})});
  ASSERT_TRUE(write_section_per_row(path, "energy.arrow", rows));
  auto content = read_back(path);
  ASSERT_EQ(content.batches.size(), 3u);
  EXPECT_EQ(pconv_test::strings_of(content.batches[2]->column(0)), (std::vector<std::string>{"0K"}));
  EXPECT_EQ(content.version, arrow::ipc::MetadataVersion::V5);
  ASSERT_TRUE(content.schema->metadata());
  // The expected filetype for "energy.arrow" is data_neutron_energy, and for "nuclide.arrow" later
  // it is data_neutron.
  EXPECT_EQ(content.schema->metadata()->Get("filetype").ValueOr(""), "data_neutron_energy");
  EXPECT_EQ(content.schema->metadata()->Get("version").ValueOr(""), "1.0");

  // LZ4-frame compressed buffers carry the frame magic 04 22 4D 18.
  {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find(std::string("\x04\x22\x4d\x18", 4)), std::string::npos);
  }
  // No rows: a schema and a footer, no batch.
  ASSERT_TRUE(write_section_per_row(path, "energy.arrow", {}));
  // Writing to the same path replaces the file, so the three earlier batches are gone.
  EXPECT_TRUE(read_back(path).batches.empty());
}

TEST(SectionWriter, BadColumnsFailBeforeTheFileIsTouched) {
  pconv_test::TempDir dir;
  const auto path = dir.path() / "nuclide.arrow";
  const Columns good{strings({"Fe56"}), ints({26}), ints({56}), floats({55.45}),
                     string_list({"294K"}), float_list({0.0253})};
  ASSERT_TRUE(write_section(path, "nuclide.arrow", good));
  // The size is recorded so that the failed writes below can be shown to leave the file unchanged.
  const auto before = std::filesystem::file_size(path);
  // Dropping the last column leaves five against the six the section declares.
  Columns short_one(good.begin(), good.end() - 1);
  auto r = write_section(path, "nuclide.arrow", short_one);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("declares 6 columns but 5"), std::string::npos);
  Columns wrong_type = good;
  // The second column must be integers, so a float column of the same length is rejected.
  wrong_type[1] = floats({26.0});
  EXPECT_FALSE(write_section(path, "nuclide.arrow", wrong_type));
  Columns lengths = good;
  // A two-row column beside one-row columns fails on length alone.
  lengths[1] = ints({26, 27});
  EXPECT_FALSE(write_section(path, "nuclide.arrow", lengths));
  EXPECT_EQ(std::filesystem::file_size(path), before);
  // The metadata from the first good write is still present, so validation happens before the file
  // is opened.
  EXPECT_EQ(read_back(path).schema->metadata()->Get("filetype").ValueOr(""), "data_neutron");
  // A missing directory is the operating system's error.
  EXPECT_FALSE(write_section(dir.path() / "missing" / "nuclide.arrow", "nuclide.arrow", good));
}

}  // namespace
