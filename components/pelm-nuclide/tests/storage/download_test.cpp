// The download cache against a loopback HTTP server started by each test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "arrow/ipc_fixture.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/testing/wait.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"
#include "storage/http_test_server.hpp"

namespace uc = pelm_nuclide::storage::url_cache;
namespace fs = std::filesystem;
using kova_test::wait_until;
using pelm_nuclide_test::HttpTestServer;
using pelm_nuclide_test::read_bytes;
using pelm_nuclide_test::TempDir;
using pelm_nuclide_test::write_bytes;

namespace {

const std::string STAMP = "2026-09-18";
const std::string DIR = "/endf-b8.1/neutron/Fe56.arrow";

// reactions.arrow stand-in: the protocol only moves bytes, so plain text with
// known offsets shows exactly which spans were fetched.
//   [0,8) magic  [8,14) schema  [14,22) MT2@294  [22,30) MT2@600
//   [30,38) MT16@294  [38,46) MT102@294  [46,52) closing magic
const std::string REACTIONS = std::string("ARROW1\0\0", 8) + "SCHEMA" + "MT2-294." + "MT2-600." + "MT16-294" +
                              "MT102..." + "ARROW1";

// A stand-in for an Arrow IPC file: the magic at both ends, text between.
std::string arrow_like(const std::string& text) { return std::string("ARROW1\0\0", 8) + text + "ARROW1"; }

// The index of REACTIONS, each span with the digest of its bytes as the
// converter records it.
nlohmann::json reaction_index() {
  uc::ReactionRanges r;
  r.schema = {8, 6};
  r.mts[2] = {{"294", {14, 8}}, {"600", {22, 8}}};
  r.mts[16] = {{"294", {30, 8}}};
  r.mts[102] = {{"294", {38, 8}}};
  EXPECT_TRUE(nuclear_data_schema::reaction_ranges::record_digests(r, REACTIONS));
  return r.to_json();
}

// The files of a published directory (see CacheFixture::publish).
std::map<std::string, std::string> published_files() {
  std::map<std::string, std::string> out;
  for (auto f : {"nuclide.arrow", "energy.arrow", "products.arrow", "distributions.arrow"})
    out[f] = arrow_like(std::string("data of ") + f);
  out["reactions.arrow"] = REACTIONS;
  return out;
}

// version.json as the converter writes it: the stamp, the reactions index and
// the digest of every file; with `sized`, the size of every file too (as
// the converters write it from the revision that records sizes).
std::string version_json(const std::string& stamp, bool with_index = true, bool sized = false) {
  nlohmann::json v = {{"data_version", stamp}};
  if (with_index) v["reaction_ranges"] = reaction_index();
  for (const auto& [name, bytes] : published_files()) {
    v["files"][name] = kova::sha256::hex(bytes);
    if (sized) v["sizes"][name] = bytes.size();
  }
  return v.dump();
}

const std::string EOS = std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8);

// The most this process's resident set grew above its size when the watch
// began, sampled every millisecond until `stop`: a body held in memory shows
// here, one streamed to a file does not.
class PeakRss {
 public:
  // AddressSanitizer keeps freed blocks resident in its quarantine, so under
  // it the resident set counts every byte ever allocated, not the most held
  // at once: the bound is then not measured.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool MEASURES_HELD_MEMORY = false;
#else
  static constexpr bool MEASURES_HELD_MEMORY = true;
#endif
  PeakRss() : base_(resident()), thread_([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), resident());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~PeakRss() {
    if (thread_.joinable()) stop();
  }
  std::uint64_t stop() {
    stop_ = true;
    thread_.join();
    peak_ = std::max(peak_.load(), resident());
    return peak_ > base_ ? peak_ - base_ : 0;
  }

 private:
  static std::uint64_t resident() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  std::uint64_t base_;
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const std::string& value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    ::setenv(n, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

uc::LoadScope full() { return {}; }
uc::LoadScope xs_only(std::optional<std::set<std::int32_t>> mts = std::nullopt) {
  uc::LoadScope s;
  s.cross_sections_only = true;
  s.mts = std::move(mts);
  return s;
}

// A cache directory in PELM_CACHE_DIR and a server holding Fe56 of endf-b8.1
// (no urr, total_nu or fission_photon).
struct CacheFixture : ::testing::Test {
  TempDir tmp;
  fs::path root = tmp.path / "cache";
  EnvGuard env{"PELM_CACHE_DIR", root.string()};
  HttpTestServer server;
  std::string address = server.base() + DIR;
  fs::path target = root / "endf-b8.1-Fe56.arrow";

  void SetUp() override { publish(DIR, STAMP); }

  void publish(const std::string& dir, const std::string& stamp) {
    server.put(dir + "/version.json", version_json(stamp));
    for (const auto& [name, bytes] : published_files()) server.put(dir + "/" + name, bytes);
  }

  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    for (const auto& p : server.paths()) out.push_back(p.substr(p.rfind('/') + 1));
    return out;
  }

  kova::Result<fs::path> load(const uc::LoadScope& scope, std::string* out = nullptr) {
    server.clear_requests();
    ::testing::internal::CaptureStdout();
    auto r = uc::download_and_cache(address, "endf-b8.1", "Fe56", false, scope);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
  }

  bool staging_left() const {
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().starts_with(".staging-")) return true;
    return false;
  }
};

}  // namespace

TEST_F(CacheFixture, FullDownloadThenServedFromCache) {
  // A staging directory left behind by an earlier crash is cleared first.
  const fs::path leftover = root / (".staging-endf-b8.1-Fe56.arrow-" + std::to_string(::getpid()));
  fs::create_directories(leftover);
  write_bytes(leftover / "junk", "x");
  std::string printed;
  auto r = load(full(), &printed);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, target);
  EXPECT_EQ(printed, "Downloading 9 section(s) to cache: " + address + " -> \"" + target.string() + "\"\n");
  EXPECT_EQ(fetched(), (std::vector<std::string>{"version.json", "nuclide.arrow", "energy.arrow", "reactions.arrow",
                                                 "products.arrow", "distributions.arrow", "urr.arrow",
                                                 "total_nu.arrow", "fission_photon.arrow"}));
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
  for (auto f : {"urr.arrow.absent", "total_nu.arrow.absent", "fission_photon.arrow.absent"}) {
    EXPECT_TRUE(fs::is_regular_file(target / f)) << f;
    EXPECT_EQ(fs::file_size(target / f), 0u);
  }
  EXPECT_FALSE(staging_left());

  r = load(full(), &printed);
  ASSERT_TRUE(r);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(printed, "");
  // A narrower scope is served too.
  ASSERT_TRUE(load(xs_only({{2}})));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CacheFixture, FullLoadAfterCrossSectionsOnlyFetchesOnlyTransportFiles) {
  std::string printed;
  ASSERT_TRUE(load(xs_only(), &printed));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"version.json", "nuclide.arrow", "energy.arrow", "reactions.arrow"}));
  ASSERT_TRUE(load(full(), &printed));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"products.arrow", "distributions.arrow", "urr.arrow",
                                                 "total_nu.arrow", "fission_photon.arrow"}));
  EXPECT_TRUE(printed.starts_with("Downloading 5 section(s) to cache: "));
  EXPECT_EQ(read_bytes(target / "products.arrow"), arrow_like("data of products.arrow"));
  EXPECT_TRUE(fs::exists(target / "urr.arrow.absent"));
  EXPECT_FALSE(staging_left());

  // Covariance adds one optional file.
  uc::LoadScope cov;
  cov.covariance = true;
  ASSERT_TRUE(load(cov));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"covariance.arrow"}));
  EXPECT_TRUE(fs::exists(target / "covariance.arrow.absent"));
}

TEST_F(CacheFixture, ReactionSubsetsByByteRange) {
  // MT 999 is not in the index and never forces a download.
  ASSERT_TRUE(load(xs_only({{2, 102, 999}})));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[2].path, DIR + "/energy.arrow");
  EXPECT_EQ(reqs[3].range, "bytes=8-29");  // schema + both MT 2 batches, merged
  EXPECT_EQ(reqs[4].range, "bytes=38-45");
  EXPECT_FALSE(fs::exists(target / "reactions.arrow"));
  EXPECT_EQ(read_bytes(target / "subset" / "mts.json"), "[2,102]");
  EXPECT_EQ(read_bytes(target / "subset" / "reactions.arrow"), REACTIONS.substr(8, 22) + REACTIONS.substr(38, 8) + EOS);

  ASSERT_TRUE(load(xs_only({{2}})));
  EXPECT_TRUE(server.requests().empty());

  // A new MT refetches; the subset keeps what it had, so it only grows.
  ASSERT_TRUE(load(xs_only({{16}})));
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].range, "bytes=8-45");
  EXPECT_EQ(read_bytes(target / "subset" / "mts.json"), "[2,16,102]");
  EXPECT_EQ(read_bytes(target / "subset" / "reactions.arrow"), REACTIONS.substr(8, 38) + EOS);

  // The whole file replaces the subset.
  ASSERT_TRUE(load(xs_only()));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"reactions.arrow"}));
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
  EXPECT_FALSE(fs::exists(target / "subset"));
  EXPECT_FALSE(staging_left());
}

