/*
 * Checks the process-wide nuclide cache. get_or_load_nuclide resolves a name through a SourceMap
 * to a library directory or a URL and loads it under a LoadScope; it hands out shared pointers
 * that later requests reuse when their scope fits within what is already loaded, and reloads with
 * the union otherwise. The NuclideCache fixture writes Fe56 at two temperatures into a temporary
 * library and clears the cache before each test. Afterwards it restores the global Config and
 * clears the cache again, because both persist across tests. Remote tests serve the library
 * through HttpTestServer and point PELM_CACHE_DIR at a temporary folder, restoring the variable
 * before asserting. The Python loader and the Config-driven auto-loads of Nuclide are checked
 * alongside.
 */
#include "pelm_nuclide/nuclide_cache.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "arrow/ipc_fixture.hpp"
#include "kova/common/sha256.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/config.hpp"
#include "storage/http_test_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = pelm_nuclide::config;
namespace nuc = pelm_nuclide::nuclide;
using nuclide_model_test::NuclideDirLayout;
using pelm_nuclide::load_scope::LoadScope;

NuclideDirLayout two_temperatures() {
  NuclideDirLayout s = nuclide_model_test::simple_layout();
  s.temperatures = {"294", "600"};
  s.energy_labels = {"294", "600"};
  // The 600 grid differs from the 294 grid at its second point, so each temperature keeps its own
  // grid and blending has a union to build.
  s.grids = {{1.0, 10.0, 100.0, 1000.0}, {1.0, 5.0, 100.0, 1000.0}};
  s.reactions = {
      {2, {"294", "600"}, {{10, 10, 10, 10}, {20, 20, 20, 20}}, {0, 0}},
      {102, {"294", "600"}, {{5, 2, 1, 0.5}, {5, 2, 1, 0.5}}, {0, 0}},
      {16, {"294", "600"}, {{3, 4}, {3, 4}}, {2, 2}},
  };
  return s;
}

// The scope asks for cross sections only, and only for the listed MTs; every other field keeps its
// default.
LoadScope xs_only(std::set<std::int32_t> mts) {
  LoadScope s;
  s.cross_sections_only = true;
  s.mts = std::move(mts);
  return s;
}
// The scope names only the temperature labels to load; all other fields stay default, which means
// a full load.
LoadScope temps(std::set<std::string> t) {
  LoadScope s;
  s.temperatures = std::move(t);
  return s;
}

// A library directory with Fe56 at 294 and 600, a fresh cache, and the
// configuration restored afterwards.
// Serves the library directory `dir` at `prefix` as a data server does: its
// version.json records the digest of every other file, as the converter
// writes it.
void publish(pelm_nuclide_test::HttpTestServer& server, const fs::path& dir, const std::string& prefix) {
  // version.json is read first and then extended with the SHA-256 hex digest of every other file
  // under "files". It is served last, after the loop, so the published record carries digests
  // matching the bytes served at prefix/name.
  nlohmann::json version = nlohmann::json::parse(pelm_nuclide_test::read_bytes(dir / "version.json"));
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const std::string bytes = pelm_nuclide_test::read_bytes(e.path());
    // version.json itself is skipped here, since its own digest cannot sit inside it.
    if (name == "version.json") continue;
    version["files"][name] = kova::sha256::hex(bytes);
    server.put(prefix + "/" + name, bytes);
  }
  server.put(prefix + "/version.json", version.dump());
}

// Members initialise in declaration order. lib uses tmp.path and sources uses lib, so reordering
// these fields would read an unset path.
struct NuclideCache : ::testing::Test {
  pelm_nuclide_test::TempDir tmp;
  fs::path lib = tmp.path / "lib";
  nuc::SourceMap sources{{"Fe56", lib.string()}};
  // with_config hands its lambda the live Config, and returning c by value keeps a copy for
  // TearDown to put back.
  cfg::Config saved = cfg::with_config([](cfg::Config& c) { return c; });

