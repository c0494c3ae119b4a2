// Contact dose rate of a material from its own decay photons, for one
// inventory and for many inventories over one list of nuclides.
#include "kova_decay/contact_dose.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <bit>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kova/common/constants.hpp"
#include "kova/common/text.hpp"
#include "kova/continuum.hpp"
#include "pelm_nuclide/composition.hpp"
#include "pelm_nuclide/data/coefficients.hpp"
#include "pelm_nuclide/data/dose.hpp"

namespace kova_decay::contact_dose {

namespace coefficients = pelm_nuclide::data::photon_attenuation::coefficients;
namespace dose = pelm_nuclide::data::effective_dose::dose;
using coefficients::CoefficientTable;
using kova::chain::ChainMap;
using kova::constants::AVOGADRO;
using kova::constants::BARN_PER_CM2;
using kova::chain::TabularSpectrum;
using kova::continuum::Continuum;

namespace {

// The mass-attenuation tabulation ends at fermium; heavier elements (made by
// irradiating actinides) borrow its table, which differs little at the
// energies that matter.
constexpr std::uint32_t LAST_TABULATED_Z = 100;

// 8-point Gauss-Legendre nodes and weights, in the order -t1, +t1, ..., +t4.
constexpr std::array<double, 8> GL_NODES{
    -0.1834346424956498, 0.1834346424956498, -0.525532409916329, 0.525532409916329,
    -0.7966664774136267, 0.7966664774136267, -0.9602898564975363, 0.9602898564975363};
constexpr std::array<double, 8> GL_WEIGHTS{
    0.362683783378362,  0.362683783378362,  0.3137066458778873, 0.3137066458778873,
    0.2223810344533745, 0.2223810344533745, 0.1012285362903763, 0.1012285362903763};

struct Attenuator {
  double density;  // g/cm3 of the element
  const CoefficientTable* table;  // mu/rho, cm2/g
};

struct SourceRecord {
  const std::string* name;
  double density;   // atoms/b-cm
  double sum = 0.0;  // photon weight per atom, summed over lines and continua
};

struct Moments {
  double midpoint;
  double w0;  // integral of w over the interval
  double w1;  // integral of (x - midpoint) w(x)
};

// The response table of the requested dose quantity.
CoefficientTable response_table(DoseQuantity quantity) {
  if (quantity == DoseQuantity::Effective) {
    // AP column of the ICRP 116 photon table, pSv cm2 against eV.
    auto data = dose::parse_dose_data(dose::icrp116_photons_effective(), 1);
    return CoefficientTable(std::move(data.energies), std::move(data.values));
  }
  return *coefficients::AIR_MASS_ENERGY_ABSORPTION;
}

// The mass attenuation table of element z (null where there is none).
const CoefficientTable* attenuation_table(std::uint32_t z) {
  return coefficients::mass_attenuation_coefficient(z > LAST_TABULATED_Z ? LAST_TABULATED_Z : z);
}

// The factor that turns a nuclide's summed photon weight times its density
// into a dose rate, Gy/h or Sv/h; fails on a build-up factor that is not
// positive and finite (an infinite one would turn every dose into infinity).
kova::Result<double> dose_factor(DoseQuantity quantity, double build_up) {
  if (!(build_up > 0.0) || !std::isfinite(build_up)) {
    return kova::fail("build_up must be positive, got {}", kova::text::plain(build_up));
  }
  const double factor = ((build_up * 0.5) * 3600.0) * BARN_PER_CM2;
  return quantity == DoseQuantity::AbsorbedAir ? (factor * 1000.0) * kova::constants::JOULES_PER_EV
                                               : factor * 1e-12;
}

// The refusals shared by one inventory and many.
kova::Error non_finite_density(const std::string& name, double n) {
  // A non-finite density would silently void the attenuation coefficient
  // and with it every dose.
  return kova::Error(fmt::format(
      "Nuclide '{}' has number density {} atoms/barn-cm; a contact dose needs finite densities", name,
      kova::text::plain(n)));
}
kova::Error no_positive_density() {
  return kova::Error(
      "Material has no nuclides at a positive density; cannot compute the linear attenuation "
      "coefficient a contact dose divides by");
}
kova::Error no_attenuation_data(std::uint32_t z) {
  return kova::Error(fmt::format("No photon mass attenuation data for Z={}; the tabulation covers Z = 1 to 100", z));
}
kova::Error unreadable_continuum(const std::string& name, const kova::continuum::UnreadableContinuum& why) {
  return kova::Error(fmt::format(
      "The decay photon continuum of {} {}. A contact dose without it would be understated by an unknown amount.",
      name, why.to_string()));
}

// The response at the surface of `intensity` photons per atom at energy e,
// per unit source density: `response` of the quantity over the material's
// attenuation `mu`, weighted by the energy for the absorbed dose.
double line_weight(double intensity, double response, double mu, double e, bool absorbed) {
  double s = intensity * (response / mu);
  if (absorbed) s = s * e;
  return s;
}

// Moments of the response weight over each interval of `grid`, shared by
// every continuum: a density that is linear on the interval integrates
// exactly as W0 v(m) + W1 v'(m).  `weight(p, e)` is the weight at the
// Gauss-Legendre point p (GL_NODES.size() per interval, interval-major) of
// energy e.
template <typename Weight>
std::vector<Moments> interval_moments(const std::vector<double>& grid, Weight&& weight) {
  std::vector<Moments> moments;
  moments.reserve(grid.size() > 0 ? grid.size() - 1 : 0);
  for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
    const double m = (grid[i] + grid[i + 1]) * 0.5;
    const double h = (grid[i + 1] - grid[i]) * 0.5;
    double s0 = 0.0;
    double s1 = 0.0;
    for (std::size_t k = 0; k < GL_NODES.size(); ++k) {
      const double w = weight(i * GL_NODES.size() + k, m + h * GL_NODES[k]);
      s0 += GL_WEIGHTS[k] * w;
      s1 += GL_WEIGHTS[k] * (h * GL_NODES[k]) * w;
    }
    moments.push_back({m, h * s0, h * s1});
  }
  return moments;
}

// The response of continuum `c` folded over the intervals of `grid` that
// lie within it and the common range [lo, hi].
double folded(const Continuum& c, const std::vector<double>& grid, const std::vector<Moments>& moments, double lo,
              double hi) {
  const auto energies = c.energies();
  const double a = std::max(energies.front(), lo);
  const double b = std::min(energies.back(), hi);
  const auto i0 = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), a) - grid.begin());
  const auto i1 = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), b) - grid.begin());
  double sum = 0.0;
  for (std::size_t i = i0; i < i1 && i < moments.size(); ++i) {
    const auto [value, slope] = c.value_and_slope(moments[i].midpoint);
    sum += moments[i].w0 * value + moments[i].w1 * slope;
  }
  return sum;
}

}  // namespace

