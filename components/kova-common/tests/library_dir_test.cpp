#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"

namespace fs = std::filesystem;
using namespace kova::library_dir;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("kova-libdir-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The id of a process that has ended.
long dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST(Sha256, PublishedTestVectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(kova::sha256::hex(c.input), c.digest) << c.input.size();
  // Fed in pieces that straddle block boundaries.
  kova::sha256::Hasher h;
  const std::string text(1000000, 'a');
  for (std::size_t at = 0; at < text.size(); at += 37) h.update(std::string_view(text).substr(at, 37));
  EXPECT_EQ(h.hex(), cases[3].digest);
}

TEST(LibraryStage, CommitReplacesTheWholeDirectory) {
  TempDir t;
  const fs::path lib = t.path / "lib";
  write(lib / "a.arrow", "old a");
  write(lib / "sub" / "b.arrow", "old b");
  {
    auto stage = Stage::begin(lib);
    ASSERT_TRUE(stage) << stage.error().message();
    write(stage->dir() / "a.arrow", "new a");
    // Until the commit, the library is the old one.
    EXPECT_EQ(read(lib / "a.arrow"), "old a");
    ASSERT_TRUE(stage->commit());
  }
  EXPECT_EQ(read(lib / "a.arrow"), "new a");
  EXPECT_FALSE(fs::exists(lib / "sub"));  // nothing of the old library stays
  EXPECT_EQ(entries(t.path), 1u);         // no staging or old copy beside it
}

TEST(LibraryStage, CommitCreatesAMissingTargetAndItsParents) {
  TempDir t;
  const fs::path lib = t.path / "deep" / "lib/";
  auto stage = Stage::begin(lib);
  ASSERT_TRUE(stage) << stage.error().message();
  write(stage->dir() / "x", "x");
  ASSERT_TRUE(stage->commit());
  EXPECT_EQ(read(t.path / "deep" / "lib" / "x"), "x");
}

TEST(LibraryStage, AnAbandonedStageLeavesTheOldLibraryAndNoTrace) {
  TempDir t;
  const fs::path lib = t.path / "lib";
  write(lib / "a", "old");
  {
    auto stage = Stage::begin(lib);
    ASSERT_TRUE(stage);
    write(stage->dir() / "a", "half");
  }
  EXPECT_EQ(read(lib / "a"), "old");
  EXPECT_EQ(entries(t.path), 1u);
}

TEST(LibraryStage, BeginFromCurrentKeepsWhatTheConversionDoesNotRewrite) {
  TempDir t;
  const fs::path lib = t.path / "lib";
  write(lib / "branching" / "branching.arrow", "kept");
  write(lib / "decay" / "nuclides.arrow", "old");
  auto stage = Stage::begin_from_current(lib);
  ASSERT_TRUE(stage) << stage.error().message();
  fs::remove_all(stage->dir() / "decay");
  write(stage->dir() / "decay" / "nuclides.arrow", "new");
  EXPECT_EQ(read(lib / "decay" / "nuclides.arrow"), "old");  // links are replaced, not written through
  ASSERT_TRUE(stage->commit());
  EXPECT_EQ(read(lib / "branching" / "branching.arrow"), "kept");
  EXPECT_EQ(read(lib / "decay" / "nuclides.arrow"), "new");
}

TEST(LibraryStage, LeftoversOfKilledRunsAreCleanedByTheNextRun) {
  TempDir t;
  const fs::path lib = t.path / "lib";
  const long dead = dead_pid();
  const long alive = static_cast<long>(::getppid());
  write(lib / "a", "current");
  write(lib / (".a.tmp-" + std::to_string(dead) + "-0"), "half");
  write(lib / "sub" / (".b.arrow.tmp-" + std::to_string(dead) + "-3"), "half");
  write(lib / (".a.tmp-" + std::to_string(alive) + "-0"), "someone else's");
  write(t.path / (".lib.staging-" + std::to_string(dead) + "-1") / "a", "half");
  write(t.path / (".lib.old-" + std::to_string(dead) + "-2") / "a", "older");
  write(t.path / (".lib.staging-" + std::to_string(alive) + "-1") / "a", "in progress");
  write(t.path / (".other.staging-" + std::to_string(dead) + "-1") / "a", "not ours");
  {
    auto stage = Stage::begin(lib);
    ASSERT_TRUE(stage);
  }
  EXPECT_FALSE(fs::exists(lib / (".a.tmp-" + std::to_string(dead) + "-0")));
  EXPECT_FALSE(fs::exists(lib / "sub" / (".b.arrow.tmp-" + std::to_string(dead) + "-3")));
  EXPECT_TRUE(fs::exists(lib / (".a.tmp-" + std::to_string(alive) + "-0")));
  EXPECT_FALSE(fs::exists(t.path / (".lib.staging-" + std::to_string(dead) + "-1")));
  EXPECT_FALSE(fs::exists(t.path / (".lib.old-" + std::to_string(dead) + "-2")));
  EXPECT_TRUE(fs::exists(t.path / (".lib.staging-" + std::to_string(alive) + "-1")));
  EXPECT_TRUE(fs::exists(t.path / (".other.staging-" + std::to_string(dead) + "-1")));
  EXPECT_EQ(read(lib / "a"), "current");
}

TEST(LibraryStage, ASwapCutBetweenItsRenamesIsUndoneByTheNextRun) {
  TempDir t;
  const fs::path lib = t.path / "lib";
  const long dead = dead_pid();
  write(t.path / (".lib.old-" + std::to_string(dead) + "-0") / "a", "old");
  clean_leftovers(lib);
  EXPECT_EQ(read(lib / "a"), "old");
  EXPECT_EQ(entries(t.path), 1u);
}

TEST(LibraryDigests, VerifyFindsMissingChangedAndForeignFiles) {
  TempDir t;
  write(t.path / "a.arrow", "alpha");
  write(t.path / "sub" / "b.arrow", "beta");
  write(t.path / ".a.arrow.tmp-1-1", "ignored");
  auto recorded = digests(t.path, {"provenance.json"});
  ASSERT_TRUE(recorded) << recorded.error().message();
  ASSERT_EQ(recorded->size(), 2u);
  EXPECT_EQ(recorded->at("sub/b.arrow"), kova::sha256::hex("beta"));
  const std::set<std::string> sections = {"a.arrow", "sub/b.arrow", "c.arrow"};
  EXPECT_TRUE(verify_digests(t.path, *recorded, sections));

  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* names;
  };
  const Case cases[] = {
      {"changed", [&] { write(t.path / "a.arrow", "alphA"); }, "a.arrow: SHA-256"},
      {"missing", [&] { fs::remove(t.path / "sub" / "b.arrow"); }, "b.arrow: missing"},
      {"foreign", [&] { write(t.path / "c.arrow", "gamma"); }, "c.arrow: not part of"},
  };
  for (const auto& c : cases) {
    write(t.path / "a.arrow", "alpha");
    write(t.path / "sub" / "b.arrow", "beta");
    fs::remove(t.path / "c.arrow");
    c.damage();
    auto r = verify_digests(t.path, *recorded, sections);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().message().find(c.names), std::string::npos) << r.error().message();
  }
}