  void SetUp() override {
    two_temperatures().write(lib / "Fe56.arrow");
    // Clearing first stops a nuclide cached by an earlier test under the same name and path from
    // being handed back.
    nuc::clear_nuclide_cache();
  }
  void TearDown() override {
    cfg::with_config([&](cfg::Config& c) { c = saved; });
    nuc::clear_nuclide_cache();
  }
};

}  // namespace

TEST_F(NuclideCache, NarrowerRequestsShareWiderOnesReload) {
  auto first = nuc::get_or_load_nuclide("Fe56", sources, xs_only({2}));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->data_path, (lib / "Fe56.arrow").string());

  // An identical scope is served from the cache as the very same object.
  auto same = nuc::get_or_load_nuclide("Fe56", sources, xs_only({2}));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->get(), first->get());

  // A full request reloads with the union; the first holder keeps its nuclide.
  auto full = nuc::get_or_load_nuclide("Fe56", sources, LoadScope{});
  ASSERT_TRUE(full) << full.error().message();
  // The wider scope loads a new object. The earlier shared pointer still holds its own
  // cross-sections-only nuclide, which the cache no longer serves.
  EXPECT_NE(full->get(), first->get());
  EXPECT_TRUE((*first)->load_scope.cross_sections_only);
  EXPECT_FALSE((*full)->load_scope.cross_sections_only);
  EXPECT_FALSE((*full)->fast_xs.empty());

  // Narrower again: the full nuclide, nothing read.
  auto narrow = nuc::get_or_load_nuclide("Fe56", sources, xs_only({102}));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->get(), full->get());
  // Canonical labels: "294K" is the loaded 294.
  auto kelvin = nuc::get_or_load_nuclide("Fe56", sources, temps({"294K"}));
  ASSERT_TRUE(kelvin) << kelvin.error().message();
  EXPECT_EQ(kelvin->get(), full->get());

  // Through a symbolic link: the same entry.
  fs::create_directory_symlink(lib, tmp.path / "link");
  nuc::SourceMap linked{{"Fe56", (tmp.path / "link").string()}};
  auto via_link = nuc::get_or_load_nuclide("Fe56", linked, LoadScope{});
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->get(), full->get());

  // After clearing, holders keep a usable nuclide and requests load afresh.
  nuc::clear_nuclide_cache();
  EXPECT_EQ((*full)->name, "Fe56");
  auto fresh = nuc::get_or_load_nuclide("Fe56", sources, LoadScope{});
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), full->get());
}

