// CRAM48 on a block-triangular split of the burn-up matrix: the
// coefficients, the checks of a call's inputs, the sweep over the blocks and
// the public solve with its cache.  The split lives in cram/split.cpp, the
// coupled blocks in cram/coupled_block.cpp, their compiled elimination in
// cram/elimination.cpp and the caches in cram/cache.cpp.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include <kova/cram.hpp>

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <variant>

#include <kova/common/parallel.hpp>

#include "cram/cache.hpp"
#include "cram/coupled_block.hpp"
#include "cram/split.hpp"

namespace kova::cram {

namespace {

// Residues alpha_i and poles theta_i of the order-48 approximation, as
// published by Pusa (2016); each number is the shortest decimal of its double.
struct Coefficient {
  double alpha_re, alpha_im, theta_re, theta_im;
};
constexpr std::array<Coefficient, 24> COEFFICIENTS{{
    {638.7380733878774, -674.3912502859256, -44.65731934165702, 62.33225190695437},
    {190.989617906573, -397.3203432721332, -5.284616241568964, 40.57499381311059},
    {423.6195226571914, -2041.233768918671, -8.867715667624458, 43.25515754166724},
    {464.5770595258726, -1652.917287299683, 3.493013124279215, 32.81615453173585},
    {776.5163276752432, -17836.17639907328, 15.64102508858634, 15.58061616372237},
    {1907.115136768522, -58870.68595142284, 17.42097597385893, 10.7662930571442},
    {2909.892685603256, -9953.25534551456, -28.34466755180654, 54.92841024648724},
    {194.477220662045, -1427.131226068449, 16.61569367939544, 13.16994930024688},
    {138279.9786972332, -3256885.197214938, 8.011836167974721, 27.8023211130941},
    {5628.442079602433, -29242.84515884309, -2.056267541998229, 37.94824788914354},
    {215.168128379422, -1121.774011188224, 14.49208170441839, 17.99988210051809},
    {1324.72024051442, -63700.88443140973, 18.53807176907916, 5.974332563100539},
    {16175.48476343347, -1008798.413156542, 9.932562704505182, 25.32823409972962},
    {111.2729040439685, -88.37109731680418, -22.44223871767187, 51.79633600312162},
    {107.4624783191125, -145.724611640818, 0.8590014121680897, 35.3645619429435},
    {88.35727765158191, -63.8828618841936, -12.86192925744479, 46.00304902833652},
    {93.54078136054179, -219.5424319460237, 11.64596909542055, 22.87153304140217},
    {94.18142823531574, -671.9055740098034, 18.06076684783089, 8.36820058009982},
    {104.0012390717851, -169.3747595553868, 5.870672154659249, 30.29700159040121},
    {68.61882624343235, -11.77598523430493, -35.42938819659747, 58.34381701800013},
    {87.66654491283722, -4596.464999363902, 19.0132348906025, 1.194282058271408},
    {105.600761938965, -1738.294585524067, 18.85508331552577, 3.583428564427879},
    {77.38987569039419, -43.11715386228984, -17.34689708174982, 48.83941101108207},
    {104.1366366475571, -277.7743732451969, 13.1628423712519, 20.42951874827759},
}};

template <bool Residue>
constexpr std::array<Complex, 24> make_table() {
  std::array<Complex, 24> out{};
  for (std::size_t i = 0; i < 24; ++i) {
    const auto& c = COEFFICIENTS[i];
    out[i] = Residue ? Complex(c.alpha_re, c.alpha_im) : Complex(c.theta_re, c.theta_im);
  }
  return out;
}
constexpr std::array<Complex, 24> RESIDUES = make_table<true>();
constexpr std::array<Complex, 24> POLES = make_table<false>();

Result<void> check_inputs(std::span<const Triplet> triplets, std::size_t n,
                          std::span<const double> n0, std::span<const Complex> residues,
                          std::span<const Complex> poles) {
  if (n0.size() != n) {
    return fail("the initial densities hold {} values but the burn-up matrix has dimension {}",
                n0.size(), n);
  }
  if (residues.size() != poles.size()) {
    return fail("the rational approximation has {} residues but {} poles", residues.size(),
                poles.size());
  }
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const Triplet& t = triplets[k];
    if (t.row >= n || t.column >= n) {
      return fail("triplet {} at row {}, column {} lies outside the {} x {} burn-up matrix", k,
                  t.row, t.column, n, n);
    }
  }
  return {};
}

}  // namespace

std::span<const Complex, 24> residues() { return RESIDUES; }
std::span<const Complex, 24> poles() { return POLES; }

