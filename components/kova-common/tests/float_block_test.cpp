// The float64 blocks of a call's results: the same bits in memory and in an
// unnamed temporary file, nothing left behind, a failed allocation an
// OutOfMemory naming what was asked, and what a stopped call releases given
// back in the background (in a forked child too).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/common/float_block.hpp"
#include "kova/common/out_of_memory.hpp"
#include "kova/common/stop.hpp"

namespace {

namespace fs = std::filesystem;
using kova::float_block::Block;
using kova::float_block::Storage;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A fresh directory for temporary files, removed after the test.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() /
          fmt::format("kova-blocks-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
  std::size_t mappings() const { return kova::float_block::testing::mappings_in(dir); }
};

// The test hook off again, whatever the test did.
struct NoFailures {
  ~NoFailures() { kova::float_block::testing::fail_never(); }
};

TEST(FloatBlock, MemoryAndFileHoldTheSameBitsAndLeaveNothingBehind) {
  Scratch scratch;
  const std::vector<double> values{0.0, -0.0, 1.5e-300, std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::infinity(), std::bit_cast<double>(0x7ff8'dead'beef'0001ull),
                                   -2.5e17};
  for (const bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk ? "file" : "memory");
    {
      const Storage storage = on_disk ? Storage::in_files(scratch.dir) : Storage();
      EXPECT_EQ(storage.in_files(), on_disk);
      // Blocks of several sizes (one past a page, many pages) side by side in one file.
      std::vector<Block<double>> blocks;
      for (const std::size_t n : {std::size_t{1}, std::size_t{513}, std::size_t{100000}}) blocks.emplace_back(n, storage);
      Block<std::uint64_t> words(3, storage);
      for (auto& b : blocks) {
        EXPECT_EQ(b.in_file(), on_disk);
        for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(bits(b[i]), 0u) << "made with zeros";
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = values[i % values.size()] * (1.0 + static_cast<double>(i));
        b.written();  // its pages leave the resident set; the values stay
      }
      words[2] = ~std::uint64_t{0};
      words.written();
      for (const auto& b : blocks) {
        for (std::size_t i = 0; i < b.size(); ++i) {
          ASSERT_EQ(bits(b[i]), bits(values[i % values.size()] * (1.0 + static_cast<double>(i)))) << i;
        }
        b.read(0, b.size());
        // Copied out (from the file itself when on disk), the same bits from any offset.
        std::vector<double> copied(b.size() - b.size() / 3, -1.0);
        b.copy_to(b.size() / 3, copied.size(), copied.data());
        for (std::size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(bits(copied[i]), bits(b[b.size() / 3 + i])) << i;
      }
      EXPECT_EQ(words[2], ~std::uint64_t{0});
      // A moved block keeps its bits; a copy is made in memory with them.
      Block<double> moved = std::move(blocks[1]);
      const Block<double> copy = moved;
      EXPECT_FALSE(copy.in_file());
      ASSERT_EQ(copy.size(), 513u);
      for (std::size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(bits(copy[i]), bits(moved[i]));
      EXPECT_TRUE(blocks[1].empty());
      // The files have no name, and the blocks share one mapping.
      EXPECT_EQ(scratch.entries(), 0u);
      EXPECT_EQ(scratch.mappings(), on_disk ? 1u : 0u);
    }
    // Released with the blocks.
    EXPECT_EQ(scratch.mappings(), 0u);
  }
}

TEST(FloatBlock, AFailedAllocationThrowsOutOfMemoryNamingWhatWasAsked) {
  Scratch scratch;
  NoFailures off;
  struct Case {
    const char* name;
    bool on_disk;
    std::size_t successes;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"memory", false, 0, "could not allocate 800 bytes of memory for the results: Cannot allocate memory"},
           {"memory, after one", false, 1, "could not allocate 800 bytes of memory for the results"},
           {"disk", true, 0, "could not reserve 4096 bytes on disk for the results in " + scratch.dir.string() +
                                 ": No space left on device"},
       }) {
    SCOPED_TRACE(c.name);
    const Storage storage = c.on_disk ? Storage::in_files(scratch.dir) : Storage();
    kova::float_block::testing::fail_after(c.successes);
    std::vector<Block<double>> made;
    try {
      for (int i = 0; i < 3; ++i) made.emplace_back(100, storage);
      FAIL() << "every block was made";
    } catch (const kova::OutOfMemory& e) {
      EXPECT_EQ(made.size(), c.successes);
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
    // Empty blocks ask for nothing, and fail for nothing.
    EXPECT_NO_THROW(Block<double>(0, storage));
    kova::float_block::testing::fail_never();
    EXPECT_NO_THROW(Block<double>(100, storage));
  }
  EXPECT_THROW(Block<double>(std::numeric_limits<std::size_t>::max() / 4), kova::OutOfMemory);
}

// A call asked to stop drops its results at once: the blocks (and files) it
// releases on the way out are given back to the system in the background,
// where freeing gigabytes from the page cache and the disk cannot hold up
// the stop.  Blocks released by a call that runs on are given back there and
// then, as are blocks in memory.
TEST(FloatBlock, AStoppedCallLeavesItsFilesToBeGivenBackInTheBackground) {
  namespace float_block = kova::float_block;
  Scratch scratch;
  const auto fill = [](Block<double>& b) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + static_cast<double>(i);
    b.written();
  };
  const std::size_t before = float_block::testing::given_back_later();
  {
    kova::stop::Token token;
    const kova::stop::Scope scope(&token);
    const Storage storage = Storage::in_files(scratch.dir);
    Block<double> running(100000, storage);
    fill(running);
    running = Block<double>();  // released while nothing asks to stop
    EXPECT_EQ(float_block::testing::given_back_later(), before);

    Block<double> kept(100000, storage), stopped(100000, storage);
    Block<double> in_memory(1000);
    fill(kept);
    fill(stopped);
    token.raise();
    stopped = Block<double>();
    in_memory = Block<double>();
    EXPECT_EQ(float_block::testing::given_back_later(), before + 1) << "only the stopped block's file slice";
    // What is left in the file keeps its values while the slice is given back.
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], 1.0 + static_cast<double>(i));
  }
  // The last block went with the stop, and the file with it (its last
  // reference is the storage's or the background's own).
  EXPECT_GE(float_block::testing::given_back_later(), before + 2);
  float_block::testing::settle();
  EXPECT_EQ(scratch.mappings(), 0u);
  EXPECT_EQ(scratch.entries(), 0u);
}

// A process forked after the background has started (as multiprocessing
// does) gives back what its own stopped calls release: it has a background
// of its own, not a queue that no thread reads.
TEST(FloatBlock, AForkedChildGivesBackWhatItsStoppedCallsRelease) {
  namespace float_block = kova::float_block;
  Scratch scratch;
  const auto stopped_release = [&] {
    kova::stop::Token token;
    const kova::stop::Scope scope(&token);
    const Storage storage = Storage::in_files(scratch.dir);
    Block<double> block(100000, storage);
    block[7] = 7.0;
    token.raise();
  };
  stopped_release();  // the parent's background is running
  float_block::testing::settle();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child that hangs ends, and the test fails: a bound far above what
    // the slowest build takes on a fully loaded machine.
    ::alarm(600);
    const std::size_t before = float_block::testing::given_back_later();
    stopped_release();
    float_block::testing::settle();  // would wait for ever on the parent's queue
    ::_exit(float_block::testing::given_back_later() > before && scratch.mappings() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
