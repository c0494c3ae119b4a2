// Where a call's results live and whether they fit: histories in memory or
// on disk (the same answers either way), the estimate made before any work,
// the choice between memory and disk, the refusal of what fits nowhere, and
// an allocation that fails in the store.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/common/float_block.hpp"
#include "kova/common/machine.hpp"
#include "kova/common/out_of_memory.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/run/results_size.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"
#include "transmute_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace transmute_test;
using kova::float_block::Storage;
using kova::machine::Room;
using kova::machine::ScopedRoom;
using kova_transmute::results::MaterialHistory;
using kova_transmute::results::TransmutationResults;
using kova_transmute::results_size::Factors;
using pelm_materials::material::Material;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A fresh directory for temporary files, removed after the test: what it
// holds and how many of its files are mapped.
struct Scratch : section_rows::ScratchDir {
  const fs::path& dir = path;
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
  std::size_t mappings() const { return kova::float_block::testing::mappings_in(dir); }
};

// The test hook off again, whatever the test did.
struct NoFailures {
  ~NoFailures() { kova::float_block::testing::fail_never(); }
};

// ------------------------------------------------------------------ histories

Material start_of(std::uint32_t id, std::map<std::string, double> densities) {
  Material m = material(std::move(densities), {}, id);
  m.name = "sample";
  m.volume = 2.0;
  return m;
}

Material step_of(const Material& start, std::map<std::string, double> densities) {
  return Material::from_nuclide_densities_with(std::move(densities), start, {});
}

// Every answer of a history: sizes, each composition, each nuclide's density
// at each step and its evolution.
void expect_same_answers(const MaterialHistory& a, const MaterialHistory& b, const std::vector<std::string>& names) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto ca = a.composition(k), cb = b.composition(k);
    ASSERT_EQ(ca.size(), cb.size()) << "step " << k;
    for (std::size_t i = 0; i < ca.size(); ++i) {
      EXPECT_EQ(ca[i].first, cb[i].first);
      EXPECT_EQ(bits(ca[i].second), bits(cb[i].second));
    }
    EXPECT_EQ(a.material(k).composition, b.material(k).composition);
    for (const auto& name : names) {
      const auto da = a.density(k, name), db = b.density(k, name);
      ASSERT_EQ(da.has_value(), db.has_value()) << name << " at step " << k;
      if (da) {
        EXPECT_EQ(bits(*da), bits(*db)) << name << " at step " << k;
      }
    }
  }
  for (const auto& name : names) {
    const auto ea = a.evolution(name), eb = b.evolution(name);
    ASSERT_EQ(ea.size(), eb.size());
    for (std::size_t k = 0; k < ea.size(); ++k) EXPECT_EQ(bits(ea[k]), bits(eb[k])) << name << " at step " << k;
  }
}

TEST(FloatBlock, HistoriesOnDiskAnswerAsHistoriesInMemory) {
  Scratch scratch;
  const Storage disk = Storage::in_files(scratch.dir);
  const std::vector<std::string> names{"Co59", "Co60", "Fe56", "Ni60", "X"};
  const Material start = start_of(3, {{"Co59", 1.0}, {"Fe56", 2.0}});
  // Rows over four names; a nuclide appears, one leaves, one is never held.
  const std::size_t steps = 600;
  std::vector<double> densities(steps * 4);
  std::vector<char> held(steps * 4);
  std::vector<Material> stepped;
  for (std::size_t k = 0; k < steps; ++k) {
    std::map<std::string, double> d;
    const double x = std::exp(-1e-3 * static_cast<double>(k));
    const double row[4] = {x, (1.0 - x) * 0.5, 2.0, k % 7 == 0 ? 0.0 : 1e-20 * static_cast<double>(k)};
    for (std::size_t j = 0; j < 4; ++j) {
      const bool keep = j != 3 || k % 7 != 0;
      densities[k * 4 + j] = keep ? row[j] : 0.0;
      held[k * 4 + j] = keep;
      if (keep) d[names[j == 3 ? 3 : j]] = row[j];
    }
    stepped.push_back(step_of(start, d));
  }
  const std::vector<std::string> columns{"Co59", "Co60", "Fe56", "Ni60"};
  const auto in_memory = MaterialHistory::from_rows(start, columns, steps, densities, held);
  const auto on_disk = MaterialHistory::from_rows(start, columns, steps, densities, held, nullptr, disk);
  EXPECT_FALSE(in_memory.on_disk());
  EXPECT_TRUE(on_disk.on_disk());
  expect_same_answers(in_memory, on_disk, names);
  const auto packed = MaterialHistory::pack(start, stepped, disk);
  EXPECT_TRUE(packed.on_disk());
  expect_same_answers(in_memory, packed, names);
  // A copy lives in memory and answers the same.
  const MaterialHistory copy = on_disk;
  EXPECT_FALSE(copy.on_disk());
  expect_same_answers(in_memory, copy, names);
}