std::vector<double> fold_grid(double lo, double hi, std::span<const std::span<const double>> tables,
                              std::span<const std::span<const double>> continua) {
  std::vector<double> grid{lo, hi};
  const auto inside = [&](std::span<const double> knots) {
    for (const double e : knots)
      if (e > lo && e < hi) grid.push_back(e);
  };
  for (const auto knots : tables) inside(knots);
  for (const auto knots : continua) {
    inside(knots);
    if (knots.empty()) continue;
    grid.push_back(std::max(knots.front(), lo));
    grid.push_back(std::min(knots.back(), hi));
  }
  std::stable_sort(grid.begin(), grid.end(), [](double a, double b) {
    return std::strong_order(a, b) == std::strong_ordering::less;
  });
  // Drop repeats (== keeps -0.0 and +0.0 together).
  std::vector<double> out;
  out.reserve(grid.size());
  for (const double e : grid)
    if (out.empty() || !(e == out.back())) out.push_back(e);
  return out;
}

namespace {

// Partial mass density of each element of the inventory, g/cm3, from the
// nuclides at a positive density.
kova::Result<std::map<std::uint32_t, double>> element_densities(const decay::Densities& densities,
                                                                const std::vector<const std::string*>& names) {
  std::map<std::uint32_t, double> element_density;
  for (const std::string* name : names) {
    const double n = densities.at(*name);
    if (!std::isfinite(n)) return kova::fail(non_finite_density(*name, n));
    if (n <= 0.0) continue;
    KOVA_TRY(const std::uint32_t z, pelm_nuclide::composition::atomic_number(*name));
    KOVA_TRY(const double mass, pelm_nuclide::composition::atomic_mass(*name));
    element_density[z] += ((n * BARN_PER_CM2) * mass) / AVOGADRO;
  }
  return element_density;
}

// The material as the absorber of its own photons: each element's partial
// density with its mass attenuation table, the response of the dose
// quantity, and the energy range the response and every element table cover.
struct Absorber {
  std::vector<Attenuator> attenuators;
  CoefficientTable response;
  bool absorbed;  // absorbed dose in air (the response is weighted by the energy)
  double lo;
  double hi;

