// kova._core.Material: nuclear-data loading, energy grids, microscopic and
// macroscopic cross sections, the mean free path and the two Monte Carlo
// samplers (interacting nuclide, distance to collision).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kova/common/panic.hpp"
#include "kova/common/refusal.hpp"
#include "kova/common/text.hpp"
#include "kova_python/material/material.hpp"
#include "pelm_nuclide/data.hpp"
#include "pelm_nuclide/interpolation.hpp"
#include "pelm_nuclide/random.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::material {
namespace {

using pelm_materials::material::Material;
using pelm_materials::material::MaterialFastXS;

// The generator of one sampling call: from the seed, or from one fixed state
// when there is none, so equal arguments always give equal draws.
pelm_nuclide::random::SeededGenerator generator_for(std::optional<std::uint64_t> seed) {
  if (seed) return pelm_nuclide::random::SeededGenerator(*seed);
  return pelm_nuclide::random::SeededGenerator(std::array<std::uint64_t, 4>{
      0x6b6f76615f6d6174ULL, 0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL});
}

// Refuses the call because of what the caller gave or asked for (a name, a
// number, or a sampler called before its cross sections exist): a ValueError.
template <typename... Args>
[[noreturn]] void refuse(fmt::format_string<Args...> f, Args&&... args) {
  kova::refuse(kova::Refusal::Kind::value, f, std::forward<Args>(args)...);
}

// A neutron energy the samplers and the mean free path can place on the grid.
void check_energy(std::string_view operation, double energy) {
  if (!std::isfinite(energy))
    refuse("{}: energy {} is not a finite number of eV", operation, kova::text::plain(energy));
}

// A uniform double in [0, 1) from 52 random bits: the top 52 bits of one
// output word as the mantissa of a number in [1, 2), minus 1.
double draw_unit(pelm_nuclide::random::SeededGenerator& g) {
  const std::uint64_t word = g.next_u64();
  return static_cast<double>(word >> 12) * 0x1.0p-52;
}

// Sigma_t at `energy` through the fast table: end values outside the grid,
// the bracketing interval found by a scan inside one logarithmic bin.
double fast_total(const MaterialFastXS& fast, const std::vector<double>& grid, double energy) {
  const std::size_t w = std::min<std::size_t>(
      {static_cast<std::size_t>(fast.point_count), grid.size(), fast.total_xs.size()});
  const auto& total = fast.total_xs;
  if (w == 0) return std::nan("");
  if (w == 1 || energy <= grid[0]) return total[0];
  if (energy >= grid[w - 1]) return total[w - 1];
  const double position = (std::log(energy) - fast.log_energy_min) * fast.inverse_bin_width;
  std::uint64_t k = 0;
  if (position > 0.0)
    k = std::min<std::uint64_t>(fast.bin_count - 1,
                                static_cast<std::uint64_t>(std::min(position, static_cast<double>(fast.bin_count))));
  const auto start = [&](std::uint64_t g) -> std::size_t {
    if (fast.bin_index.empty()) return 0;
    return fast.bin_index[std::min<std::size_t>(g, fast.bin_index.size() - 1)];
  };
  const std::size_t lo = start(k) + 1;
  const std::size_t hi = std::min(start(k + 1) + 1, w);  // exclusive end of the scan
  std::size_t b = hi - 1;
  for (std::size_t i = lo; i < hi; ++i) {
    if (grid[i] > energy) {
      b = i - 1;
      break;
    }
  }
  b = std::min(b, w - 2);
  return total[b] + (energy - grid[b]) / (grid[b + 1] - grid[b]) * (total[b + 1] - total[b]);
}

std::tuple<std::vector<double>, std::vector<double>> macroscopic_cross_section(PyMaterial& self, py::Args& a) {
  const auto temperature = a.get<std::optional<std::string>>("temperature");
  PyObject* reaction = a.raw("reaction");
  std::int32_t mt = 0;
  if (auto i = py::try_from_py<std::int32_t>(reaction)) {
    mt = *i;
  } else if (PyUnicode_Check(reaction)) {
    const std::string name = py::from_py<std::string>(reaction);
    const auto& table = pelm_nuclide::data::REACTION_MT.get();
    auto it = table.find(name);
    if (it == table.end()) refuse("Unknown reaction name '{}'", name);
    mt = it->second;
  } else {
    py::raise(PyExc_TypeError, "reaction must be an integer MT number or a string reaction name");
  }

  Material& m = self.value;
  if (auto r = m.ensure_nuclides_loaded(); !r) refuse("Error loading nuclides: {}", r.error().message());
  auto label = m.resolve_temperature(temperature);
  if (!label) refuse("{}", label.error().message());
  const std::vector<std::int32_t> mts = mt == 1 ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{mt, 1};
  auto result = m.calculate_macroscopic_xs_at(*label, mts, true);
  if (!result) refuse("{}", result.error().message());
  auto& [grid, by_mt] = *result;
  auto it = by_mt.find(mt);
  if (it == by_mt.end()) refuse("No cross section data found for MT {}", mt);
  return {std::move(it->second), std::move(grid)};
}

std::string sample_interacting_nuclide(const PyMaterial& self, py::Args& a) {
  const auto energy = a.get<double>("energy");
  const auto seed = a.get<std::optional<std::uint64_t>>("seed");
  check_energy("sample_interacting_nuclide", energy);
  auto g = generator_for(seed);
  const Material& m = self.value;
  if (!m.macroscopic_xs_neutron_total_by_nuclide)
    refuse(
        "macroscopic_xs_neutron_total_by_nuclide is None: call calculate_macroscopic_xs with by_nuclide=true first");
  if (!m.sorted_nuclide_keys) kova::panic("sorted_nuclide_keys must be set when by_nuclide is enabled");
  const auto& names = *m.sorted_nuclide_keys;
  const auto& totals = *m.macroscopic_xs_neutron_total_by_nuclide;
  if (names.size() == 1) return names.front();

  const auto& grid = m.unified_grid;
  std::vector<std::pair<const std::string*, double>> kept;
  std::vector<std::optional<double>> values(names.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i >= totals.size() || totals[i].empty() || grid.empty()) continue;
    const double xs = pelm_nuclide::interpolation::interpolate_linear(grid, totals[i], energy);
    values[i] = xs;
    if (xs > 0.0) {
      kept.emplace_back(&names[i], xs);
      sum += xs;
    }
  }
  if (kept.empty() || !(sum > 0.0)) {
    std::string details;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (values[i]) details += fmt::format("{}: xs = {}\n", names[i], kova::text::plain(*values[i]));
      else details += fmt::format("{}: EMPTY\n", names[i]);
    }
    refuse("No nuclide has nonzero macroscopic total cross section at energy {}. Details:\n{}",
                kova::text::plain(energy), details);
  }
  // An infinite sum would make every running total fall short of t = inf:
  // pick among the infinite cross sections instead (they dominate).
  const double t = draw_unit(g) * sum;
  double running = 0.0;
  for (const auto& [name, xs] : kept) {
    running += xs;
    if (running > t) return *name;
  }
  if (std::isinf(sum)) {
    for (const auto& [name, xs] : kept)
      if (std::isinf(xs)) return *name;
  }
  kova::panic("Failed to sample nuclide: numerical error in sampling loop");
}

