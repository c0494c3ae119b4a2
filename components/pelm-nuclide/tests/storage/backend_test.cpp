/*
 * Tests the storage backend's file calls against a per-test temporary directory: existence checks,
 * whole-file reads that must be valid UTF-8 and report the system's error text, random-access
 * reads, and writes that truncate existing files and create new ones under the process umask.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "arrow/ipc_fixture.hpp"
#include "pelm_nuclide/storage/backend.hpp"

namespace sb = pelm_nuclide::storage::backend;
using pelm_nuclide_test::TempDir;

TEST(Storage, ExistsFollowsTheFileSystem) {
  TempDir dir;
  pelm_nuclide_test::write_bytes(dir.path / "f", "x");
  EXPECT_TRUE(sb::exists(dir.path));
  EXPECT_TRUE(sb::exists(dir.path / "f"));
  EXPECT_FALSE(sb::exists(dir.path / "missing"));
  // The length 4 keeps the embedded NUL, so this path holds a NUL after "/f" and must not be taken
  // as the file f.
  EXPECT_FALSE(sb::exists(std::filesystem::path(dir.path.string() + std::string("/f\0x", 4))));
}

TEST(Storage, ReadToStringAndOpenRead) {
  TempDir dir;
  pelm_nuclide_test::write_bytes(dir.path / "ok.json", "{\"a\": \"\xc3\xa9\"}");
  // These two bytes are never valid UTF-8, so reading this file must fail.
  pelm_nuclide_test::write_bytes(dir.path / "bad.json", "\xff\xfe");
  EXPECT_EQ(*sb::read_to_string(dir.path / "ok.json"), "{\"a\": \"\xc3\xa9\"}");
  EXPECT_EQ(sb::read_to_string(dir.path / "bad.json").error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(sb::read_to_string(dir.path / "none").error().message(), "No such file or directory");
  EXPECT_EQ(sb::read_to_string(dir.path).error().message(), "Is a directory");

  auto in = sb::open_read(dir.path / "ok.json");
  ASSERT_TRUE(in);
  // 11 bytes, because the é takes two bytes in UTF-8.
  EXPECT_EQ(*(*in)->GetSize(), 11);
  auto head = (*in)->ReadAt(0, 2);
  EXPECT_EQ((*head)->ToString(), "{\"");
}

TEST(Storage, OpenWriteCreatesAndTruncates) {
  TempDir dir;
  const sb::NativeStorage native;
  auto path = dir.path / "out.bin";
  pelm_nuclide_test::write_bytes(path, "old content that is long");
  auto sink = native.open_write(path);
  ASSERT_TRUE(sink) << sink.error().message();
  ASSERT_TRUE((*sink)->Write("new", 3).ok());
  ASSERT_TRUE((*sink)->Close().ok());
  EXPECT_EQ(pelm_nuclide_test::read_bytes(path), "new");

  // Under umask 022 a new file comes out 0644; the old mask is restored at once so other tests
  // keep theirs.
  mode_t old_mask = ::umask(022);
  auto fresh = dir.path / "fresh.bin";
  ASSERT_TRUE(native.open_write(fresh));
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // open_write does not create missing parent directories.
  EXPECT_FALSE(native.open_write(dir.path / "no" / "such" / "dir"));
}