// A file whose size differs from the recorded one is refused by its size
// before it is hashed: a section file swapped for a sparse file of 1 TiB is
// named at once, where hashing it would take hours.
TEST(LibraryDigests, AFileOfAnotherSizeIsRefusedBeforeItIsHashed) {
  TempDir t;
  write(t.path / "a.arrow", "alpha");
  auto records = file_records(t.path, {});
  ASSERT_TRUE(records) << records.error().message();
  const std::map<std::string, std::string> recorded = {{"a.arrow", records->at("a.arrow").sha256}};
  const std::map<std::string, std::uint64_t> sizes = {{"a.arrow", records->at("a.arrow").size}};
  EXPECT_TRUE(verify_digests(t.path, recorded, {"a.arrow"}, sizes));
  fs::resize_file(t.path / "a.arrow", std::uint64_t{1} << 40);
  auto r = verify_digests(t.path, recorded, {"a.arrow"}, sizes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (t.path / "a.arrow").string() +
                                     ": 1099511627776 bytes, where the library records 5 bytes for it (the file is "
                                     "damaged or comes from another conversion)");
}

TEST(LibraryNames, PlainAndInsideNames) {
  struct Case {
    const char* name;
    bool plain;
    bool inside;
  };
  const Case cases[] = {
      {"nuclides.arrow", true, true},
      {"subset/mts.json", false, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"../x", false, false},
      {"/dev/zero", false, false},
      {"a/../../x", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {"a\\b", false, false},
      {"../../../../../../../../dev/zero", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(kova::files::check_plain_name(c.name)), c.plain) << c.name;
    auto inside = kova::files::check_inside_name(c.name);
    EXPECT_EQ(bool(inside), c.inside) << c.name;
    if (!inside) {
      EXPECT_NE(inside.error().message().find(kova::text::quoted(c.name)), std::string::npos) << c.name;
    }
  }
  EXPECT_FALSE(kova::files::check_plain_name(std::string("a\0b", 3)));
}

TEST(LibraryDigests, RecordedNamesStayInsideTheDirectory) {
  // A record names files; a name that leaves the directory, one the
  // subsection does not keep, or an entry that is not a regular file is
  // refused with the entry named, and nothing outside is read (/dev/zero
  // would never end, a pipe would block its reader).
  TempDir t;
  const fs::path dir = t.path / "decay";
  write(dir / "nuclides.arrow", "n");
  write(t.path / "x", "outside");
  fs::create_symlink("/dev/zero", dir / "sources.arrow");
  ASSERT_EQ(::mkfifo((dir / "decay_modes.arrow").c_str(), 0600), 0);
  const std::set<std::string> sections = {"nuclides.arrow", "decay_modes.arrow", "sources.arrow"};
  const std::string zero = kova::sha256::hex("");
  struct Case {
    std::string entry;
    std::string shown;  // what the message names
  };
  const Case cases[] = {
      {"../x", "\"../x\""},
      {"/dev/zero", "\"/dev/zero\""},
      {"a/../../x", "\"a/../../x\""},
      {"../../../../../../../../dev/zero", "\"../../../../../../../../dev/zero\""},
      {"x", "\"x\""},
      {"sources.arrow", "sources.arrow: not a regular file (a device)"},
      {"decay_modes.arrow", "decay_modes.arrow: not a regular file (a pipe)"},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> recorded = {{"nuclides.arrow", kova::sha256::hex("n")}, {c.entry, zero}};
    auto r = verify_digests(dir, recorded, sections);
    ASSERT_FALSE(r) << c.entry;
    EXPECT_NE(r.error().message().find(c.shown), std::string::npos) << r.error().message();
  }
}

// Every file a library or the cache reads is opened as a regular file: a
// link to one reads as the file; a pipe, a device, a socket or a directory
// in its place is refused at once, naming it, by every reader of files here
// (a pipe would block its reader, a device feed it without end).
TEST(LibraryFiles, OnlyRegularFilesAreRead) {
  TempDir t;
  write(t.path / "file", "bytes");
  fs::create_symlink(t.path / "file", t.path / "link");
  ASSERT_EQ(::mkfifo((t.path / "pipe").c_str(), 0600), 0);
  fs::create_symlink(t.path / "pipe", t.path / "link-to-pipe");
  fs::create_symlink("/dev/zero", t.path / "zero");
  fs::create_directory(t.path / "dir");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (t.path / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string entry;
    std::string said;  // empty: read as "bytes"
  };
  const Case cases[] = {
      {"file", ""},
      {"link", ""},
      {"pipe", "not a regular file (a pipe)"},
      {"link-to-pipe", "not a regular file (a pipe)"},
      {"zero", "not a regular file (a device)"},
      {"sock", "not a regular file (a socket)"},
      {"dir", "Is a directory"},
  };
  for (const auto& c : cases) {
    const fs::path path = t.path / c.entry;
    EXPECT_EQ(kova::files::irregular_kind(path), c.said) << c.entry;
    auto read = kova::files::read_all(path);
    auto digest = kova::sha256::file_hex(path);
    if (c.said.empty()) {
      ASSERT_TRUE(read) << c.entry;
      EXPECT_EQ(*read, "bytes");
      ASSERT_TRUE(digest) << c.entry;
      EXPECT_EQ(*digest, kova::sha256::hex("bytes"));
      continue;
    }
    ASSERT_FALSE(read) << c.entry;
    EXPECT_EQ(read.error().message(), path.string() + ": " + c.said);
    ASSERT_FALSE(digest) << c.entry;
    EXPECT_EQ(digest.error().message(), path.string() + ": " + c.said);
    auto bare = kova::files::RegularFile::open(path, /*bare=*/true);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message(), c.said);
  }
  EXPECT_EQ(kova::files::irregular_kind(t.path / "missing"), "");
  ::close(sock);
  // A file larger than its reader takes is refused before it is read.
  auto capped = kova::files::read_all(t.path / "file", 4);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(),
            (t.path / "file").string() + ": 5 bytes, more than the 4 bytes such a file may hold");
  // A library's files may be links: their digests are the files'.
  auto records = file_records(t.path / "dir", {});
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
  write(t.path / "lib" / "a.arrow", "abc");
  fs::create_symlink(t.path / "file", t.path / "lib" / "b.arrow");
  records = file_records(t.path / "lib", {});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at("a.arrow").size, 3u);
  EXPECT_EQ(records->at("a.arrow").sha256, kova::sha256::hex("abc"));
  EXPECT_EQ(records->at("b.arrow").size, 5u);
}

