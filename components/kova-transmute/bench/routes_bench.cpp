// How fast a production-route search walks a chain of wide fan-out: A is
// irradiated into B, and B and C decay into each other by K modes each, so
// the paths of n decay links number K^n.  Three searches are timed:
//
//   routes   the routes to B over one reaction and two decays (1 + K^2 of
//            them, 996,005 at the default K, about the answer of a chain
//            whose nuclides decay by a thousand modes): recording, sharing and
//            ordering a large answer, held compactly as the Python getter
//            takes it (find_production_routes) and spelled out
//            (get_production_routes), with the peak resident set each raises;
//   no way   a product the chain never reaches, over one reaction and three
//            decays (1 + K + K^2 + K^3 links followed, nothing recorded):
//            the pace of the walk itself, and what RouteBounds::followed
//            links take at that pace;
//   bound    with --bound only: a product never reached over 63 decays, a
//            walk that goes on until it has followed RouteBounds::followed
//            links and is refused: its CPU time (minutes).
//
//   kova-transmute-routes-bench [K for routes] [K for no way] [--bound]   (default 998 300)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova_transmute/run/results.hpp"

namespace {

namespace res = kova_transmute::results;

kova::chain::ChainReaction edge(std::string type, std::string target, double ratio) {
  kova::chain::ChainReaction r;
  r.type = std::move(type);
  r.target = std::move(target);
  r.branching_ratio = ratio;
  return r;
}

res::TransmutationResults loop_of(int k) {
  auto chain = std::make_shared<kova::chain::ChainMap>();
  kova::chain::ChainNuclide a("A"), b("B"), c("C");
  a.reactions = {edge("(n,gamma)", "B", 1.0)};
  b.half_life = 10.0;
  c.half_life = 10.0;
  for (int i = 0; i < k; ++i) {
    b.decay_modes.push_back(edge("beta-", "C", 1.0 / k));
    c.decay_modes.push_back(edge("beta-", "B", 1.0 / k));
  }
  chain->emplace("A", std::move(a));
  chain->emplace("B", std::move(b));
  chain->emplace("C", std::move(c));
  auto r = res::TransmutationResults::create({1000.0});
  r.chain = std::move(chain);
  pelm_materials::material::Material m;
  m.composition = {{"A", 0.05}};
  m.density_units = pelm_materials::material::DensityUnits::Sum;
  m.temperature = "294";
  r.add_initial(1, m, {1e14});
  res::StepRateTable table;
  table["A"]["(n,gamma)"] = {kova::matrix::EdgeRate{"B", 1e-10}};
  r.add_step_rates(1, table);
  m.composition = {{"A", 0.05}, {"B", 1e-9}};
  r.add_step(1, m);
  return r;
}

// The number of routes an answer holds; the largest count for a refusal.
template <typename Answer>
std::size_t count_of(const Answer& answer) {
  if constexpr (requires { answer.error(); }) {
    return answer ? count_of(*answer) : std::numeric_limits<std::size_t>::max();
  } else if constexpr (requires { answer->routes; }) {
    return answer ? answer->routes.size() : 0;
  } else {
    return answer ? answer->size() : 0;
  }
}

// A figure of /proc/self/status in bytes: the resident set (VmRSS) or its
// peak (VmHWM); and the peak's reset to what is resident now (Linux:
// clear_refs 5), so that each search's peak is its own.
std::size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Timing {
  std::size_t routes = 0;
  double seconds = 0.0;
  std::size_t peak = 0;  // bytes the search raised the resident set by, at its highest
};

template <typename Search>
Timing timed(Search&& search) {
  reset_peak_resident();
  const std::size_t before = status_bytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const std::size_t routes = count_of(search());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t peak = status_bytes("VmHWM");
  return {routes, seconds, peak > before ? peak - before : 0};
}

// The quickest of three tries, with the largest peak.
template <typename Search>
Timing quickest(Search&& search) {
  Timing best = timed(search);
  for (int i = 0; i < 2; ++i) {
    const Timing t = timed(search);
    if (t.seconds < best.seconds) best.seconds = t.seconds;
    best.peak = std::max(best.peak, t.peak);
  }
  return best;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool bound = false;
  std::erase_if(args, [&](const std::string& a) { return a == "--bound" && (bound = true); });
  const long wide = args.size() > 0 ? std::atol(args[0].c_str()) : 998;
  const long narrow = args.size() > 1 ? std::atol(args[1].c_str()) : 300;
  if (wide <= 0 || narrow <= 0 || wide > 100000 || narrow > 100000) {
    std::fprintf(stderr, "usage: %s [K for routes] [K for no way] [--bound]   (1 to 100000 each)\n", argv[0]);
    return 2;
  }
  {
    const auto r = loop_of(static_cast<int>(wide));
    const double expected = 1.0 + static_cast<double>(wide) * static_cast<double>(wide);
    const Timing compact = quickest([&] { return r.find_production_routes(1, "B", 0, 1, 2); });
    const Timing spelled = quickest([&] { return r.get_production_routes(1, "B", 0, 1, 2); });
    for (const auto& [form, t] : {std::pair{"held compactly", compact}, std::pair{"spelled out", spelled}}) {
      const std::string row = fmt::format("production routes, {} of them, {}", t.routes, form);
      std::printf("%s (expected %.0f): %.3f s, %.0f ns a route, peak resident set +%.0f MB (%.0f bytes a route)\n",
                  row.c_str(), expected, t.seconds, 1e9 * t.seconds / expected, static_cast<double>(t.peak) / 1e6,
                  static_cast<double>(t.peak) / expected);
      std::printf("summary: %s | %.3f s, +%.0f MB | - | -\n", row.c_str(), t.seconds, static_cast<double>(t.peak) / 1e6);
    }
  }
  {
    const auto r = loop_of(static_cast<int>(narrow));
    const Timing t = quickest([&] { return r.get_production_routes(1, "Z", 0, 1, 3); });
    const double k = static_cast<double>(narrow);
    const double links = 1.0 + k + k * k + k * k * k;
    const double followed = static_cast<double>(res::RouteBounds{}.followed);
    const std::string row = fmt::format("route search reaching nothing, {:.3g} links", links);
    std::printf("%s (%zu routes): %.3f s, %.1f ns a link: %.3g links (the bound) in %.1f minutes\n", row.c_str(),
                t.routes, t.seconds, 1e9 * t.seconds / links, followed, followed * t.seconds / links / 60.0);
    std::printf("summary: %s | %.1f ns a link | - | -\n", row.c_str(), 1e9 * t.seconds / links);
  }
  if (bound) {
    const auto r = loop_of(1000);
    const double start = cpu_seconds();
    const auto got = r.find_production_routes(1, "Z", 0, 1, 63);
    const double minutes = (cpu_seconds() - start) / 60.0;
    const std::string row = fmt::format("route search to its bound of {} links followed", res::RouteBounds{}.followed);
    std::printf("%s: %.1f CPU minutes (%s)\n", row.c_str(), minutes,
                got ? "answered" : got.error().message().c_str());
    std::printf("summary: %s | %.1f CPU minutes | - | -\n", row.c_str(), minutes);
  }
  return 0;
}