TEST_F(CacheFixture, ServerIgnoringRangesGivesTheWholeFile) {
  server.honour_ranges(false);
  ASSERT_TRUE(load(xs_only({{2, 102}})));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"version.json", "nuclide.arrow", "energy.arrow", "reactions.arrow"}));
  EXPECT_EQ(server.requests().back().range, "bytes=8-29");  // one range asked, the whole file came
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
  EXPECT_FALSE(fs::exists(target / "subset"));
}

// A server that answers the range requests of reactions.arrow with an
// endless whole file (Range ignored): under a record that claims more for the
// file than any library file holds, the record is refused before anything is
// fetched; under a record without sizes, the answer streams to the staging
// file, as a whole-file answer does, and is never held in memory.
TEST_F(CacheFixture, WholeAnswersToRangeRequestsStreamToTheStagingFile) {
  server.honour_ranges(false);
  server.fault(DIR + "/reactions.arrow", HttpTestServer::Fault::Endless);
  auto claimed = nlohmann::json::parse(version_json(STAMP, true, true));
  claimed["sizes"]["reactions.arrow"] = std::uint64_t{1} << 50;
  server.put(DIR + "/version.json", claimed.dump());
  auto r = load(xs_only({{2}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            address + ": the library's version.json records 1125899906842624 bytes for reactions.arrow, more than the "
                      "1073741824 bytes a library file may hold. Nothing was cached from it.");
  EXPECT_EQ(fetched(), std::vector<std::string>{"version.json"});

  server.put(DIR + "/version.json", version_json(STAMP));  // no sizes: the bound of an unsized file
  PeakRss rss;
  r = load(xs_only({{2}}));
  const std::uint64_t grown = rss.stop();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("reactions.arrow: the download is damaged: 67108864 bytes that do not form an "
                                     "Arrow IPC file"),
            std::string::npos)
      << r.error().message();
  if (PeakRss::MEASURES_HELD_MEMORY) EXPECT_LT(grown, HttpTestServer::ENDLESS_BYTES / 4);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(staging_left());

  server.fault(DIR + "/reactions.arrow", HttpTestServer::Fault::None);
  ASSERT_TRUE(load(xs_only({{2}})));
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
}

TEST_F(CacheFixture, ByteRangeFailures) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string message;
  };
  const std::string file = address + "/reactions.arrow";
  std::vector<Case> cases = {
      {"missing file", [&] { server.remove(DIR + "/reactions.arrow"); },
       file + ": 404, but its version.json names byte ranges"},
      {"short file", [&] { server.put(DIR + "/reactions.arrow", REACTIONS.substr(0, 42)); },
       file + ": asked for 8 bytes at 38 and got 4"},
  };
  for (const auto& c : cases) {
    publish(DIR, STAMP);
    c.setup();
    auto r = load(xs_only({{2, 102}}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
  }

  // An index whose spans cannot be requested falls back to the whole file.
  publish(DIR, STAMP);
  nlohmann::json v = nlohmann::json::parse(version_json(STAMP));
  v["reaction_ranges"]["mts"]["2"]["294"] = {14, 0};
  server.put(DIR + "/version.json", v.dump());
  ASSERT_TRUE(load(xs_only({{2}})));
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
}

TEST_F(CacheFixture, StaleStampIsEvictedAndFetchedAgain) {
  struct Case {
    std::optional<std::string> old_version_json;
    std::string found;
  };
  const Case cases[] = {{version_json("2025-01-01"), "\"2025-01-01\""},
                        {std::string("{\"data_version\": \"\"}"), "no data_version"},
                        {std::nullopt, "no data_version"}};
  for (const auto& c : cases) {
    fs::remove_all(target);
    fs::create_directories(target);
    write_bytes(target / "stale-marker", "x");
    if (c.old_version_json) write_bytes(target / "version.json", *c.old_version_json);
    std::string printed;
    auto r = load(xs_only(), &printed);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(printed,
              "Cached 'endf-b8.1' data at " + target.string() +
                  " is from a different release than this build of Kova expects (found " + c.found +
                  ", expected \"2026-09-18\"); re-downloading it.\nDownloading 4 section(s) to cache: " + address +
                  " -> \"" + target.string() + "\"\n");
    EXPECT_FALSE(fs::exists(target / "stale-marker"));
    EXPECT_EQ(uc::cached_data_version(target), STAMP);
  }
  // provenance.json serves when version.json has no stamp.
  write_bytes(target / "version.json", "{}");
  write_bytes(target / "provenance.json", "{\"data_version\": \"2026-09-18\"}");
  EXPECT_EQ(uc::cached_data_version(target), STAMP);
}

TEST_F(CacheFixture, WrongStampAfterFreshDownload) {
  publish(DIR, "2020-01-01");
  auto r = load(xs_only());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "'endf-b8.1' was downloaded fresh and still reports data_version \"2020-01-01\", but this build of Kova "
            "expects \"2026-09-18\". The published data has not been stamped with the version this Kova release "
            "pins, so either the publish or EXPECTED_DATA_VERSION in url_cache is wrong. Cached at " +
                target.string() + ".");
  EXPECT_TRUE(fs::exists(target / "reactions.arrow"));  // the fresh files stay
}

TEST_F(CacheFixture, EvictionOnlyOfDirectChildren) {
  const fs::path deep = root / "sub" / "endf-b8.1-Fe56.arrow";
  fs::create_directories(deep);
  auto r = uc::evict_if_stale(deep, "endf-b8.1", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refusing to evict " + deep.string() + ": not a direct child of the cache directory " +
                                     root.string());
  EXPECT_TRUE(fs::exists(deep));
  // Non-keyword local sources are never evicted; current ones neither.
  EXPECT_TRUE(uc::evict_if_stale(deep, "/some/dir", false));
  EXPECT_TRUE(fs::exists(deep));
}

TEST_F(CacheFixture, UnavailableNuclidesAndMissingFiles) {
  // Not in the embedded list: refused before any traffic, the list sorted.
  auto r = uc::download_and_cache(address, "endf-b8.1", "Fe99", false, full());
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_TRUE(m.starts_with("Nuclide 'Fe99' is not available in 'endf-b8.1'.\n\nAvailable nuclides/elements:\nAc, "
                            "Ac225, Ac226, Ac227, Ag, Ag107, "))
      << m.substr(0, 200);
  EXPECT_TRUE(m.ends_with(", Zr96"));
  EXPECT_TRUE(server.requests().empty());

  // Invalid names never reach a path or an address.
  for (auto bad : {"../Fe56", "Fe56/x", "", "fe56"}) {
    auto b = uc::download_and_cache(address, "tendl-2025", bad, false, full());
    ASSERT_FALSE(b) << bad;
    EXPECT_TRUE(b.error().message().starts_with("Invalid nuclide name")) << bad;
  }
  EXPECT_TRUE(uc::download_and_cache(server.base() + "/x", "tendl-2025", "../Fe", true, full()).error().message()
                  .starts_with("Invalid element name"));
  EXPECT_TRUE(server.requests().empty());

  // No list for tendl-2025: the server is asked and its 404 is reported plainly.
  const std::string tendl = server.base() + "/tendl-2025/neutron/Fe56.arrow";
  ::testing::internal::CaptureStdout();
  r = uc::download_and_cache(tendl, "tendl-2025", "Fe56", false, full());
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to download " + tendl + "/version.json: 404 Not Found");
  EXPECT_FALSE(fs::exists(root / "tendl-2025-Fe56.arrow"));

  // A listed nuclide whose required file is missing: the error names the
  // file, and does not call the nuclide unavailable.
  struct Missing {
    std::string name;
    bool listed;
    std::string message;
  };
  const Missing missing[] = {
      {"products.arrow", true,
       "Failed to download " + address +
           "/products.arrow: 404 Not Found, though the library's version.json lists products.arrow: the server's "
           "copy of the library is incomplete. Nothing was cached from it; the next call fetches it again."},
      {"products.arrow", false,
       "Failed to download " + address +
           "/products.arrow: 404 Not Found\n\nThe server holds 'Fe56' of 'endf-b8.1' without its required file "
           "products.arrow."},
      {"energy.arrow", false,
       "Failed to download " + address +
           "/energy.arrow: 404 Not Found\n\nThe server holds 'Fe56' of 'endf-b8.1' without its required file "
           "energy.arrow."},
  };
  for (const auto& c : missing) {
    publish(DIR, STAMP);
    server.remove(DIR + "/" + c.name);
    if (!c.listed) {
      auto v = nlohmann::json::parse(version_json(STAMP));
      v["files"].erase(c.name);
      server.put(DIR + "/version.json", v.dump());
    }
    r = load(full());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
  }
}