// A cross-sections-only conversion (no transport sections) gives a
// cross-sections-only nuclide under any scope, so a full request is served by
// the nuclide already loaded from it instead of reloading every time.
TEST_F(NuclideCache, CrossSectionsOnlyConversionIsShared) {
  NuclideDirLayout bare = two_temperatures();
  // Without products and distributions the directory holds cross sections alone, so every load
  // from it is cross-sections-only.
  bare.products.reset();
  bare.distributions.reset();
  bare.write(tmp.path / "bare" / "Fe56.arrow");
  const nuc::SourceMap bare_source{{"Fe56", (tmp.path / "bare").string()}};
  LoadScope every_xs;
  every_xs.cross_sections_only = true;
  struct Case {
    const char* what;
    LoadScope first, second;
  };
  // In each case the second request must reuse the first object. "cross sections then full" passes
  // only because the full request accepts a nuclide that has nothing further to load.
  const std::vector<Case> cases = {
      {"full then full", LoadScope{}, LoadScope{}},
      {"cross sections then full", every_xs, LoadScope{}},
      {"full then cross sections", LoadScope{}, xs_only({2})},
      {"full then a loaded temperature", LoadScope{}, temps({"600K"})},
  };
  for (const auto& c : cases) {
    nuc::clear_nuclide_cache();
    auto first = nuc::get_or_load_nuclide("Fe56", bare_source, c.first);
    ASSERT_TRUE(first) << c.what << ": " << first.error().message();
    auto second = nuc::get_or_load_nuclide("Fe56", bare_source, c.second);
    ASSERT_TRUE(second) << c.what << ": " << second.error().message();
    EXPECT_EQ(first->get(), second->get()) << c.what;
    // Even after a full request the nuclide reports cross_sections_only, since that is all the
    // directory gives.
    EXPECT_TRUE((*second)->load_scope.cross_sections_only) << c.what;
  }
  // An MT-filtered load still gives way to a request for every reaction.
  nuc::clear_nuclide_cache();
  auto few = nuc::get_or_load_nuclide("Fe56", bare_source, xs_only({2}));
  ASSERT_TRUE(few) << few.error().message();
  auto all = nuc::get_or_load_nuclide("Fe56", bare_source, LoadScope{});
  ASSERT_TRUE(all) << all.error().message();
  // An MT filter is narrower than every reaction, so the unfiltered request reloads, and its scope
  // carries no MT set.
  EXPECT_NE(few->get(), all->get());
  EXPECT_FALSE((*all)->load_scope.mts);
  // A half-converted directory is still refused by a full request.
  NuclideDirLayout half = two_temperatures();
  // Removing only distributions leaves a partly transport-ready directory, which a full load
  // refuses and whose error names the absent file.
  half.distributions.reset();
  half.write(tmp.path / "half" / "Fe56.arrow");
  auto refused = nuc::get_or_load_nuclide("Fe56", {{"Fe56", (tmp.path / "half").string()}}, LoadScope{});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("missing distributions.arrow"), std::string::npos)
      << refused.error().message();
}

TEST_F(NuclideCache, MissingTemperaturesAreSynthesised) {
  auto full = nuc::get_or_load_nuclide("Fe56", sources, LoadScope{});
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ((*full)->loaded_temperatures, (std::vector<std::string>{"294", "600"}));

  // 450 and 500 lie between the loaded 294 and 600, so both are synthesised by blending and join
  // the original labels.
  auto warm = nuc::get_or_load_nuclide("Fe56", sources, temps({"450", "500"}));
  ASSERT_TRUE(warm) << warm.error().message();
  const auto& loaded = (*warm)->loaded_temperatures;
  for (auto t : {"294", "450", "500", "600"})
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), t), loaded.end()) << t;
  // 450 is now loaded, so the request reuses the same object.
  auto again = nuc::get_or_load_nuclide("Fe56", sources, temps({"450"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), warm->get());

  // 5000 lies beyond 600, so no blend is possible. The error is prefixed with the nuclide name.
  auto hot = nuc::get_or_load_nuclide("Fe56", sources, temps({"5000"}));
  ASSERT_FALSE(hot);
  EXPECT_TRUE(hot.error().message().starts_with("Fe56: ")) << hot.error().message();
  // The failed request cached nothing new.
  auto still = nuc::get_or_load_nuclide("Fe56", sources, temps({"450"}));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->get(), warm->get());
}

