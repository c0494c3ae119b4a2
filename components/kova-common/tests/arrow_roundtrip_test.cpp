/*
 * Writes the fixture into a fresh temporary folder and reads it back with Arrow's own file reader.
 * The result is compared, metadata included, with a freshly built batch. A second test checks that
 * writing into a missing folder fails with the path in the message.
 */
#include <filesystem>

#include <arrow/io/file.h>
#include <arrow/ipc/api.h>
#include <gtest/gtest.h>

#include "arrow_fixture.hpp"

namespace fs = std::filesystem;

TEST(ArrowRoundTrip, Lz4CompressedFileReadsBackEqual) {
  auto dir = fs::temp_directory_path() / fmt::format("kova-arrow-{}", ::testing::UnitTest::GetInstance()->random_seed());
  fs::create_directories(dir);
  auto path = dir / "fixture.arrow";
  ASSERT_TRUE(kova::testing::write_arrow_fixture(path).has_value());
  // Nothing but the target is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto file = arrow::io::ReadableFile::Open(path.string()).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  ASSERT_EQ(reader->num_record_batches(), 1);
  auto batch = reader->ReadRecordBatch(0).ValueOrDie();
  auto expected = kova::testing::arrow_fixture_batch();
  // On a mismatch the failure message prints the batch as read, for comparison.
  EXPECT_TRUE(batch->Equals(*expected, /*check_metadata=*/true)) << batch->ToString();
  auto meta = reader->schema()->metadata();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->Get("format_version").ValueOrDie(), "2");
  // Column 0 (flag) and column 5 (blocks) each have exactly one null row in the fixture. The null
  // inner list inside blocks' first row does not count toward the outer column's nulls.
  EXPECT_EQ(batch->column(0)->null_count(), 1);
  EXPECT_EQ(batch->column(5)->null_count(), 1);
  fs::remove_all(dir);
}

TEST(ArrowRoundTrip, WriteIntoMissingFolderFailsNamingPath) {
  auto r = kova::testing::write_arrow_fixture("/nonexistent-kova-dir/x.arrow");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("/nonexistent-kova-dir/x.arrow"), std::string::npos);
}
