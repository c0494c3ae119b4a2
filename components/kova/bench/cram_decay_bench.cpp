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
//   kova-cram-decay-bench kernel <matrix file> <repeats> [lanes]
//       times the two orders of elimination of the matrix's largest coupled
//       block and, for all 24 poles on the calling thread, the
//       factorisation kernel (with 1, 2 and 4 lanes, or only the given
//       number) and the solves, also as a step runs them (each group of
//       four poles factorised, then its four solves), next to the time the
//       same complex multiply-adds take at this core's fused multiply-add
//       peak (measured here), and prints "peak_ms <t> factor_ms <t>
//       solve_ms <t>" (in a step's order where four lanes are timed); also
//       the shape of the block's elimination (the lengths of the columns of L
//       its multiply-adds apply, its nested columns, its longest chain of
//       dependent updates).
//   kova-cram-decay-bench orders <matrix file> <repeats>
//       times the symbolic phase of the largest coupled block on the
//       calling thread: the plan a first step makes, the least-fill order
//       alone and with its plan, and the minimum degree order with its plan,
//       and prints a fingerprint of the plan and of the least-fill order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <fmt/format.h>

#include <kova/chain_arrow.hpp>
#include <kova/common/parallel.hpp>
#include <kova/cram.hpp>
#include <kova/matrix.hpp>
#include <kova_convert/transmutation.hpp>

#include "../src/cram/elimination.hpp"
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


// ---------------------------------------------------------------------------
// The factorisation kernel on the largest coupled block, against the
// processor's own multiply-add peak.

// The double-precision flops per second of one core running fused
// multiply-adds on 256-bit vectors: ten independent chains, so the units
// never wait on a result.
[[gnu::target("avx2,fma")]] double fma_peak_flops() {
  using V = double __attribute__((vector_size(32)));
  V a0 = {1, 1, 1, 1}, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0;
  const V a = {0.999999, 0.999999, 0.999999, 0.999999};
  const V b = {1e-7, 1e-7, 1e-7, 1e-7};
  double best = 0.0;
  for (int round = 0; round < 5; ++round) {
    constexpr long ITERATIONS = 20'000'000;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < ITERATIONS; ++i) {
      __asm__ volatile(
          "vfmadd231pd %[a], %[b], %[x0]\n\t"
          "vfmadd231pd %[a], %[b], %[x1]\n\t"
          "vfmadd231pd %[a], %[b], %[x2]\n\t"
          "vfmadd231pd %[a], %[b], %[x3]\n\t"
          "vfmadd231pd %[a], %[b], %[x4]\n\t"
          "vfmadd231pd %[a], %[b], %[x5]\n\t"
          "vfmadd231pd %[a], %[b], %[x6]\n\t"
          "vfmadd231pd %[a], %[b], %[x7]\n\t"
          "vfmadd231pd %[a], %[b], %[x8]\n\t"
          "vfmadd231pd %[a], %[b], %[x9]\n\t"
          : [x0] "+x"(a0), [x1] "+x"(a1), [x2] "+x"(a2), [x3] "+x"(a3), [x4] "+x"(a4),
            [x5] "+x"(a5), [x6] "+x"(a6), [x7] "+x"(a7), [x8] "+x"(a8), [x9] "+x"(a9)
          : [a] "x"(a), [b] "x"(b));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, 10.0 * 4 * 2 * ITERATIONS / s);
  }
  volatile double sink = a0[0] + a1[0] + a2[0] + a3[0] + a4[0] + a5[0] + a6[0] + a7[0] + a8[0] + a9[0];
  (void)sink;
  return best;
}

// The largest coupled block of a matrix: its pattern (the diagonal
// included) and its values A dt.
struct LargestBlock {
  int size = 0;
  std::vector<int> column_start, row_index;
  std::vector<double> values;
  kova::cram::elimination::Pattern view() const { return {size, column_start, row_index}; }
};