// The test server answers every request its test makes until the test
// destroys it, however many there are (tests of retries and faults make
// hundreds) and however long the test runs.
TEST(HttpTestServer, AnswersEveryRequestUntilDestroyed) {
  HttpTestServer server;
  server.put("/file", "body");
  constexpr int REQUESTS = 500;
  for (int i = 0; i < REQUESTS; ++i) {
    auto out = uc::fetch(server.base() + "/file");
    ASSERT_TRUE(std::holds_alternative<uc::FetchOutcome::Fetched>(out.value)) << "request " << i;
  }
  EXPECT_EQ(server.requests().size(), std::size_t{REQUESTS});
}

TEST_F(CacheFixture, RetriesAndStatuses) {
  const std::string path = "/retry/file";
  server.put(path, "body");
  server.script(path, {503, 503, 503});
  auto out = uc::fetch(server.base() + path);
  auto* got = std::get_if<uc::FetchOutcome::Fetched>(&out.value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->body, "body");
  EXPECT_FALSE(got->partial);
  EXPECT_EQ(server.requests().size(), 4u);

  server.clear_requests();
  server.script(path, {503, 503, 503, 503});
  out = uc::fetch(server.base() + path);
  auto* failed = std::get_if<uc::FetchOutcome::Failed>(&out.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.message(),
            "Failed to download " + server.base() + path + " after 4 attempts: 503 Service Unavailable");

  server.clear_requests();
  out = uc::fetch(server.base() + "/missing");
  EXPECT_TRUE(std::holds_alternative<uc::FetchOutcome::NotFound>(out.value));
  EXPECT_EQ(server.requests().size(), 1u);

  server.clear_requests();
  out = uc::fetch(server.base() + path, uc::ByteRange{1, 2});
  got = std::get_if<uc::FetchOutcome::Fetched>(&out.value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->body, "od");
  EXPECT_TRUE(got->partial);
  EXPECT_EQ(server.requests().at(0).range, "bytes=1-2");

  out = uc::fetch(server.base() + path, uc::ByteRange{5, 0});
  ASSERT_TRUE(std::holds_alternative<uc::FetchOutcome::Failed>(out.value));

  EXPECT_EQ(uc::reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(uc::reason_phrase(599), "<unknown status code>");
}

namespace {

// Whether a fetch of `address` failed as one stopped during its first
// transfer does: after that one attempt, aborted on the stop (by the wait
// between looks at the connection or by libcurl's progress call, whichever
// looked first).
::testing::AssertionResult stopped_in_first_attempt(const uc::FetchOutcome& out, const std::string& address) {
  const auto* failed = std::get_if<uc::FetchOutcome::Failed>(&out.value);
  if (failed == nullptr) return ::testing::AssertionFailure() << "the fetch did not fail";
  const std::string said = failed->error.message();
  const std::string first = "Failed to download " + address + " after 1 attempts: ";
  if (said.rfind(first, 0) != 0 || said.find("abort") == std::string::npos)
    return ::testing::AssertionFailure() << said;
  return ::testing::AssertionSuccess();
}

}  // namespace

// A transfer the server stalls ends once the call it serves is asked to
// stop (Ctrl-C), with no further attempt: the call is not held until the
// server answers.  The server holds the request until the call has ended,
// so only the stop can end it (a call that waited for the answer would wait
// out every attempt's time-out instead).
TEST_F(CacheFixture, AStoppedCallEndsItsTransferWithoutRetrying) {
  const std::string path = "/stalled/file";
  server.put(path, "body");
  std::atomic<int> arrived{0};
  std::atomic<bool> release{false};
  server.on_request(path, [&] {
    ++arrived;
    wait_until([&] { return release.load(); });
  });
  kova::stop::Token token;
  std::thread raise([&] {
    wait_until([&] { return arrived > 0; });
    token.raise();
  });
  const auto out = [&] {
    const kova::stop::Scope scope(&token);
    return uc::fetch(server.base() + path);
  }();
  release = true;
  raise.join();
  EXPECT_TRUE(stopped_in_first_attempt(out, server.base() + path));
  EXPECT_EQ(arrived.load(), 1);
}

// A transfer the server trickles (a byte a second) ends on the call being
// asked to stop, between two bytes, with no further attempt: the transfer
// is not run to its end (a hundred seconds) nor to its time-out.  How soon
// after the stop it ended is printed: a few hundredths of a second, not
// libcurl's next look at it, which comes with the next byte or after a
// second of silence.
TEST_F(CacheFixture, AStoppedCallEndsATrickledTransfer) {
  const std::string path = "/trickled/file";
  const std::size_t size = 100;
  server.put(path, std::string(size, 'x'));
  server.fault(path, HttpTestServer::Fault::Trickle);
  kova::stop::Token token;
  std::chrono::steady_clock::time_point raised;
  std::thread raise([&] {
    // Just after a byte came: the transfer is then idle for a second.
    wait_until([&] { return server.trickled() >= 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raised = std::chrono::steady_clock::now();
    token.raise();
  });
  const auto out = [&] {
    const kova::stop::Scope scope(&token);
    return uc::fetch(server.base() + path);
  }();
  const auto ended = std::chrono::steady_clock::now();
  raise.join();
  EXPECT_TRUE(stopped_in_first_attempt(out, server.base() + path));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_LT(server.trickled(), size);
  std::printf("a trickled transfer ended %.3f s after its call was asked to stop\n",
              std::chrono::duration<double>(ended - raised).count());
}

TEST_F(CacheFixture, AddressSourcesShareOneRecordedDirectory) {
  const std::string a = server.base() + "/mirror-a/Fe56.arrow";
  const std::string b = server.base() + "/mirror-b/Fe56.arrow";
  publish("/mirror-a/Fe56.arrow", "any");
  publish("/mirror-b/Fe56.arrow", "other");
  const fs::path shared = root / "Fe56.arrow";

  ::testing::internal::CaptureStdout();
  auto ra = uc::download_and_cache(a, a, "Fe56", false, xs_only());
  auto again = uc::download_and_cache(a, a, "Fe56", false, xs_only());
  server.clear_requests();
  auto rb = uc::download_and_cache(b, b, "Fe56", false, xs_only());
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ra && again && rb);
  EXPECT_EQ(*ra, shared);
  EXPECT_EQ(*rb, shared);
  // The second address evicts the copy of the first (no stamp is tested).
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(uc::cached_address(shared), b);
  EXPECT_EQ(uc::cached_data_version(shared), "other");
  EXPECT_NE(printed.find("Cached data at " + shared.string() + " was fetched from \"" + a + "\", not from \"" + b +
                         "\"; re-downloading it.\n"),
            std::string::npos);
}

TEST_F(CacheFixture, DirectoryInstalledMeanwhileIsKept) {
  // Another process finishes the same target while this one downloads.
  server.on_request(DIR + "/reactions.arrow", [&] {
    fs::create_directories(target);
    write_bytes(target / "version.json", version_json(STAMP));
    write_bytes(target / "nuclide.arrow", "theirs");
  });
  auto r = load(xs_only());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_bytes(target / "nuclide.arrow"), "theirs");
  EXPECT_EQ(read_bytes(target / "energy.arrow"), arrow_like("data of energy.arrow"));  // what it lacked is added
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
  EXPECT_FALSE(staging_left());
}

TEST_F(CacheFixture, ConcurrentRequestsDownloadOnce) {
  ::testing::internal::CaptureStdout();
  std::vector<kova::Result<fs::path>> results(4, kova::fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = uc::download_and_cache(address, "endf-b8.1", "Fe56", false, full()); });
  for (auto& t : threads) t.join();
  ::testing::internal::GetCapturedStdout();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, target);
  }
  EXPECT_EQ(server.requests().size(), 9u);
}