// ------------------------------------------------------------------ estimate and placement

Factors hundred_materials() {
  Factors f;
  f.materials = 100;
  f.steps = 1000;
  f.nuclides = 100 * 20;
  f.widest = 20;
  f.threads = 4;
  return f;
}

TEST(ResultsSize, BytesCountEachKindOfEntryOnce) {
  const auto b = kova_transmute::results_size::bytes(hundred_materials());
  EXPECT_EQ(b.blocks, 16'250'000u);                       // 1000 steps x 2000 nuclides x 8.125
  EXPECT_EQ(b.kept, 1'600'000u);                          // 100 x 1000 x 16
  EXPECT_EQ(b.working, 720'000u + 400'000u);              // 4 x 1000 x 20 x 9, and 100 x 1000 x 4
  EXPECT_EQ(b.writing, 650'000u);                         // 4 x 1000 x 20 x 8.125
  Factors copies = hundred_materials();
  copies.steps_to_copy = true;
  EXPECT_EQ(kova_transmute::results_size::bytes(copies).working, b.working + 100 * 1000 * 32);
  Factors replicas = hundred_materials();
  replicas.replicas = 30;
  const auto r = kova_transmute::results_size::bytes(replicas);
  // The replicas' blocks, which may live on disk as the compositions' do:
  // 2000 x 1000 x 30 x 8.125.
  EXPECT_EQ(r.blocks, b.blocks + 487'500'000u);
  // 2000 x 1000 x 96 and 100 x 1000 x 48 for the moments and their per-step
  // maps; each replica's drawn half-lives: 100 x 30 x 112 and 2000 x 30 x 8.125
  EXPECT_EQ(r.kept, b.kept + 192'000'000u + 4'800'000u + 336'000u + 487'500u);
  // four replicas stepped at once: their rows, 1000 steps x 20 x 9, and
  // their blocks while filled, 1000 x 20 x 8.125
  EXPECT_EQ(r.working, b.working + 4u * 1000u * 20u * 9u);
  EXPECT_EQ(r.writing, b.writing + 4u * 1000u * 20u * 65u / 8u);
}

TEST(ResultsSize, FactorsCountTheNuclidesEachMaterialReaches) {
  // A(n,gamma)B, B decays to C, D decays to A; E is outside the chain.
  const auto chain = chain_of({chain_nuclide("A", std::nullopt, {}, {edge("(n,gamma)", "B")}),
                               chain_nuclide("B", 10.0, {edge("beta-", "C")}), chain_nuclide("C"),
                               chain_nuclide("D", 5.0, {edge("beta-", "A")})});
  const Material a = material({{"A", 1.0}}), ad = material({{"A", 1.0}, {"D", 1.0}}), e = material({{"E", 1.0}});
  const std::vector<const Material*> materials{&a, &ad, &e, &a};
  using kova_transmute::request::Irradiation;
  using kova_transmute::request::TransmuteStep;
  const std::vector<TransmuteStep> cooling{{10.0, std::nullopt}, {10.0, std::nullopt}};
  const std::vector<TransmuteStep> irradiated{{10.0, Irradiation{0, 1e10}}, {10.0, std::nullopt}, {5.0, std::nullopt}};
  const std::vector<TransmuteStep> no_flux{{10.0, Irradiation{0, 0.0}}};
  struct Case {
    const char* name;
    const std::vector<TransmuteStep>* steps;
    std::uint64_t nuclides, widest;
  };
  for (const auto& c : std::vector<Case>{
           {"cooling: decays only", &cooling, 1 + 2 + 1 + 1, 2},   // A; A D; E; A
           {"irradiated", &irradiated, 3 + 4 + 1 + 3, 4},           // A B C; A B C D; E; A B C
           {"irradiated at no flux", &no_flux, 1 + 2 + 1 + 1, 2},
       }) {
    SCOPED_TRACE(c.name);
    const auto f = kova_transmute::results_size::factors(materials, *c.steps, *chain, std::nullopt, false);
    EXPECT_EQ(f.materials, 4u);
    EXPECT_EQ(f.steps, c.steps->size());
    EXPECT_EQ(f.nuclides, c.nuclides);
    EXPECT_EQ(f.widest, c.widest);
    EXPECT_EQ(f.replicas, 0u);
  }
  kova_transmute::uncertainty::UncertaintyRequest fixed;
  fixed.samples = 30;
  const auto with_30 = kova_transmute::results_size::factors(materials, cooling, *chain, fixed, false);
  EXPECT_EQ(with_30.replicas, 30u);
  EXPECT_FALSE(with_30.replicas_at_least);
  kova_transmute::uncertainty::UncertaintyRequest settle;
  settle.attribution = true;
  settle.sources = {kova_transmute::uncertainty::Source::HalfLife};
  const auto settling = kova_transmute::results_size::factors(materials, cooling, *chain, settle, false);
  EXPECT_EQ(settling.replicas, 128u);
  EXPECT_TRUE(settling.replicas_at_least);
  EXPECT_EQ(settling.sources, 1u);
}

Room plenty() {
  Room r;
  r.physical = 64 * GiB;
  r.threads = 64;
  r.temporary_directory = "/scratch";
  r.disk = 500 * GiB;
  return r;
}

TEST(ResultsSize, ResultsGoToMemoryToDiskOrNowhere) {
  // 16.25 MB of blocks, 1.6 MB kept, 1.12 MB working and 0.65 MB written at once: 18.97 MB in all.
  const Factors f = hundred_materials();
  enum class Where { memory, disk, nowhere };
  struct Case {
    const char* name;
    Room room;
    Where where;
    const char* bound = nullptr;  // named by the refusal
  };
  auto with = [](auto change) {
    Room r = plenty();
    change(r);
    return r;
  };
  const std::vector<Case> cases{
      {"plenty", plenty(), Where::memory},
      {"memory tight, disk free", with([](Room& r) { r.physical = 40 * MiB; }), Where::disk},
      {"memory tight, disk full", with([](Room& r) { r.physical = 40 * MiB; r.disk = 10 * MiB; }), Where::memory},
      {"memory short, disk free", with([](Room& r) { r.physical = 20 * MiB; }), Where::disk},
      {"memory short, disk full", with([](Room& r) { r.physical = 20 * MiB; r.disk = 10 * MiB; }), Where::nowhere,
       "the physical memory available"},
      {"memory short, disk unknown", with([](Room& r) { r.physical = 20 * MiB; r.disk.reset(); }), Where::nowhere},
      {"cgroup limit", with([](Room& r) { r.cgroup = 20 * MiB; r.disk = 10 * MiB; }), Where::nowhere,
       "the memory cgroup's limit"},
      {"cgroup limit, disk free", with([](Room& r) { r.cgroup = 20 * MiB; }), Where::disk},
      // Files mapped shared are not private data: RLIMIT_DATA leaves them be.
      {"data limit", with([](Room& r) { r.data = 15 * MiB; }), Where::disk},
      {"data limit, too small even so", with([](Room& r) { r.data = 3 * MiB; }), Where::nowhere,
       "RLIMIT_DATA, set by ulimit -d"},
      // Threads yet to start commit their stacks and heaps first (16 MiB each).
      {"data limit, pool to start", with([](Room& r) { r.data = 55 * MiB; r.threads = 1; }), Where::nowhere},
      {"data limit, pool started", with([](Room& r) { r.data = 60 * MiB; r.threads = 4; }), Where::memory},
      // A mapping takes address space whether or not it is a file.
      {"address space", with([](Room& r) { r.address_space = 200 * MiB; }), Where::nowhere,
       "RLIMIT_AS, set by ulimit -v"},
      // Each of the four threads may map a further heap of 64 MiB.
      {"address space enough", with([](Room& r) { r.address_space = 310 * MiB; }), Where::memory},
      {"address space without the threads' heaps", with([](Room& r) { r.address_space = 250 * MiB; }),
       Where::nowhere, "all of which the worker threads' stacks and heaps may take"},
      // A pool that has yet to start takes address space for its threads,
      // and its data library's arena where there is room for one.
      {"pool to start", with([](Room& r) { r.address_space = 1600 * MiB; r.threads = 1; }), Where::nowhere,
       "of which the worker threads' stacks and heaps may take 1568669696 bytes"},
      {"pool started", with([](Room& r) { r.address_space = 1600 * MiB; r.threads = 4; }), Where::memory},
      {"pool to start in little address space", with([](Room& r) { r.address_space = 560 * MiB; r.threads = 1; }),
       Where::memory},
      // The resident budget: by default an eighth of the memory available
      // (or of the cgroup's room), else what KOVA_MEMORY_BUDGET says.
      {"default budget below the results", with([](Room& r) { r.physical = 140 * MiB; }), Where::disk},
      {"default budget above the results", with([](Room& r) { r.physical = 160 * MiB; }), Where::memory},
      {"default budget of the cgroup", with([](Room& r) { r.cgroup = 140 * MiB; }), Where::disk},
      {"budget set below the results", with([](Room& r) { r.budget = "18 MB"; }), Where::disk},
      {"budget set to the results", with([](Room& r) { r.budget = "18970000"; }), Where::memory},
      {"budget set in binary units", with([](Room& r) { r.budget = "18MiB"; }), Where::disk},
      {"budget set above memory", with([](Room& r) { r.budget = "1GB"; r.physical = 40 * MiB; }), Where::memory},
      // However much memory there is, the default budget is at most 1 GiB.
      {"default budget at most 1 GiB", with([](Room& r) { r.physical = 1024 * GiB; r.budget = std::nullopt; }),
       Where::memory},
      {"budget set, disk full", with([](Room& r) { r.budget = "1MB"; r.disk = 10 * MiB; }), Where::memory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = kova_transmute::results_size::place(f, c.room);
    if (c.where == Where::nowhere) {
      ASSERT_FALSE(placed);
      EXPECT_TRUE(placed.error().is_out_of_memory());
      const std::string& m = placed.error().message();
      EXPECT_NE(m.find("would take about 18970000 bytes (0.0 GiB): 100 materials x 1000 steps x 20 nuclides "
                       "reachable on average x 8.125 bytes per nuclide and step, 16 bytes per material and step, and "
                       "1120000 bytes of working memory while it runs"),
                std::string::npos)
          << m;
      if (c.bound) {
        EXPECT_NE(m.find(c.bound), std::string::npos) << m;
      }
      continue;
    }
    ASSERT_TRUE(placed) << placed.error().message();
    EXPECT_EQ(placed->in_files(), c.where == Where::disk);
    if (c.where == Where::disk) {
      EXPECT_EQ(placed->directory(), fs::path("/scratch"));
    }
  }
}

// A budget that is not a size is refused, naming the setting and the text.
TEST(ResultsSize, ABudgetThatIsNotASizeIsRefused) {
  for (const char* text : {"two gigabytes", "2 GBs", "-1GB", "1e9", "", "GB", "1.5.2MB"}) {
    Room room = plenty();
    room.budget = text;
    const auto placed = kova_transmute::results_size::place(hundred_materials(), room);
    ASSERT_FALSE(placed) << text;
    EXPECT_FALSE(placed.error().is_out_of_memory()) << text;
    EXPECT_EQ(placed.error().message(),
              fmt::format("KOVA_MEMORY_BUDGET must be a size such as 2GB, 1500MiB or 800000000 (bytes), got \"{}\"",
                          text));
  }
}

// A refusal is three short lines: the estimate, the room, what to change;
// the worker threads' share it names never exceeds the room.
TEST(ResultsSize, ARefusalIsThreeShortLinesAndTheThreadShareStaysWithinTheRoom) {
  for (const std::uint64_t room_mib : {100u, 200u, 250u, 1000u, 1400u}) {
    Room room = plenty();
    room.address_space = room_mib * MiB;
    room.threads = 1;
    Factors f = hundred_materials();
    f.materials = 2000;
    f.nuclides = 2000 * 20;
    f.threads = 8;
    const auto placed = kova_transmute::results_size::place(f, room);
    ASSERT_FALSE(placed) << room_mib;
    const std::string& m = placed.error().message();
    SCOPED_TRACE(m);
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 2);
    std::size_t longest = 0;
    for (std::size_t from = 0; from < m.size();) {
      const std::size_t to = std::min(m.find('\n', from), m.size());
      longest = std::max(longest, to - from);
      from = to + 1;
    }
    EXPECT_LT(longest, 400u);
    EXPECT_NE(m.find("\nThe process may use "), std::string::npos);
    EXPECT_NE(m.find("\nReduce the call: "), std::string::npos);
    std::smatch found;
    if (std::regex_search(m, found, std::regex("may take (\\d+) bytes"))) {
      EXPECT_LT(std::stoull(found[1]), room_mib * MiB);
    } else {
      EXPECT_NE(m.find("all of which the worker threads' stacks and heaps may take"), std::string::npos);
    }
  }
}

// The reductions a refusal proposes are the largest that fit, each alone.
TEST(ResultsSize, RefusalProposesTheLargestCallsThatFit) {
  Factors f = hundred_materials();
  f.replicas = 30;
  Room room = plenty();
  room.physical = 512 * MiB;
  room.disk = 100 * MiB;
  const auto placed = kova_transmute::results_size::place(f, room);
  ASSERT_FALSE(placed);
  const std::string& m = placed.error().message();
  EXPECT_NE(m.find("x 347.875 bytes per nuclide and step (8.125 for the composition, 8.125 for each of 30 replicas, 96 "
                   "for their moments), 64 bytes per material and step"),
            std::string::npos)
      << m;
  const auto fits = [&](Factors g) { return kova_transmute::results_size::place(g, room).has_value(); };
  const std::regex steps("store at most (\\d+) steps"), replicas("use at most (\\d+) replicas"),
      batches("in batches of at most (\\d+)");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(m, found, steps)) << m;
  const std::uint64_t s = std::stoull(found[1]);
  Factors g = f;
  g.steps = s;
  EXPECT_TRUE(fits(g));
  g.steps = s + 1;
  EXPECT_FALSE(fits(g));
  ASSERT_TRUE(std::regex_search(m, found, replicas)) << m;
  const std::uint64_t r = std::stoull(found[1]);
  EXPECT_NE(m.find(fmt::format("(DataUncertainty(samples={}))", r)), std::string::npos);
  g = f;
  g.replicas = r;
  EXPECT_TRUE(fits(g));
  g.replicas = r + 1;
  EXPECT_FALSE(fits(g));
  ASSERT_TRUE(std::regex_search(m, found, batches)) << m;
  const std::uint64_t b = std::stoull(found[1]);
  g = f;
  g.materials = b;
  g.nuclides = b * 20;
  EXPECT_TRUE(fits(g));
  g.materials = b + 1;
  g.nuclides = (b + 1) * 20;
  EXPECT_FALSE(fits(g));
  // Nothing smaller fits anywhere: the refusal says to make room instead.
  room.physical = 1 * MiB;
  room.disk = 0;
  const auto hopeless = kova_transmute::results_size::place(f, room);
  ASSERT_FALSE(hopeless);
  EXPECT_NE(hopeless.error().message().find("free memory or disk space, or raise the limit"), std::string::npos);
}