LargestBlock largest_block(const Matrix& m) {
  const auto blocks = kova::cram::strongly_connected_blocks(m.triplets, m.n);
  std::size_t largest = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].size() > blocks[largest].size()) largest = b;
  }
  const auto& members = blocks[largest];
  std::vector<int> local(m.n, -1);
  for (std::size_t j = 0; j < members.size(); ++j) local[members[j]] = static_cast<int>(j);
  std::map<std::pair<int, int>, double> entries;  // (column, row)
  for (std::size_t j = 0; j < members.size(); ++j) entries[{static_cast<int>(j), static_cast<int>(j)}] += 0.0;
  for (const auto& t : m.triplets) {
    if (local[t.row] < 0 || local[t.column] < 0) continue;
    entries[{local[t.column], local[t.row]}] += m.dt * t.value;
  }
  LargestBlock block;
  block.size = static_cast<int>(members.size());
  block.column_start.assign(static_cast<std::size_t>(block.size) + 1, 0);
  for (const auto& [at, v] : entries) {
    ++block.column_start[static_cast<std::size_t>(at.first) + 1];
    block.row_index.push_back(at.second);
    block.values.push_back(v);
  }
  for (int c = 0; c < block.size; ++c) block.column_start[c + 1] += block.column_start[c];
  return block;
}

// The symbolic phase of the largest block, `repeats` times on this thread:
// the plan the first step makes, the least-fill search alone, with its plan,
// and the minimum degree order with its plan, each as min and median.
int orders(const std::filesystem::path& matrix_file, int repeats) {
  namespace el = kova::cram::elimination;
  const auto m = read_matrix(matrix_file);
  if (!m) {
    fmt::print(stderr, "cannot read {}\n", matrix_file.string());
    return 1;
  }
  const LargestBlock block = largest_block(*m);
  const el::Pattern view = block.view();
  const std::size_t budget = 2000 * block.row_index.size() + 1'000'000;
  using clock = std::chrono::steady_clock;
  auto min_median = [&](auto&& f) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
      const auto start = clock::now();
      f();
      times.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return std::pair{times.front(), times[times.size() / 2]};
  };
  // A fingerprint of the plan chosen and of the least-fill order (FNV-1a),
  // to tell a change that keeps them from one that does not.
  std::uint64_t fingerprint = 14695981039346656037ull;
  auto mix = [&](const auto& list) {
    for (const auto v : list) {
      fingerprint ^= static_cast<std::uint64_t>(v);
      fingerprint *= 1099511628211ull;
    }
  };
  {
    const auto chosen = el::plan_elimination(view);
    const auto by_fill = el::minimum_fill_order(view, budget);
    if (!chosen || !by_fill) return 1;
    for (const auto* list : {&chosen->column_of, &chosen->scatter_start, &chosen->scatter_source,
                             &chosen->scatter_row, &chosen->diagonal_source, &chosen->l_start,
                             &chosen->l_row, &chosen->u_start, &chosen->u_row, &chosen->u_row_back, &*by_fill}) {
      mix(*list);
    }
    mix(std::vector<std::size_t>{chosen->multiply_adds});
  }
  std::size_t sink = 0;
  const auto plan = min_median([&] { sink += el::plan_elimination(view)->multiply_adds; });
  const auto order = min_median([&] { sink += el::minimum_fill_order(view, budget)->size(); });
  const auto fill = min_median([&] { sink += el::minimum_fill_plan(view, budget)->multiply_adds; });
  const auto degree = min_median([&] {
    const auto o = el::minimum_degree_order(view);
    sink += el::compile(view, *o)->multiply_adds;
  });
  fmt::print("block: {} nuclides, {} positions; {} repeats, min/median ms: plan {:.2f}/{:.2f}, least-fill "
             "order {:.2f}/{:.2f}, least fill and its plan {:.2f}/{:.2f}, minimum degree and its plan "
             "{:.2f}/{:.2f}; fingerprint {:016x}\n",
             block.size, block.row_index.size(), repeats, plan.first, plan.second, order.first,
             order.second, fill.first, fill.second, degree.first, degree.second, fingerprint);
  static_cast<void>(sink);
  return 0;
}