TEST_F(NuclideCache, Failures) {
  auto none = nuc::get_or_load_nuclide("Ni58", sources, LoadScope{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "No data file provided for nuclide 'Ni58'. Please supply a path for all nuclides.");
  nuc::SourceMap missing{{"Ni58", lib.string()}};
  // Ni58 is in the SourceMap, but the library directory holds no Ni58.arrow, so loading fails.
  EXPECT_FALSE(nuc::get_or_load_nuclide("Ni58", missing, LoadScope{}));  // lib/Ni58.arrow does not exist

  // Resetting Config to its default leaves no configured source, so every name-only lookup below
  // fails.
  cfg::with_config([](cfg::Config& c) { c = cfg::Config{}; });
  EXPECT_EQ(nuc::load_nuclide_for_python(std::nullopt, std::nullopt, std::nullopt).error().message(),
            "Either path or nuclide name is required");
  EXPECT_EQ(nuc::load_nuclide_for_python(std::nullopt, "Fe56", std::nullopt).error().message(),
            "No path provided and nuclide 'Fe56' not found in Config. Call kova.set_cross_section_data first or provide "
            "a path.");

  // from_name gives a nuclide holding only its name. With no Config, its accessors return nullopt
  // or empty lists instead of loading, and the explicit auto-loads fail with the messages below.
  auto empty = nuc::Nuclide::from_name("Fe56");
  EXPECT_EQ(nuc::get_element(empty), std::nullopt);
  EXPECT_EQ(nuc::get_mass_number(empty), std::nullopt);
  EXPECT_TRUE(nuc::get_available_temperatures(empty).empty());
  EXPECT_TRUE(empty.loaded_temperatures.empty());
  EXPECT_EQ(nuc::auto_load_from_config(empty, "Fe56", std::nullopt).error().message(),
            "No configuration found for nuclide 'Fe56'. Call kova.set_cross_section_data to configure data sources.");
  EXPECT_EQ(nuc::auto_load_additional_temperature(empty, "Fe56", "294").error().message(),
            "No configuration found for nuclide 'Fe56' to load additional temperature");
  // The same through the members of Nuclide.
  EXPECT_EQ(empty.get_element(), std::nullopt);
  EXPECT_EQ(empty.get_atomic_number(), std::nullopt);
  EXPECT_TRUE(empty.get_available_temperatures().empty());
  EXPECT_EQ(empty.auto_load_from_config("Fe56", "294").error().message(),
            "No configuration found for nuclide 'Fe56'. Call kova.set_cross_section_data to configure data sources.");
  EXPECT_EQ(empty.auto_load_additional_temperature("Fe56", "294").error().message(),
            "No configuration found for nuclide 'Fe56' to load additional temperature");
}

TEST_F(NuclideCache, ADirectoryServesOnlyTheNuclideItHolds) {
  // An isomer is written beside Fe56 in the same directory, so each nuclide's file must be told
  // apart by the nuclide it holds.
  NuclideDirLayout isomer = nuclide_model_test::simple_layout();
  isomer.name = "Am242_m1";
  isomer.z = 95;
  isomer.a = 242;
  isomer.write(lib / "Am242_m1.arrow");
  const fs::path fe = lib / "Fe56.arrow";
  const fs::path am = lib / "Am242_m1.arrow";
  struct Case {
    const char* asked;
    fs::path source;
    const char* error;  // empty: loads
  };
  // The error column gives the expected substring, and an empty one means the load succeeds.
  // "Am242m" and "Am242m1" both resolve to isomeric state 1 and load. "Am242" means the ground
  // state and is refused.
  const Case cases[] = {
      {"Fe56", fe, ""},
      {"Al27", fe, "nuclide.arrow holds Fe56 (Z=26, A=56, ground state), not Al27 (Z=13, A=27, ground state)"},
      {"Fe57", fe, "not Fe57 (Z=26, A=57, ground state)"},
      {"Am242_m1", am, ""},
      {"Am242m", am, ""},
      {"Am242m1", am, ""},
      {"Am242", am, "holds Am242_m1 (Z=95, A=242, isomeric state 1), not Am242 (Z=95, A=242, ground state)"},
      {"Am242_m2", am, "not Am242_m2 (Z=95, A=242, isomeric state 2)"},
  };
  for (const auto& c : cases) {
    nuc::clear_nuclide_cache();
    // Both entry points get the same request. Each must succeed or fail alike, and any error must
    // name the source path.
    auto cached = nuc::get_or_load_nuclide(c.asked, nuc::SourceMap{{c.asked, c.source.string()}}, LoadScope{});
    auto python = nuc::load_nuclide_for_python(c.source.string(), c.asked, std::nullopt);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(cached) << c.asked << ": " << cached.error().message();
      EXPECT_TRUE(python) << c.asked << ": " << python.error().message();
      continue;
    }
    ASSERT_FALSE(cached) << c.asked;
    ASSERT_FALSE(python) << c.asked;
    for (const auto& message : {cached.error().message(), python.error().message()}) {
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      EXPECT_NE(message.find(c.source.string()), std::string::npos) << message;
    }
  }
}

