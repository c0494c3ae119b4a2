// The element photon writer: interaction cross sections on one union grid
// (an absorption edge kept as two points, zero outside a table's range),
// form factors, subshells and relaxation, Compton profiles and their shell
// map, bremsstrahlung and density-effect data.  A value that is not positive
// takes the floor LN_FLOOR as its logarithm.
#include "pelm_convert/photon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "endf/data.hpp"
#include "kova/common/elements.hpp"
#include "pelm_convert/sections.hpp"

namespace pelm_convert::photon {

namespace fs = std::filesystem;
namespace ip = endf::incident_photon;
namespace sec = pelm_convert::sections;
namespace cols = nuclear_data_schema::columns;

namespace {

double ln_or_floor(double x) { return x > 0.0 ? std::log(x) : LN_FLOOR; }

std::vector<double> ln_all(const std::vector<double>& xs) {
  std::vector<double> out;
  out.reserve(xs.size());
  for (double x : xs) out.push_back(ln_or_floor(x));
  return out;
}

// The value of a tabulated cross section at `at`, taken from below
// (`from_below`) or from above.  An absorption edge is tabulated as two points
// at one energy: the value below the edge, then the value above it; away from
// such a repeated energy both sides are the table's interpolated value.  A
// cross section is zero outside its tabulated range: below a threshold the
// process cannot happen, and the evaluation says nothing beyond its end.
double side_value(const endf::function::Tabulated1D& xs, double at, bool from_below) {
  const std::size_t n = std::min(xs.x.size(), xs.y.size());
  if (n == 0 || !(at >= xs.x[0] && at <= xs.x[n - 1])) return 0.0;
  const auto end = xs.x.begin() + static_cast<std::ptrdiff_t>(n);
  if (from_below) {
    // Below the first energy of a table that does not open with an edge of
    // its own lies outside its range.
    if (at == xs.x[0] && (n == 1 || xs.x[1] != xs.x[0])) return 0.0;
    const auto it = std::lower_bound(xs.x.begin(), end, at);
    if (it != end && *it == at) return xs.y[static_cast<std::size_t>(it - xs.x.begin())];
  } else {
    const auto it = std::upper_bound(xs.x.begin(), end, at);
    if (it != xs.x.begin() && *(it - 1) == at) return xs.y[static_cast<std::size_t>(it - xs.x.begin()) - 1];
  }
  return xs.eval(at);
}

// The cross section of a reaction evaluated at every grid energy from
// `first` on.  Where the grid repeats an energy (an absorption edge) the first
// copy takes the value below the edge and the second the value above it.
std::vector<double> on_grid(const endf::function::Tabulated1D& xs, const std::vector<double>& grid,
                            std::size_t first = 0) {
  std::vector<double> out;
  out.reserve(grid.size() - std::min(first, grid.size()));
  for (std::size_t i = first; i < grid.size(); ++i) {
    const bool below_edge = i + 1 < grid.size() && grid[i + 1] == grid[i];
    out.push_back(side_value(xs, grid[i], below_edge));
  }
  return out;
}

const endf::function::Tabulated1D* cross_section(const ip::IncidentPhoton& element, std::int32_t mt) {
  auto it = element.reactions.find(mt);
  if (it == element.reactions.end() || !it->second.xs) return nullptr;
  return &*it->second.xs;
}

template <typename T>
std::vector<T> flatten(const std::vector<std::vector<T>>& rows) {
  std::vector<T> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

kova::Result<std::int32_t> as_i32(std::size_t v, std::string_view what) {
  if (v > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return kova::fail("{} ({}) does not fit the 32-bit integer column it is stored in", what, v);
  return static_cast<std::int32_t>(v);
}

// Removes a section file that this conversion does not produce.
kova::Result<void> remove_stale(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return kova::fail("{}", ec.message());
  return {};
}

kova::Result<std::vector<Subshell>> write_subshells(const ip::IncidentPhoton& element,
                                                    const std::vector<double>& grid, const fs::path& directory) {
  std::vector<std::string> designators;
  std::vector<double> binding;
  std::vector<double> electrons;
  std::vector<std::vector<double>> xs_rows;
  std::vector<std::vector<double>> ln_rows;
  std::vector<std::int32_t> thresholds;
  std::vector<std::vector<double>> transitions;
  std::vector<std::vector<std::int32_t>> shapes;
  std::vector<Subshell> records;

  for (const auto& [mt, reaction] : element.reactions) {
    if (mt < 534 || mt > 572 || !reaction.xs || reaction.xs->x.empty()) continue;
    const std::string designator(*ip::reaction_name(mt));
    // Every abscissa is on the grid, so this is the grid index of the
    // subshell's first energy.
    const auto at_or_below = static_cast<std::size_t>(
        std::upper_bound(grid.begin(), grid.end(), reaction.xs->x.front()) - grid.begin());
    const std::size_t threshold = at_or_below == 0 ? 0 : at_or_below - 1;
    KOVA_TRY(const std::int32_t threshold_i32, as_i32(threshold, "a subshell threshold index"));
    auto values = on_grid(*reaction.xs, grid, threshold);

    double eb = 0.0;
    double ne = 0.0;
    std::vector<double> matrix;
    std::vector<std::int32_t> shape;
    if (element.relaxation) {
      const auto& r = *element.relaxation;
      if (auto it = r.binding_energy.find(designator); it != r.binding_energy.end()) eb = it->second;
      if (auto it = r.num_electrons.find(designator); it != r.num_electrons.end()) ne = it->second;
      if (auto it = r.transitions.find(designator); it != r.transitions.end()) {
        const auto& t = it->second;
        const std::size_t n = t.energy.size();
        matrix.reserve(4 * n);
        for (std::size_t j = 0; j < n; ++j) {
          matrix.push_back(j < t.secondary.size() ? ip::designator_number(t.secondary[j]) : 0);
          matrix.push_back(j < t.tertiary.size() ? ip::designator_number(t.tertiary[j]) : 0);
          matrix.push_back(t.energy[j]);
          matrix.push_back(j < t.probability.size() ? t.probability[j] : 0.0);
        }
        KOVA_TRY(const std::int32_t n_i32, as_i32(n, "a subshell's transition count"));
        shape = {n_i32, 4};
      }
    }
    designators.push_back(designator);
    binding.push_back(eb);
    electrons.push_back(ne);
    ln_rows.push_back(ln_all(values));
    xs_rows.push_back(std::move(values));
    thresholds.push_back(threshold_i32);
    transitions.push_back(std::move(matrix));
    shapes.push_back(std::move(shape));
    records.push_back({designator, ne, eb});
  }

  const fs::path path = directory / "subshells.arrow";
  if (records.empty()) {
    KOVA_TRY_VOID(remove_stale(path));
    return records;
  }
  KOVA_TRY_VOID(sec::write_section(path, "subshells.arrow",
                                   {cols::strings(designators), cols::floats(binding), cols::floats(electrons),
                                    cols::float_lists(xs_rows), cols::float_lists(ln_rows), cols::ints(thresholds),
                                    cols::float_lists_or_null(transitions), cols::int_lists_or_null(shapes)}));
  return records;
}

// The orbital (principal number n, orbital momentum l) of a subshell
// designator: K is 1s; L1 2s, L2 and L3 2p; M1 3s, M2 and M3 3p, M4 and M5 3d;
// and so on, each shell's s orbital first, then one pair of designators per
// further l (the two total angular momenta j = l - 1/2 and l + 1/2).
std::optional<std::pair<int, int>> orbital_of(std::string_view designator) {
  const std::int32_t d = ip::designator_number(designator);
  if (d <= 0) return std::nullopt;
  // Designator number of each shell's s subshell: K, L1, M1, N1, O1, P1, Q1.
  constexpr std::array<std::int32_t, 7> first{1, 2, 5, 10, 17, 26, 37};
  int n = 0;
  for (std::size_t k = 0; k < first.size(); ++k)
    if (d >= first[k]) n = static_cast<int>(k) + 1;
  const int k = d - first[static_cast<std::size_t>(n - 1)];
  return std::pair{n, (k + 1) / 2};
}

std::string orbital_name(std::pair<int, int> orbital) {
  constexpr std::string_view letters = "spdfghi";
  const auto l = static_cast<std::size_t>(orbital.second);
  return fmt::format("{}{}", orbital.first, l < letters.size() ? letters[l] : '?');
}

// Pairs each Compton shell with the subshell rows of one orbital of the
// evaluation.  A Compton profile belongs to an orbital (1s, 2p, 5f ...), which
// the evaluation splits into its designators (2p into L2 and L3); the pairing
// goes by designator, not by the order of the shells, since tabulations list
// shells in different orders (by orbital, or by binding energy, where uranium's
// 6s and 6p come before 5f).  A Compton shell pairs with an orbital holding
// the same number of electrons (within 0.1 %); where several do, the one whose
// binding energy is nearest on a logarithmic scale.  The rows of an orbital
// share the shell's vacancy in proportion to their electrons.  Without
// electron counts on the rows (no relaxation data) nothing can be paired and
// every shell maps to no rows.
kova::Result<ip::SubshellMap> pair_compton_shells(const ip::IncidentPhoton& element,
                                                  const std::vector<Subshell>& subshells) {
  struct Orbital {
    std::pair<int, int> orbital;
    std::vector<std::size_t> rows;
    double electrons = 0.0;
    double weighted_binding = 0.0;
    bool taken = false;
  };
  std::vector<Orbital> orbitals;
  for (std::size_t r = 0; r < subshells.size(); ++r) {
    const auto& s = subshells[r];
    if (!(s.num_electrons > 0.0)) continue;
    const auto orbital = orbital_of(s.designator);
    if (!orbital) continue;
    auto it = std::find_if(orbitals.begin(), orbitals.end(), [&](const Orbital& o) { return o.orbital == *orbital; });
    if (it == orbitals.end()) it = orbitals.insert(orbitals.end(), Orbital{*orbital, {}, 0.0, 0.0, false});
    it->rows.push_back(r);
    it->electrons += s.num_electrons;
    it->weighted_binding += s.num_electrons * s.binding_energy;
  }

  const auto& compton = *element.compton;
  ip::SubshellMap map;
  map.offsets.push_back(0);
  for (std::size_t p = 0; p < compton.num_electrons.size(); ++p) {
    const double n = compton.num_electrons[p];
    if (!orbitals.empty() && n > 0.0) {
      const double binding = p < compton.binding_energy.size() ? compton.binding_energy[p] : 0.0;
      Orbital* best = nullptr;
      double best_distance = std::numeric_limits<double>::infinity();
      for (auto& o : orbitals) {
        if (o.taken || !(std::abs(o.electrons - n) <= 0.001 * std::max(n, 1.0))) continue;
        const double own = o.weighted_binding / o.electrons;
        const double distance = binding > 0.0 && own > 0.0 ? std::abs(std::log(own / binding)) : 0.0;
        if (best == nullptr || distance < best_distance) {
          best = &o;
          best_distance = distance;
        }
      }
      if (best == nullptr) {
        std::vector<std::string> open;
        for (const auto& o : orbitals)
          if (!o.taken) open.push_back(fmt::format("{} ({:g})", orbital_name(o.orbital), o.electrons));
        return kova::fail(
            "{}: Compton shell {} ({:g} electrons, binding energy {:g} eV) pairs with no subshell of the "
            "evaluation: no unpaired orbital holds {:g} electrons (unpaired: {})",
            element_symbol(element.z), p + 1, n, binding, n, open.empty() ? "none" : fmt::format("{}", fmt::join(open, ", ")));
      }
      best->taken = true;
      for (std::size_t r : best->rows) {
        map.indices.push_back(r);
        map.weights.push_back(subshells[r].num_electrons / n);
      }
    }
    map.offsets.push_back(map.indices.size());
  }
  return map;
}

kova::Result<void> write_compton(const ip::IncidentPhoton& element, const std::vector<Subshell>& subshells,
                                 const fs::path& directory) {
  const fs::path path = directory / "compton.arrow";
  if (!element.compton || element.compton->profiles.empty()) return remove_stale(path);
  const auto& compton = *element.compton;

  // The map pairs Compton shells with consecutive rows, most bound first.
  for (std::size_t i = 1; i < subshells.size(); ++i)
    if (ip::designator_number(subshells[i].designator) < ip::designator_number(subshells[i - 1].designator))
      return kova::fail(
          "the subshell rows are not in most-bound-first order, so the Compton subshell map would pair the wrong "
          "shells");

  std::vector<std::vector<double>> j;
  j.reserve(compton.profiles.size());
  for (const auto& p : compton.profiles) j.push_back(p.y);
  const std::vector<double>& pz = compton.profiles.front().x;
  const auto cdfs = ip::compton_profile_cdfs(j, pz);

  KOVA_TRY(const auto map, pair_compton_shells(element, subshells));

  std::vector<std::int32_t> offsets;
  std::vector<std::int32_t> indices;
  for (std::size_t v : map.offsets) {
    KOVA_TRY(auto o, as_i32(v, "a Compton subshell map offset"));
    offsets.push_back(o);
  }
  for (std::size_t v : map.indices) {
    KOVA_TRY(auto o, as_i32(v, "a Compton subshell map index"));
    indices.push_back(o);
  }
  KOVA_TRY(const auto n_profiles, as_i32(j.size(), "the number of Compton profiles"));
  KOVA_TRY(const auto n_points, as_i32(j.front().size(), "the length of a Compton profile"));
  KOVA_TRY(const auto n_cdfs, as_i32(cdfs.size(), "the number of Compton profiles"));
  KOVA_TRY(const auto n_cdf_points, as_i32(cdfs.front().size(), "the length of a Compton profile"));

  return sec::write_section(
      path, "compton.arrow",
      {cols::float_list(compton.num_electrons), cols::float_list(compton.binding_energy), cols::float_list(pz),
       cols::float_list(flatten(j)), cols::int_list({n_profiles, n_points}), cols::float_list(flatten(cdfs)),
       cols::int_list({n_cdfs, n_cdf_points}), cols::int_list(offsets), cols::int_list(indices),
       cols::float_list(map.weights)});
}

kova::Result<void> write_bremsstrahlung(const ip::IncidentPhoton& element, const fs::path& directory) {
  const fs::path path = directory / "bremsstrahlung.arrow";
  if (!element.bremsstrahlung) return remove_stale(path);
  const auto& b = *element.bremsstrahlung;
  KOVA_TRY(const auto rows, as_i32(b.dcs.size(), "the number of bremsstrahlung rows"));
  KOVA_TRY(const auto cols, as_i32(b.dcs.empty() ? 0 : b.dcs.front().size(), "the length of a bremsstrahlung row"));
  return sec::write_section(path, "bremsstrahlung.arrow",
                            {cols::floats({b.I}), cols::float_list(b.electron_energy), cols::float_list(b.photon_energy),
                             cols::float_list(b.num_electrons), cols::float_list(b.ionization_energy),
                             cols::float_list(flatten(b.dcs)), cols::int_list({rows, cols})});
}

}  // namespace

std::string element_symbol(std::int64_t z) {
  if (z < 0 || z >= static_cast<std::int64_t>(kova::elements::SYMBOLS.size())) return "?";
  return std::string(kova::elements::SYMBOLS[static_cast<std::size_t>(z)]);
}

std::vector<double> union_grid(const ip::IncidentPhoton& element) {
  // Every energy with the largest number of times one reaction tabulates it,
  // at most twice: an absorption edge is one energy tabulated twice (the
  // values below and above it), and the grid keeps both sides so the step
  // survives interpolation.
  std::vector<double> grid;
  std::vector<double> repeated;
  for (const auto& [mt, reaction] : element.reactions) {
    if (!reaction.xs || reaction.xs->x.empty()) continue;
    const auto& x = reaction.xs->x;
    grid.insert(grid.end(), x.begin(), x.end());
    for (std::size_t i = 1; i < x.size(); ++i)
      if (x[i] == x[i - 1]) repeated.push_back(x[i]);
  }
  // Ascending by value; a NaN (which has no place in an order by less-than)
  // goes last so the sort stays well defined.
  const auto ascending = [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  };
  std::sort(grid.begin(), grid.end(), ascending);
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  if (repeated.empty()) return grid;
  std::sort(repeated.begin(), repeated.end(), ascending);
  repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
  std::vector<double> merged;
  merged.reserve(grid.size() + repeated.size());
  std::merge(grid.begin(), grid.end(), repeated.begin(), repeated.end(), std::back_inserter(merged), ascending);
  return merged;
}

std::pair<std::vector<double>, std::vector<double>> xy(const std::optional<endf::function::Tabulated1D>& f) {
  if (!f) return {};
  return {f->x, f->y};
}

kova::Result<void> write_element(const ip::IncidentPhoton& element, const std::vector<double>& grid,
                                 const fs::path& directory) {
  const std::string symbol = element_symbol(element.z);
  if (element.z < std::numeric_limits<std::int32_t>::min() || element.z > std::numeric_limits<std::int32_t>::max())
    return kova::fail("{}: Z = {} does not fit the 32-bit Z column", symbol, element.z);

  auto column = [&](std::int32_t mt) {
    const auto* xs = cross_section(element, mt);
    return xs ? on_grid(*xs, grid) : std::vector<double>{};
  };

  // Integrated coherent form factor: the running integral of (F(x) / Z)^2
  // over x^2, the variable in which the coherent angular distribution is
  // sampled.
  std::vector<double> int_ff_x;
  std::vector<double> int_ff_y;
  std::optional<endf::function::Tabulated1D> form_factor;
  std::optional<endf::function::Tabulated1D> anomalous_real;
  std::optional<endf::function::Tabulated1D> anomalous_imaginary;
  std::optional<endf::function::Tabulated1D> scattering_function;
  if (auto it = element.reactions.find(502); it != element.reactions.end()) {
    form_factor = it->second.scattering_factor;
    anomalous_real = it->second.anomalous_real;
    anomalous_imaginary = it->second.anomalous_imaginary;
  }
  if (auto it = element.reactions.find(504); it != element.reactions.end())
    scattering_function = it->second.scattering_factor;
  if (form_factor && form_factor->x.empty()) {
    // An empty form factor integrates to an empty table.
  } else if (form_factor) {
    // F^2 / Z^2 has no meaning for Z <= 0 and would fill the column with
    // infinities; such a material cannot carry a coherent form factor.
    if (element.z <= 0)
      return kova::fail("{}: the coherent form factor cannot be normalised by Z = {}", symbol, element.z);
    const double z2 = static_cast<double>(element.z) * static_cast<double>(element.z);
    endf::function::Tabulated1D squared = form_factor->clone();
    for (double& x : squared.x) x = x * x;
    for (double& y : squared.y) y = y * y / z2;
    int_ff_x = squared.x;
    int_ff_y = squared.integral();
  }
  const auto [ff_x, ff_y] = xy(form_factor);
  const auto [re_x, re_y] = xy(anomalous_real);
  const auto [im_x, im_y] = xy(anomalous_imaginary);
  const auto [inc_x, inc_y] = xy(scattering_function);

  return sec::write_section(
      directory / "element.arrow", "element.arrow",
      {cols::strings({symbol}), cols::ints({static_cast<std::int32_t>(element.z)}), cols::float_list(ln_all(grid)),
       cols::float_list(column(502)), cols::float_list(column(504)), cols::float_list(column(522)),
       cols::float_list(column(517)), cols::float_list(column(515)), cols::float_list(int_ff_x),
       cols::float_list(int_ff_y), cols::float_list(ff_x), cols::float_list(ff_y), cols::float_list(re_x),
       cols::float_list(re_y), cols::float_list(im_x), cols::float_list(im_y), cols::float_list(inc_x),
       cols::float_list(inc_y)});
}

kova::Result<void> write_photon(const ip::IncidentPhoton& element, const fs::path& directory) {
  const auto grid = union_grid(element);
  if (grid.empty())
    return kova::fail("{}: no photon reaction carries an energy grid, so there is nothing to write element.arrow on",
                      element_symbol(element.z));
  KOVA_TRY_VOID(write_element(element, grid, directory));
  KOVA_TRY(const auto subshells, write_subshells(element, grid, directory));
  KOVA_TRY_VOID(write_compton(element, subshells, directory));
  KOVA_TRY_VOID(write_bremsstrahlung(element, directory));
  return {};
}

}  // namespace pelm_convert::photon