TEST_F(CacheFixture, TransmutationSubsections) {
  const std::string sub = server.base() + "/endf-b8.1/transmutation/decay.arrow";
  server.put("/endf-b8.1/transmutation/decay.arrow/nuclides.arrow", arrow_like("nuclides"));
  server.put("/endf-b8.1/transmutation/decay.arrow/provenance.json",
             nlohmann::json{{"data_version", "2026-09-18"},
                            {"files", {{"nuclides.arrow", kova::sha256::hex(arrow_like("nuclides"))}}}}
                 .dump());
  const fs::path dir = root / uc::subsection_dir_name("endf-b8.1", "decay");
  ::testing::internal::CaptureStdout();
  auto r = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ASSERT_TRUE(r) << r.error().message();
  server.clear_requests();
  auto again = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(again);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_bytes(dir / "nuclides.arrow"), arrow_like("nuclides"));
  EXPECT_TRUE(fs::exists(dir / "decay_modes.arrow.absent"));
  EXPECT_TRUE(fs::exists(dir / "sources.arrow.absent"));

  // A stale subsection names the transmutation table.
  const std::string old_provenance =
      nlohmann::json{{"data_version", "old"},
                     {"files", {{"nuclides.arrow", kova::sha256::hex(arrow_like("nuclides"))}}}}
          .dump();
  server.put("/endf-b8.1/transmutation/decay.arrow/provenance.json", old_provenance);
  write_bytes(dir / "provenance.json", old_provenance);
  ::testing::internal::CaptureStdout();
  auto stale = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message().find("EXPECTED_TRANSMUTATION_DATA_VERSION in url_cache"), std::string::npos);
}

TEST_F(CacheFixture, DamagedTransfersAreNeverCached) {
  using Fault = HttpTestServer::Fault;
  const std::string energy = arrow_like("data of energy.arrow");
  std::string flipped = energy;
  flipped[10] ^= 0x01;
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"connection closed early, no length", [&] { server.fault(DIR + "/energy.arrow", Fault::ShortWithoutLength); },
       "17 bytes that do not form an Arrow IPC file"},
      {"Content-Length shorter than the file",
       [&] { server.fault(DIR + "/energy.arrow", Fault::ShortContentLength); },
       "17 bytes that do not form an Arrow IPC file"},
      {"a flipped bit against the recorded digest",
       [&] {
         nlohmann::json v = nlohmann::json::parse(version_json(STAMP));
         v["files"]["energy.arrow"] = kova::sha256::hex(energy);
         server.put(DIR + "/version.json", v.dump());
         server.put(DIR + "/energy.arrow", flipped);
       },
       "34 bytes with SHA-256 " + kova::sha256::hex(flipped) + ", where the library records " +
           kova::sha256::hex(energy)},
      {"a version.json that is not JSON", [&] { server.put(DIR + "/version.json", "{\"data_version\": "); },
       "17 bytes that are not JSON"},
  };
  for (const auto& c : cases) {
    publish(DIR, STAMP);
    c.setup();
    auto r = load(xs_only());
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(": the download is damaged: " + c.expected), std::string::npos)
        << c.name << ": " << r.error().message();
    EXPECT_NE(r.error().message().find("Nothing was cached"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
    // Once the server answers right, the next call fetches and keeps it.
    server.fault(DIR + "/energy.arrow", Fault::None);
    publish(DIR, STAMP);
    ASSERT_TRUE(load(xs_only())) << c.name;
    EXPECT_EQ(read_bytes(target / "energy.arrow"), energy) << c.name;
    fs::remove_all(target);
  }
}

TEST_F(CacheFixture, RangeAnswersMustBeTheRangeAskedFor) {
  server.fault(DIR + "/reactions.arrow", HttpTestServer::Fault::ShiftedRange);
  auto r = load(xs_only({{2, 102}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to download " + address +
                                     "/reactions.arrow after 4 attempts: asked for bytes 8-29 and the server "
                                     "answered \"bytes 9-30/52\"");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(staging_left());
}

TEST_F(CacheFixture, ADamagedCachedDirectoryIsEvicted) {
  ASSERT_TRUE(load(full()));
  EXPECT_TRUE(uc::check_cached(target));
  auto kept = uc::evict_if_damaged(target);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "");  // nothing wrong: kept
  EXPECT_TRUE(fs::exists(target));
  write_bytes(target / "products.arrow", std::string("ARROW1\0\0cut", 11));
  auto note = uc::evict_if_damaged(target);
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_NE(note->find("products.arrow: 11 bytes that do not form an Arrow IPC file"), std::string::npos) << *note;
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(load(full()));
  EXPECT_EQ(server.requests().size(), 9u);
}

TEST_F(CacheFixture, CacheDirectoryErrorsNameThePath) {
  write_bytes(tmp.path / "a-file", "x");
  {
    EnvGuard cache{"PELM_CACHE_DIR", (tmp.path / "a-file" / "cache").string()};
    auto r = load(full());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cache directory " + (tmp.path / "a-file" / "cache").string() + ": Not a directory");
  }
  {
    // A cache root that cannot hold the staging directory.
    EnvGuard cache{"PELM_CACHE_DIR", (tmp.path / "a-file").string()};
    auto r = uc::download_and_cache(address, "endf-b8.1", "Fe56", false, full());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find((tmp.path / "a-file").string() + "/.staging-endf-b8.1-Fe56.arrow-"),
              std::string::npos)
        << r.error().message();
  }
}

TEST_F(CacheFixture, FileRootsServeAConverterWrittenTree) {
  // A mirror on the local file system, laid out as the data server.
  const fs::path mirror = tmp.path / "local mirror";
  const fs::path fe = mirror / "endf-b8.1" / "neutron" / "Fe56.arrow";
  write_bytes(fe / "version.json", version_json(STAMP));
  for (const auto& [name, bytes] : published_files()) write_bytes(fe / name, bytes);
  uc::set_data_server_root(std::nullopt);
  // Spaces written as "%20", as file:// addresses spell them.
  std::string escaped = "file://";
  for (char c : mirror.string()) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  EnvGuard server_root{"KOVA_DATA_SERVER", escaped};
  ::testing::internal::CaptureStdout();
  auto r = uc::resolve_path_or_url("endf-b8.1", "Fe56", false, xs_only({{2, 102}}));
  auto full_load = uc::resolve_path_or_url("endf-b8.1", "Fe56", false, full());
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(full_load) << full_load.error().message();
  EXPECT_EQ(*r, target);
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
  EXPECT_EQ(read_bytes(target / "products.arrow"), arrow_like("data of products.arrow"));
  EXPECT_TRUE(fs::exists(target / "urr.arrow.absent"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CacheFixture, KeywordsNeedAConfiguredServerRoot) {
  uc::set_data_server_root(std::nullopt);
  ::unsetenv("KOVA_DATA_SERVER");
  for (const auto& source : {"endf-b8.1", "tendl-2025"}) {
    auto r = uc::resolve_path_or_url(source, "Fe56", false, full());
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().message(),
              std::string("The library keyword '") + source +
                  "' needs a data server, and none is configured: no server root is built into Kova. Set one with "
                  "kova.set_data_server(root) or the environment variable KOVA_DATA_SERVER (an https:// address, "
                  "or a file:///path/to/mirror/ of library directories written by the converters), or use a local "
                  "library directory as the data source instead of the keyword.");
    auto sub = uc::resolve_subsection(source, "reactions");
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().message(), r.error().message());
  }
  EXPECT_FALSE(fs::exists(root));  // refused before anything was fetched or created
  EXPECT_TRUE(server.requests().empty());

  // The setting wins over the environment; a directory path is a file:// root.
  EnvGuard env{"KOVA_DATA_SERVER", "https://mirror.example/libraries"};
  EXPECT_EQ(uc::data_server_root(), "https://mirror.example/libraries/");
  uc::set_data_server_root("/srv/kova");
  EXPECT_EQ(uc::data_server_root(), "file:///srv/kova/");
  EXPECT_EQ(uc::expand_keyword_to_url("jeff-4.0", "Fe56", false), "file:///srv/kova/jeff-4.0/neutron/Fe56.arrow");
  uc::set_data_server_root(std::nullopt);
}