// ------------------------------------------------------------------ the driver

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;

// Co59 with its capture data loaded, over a pulsed schedule.
struct CobaltRun {
  std::vector<Material> materials;
  std::vector<TransmuteCase> cases;
  explicit CobaltRun(std::size_t count, std::size_t pulses = 40) {
    static const auto co59 = nuclide("Co59", {flat(102, 37.0)});
    for (std::size_t i = 0; i < count; ++i) {
      materials.push_back(material({{"Co59", 0.09 * (1.0 + 0.01 * static_cast<double>(i))}}, {co59},
                                   static_cast<std::uint32_t>(i + 1)));
      materials.back().volume = 1.0;
    }
    std::vector<TransmuteStep> steps;
    for (std::size_t k = 0; k < pulses; ++k) {
      steps.push_back({400.0, Irradiation{0, 1e14}});
      steps.push_back({1400.0, std::nullopt});
    }
    steps.push_back({3.15576e9, std::nullopt});
    for (auto& m : materials) {
      cases.push_back({std::nullopt, share_schedule({{{1.0, 1e6, 2e7}, {0.6, 0.4}, std::nullopt}}, steps), &m});
    }
  }
  kova::Result<TransmutationResults> run(const std::optional<kova_transmute::uncertainty::UncertaintyRequest>& request = {}) {
    return transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, request);
  }
  // A machine where the results fit in memory only tightly, so that their
  // compositions go to disk in `dir` (for the arena the call runs in).
  Room room_for_disk(const fs::path& dir,
                     const std::optional<kova_transmute::uncertainty::UncertaintyRequest>& request = {}) const {
    std::vector<const Material*> of;
    for (const auto& m : materials) of.push_back(&m);
    const auto f = kova_transmute::results_size::factors(of, cases.front().steps(), *cobalt_chain(), request, false);
    Room r = plenty();
    r.physical = 2 * kova_transmute::results_size::bytes(f).total() - 2;
    r.temporary_directory = dir;
    return r;
  }
};