TEST_F(NuclideCache, LoadsForPythonAndAutoLoads) {
  // Given the nuclide's own file path and no name, the loader reads the name from the data.
  auto direct = nuc::load_nuclide_for_python((lib / "Fe56.arrow").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->name, "Fe56");
  // A directory plus a name plus a temperature set loads only 294, leaving 600 unread.
  auto named = nuc::load_nuclide_for_python(lib.string(), "Fe56", std::set<std::string>{"294"});
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->loaded_temperatures, (std::vector<std::string>{"294"}));

  // With lib as the cross-section source in Config, nuclides created by name can load themselves
  // on demand.
  cfg::with_config([&](cfg::Config& c) {
    c = cfg::Config{};
    c.set_cross_section(lib.string());
  });
  auto n = nuc::Nuclide::from_name("Fe56");
  // Asking an unloaded nuclide for its mass number triggers a load from Config first.
  EXPECT_EQ(nuc::get_mass_number(n), 56u);  // auto-loads
  EXPECT_EQ(nuc::get_atomic_number(n), 26u);
  EXPECT_EQ(nuc::get_available_temperatures(n), (std::vector<std::string>{"294", "600"}));

  auto cold = nuc::Nuclide::from_name("Fe56");
  // "294K" canonicalises to the stored label "294".
  ASSERT_TRUE(nuc::auto_load_from_config(cold, "Fe56", "294K"));
  EXPECT_EQ(cold.loaded_temperatures, (std::vector<std::string>{"294"}));
  // An added temperature merges into the same nuclide, keeping 294 as well.
  ASSERT_TRUE(nuc::auto_load_additional_temperature(cold, "Fe56", "600K"));
  EXPECT_EQ(cold.loaded_temperatures, (std::vector<std::string>{"294", "600"}));
  // A failed reload leaves the nuclide as it was.
  EXPECT_FALSE(nuc::auto_load_additional_temperature(cold, "Fe56", "5000"));
  EXPECT_EQ(cold.loaded_temperatures, (std::vector<std::string>{"294", "600"}));

  // The members of Nuclide forward to the same operations.
  auto member = nuc::Nuclide::from_name("Fe56");
  EXPECT_EQ(member.get_mass_number(), 56u);  // auto-loads
  EXPECT_EQ(member.get_atomic_number(), 26u);
  EXPECT_EQ(member.get_element(), nuc::get_element(n));
  EXPECT_EQ(member.get_available_temperatures(), (std::vector<std::string>{"294", "600"}));
  auto warm = nuc::Nuclide::from_name("Fe56");
  ASSERT_TRUE(warm.auto_load_from_config("Fe56", "600"));
  EXPECT_EQ(warm.loaded_temperatures, (std::vector<std::string>{"600"}));
  // 600 was loaded first, yet the list reads 294 then 600, so labels are kept in ascending
  // temperature rather than load order.
  ASSERT_TRUE(warm.auto_load_additional_temperature("Fe56", "294K"));
  EXPECT_EQ(warm.loaded_temperatures, (std::vector<std::string>{"294", "600"}));
}

TEST_F(NuclideCache, AddressSourceDownloadsThenReads) {
  pelm_nuclide_test::HttpTestServer server;
  publish(server, lib / "Fe56.arrow", "/lib/Fe56.arrow");
  // getenv may return null, so the old value is kept as a string, where empty means unset and is
  // restored with unsetenv.
  const std::string old_env = std::getenv("PELM_CACHE_DIR") ? std::getenv("PELM_CACHE_DIR") : "";
  ::setenv("PELM_CACHE_DIR", (tmp.path / "cache").c_str(), 1);
  nuc::SourceMap remote{{"Fe56", server.base() + "/lib/Fe56.arrow"}};
  ::testing::internal::CaptureStdout();
  auto n = nuc::get_or_load_nuclide("Fe56", remote, LoadScope{});
  ::testing::internal::GetCapturedStdout();
  // The variable is restored before the asserts, because a failing ASSERT returns at once and
  // would leave it pointing at the temporary cache.
  if (old_env.empty()) ::unsetenv("PELM_CACHE_DIR");
  else ::setenv("PELM_CACHE_DIR", old_env.c_str(), 1);
  ASSERT_TRUE(n) << n.error().message();
  // The data path is the downloaded copy under PELM_CACHE_DIR, named after the last segment of the
  // URL.
  EXPECT_EQ((*n)->data_path, (tmp.path / "cache" / "Fe56.arrow").string());
  EXPECT_EQ((*n)->loaded_temperatures, (std::vector<std::string>{"294", "600"}));
}

