// Which subsections the configured chain resolves, in which order, and that
// resolver failures come back unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "kova_transmute/run/configured_chain.hpp"
#include "kova_transmute/run/preload.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"
#include "transmute_fixtures.hpp"

namespace {

using pelm_nuclide::config::Config;
using pelm_nuclide::config::SubsectionSource;

// Applies settings for one test and restores the previous ones.
struct ConfigOverride {
  // This holds a copy of the whole configuration, taken before the edit, which the destructor
  // writes back.
  Config saved;
  template <typename F>
  explicit ConfigOverride(F&& edit) {
    // Saving and editing happen in one with_config call, so the saved copy is exactly the state
    // the edit starts from.
    pelm_nuclide::config::with_config([&](Config& c) {
      saved = c;
      edit(c);
    });
  }
  ~ConfigOverride() {
    // The restore replaces every field, not only the edited ones, so no edit outlives its test.
    pelm_nuclide::config::with_config([&](Config& c) { c = saved; });
  }
};

// Sets the data server root for one test.
struct ServerRoot {
  // The member initializer saves the setting, and it runs before the constructor body changes that
  // setting.
  std::optional<std::string> saved = pelm_nuclide::storage::url_cache::get_data_server_root_setting();
  std::optional<std::string> saved_env;
  explicit ServerRoot(std::optional<std::string> root) {
    // KOVA_DATA_SERVER is saved and unset so that only the root given here decides whether a data
    // server is configured.
    if (const char* e = std::getenv("KOVA_DATA_SERVER")) saved_env = e;
    ::unsetenv("KOVA_DATA_SERVER");
    pelm_nuclide::storage::url_cache::set_data_server_root(std::move(root));
  }
  ~ServerRoot() {
    pelm_nuclide::storage::url_cache::set_data_server_root(saved);
    // The variable is set back only if it was set before; otherwise it stays unset, as the
    // constructor left it.
    if (saved_env) ::setenv("KOVA_DATA_SERVER", saved_env->c_str(), 1);
  }
};

struct Recorder {
  std::vector<std::string> calls;
  std::string refuse;  // subsection whose resolution fails
  // Each call is logged as source:subsection. The refused subsection fails with the message the
  // tests check. Any other subsection gets a path under a directory that does not exist, so
  // loading after resolution fails.
  kova_transmute::configured_chain::SubsectionResolver resolver() {
    return [this](std::string_view source, std::string_view subsection)
               -> kova::Result<std::filesystem::path> {
      calls.push_back(std::string(source) + ":" + std::string(subsection));
      if (subsection == refuse) return kova::fail("cannot resolve {}", subsection);
      return std::filesystem::path("/nonexistent/kova-test") / subsection;
    };
  }
};

TEST(ConfiguredChain, DefaultsResolveDecayReactionsAndYields) {
  ConfigOverride settings([](Config& c) {
    c.decay_data.reset();
    c.branch_ratios.reset();
    c.reactions = SubsectionSource::default_library();
    c.fission_yields = SubsectionSource::default_library();
  });
  // A server root is configured, so the default library counts as usable and is passed to the
  // resolver; the recorder never contacts the server.
  ServerRoot server("https://127.0.0.1:1/");
  Recorder rec;
  auto r = kova_transmute::configured_chain::load_configured_chain_with(rec.resolver());
  EXPECT_FALSE(r);  // the fake directories hold no chain
  // With decay data and branch ratios unset, decay is resolved from the default library together
  // with the two default subsections, in this order. Branching is not resolved at all.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"endf-b8.1:decay", "endf-b8.1:reactions",
                                                 "endf-b8.1:fission_yields"}));
}