TEST(ResultsSize, ACallTooLargeForMemoryRunsOnDiskWithTheSameAnswers) {
  Scratch scratch;
  CobaltRun in_memory(3), on_disk(3);
  auto a = in_memory.run();
  ASSERT_TRUE(a) << a.error().message();
  // One material stepped at a time: one block being written.
  auto b = kova::parallel::with_threads(1, [&] {
    const ScopedRoom room(on_disk.room_for_disk(scratch.dir));
    return on_disk.run();
  });
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(scratch.mappings(), 1u);
  EXPECT_EQ(scratch.entries(), 0u);
  const std::vector<std::string> names{"Co59", "Co60", "Ni60"};
  for (std::uint32_t id = 1; id <= 3; ++id) {
    SCOPED_TRACE(testing::Message() << "material " << id);
    EXPECT_FALSE(a->inventories.at(id).on_disk());
    ASSERT_TRUE(b->inventories.at(id).on_disk());
    expect_same_answers(a->inventories.at(id), b->inventories.at(id), names);
    const std::size_t steps = a->inventories.at(id).size();
    for (const auto& name : names) {
      const auto ea = a->get_nuclide_evolution(id, name), eb = b->get_nuclide_evolution(id, name);
      ASSERT_TRUE(ea && eb);
      for (std::size_t k = 0; k < steps; ++k) EXPECT_EQ(bits((*ea)[k]), bits((*eb)[k]));
    }
    for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{40}, steps - 2}) {
      const auto ra = a->get_production_routes(id, "Co60", step, 1, 3).value(),
                 rb = b->get_production_routes(id, "Co60", step, 1, 3).value();
      ASSERT_EQ(ra.has_value(), rb.has_value());
      if (!ra) continue;
      ASSERT_EQ(ra->size(), rb->size());
      for (std::size_t i = 0; i < ra->size(); ++i) {
        EXPECT_EQ((*ra)[i].text(), (*rb)[i].text());
        EXPECT_EQ(bits((*ra)[i].production), bits((*rb)[i].production));
      }
    }
  }
  // Released with the results.
  {
    [[maybe_unused]] const auto gone = std::move(*b);
  }
  EXPECT_EQ(scratch.mappings(), 0u);
}

