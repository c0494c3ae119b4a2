#include "kova_transmute/driver/derived.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "kova_decay/contact_dose.hpp"
#include "kova_decay/decay.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"
#include "kova_transmute/driver/results.hpp"

namespace kova_transmute::derived {

std::pair<std::optional<double>, std::optional<double>> running_moments(const std::vector<double>& values) {
  if (values.size() < 2) return {std::nullopt, std::nullopt};
  double mean = 0.0, m2 = 0.0;
  for (std::size_t k = 1; k <= values.size(); ++k) {
    const double x = values[k - 1];
    const double next = mean + (x - mean) / static_cast<double>(k);
    m2 = m2 + (x - mean) * (x - next);
    mean = next;
  }
  return {mean, std::sqrt(std::max(m2 / static_cast<double>(values.size() - 1), 0.0))};
}

std::map<std::string, Estimate> estimate_by_nuclide(const NuclideValues& nominal,
                                                    const std::vector<NuclideValues>& replicas) {
  std::set<std::string> names;
  for (const auto& [n, _] : nominal) names.insert(n);
  for (const auto& r : replicas) {
    for (const auto& [n, _] : r) names.insert(n);
  }
  std::map<std::string, Estimate> out;
  for (const auto& name : names) {
    std::vector<double> values;
    values.reserve(replicas.size());
    for (const auto& r : replicas) {
      const auto it = r.find(name);
      values.push_back(it == r.end() ? 0.0 : it->second);
    }
    Estimate e;
    const auto it = nominal.find(name);
    e.nominal = it == nominal.end() ? 0.0 : it->second;
    e.replicas = replicas.size();
    std::tie(e.mean, e.std_dev) = running_moments(values);
    out.emplace(name, e);
  }
  return out;
}

}  // namespace kova_transmute::derived

namespace kova_transmute::results {

namespace {

using derived::DerivedQuantity;
using derived::NuclideValues;
using kova_decay::decay::Densities;

kova::Result<double> volume_for(const Material& m, const char* quantity) {
  if (!m.volume) return kova::fail("{} requires material.volume in cm^3", quantity);
  return *m.volume;
}

kova::Result<NuclideValues> evaluate(const DerivedQuantity& q, const Densities& densities,
                                     const kova::chain::ChainMap& chain, const Material& m) {
  switch (q.kind) {
    case DerivedQuantity::Kind::Activity: {
      KOVA_TRY(const double v, volume_for(m, "activity"));
      return kova_decay::decay::activity_by_nuclide(densities, chain, v);
    }
    case DerivedQuantity::Kind::DecayHeat: {
      KOVA_TRY(const double v, volume_for(m, "decay_heat"));
      return kova_decay::decay::decay_heat_by_nuclide(densities, chain, v);
    }
    case DerivedQuantity::Kind::ContactDose:
      return kova_decay::contact_dose::contact_dose_by_nuclide(
          densities, chain,
          q.effective ? kova_decay::contact_dose::DoseQuantity::Effective
                      : kova_decay::contact_dose::DoseQuantity::AbsorbedAir,
          q.build_up);
  }
  return NuclideValues{};
}

// The stored material, its nominal densities and every replica's densities
// with its own decay data, handed to `each(replica densities, replica chain)`.
struct ReplicaInputs {
  const Material* material = nullptr;
  Densities nominal;
  std::vector<Densities> replicas;
};

kova::Result<ReplicaInputs> replica_inputs(const TransmutationResults& r, std::uint32_t id, std::size_t step) {
  const Material* m = r.material_at(id, step);
  if (!m) return kova::fail("no material {} at step {}", id, step);
  KOVA_TRY(auto nominal, material_access::atoms_per_barn_cm(*m));
  ReplicaInputs in{m, std::move(nominal), {}};
  const auto& ensemble = r.ensembles.at(id);
  if (step == 0) {
    in.replicas.assign(ensemble.inventories.size(), in.nominal);
  } else if (const auto inventories = r.uncertainty_inventories(id, step)) {
    for (const auto* inv : *inventories) in.replicas.emplace_back(inv->begin(), inv->end());
  }
  return in;
}

// The decay data replica i is evaluated with.
template <typename F>
auto with_replica_chain(const uncertainty::Ensemble& ensemble, std::size_t i, const Densities& densities,
                        const kova::chain::ChainMap& chain, F&& f) {
  const bool drawn_half_lives = i < ensemble.half_lives.size() && !ensemble.half_lives[i].empty();
  if (!drawn_half_lives && !ensemble.decay_energy_seed) return f(chain);
  std::optional<std::pair<std::uint64_t, std::uint32_t>> seed;
  if (ensemble.decay_energy_seed) seed = std::make_pair(*ensemble.decay_energy_seed, static_cast<std::uint32_t>(i));
  const std::map<std::string, double> ordered(densities.begin(), densities.end());
  static const std::map<std::string, double> kNone;
  const auto replica = derived::replica_chain(chain, ordered, drawn_half_lives ? ensemble.half_lives[i] : kNone, seed);
  return f(replica);
}

}  // namespace

kova::Result<std::optional<TransmutationResults::DerivedPair>> TransmutationResults::derived_values(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain,
    const DerivedQuantity& quantity) const {
  if (!ensembles.contains(material_id)) return std::optional<DerivedPair>();
  KOVA_TRY(const auto in, replica_inputs(*this, material_id, step));
  KOVA_TRY(auto nominal, evaluate(quantity, in.nominal, chain, *in.material));
  const auto& ensemble = ensembles.at(material_id);
  std::vector<NuclideValues> replicas;
  for (std::size_t i = 0; i < in.replicas.size(); ++i) {
    KOVA_TRY(auto values, with_replica_chain(ensemble, i, in.replicas[i], chain, [&](const kova::chain::ChainMap& c) {
               return evaluate(quantity, in.replicas[i], c, *in.material);
             }));
    replicas.push_back(std::move(values));
  }
  return std::optional<DerivedPair>(DerivedPair{std::move(nominal), std::move(replicas)});
}

kova::Result<std::optional<derived::Estimate>> TransmutationResults::derived_total(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain,
    const DerivedQuantity& quantity) const {
  KOVA_TRY(const auto pair, derived_values(material_id, step, chain, quantity));
  if (!pair) return std::optional<derived::Estimate>();
  derived::Estimate e;
  e.nominal = kova_decay::decay::total(pair->first);
  e.replicas = pair->second.size();
  std::vector<double> totals;
  for (const auto& r : pair->second) totals.push_back(kova_decay::decay::total(r));
  std::tie(e.mean, e.std_dev) = derived::running_moments(totals);
  return std::optional<derived::Estimate>(e);
}

namespace {
using ByNuclide = kova::Result<std::optional<std::map<std::string, derived::Estimate>>>;
ByNuclide by_nuclide(kova::Result<std::optional<TransmutationResults::DerivedPair>> pair) {
  if (!pair) return std::unexpected(pair.error());
  if (!*pair) return std::optional<std::map<std::string, derived::Estimate>>();
  return std::optional(derived::estimate_by_nuclide((*pair)->first, (*pair)->second));
}
}  // namespace

ByNuclide TransmutationResults::activity_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                const kova::chain::ChainMap& chain) const {
  return by_nuclide(derived_values(material_id, step, chain, DerivedQuantity::activity()));
}