// The shape of the work of one factorisation, which decides what bounds the
// kernel: how the multiply-adds are spread over the lengths of the columns
// of L they apply (every column is one inner loop), how many of them fall in
// runs of nested columns (L(:, j) = {j + 1} and the rows of L(:, j + 1), as in
// a supernode, which a blocked kernel could apply a row at a time), and the
// longest chain of updates that wait for one another (row updates, each
// waiting for the earlier update of its row, for the entry of U it uses and
// for the column of L it applies; a pivot counts as one step).
void print_anatomy(const kova::cram::elimination::Plan& plan) {
  const int m = plan.m;
  auto length = [&](int j) { return plan.l_start[j + 1] - plan.l_start[j]; };
  double by_length[5] = {};
  for (const int j : plan.u_row) {
    const int n = length(j);
    by_length[n < 4 ? 0 : n < 8 ? 1 : n < 16 ? 2 : n < 32 ? 3 : 4] += n;
  }
  std::vector<char> nested(m, 0);
  int nested_columns = 0;
  for (int j = 0; j + 1 < m; ++j) {
    const auto first = plan.l_row.begin() + plan.l_start[j];
    const auto next = plan.l_row.begin() + plan.l_start[j + 1];
    const auto after = plan.l_row.begin() + plan.l_start[j + 2];
    nested[j] = next - first == after - next + 1 && first != next && *first == j + 1 &&
                std::equal(first + 1, next, next);
    nested_columns += nested[j];
  }
  double in_runs = 0.0;
  for (int k = 0; k < m; ++k) {
    for (int up = plan.u_start[k]; up < plan.u_start[k + 1];) {
      int run = 1;
      while (up + run < plan.u_start[k + 1] && plan.u_row[up + run] == plan.u_row[up] + run &&
             nested[plan.u_row[up] + run - 1]) {
        ++run;
      }
      if (run > 1) {
        for (int t = 0; t < run; ++t) in_runs += length(plan.u_row[up + t]);
      }
      up += run;
    }
  }
  // Steps after which each row of x and each entry of L is ready.
  std::vector<long> row_ready(m, 0), l_ready(plan.l_row.size(), 0);
  long longest = 0;
  for (int k = 0; k < m; ++k) {
    for (int s = plan.scatter_start[k]; s < plan.scatter_start[k + 1]; ++s) row_ready[plan.scatter_row[s]] = 0;
    row_ready[k] = 0;
    for (int up = plan.u_start[k]; up < plan.u_start[k + 1]; ++up) {
      const int j = plan.u_row[up];
      for (int p = plan.l_start[j]; p < plan.l_start[j + 1]; ++p) {
        long& ready = row_ready[plan.l_row[p]];
        ready = std::max({ready, row_ready[j], l_ready[p]}) + 1;
      }
    }
    const long pivot = row_ready[k] + 1;
    for (int p = plan.l_start[k]; p < plan.l_start[k + 1]; ++p) {
      l_ready[p] = std::max(pivot, row_ready[plan.l_row[p]]) + 1;
      longest = std::max(longest, l_ready[p]);
    }
    longest = std::max(longest, pivot);
  }
  const double total = static_cast<double>(plan.multiply_adds);
  fmt::print("multiply-adds by the length of the column of L they apply: 1-3 {:.0f} %, 4-7 {:.0f} %, "
             "8-15 {:.0f} %, 16-31 {:.0f} %, 32 or more {:.0f} % (mean {:.1f} per column applied)\n",
             100.0 * by_length[0] / total, 100.0 * by_length[1] / total, 100.0 * by_length[2] / total,
             100.0 * by_length[3] / total, 100.0 * by_length[4] / total,
             total / static_cast<double>(plan.u_row.size()));
  fmt::print("columns of L nested in the next: {} of {}; multiply-adds in runs of nested columns: {:.0f} %; "
             "longest chain of dependent updates: {} of {:.3g}\n",
             nested_columns, m, 100.0 * in_runs / total, longest, total);
}