TEST_F(CacheFixture, StagingDirectoriesOfKilledDownloadsAreCleared) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const fs::path dead = root / (".staging-endf-b8.1-Fe56.arrow-" + std::to_string(child));
  const fs::path alive = root / (".staging-endf-b8.1-Fe56.arrow-" + std::to_string(::getppid()));
  write_bytes(dead / "nuclide.arrow", "half");
  write_bytes(alive / "nuclide.arrow", "in progress");
  ASSERT_TRUE(load(xs_only()));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));  // another process's download is left alone
}

// A server that answers byte ranges with the right headers and a wrong body:
// no damaged span is ever spliced into the cache, and once the server is
// healthy again the subset is fetched and kept whole.
TEST_F(CacheFixture, DamagedByteRangesAreNeverCached) {
  using Fault = HttpTestServer::Fault;
  struct Case {
    std::string name;
    Fault fault;
    std::size_t at;
  };
  // Positions inside each range's body: the schema, the first and second MT 2
  // batches of the first range, and the MT 102 batch of the second.
  const std::vector<Case> cases = {
      {"bit flipped in the schema", Fault::FlippedBit, 2},
      {"bit flipped in MT 2 at 294", Fault::FlippedBit, 9},
      {"bit flipped in MT 2 at 600", Fault::FlippedBit, 21},
      {"bit flipped in the last byte of MT 102", Fault::FlippedBit, 7},
      {"body shifted by 8 bytes", Fault::ShiftedBody, 0},
  };
  const std::string subset = REACTIONS.substr(8, 22) + REACTIONS.substr(38, 8) + EOS;
  for (const auto& c : cases) {
    fs::remove_all(target);
    server.fault(DIR + "/reactions.arrow", c.fault, c.at);
    auto r = load(xs_only({{2, 102}}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(address + "/reactions.arrow: the download is damaged: the "))
        << c.name << ": " << r.error().message();
    EXPECT_NE(r.error().message().find(", where the library records "), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;

    server.fault(DIR + "/reactions.arrow", Fault::None);
    ASSERT_TRUE(load(xs_only({{2, 102}}))) << c.name;
    EXPECT_EQ(read_bytes(target / "subset" / "reactions.arrow"), subset) << c.name;
    EXPECT_TRUE(uc::check_cached(target)) << c.name;
  }

  // A damaged answer while a subset grows leaves the cached subset as it was.
  server.fault(DIR + "/reactions.arrow", Fault::FlippedBit, 30);
  auto r = load(xs_only({{16}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_bytes(target / "subset" / "reactions.arrow"), subset);
  EXPECT_EQ(read_bytes(target / "subset" / "mts.json"), "[2,102]");
  EXPECT_FALSE(staging_left());
  server.fault(DIR + "/reactions.arrow", Fault::None);
  ASSERT_TRUE(load(xs_only({{16}})));
  EXPECT_EQ(read_bytes(target / "subset" / "reactions.arrow"), REACTIONS.substr(8, 38) + EOS);
}

// An index whose spans carry no digests cannot check a range answer: the
// whole file is fetched instead, and checked against its own digest.
TEST_F(CacheFixture, RangesWithoutDigestsFetchTheWholeFile) {
  auto v = nlohmann::json::parse(version_json(STAMP));
  uc::ReactionRanges bare = *uc::ReactionRanges::from_json(v["reaction_ranges"]);
  bare.digests.clear();
  v["reaction_ranges"] = bare.to_json();
  server.put(DIR + "/version.json", v.dump());
  ASSERT_TRUE(load(xs_only({{2, 102}})));
  EXPECT_FALSE(server.requests().back().range.has_value());
  EXPECT_EQ(read_bytes(target / "reactions.arrow"), REACTIONS);
  EXPECT_FALSE(fs::exists(target / "subset"));
}

// The cache check walks "subset/": a damaged cached subset (written by an
// earlier release, or damaged on disk) fails it, so a failed load evicts it
// and the next call fetches it again.
TEST_F(CacheFixture, TheCacheCheckWalksTheSubset) {
  ASSERT_TRUE(load(xs_only({{2, 102}})));
  ASSERT_TRUE(uc::check_cached(target));
  const std::string good = read_bytes(target / "subset" / "reactions.arrow");
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string fault;
  };
  std::string flipped = good;
  flipped[24] ^= 0x01;
  const std::vector<Case> cases = {
      {"flipped bit", [&] { write_bytes(target / "subset" / "reactions.arrow", flipped); },
       "subset/reactions.arrow: the 8 bytes at 38 of the library file have SHA-256 " +
           kova::sha256::hex(flipped.substr(22, 8)) + ", where the library records " +
           kova::sha256::hex(REACTIONS.substr(38, 8))},
      {"shifted by 8 bytes",
       [&] {
         write_bytes(target / "subset" / "reactions.arrow", std::string(8, 'x') + good.substr(0, good.size() - 8));
       },
       "subset/reactions.arrow: no end-of-stream marker after its byte ranges"},
      {"cut short", [&] { write_bytes(target / "subset" / "reactions.arrow", good.substr(0, 20)); },
       "subset/reactions.arrow: 20 bytes where the byte ranges it is made of hold 38"},
      {"MT list that is not one", [&] { write_bytes(target / "subset" / "mts.json", "{}"); },
       "subset/reactions.arrow: subset/mts.json is not a JSON array of MT numbers"},
      {"MT list naming more than the file holds", [&] { write_bytes(target / "subset" / "mts.json", "[2,16,102]"); },
       "subset/reactions.arrow: 38 bytes where the byte ranges it is made of hold 46"},
  };
  for (const auto& c : cases) {
    c.damage();
    auto checked = uc::check_cached(target);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), (target / c.fault).string()) << c.name;
    auto note = uc::evict_if_damaged(target);
    ASSERT_TRUE(note) << c.name;
    EXPECT_NE(note->find("was removed"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    ASSERT_TRUE(load(xs_only({{2, 102}}))) << c.name;
    EXPECT_EQ(read_bytes(target / "subset" / "reactions.arrow"), good) << c.name;
  }
}

// A file the library's record lists is never marked absent: one 404 for it
// caches nothing, and a healthy server then gives it.  Files the record does
// not list are still marked absent.
TEST_F(CacheFixture, ListedFilesAreNeverMarkedAbsent) {
  const std::string covariance = arrow_like("covariance");
  auto v = nlohmann::json::parse(version_json(STAMP));
  v["files"]["covariance.arrow"] = kova::sha256::hex(covariance);
  server.put(DIR + "/version.json", v.dump());
  uc::LoadScope cov = xs_only();
  cov.covariance = true;

  ASSERT_TRUE(load(xs_only()));
  auto r = load(cov);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to download " + address +
                "/covariance.arrow: 404 Not Found, though the library's version.json lists covariance.arrow: the "
                "server's copy of the library is incomplete. Nothing was cached from it; the next call fetches it "
                "again.");
  EXPECT_FALSE(fs::exists(target / "covariance.arrow.absent"));
  server.put(DIR + "/covariance.arrow", covariance);
  ASSERT_TRUE(load(cov));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"covariance.arrow"}));
  EXPECT_EQ(read_bytes(target / "covariance.arrow"), covariance);

  // A marker an earlier release left for a listed file does not stand in for
  // it: the file is fetched and the marker goes.
  fs::remove(target / "covariance.arrow");
  write_bytes(target / "covariance.arrow.absent", "");
  ASSERT_TRUE(load(cov));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"covariance.arrow"}));
  EXPECT_EQ(read_bytes(target / "covariance.arrow"), covariance);
  EXPECT_FALSE(fs::exists(target / "covariance.arrow.absent"));

  // Unlisted optional files are marked absent as before.
  ASSERT_TRUE(load(full()));
  EXPECT_TRUE(fs::exists(target / "urr.arrow.absent"));
}