// The replicas' inventories follow the budget as the compositions do: on
// disk beyond it, with the same answers.
TEST(ResultsSize, ReplicasBeyondTheBudgetLiveOnDiskWithTheSameAnswers) {
  Scratch scratch;
  kova_transmute::uncertainty::UncertaintyRequest request;
  request.samples = 5;
  CobaltRun in_memory(2), on_disk(2);
  auto a = in_memory.run(request);
  ASSERT_TRUE(a) << a.error().message();
  auto b = kova::parallel::with_threads(1, [&] {
    const ScopedRoom room(on_disk.room_for_disk(scratch.dir, request));
    return on_disk.run(request);
  });
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(scratch.entries(), 0u);
  for (std::uint32_t id = 1; id <= 2; ++id) {
    SCOPED_TRACE(testing::Message() << "material " << id);
    const auto& ea = a->ensembles.at(id).inventories;
    const auto& eb = b->ensembles.at(id).inventories;
    EXPECT_FALSE(ea.on_disk());
    EXPECT_TRUE(eb.on_disk());
    ASSERT_EQ(ea.size(), 5u);
    EXPECT_EQ(ea, eb);
    for (const std::size_t step : {std::size_t{1}, std::size_t{40}, std::size_t{81}}) {
      const auto ia = a->uncertainty_inventories(id, step), ib = b->uncertainty_inventories(id, step);
      ASSERT_TRUE(ia && ib);
      EXPECT_EQ(*ia, *ib);
      // The estimates read each replica's row from the file.
      const auto chain = cobalt_chain();
      const auto qa = a->derived_total(id, step, *chain, kova_transmute::derived::DerivedQuantity::activity());
      const auto qb = b->derived_total(id, step, *chain, kova_transmute::derived::DerivedQuantity::activity());
      ASSERT_TRUE(qa && qb && *qa && *qb);
      EXPECT_EQ(**qa, **qb);
      EXPECT_GT((*qa)->nominal, 0.0);
      const auto na = a->activity_uncertainty_by_nuclide(id, step, *chain);
      const auto nb = b->activity_uncertainty_by_nuclide(id, step, *chain);
      ASSERT_TRUE(na && nb && *na && *nb);
      EXPECT_EQ(**na, **nb);
    }
  }
  {
    [[maybe_unused]] const auto gone = std::move(*b);
  }
  EXPECT_EQ(scratch.mappings(), 0u);
}

