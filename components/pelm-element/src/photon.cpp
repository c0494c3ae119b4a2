// The process-wide photon grids, each installed once by the first publisher
// under its own lock; Compton profile normalisation with its exponential
// tail; the mean radiative energy of a vacancy in each subshell.
#include "pelm_element/photon.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "kova/common/text.hpp"

namespace pelm_element::photon {

namespace {

// Per-thread and false in every new thread, so suppressing publication on one thread leaves the
// publishers of all other threads working.
thread_local bool g_suppressed = false;

// One process-wide grid: installed once, by the first publisher, under its
// own lock.
template <typename Stored>
struct SharedGrid {
  // Readers take it shared and copy the value out; publish takes it exclusively, so a reader never
  // sees a half-installed grid.
  std::shared_mutex lock;
  std::optional<Stored> value;
};

// Function-local statics: each grid is built on the first call to its accessor, with thread-safe
// initialisation guaranteed by the language.
SharedGrid<std::vector<double>>& ttb_e() {
  static SharedGrid<std::vector<double>> grid;
  return grid;
}
SharedGrid<std::vector<double>>& ttb_k() {
  static SharedGrid<std::vector<double>> grid;
  return grid;
}
// Held as a pointer to a const vector, so each reader gets a shared handle instead of a copy of
// the whole momentum grid.
SharedGrid<std::shared_ptr<const std::vector<double>>>& pz_grid() {
  static SharedGrid<std::shared_ptr<const std::vector<double>>> grid;
  return grid;
}

// Runs make only while no value is installed. The first publisher therefore wins, and every later
// grid is dropped without an error; in the setters the argument is moved only when make runs.
template <typename Stored, typename Make>
void publish(SharedGrid<Stored>& grid, Make make) {
  if (g_suppressed) return;
  std::unique_lock guard(grid.lock);
  if (!grid.value) grid.value = make();
}

}  // namespace

bool shared_grids_suppressed() noexcept { return g_suppressed; }
void set_shared_grids_suppressed(bool suppressed) noexcept { g_suppressed = suppressed; }

void set_ttb_e_grid(std::vector<double> grid) {
  publish(ttb_e(), [&] { return std::move(grid); });
}
void set_ttb_k_grid(std::vector<double> grid) {
  publish(ttb_k(), [&] { return std::move(grid); });
}
void set_compton_profile_pz(std::vector<double> grid) {
  publish(pz_grid(), [&] { return std::make_shared<const std::vector<double>>(std::move(grid)); });
}

std::optional<std::vector<double>> ttb_e_grid() {
  std::shared_lock guard(ttb_e().lock);
  return ttb_e().value;
}
std::optional<std::vector<double>> ttb_k_grid() {
  std::shared_lock guard(ttb_k().lock);
  return ttb_k().value;
}
std::shared_ptr<const std::vector<double>> compton_profile_pz() {
  std::shared_lock guard(pz_grid().lock);
  return pz_grid().value ? *pz_grid().value : nullptr;
}

// Works in place on the first min(profiles, cdfs) shells, using only the first m entries of each
// row. Each shell gets an exponential tail fitted to its last two points, has its profile and
// cumulative row divided by the symmetric total so the whole profile integrates to one, and has
// its slope and its cumulative value at PZ_MAX recorded. On an error, the shells before the
// failing one are already scaled.
kova::Result<std::pair<std::vector<double>, std::vector<double>>> finalize_compton_profiles(
    std::vector<std::vector<double>>& profiles, std::vector<std::vector<double>>& cdfs,
    std::span<const double> pz) {
  using kova::text::plain;
  std::vector<double> slopes;
  std::vector<double> caps;
  const std::size_t shells = std::min(profiles.size(), cdfs.size());
  for (std::size_t i = 0; i < shells; ++i) {
    auto& j = profiles[i];
    auto& c = cdfs[i];
    const std::size_t m = std::min({j.size(), pz.size(), c.size()});
    if (m < 2)
      return kova::fail("Compton profile shell {} has {} momentum points; at least two are needed", i, m);
    const double p0 = pz[m - 2];
    const double p1 = pz[m - 1];
    const double j0 = j[m - 2];
    const double j1 = j[m - 1];
    if (!(p1 > p0 && j1 > 0.0 && j0 > 0.0))
      return kova::fail("Compton profile shell {}: the last two points (pz {}, {}; J {}, {}) cannot be extrapolated",
                        i, plain(p0), plain(p1), plain(j0), plain(j1));
    // Beyond the last point the profile continues as j1 exp(b (p - p1)).
    const double b = std::log(j1 / j0) / (p1 - p0);
    if (!(b < 0.0 && std::isfinite(b)))
      return kova::fail("Compton profile shell {}: the last two values do not form a decreasing tail (slope {})", i,
                        plain(b));
    // Twice (profile is symmetric in pz) the tabulated integral plus the
    // tail's integral to infinity, -j1 / b.
    const double norm = 2.0 * (c[m - 1] - j1 / b);
    // Example: pz 1 and 2 with J 0.2 and 0.1 give b = ln 0.5 ≈ -0.693 and a tail of 0.1 / 0.693 ≈
    // 0.144; with a tabulated integral of 0.356 the norm is 2 × 0.5 = 1.
    if (!(norm > 0.0 && std::isfinite(norm)))
      return kova::fail("Compton profile shell {} has an invalid normalisation ({})", i, plain(norm));
    for (std::size_t k = 0; k < m; ++k) {
      j[k] /= norm;
      c[k] /= norm;
    }
    slopes.push_back(b);

    double v = 0.0;
    // Uses the rows already normalised: past the table, the tail's integral from p1 to PZ_MAX, j1
    // (e^(b (PZ_MAX - p1)) - 1) / b, is added to the last cumulative value.
    if (p1 <= PZ_MAX) {
      v = c[m - 1] + j[m - 1] * std::expm1((PZ_MAX - p1) * b) / b;
    } else {
      // The interval of the (linear) tabulated profile that holds PZ_MAX.
      const auto first = pz.begin();
      const auto below = std::partition_point(first, first + static_cast<std::ptrdiff_t>(m),
                                              [](double p) { return p <= PZ_MAX; });
      const auto count = static_cast<std::size_t>(below - first);
      // k is clamped to m - 2 so that k + 1 is a valid point; when PZ_MAX lies below pz[0], k is 0
      // and d is negative.
      const std::size_t k = count == 0 ? 0 : std::min(count - 1, m - 2);
      const double d = PZ_MAX - pz[k];
      const double s = (j[k + 1] - j[k]) / (pz[k + 1] - pz[k]);
      v = c[k] + j[k] * d + 0.5 * s * d * d;
    }
    caps.push_back(std::isnan(v) ? CDF_CAP : std::min(v, CDF_CAP));
  }
  return std::pair{std::move(slopes), std::move(caps)};
}

namespace {

// Memoised depth-first walk over the vacancy transitions; memo and in_progress are sized to the
// subshells, so each shell is computed once.
struct RadiativeWalk {
  std::span<const ElectronSubshell> subshells;
  std::vector<std::optional<double>> memo;
  std::vector<bool> in_progress;