  // Linear attenuation coefficient of the material, 1/cm.
  double mu(double e) const {
    double sum = -0.0;
    for (const auto& a : attenuators) sum += a.density * a.table->interpolate(e);
    return sum;
  }
  // Per-photon response at the surface, per unit source density.
  double weight(double e) const {
    const double w = response.interpolate(e) / mu(e);
    return absorbed ? e * w : w;
  }
};

kova::Result<Absorber> absorber(const decay::Densities& densities, const std::vector<const std::string*>& names,
                                DoseQuantity quantity) {
  KOVA_TRY(const auto element_density, element_densities(densities, names));
  if (element_density.empty()) return kova::fail(no_positive_density());

  std::vector<Attenuator> attenuators;
  attenuators.reserve(element_density.size());
  for (const auto& [z, rho] : element_density) {
    const CoefficientTable* table = attenuation_table(z);
    if (table == nullptr) return kova::fail(no_attenuation_data(z));
    attenuators.push_back({rho, table});
  }

  Absorber out{std::move(attenuators), response_table(quantity), quantity == DoseQuantity::AbsorbedAir, 0.0, 0.0};
  out.lo = out.response.energies().front();
  out.hi = out.response.energies().back();
  for (const auto& a : out.attenuators) {
    out.lo = std::fmax(out.lo, a.table->energies().front());
    out.hi = std::fmin(out.hi, a.table->energies().back());
  }
  return out;
}

// The decay photons of each nuclide of the inventory the chain holds: the
// response of its lines inside the common range summed in its record, and
// its continua reaching into that range, to be folded with the response.
struct Sources {
  std::vector<SourceRecord> records;
  std::vector<std::pair<std::size_t, Continuum>> continua;  // record index, continuum
};

kova::Result<Sources> photon_sources(const decay::Densities& densities, const std::vector<const std::string*>& names,
                                     const ChainMap& chain, const Absorber& material) {
  Sources out;
  for (const std::string* name : names) {
    const double n = densities.at(*name);
    if (n <= 0.0 || chain.empty()) continue;
    const auto it = chain.find(*name);
    if (it == chain.end()) continue;
    const auto& nuclide = it->second;

    SourceRecord record{name, n, 0.0};
    for (const auto& [e, intensity] : nuclide.photon_lines()) {
      if (e < material.lo || e > material.hi || intensity <= 0.0) continue;
      record.sum += line_weight(intensity, material.response.interpolate(e), material.mu(e), e, material.absorbed);
    }
    for (const auto& source : nuclide.sources) {
      if (source.particle != "photon") continue;
      const auto* table = std::get_if<TabularSpectrum>(&source.distribution);
      if (table == nullptr || table->energies.empty()) continue;
      if (!(table->energies.front() < material.hi && table->energies.back() > material.lo)) continue;
      auto readable = Continuum::create(table->energies, table->intensities, table->interpolation);
      if (!readable) return kova::fail(unreadable_continuum(*name, readable.error()));
      out.continua.emplace_back(out.records.size(), *readable);
    }
    out.records.push_back(record);
  }
  return out;
}

// Adds to each record the response of its continua, folded on one grid of
// the tables' and the continua's knots inside the common range.
void fold_continua(const Absorber& material, Sources& sources) {
  std::vector<std::span<const double>> tables{material.response.energies()};
  for (const auto& a : material.attenuators) tables.emplace_back(a.table->energies());
  std::vector<std::span<const double>> continuum_knots;
  for (const auto& [index, c] : sources.continua) continuum_knots.emplace_back(c.energies());
  const std::vector<double> grid = fold_grid(material.lo, material.hi, tables, continuum_knots);
  const std::vector<Moments> moments =
      interval_moments(grid, [&](std::size_t, double e) { return material.weight(e); });
  for (const auto& [index, c] : sources.continua)
    sources.records[index].sum += folded(c, grid, moments, material.lo, material.hi);
}

}  // namespace

kova::Result<decay::NuclideValues> contact_dose_by_nuclide(const decay::Densities& densities,
                                                           const ChainMap& chain,
                                                           DoseQuantity quantity,
                                                           double build_up) {
  KOVA_TRY(const double factor, dose_factor(quantity, build_up));
  const auto names = decay::sorted_names(densities);
  KOVA_TRY(const Absorber material, absorber(densities, names, quantity));

  KOVA_TRY(Sources sources, photon_sources(densities, names, chain, material));
  if (!sources.continua.empty()) fold_continua(material, sources);

  decay::NuclideValues out;
  for (const auto& record : sources.records) {
    const double d = factor * (record.sum * record.density);
    if (d > 0.0) out.emplace(*record.name, d);
  }
  return out;
}