TEST(ResultsSize, ACallThatFitsNowhereIsRefusedBeforeAnyWork) {
  // No cross-section source for Ni58: planning the call would fail on it.
  // The refusal comes first, so nothing was planned or loaded.
  Material nickel = material({{"Ni58", 0.09}}, {}, 1);
  const auto chain = chain_of({chain_nuclide("Ni58", std::nullopt, {}, {edge("(n,gamma)", "Ni59")}), chain_nuclide("Ni59")});
  std::vector<TransmuteStep> steps(1000, TransmuteStep{60.0, Irradiation{0, 1e14}});
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({{{1.0, 2e7}, {1.0}, std::nullopt}}, steps), &nickel}};
  const auto planned = transmute_materials(cases, chain, nullptr, {true, false}, std::nullopt);
  ASSERT_FALSE(planned);
  EXPECT_FALSE(planned.error().is_out_of_memory());
  EXPECT_NE(planned.error().message().find("no cross-section source is configured for Ni58"), std::string::npos);

  Room tiny = plenty();
  tiny.physical = 4000;
  tiny.disk = 0;
  const ScopedRoom room(tiny);
  const auto refused = transmute_materials(cases, chain, nullptr, {true, false}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_out_of_memory());
  EXPECT_NE(refused.error().message().find("1 material x 1000 steps x 2 nuclides reachable x 8.125 bytes"),
            std::string::npos)
      << refused.error().message();
  EXPECT_TRUE(nickel.nuclides.empty());
}