TEST_F(CacheFixture, ListedSubsectionFilesAreNeverMarkedAbsent) {
  const std::string base = "/endf-b8.1/transmutation/decay.arrow";
  const std::string sub = server.base() + base;
  const std::string nuclides = arrow_like("nuclides");
  const std::string sources = arrow_like("sources");
  server.put(base + "/nuclides.arrow", nuclides);
  server.put(base + "/provenance.json",
             nlohmann::json{{"data_version", STAMP},
                            {"files",
                             {{"nuclides.arrow", kova::sha256::hex(nuclides)},
                              {"sources.arrow", kova::sha256::hex(sources)}}}}
                 .dump());
  const fs::path dir = root / uc::subsection_dir_name("endf-b8.1", "decay");
  ::testing::internal::CaptureStdout();
  auto r = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to download " + sub +
                "/sources.arrow: 404 Not Found, though the library's provenance.json lists sources.arrow: the "
                "server's copy of the library is incomplete. Nothing was cached from it; the next call fetches it "
                "again.");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(staging_left());
  // The record is fetched first, so the 404 is read against it.
  EXPECT_EQ(fetched().front(), "provenance.json");

  server.put(base + "/sources.arrow", sources);
  ::testing::internal::CaptureStdout();
  r = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_bytes(dir / "sources.arrow"), sources);
  EXPECT_TRUE(fs::exists(dir / "decay_modes.arrow.absent"));
  EXPECT_TRUE(pelm_nuclide::storage::library_check::check_subsection_files(dir, "decay"))
      << pelm_nuclide::storage::library_check::check_subsection_files(dir, "decay").error().message();

  // A marker an earlier release left for the listed file: it is fetched.
  fs::remove(dir / "sources.arrow");
  write_bytes(dir / "sources.arrow.absent", "");
  server.clear_requests();
  ::testing::internal::CaptureStdout();
  r = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(fetched(), (std::vector<std::string>{"sources.arrow"}));
  EXPECT_EQ(read_bytes(dir / "sources.arrow"), sources);
  EXPECT_FALSE(fs::exists(dir / "sources.arrow.absent"));
  EXPECT_TRUE(pelm_nuclide::storage::library_check::check_subsection_files(dir, "decay"));
}

// A library record without file digests gives nothing to check a download
// against: the download is refused, and a file the record does not list is
// refused too.
TEST_F(CacheFixture, DownloadsWithoutDigestsAreRefused) {
  struct Case {
    std::string name;
    std::function<nlohmann::json(nlohmann::json)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no files",
       [](nlohmann::json v) {
         v.erase("files");
         return v;
       },
       address +
           ": the download cannot be checked: the library's version.json records no file digests (\"files\"), so a "
           "damaged file would go unnoticed. Nothing was cached from it."},
      {"files that is not a map",
       [](nlohmann::json v) {
         v["files"] = nlohmann::json::array();
         return v;
       },
       address +
           ": the download cannot be checked: the library's version.json records no file digests (\"files\"), so a "
           "damaged file would go unnoticed. Nothing was cached from it."},
      {"a fetched file not listed",
       [](nlohmann::json v) {
         v["files"].erase("nuclide.arrow");
         return v;
       },
       address + "/nuclide.arrow: the download is damaged: 35 bytes without a digest in the library's record to "
                 "check them against. Nothing was cached from it; the next call fetches it again."},
  };
  for (const auto& c : cases) {
    publish(DIR, STAMP);
    server.put(DIR + "/version.json", c.edit(nlohmann::json::parse(version_json(STAMP))).dump());
    auto r = load(xs_only());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
  }

  // A cached directory without digests (an earlier release's) fails the cache
  // check, and is fetched again whole before anything is added to it.
  publish(DIR, STAMP);
  ASSERT_TRUE(load(xs_only()));
  auto v = nlohmann::json::parse(read_bytes(target / "version.json"));
  v.erase("files");
  write_bytes(target / "version.json", v.dump());
  auto checked = uc::check_cached(target);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), target.string() + ": no library record with file digests (\"files\" of "
                                                         "version.json or provenance.json)");
  std::string printed;
  ASSERT_TRUE(load(full(), &printed));
  EXPECT_TRUE(printed.starts_with("Cached data at " + target.string() +
                                  " records no file digests, so it cannot be checked; re-downloading it.\n"))
      << printed;
  EXPECT_EQ(server.requests().size(), 9u);
  EXPECT_TRUE(uc::check_cached(target));
}

// A record naming a file outside its directory would send every later read
// there (a device such as /dev/zero hangs the digest check): such a record is
// refused at the download, for nuclide and subsection directories alike.
TEST_F(CacheFixture, RecordsNamingFilesOutsideTheirDirectoryAreNotCached) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"../../../../../../../../dev/zero", "it holds a path separator"},
      {"/dev/zero", "it holds a path separator"},
      {"a/../../x", "it holds a path separator"},
      {"..", "it names a directory, not a file in it"},
  };
  const std::string base = "/endf-b8.1/transmutation/decay.arrow";
  const std::string sub = server.base() + base;
  const std::string nuclides = arrow_like("nuclides");
  const std::string sources = arrow_like("sources");
  const fs::path dir = root / uc::subsection_dir_name("endf-b8.1", "decay");
  for (const auto& [name, why] : names) {
    publish(DIR, STAMP);
    auto v = nlohmann::json::parse(version_json(STAMP));
    v["files"][name] = kova::sha256::hex(std::string("x"));
    server.put(DIR + "/version.json", v.dump());
    auto r = load(xs_only());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), address + ": the library's version.json names a file outside its directory: \"" +
                                       name + "\" is not a plain file name (" + why +
                                       "). Nothing was cached from it.")
        << name;
    EXPECT_FALSE(fs::exists(target)) << name;
    EXPECT_FALSE(staging_left()) << name;

    server.put(base + "/nuclides.arrow", nuclides);
    server.put(base + "/sources.arrow", sources);
    server.put(base + "/provenance.json",
               nlohmann::json{{"data_version", STAMP},
                              {"files",
                               {{"nuclides.arrow", kova::sha256::hex(nuclides)},
                                {"sources.arrow", kova::sha256::hex(sources)},
                                {name, "00"}}}}
                   .dump());
    ::testing::internal::CaptureStdout();
    auto s = uc::cached_subsection(sub, "endf-b8.1", dir, uc::subsection_sections("decay"));
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().message(), sub + ": the library's provenance.json names a file outside its directory: \"" +
                                       name + "\" is not a plain file name (" + why +
                                       "). Nothing was cached from it.")
        << name;
    EXPECT_FALSE(fs::exists(dir)) << name;
    EXPECT_FALSE(staging_left()) << name;
  }
}

// A server that streams far more than asked, or than the file holds: the
// client takes no more than the range asked for or the size the library's
// record gives the file (a file without one: a fixed cap), and refuses an
// answer that announces more before reading its body.  A whole file's body
// goes to a file, never to memory, and nothing of a refused one is left; such
// an answer is not asked for again.
TEST_F(CacheFixture, ResponseBodiesAreCapped) {
  using Fault = HttpTestServer::Fault;
  const std::string path = DIR + "/reactions.arrow";
  const std::string recorded = "the library's version.json records for it";
  struct Case {
    std::string name;
    Fault fault;
    std::optional<uc::ByteRange> range;
    std::optional<std::uint64_t> size;  // the recorded size of a whole file
    std::string expected;
  };
  const Case cases[] = {
      {"range, no length", Fault::Endless, uc::ByteRange{8, 704}, std::nullopt,
       "the server sent more than the 704 bytes asked for; the transfer was stopped"},
      {"range, endless length", Fault::EndlessAnnounced, uc::ByteRange{8, 704}, std::nullopt,
       "the server announced 67108864 bytes, more than the 704 bytes asked for; the body was not read"},
      {"whole file, no length", Fault::Endless, std::nullopt, 52,
       "the server sent more than the 52 bytes " + recorded + "; the transfer was stopped"},
      {"whole file, chunked", Fault::EndlessChunked, std::nullopt, 52,
       "the server sent more than the 52 bytes " + recorded + "; the transfer was stopped"},
      {"whole file, 2^40 announced", Fault::EndlessAnnounced, std::nullopt, 52,
       "the server announced 1099511627776 bytes, more than the 52 bytes " + recorded + "; the body was not read"},
      {"whole file without a recorded size, 2^40 announced", Fault::EndlessAnnounced, std::nullopt, std::nullopt,
       "the server announced 1099511627776 bytes, more than the 1073741824 bytes a file without a recorded size "
       "may hold; the body was not read"},
  };
  for (const auto& c : cases) {
    server.fault(path, c.fault);
    const std::size_t before = server.endless_sent().size();
    uc::FetchOptions options;
    options.range = c.range;
    options.into = tmp.path / "body";
    if (c.size) {
      options.max_bytes = *c.size;
      options.bound = recorded;
    }
    auto out = uc::fetch(server.base() + path, options);
    auto* failed = std::get_if<uc::FetchOutcome::Failed>(&out.value);
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(failed->error.message(), "Failed to download " + server.base() + path + ": " + c.expected) << c.name;
    EXPECT_TRUE(failed->over_limit) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path / "body")) << c.name;
    // The server thread records an answer once the client hung up on it.
    std::vector<std::size_t> sent;
    wait_until([&] { return (sent = server.endless_sent()).size() > before; });
    ASSERT_EQ(sent.size(), before + 1) << c.name;
    for (std::size_t i = before; i < sent.size(); ++i) EXPECT_LT(sent[i], HttpTestServer::ENDLESS_BYTES / 2) << c.name;
  }
  // A healthy answer streams to the file whole.
  server.fault(path, Fault::None);
  uc::FetchOptions options;
  options.into = tmp.path / "body";
  options.max_bytes = REACTIONS.size();
  auto out = uc::fetch(server.base() + path, options);
  auto* got = std::get_if<uc::FetchOutcome::Fetched>(&out.value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->size, REACTIONS.size());
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(read_bytes(tmp.path / "body"), REACTIONS);
}