kova::Result<double> contact_dose_total(const decay::Densities& densities, const ChainMap& chain,
                                        DoseQuantity quantity, double build_up) {
  KOVA_TRY(const auto by_nuclide, contact_dose_by_nuclide(densities, chain, quantity, build_up));
  return decay::total(by_nuclide);
}

// ------------------------------------------------------------ many inventories

namespace {

// The response and the attenuation tables read at the Gauss-Legendre points
// of one fold grid, for the elements that attenuate.
struct FoldTables {
  std::vector<double> grid;
  std::vector<std::size_t> slots;    // the attenuating elements
  // What the grid was made of besides the tables of `slots`: the common
  // range and the knots of each continuum folded (the chain's lists).
  double lo = 0.0, hi = 0.0;
  std::vector<const double*> knots;
  std::vector<double> response;      // at each point, GL_NODES.size() per interval
  std::vector<double> attenuation;   // per element of `slots`, at each point
};

}  // namespace

struct DoseEvaluator::Data {
  bool absorbed = false;
  double factor = 0.0;
  CoefficientTable response{{0.0, 1.0}, {0.0, 0.0}};
  bool chain_empty = true;
  std::vector<std::string> names;
  std::vector<std::size_t> sorted;  // name indices in ascending byte order of the names

  struct Nuclide {
    std::optional<kova::Error> refused;  // why its name gives no element
    std::size_t slot = 0;                // its element
    double mass = 0.0;                   // its atomic mass
    bool in_chain = false;
    std::vector<const TabularSpectrum*> continua;  // its photon continua with points
  };
  std::vector<Nuclide> nuclides;

  // The elements of the names, ascending in Z, with their tables (null where
  // the tabulation has none).
  std::vector<std::uint32_t> zs;
  std::vector<const CoefficientTable*> tables;

  // Every nuclide's lines, the response at each and each element's
  // attenuation at each (element-major, `lines.lines()` per element).
  decay::PhotonLineTable lines;
  std::vector<double> line_response, line_attenuation;

  // The tables of the last fold grid.
  mutable std::mutex fold_mutex;
  mutable std::shared_ptr<const FoldTables> fold;

  // The fold tables for the elements `slots` over the range [lo, hi] and
  // the continua whose knots are `knots`: the last ones when they were made
  // of the same, else those of the grid `make_grid()` gives.
  template <typename F>
  std::shared_ptr<const FoldTables> fold_tables(const std::vector<std::size_t>& slots, double lo, double hi,
                                                const std::vector<const double*>& knots, F&& make_grid) const {
    const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    std::shared_ptr<const FoldTables> last;
    {
      std::lock_guard lock(fold_mutex);
      last = fold;
    }
    if (last && last->slots != slots) last.reset();
    if (last && same(last->lo, lo) && same(last->hi, hi) && last->knots == knots) return last;
    std::vector<double> grid = make_grid();
    if (last && last->grid.size() == grid.size() && std::equal(grid.begin(), grid.end(), last->grid.begin(), same)) {
      auto relabelled = std::make_shared<FoldTables>(*last);
      relabelled->lo = lo, relabelled->hi = hi, relabelled->knots = knots;
      std::shared_ptr<const FoldTables> kept = std::move(relabelled);
      std::lock_guard lock(fold_mutex);
      fold = kept;
      return kept;
    }
    // A grid that differs in a few knots (an inventory that holds a
    // continuum more or less) reads the intervals it shares with the last.
    auto made = std::make_shared<FoldTables>();
    made->slots = slots;
    const std::size_t n = GL_NODES.size();
    const std::size_t points = grid.size() > 0 ? (grid.size() - 1) * n : 0;
    const std::size_t last_points = last ? last->response.size() : 0;
    made->response.resize(points);
    made->attenuation.resize(points * slots.size());
    std::size_t j = 0;  // the last grid's interval at or after this one
    for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
      while (last && j + 1 < last->grid.size() && last->grid[j] < grid[i]) ++j;
      const bool shared = last && j + 1 < last->grid.size() && same(last->grid[j], grid[i]) &&
                          same(last->grid[j + 1], grid[i + 1]);
      const double m = (grid[i] + grid[i + 1]) * 0.5;
      const double h = (grid[i + 1] - grid[i]) * 0.5;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t p = i * n + k, q = j * n + k;
        const double e = m + h * GL_NODES[k];
        made->response[p] = shared ? last->response[q] : response.interpolate(e);
        for (std::size_t a = 0; a < slots.size(); ++a)
          made->attenuation[a * points + p] =
              shared ? last->attenuation[a * last_points + q] : tables[slots[a]]->interpolate(e);
      }
    }
    made->grid = std::move(grid);
    made->lo = lo, made->hi = hi, made->knots = knots;
    std::shared_ptr<const FoldTables> kept = std::move(made);
    std::lock_guard lock(fold_mutex);
    fold = kept;
    return kept;
  }
};

