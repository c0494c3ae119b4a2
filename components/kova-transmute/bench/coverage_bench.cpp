// How the data-uncertainty coverage measure's cost grows with the schedule:
// one case measured over two lengths of the same pulsed schedule (2 h pulses
// and 10 min dwells, then a century's cooling), its CPU (every thread
// included) the longer over the shorter.  The case has more uncovered
// channels than are solved each on its own, so the first-order estimate that
// ranks them runs too.  Four times the steps should cost at most five times
// the CPU.
//
//   kova-transmute-coverage-bench [short pulses] [long pulses]   (default 1000 4000)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova_transmute/uncertainty/quantity_coverage.hpp"

namespace {

namespace qc = kova_transmute::quantity_coverage;
namespace req = kova_transmute::request;

constexpr int CHANNELS = 80;  // beyond the 64 solved each on its own
constexpr double PULSE = 7200.0, DWELL = 600.0, CENTURY = 100 * 365.25 * 86400.0, FLUX = 8e14;

kova::chain::ChainReaction edge(std::string type, std::string target) {
  kova::chain::ChainReaction r;
  r.type = std::move(type);
  r.target = std::move(target);
  r.branching_ratio = 1.0;
  return r;
}

// A stable target T whose CHANNELS reactions each make their own product,
// with half-lives from ten seconds to three years, each product decaying
// into the next and the last into the stable S.
struct Case {
  std::shared_ptr<kova::chain::ChainMap> chain = std::make_shared<kova::chain::ChainMap>();
  std::vector<qc::CollapseRecord> records;
  std::set<qc::Channel> uncovered;
  pelm_materials::material::Material material;

  Case() {
    kova::chain::ChainNuclide target("T");
    kova::matrix::RateMap rates;
    for (int i = 0; i < CHANNELS; ++i) {
      const std::string kind = fmt::format("(n,x{})", i), product = fmt::format("P{}", i);
      target.reactions.push_back(edge(kind, product));
      rates["T"][kind] = (1.0 + (i * 37) % CHANNELS) * 1e-26;
      uncovered.insert({"T", kind});
      kova::chain::ChainNuclide p(product);
      p.half_life = std::pow(10.0, 1 + (i * 13) % 8);
      p.decay_modes = {edge("beta-", i + 1 < CHANNELS ? fmt::format("P{}", i + 1) : "S")};
      chain->emplace(product, std::move(p));
    }
    chain->emplace("T", std::move(target));
    chain->emplace("S", kova::chain::ChainNuclide("S"));
    records.push_back({std::move(rates), {}, chain});
    material.composition = {{"T", 0.06}};
    material.density_units = pelm_materials::material::DensityUnits::Sum;
    material.temperature = "294";
  }
};

std::vector<req::TransmuteStep> schedule(int pulses) {
  std::vector<req::TransmuteStep> steps;
  for (int k = 0; k < pulses; ++k) {
    steps.push_back({PULSE, req::Irradiation{0, FLUX}});
    steps.push_back({DWELL, std::nullopt});
  }
  steps.push_back({CENTURY, std::nullopt});
  return steps;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Timing {
  std::size_t steps = 0;
  double cpu = 0.0, wall = 0.0;
};

Timing measure(const Case& c, int pulses) {
  const auto steps = schedule(pulses);
  const double cpu = cpu_seconds();
  const auto wall = std::chrono::steady_clock::now();
  auto got = qc::measure(c.material, steps, c.records, *c.chain, {true, false}, c.uncovered, false);
  Timing t{steps.size(), cpu_seconds() - cpu,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count()};
  if (!got) {
    std::fprintf(stderr, "coverage measure failed: %s\n", got.error().message().c_str());
    std::exit(1);
  }
  if (got->channels.size() != static_cast<std::size_t>(CHANNELS)) {
    std::fprintf(stderr, "expected %d ranked channels, got %zu\n", CHANNELS, got->channels.size());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int shorter = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int longer = argc > 2 ? std::atoi(argv[2]) : 4000;
  if (shorter <= 0 || longer <= 0) {
    std::fprintf(stderr, "usage: %s [short pulses] [long pulses]\n", argv[0]);
    return 2;
  }
  const Case c;
  measure(c, 10);  // first use of the process-wide tables
  // The shorter schedule on both sides of the longer one, its lesser CPU kept.
  Timing a = measure(c, shorter);
  const Timing b = measure(c, longer);
  const Timing again = measure(c, shorter);
  if (again.cpu < a.cpu) a = again;
  const double ratio = b.cpu / a.cpu;
  const std::string row = fmt::format("coverage measure, {} uncovered channels", CHANNELS);
  const std::string figure = fmt::format("{} steps {:.2f} s CPU ({:.2f} s wall)", b.steps, b.cpu, b.wall);
  const std::string peer = fmt::format("{} steps {:.2f} s CPU ({:.2f} s wall)", a.steps, a.cpu, a.wall);
  const double steps_ratio = static_cast<double>(b.steps) / static_cast<double>(a.steps);
  std::printf("%s: %s; %s; %.2fx (goal: at most %.3gx the CPU for %.3gx the steps)\n", row.c_str(), figure.c_str(),
              peer.c_str(), ratio, 1.25 * steps_ratio, steps_ratio);
  std::printf("summary: %s | %s | %s | %.2fx\n", row.c_str(), figure.c_str(), peer.c_str(), ratio);
  return 0;
}