namespace {

Result<std::vector<double>> sweep(Split& split, std::size_t n, std::span<const double> n0,
                                  std::span<const Complex> residues,
                                  std::span<const Complex> poles) {
  const auto& coupling_start = split.pattern->coupling_start;
  const auto& coupling_column = split.pattern->coupling_column;
  const auto& coupling_value = split.coupling_value;
  std::vector<double> y(n0.begin(), n0.end());
  std::vector<Complex> x(n, Complex(0.0, 0.0));

  // b_r = y_r - sum_c (A dt)_rc x_c over the couplings of r to earlier blocks.
  auto right_hand_side = [&](std::size_t r) {
    double s_re = 0.0, s_im = 0.0;
    for (std::size_t k = coupling_start[r]; k < coupling_start[r + 1]; ++k) {
      const Complex xc = x[coupling_column[k]];
      s_re = s_re + coupling_value[k] * xc.real();
      s_im = s_im + coupling_value[k] * xc.imag();
    }
    return Complex(y[r] - s_re, 0.0 - s_im);
  };

  for (std::size_t i = 0; i < poles.size(); ++i) {
    const double theta_re = poles[i].real();
    const double theta_im = poles[i].imag();
    for (Block& block : split.blocks) {
      if (auto* single = std::get_if<SingleNuclide>(&block)) {
        const std::size_t r = single->index;
        const Complex rhs = right_hand_side(r);
        // rhs / (a + i b') through the conjugate and the squared modulus.
        const double a = single->diagonal - theta_re;
        const double bp = -theta_im;
        const double modulus2 = bp * bp + a * a;
        x[r] = Complex((rhs.real() * a + rhs.imag() * bp) / modulus2,
                       (rhs.imag() * a - rhs.real() * bp) / modulus2);
      } else {
        CoupledBlock& coupled = *std::get<std::unique_ptr<CoupledBlock>>(block);
        const auto& members = coupled.members();
        auto rhs = coupled.rhs();
        for (std::size_t j = 0; j < members.size(); ++j) rhs[j] = right_hand_side(members[j]);
        KOVA_TRY_VOID(coupled.solve(i));
        for (std::size_t j = 0; j < members.size(); ++j) x[members[j]] = rhs[j];
      }
    }
    // y += 2 Re(alpha_i x): the conjugate pole contributes the conjugate term.
    const double alpha_re = residues[i].real();
    const double alpha_im = residues[i].imag();
    for (std::size_t j = 0; j < n; ++j) {
      y[j] = y[j] + 2.0 * (alpha_re * x[j].real() - alpha_im * x[j].imag());
    }
  }
  for (double& v : y) v = v * ALPHA_0;
  return y;
}

// The sweep, with helper tasks beside it factorising the later groups of
// poles of the blocks factorised ahead.  The sweep factorises every group
// it needs that is not ready, even one a helper is still making, so it
// never waits for a helper the system does not run; nor does it wait for
// them at its end: they hold what they work on and stop by themselves.
Result<std::vector<double>> run_step(Split& split, std::size_t n, std::span<const double> n0,
                                     std::span<const Complex> residues,
                                     std::span<const Complex> poles) {
  std::vector<CoupledBlock*> ahead, large;
  for (Block& b : split.blocks) {
    auto* c = std::get_if<std::unique_ptr<CoupledBlock>>(&b);
    if (c == nullptr) continue;
    if ((*c)->ahead()) ahead.push_back(c->get());
    if ((*c)->nonzeros() >= PARALLEL_NONZEROS) large.push_back(c->get());
  }
  if (!ahead.empty()) {
    return kova::parallel::in_arena([&]() -> Result<std::vector<double>> {
      // The first sweeps of a new pattern pay for making it: not recorded.
      const Helpers helpers(ahead, split.helpers, split.warm ? split.work : 0.0);
      return sweep(split, n, n0, residues, poles);
    });
  }
  if (split.alone) {
    // Large blocks swept without helpers on a machine with threads: timed,
    // to weigh against sweeps with helpers.
    const LoneSweep timed(large, split.warm ? split.work : 0.0);
    return sweep(split, n, n0, residues, poles);
  }
  return sweep(split, n, n0, residues, poles);
}
}  // namespace



Result<std::vector<double>> cram_solve_sparse(std::span<const Triplet> triplets, std::size_t n,
                                              std::span<const double> n0,
                                              std::span<const Complex> residues,
                                              std::span<const Complex> poles, double dt,
                                              FactorCache* cache) {
  // exp(0) = I exactly; the approximation's value at zero is not.
  if (dt == 0.0) return std::vector<double>(n0.begin(), n0.end());
  KOVA_TRY_VOID(check_inputs(triplets, n, n0, residues, poles));

  if (cache == nullptr) {
    KOVA_TRY(auto split, make_split(triplets, n, poles, dt, false));
    return run_step(*split, n, n0, residues, poles);
  }

  auto& entries = cache->entries_;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k]->matches(triplets, n, poles, dt)) {
      ++cache->hits_;
      // Most recently used last.
      std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(k),
                  entries.begin() + static_cast<std::ptrdiff_t>(k) + 1, entries.end());
      return run_step(*entries.back()->split, n, n0, residues, poles);
    }
  }
  KOVA_TRY(auto split, make_split(triplets, n, poles, dt, true));
  auto result = run_step(*split, n, n0, residues, poles);
  if (!result) return result;
  try {
    auto entry = std::make_unique<FactorCache::Entry>();
    entry->n = n;
    entry->dt = dt;
    entry->triplets.assign(triplets.begin(), triplets.end());
    entry->poles.assign(poles.begin(), poles.end());
    entry->bytes = split->bytes() + triplets.size() * sizeof(Triplet);
    entry->split = std::move(split);
    if (entry->bytes <= cache->max_bytes_) {
      std::size_t held = cache->bytes();
      while (!entries.empty() && held + entry->bytes > cache->max_bytes_) {
        held -= entries.front()->bytes;
        entries.erase(entries.begin());
      }
      entries.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    // A step that cannot be kept is simply not cached.
  }
  return result;
}

Result<std::vector<double>> cram48_sparse(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const double> n0, double dt,
                                          FactorCache* cache) {
  return cram_solve_sparse(triplets, n, n0, RESIDUES, POLES, dt, cache);
}

}  // namespace kova::cram