double sample_distance_to_collision(const PyMaterial& self, py::Args& a) {
  const auto energy = a.get<double>("energy");
  const auto seed = a.get<std::optional<std::uint64_t>>("seed");
  check_energy("sample_distance_to_collision", energy);
  auto g = generator_for(seed);
  const Material& m = self.value;
  double sigma = 0.0;
  if (m.fast_xs) {
    sigma = fast_total(*m.fast_xs, m.unified_grid, energy);
  } else {
    auto it = m.macroscopic_xs_neutron.find(1);
    if (it == m.macroscopic_xs_neutron.end())
      refuse("sample_distance_to_collision: macroscopic_xs_neutron[1] missing. Did you call "
                  "calculate_macroscopic_xs?");
    if (m.unified_grid.empty() || it->second.empty())
      refuse("sample_distance_to_collision: energy grid or cross section vector is empty. Did you call "
                  "calculate_macroscopic_xs?");
    sigma = pelm_nuclide::interpolation::interpolate_linear(m.unified_grid, it->second, energy);
  }
  if (!(sigma > 0.0))
    refuse("sample_distance_to_collision: total cross section is zero or negative at energy {}. Check your "
                "nuclear data and energy grid.",
                kova::text::plain(energy));
  const double xi = draw_unit(g);
  return -std::log(xi) / sigma;
}

}  // namespace

