// Timing of one CRAM48 step on synthetic burn-up matrices of 100, 1,000 and
// 4,000 nuclides, shaped like real activation chains: nuclides in a band
// around the valley of stability with some isomers, decay to up to three
// daughters (beta-, beta-n, beta- to an isomer, EC/beta+, EC-p, alpha,
// isomeric transition), and capture, (n,2n), (n,p), (n,alpha) and fission
// edges.  Capture one way and (n,2n) back, beta- up and (n,p) down, tie most
// of the band into large strongly connected blocks, as in a fusion activation
// chain.
//
// Usage: kova-cram-bench [output directory]   (default: the current one)
//
// For each size it prints the block structure, the time to build the
// triplets and the time per CRAM48 step, and writes the matrix, N0 and dt to
// "burnup_<n>.txt" and Kova's N(dt) to "burnup_<n>_result.txt", so other
// CRAM48 implementations can be run on identical input:
//
//   % comment lines start with '%'
//   <n> <number of triplets> <dt in s>
//   <row> <column> <value in 1/s>      one line per triplet, 0-based indices;
//                                      triplets sharing a position add up
//   <N0_i>                             n lines, atoms per barn-cm
//   % names
//   <name_i>                           n lines, the nuclide of each index
//
// and the result file has n lines "<N_i(dt)>".  Every number is written with
// 17 significant digits, so it reads back to the same double.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <kova/chain.hpp>
#include <kova/common/elements.hpp>
#include <kova/cram.hpp>
#include <kova/matrix.hpp>

namespace {

using kova::chain::ChainMap;
using kova::chain::ChainNuclide;
using kova::chain::ChainReaction;

struct State {
  int z, a, m;
  auto operator<=>(const State&) const = default;
};

std::string name_of(const State& s) {
  std::string name = fmt::format("{}{}", kova::elements::SYMBOLS[s.z], s.a);
  if (s.m > 0) name += fmt::format("_m{}", s.m);
  return name;
}

// Mass number of the most stable isobar, a smooth fit to the valley.
int valley(int z) { return static_cast<int>(std::lround(2.0 * z + 0.0063 * z * z)); }

struct Problem {
  std::string label;
  ChainMap chain;
  std::vector<std::string> order;
  kova::matrix::RateMap rates;
  kova::matrix::WeightMap weights;
  std::vector<double> n0;
  double dt = 0.0;
};

// n nuclides between z_lo and z_hi, those closest to the valley first.
Problem make_problem(std::size_t n, int z_lo, int z_hi, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };

  // Candidates ranked by distance from the valley; isomers one step behind
  // their ground state.
  std::vector<std::tuple<int, int, State>> candidates;
  for (int z = z_lo; z <= z_hi; ++z) {
    for (int d = -40; d <= 40; ++d) {
      const int a = valley(z) + d;
      if (a < z || a < 1) continue;
      candidates.emplace_back(2 * std::abs(d), z, State{z, a, 0});
      if ((z * 7 + a * 3) % 9 == 0) candidates.emplace_back(2 * std::abs(d) + 1, z, State{z, a, 1});
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.resize(std::min(n, candidates.size()));
  std::map<State, std::string> present;
  for (const auto& c : candidates) present.emplace(std::get<2>(c), name_of(std::get<2>(c)));
  auto find = [&](int z, int a, int m) -> std::optional<std::string> {
    const auto it = present.find(State{z, a, m});
    if (it == present.end()) return std::nullopt;
    return it->second;
  };
  auto edge = [](std::string type, std::optional<std::string> target, double br) {
    ChainReaction e;
    e.type = std::move(type);
    e.target = std::move(target);
    e.branching_ratio = br;
    return e;
  };

  Problem p;
  p.label = fmt::format("{} nuclides, Z {}-{}", n, z_lo, z_hi);
  std::vector<std::string> fission_products;
  for (const auto& [state, name] : present) {
    if (state.z >= 30 && state.z <= 64 && state.m == 0) fission_products.push_back(name);
  }

  for (const auto& [s, name] : present) {
    ChainNuclide nuc(name);
    const int d = s.a - valley(s.z);
    const bool stable = s.m == 0 && (d == 0 || (s.z % 2 == 0 && std::abs(d) == 2)) && s.z < 84;
    if (!stable) {
      nuc.half_life = s.m > 0 ? log_uniform(1e-3, 1e7)
                              : std::pow(10.0, 9.0 - 1.8 * std::abs(d) + 3.0 * (unit(rng) - 0.5));
      if (s.m > 0) {
        nuc.decay_modes.push_back(edge("IT", find(s.z, s.a, 0), 0.9));
        nuc.decay_modes.push_back(edge("beta-", find(s.z + 1, s.a, 0), 0.1));
      } else if (s.z >= 84) {
        nuc.decay_modes.push_back(edge("alpha", find(s.z - 2, s.a - 4, 0), 0.95));
        nuc.decay_modes.push_back(edge("sf", std::nullopt, 0.05));
      } else if (d > 0) {
        const double delayed = d > 3 ? 0.1 : 0.0;
        const bool isomer = find(s.z + 1, s.a, 1).has_value();
        const double to_isomer = isomer ? 0.3 : 0.0;
        nuc.decay_modes.push_back(edge("beta-", find(s.z + 1, s.a, 0), 1.0 - delayed - to_isomer));
        if (isomer) nuc.decay_modes.push_back(edge("beta-", find(s.z + 1, s.a, 1), to_isomer));
        if (delayed > 0) nuc.decay_modes.push_back(edge("beta-,n", find(s.z + 1, s.a - 1, 0), delayed));
      } else {
        const double proton = d < -4 ? 0.05 : 0.0;
        const double alpha = s.z > 60 && d < -2 ? 0.1 : 0.0;
        nuc.decay_modes.push_back(edge("ec/beta+", find(s.z - 1, s.a, 0), 1.0 - proton - alpha));
        if (proton > 0) nuc.decay_modes.push_back(edge("ec/beta+,p", find(s.z - 2, s.a - 1, 0), proton));
        if (alpha > 0) nuc.decay_modes.push_back(edge("alpha", find(s.z - 2, s.a - 4, 0), alpha));
      }
    }

    // Neutron reactions, each with a one-group rate (fusion-like spectrum at
    // ~1e14 n/cm2/s: a barn is 1e-10 per second).
    auto& rates = p.rates[name];
    const bool capture_isomer = find(s.z, s.a + 1, 1).has_value();
    nuc.reactions.push_back(edge("(n,gamma)", find(s.z, s.a + 1, 0), capture_isomer ? 0.8 : 1.0));
    if (capture_isomer) nuc.reactions.push_back(edge("(n,gamma)", find(s.z, s.a + 1, 1), 0.2));
    rates["(n,gamma)"] = log_uniform(1e-12, 1e-8);
    nuc.reactions.push_back(edge("(n,2n)", find(s.z, s.a - 1, 0), 1.0));
    rates["(n,2n)"] = log_uniform(1e-12, 1e-10);
    nuc.reactions.push_back(edge("(n,p)", find(s.z - 1, s.a, 0), 1.0));
    rates["(n,p)"] = log_uniform(1e-14, 1e-10);
    nuc.reactions.push_back(edge("(n,a)", find(s.z - 2, s.a - 3, 0), 1.0));
    rates["(n,a)"] = log_uniform(1e-14, 1e-11);
    // About thirty fissionable nuclides, as in an evaluated yield library.
    if (s.z >= 90 && s.m == 0 && std::abs(d) <= 1 && !fission_products.empty()) {
      nuc.reactions.push_back(edge("(n,fission)", std::nullopt, 1.0));
      rates["(n,fission)"] = log_uniform(1e-10, 1e-8);
      // Two tabulated energies of double-humped yields over the products.
      std::vector<kova::chain::FissionYield> yields(2);
      for (std::size_t k = 0; k < 2; ++k) {
        yields[k].energy = k == 0 ? 0.0253 : 1.4e7;
        for (const auto& product : fission_products) {
          if (unit(rng) < 0.7) yields[k].yields.emplace_back(product, log_uniform(1e-8, 0.06));
        }
      }
      nuc.fission_yields = kova::chain::FissionYieldSet::create(std::move(yields));
      p.weights[name] = {0.3, 0.7};
    }

    const bool in_material = stable || s.z >= 90;
    p.order.push_back(name);
    p.n0.push_back(in_material ? log_uniform(1e-5, 1e-2) : 0.0);
    p.chain.emplace(name, std::move(nuc));
  }
  p.dt = 8.64e5;  // ten days of irradiation
  return p;
}

template <typename F>
double microseconds_per_call(F&& f) {
  using clock = std::chrono::steady_clock;
  f();  // warm up
  std::size_t calls = 0;
  const auto start = clock::now();
  auto now = start;
  while (calls < 3 || (now - start < std::chrono::milliseconds(1000) && calls < 100000)) {
    f();
    ++calls;
    now = clock::now();
  }
  return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(calls);
}

void write_problem(const std::filesystem::path& path, const Problem& p,
                   const std::vector<kova::Triplet>& triplets) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    fmt::print(stderr, "cannot write {}\n", path.string());
    return;
  }
  fmt::print(f, "% Kova burn-up matrix: dN/dt = A N, N(dt) = exp(A dt) N0 ({})\n", p.label);
  fmt::print(f, "% line 2: n, number of triplets, dt (s); then one triplet per line:\n");
  fmt::print(f, "% row column value (0-based, 1/s, triplets at one position add up);\n");
  fmt::print(f, "% then n lines of N0 (atoms/barn-cm); then '% names' and n nuclide names\n");
  fmt::print(f, "{} {} {:.17g}\n", p.order.size(), triplets.size(), p.dt);
  for (const auto& t : triplets) fmt::print(f, "{} {} {:.17g}\n", t.row, t.column, t.value);
  for (double v : p.n0) fmt::print(f, "{:.17g}\n", v);
  fmt::print(f, "% names\n");
  for (const auto& name : p.order) fmt::print(f, "{}\n", name);
  std::fclose(f);
}

