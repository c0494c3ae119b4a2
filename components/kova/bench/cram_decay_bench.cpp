// CRAM48 on a burn-up matrix built from a whole ENDF-6 decay sublibrary.
//
// The decay evaluations are converted by Kova's own converter into a decay
// subsection, read back by the chain reader, and given synthetic neutron
// reactions: (n,gamma), (n,2n), (n,p) and (n,alpha) on every nuclide whose
// product is in the library, with one-group rates of a fusion-like spectrum.
// Capture one way and (n,2n) back tie most of the chart into one large
// strongly connected block.
//
// Usage:
//   kova-cram-decay-bench build <decay directory> <matrix file>
//       writes the matrix, N0 and dt in the format of kova-cram-bench
//   kova-cram-decay-bench time <matrix file> <threads> <repeats> [result file] [cache]
//       times one CRAM48 step <repeats> times with <threads> worker threads
//       (0: all), after a first step that is timed apart (it makes what the
//       later steps reuse for the same pattern: the split, the elimination
//       orders and their compiled eliminations), prints
//       "median_us <t> min_us <t> first_us <t>" and writes N(dt) to the
//       result file; with "cache" the factorisation cache is on, so every
//       step after the first reuses the factors.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <kova/chain_arrow.hpp>
#include <kova/common/parallel.hpp>
#include <kova/cram.hpp>
#include <kova/matrix.hpp>
#include <kova_convert/transmutation.hpp>
#include <endf/data.hpp>
#include <endf/section.hpp>

namespace {

int build(const std::filesystem::path& decay_dir, const std::filesystem::path& matrix_file) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(decay_dir)) {
    if (e.path().extension() == ".endf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // Evaluations the reader refuses, or without a decay section, are left out
  // (and counted).
  std::vector<endf::material::Material> evaluations;
  std::size_t skipped = 0;
  for (const auto& path : files) {
    auto material = kova_convert::read_evaluation(path);
    if (material && material->get<endf::mf::mf8::Mf8Mt457>(8, 457) != nullptr) {
      evaluations.push_back(std::move(*material));
    } else {
      ++skipped;
    }
  }
  const auto* decay = &evaluations;
  const std::vector<endf::material::Material> none;
  const endf::chain::QValues no_q;
  const auto scratch = std::filesystem::temp_directory_path() /
                       fmt::format("kova-cram-decay-bench-{}", static_cast<long>(::getpid()));
  std::filesystem::remove_all(scratch);
  auto chain = kova_convert::convert_transmutation(
      kova_convert::TransmutationInputs{*decay, none, no_q, none, ""},
      endf::chain::chain_reaction_names(), std::nullopt, {"decay"}, scratch,
      kova_convert::Provenance{"bench", "decay", "1", ""});
  if (!chain) {
    fmt::print(stderr, "converting: {}\n", chain.error().message());
    return 1;
  }
  auto parts = kova::chain_arrow::parse_chain_parts(scratch / "decay", std::nullopt, std::nullopt,
                                                    std::nullopt);
  std::filesystem::remove_all(scratch);
  if (!parts) {
    fmt::print(stderr, "reading the chain: {}\n", parts.error().message());
    return 1;
  }
  kova::chain::ChainMap nuclides = std::move(parts->nuclides);
  const double convert_s = std::chrono::duration<double>(clock::now() - t0).count();

  // Index by (Z, A, state).
  std::map<std::tuple<int, int, int>, std::string> by_za;
  for (const auto& [name, nuc] : nuclides) {
    if (auto za = endf::data::zam(name); za && za->z > 0) {
      by_za.emplace(std::tuple{static_cast<int>(za->z), static_cast<int>(za->a), static_cast<int>(za->m)}, name);
    }
  }
  auto find = [&](int z, int a) -> std::optional<std::string> {
    const auto it = by_za.find({z, a, 0});
    if (it == by_za.end()) return std::nullopt;
    return it->second;
  };

  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  kova::matrix::RateMap rates;
  std::vector<std::string> order;
  std::vector<double> n0;
  for (const auto& [key, name] : by_za) {
    const auto [z, a, m] = key;
    auto& nuc = nuclides.at(name);
    auto edge = [&](const char* type, std::optional<std::string> target, double rate) {
      if (!target) return;
      kova::chain::ChainReaction r;
      r.type = type;
      r.target = std::move(target);
      r.branching_ratio = 1.0;
      nuc.reactions.push_back(std::move(r));
      rates[name][type] = rate;
    };
    edge("(n,gamma)", find(z, a + 1), log_uniform(1e-12, 1e-8));
    edge("(n,2n)", find(z, a - 1), log_uniform(1e-12, 1e-10));
    edge("(n,p)", find(z - 1, a), log_uniform(1e-14, 1e-10));
    edge("(n,a)", find(z - 2, a - 3), log_uniform(1e-14, 1e-11));
    order.push_back(name);
    const bool stable = !nuc.half_life.has_value() || !std::isfinite(*nuc.half_life);
    n0.push_back(stable ? log_uniform(1e-5, 1e-2) : 0.0);
  }
  auto built = kova::matrix::build_matrix_triplets(nuclides, order, rates, {}, true, false);
  if (!built) {
    fmt::print(stderr, "matrix: {}\n", built.error().message());
    return 1;
  }
  const double dt = 8.64e5;  // ten days of irradiation
  const auto blocks = kova::cram::strongly_connected_blocks(built->triplets, built->n);
  std::vector<std::size_t> coupled;
  for (const auto& b : blocks)
    if (b.size() > 1) coupled.push_back(b.size());
  std::sort(coupled.rbegin(), coupled.rend());
  fmt::print("{} decay files ({} refused or without decay data) converted and read in {:.1f} s: "
             "{} nuclides, {} triplets, {} coupled blocks (largest {}), {} single-nuclide blocks\n",
             files.size(), skipped, convert_s, built->n, built->triplets.size(), coupled.size(),
             coupled.empty() ? 1 : coupled[0], blocks.size() - coupled.size());

  std::FILE* f = std::fopen(matrix_file.c_str(), "w");
  if (!f) {
    fmt::print(stderr, "cannot write {}\n", matrix_file.string());
    return 1;
  }
  fmt::print(f, "% Kova burn-up matrix from {} with synthetic activation rates\n",
             decay_dir.filename().string());
  fmt::print(f, "% line 2: n, number of triplets, dt (s); then one triplet per line:\n");
  fmt::print(f, "% row column value (0-based, 1/s, triplets at one position add up);\n");
  fmt::print(f, "% then n lines of N0 (atoms/barn-cm); then '% names' and n nuclide names\n");
  fmt::print(f, "{} {} {:.17g}\n", built->n, built->triplets.size(), dt);
  for (const auto& t : built->triplets) fmt::print(f, "{} {} {:.17g}\n", t.row, t.column, t.value);
  for (double v : n0) fmt::print(f, "{:.17g}\n", v);
  fmt::print(f, "% names\n");
  for (const auto& name : order) fmt::print(f, "{}\n", name);
  std::fclose(f);
  return 0;
}

struct Matrix {
  std::size_t n = 0;
  double dt = 0.0;
  std::vector<kova::Triplet> triplets;
  std::vector<double> n0;
};

std::optional<Matrix> read_matrix(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  auto next = [&]() -> bool {
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '%') return true;
    }
    return false;
  };
  Matrix m;
  std::size_t count = 0;
  if (!next()) return std::nullopt;
  std::istringstream(line) >> m.n >> count >> m.dt;
  m.triplets.resize(count);
  for (auto& t : m.triplets) {
    if (!next()) return std::nullopt;
    t.value = std::strtod(line.c_str(), nullptr);
    std::istringstream(line) >> t.row >> t.column >> t.value;
  }
  m.n0.resize(m.n);
  for (auto& v : m.n0) {
    if (!next()) return std::nullopt;
    v = std::strtod(line.c_str(), nullptr);
  }
  return m;
}