  double radiative_energy(std::int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= subshells.size()) return 0.0;
    const auto i = static_cast<std::size_t>(index);
    if (memo[i]) return *memo[i];
    // A shell met again while its own sum is still open contributes 0 to that sum, so the
    // recursion ends instead of looping.
    if (in_progress[i]) return 0.0;  // a cycle in the transition data
    in_progress[i] = true;
    const auto& shell = subshells[i];
    double value = 0.0;
    if (shell.transitions.empty()) {
      value = shell.binding_energy;
    } else {
      double previous = 0.0;
      for (const auto& t : shell.transitions) {
        // Weights are the steps of the cumulative probability: 0.3, 0.8, 1.0 give 0.3, 0.5, 0.2; a
        // step that falls is weighted 0.
        const double difference = t.cumulative_probability - previous;
        const double weight = difference > 0.0 ? difference : 0.0;  // NaN counts 0
        // The secondary vacancy always adds its own radiative energy; a tertiary below -1 adds
        // nothing.
        double e = t.secondary >= 0 ? radiative_energy(t.secondary) : 0.0;
        if (t.tertiary == -1)
          e += t.energy;  // radiative: the photon carries the transition energy
        else if (t.tertiary >= 0)
          e += radiative_energy(t.tertiary);  // Auger: the second vacancy relaxes in turn
        value += weight * e;
        previous = t.cumulative_probability;
      }
    }
    in_progress[i] = false;
    memo[i] = value;
    return value;
  }
};

}  // namespace

// One walk serves every shell, so the memoised results of deeper shells are reused; out[i] belongs
// to subshells[i].
std::vector<double> compute_subshell_radiative_energy(std::span<const ElectronSubshell> subshells) {
  RadiativeWalk walk{subshells, std::vector<std::optional<double>>(subshells.size()),
                     std::vector<bool>(subshells.size(), false)};
  std::vector<double> out;
  out.reserve(subshells.size());
  for (std::size_t i = 0; i < subshells.size(); ++i) out.push_back(walk.radiative_energy(static_cast<std::int64_t>(i)));
  return out;
}

}  // namespace pelm_element::photon