TEST(ConfiguredChain, ADefaultSourceWithoutADataServerSaysNoSourceIsSet) {
  // With no server root and no KOVA_DATA_SERVER, a source left to the default library fails before
  // the resolver is asked.
  ServerRoot none(std::nullopt);
  struct Case {
    std::function<void(Config&)> edit;
    std::string expected;
  };
  const Case cases[] = {
      {[](Config& c) {
         c.decay_data = "/lib";
         c.reactions = SubsectionSource::off();
         c.fission_yields = SubsectionSource::default_library();
       },
       "No fission-yield source is set. Left unset, it defaults to the library 'endf-b8.1', which needs a data "
       "server, and none is configured. Give a local library directory with "
       "kova.set_transmutation_fission_yields('/path/to/library') (a directory written by convert_transmutation), "
       "or configure a data server with kova.set_data_server(root) or the environment variable KOVA_DATA_SERVER."},
      {[](Config& c) { c.decay_data.reset(); }, "No decay-data source is set."},
  };
  for (const auto& c : cases) {
    ConfigOverride settings(c.edit);
    Recorder rec;
    auto r = kova_transmute::configured_chain::load_configured_chain_with(rec.resolver());
    ASSERT_FALSE(r);
    // Only the start of the message is compared, which leaves its later hints to the next test.
    EXPECT_TRUE(r.error().message().starts_with(c.expected)) << r.error().message();
  }
  // A keyword the user chose is the resolver's business.
  ConfigOverride chosen([](Config& c) {
    c.decay_data = "endf-b8.1";
    c.reactions = SubsectionSource::off();
    c.fission_yields = SubsectionSource::off();
  });
  Recorder rec;
  rec.refuse = "decay";
  auto r = kova_transmute::configured_chain::load_configured_chain_with(rec.resolver());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot resolve decay");
}

TEST(ConfiguredChain, ASubsectionThatCanBeTurnedOffSaysHow) {
  ServerRoot none(std::nullopt);
  // Every case's message ends with this server hint, followed by how to turn the subsection off
  // where that is possible.
  const std::string server =
      " configure a data server with kova.set_data_server(root) or the environment variable KOVA_DATA_SERVER.";
  struct Case {
    std::function<void(Config&)> edit;
    std::string ending;
  };
  const Case cases[] = {
      {[](Config& c) {
         c.decay_data = "/lib";
         c.reactions = SubsectionSource::off();
         c.fission_yields = SubsectionSource::default_library();
       },
       server + " To run without fission products, turn the subsection off with "
                "kova.set_transmutation_fission_yields(False)."},
      {[](Config& c) {
         c.decay_data = "/lib";
         c.reactions = SubsectionSource::default_library();
         c.fission_yields = SubsectionSource::off();
       },
       server + " For a decay-only calculation, turn the subsection off with kova.set_transmutation_reactions(False)."},
      // The decay data cannot be turned off.
      {[](Config& c) { c.decay_data.reset(); }, server},
  };
  for (const auto& c : cases) {
    ConfigOverride settings(c.edit);
    Recorder rec;
    auto r = kova_transmute::configured_chain::load_configured_chain_with(rec.resolver());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().ends_with(c.ending)) << r.error().message();
  }
}