void detail::add_cross_section_members(MaterialClass& c) {
  c.method("read_nuclear_data($self, nuclide_path_map=None, photon_data=None) -> None",
           "Load the nuclear data of every nuclide of the material.\n"
           "\n"
           "`nuclide_path_map` is a dict of nuclide name -> data path (nuclides it does not name come\n"
           "from their configured source), a library keyword or directory, or None (every nuclide from\n"
           "its configured source).  `photon_data` maps element symbols to photon data paths.",
           [](PyMaterial& self, py::Args& a) {
             const auto photon = a.get<std::optional<std::map<std::string, std::string>>>("photon_data");
             std::optional<std::map<std::string, std::string>> paths;
             std::optional<std::string> source;
             if (PyObject* given = a.raw("nuclide_path_map")) {
               if (PyDict_Check(given))
                 paths = a.get<std::map<std::string, std::string>>("nuclide_path_map");
               else if (PyUnicode_Check(given))
                 source = a.get<std::string>("nuclide_path_map");
               else
                 py::raise(PyExc_TypeError, "nuclide_path_map must be a dict or a str keyword");
             }
             py::unwrap(self.value.load_nuclear_data_from_input(
                 paths, source ? std::optional<std::string_view>(*source) : std::nullopt, photon));
           })
      .method("unified_energy_grid_neutron(self) -> list[float]",
              "The union of the nuclides' energy grids (eV) at the material's temperature.",
              [](PyMaterial& self) { return self.value.unified_energy_grid_neutron(); })
      .method("calculate_microscopic_xs_neutron($self, mt_filter=None) -> dict[str, dict[int, list[float]]]",
              "Microscopic cross sections (barns) of every nuclide on the unified grid, per MT number\n"
              "(all MT numbers, or those of `mt_filter`).",
              [](PyMaterial& self, py::Args& a) {
                const auto filter = a.get<std::optional<std::vector<std::int32_t>>>("mt_filter");
                return self.value.calculate_microscopic_xs_neutron(filter);
              })
      .method("macroscopic_cross_section(self, reaction, temperature=None) -> tuple[list[float], list[float]]",
              "The macroscopic cross section (1/cm) of one reaction (an MT number or a reaction name\n"
              "such as '(n,gamma)') and the unified energy grid (eV), as (cross sections, energies).\n"
              "Also prepares the samplers and `mean_free_path_neutron`.",
              [](PyMaterial& self, py::Args& a) { return macroscopic_cross_section(self, a); })
      .method("mean_free_path_neutron($self, energy: float) -> float | None",
              "The neutron mean free path (cm) at `energy` (eV), or None where the total cross section is\n"
              "not positive.",
              [](PyMaterial& self, py::Args& a) -> std::optional<double> {
                const auto energy = a.get<double>("energy");
                check_energy("mean_free_path_neutron", energy);
                auto r = self.value.mean_free_path_neutron(energy);
                if (!r) refuse("{}", r.error().message());
                return *r;
              })
      .method("sample_interacting_nuclide($self, energy: float, seed: int | None = None) -> str",
              "Sample the nuclide a neutron of `energy` (eV) interacts with, in proportion to the\n"
              "nuclides' macroscopic total cross sections (call `macroscopic_cross_section` first).",
              [](const PyMaterial& self, py::Args& a) { return sample_interacting_nuclide(self, a); })
      .method("sample_distance_to_collision($self, energy: float, seed: int | None) -> float",
              "Sample the distance (cm) a neutron of `energy` (eV) travels to its next collision\n"
              "(call `macroscopic_cross_section` first).  `seed` is required; None uses a fixed state.",
              [](const PyMaterial& self, py::Args& a) { return sample_distance_to_collision(self, a); });
}

}  // namespace kova_python::material::material
