// Conversions killed at random moments over an earlier library: every kill
// must leave the old library or the new one, byte for byte, and the next run
// must clear what the killed ones left.  Each conversion runs in a child
// process (this test program, started again for one conversion) that is
// killed after a random delay.  Real evaluations from the shared data;
// minutes of work, so run only with KOVA_SLOW_TESTS set.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/sha256.hpp"
#include "kova_convert/convert_files.hpp"
#include "pelm_convert/converters.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int KILLS = 20;
constexpr const char* CHILD = "KOVA_KILL_LOOP_CHILD";

fs::path shared() {
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  return (env && *env ? fs::path(env) : fs::path(KOVA_SHARED_DATA_DIR)) / "endf";
}

// Every file under `dir` (hidden ones too) by relative path -> SHA-256.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    out[it->path().lexically_relative(dir).generic_string()] = kova::sha256::file_hex(it->path()).value_or("?");
  }
  return out;
}

// What the file system shows of a library and its surroundings, without
// reading any file: names, sizes and modification times.
std::string appearance(const fs::path& target) {
  std::string out;
  std::error_code ec;
  auto add = [&](const fs::directory_entry& e) {
    std::error_code ignore;
    out += e.path().string();
    if (e.is_regular_file(ignore)) {
      out += ":" + std::to_string(e.file_size(ignore)) + ":" +
             std::to_string(e.last_write_time(ignore).time_since_epoch().count());
    }
    out += "\n";
  };
  for (auto it = fs::directory_iterator(target.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    add(*it);
  for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    add(*it);
  return out;
}

// This program again, running only KillLoopChild.Run with `job`.
pid_t spawn(const std::string& job) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(CHILD, job.c_str(), 1);
    ::execl("/proc/self/exe", "kill-loop-child", "--gtest_filter=KillLoopChild.Run", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Whether the child `pid` has ended, leaving it to be reaped by wait_for.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

struct Loop {
  fs::path target;                           // the library directory checked
  std::function<std::string(int)> job_of;   // the child's conversion, alternating between two inputs
};

// Converts both inputs once (their libraries are the two legal states),
// then kills KILLS conversions, each over the library the previous run left:
// half at a random moment of the run, half at a random moment shortly after
// the run starts to change the disk.  Returns how many kills left the old and the new library.
std::pair<int, int> run_loop(const Loop& loop) {
  std::vector<std::map<std::string, std::string>> states;
  std::chrono::duration<double> longest{0};
  for (int which : {1, 0}) {
    const auto start = std::chrono::steady_clock::now();
    const int status = wait_for(spawn(loop.job_of(which)));
    longest = std::max<std::chrono::duration<double>>(longest, std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "conversion " << which << " failed";
    states.insert(states.begin(), snapshot(loop.target));
  }
  EXPECT_NE(states[0], states[1]);
  std::printf("a whole conversion takes up to %.2f s\n", longest.count());

  std::mt19937_64 random(20261212);
  std::uniform_real_distribution<double> delay(0.0, 1.1 * longest.count());
  std::uniform_int_distribution<int> write_delay(0, 40000);  // microseconds
  int old_kept = 0, new_kept = 0;
  int current = 0;  // the library the target holds now
  for (int i = 0; i < KILLS; ++i) {
    const int next = 1 - current;
    const std::string before = appearance(loop.target);
    const pid_t pid = spawn(loop.job_of(next));
    if (i % 2 == 0) {
      // At any moment of the run.
      std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
    } else {
      // While it writes: once the first change shows on disk (or the run
      // has ended without one), within the next few tens of milliseconds.
      while (appearance(loop.target) == before && !ended(pid))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::microseconds(write_delay(random)));
    }
    ::kill(pid, SIGKILL);
    wait_for(pid);
    const auto now = snapshot(loop.target);
    if (now == states[current]) {
      ++old_kept;
    } else if (now == states[next]) {
      ++new_kept;
      current = next;
    } else {
      ADD_FAILURE() << "kill " << i << " left a library that is neither the old nor the new one ("
                    << now.size() << " files)";
      return {old_kept, new_kept};
    }
  }

  // A complete run clears what the killed ones left beside and inside.
  EXPECT_EQ(wait_for(spawn(loop.job_of(1 - current))), 0);
  EXPECT_EQ(snapshot(loop.target), states[1 - current]);
  for (const auto& e : fs::directory_iterator(loop.target.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  for (const auto& [rel, digest] : snapshot(loop.target))
    EXPECT_EQ(rel.find("/."), std::string::npos) << rel;
  return {old_kept, new_kept};
}

struct Scratch {
  fs::path path = fs::temp_directory_path() / ("kova-kill-loop-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::vector<std::string> decay_inputs() {
  // Every decay evaluation up to zinc: hundreds of files, a few seconds.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(shared() / "decay")) {
    const std::string name = e.path().filename();
    if (name.size() > 7 && name.starts_with("dec-0") && std::stoi(name.substr(4, 3)) <= 30) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// One conversion of a kill loop; does nothing unless started by one.
TEST(KillLoopChild, Run) {
  const char* job = std::getenv(CHILD);
  if (job == nullptr) GTEST_SKIP() << "runs only as a kill-loop child";
  std::string text(job);
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (kind == "transmutation") {
    // rest = "<which>:<library>"
    const int which = rest[0] - '0';
    const std::string lib = rest.substr(2);
    const fs::path neutron = shared() / "neutron" / "endf-b8.1";
    std::vector<std::string> neutron_files = {neutron / "n-013_Al_027.endf", neutron / "n-014_Si_028.endf"};
    if (which == 1) neutron_files.push_back(neutron / "n-027_Co_059.endf");
    auto r = kova_convert::convert_transmutation_files(decay_inputs(), {}, neutron_files, {}, "", std::nullopt,
                                                       std::nullopt, std::vector<std::string>{"decay", "reactions"},
                                                       lib, kova_convert::Provenance{"kill-loop", "", "1", ""});
    if (!r) std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::_Exit(r ? 0 : 1);
  }
  // "neutron:<ace file>:<output directory>"
  const auto split = rest.rfind(':');
  auto r = pelm_convert::converters::convert_neutron_xs(pelm_convert::converters::AceInput{rest.substr(0, split)},
                                                   rest.substr(split + 1), pelm_convert::converters::Provenance{}, false);
  if (!r) std::fprintf(stderr, "%s\n", r.error().message().c_str());
  std::_Exit(r ? 0 : 1);
}

TEST(KillLoop, TransmutationLibrary) {
  if (!std::getenv("KOVA_SLOW_TESTS")) GTEST_SKIP() << "set KOVA_SLOW_TESTS=1 to run (minutes)";
  if (!fs::exists(shared() / "decay") || !fs::exists(shared() / "neutron" / "endf-b8.1" / "n-027_Co_059.endf"))
    GTEST_SKIP() << "no shared data at " << shared();
  Scratch scratch;
  const fs::path lib = scratch.path / "lib";
  const auto [old_kept, new_kept] =
      run_loop({lib, [&](int which) { return "transmutation:" + std::to_string(which) + ":" + lib.string(); }});
  std::printf("transmutation kill loop: %d kills kept the old library, %d the new one\n", old_kept, new_kept);
}

TEST(KillLoop, NeutronCrossSections) {
  if (!std::getenv("KOVA_SLOW_TESTS")) GTEST_SKIP() << "set KOVA_SLOW_TESTS=1 to run (minutes)";
  const fs::path ace = shared() / "ace" / "28063.10c.ace";
  if (!fs::exists(ace)) GTEST_SKIP() << "no shared data at " << shared();
  Scratch scratch;
  // The second input holds the table twice, the copy at 600 K (kT in MeV in
  // the header), so its conversion differs in every section.
  std::ifstream in(ace, std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string warm = table;
  const auto at = warm.find("2.5300E-08");
  ASSERT_NE(at, std::string::npos);
  warm.replace(at, 10, "5.1704E-08");
  const fs::path two = scratch.path / "two.ace";
  std::ofstream(two, std::ios::binary) << table << warm;
  const fs::path out = scratch.path / "out";
  fs::create_directories(out);
  const auto [old_kept, new_kept] = run_loop({out / "Ni63.arrow", [&](int which) {
                                                return "neutron:" + (which == 1 ? two : ace).string() + ":" +
                                                       out.string();
                                              }});
  std::printf("neutron kill loop: %d kills kept the old directory, %d the new one\n", old_kept, new_kept);
}