kova::Result<DoseEvaluator> DoseEvaluator::create(std::span<const std::string> names, const ChainMap& chain,
                                                  DoseQuantity quantity, double build_up) {
  KOVA_TRY(const double factor, dose_factor(quantity, build_up));
  auto d = std::make_shared<Data>();
  d->absorbed = quantity == DoseQuantity::AbsorbedAir;
  d->response = response_table(quantity);
  d->factor = factor;
  d->chain_empty = chain.empty();
  d->names.assign(names.begin(), names.end());
  d->sorted.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) d->sorted[i] = i;
  std::stable_sort(d->sorted.begin(), d->sorted.end(),
                   [&](std::size_t a, std::size_t b) { return d->names[a] < d->names[b]; });

  // Elements first (their slots ascend with Z), then the lines, name by name.
  d->nuclides.resize(names.size());
  std::vector<std::uint32_t> z_of(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& n = d->nuclides[i];
    const auto z = pelm_nuclide::composition::atomic_number(names[i]);
    if (!z) {
      n.refused = z.error();
      continue;
    }
    const auto mass = pelm_nuclide::composition::atomic_mass(names[i]);
    if (!mass) {
      n.refused = mass.error();
      continue;
    }
    n.mass = *mass;
    z_of[i] = *z;
    d->zs.push_back(*z);
  }
  std::sort(d->zs.begin(), d->zs.end());
  d->zs.erase(std::unique(d->zs.begin(), d->zs.end()), d->zs.end());
  for (const std::uint32_t z : d->zs) d->tables.push_back(attenuation_table(z));
  std::vector<const kova::chain::ChainNuclide*> decay(names.size(), nullptr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& n = d->nuclides[i];
    if (!n.refused)
      n.slot = static_cast<std::size_t>(std::lower_bound(d->zs.begin(), d->zs.end(), z_of[i]) - d->zs.begin());
    const auto it = chain.find(names[i]);
    if (it == chain.end()) continue;
    n.in_chain = true;
    decay[i] = &it->second;
    for (const auto& source : it->second.sources) {
      if (source.particle != "photon") continue;
      const auto* table = std::get_if<TabularSpectrum>(&source.distribution);
      if (table != nullptr && !table->energies.empty()) n.continua.push_back(table);
    }
  }
  d->lines = decay::PhotonLineTable(decay);
  const auto& energies = d->lines.energies();
  d->line_response.reserve(energies.size());
  for (const double e : energies) d->line_response.push_back(d->response.interpolate(e));
  d->line_attenuation.reserve(energies.size() * d->tables.size());
  for (const CoefficientTable* table : d->tables)
    for (const double e : energies) d->line_attenuation.push_back(table ? table->interpolate(e) : 0.0);
  DoseEvaluator out;
  out.data_ = std::move(d);
  return out;
}

const std::vector<std::string>& DoseEvaluator::names() const { return data_->names; }

