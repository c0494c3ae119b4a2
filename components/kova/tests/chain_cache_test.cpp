// The process-wide cache of loaded chains: sharing, keys, failed reads and
// the loaded-subsection flags.
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/chain_cache.hpp"
#include "kova/common/files.hpp"

namespace fs = std::filesystem;
using namespace kova;

namespace {

// A library exported from the test chain into a fresh folder (the cache
// outlives every test, so each test uses folders of its own).
class Library {
 public:
  Library() {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            fmt::format("kova-chain-cache-{}-{}", static_cast<long>(::getpid()), counter++);
    fs::remove_all(root_);
    EXPECT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), root_, std::nullopt));
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string dir(const char* sub) const { return (root_ / sub).string(); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(ChainCache, OneReadSharedByEveryRequest) {
  Library lib;
  auto a = chain::load_chain_parts(lib.dir("decay"), lib.dir("reactions"), lib.dir("fission_yields"), std::nullopt);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(a->has_reactions);
  EXPECT_TRUE(a->has_fission_yields);
  EXPECT_TRUE(a->nuclides->contains("U235"));

  // The files may go away: the entry answers until the process ends.
  fs::remove_all(lib.root());
  auto b = chain::load_chain_parts(lib.dir("decay"), lib.dir("reactions"), lib.dir("fission_yields"), std::nullopt);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->nuclides.get(), b->nuclides.get());
  EXPECT_EQ(a->branching.get(), b->branching.get());
}

TEST(ChainCache, OmittedAndEmptyLocationsAreOneEntry) {
  Library lib;
  // reactions/ and fission_yields/ lie beside decay/, but were not asked for.
  auto a = chain::load_chain_parts(lib.dir("decay"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_FALSE(a->has_reactions);
  EXPECT_FALSE(a->has_fission_yields);
  EXPECT_TRUE(a->nuclides->at("U235").reactions.empty());
  auto b = chain::load_chain_parts(lib.dir("decay"), "", "", "");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->nuclides.get(), b->nuclides.get());
  EXPECT_FALSE(a->has_branching);
  EXPECT_FALSE(b->has_branching);
  // Another spelling of the same folder is another entry.
  auto c = chain::load_chain_parts(lib.dir("decay") + "/", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_NE(a->nuclides.get(), c->nuclides.get());
}

TEST(ChainCache, FlagsTellWhetherDataWereRead) {
  Library lib;
  // Locations given but holding no file: nothing was read, so the chain
  // cannot pass for one with reaction or fission-yield data.
  auto r = chain::load_chain_parts(lib.dir("decay"), lib.dir("nowhere"), lib.dir("decay"), lib.dir("nowhere"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->has_reactions);
  EXPECT_FALSE(r->has_fission_yields);
  EXPECT_TRUE(r->branching->empty());
  // A branching location was set, though: its isomer lists are not left
  // unused by a run that never asked for them.
  EXPECT_TRUE(r->has_branching);
}

TEST(ChainCache, FailedReadsAreNotRemembered) {
  Library lib;
  const auto decay = (lib.root() / "later/decay").string();
  for (int i = 0; i < 2; ++i) {
    auto r = chain::load_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("chain subsection '{}' has no nuclides.arrow (expected a v2 split chain: decay/, "
                          "reactions/, fission_yields/)",
                          decay));
  }
  ASSERT_TRUE(chain_arrow::export_chain_parts(fixture::full_chain(), lib.root() / "later", std::nullopt));
  auto r = chain::load_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->nuclides->contains("Co60"));

  // An empty decay location never reads the working directory.
  auto empty = chain::load_chain_parts("", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "chain subsection '' has no nuclides.arrow (expected a v2 split chain: decay/, reactions/, "
            "fission_yields/)");
}

TEST(ChainCache, BranchingSubsectionIsLoaded) {
  Library lib;
  fs::create_directories(lib.root() / "branching");
  const auto list_f64 = arrow::list(arrow::float64());
  const auto file = fixture::ipc_file({{"nuclide", arrow::utf8(), R"j(["Co60"])j"},
                                       {"reaction", arrow::utf8(), R"j(["(n,gamma)"])j"},
                                       {"target", arrow::utf8(), R"j(["Co61"])j"},
                                       {"quantity", arrow::utf8(), R"j(["yield"])j"},
                                       {"energy", list_f64, "[[1.0, 2.0]]"},
                                       {"values", list_f64, "[[1.0, 1.0]]"}});
  kova::files::write_atomic(lib.root() / "branching/branching.arrow", file).value();
  auto r = chain::load_chain_parts(lib.dir("decay"), lib.dir("reactions"), std::nullopt, lib.dir("branching"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->branching->curves.at("Co60").at("(n,gamma)").size(), 1u);
}

TEST(ChainCache, ConcurrentFirstRequestsShareOneRead) {
  Library lib;
  std::vector<chain::LoadedChain> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = chain::load_chain_parts(lib.dir("decay"), lib.dir("reactions"), std::nullopt, std::nullopt);
      if (r) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g.nuclides);
    EXPECT_EQ(g.nuclides.get(), got[0].nuclides.get());
  }
}

}  // namespace