// Downloads are bounded by what the library's record says: a body longer
// than the size it records for the file, or a record longer than a record
// may be, is refused and nothing is cached; a healthy server afterwards
// gives the files.
TEST_F(CacheFixture, DownloadsAreBoundedByTheRecordedSizes) {
  using Fault = HttpTestServer::Fault;
  struct Case {
    std::string file;
    Fault fault;
    std::string expected;
    std::optional<std::uint64_t> claimed = std::nullopt;  // the size the record gives the file, when not its own
  };
  const std::string ceiling = " bytes for energy.arrow, more than the 1073741824 bytes a library file may hold.";
  const Case cases[] = {
      {"energy.arrow", Fault::Endless,
       "energy.arrow: the server sent more than the 34 bytes the library's version.json records "
       "for it"},
      {"energy.arrow", Fault::EndlessChunked,
       "energy.arrow: the server sent more than the 34 bytes the library's version.json records "
       "for it"},
      {"energy.arrow", Fault::EndlessAnnounced,
       "energy.arrow: the server announced 1099511627776 bytes, more than the 34 bytes the "
       "library's version.json records for it; the body was not read"},
      {"version.json", Fault::Endless,
       "version.json: the server sent more than the 16777216 bytes a library record may hold"},
      // A record claiming more than any library file holds bounds nothing.
      {"energy.arrow", Fault::EndlessAnnounced, "version.json records 1125899906842624" + ceiling,
       std::uint64_t{1} << 50},
      {"energy.arrow", Fault::Endless, "version.json records 18446744073709551615" + ceiling, UINT64_MAX},
      {"energy.arrow", Fault::EndlessChunked, "version.json records 1073741825" + ceiling,
       (std::uint64_t{1} << 30) + 1},
  };
  for (const auto& c : cases) {
    auto record = nlohmann::json::parse(version_json(STAMP, true, /*sized=*/true));
    if (c.claimed) record["sizes"][c.file] = *c.claimed;
    server.put(DIR + "/version.json", record.dump());
    server.fault(DIR + "/" + c.file, c.fault);
    auto r = load(xs_only());
    ASSERT_FALSE(r) << c.file;
    EXPECT_NE(r.error().message().find(c.expected), std::string::npos) << r.error().message();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(staging_left());
    server.put(DIR + "/version.json", version_json(STAMP, true, /*sized=*/true));
    server.fault(DIR + "/" + c.file, Fault::None);
    ASSERT_TRUE(load(xs_only())) << c.file;
    EXPECT_TRUE(uc::check_cached(target));
    fs::remove_all(target);
  }

  // A subsection's files are bounded by its provenance.json.
  const std::string base = "/endf-b8.1/transmutation/decay.arrow";
  const std::string nuclides = arrow_like("nuclides");
  server.put(base + "/nuclides.arrow", nuclides);
  server.put(base + "/provenance.json",
             nlohmann::json{{"data_version", STAMP},
                            {"files", {{"nuclides.arrow", kova::sha256::hex(nuclides)}}},
                            {"sizes", {{"nuclides.arrow", nuclides.size()}}}}
                 .dump());
  server.fault(base + "/nuclides.arrow", Fault::Endless);
  const fs::path dir = root / uc::subsection_dir_name("endf-b8.1", "decay");
  ::testing::internal::CaptureStdout();
  auto s = uc::cached_subsection(server.base() + base, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("nuclides.arrow: the server sent more than the 22 bytes the "
                                     "library's provenance.json records for it"),
            std::string::npos)
      << s.error().message();
  EXPECT_FALSE(fs::exists(dir));

  // A file of the recorded digest whose size the record gives otherwise is
  // not the one recorded.
  auto v = nlohmann::json::parse(version_json(STAMP, true, true));
  v["sizes"]["energy.arrow"] = 40;
  server.put(DIR + "/version.json", v.dump());
  auto r = load(xs_only());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("energy.arrow: the download is damaged: 34 bytes, where the library records 40 "
                                     "bytes for it."),
            std::string::npos)
      << r.error().message();
}

// An answer beyond the bound of its request (what the record gives the file,
// the ceiling of a file the record gives no size, or the range asked for)
// shows the server's file is not the one the bound was taken from: asking
// again cannot help, so the file is asked for once and nothing of the answer
// is staged.
TEST_F(CacheFixture, AnAnswerBeyondItsBoundIsAskedForOnce) {
  using Fault = HttpTestServer::Fault;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> size;  // what the record gives energy.arrow (none: no "sizes" at all)
    Fault fault;
    std::string expected;
  };
  const std::string path = DIR + "/energy.arrow";
  const Case cases[] = {
      {"a record claiming 2^30 - 1 bytes", (std::uint64_t{1} << 30) - 1, Fault::EndlessAnnounced,
       "the server announced 1099511627776 bytes, more than the 1073741823 bytes the library's version.json records "
       "for it; the body was not read"},
      {"a record giving no size", std::nullopt, Fault::EndlessAnnounced,
       "the server announced 1099511627776 bytes, more than the 1073741824 bytes a file without a recorded size may "
       "hold; the body was not read"},
      {"the true size, an endless body", 34, Fault::Endless,
       "the server sent more than the 34 bytes the library's version.json records for it; the transfer was stopped"},
      {"the true size, an endless chunked body", 34, Fault::EndlessChunked,
       "the server sent more than the 34 bytes the library's version.json records for it; the transfer was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = nlohmann::json::parse(version_json(STAMP, true, /*sized=*/c.size.has_value()));
    if (c.size) record["sizes"]["energy.arrow"] = *c.size;
    server.put(DIR + "/version.json", record.dump());
    server.fault(path, c.fault);
    auto r = load(xs_only());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Failed to download " + server.base() + path + ": " + c.expected),
              std::string::npos)
        << r.error().message();
    const auto paths = server.paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), path), 1) << r.error().message();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(staging_left());
    server.fault(path, Fault::None);
  }
}

// A record cached by an earlier download may itself be damaged (a bit
// flipped in transit that its own check cannot see, having no digest of its
// own): when a healthy server's file fails against it and the server's
// record differs, the directory is fetched once more with the server's
// record.  When the server's record is the cached one, the server is at
// fault and the cached directory is kept.
TEST_F(CacheFixture, ACachedRecordTheServerNoLongerHoldsIsFetchedAgain) {
  const std::string covariance = arrow_like("covariance");
  auto healthy = nlohmann::json::parse(version_json(STAMP, true, true));
  healthy["files"]["covariance.arrow"] = kova::sha256::hex(covariance);
  healthy["sizes"]["covariance.arrow"] = covariance.size();
  uc::LoadScope cov = xs_only();
  cov.covariance = true;
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> damage;
  };
  const std::vector<Case> cases = {
      {"a file name", [](nlohmann::json& v) {
         v["files"]["covaria~ce.arrow"] = v["files"]["covariance.arrow"];
         v["files"].erase("covariance.arrow");
       }},
      {"a digest", [](nlohmann::json& v) {
         auto d = v["files"]["covariance.arrow"].get<std::string>();
         d[0] = d[0] == '0' ? '1' : '0';
         v["files"]["covariance.arrow"] = d;
       }},
      {"a size", [](nlohmann::json& v) { v["sizes"]["covariance.arrow"] = 3; }},
  };
  server.put(DIR + "/covariance.arrow", covariance);
  for (const auto& c : cases) {
    auto damaged = healthy;
    c.damage(damaged);
    server.put(DIR + "/version.json", damaged.dump());
    ASSERT_TRUE(load(xs_only())) << c.name;  // nothing it fetches needs the damaged entry
    server.put(DIR + "/version.json", healthy.dump());
    std::string printed;
    auto r = load(cov, &printed);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_NE(printed.find("The version.json cached at " + target.string() +
                           " does not describe the files the server holds"),
              std::string::npos)
        << c.name << ": " << printed;
    EXPECT_EQ(read_bytes(target / "covariance.arrow"), covariance) << c.name;
    EXPECT_EQ(read_bytes(target / "version.json"), healthy.dump()) << c.name;
    EXPECT_TRUE(uc::check_cached(target)) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
    fs::remove_all(target);
  }

  // The server at fault: its record is the cached one, its file is damaged.
  server.put(DIR + "/version.json", healthy.dump());
  ASSERT_TRUE(load(xs_only()));
  std::string flipped = covariance;
  flipped[9] ^= 0x01;
  server.put(DIR + "/covariance.arrow", flipped);
  std::string printed;
  auto r = load(cov, &printed);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("covariance.arrow: the download is damaged: "), std::string::npos)
      << r.error().message();
  EXPECT_EQ(printed.find("does not describe"), std::string::npos) << printed;
  EXPECT_TRUE(uc::check_cached(target));
  EXPECT_FALSE(fs::exists(target / "covariance.arrow"));
  EXPECT_EQ(read_bytes(target / "energy.arrow"), arrow_like("data of energy.arrow"));
}