kova::Result<void> DoseEvaluator::evaluate(std::span<const double> densities, std::span<const double> rates,
                                           std::vector<double>& doses) const {
  const Data& d = *data_;
  const std::size_t count = d.names.size();
  if (densities.size() != count || (!rates.empty() && rates.size() != count))
    return kova::fail("a contact dose over {} nuclides was given {} densities and {} rate factors", count,
                      densities.size(), rates.size());
  doses.assign(count, 0.0);

  // Each element's partial mass density, from the nuclides at a positive
  // density in name order.
  std::vector<double> rho(d.zs.size(), 0.0);
  std::vector<char> present(d.zs.size(), 0);
  bool any = false;
  for (const std::size_t i : d.sorted) {
    const double n = densities[i];
    if (!std::isfinite(n)) return kova::fail(non_finite_density(d.names[i], n));
    if (n <= 0.0) continue;
    const auto& nuclide = d.nuclides[i];
    if (nuclide.refused) return kova::fail(*nuclide.refused);
    rho[nuclide.slot] += ((n * BARN_PER_CM2) * nuclide.mass) / AVOGADRO;
    present[nuclide.slot] = 1;
    any = true;
  }
  if (!any) return kova::fail(no_positive_density());
  std::vector<std::size_t> slots;
  for (std::size_t k = 0; k < d.zs.size(); ++k) {
    if (!present[k]) continue;
    if (d.tables[k] == nullptr) return kova::fail(no_attenuation_data(d.zs[k]));
    slots.push_back(k);
  }
  double lo = d.response.energies().front();
  double hi = d.response.energies().back();
  for (const std::size_t k : slots) {
    lo = std::fmax(lo, d.tables[k]->energies().front());
    hi = std::fmin(hi, d.tables[k]->energies().back());
  }

  // The material's linear attenuation coefficient at every line.
  const std::size_t lines = d.lines.lines();
  std::vector<double> mu(lines, -0.0);
  for (const std::size_t k : slots) {
    const double r = rho[k];
    const double* t = d.line_attenuation.data() + k * lines;
    for (std::size_t g = 0; g < lines; ++g) mu[g] = mu[g] + r * t[g];
  }

  // Lines, then continua (the latter gathered, with their scaled rates, to
  // be folded on one grid).
  struct Folded {
    std::size_t nuclide;
    Continuum continuum;
  };
  std::vector<Folded> continua;
  std::vector<std::vector<double>> scaled;  // rates of scaled continua, kept while they are read
  std::vector<double> sums(count, 0.0);
  for (const std::size_t i : d.sorted) {
    const double n = densities[i];
    const auto& nuclide = d.nuclides[i];
    if (n <= 0.0 || d.chain_empty || !nuclide.in_chain) continue;
    const double f = rates.empty() ? 1.0 : rates[i];
    double sum = 0.0;
    for (std::size_t g = d.lines.first(i); g < d.lines.last(i); ++g) {
      const double intensity = d.lines.intensity(g, f);
      const double e = d.lines.energy(g);
      if (e < lo || e > hi || intensity <= 0.0) continue;
      sum += line_weight(intensity, d.line_response[g], mu[g], e, d.absorbed);
    }
    sums[i] = sum;
    for (const TabularSpectrum* table : nuclide.continua) {
      if (!(table->energies.front() < hi && table->energies.back() > lo)) continue;
      std::span<const double> intensities = table->intensities;
      if (f != 1.0) {
        auto& copy = scaled.emplace_back(table->intensities);
        for (double& v : copy) v *= f;
        intensities = copy;
      }
      auto readable = Continuum::create(table->energies, intensities, table->interpolation);
      if (!readable) return kova::fail(unreadable_continuum(d.names[i], readable.error()));
      continua.push_back({i, *readable});
    }
  }

  if (!continua.empty()) {
    std::vector<std::span<const double>> tables{d.response.energies()};
    for (const std::size_t k : slots) tables.emplace_back(d.tables[k]->energies());
    std::vector<std::span<const double>> knots;
    std::vector<const double*> lists;
    for (const auto& c : continua) {
      knots.emplace_back(c.continuum.energies());
      lists.push_back(c.continuum.energies().data());
    }
    const auto fold = d.fold_tables(slots, lo, hi, lists, [&] { return fold_grid(lo, hi, tables, knots); });
    const std::vector<double>& grid = fold->grid;
    const std::size_t points = fold->response.size();
    std::vector<double> mu_at(points, -0.0);
    for (std::size_t a = 0; a < slots.size(); ++a) {
      const double r = rho[slots[a]];
      const double* t = fold->attenuation.data() + a * points;
      for (std::size_t p = 0; p < points; ++p) mu_at[p] = mu_at[p] + r * t[p];
    }
    // The weight at each point, as Absorber::weight reads it from the tables.
    const std::vector<Moments> moments = interval_moments(grid, [&](std::size_t p, double e) {
      const double w = fold->response[p] / mu_at[p];
      return d.absorbed ? e * w : w;
    });
    for (const auto& [i, c] : continua) sums[i] += folded(c, grid, moments, lo, hi);
  }

  for (std::size_t i = 0; i < count; ++i) {
    const double n = densities[i];
    if (n <= 0.0 || d.chain_empty || !d.nuclides[i].in_chain) continue;
    const double dose = d.factor * (sums[i] * n);
    if (dose > 0.0) doses[i] = dose;
  }
  return {};
}

}  // namespace kova_decay::contact_dose