// Hashing the large files of a library takes a while: a call asked to stop
// stops while it hashes them.
TEST(LibraryFiles, HashingStopsWhenAsked) {
  TempDir t;
  write(t.path / "lib" / "a.arrow", std::string(1 << 20, 'a'));
  kova::stop::Token token;
  const kova::stop::Scope scope(&token);
  ASSERT_TRUE(kova::sha256::file_hex(t.path / "lib" / "a.arrow"));
  ASSERT_TRUE(file_records(t.path / "lib", {}));
  token.raise();
  EXPECT_THROW((void)kova::sha256::file_hex(t.path / "lib" / "a.arrow"), kova::stop::Stopped);
  EXPECT_THROW((void)file_records(t.path / "lib", {}), kova::stop::Stopped);
}

// A file of a stage replaced as a converter does (a new file: the stage's
// files are hard links to the library's).
void replace(const fs::path& p, const std::string& text) {
  fs::remove(p);
  write(p, text);
}

TEST(LibraryStage, TwoWritersOfOneLibraryRunOneAfterTheOther) {
  // Two processes update different parts of one library.  The second one
  // tries to stage while the first holds its stage; it must build on what
  // the first committed, so both updates survive.
  TempDir t;
  const fs::path lib = t.path / "lib";
  write(lib / "a", "old a");
  write(lib / "b", "old b");
  int go[2], staged[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(staged), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c = 0;
    if (::read(go[0], &c, 1) != 1) ::_exit(2);
    auto stage = Stage::begin_from_current(lib);
    if (!stage) ::_exit(3);
    if (::write(staged[1], "s", 1) != 1) ::_exit(4);
    replace(stage->dir() / "b", "new b");
    ::_exit(stage->commit() ? 0 : 5);
  }
  {
    auto stage = Stage::begin_from_current(lib);
    ASSERT_TRUE(stage) << stage.error().message();
    replace(stage->dir() / "a", "new a");
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // Without serialisation the other writer stages now; with it, it waits
    // for this commit and the wait ends unanswered.
    pollfd p{staged[0], POLLIN, 0};
    ::poll(&p, 1, 500);
    ASSERT_TRUE(stage->commit());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read(lib / "a"), "new a");
  EXPECT_EQ(read(lib / "b"), "new b");
  EXPECT_EQ(entries(t.path), 1u);  // no lock file or stage left beside it
  for (int fd : {go[0], go[1], staged[0], staged[1]}) ::close(fd);
}

TEST(LibraryStage, AWriterKilledWhileStagingDoesNotBlockTheNext) {
  TempDir t;
  const fs::path lib = t.path / "lib";
  write(lib / "a", "old");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto stage = Stage::begin_from_current(lib);
    if (!stage) ::_exit(3);
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto stage = Stage::begin_from_current(lib);  // does not wait on the dead writer
  ASSERT_TRUE(stage) << stage.error().message();
  replace(stage->dir() / "a", "new");
  ASSERT_TRUE(stage->commit());
  EXPECT_EQ(read(lib / "a"), "new");
  EXPECT_EQ(entries(t.path), 1u);  // the dead writer's stage and lock file are gone
  ::close(ready[0]);
  ::close(ready[1]);
}