TEST_F(NuclideCache, ADownloadedCopyThatFailsToLoadIsFetchedAgain) {
  pelm_nuclide_test::HttpTestServer server;
  publish(server, lib / "Fe56.arrow", "/lib/Fe56.arrow");
  const std::string old_env = std::getenv("PELM_CACHE_DIR") ? std::getenv("PELM_CACHE_DIR") : "";
  ::setenv("PELM_CACHE_DIR", (tmp.path / "cache").c_str(), 1);
  const fs::path cached = tmp.path / "cache" / "Fe56.arrow";
  nuc::SourceMap remote{{"Fe56", server.base() + "/lib/Fe56.arrow"}};
  // Each call clears the in-memory cache, so every load goes through the disk cache or the server.
  auto load = [&] {
    nuc::clear_nuclide_cache();
    ::testing::internal::CaptureStdout();
    auto n = nuc::get_or_load_nuclide("Fe56", remote, LoadScope{});
    ::testing::internal::GetCapturedStdout();
    return n;
  };
  ASSERT_TRUE(load());
  // The cached reactions.arrow loses its second half (a disk fault, or an
  // older build's download cut short).
  const std::string whole = pelm_nuclide_test::read_bytes(cached / "reactions.arrow");
  // The cached reactions.arrow is cut to half its bytes so that loading from the copy fails.
  pelm_nuclide_test::write_bytes(cached / "reactions.arrow", whole.substr(0, whole.size() / 2));
  auto broken = load();
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("was removed, so the next call downloads it again"), std::string::npos)
      << broken.error().message();
  // The whole cached directory is gone, not just the damaged file.
  EXPECT_FALSE(fs::exists(cached));
  server.clear_requests();
  auto again = load();
  if (old_env.empty()) ::unsetenv("PELM_CACHE_DIR");
  else ::setenv("PELM_CACHE_DIR", old_env.c_str(), 1);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(server.requests().empty());
  // The refetched file matches the original bytes exactly.
  EXPECT_EQ(pelm_nuclide_test::read_bytes(cached / "reactions.arrow"), whole);
}