TEST(ConfiguredChain, AConfiguredDirectoryWithoutItsSubsectionIsAnError) {
  const auto tmp = std::filesystem::temp_directory_path() / ("kova-configured-" + std::to_string(::getpid()));
  std::filesystem::remove_all(tmp);
  // Each subsection directory gets a one-byte file, so decay, reactions and fission yields are
  // found and the failure falls on branching.
  for (const char* f : {"decay/nuclides.arrow", "reactions/reactions.arrow", "fission_yields/fission_yields.arrow"}) {
    std::filesystem::create_directories((tmp / f).parent_path());
    std::ofstream(tmp / f) << "x";
  }
  std::filesystem::create_directories(tmp / "empty");
  struct Case {
    std::optional<std::string> branching;
    std::string expected;
  };
  const Case cases[] = {
      {(tmp / "nonexistent").string(),
       "The transmutation branch ratios source " + (tmp / "nonexistent").string() + " does not exist."},
      {(tmp / "empty").string(), "The transmutation branch ratios source " + (tmp / "empty").string() +
                                     " holds none of the 'branching' subsection's files"},
  };
  for (const auto& c : cases) {
    ConfigOverride settings([&](Config& c2) {
      c2.decay_data = tmp.string();
      c2.reactions = SubsectionSource::source(tmp.string());
      c2.fission_yields = SubsectionSource::source(tmp.string());
      c2.branch_ratios = c.branching;
    });
    // The real resolver is used here rather than a recorder, so the branch ratios path is checked
    // on disk.
    auto r = kova_transmute::configured_chain::load_configured_chain();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.expected)) << r.error().message();
  }
  // A mistyped reactions directory names itself, not the chain's contents.
  ConfigOverride settings([&](Config& c) {
    c.decay_data = tmp.string();
    c.reactions = SubsectionSource::source((tmp / "reactoins").string());
    c.fission_yields = SubsectionSource::off();
    c.branch_ratios.reset();
  });
  auto r = kova_transmute::configured_chain::load_configured_chain();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("The transmutation reactions source " + (tmp / "reactoins").string()))
      << r.error().message();
  std::filesystem::remove_all(tmp);
}

TEST(ConfiguredChain, OffSkipsAndTheFirstFailureEndsTheCall) {
  ConfigOverride settings([](Config& c) {
    c.decay_data = "/lib";
    c.reactions = SubsectionSource::off();
    c.fission_yields = SubsectionSource::source("jeff-4.0");
    c.branch_ratios = "/branching";
  });
  Recorder rec;
  rec.refuse = "branching";
  // Reactions are off and are never resolved. The other subsections go in the order decay, fission
  // yields, branching, and the refused branching ends the call with the resolver's message.
  auto r = kova_transmute::configured_chain::load_configured_chain_with(rec.resolver());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot resolve branching");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"/lib:decay", "jeff-4.0:fission_yields", "/branching:branching"}));
}

}  // namespace

namespace {

TEST(ConfiguredChain, ADamagedDownloadedSubsectionIsEvicted) {
  const auto tmp = std::filesystem::temp_directory_path() / ("kova-evict-" + std::to_string(::getpid()));
  std::filesystem::remove_all(tmp);
  const auto cache = tmp / "cache";
  const auto cached = cache / "endf-b8.1-transmutation-decay.arrow";
  std::filesystem::create_directories(cached);
  // The text is 16 bytes, the size the error reports. It begins with the Arrow magic ARROW1 but is
  // not a complete Arrow file.
  std::ofstream(cached / "nuclides.arrow") << "ARROW1 cut short";
  const char* old = std::getenv("PELM_CACHE_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PELM_CACHE_DIR", cache.c_str(), 1);
  ConfigOverride settings([](Config& c) {
    c.decay_data = "endf-b8.1";
    c.reactions = SubsectionSource::off();
    c.fission_yields = SubsectionSource::off();
    c.branch_ratios.reset();
  });
  auto r = kova_transmute::configured_chain::load_configured_chain_with(
      [&](std::string_view, std::string_view) -> kova::Result<std::filesystem::path> { return cached; });
  // The variable is restored before the assertions, so a failing assertion cannot leave the cache
  // pointed elsewhere.
  if (saved) ::setenv("PELM_CACHE_DIR", saved->c_str(), 1);
  else ::unsetenv("PELM_CACHE_DIR");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("nuclides.arrow: 16 bytes that do not form an Arrow IPC file"), std::string::npos)
      << r.error().message();
  EXPECT_NE(r.error().message().find("was removed, so the next call downloads it again"), std::string::npos);
  // The whole cached subsection directory is gone, not only the damaged file.
  EXPECT_FALSE(std::filesystem::exists(cached));
  std::filesystem::remove_all(tmp);
}

}  // namespace