ByNuclide TransmutationResults::decay_heat_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                  const kova::chain::ChainMap& chain) const {
  return by_nuclide(derived_values(material_id, step, chain, DerivedQuantity::decay_heat()));
}

ByNuclide TransmutationResults::contact_dose_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                    const kova::chain::ChainMap& chain, bool effective,
                                                                    double build_up) const {
  return by_nuclide(derived_values(material_id, step, chain, DerivedQuantity::contact_dose(effective, build_up)));
}

kova::Result<std::optional<std::vector<derived::LineEstimate>>> TransmutationResults::photon_spectrum_uncertainty(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain) const {
  using Lines = std::vector<std::pair<double, double>>;
  if (!ensembles.contains(material_id)) return std::optional<std::vector<derived::LineEstimate>>();
  KOVA_TRY(const auto in, replica_inputs(*this, material_id, step));
  KOVA_TRY(const double volume, volume_for(*in.material, "decay_photon_spectrum"));
  const Lines nominal = kova_decay::decay::decay_photon_lines(in.nominal, chain, volume);
  const auto& ensemble = ensembles.at(material_id);
  std::vector<std::map<std::uint64_t, double>> replicas;  // energy bits -> rate
  std::set<std::uint64_t> energies;
  for (const auto& [e, _] : nominal) energies.insert(std::bit_cast<std::uint64_t>(e));
  for (std::size_t i = 0; i < in.replicas.size(); ++i) {
    const Lines lines = with_replica_chain(ensemble, i, in.replicas[i], chain, [&](const kova::chain::ChainMap& c) {
      return kova_decay::decay::decay_photon_lines(in.replicas[i], c, volume);
    });
    auto& map = replicas.emplace_back();
    for (const auto& [e, rate] : lines) {
      map[std::bit_cast<std::uint64_t>(e)] += rate;
      energies.insert(std::bit_cast<std::uint64_t>(e));
    }
  }
  std::map<std::uint64_t, double> nominal_by_bits;
  for (const auto& [e, rate] : nominal) nominal_by_bits[std::bit_cast<std::uint64_t>(e)] += rate;
  std::vector<derived::LineEstimate> out;
  for (const std::uint64_t bits : energies) {
    derived::LineEstimate line;
    line.energy = std::bit_cast<double>(bits);
    const auto n = nominal_by_bits.find(bits);
    line.nominal = n == nominal_by_bits.end() ? 0.0 : n->second;
    line.replicas = replicas.size();
    std::vector<double> values;
    for (const auto& r : replicas) {
      const auto it = r.find(bits);
      values.push_back(it == r.end() ? 0.0 : it->second);
      if (values.back() > 0.0) ++line.emitting;
    }
    std::tie(line.mean, line.std_dev) = derived::running_moments(values);
    out.push_back(line);
  }
  return std::optional(std::move(out));
}

}  // namespace kova_transmute::results