int time(const std::filesystem::path& matrix_file, int threads, int repeats,
         const std::optional<std::filesystem::path>& result_file, bool cache) {
  const auto m = read_matrix(matrix_file);
  if (!m) {
    fmt::print(stderr, "cannot read {}\n", matrix_file.string());
    return 1;
  }
  using clock = std::chrono::steady_clock;
  std::vector<double> times;
  double first = 0.0;
  std::vector<double> result;
  auto run = [&] {
    std::optional<kova::cram::FactorCache> factor_cache;
    if (cache) factor_cache.emplace();
    for (int r = 0; r <= repeats; ++r) {
      const auto start = clock::now();
      auto y = kova::cram::cram48_sparse(m->triplets, m->n, m->n0, m->dt,
                                         factor_cache ? &*factor_cache : nullptr);
      const auto stop = clock::now();
      if (!y) {
        fmt::print(stderr, "CRAM48: {}\n", y.error().message());
        std::exit(1);
      }
      const double us = std::chrono::duration<double, std::micro>(stop - start).count();
      if (r > 0) {
        times.push_back(us);
      } else {
        first = us;
      }
      result = std::move(*y);
    }
  };
  if (threads > 0) {
    kova::parallel::with_threads(threads, run);
  } else {
    kova::parallel::in_arena(run);
  }
  std::sort(times.begin(), times.end());
  fmt::print("median_us {:.1f} min_us {:.1f} first_us {:.1f}\n", times[times.size() / 2],
             times.front(), first);
  if (result_file) {
    std::FILE* f = std::fopen(result_file->c_str(), "w");
    if (!f) return 1;
    for (double v : result) fmt::print(f, "{:.17g}\n", v);
    std::fclose(f);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "build") return build(args[1], args[2]);
  if (args.size() >= 4 && args[0] == "time") {
    const std::optional<std::filesystem::path> result =
        args.size() >= 5 ? std::optional<std::filesystem::path>(args[4]) : std::nullopt;
    const bool cache = args.size() >= 6 && args[5] == "cache";
    return time(args[1], std::stoi(args[2]), std::stoi(args[3]), result, cache);
  }
  fmt::print(stderr,
             "usage: kova-cram-decay-bench build <decay directory> <matrix file>\n"
             "       kova-cram-decay-bench time <matrix file> <threads> <repeats> [result file] "
             "[cache]\n");
  return 2;
}