TEST(ResultsSize, AnAllocationThatFailsInTheStoreIsAnOutOfMemoryErrorOfItsMaterial) {
  Scratch scratch;
  NoFailures off;
  struct Case {
    const char* name;
    bool on_disk;
    std::size_t successes;  // blocks made before the failure (two per material)
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"memory, first material", false, 0, "could not allocate"},
           {"memory, second material", false, 2, "could not allocate"},
           {"disk", true, 1, "could not reserve"},
       }) {
    SCOPED_TRACE(c.name);
    CobaltRun run(4);
    kova::parallel::with_threads(1, [&] {
      std::optional<ScopedRoom> room;
      if (c.on_disk) room.emplace(run.room_for_disk(scratch.dir));
      kova::float_block::testing::fail_after(c.successes);
      const auto failed = run.run();
      kova::float_block::testing::fail_never();
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().is_out_of_memory());
      const std::string want = fmt::format("material {} (position {}): {}", c.successes / 2 + 1, c.successes / 2, c.message);
      EXPECT_EQ(failed.error().message().substr(0, want.size()), want) << failed.error().message();
    });
    // Nothing of the failed call stays mapped, and the next call runs.
    EXPECT_EQ(scratch.mappings(), 0u);
    auto again = run.run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->inventories.size(), 4u);
  }
}

}  // namespace
