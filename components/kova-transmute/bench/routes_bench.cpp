// How fast a production-route search walks a chain of wide fan-out: A is
// irradiated into B, and B and C decay into each other by K modes each, so
// the paths of n decay links number K^n.  Two searches are timed:
//
//   routes   the routes to B over one reaction and two decays (1 + K^2 of
//            them): recording, sorting and sharing a large answer;
//   no way   a product the chain never reaches, over one reaction and three
//            decays (1 + K + K^2 + K^3 links followed, nothing recorded):
//            the pace of the walk itself.
//
//   kova-transmute-routes-bench [K for routes] [K for no way]   (default 700 300)
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  } else {
    return answer ? answer->size() : 0;
  }
}

struct Timing {
  std::size_t routes = 0;
  double seconds = 0.0;
};

Timing search(const res::TransmutationResults& r, const char* product, std::uint64_t decay_depth) {
  const auto start = std::chrono::steady_clock::now();
  const auto answer = r.get_production_routes(1, product, 0, 1, decay_depth);
  return {count_of(answer), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The quickest of three tries.
Timing quickest(const res::TransmutationResults& r, const char* product, std::uint64_t decay_depth) {
  Timing best = search(r, product, decay_depth);
  for (int i = 0; i < 2; ++i) {
    const Timing t = search(r, product, decay_depth);
    if (t.seconds < best.seconds) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long wide = argc > 1 ? std::atol(argv[1]) : 700;
  const long narrow = argc > 2 ? std::atol(argv[2]) : 300;
  if (wide <= 0 || narrow <= 0 || wide > 100000 || narrow > 100000) {
    std::fprintf(stderr, "usage: %s [K for routes] [K for no way]   (1 to 100000 each)\n", argv[0]);
    return 2;
  }
  {
    const auto r = loop_of(static_cast<int>(wide));
    const Timing t = quickest(r, "B", 2);
    const double expected = 1.0 + static_cast<double>(wide) * static_cast<double>(wide);
    const std::string row = fmt::format("production routes, {} of them", t.routes);
    std::printf("%s (expected %.0f): %.3f s, %.0f ns a route\n", row.c_str(), expected, t.seconds,
                1e9 * t.seconds / expected);
    std::printf("summary: %s | %.3f s | - | -\n", row.c_str(), t.seconds);
  }
  {
    const auto r = loop_of(static_cast<int>(narrow));
    const Timing t = quickest(r, "Z", 3);
    const double k = static_cast<double>(narrow);
    const double links = 1.0 + k + k * k + k * k * k;
    const std::string row = fmt::format("route search reaching nothing, {:.3g} links", links);
    std::printf("%s (%zu routes): %.3f s, %.1f ns a link\n", row.c_str(), t.routes, t.seconds,
                1e9 * t.seconds / links);
    std::printf("summary: %s | %.1f ns a link | - | -\n", row.c_str(), 1e9 * t.seconds / links);
  }
  return 0;
}
