#include <gtest/gtest.h>

#include "arrow/ipc_fixture.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"

namespace ah = pelm_nuclide::arrow::arrow_helpers;
using namespace pelm_nuclide_test;

namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::string> labels(const ::arrow::RecordBatch& b) {
  std::vector<std::string> out;
  for (std::int64_t r = 0; r < b.num_rows(); ++r) out.push_back(*ah::get_str(b, "temperature", r));
  return out;
}

}  // namespace

TEST(ReadArrowFile, ReadsFileAndStreamFormatsIntoOneBatch) {
  TempDir dir;
  auto schema = nuclear_data_schema::section("energy.arrow");
  BatchVec batches = {energy_batch({"0K", "294K"}, {{1, 2}, {1, 2, 3}}), energy_batch({}, {}),
                      energy_batch({"600K", "900K", "1200K", "1500K", "1800K"}, {{1}, {2}, {3}, {4}, {5}})};
  const std::vector<std::string> expected = {"0K", "294K", "600K", "900K", "1200K", "1500K", "1800K"};

  struct Case {
    const char* name;
    void (*write)(const std::filesystem::path&, const std::shared_ptr<::arrow::Schema>&, const BatchVec&);
  };
  const Case cases[] = {
      {"file", [](auto& p, auto& s, auto& b) { write_file_format(p, s, b); }},
      {"file-lz4", [](auto& p, auto& s, auto& b) { write_file_format(p, s, b, true); }},
      {"stream", [](auto& p, auto& s, auto& b) { write_stream_format(p, s, b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.path / c.name / "Fe56.arrow" / "energy.arrow";
    c.write(path, schema, batches);
    auto batch = ah::read_arrow_file(path);
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_EQ((*batch)->num_rows(), 7);
    EXPECT_EQ(labels(**batch), expected);
    auto grid = ah::get_f64_list(**batch, "energy_values", 1);
    EXPECT_EQ(*grid, (std::vector<double>{1, 2, 3}));
    // The schema metadata the writer set comes back.
    ASSERT_TRUE((*batch)->schema()->metadata());
    EXPECT_EQ((*batch)->schema()->metadata()->Get("filetype").ValueOr(""), "data_neutron_energy");
  }
}

TEST(ReadArrowFile, EmptyFilesAndStreams) {
  TempDir dir;
  // A stream with a schema and no batch: an empty batch, not checked even
  // though its column is not declared for reactions.arrow.
  auto odd = ::arrow::schema({::arrow::field("not_declared", ::arrow::int64())});
  auto stream_path = dir.path / "Fe56.arrow" / "reactions.arrow";
  write_stream_format(stream_path, odd, {});
  auto empty = ah::read_arrow_file(stream_path);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ((*empty)->num_rows(), 0);
  EXPECT_EQ((*empty)->schema()->field(0)->name(), "not_declared");

  auto file_path = dir.path / "Fe56.arrow" / "energy.arrow";
  write_file_format(file_path, nuclear_data_schema::section("energy.arrow"), {});
  auto none = ah::read_arrow_file(file_path);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No record batches in " + file_path.string());
}

TEST(ReadArrowFile, DeclaredCheckAppliesToFlatSectionsOnly) {
  TempDir dir;
  auto extra = ::arrow::schema({::arrow::field("mt", ::arrow::int32()), ::arrow::field("zz", ::arrow::int32())});
  ::arrow::Int32Builder b1, b2;
  ASSERT_TRUE(b1.Append(16).ok());
  ASSERT_TRUE(b2.Append(1).ok());
  auto batch = ::arrow::RecordBatch::Make(extra, 1, {b1.Finish().ValueOrDie(), b2.Finish().ValueOrDie()});

  auto nuclide_path = dir.path / "Fe56.arrow" / "reactions.arrow";
  write_file_format(nuclide_path, extra, {batch});
  auto r = ah::read_arrow_file(nuclide_path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            nuclide_path.string() + ": reactions.arrow has columns the schema does not declare: [\"zz\"]. Either "
                                    "this is not the section it claims to be, or it was written by a build with a "
                                    "different schema.");

  // The transmutation reactions file is not the nuclide reactions section.
  auto chain_path = dir.path / "lib" / "reactions" / "reactions.arrow";
  write_file_format(chain_path, extra, {batch});
  EXPECT_TRUE(ah::read_arrow_file(chain_path));
  // A bare file name is not a flat section either.
  EXPECT_TRUE(ah::check_declared("reactions.arrow", extra));
  EXPECT_FALSE(ah::check_declared(dir.path / "x" / "reactions.arrow", extra));
}

TEST(ReadArrowFile, BrokenFilesGiveErrorsNamingThem) {
  TempDir dir;
  auto schema = nuclear_data_schema::section("energy.arrow");
  std::vector<double> big(4096, 1.0);  // compresses well, so the LZ4 frame is short
  BatchVec batches = {energy_batch({"294K"}, {big})};
  auto good = dir.path / "good" / "energy.arrow";
  write_file_format(good, schema, batches);
  auto good_lz4 = dir.path / "good_lz4" / "energy.arrow";
  write_file_format(good_lz4, schema, batches, true);
  auto good_stream = dir.path / "good_stream" / "energy.arrow";
  write_stream_format(good_stream, schema, batches);
  const std::string bytes = read_bytes(good), lz4 = read_bytes(good_lz4), stream = read_bytes(good_stream);

  // Corrupt the first LZ4 frame of the compressed body after its magic number.
  std::string bad_frame = lz4;
  const std::string lz4_magic("\x04\x22\x4d\x18", 4);
  auto at = bad_frame.find(lz4_magic);
  ASSERT_NE(at, std::string::npos);
  for (std::size_t i = at + 4; i < at + 40 && i < bad_frame.size(); ++i) bad_frame[i] = static_cast<char>(0xA5);

  std::string bad_footer = bytes;
  // The footer length lies just before the trailing magic.
  for (std::size_t i = bad_footer.size() - 10; i < bad_footer.size() - 6; ++i) bad_footer[i] = '\x7f';

  std::string huge_body = stream;
  // The record-batch body length of a stream message, made enormous: the
  // reader must refuse it rather than allocate it.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"short", "ARR"},
      {"magic only", "ARROW1"},
      {"truncated file", bytes.substr(0, bytes.size() / 2)},
      {"truncated tail", bytes.substr(0, bytes.size() - 3)},
      {"bad footer", bad_footer},
      {"stream without schema", std::string("\xff\xff\xff\xff\x10\x00\x00\x00", 8) + std::string(16, '\x01')},
      {"garbage", std::string(100, '\x55')},
      {"truncated stream", stream.substr(0, stream.size() / 2)},
      {"corrupt lz4 frame", bad_frame},
      {"truncated lz4", lz4.substr(0, lz4.size() - 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.path / "broken" / "energy.arrow";
    write_bytes(path, c.content);
    auto r = ah::read_arrow_file(path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error().message(), path.string() + ": ") ||
                r.error().message() == "No record batches in " + path.string())
        << r.error().message();
  }
}

TEST(ReadArrowFile, MissingFileAndDirectory) {
  TempDir dir;
  auto missing = dir.path / "missing.arrow";
  auto r = ah::read_arrow_file(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), missing.string() + ": No such file or directory");
  auto d = ah::read_arrow_file(dir.path);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), dir.path.string() + ": Is a directory");
}