void write_result(const std::filesystem::path& path, const std::vector<double>& result) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  fmt::print(f, "% Kova CRAM48 N(dt), one value per nuclide index\n");
  for (double v : result) fmt::print(f, "{:.17g}\n", v);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path out_dir = argc > 1 ? argv[1] : ".";
  // An optional second argument limits the sizes run (e.g. 1000).
  const std::size_t largest = argc > 2 ? std::stoul(argv[2]) : 4000;
  std::filesystem::create_directories(out_dir);

  struct Size {
    std::size_t n;
    int z_lo, z_hi;
  };
  const std::array<Size, 3> sizes = {{{100, 22, 30}, {1000, 1, 60}, {4000, 1, 98}}};

  fmt::print("{:>9} {:>9} {:>8} {:>8} {:>8} {:>9} {:>12} {:>12}\n", "nuclides", "triplets",
             "nonzero", "blocks", "coupled", "largest", "build [us]", "CRAM48 [us]");
  for (const Size& size : sizes) {
    if (size.n > largest) continue;
    const Problem p = make_problem(size.n, size.z_lo, size.z_hi, 20240601 + size.n);
    auto built = kova::matrix::build_matrix_triplets(p.chain, p.order, p.rates, p.weights, true, true);
    if (!built) {
      fmt::print(stderr, "matrix: {}\n", built.error().message());
      return 1;
    }
    const auto& triplets = built->triplets;
    const std::size_t n = built->n;

    std::vector<std::pair<std::size_t, std::size_t>> positions;
    for (const auto& t : triplets) positions.emplace_back(t.row, t.column);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    const auto blocks = kova::cram::strongly_connected_blocks(triplets, n);
    std::vector<std::size_t> coupled;
    for (const auto& b : blocks)
      if (b.size() > 1) coupled.push_back(b.size());
    std::sort(coupled.rbegin(), coupled.rend());

    const double build_us = microseconds_per_call([&] {
      auto r = kova::matrix::build_matrix_triplets(p.chain, p.order, p.rates, p.weights, true, true);
      if (!r) std::abort();
    });
    std::vector<double> result;
    const double cram_us = microseconds_per_call([&] {
      auto r = kova::cram::cram48_sparse(triplets, n, p.n0, p.dt);
      if (!r) {
        fmt::print(stderr, "CRAM48 solver error: {}\n", r.error().message());
        std::abort();
      }
      result = std::move(*r);
    });

    fmt::print("{:>9} {:>9} {:>8} {:>8} {:>8} {:>9} {:>12.1f} {:>12.1f}\n", n, triplets.size(),
               positions.size(), blocks.size(), coupled.size(), coupled.empty() ? 1 : coupled[0],
               build_us, cram_us);
    std::string sizes_text;
    for (std::size_t k = 0; k < std::min<std::size_t>(coupled.size(), 6); ++k)
      sizes_text += fmt::format("{}{}", k ? ", " : "", coupled[k]);
    fmt::print("          coupled block sizes: {}{}; single-nuclide blocks: {}\n", sizes_text,
               coupled.size() > 6 ? ", ..." : "", blocks.size() - coupled.size());

    write_problem(out_dir / fmt::format("burnup_{}.txt", n), p, triplets);
    write_result(out_dir / fmt::format("burnup_{}_result.txt", n), result);
  }
  fmt::print("matrices written to {}\n", std::filesystem::absolute(out_dir).string());
  return 0;
}