// A record whose object names one member twice: a JSON reader keeps one of
// the two (a wrong digest, then the right one, would pass), so the record is
// refused wherever it is read.
TEST_F(CacheFixture, RecordsNamingAMemberTwiceAreRefused) {
  const std::string energy = arrow_like("data of energy.arrow");
  std::string text = version_json(STAMP);
  const std::string right = "\"energy.arrow\":\"" + kova::sha256::hex(energy) + "\"";
  ASSERT_NE(text.find(right), std::string::npos);
  text.replace(text.find(right), right.size(),
               "\"energy.arrow\":\"" + kova::sha256::hex(std::string("other")) + "\"," + right);
  server.put(DIR + "/version.json", text);
  auto r = load(xs_only());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            address + "/version.json: the download is damaged: " + std::to_string(text.size()) +
                " bytes of a record in which the member \"energy.arrow\" is named twice in one object, so which one "
                "holds cannot be told. Nothing was cached from it; the next call fetches it again.");
  EXPECT_FALSE(fs::exists(target));

  // Cached by an earlier release that did not look: the cache check fails.
  publish(DIR, STAMP);
  ASSERT_TRUE(load(xs_only()));
  write_bytes(target / "version.json", text);
  auto checked = uc::check_cached(target);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message().find("the member \"energy.arrow\" is named twice"), std::string::npos)
      << checked.error().message();

  // A local subsection's provenance.json.
  const fs::path decay = tmp.path / "lib" / "decay";
  write_bytes(decay / "nuclides.arrow", "n");
  const std::string digest = "\"" + kova::sha256::hex(std::string("n")) + "\"";
  write_bytes(decay / "provenance.json",
              "{\"files\": {\"nuclides.arrow\": \"" + kova::sha256::hex(std::string("x")) +
                  "\", \"nuclides.arrow\": " + digest + "}}");
  auto local = pelm_nuclide::storage::library_check::check_subsection_files(decay, "decay");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message(),
            "transmutation subsection 'decay': " + (decay / "provenance.json").string() +
                ": the member \"nuclides.arrow\" is named twice in one object, so which one holds cannot be told. Its "
                "record is damaged; convert the library again.");
}

// What a missing record means is said as it is.
TEST_F(CacheFixture, MissingRecordsAreNamed) {
  // A subsection the server keeps without its provenance.json.
  const std::string base = "/endf-b8.1/transmutation/decay.arrow";
  server.put(base + "/nuclides.arrow", arrow_like("nuclides"));
  const fs::path dir = root / uc::subsection_dir_name("endf-b8.1", "decay");
  ::testing::internal::CaptureStdout();
  auto s = uc::cached_subsection(server.base() + base, "endf-b8.1", dir, uc::subsection_sections("decay"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            server.base() + base +
                ": the download cannot be checked: the server has no provenance.json for it (404 Not Found), so a "
                "damaged file would go unnoticed. Nothing was cached from it.");
  EXPECT_EQ(fetched(), (std::vector<std::string>{"provenance.json"}));
  EXPECT_FALSE(fs::exists(dir));

  // A nuclide of the library's list that the server does not have at all.
  server.remove(DIR + "/version.json");
  auto r = load(xs_only());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to download " + address +
                "/version.json: 404 Not Found\n\nThe server has no 'Fe56' of 'endf-b8.1' (no version.json there), "
                "though this build's list of 'endf-b8.1' names it: the server's copy of the library is incomplete, "
                "or it serves another release.");
}

// A cached file replaced by a pipe, or by a link to a device: the cache
// check names it, without waiting on it or reading it, and the entry is
// evicted.  A link to a regular file of the recorded bytes passes.
TEST_F(CacheFixture, ACacheEntryHoldingAPipeOrADeviceIsEvicted) {
  server.put(DIR + "/version.json", version_json(STAMP, true, /*sized=*/true));
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string said;  // empty: the check passes
  };
  const std::vector<Case> cases = {
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file (a pipe)"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file (a device)"},
      // Refused by its size, not hashed for minutes first.
      {"a sparse file of 4 GiB", [](const fs::path& p) {
         write_bytes(p, "");
         fs::resize_file(p, std::uint64_t{4} << 30);
       },
       "4294967296 bytes, where the library records 34 bytes for it"},
      {"a link to a copy", [this](const fs::path& p) {
         write_bytes(tmp.path / "copy", arrow_like("data of energy.arrow"));
         fs::create_symlink(tmp.path / "copy", p);
       },
       ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(load(xs_only())) << c.name;
    fs::remove(target / "energy.arrow");
    c.make(target / "energy.arrow");
    auto checked = uc::check_cached(target);
    if (c.said.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message();
      fs::remove_all(target);
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), (target / "energy.arrow").string() + ": " + c.said) << c.name;
    auto note = uc::evict_if_damaged(target);
    ASSERT_TRUE(note) << c.name;
    EXPECT_NE(note->find("was removed, so the next call downloads it again"), std::string::npos) << *note;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
  }
}

// A cached version.json beyond the bounds of a record (a sparse file of 4 GiB,
// 8 MB of nested "[", 16 MB of millions of values) is not read into memory
// whole: the cached directory is taken as one without its record, evicted and
// fetched again.  A record of millions of values is read up to the million a
// record may hold, and no further.
TEST_F(CacheFixture, ACachedRecordBeyondTheBoundsOfARecordIsFetchedAgain) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  // 16 MB of `element`, comma-separated, inside `open` and `close`.
  auto crowded = [](char open, char close, const std::function<std::string(std::size_t)>& element) {
    std::string text(1, open);
    for (std::size_t i = 0; text.size() + 16 < (std::size_t{16} << 20); ++i) text += (i ? "," : "") + element(i);
    return text + close;
  };
  auto repeated = [&](std::string element) {
    return crowded('[', ']', [element](std::size_t) { return element; });
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::uint64_t most_grown;  // the bound of the resident set's growth
  };
  const std::vector<Case> cases = {
      {"a sparse file of 4 GiB", [](const fs::path& p) {
         write_bytes(p, "{");
         fs::resize_file(p, std::uint64_t{4} << 30);
       }, 64 * MIB},
      {"8 MB of nested [", [](const fs::path& p) { write_bytes(p, std::string(std::size_t{8} << 20, '[')); },
       64 * MIB},
      {"16 MB of empty objects", [&](const fs::path& p) { write_bytes(p, repeated("{}")); }, 256 * MIB},
      {"16 MB of empty arrays", [&](const fs::path& p) { write_bytes(p, repeated("[]")); }, 256 * MIB},
      {"16 MB of numbers", [&](const fs::path& p) { write_bytes(p, repeated("0")); }, 256 * MIB},
      {"16 MB of members", [&](const fs::path& p) {
         write_bytes(p, crowded('{', '}', [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; }));
       }, 256 * MIB},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(load(xs_only())) << c.name;
    c.make(target / "version.json");
    PeakRss rss;
    std::string printed;
    auto r = load(xs_only(), &printed);
    const std::uint64_t grown = rss.stop();
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_NE(printed.find("re-downloading it"), std::string::npos) << c.name << ": " << printed;
    EXPECT_EQ(read_bytes(target / "version.json"), version_json(STAMP)) << c.name;
    EXPECT_TRUE(uc::check_cached(target)) << c.name;
    if (PeakRss::MEASURES_HELD_MEMORY) EXPECT_LT(grown, c.most_grown) << c.name;
    fs::remove_all(target);
  }
}