int kernel(const std::filesystem::path& matrix_file, int repeats, std::size_t only_lanes) {
  namespace el = kova::cram::elimination;
  using Complex = el::Complex;
  const auto m = read_matrix(matrix_file);
  if (!m) {
    fmt::print(stderr, "cannot read {}\n", matrix_file.string());
    return 1;
  }
  const LargestBlock block = largest_block(*m);
  const int size = block.size;
  const auto& row_index = block.row_index;
  const auto& values = block.values;
  const el::Pattern view = block.view();
  using clock = std::chrono::steady_clock;
  auto ms_since = [](clock::time_point t) { return std::chrono::duration<double, std::milli>(clock::now() - t).count(); };
  const auto t0 = clock::now();
  auto plan = el::plan_elimination(view);
  const double plan_ms = ms_since(t0);
  if (!plan) {
    fmt::print(stderr, "plan: {}\n", plan.error().message());
    return 1;
  }
  // The two orders the plan chooses between, one after the other on this
  // thread (the first step of a pattern makes them side by side where it
  // has threads).
  const auto t1 = clock::now();
  const auto by_fill = el::minimum_fill_plan(view, 2000 * row_index.size() + 1'000'000);
  const double fill_ms = ms_since(t1);
  const auto t2 = clock::now();
  const auto degree_order = el::minimum_degree_order(view);
  const auto by_degree = degree_order ? el::compile(view, *degree_order) : std::unexpected(degree_order.error());
  const double degree_ms = ms_since(t2);
  const double peak = fma_peak_flops();
  // One factorisation and one solve per pole; a complex multiply-add is
  // four real multiply-adds (eight flops).
  const double factor_madds = 24.0 * static_cast<double>(plan->multiply_adds);
  const double solve_madds = 24.0 * static_cast<double>(plan->entries());
  const double peak_ms = 8.0 * (factor_madds + solve_madds) / peak * 1e3;
  fmt::print("block: {} nuclides, {} positions; L {} and U {} entries; {:.3g} complex multiply-adds "
             "per factorisation and {:.3g} per solve; factors {:.2f} MB per pole; plan made in "
             "{:.1f} ms\n",
             size, row_index.size(), plan->l_row.size(), plan->u_row.size(),
             static_cast<double>(plan->multiply_adds), static_cast<double>(plan->entries()),
             plan->entries() * 16.0 / 1e6, plan_ms);
  print_anatomy(*plan);
  auto madds = [](const auto& p) { return p ? fmt::format("{:.3g}", static_cast<double>(p->multiply_adds)) : std::string("none"); };
  fmt::print("orders on one thread: least fill and its plan {:.1f} ms ({} multiply-adds), minimum degree "
             "and its plan {:.1f} ms ({} multiply-adds)\n",
             fill_ms, madds(by_fill), degree_ms, madds(by_degree));
  const auto poles = kova::cram::poles();
  // The factors in whole huge pages, as a step holds them.
  const std::size_t factor_bytes = (24 * plan->entries() * sizeof(Complex) + (std::size_t{2} << 20) - 1) /
                                   (std::size_t{2} << 20) * (std::size_t{2} << 20);
  std::unique_ptr<Complex, decltype(&std::free)> factor_buffer(
      static_cast<Complex*>(std::aligned_alloc(std::size_t{2} << 20, factor_bytes)), &std::free);
  if (!factor_buffer) return 1;
#if defined(MADV_HUGEPAGE)
  ::madvise(factor_buffer.get(), factor_bytes, MADV_HUGEPAGE);
#endif
  const std::span<Complex> factors(factor_buffer.get(), 24 * plan->entries());
  bool refused[el::MOST_LANES];
  auto median_min = [&](auto&& f) {
    std::vector<double> times;
    for (int r = 0; r <= repeats; ++r) {
      const auto start = clock::now();
      f();
      const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
      if (r > 0) times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return std::pair{times[times.size() / 2], times.front()};
  };
  double factor_ms = 0.0;
  for (std::size_t lanes = 1; lanes <= el::MOST_LANES; lanes *= 2) {
    if (only_lanes != 0 && lanes != only_lanes) continue;
    const auto [median, least] = median_min([&] {
      for (std::size_t first = 0; first < 24; first += lanes) {
        el::kernel()(*plan, values.data(), poles.subspan(first, std::min(lanes, 24 - first)),
                     factors.data() + first * plan->entries(), refused);
      }
    });
    if (lanes == el::MOST_LANES || lanes == only_lanes) factor_ms = median;
    fmt::print("24 factorisations, {} lanes: median {:.2f} ms, min {:.2f} ms\n", lanes, median, least);
  }
  std::vector<Complex> rhs(size);
  std::vector<double> work;
  auto [solve_ms, solve_least] = median_min([&] {
    for (std::size_t pole = 0; pole < 24; ++pole) {
      for (int i = 0; i < size; ++i) rhs[i] = Complex(1.0, 0.0);
      el::solve(*plan, factors.data() + pole * plan->entries(), rhs, work);
    }
  });
  fmt::print("24 solves: median {:.2f} ms, min {:.2f} ms\n", solve_ms, solve_least);
  // As a step runs them: each group of four poles factorised, then its four
  // solves (which find the factors just made nearer the core).
  std::vector<double> step_factor, step_solve;
  for (int r = 0; r <= repeats; ++r) {
    double f = 0.0, v = 0.0;
    for (std::size_t first = 0; first < 24; first += el::MOST_LANES) {
      const auto start = clock::now();
      el::kernel()(*plan, values.data(), poles.subspan(first, el::MOST_LANES), factors.data(), refused);
      const auto made = clock::now();
      for (std::size_t w = 0; w < el::MOST_LANES; ++w) el::solve(*plan, factors.data() + w * plan->entries(), rhs, work);
      f += std::chrono::duration<double, std::milli>(made - start).count();
      v += std::chrono::duration<double, std::milli>(clock::now() - made).count();
    }
    if (r > 0) {
      step_factor.push_back(f);
      step_solve.push_back(v);
    }
  }
  std::sort(step_factor.begin(), step_factor.end());
  std::sort(step_solve.begin(), step_solve.end());
  fmt::print("in a step's order, four lanes: 24 factorisations median {:.2f} ms, min {:.2f} ms; 24 solves "
             "median {:.2f} ms, min {:.2f} ms\n",
             step_factor[step_factor.size() / 2], step_factor.front(), step_solve[step_solve.size() / 2],
             step_solve.front());
  // The kernels against the peak as a step runs them.
  if (only_lanes == 0 || only_lanes == el::MOST_LANES) {
    factor_ms = step_factor[step_factor.size() / 2];
    solve_ms = step_solve[step_solve.size() / 2];
  }
  fmt::print("one core's multiply-add peak {:.1f} Gflop/s; 24 factorisations and solves at it: "
             "{:.2f} ms; the kernels (in a step's order) take {:.1f}x that ({:.0f} % of the peak)\n",
             peak / 1e9, peak_ms, (factor_ms + solve_ms) / peak_ms, 100.0 * peak_ms / (factor_ms + solve_ms));
  fmt::print("peak_ms {:.3f} factor_ms {:.3f} solve_ms {:.3f}\n", peak_ms, factor_ms, solve_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "build") return build(args[1], args[2]);
  if (args.size() == 3 && args[0] == "orders") return orders(args[1], std::stoi(args[2]));
  if (args.size() >= 3 && args[0] == "kernel")
    return kernel(args[1], std::stoi(args[2]), args.size() > 3 ? std::stoul(args[3]) : 0);
  if (args.size() >= 4 && args[0] == "time") {
    const std::optional<std::filesystem::path> result =
        args.size() >= 5 ? std::optional<std::filesystem::path>(args[4]) : std::nullopt;
    const bool cache = args.size() >= 6 && args[5] == "cache";
    return time(args[1], std::stoi(args[2]), std::stoi(args[3]), result, cache);
  }
  fmt::print(stderr,
             "usage: kova-cram-decay-bench build <decay directory> <matrix file>\n"
             "       kova-cram-decay-bench time <matrix file> <threads> <repeats> [result file] "
             "[cache]\n"
             "       kova-cram-decay-bench kernel <matrix file> <repeats> [lanes]\n"
             "       kova-cram-decay-bench orders <matrix file> <repeats>\n");
  return 2;
}
