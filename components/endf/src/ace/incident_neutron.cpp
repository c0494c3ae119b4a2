// The incident-neutron model from ACE tables: each temperature's grid and
// reactions (energies in eV), the redundant sums by fixed rules, and the
// probability tables.  A later temperature must be of the same nuclide; maps
// keyed by label sort as text, `kts` keeps the order added.
#include "endf/incident_neutron.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "xss.hpp"

namespace endf::incident_neutron {
namespace {

using ace::detail::add;
using ace::detail::Xss;

constexpr double EV_PER_MEV = 1.0e6;

// Inclusive at both ends, so range(22, 25) gives 22, 23, 24, 25; the result is empty when first >
// last.
std::vector<std::int32_t> range(std::int32_t first, std::int32_t last) {
  std::vector<std::int32_t> out;
  for (std::int32_t mt = first; mt <= last; ++mt) out.push_back(mt);
  return out;
}

std::vector<std::int32_t> concat(std::initializer_list<std::vector<std::int32_t>> parts) {
  std::vector<std::int32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Maps each redundant MT to the MTs it sums. It is built once, on the first call. Some parts are
// sums themselves (1 takes 3, 3 takes 4, 27 takes 18 and 101), so reaction_components expands them
// recursively; no MT reaches itself through the rules, so the recursion ends.
const std::map<std::int32_t, std::vector<std::int32_t>>& sum_rules() {
  static const std::map<std::int32_t, std::vector<std::int32_t>> rules = {
      {1, {2, 3}},
      {3, concat({{4, 5, 11, 16, 17}, range(22, 25), range(27, 30), range(32, 37),
                  {41, 42, 44, 45, 152, 153, 154}, range(156, 181), range(183, 190),
                  {194, 195, 196, 198, 199, 200}})},
      {4, range(50, 91)},
      {16, range(875, 891)},
      {18, {19, 20, 21, 38}},
      {27, {18, 101}},
      {101, concat({range(102, 109), range(111, 117), {155, 182, 191, 192, 193, 197}})},
      {103, range(600, 649)},
      {104, range(650, 699)},
      {105, range(700, 749)},
      {106, range(750, 799)},
      {107, range(800, 849)},
      {501, {502, 504, 516, 522}},
      {516, {515, 517}},
      {522, range(534, 572)},
  };
  return rules;
}

reaction::Reaction summary(std::int32_t mt, const std::vector<double>& energy,
                           std::vector<double> values, const std::string& label) {
  reaction::Reaction r;
  r.mt = mt;
  r.center_of_mass = true;
  r.redundant = true;
  // grid_index 0 marks a table that starts at the first point of the temperature's energy grid.
  auto xs = function::Tabulated1D::new_(energy, std::move(values));
  xs.grid_index = 0;
  r.xs.emplace(label, std::move(xs));
  return r;
}

}  // namespace

// The pointer refers into the static map and stays valid for the rest of the program; nullptr
// means mt is not a sum.
const std::vector<std::int32_t>* sum_rule(std::int32_t mt) {
  const auto& rules = sum_rules();
  const auto it = rules.find(mt);
  return it == rules.end() ? nullptr : &it->second;
}

// Labels come in the order of kts, which is the order in which temperatures were added.
std::vector<std::string> IncidentNeutron::temperatures() const {
  std::vector<std::string> out;
  out.reserve(kts.size());
  for (const double kt : kts) out.push_back(reaction::temperature_label(kt));
  return out;
}

std::string IncidentNeutron::name() const {
  if (cached_name) return *cached_name;
  return data::gnds_name(z, a, metastable);
}

// A sum expands to the concatenated expansions of its parts, and a part that is not a sum stands
// for itself when it is stored. With stored reactions {2, 51, 52}, MT 1 expands to 2 plus the
// expansion of 3, which reaches 51 and 52 through 4, giving {2, 51, 52}. A stored sum whose parts
// are all absent gives {mt}; an absent one gives an empty result.
std::vector<std::int32_t> IncidentNeutron::reaction_components(std::int32_t mt) const {
  if (const auto* parts = sum_rule(mt)) {
    std::vector<std::int32_t> out;
    for (const std::int32_t c : *parts) {
      const auto sub = reaction_components(c);
      out.insert(out.end(), sub.begin(), sub.end());
    }
    if (!out.empty()) return out;
  }
  if (reactions.contains(mt)) return {mt};
  return {};
}

reaction::Reaction IncidentNeutron::redundant_reaction(
    std::int32_t mt, const std::vector<std::int32_t>& components) const {
  reaction::Reaction r;
  r.mt = mt;
  r.center_of_mass = true;
  r.redundant = true;
  // Temperatures with no energy grid are skipped.
  for (const std::string& label : temperatures()) {
    const auto grid = energy.find(label);
    if (grid == energy.end()) continue;
    const std::vector<double>& e = grid->second;
    std::vector<const function::Tabulated1D*> gathered;
    for (const std::int32_t c : components) {
      const auto it = reactions.find(c);
      if (it == reactions.end()) continue;
      const auto xs = it->second.xs.find(label);
      if (xs != it->second.xs.end()) gathered.push_back(&xs->second);
    }
    // The sum starts at the earliest grid_index of its parts, with a missing index counted as 0.
    // Parts starting at 10 and 25 give x = e[10..]. With no parts the index is 0, and it is
    // clamped to the grid's size so the slice below stays within e.
    std::uint64_t idx = gathered.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
    for (const auto* f : gathered) idx = std::min<std::uint64_t>(idx, f->grid_index.value_or(0));
    idx = std::min<std::uint64_t>(idx, e.size());
    std::vector<double> x(e.begin() + static_cast<std::ptrdiff_t>(idx), e.end());
    // The values start at -0.0, which adds to any value without changing it, so a point with no
    // parts keeps -0.0.
    std::vector<double> y(x.size(), -0.0);
    for (std::size_t k = 0; k < x.size(); ++k)
      for (const auto* f : gathered) y[k] += f->eval(x[k]);
    auto xs = function::Tabulated1D::new_(std::move(x), std::move(y));
    xs.grid_index = idx;
    r.xs.insert_or_assign(label, std::move(xs));
  }
  return r;
}

Result<IncidentNeutron> IncidentNeutron::from_ace(const ace::Table& table,
                                                  bool metastable_conventions) {
  KOVA_TRY(const ace::TableType type, table.data_type());
  if (type != ace::TableType::NeutronContinuous)
    return error::fail(error::BadAceTable{
        fmt::format("{} is not a continuous-energy neutron table", table.name)});
  KOVA_TRY(const std::int64_t zaid, table.zaid());
  KOVA_TRY(const ace::Metadata meta, ace::get_metadata(zaid, metastable_conventions));
  // Every position below is read through NXS and JXS; a table whose arrays
  // are shorter than the format's 16 and 32 values is not one acer wrote.
  if (table.nxs.size() < 17 || table.jxs.size() < 33)
    return error::fail(error::BadAceTable{fmt::format(
        "table {} has {} NXS and {} JXS values where the format has 16 and 32", table.name,
        table.nxs.empty() ? 0 : table.nxs.size() - 1, table.jxs.empty() ? 0 : table.jxs.size() - 1)});

  const Xss xss(table.xss);
  IncidentNeutron m;
  m.atomic_weight_ratio = table.atomic_weight_ratio;
  // NXS and JXS are read below with 1-based positions. The first temperature comes from the
  // header, in MeV, and is kept in eV.
  m.kts = {table.temperature * EV_PER_MEV};
  m.z = meta.z;
  m.a = meta.a;
  m.metastable = meta.metastable;
  const std::string label = reaction::temperature_label(m.kts.front());

  // A count above the array's size is refused before it sizes the four vectors below.
  const std::int64_t nes_raw = table.nxs_at(3);
  if (nes_raw > 0 && static_cast<std::uint64_t>(nes_raw) > xss.size())
    return error::fail(error::BadAceTable{fmt::format(
        "NXS(3) = {} energies do not fit the XSS array of {} values", nes_raw, xss.size())});
  const std::size_t nes = nes_raw > 0 ? static_cast<std::size_t>(nes_raw) : 0;
  const std::int64_t esz = table.jxs_at(1);
  // The ESZ block holds NES values per row: energies, total, absorption, a row at 3 NES that is
  // not read, and heating at 4 NES. With NES = 100, the total is at ESZ+100..ESZ+199.
  std::vector<double> e(nes), total(nes), absorption(nes), heating(nes);
  const auto n = static_cast<std::int64_t>(nes);
  for (std::size_t k = 0; k < nes; ++k) {
    const auto kk = static_cast<std::int64_t>(k);
    e[k] = xss.at(add(esz, kk)) * EV_PER_MEV;
    total[k] = xss.at(add(esz, n + kk));
    absorption[k] = xss.at(add(esz, 2 * n + kk));
    heating[k] = xss.at(add(esz, 4 * n + kk)) * EV_PER_MEV;
  }
  m.energy[label] = e;

  std::vector<double> heat(nes);
  // The heating number per collision times the total cross section gives the heating cross section
  // stored as MT 301.
  for (std::size_t k = 0; k < nes; ++k) heat[k] = heating[k] * total[k];
  m.reactions.emplace(1, summary(1, e, total, label));
  // MT 101 is kept only when some absorption value is nonzero.
  if (std::any_of(absorption.begin(), absorption.end(), [](double v) { return v != 0.0; }))
    m.reactions.emplace(101, summary(101, e, absorption, label));
  m.reactions.emplace(301, summary(301, e, std::move(heat), label));

  const std::int64_t ntr = table.nxs_at(4);
  if (ntr > 0 && static_cast<std::uint64_t>(ntr) > xss.size())
    return error::fail(error::BadAceTable{
        fmt::format("NXS(4) = {} reactions do not fit the XSS array of {} values", ntr, xss.size())});
  // The cross-section blocks of distinct reactions do not overlap, so their
  // lengths together fit the array; a table whose locators make reactions
  // share one block many times over is refused before anything is read.
  {
    std::uint64_t total_ne = 0;
    for (std::int64_t i = 1; i <= ntr; ++i) {
      // Each reaction's locator, taken from the block at JXS(6), is relative to JXS(7); the value
      // one past JXS(7) + LOC - 1 is read as that reaction's number of cross-section values.
      const std::int64_t loc = xss.integer(add(table.jxs_at(6), i - 1));
      total_ne += xss.count(add(table.jxs_at(7), loc));
      if (total_ne > xss.size())
        return error::fail(error::BadAceTable{fmt::format(
            "the cross sections of table {} together declare more values than its XSS array of {}",
            table.name, xss.size())});
    }
  }
  // Indices 0 to NTR, one more than NXS(4) counts. insert_or_assign lets a reaction read here
  // replace a summary of the same MT made above, such as 1, 101 or 301.
  for (std::int64_t i = 0; i <= ntr; ++i) {
    KOVA_TRY(reaction::Reaction r, reaction::Reaction::from_ace(table, static_cast<std::size_t>(i)));
    const std::int32_t mt = r.mt;
    m.reactions.insert_or_assign(mt, std::move(r));
  }

  // Sums that only photon production names (a parent MT with no reaction).
  const std::int64_t ntrp = table.nxs_at(6);
  if (ntrp > 0) {
    if (static_cast<std::uint64_t>(ntrp) > xss.size())
      return error::fail(error::BadAceTable{
          fmt::format("NXS(6) = {} photon productions do not fit the XSS array", ntrp)});
    std::vector<std::int64_t> parents;
    for (std::int64_t k = 0; k < ntrp; ++k)
      parents.push_back(xss.integer(add(table.jxs_at(13), k)) / 1000);
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (const std::int64_t parent64 : parents) {
      if (parent64 < INT32_MIN || parent64 > INT32_MAX) continue;
      const auto parent = static_cast<std::int32_t>(parent64);
      // Only parents that have a sum rule and no stored reaction get one built here, with the
      // photon products that name them attached.
      if (m.reactions.contains(parent) || sum_rule(parent) == nullptr) continue;
      const auto components = m.reaction_components(parent);
      if (components.empty()) continue;
      reaction::Reaction r = m.redundant_reaction(parent, components);
      KOVA_TRY(auto photons, reaction::photon_products_ace(table, r));
      for (auto& p : photons) r.products.push_back(std::move(p));
      m.reactions.emplace(parent, std::move(r));
    }
  }

  // These sums are added when some of their parts exist, even if no photon production names them.
  for (const std::int32_t mt : {16, 103, 104, 105, 106, 107}) {
    if (m.reactions.contains(mt)) continue;
    const auto components = m.reaction_components(mt);
    if (!components.empty()) m.reactions.emplace(mt, m.redundant_reaction(mt, components));
  }

  for (auto& [mt, r] : m.reactions) {
    // MT 203 to 207 and 444 are always redundant; any other MT is redundant unless its expansion
    // is exactly itself. A stored MT 4 with 51 and 52 expands to {51, 52} and is marked; MT 2
    // expands to {2} and keeps the flag it was read with.
    const bool always = (mt >= 203 && mt <= 207) || mt == 444;
    const auto components = m.reaction_components(mt);
    if (always || components != std::vector<std::int32_t>{mt}) r.redundant = true;
  }

  if (auto tables = urr::ProbabilityTables::from_ace(table)) m.urr.emplace(label, std::move(*tables));
  return m;
}

Result<void> IncidentNeutron::add_temperature_from_ace(const ace::Table& table,
                                                       bool metastable_conventions) {
  // The whole table is parsed first, so an error in it leaves this object unchanged.
  KOVA_TRY(IncidentNeutron other, from_ace(table, metastable_conventions));
  const std::string label = reaction::temperature_label(other.kts.front());
  const auto labels = temperatures();
  // A temperature already present is skipped, and the call still succeeds.
  if (std::find(labels.begin(), labels.end(), label) != labels.end()) return {};
  if (other.name() != name())
    return error::fail(
        Error::mismatched("the nuclide of an added temperature and of the data it is added to"));
  kts.push_back(other.kts.front());
  energy[label] = std::move(other.energy[label]);
  // Only reactions that this object already holds receive the new temperature's cross section; MTs
  // found only in the added table are dropped.
  for (auto& [mt, r] : other.reactions) {
    auto mine = reactions.find(mt);
    if (mine == reactions.end()) continue;
    auto xs = r.xs.find(label);
    if (xs != r.xs.end()) mine->second.xs.insert_or_assign(label, std::move(xs->second));
  }
  if (auto it = other.urr.find(label); it != other.urr.end())
    urr.insert_or_assign(label, std::move(it->second));
  return {};
}

}  // namespace endf::incident_neutron

namespace endf::urr {

std::optional<ProbabilityTables> ProbabilityTables::from_ace(const ace::Table& table) {
  // jxs[0] is a placeholder, so jxs[23] is JXS(23), the UNR locator.
  if (table.jxs.size() < 24) return std::nullopt;
  const std::int64_t lunr = table.jxs[23];
  const ace::detail::Xss xss(table.xss);
  // The six header values at LUNR..LUNR+5 are N, M, INT, ILF, IOA and IFF; the check makes sure
  // all six lie in the array.
  if (lunr <= 0 || !xss.contains(ace::detail::add(lunr, 5))) return std::nullopt;
  const std::size_t n = xss.count(lunr);
  const std::size_t m = xss.count(lunr + 1);
  // Everything must lie within the array: 6 header values, N energies and
  // N*6*M table values (computed without overflow).
  const std::size_t available = xss.size() - static_cast<std::size_t>(lunr);
  // The division tests N * 6 * M <= available without forming a product that could overflow. With
  // 1000 values available and M = 10, N may be at most 16.
  if (n > available || (m > 0 && n > available / 6 / m)) return std::nullopt;
  const std::size_t cells = n * 6 * m;
  // The energies start at LUNR + 6 and the table follows them, so the last value read is at LUNR +
  // 5 + N + 6 N M, which must stay within the array.
  if (6 + n + cells > available) return std::nullopt;
  ProbabilityTables t;
  t.interpolation = xss.integer(lunr + 2);
  t.inelastic = xss.integer(lunr + 3);
  t.absorption = xss.integer(lunr + 4);
  t.multiply_smooth = xss.integer(lunr + 5) == 1;
  t.shape = {n, 6, m};
  const auto base = static_cast<std::size_t>(lunr) + 6;
  t.energy.resize(n);
  for (std::size_t k = 0; k < n; ++k) t.energy[k] = table.xss[base + k] * 1.0e6;
  t.table.assign(table.xss.begin() + static_cast<std::ptrdiff_t>(base + n),
                 table.xss.begin() + static_cast<std::ptrdiff_t>(base + n + cells));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < m; ++k) t.table[(i * 6 + 5) * m + k] *= 1.0e6;
  return t;
}

}  // namespace endf::urr