// A cached version.json whose "sizes" gives a file something that is no byte
// count is a damaged record, named with its entry wherever it is met.  With
// every file cached, the load refuses it and the copy is removed, so the next
// call fetches it again; with a file still to fetch, the copy is fetched
// again whole at once, with a notice.  Served so, it is never cached.
TEST_F(NuclideCache, ACachedRecordGivingASizeThatIsNoByteCountIsFetchedAgain) {
  pelm_nuclide_test::HttpTestServer server;
  publish(server, lib / "Fe56.arrow", "/lib/Fe56.arrow");
  const fs::path cache = tmp.path / "cache";
  const fs::path cached = cache / "Fe56.arrow";
  const fs::path record = cached / "version.json";
  nuc::SourceMap remote{{"Fe56", server.base() + "/lib/Fe56.arrow"}};
  std::string printed;
  auto load = [&](const LoadScope& scope) {
    nuc::clear_nuclide_cache();
    ::testing::internal::CaptureStdout();
    auto n = nuc::get_or_load_nuclide("Fe56", remote, scope);
    printed = ::testing::internal::GetCapturedStdout();
    return n;
  };
  struct Case {
    const char* size;   // the JSON text "sizes" gives energy.arrow
    const char* shown;  // the value as the error gives it
    bool every_file;    // every file of a full load is cached
  };
  // The size values are a negative number, a string, a fraction, and an integer too large for an
  // unsigned 64-bit type. The JSON parser reads that last one as a floating value, which is why
  // the error shows it in exponent form.
  const Case cases[] = {
      {"-1", "-1", true},
      {"\"x\"", "\"x\"", true},
      {"1.5", "1.5", false},
      {"18446744073709551616", "1.8446744073709552e+19", false},
  };
  // The record with "sizes" giving energy.arrow the JSON text `size`.
  auto spoiled = [](std::string text, const std::string& size) {
    // The "sizes" entry is inserted before the last '}', so the text must be a JSON object closed
    // by that brace. For example, {"a":1} becomes {"a":1,"sizes": {"energy.arrow": -1}}.
    text.insert(text.rfind('}'), ",\"sizes\": {\"energy.arrow\": " + size + "}");
    return text;
  };
  auto run = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.size);
      fs::remove_all(cache);
      // A full load caches every file. An xs_only load leaves some files still to fetch, which
      // sends a later full load down the re-download path.
      ASSERT_TRUE(load(c.every_file ? LoadScope{} : xs_only({2})));
      const std::string healthy = pelm_nuclide_test::read_bytes(record);
      pelm_nuclide_test::write_bytes(record, spoiled(healthy, c.size));
      const std::string said = record.string() + ": its \"sizes\" gives " + c.shown +
                               " for \"energy.arrow\", which is not a byte count";
      auto n = load(LoadScope{});
      if (c.every_file) {
        ASSERT_FALSE(n);
        // rfind(said, 0) == 0 tests that the message begins with said.
        EXPECT_EQ(n.error().message().rfind(said, 0), 0u) << n.error().message();
        EXPECT_NE(n.error().message().find("(" + said + ") and was removed, so the next call downloads it again"),
                  std::string::npos)
            << n.error().message();
        EXPECT_FALSE(fs::exists(cached));
        // The damaged copy was removed, so this second load downloads a fresh one.
        n = load(LoadScope{});
      } else {
        // With files still to fetch, the load succeeds after fetching the whole copy again and
        // prints this notice.
        EXPECT_NE(printed.find("Cached data at " + cached.string() + " has a damaged record (" + said +
                               "); re-downloading it."),
                  std::string::npos)
            << printed;
      }
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(pelm_nuclide_test::read_bytes(record), healthy);
    }
    // Served so, the record is refused at the download: nothing is cached.
    const std::string served = spoiled(pelm_nuclide_test::read_bytes(record), "-1");
    fs::remove_all(cache);
    // put replaces what the server holds at that path, so the next download receives the spoiled
    // record.
    server.put("/lib/Fe56.arrow/version.json", served);
    auto n = load(LoadScope{});
    ASSERT_FALSE(n);
    // The message counts the bytes of the served text and says nothing was cached.
    EXPECT_EQ(n.error().message(),
              server.base() + "/lib/Fe56.arrow/version.json: the download is damaged: " +
                  std::to_string(served.size()) +
                  " bytes of a record of which its \"sizes\" gives -1 for \"energy.arrow\", which is not a byte count. "
                  "Nothing was cached from it; the next call fetches it again.");
    EXPECT_FALSE(fs::exists(cached));
  };
  const char* old_env = std::getenv("PELM_CACHE_DIR");
  // Here an optional tells an unset variable apart from an empty one, so restoring is exact.
  const std::optional<std::string> old = old_env ? std::optional<std::string>(old_env) : std::nullopt;
  ::setenv("PELM_CACHE_DIR", cache.c_str(), 1);
  // The asserts inside run return only from the lambda, so the restore below runs even when a case
  // fails.
  run();
  if (old) ::setenv("PELM_CACHE_DIR", old->c_str(), 1);
  else ::unsetenv("PELM_CACHE_DIR");
}