// The size of a section is the one the descriptor it is read through gives:
// it must be the size the library's record gives the file, or, where the
// record gives none, no more than the ceiling of a library file.  A file that
// breaks its bound is refused by name before a byte of it is read.
TEST(ReadArrowFile, TheSizeReadIsBoundedByTheRecordOrTheFileCeiling) {
  TempDir dir;
  const auto path = dir.path / "Fe56.arrow" / "energy.arrow";
  write_file_format(path, nuclear_data_schema::section("energy.arrow"), {energy_batch({"294K"}, {{1, 2}})});
  const std::uint64_t size = std::filesystem::file_size(path);
  constexpr std::uint64_t ceiling = nuclear_data_schema::library_record::MAX_FILE_BYTES;
  using Listed = nuclear_data_schema::library_record::Listed;
  struct Case {
    const char* what;
    std::optional<Listed> listed;  // the record's entry for the file
    std::uint64_t file_size;       // the file made this long
    std::string expected;          // after "{path}: " ("": it reads)
  };
  const Case cases[] = {
      {"no entry, as written", std::nullopt, size, ""},
      {"its recorded size", Listed{"", size}, size, ""},
      {"an entry without a size", Listed{"", std::nullopt}, size, ""},
      {"no entry, a sparse file beyond the ceiling", std::nullopt, ceiling + 1,
       "1073741825 bytes, more than the 1073741824 bytes a library file may hold"},
      {"an entry without a size, a sparse file beyond the ceiling", Listed{"", std::nullopt}, ceiling + 1,
       "1073741825 bytes, more than the 1073741824 bytes a library file may hold"},
      {"another size than recorded", Listed{"", size}, size + 64,
       fmt::format("{} bytes, where the library records {} bytes for it (the file is damaged or comes from another "
                   "conversion)",
                   size + 64, size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::resize_file(path, c.file_size);
    auto r = ah::read_arrow_file(path, c.listed ? &*c.listed : nullptr);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), path.string() + ": " + c.expected);
    }
    std::filesystem::resize_file(path, size);
  }
}
