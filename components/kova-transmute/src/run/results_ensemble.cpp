// The quantities a TransmutationResults derives over its replica ensemble:
// the activity, decay heat and contact dose of every replica's composition
// at a step, as totals and by nuclide, and the decay-photon lines, each
// summarised as a nominal value beside the replicas' mean and spread.
//
// The replicas are read by nuclide index from the ensemble's blocks, each
// with the decay data it drew, and their moments gathered in two passes
// without keeping the replicas' values.
#include "kova_transmute/run/results.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>

#include "kova/common/stop.hpp"
#include "kova_decay/contact_dose.hpp"
#include "kova_decay/decay.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"

namespace kova_transmute::results {

namespace {

using derived::DerivedQuantity;
using derived::NuclideValues;
using derived::RunningMoments;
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

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// The replicas of a material at one composition, read by nuclide index: the
// densities from the ensemble's blocks (at the start, the starting
// composition for every replica) and each replica's decay data from the
// chain and what it drew (a half-life, which scales the nuclide's emission
// rates; a decay energy from its stream), as a chain copied and edited for
// the replica would hold them.  The nuclides ("columns") are in name order.
// Replica k is the k-th of the replicas that reach the step (every replica,
// in a run where each solved the whole schedule), and takes the decay data
// drawn k-th.
class Replicas {
 public:
  static kova::Result<Replicas> at(const TransmutationResults& r, std::uint32_t id, std::size_t step,
                                   const kova::chain::ChainMap& chain) {
    auto m = r.material_at(id, step);
    if (!m) return kova::fail("no material {} at step {}", id, step);
    KOVA_TRY(auto nominal, material_access::atoms_per_barn_cm(*m));
    Replicas out(r.ensembles.at(id), step, chain);
    out.material = std::move(*m);
    out.nominal = std::move(nominal);
    out.columns();
    return out;
  }

  std::optional<Material> material;
  Densities nominal;

  std::size_t size() const { return replicas_.size(); }
  std::size_t columns_size() const { return names_.size(); }
  const std::string& name(std::size_t c) const { return names_[c]; }
  const kova::chain::ChainNuclide* nuclide(std::size_t c) const { return nuclides_[c]; }
  const std::vector<std::string>& names() const { return names_; }

  // Replica k's densities over the columns (0 where it holds none) and
  // whether it holds each.
  void read(std::size_t k, std::vector<double>& densities, std::vector<char>& held) const {
    if (step_ == 0) {
      densities = start_;
      held.assign(names_.size(), 1);
      return;
    }
    ensemble_.inventories.row(replicas_[k], step_ - 1, densities, held);
  }

  // Replica k's half-life of column c (none for a nuclide the chain lacks
  // or calls stable), the factor on its emission rates and its decay energy.
  std::optional<double> half_life(std::size_t k, std::size_t c) const {
    if (const auto drawn = this->drawn(k, c)) return *drawn;
    return nuclides_[c] ? nuclides_[c]->half_life : std::nullopt;
  }
  double rate_factor(std::size_t k, std::size_t c) const {
    const auto drawn = this->drawn(k, c);
    const auto* n = nuclides_[c];
    if (!drawn || n == nullptr || !(*drawn > 0.0) || !n->half_life || !(*n->half_life > 0.0) || n->sources.empty())
      return 1.0;
    return *n->half_life / *drawn;
  }
  double decay_energy(std::size_t k, std::size_t c) const {
    const auto* n = nuclides_[c];
    if (n == nullptr) return 0.0;
    if (ensemble_.decay_energy_seed && energy_drawn_[c])
      return decay_branching_uncertainty::draw_decay_energy(*n, *ensemble_.decay_energy_seed, static_cast<std::uint32_t>(k))
          .total;
    return n->decay_energy;
  }
  bool any_rate_factor() const { return any_drawn_; }

 private:
  Replicas(const uncertainty::Ensemble& e, std::size_t step, const kova::chain::ChainMap& chain)
      : ensemble_(e), step_(step), chain_(chain) {}

  std::optional<double> drawn(std::size_t k, std::size_t c) const {
    if (half_life_column_[c] == NONE) return std::nullopt;
    return ensemble_.half_lives.drawn(k, half_life_column_[c]);
  }

  void columns() {
    const auto& blocks = ensemble_.inventories;
    if (step_ == 0) {
      for (const auto& [name, density] : nominal) names_.push_back(name);
      std::sort(names_.begin(), names_.end());
      for (const auto& name : names_) start_.push_back(nominal.at(name));
      for (std::size_t r = 0; r < blocks.size(); ++r) replicas_.push_back(r);
    } else {
      // The blocks' columns, already in name order.
      if (blocks.index()) names_ = *blocks.index();
      for (std::size_t r = 0; r < blocks.size(); ++r)
        if (step_ - 1 < blocks.steps(r)) replicas_.push_back(r);
    }
    const auto& drawn = ensemble_.half_lives.index();
    for (const auto& name : names_) {
      const auto it = chain_.find(name);
      const auto* n = it == chain_.end() ? nullptr : &it->second;
      nuclides_.push_back(n);
      energy_drawn_.push_back(n != nullptr && decay_branching_uncertainty::has_decay_energy_sigma(*n));
      std::size_t column = NONE;
      if (drawn) {
        const auto at = std::lower_bound(drawn->begin(), drawn->end(), name);
        if (at != drawn->end() && *at == name) column = static_cast<std::size_t>(at - drawn->begin());
      }
      half_life_column_.push_back(column);
      any_drawn_ = any_drawn_ || column != NONE;
    }
  }

  const uncertainty::Ensemble& ensemble_;
  std::size_t step_;
  const kova::chain::ChainMap& chain_;
  std::vector<std::string> names_;
  std::vector<double> start_;              // the starting densities (step 0)
  std::vector<std::size_t> replicas_;      // the replicas that reach the step
  std::vector<const kova::chain::ChainNuclide*> nuclides_;
  std::vector<std::size_t> half_life_column_;  // per column, its column of the drawn half-lives
  std::vector<char> energy_drawn_;             // per column: its decay energy has a sigma
  bool any_drawn_ = false;
};

// Each replica's values of one quantity over the columns (0 where it has
// none), as the decay quantities of its inventory on its own decay data give
// them; handed to `each(k, values)` replica by replica.
class ReplicaValues {
 public:
  static kova::Result<ReplicaValues> make(const Replicas& replicas, const DerivedQuantity& q,
                                          const kova::chain::ChainMap& chain) {
    ReplicaValues out(replicas, q);
    if (q.kind == DerivedQuantity::Kind::ContactDose) {
      KOVA_TRY(out.dose_, kova_decay::contact_dose::DoseEvaluator::create(
                              replicas.names(), chain,
                              q.effective ? kova_decay::contact_dose::DoseQuantity::Effective
                                          : kova_decay::contact_dose::DoseQuantity::AbsorbedAir,
                              q.build_up));
    } else {
      KOVA_TRY(out.volume_, volume_for(*replicas.material,
                                       q.kind == DerivedQuantity::Kind::Activity ? "activity" : "decay_heat"));
    }
    return out;
  }

  template <typename F>
  kova::Result<void> each(F&& f) const {
    const std::size_t columns = replicas_.columns_size();
    std::vector<double> densities, values, rates;
    std::vector<char> held;
    for (std::size_t k = 0; k < replicas_.size(); ++k) {
      kova::stop::check();  // a large ensemble stops between replicas
      replicas_.read(k, densities, held);
      if (dose_) {
        rates.clear();
        if (replicas_.any_rate_factor()) {
          rates.resize(columns);
          for (std::size_t c = 0; c < columns; ++c) rates[c] = replicas_.rate_factor(k, c);
        }
        KOVA_TRY_VOID(dose_->evaluate(densities, rates, values));
      } else {
        values.assign(columns, 0.0);
        for (std::size_t c = 0; c < columns; ++c) {
          if (!held[c] || replicas_.nuclide(c) == nullptr) continue;
          const auto half_life = replicas_.half_life(k, c);
          if (!kova::chain::decay_constant(half_life)) continue;
          const double activity = kova_decay::decay::activity(volume_, densities[c], *half_life);
          if (!(activity > 0.0)) continue;
          if (quantity_.kind == DerivedQuantity::Kind::Activity) {
            values[c] = activity;
            continue;
          }
          const double heat = kova_decay::decay::heat(activity, replicas_.decay_energy(k, c));
          if (heat > 0.0) values[c] = heat;
        }
      }
      f(k, values);
    }
    return {};
  }

 private:
  ReplicaValues(const Replicas& r, const DerivedQuantity& q) : replicas_(r), quantity_(q) {}
  const Replicas& replicas_;
  DerivedQuantity quantity_;
  double volume_ = 1.0;
  std::optional<kova_decay::contact_dose::DoseEvaluator> dose_;
};

// The covered shares of a material's composition `step` (the starting
// composition is wholly covered), none when the run did not measure them.
const derived::CoveredShares* covered_at(const TransmutationResults& r, std::uint32_t id, std::size_t step) {
  static const derived::CoveredShares ALL;
  if (step == 0) return &ALL;
  const auto it = r.uncertainty_info.find(id);
  if (it == r.uncertainty_info.end() || step - 1 >= it->second.covered_fraction.size()) return nullptr;
  return &it->second.covered_fraction[step - 1];
}

// The moments of each of `size` values over the replicas, read in two passes
// without keeping the replicas' values: `pass(f)` hands f each replica's
// values in order, and `seen` sees them too on the first pass.  The second
// pass, for the fourth moments, runs only when some value has a spread.
template <typename Pass, typename Seen>
kova::Result<std::vector<RunningMoments>> two_pass_moments(std::size_t size, Pass&& pass, Seen&& seen) {
  std::vector<RunningMoments> moments(size);
  KOVA_TRY_VOID(pass([&](const std::vector<double>& v) {
    for (std::size_t j = 0; j < size; ++j) moments[j].add(v[j]);
    seen(v);
  }));
  std::vector<std::pair<std::optional<double>, std::optional<double>>> spread(size);
  bool fourth = false;
  for (std::size_t j = 0; j < size; ++j) {
    spread[j] = moments[j].moments();
    fourth = fourth || (spread[j].second && *spread[j].second > 0.0);
  }
  if (fourth) {
    KOVA_TRY_VOID(pass([&](const std::vector<double>& v) {
      for (std::size_t j = 0; j < size; ++j)
        if (spread[j].second && *spread[j].second > 0.0) moments[j].add_fourth(v[j], *spread[j].first, *spread[j].second);
    }));
  }
  return moments;
}

// The estimate of every nuclide that has a value, nominal or in some replica
// (a replica without one counts 0); the spread read in two passes over the
// replicas, in their order.
kova::Result<std::map<std::string, derived::Estimate>> estimates_by_nuclide(const NuclideValues& nominal,
                                                                          const ReplicaValues& values,
                                                                          const Replicas& replicas,
                                                                          const derived::CoveredShares* covered) {
  const std::size_t columns = replicas.columns_size();
  std::vector<char> valued(columns, 0);
  KOVA_TRY(const auto moments, two_pass_moments(
                                   columns,
                                   [&](auto&& f) {
                                     return values.each([&](std::size_t, const std::vector<double>& v) { f(v); });
                                   },
                                   [&](const std::vector<double>& v) {
                                     for (std::size_t c = 0; c < columns; ++c)
                                       if (v[c] > 0.0) valued[c] = 1;
                                   }));
  // A nuclide with a nominal value that no replica holds: every replica counts 0.
  RunningMoments zeros;
  for (std::size_t k = 0; k < replicas.size(); ++k) zeros.add(0.0);
  std::map<std::string, derived::Estimate> out;
  auto put = [&](const std::string& name, const RunningMoments& m) {
    derived::Estimate e;
    const auto it = nominal.find(name);
    e.nominal = it == nominal.end() ? 0.0 : it->second;
    e.replicas = replicas.size();
    std::tie(e.mean, e.std_dev) = m.moments();
    e.std_dev_error = m.std_dev_error(e.mean, e.std_dev);
    if (covered && e.nominal > 0.0) {
      const auto share = covered->find(name);
      e.covered = share == covered->end() ? 1.0 : share->second;
    }
    out.emplace(name, e);
  };
  for (std::size_t c = 0; c < columns; ++c)
    if (valued[c] || nominal.contains(replicas.name(c))) put(replicas.name(c), moments[c]);
  for (const auto& [name, value] : nominal)
    if (!out.contains(name)) put(name, zeros);
  return out;
}

}  // namespace

kova::Result<std::optional<derived::Estimate>> TransmutationResults::derived_total(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain,
    const DerivedQuantity& quantity) const {
  if (!ensembles.contains(material_id)) return std::optional<derived::Estimate>();
  KOVA_TRY(const auto in, Replicas::at(*this, material_id, step, chain));
  KOVA_TRY(const auto nominal, evaluate(quantity, in.nominal, chain, *in.material));
  KOVA_TRY(const auto values, ReplicaValues::make(in, quantity, chain));
  // Each replica's total, its values summed in name order.
  std::vector<double> totals;
  totals.reserve(in.size());
  KOVA_TRY_VOID(values.each([&](std::size_t, const std::vector<double>& v) {
    double sum = 0.0;
    for (const double x : v)
      if (x > 0.0) sum += x;
    totals.push_back(sum);
  }));
  derived::Estimate e;
  e.nominal = kova_decay::decay::total(nominal);
  e.replicas = totals.size();
  std::tie(e.mean, e.std_dev) = derived::running_moments(totals);
  e.std_dev_error = derived::std_dev_error(totals, e.mean, e.std_dev);
  e.covered = derived::covered_share(nominal, covered_at(*this, material_id, step));
  return std::optional<derived::Estimate>(e);
}

namespace {
using ByNuclide = kova::Result<std::optional<std::map<std::string, derived::Estimate>>>;
ByNuclide by_nuclide(const TransmutationResults& r, std::uint32_t id, std::size_t step,
                     const kova::chain::ChainMap& chain, const DerivedQuantity& quantity) {
  if (!r.ensembles.contains(id)) return std::optional<std::map<std::string, derived::Estimate>>();
  KOVA_TRY(const auto in, Replicas::at(r, id, step, chain));
  KOVA_TRY(const auto nominal, evaluate(quantity, in.nominal, chain, *in.material));
  KOVA_TRY(const auto values, ReplicaValues::make(in, quantity, chain));
  KOVA_TRY(auto out, estimates_by_nuclide(nominal, values, in, covered_at(r, id, step)));
  return std::optional(std::move(out));
}
}  // namespace

ByNuclide TransmutationResults::activity_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                const kova::chain::ChainMap& chain) const {
  return by_nuclide(*this, material_id, step, chain, DerivedQuantity::activity());
}

ByNuclide TransmutationResults::decay_heat_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                  const kova::chain::ChainMap& chain) const {
  return by_nuclide(*this, material_id, step, chain, DerivedQuantity::decay_heat());
}

ByNuclide TransmutationResults::contact_dose_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                    const kova::chain::ChainMap& chain, bool effective,
                                                                    double build_up) const {
  return by_nuclide(*this, material_id, step, chain, DerivedQuantity::contact_dose(effective, build_up));
}

kova::Result<std::optional<std::vector<derived::LineEstimate>>> TransmutationResults::photon_spectrum_uncertainty(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain) const {
  using Lines = std::vector<std::pair<double, double>>;
  if (!ensembles.contains(material_id)) return std::optional<std::vector<derived::LineEstimate>>();
  KOVA_TRY(const auto in, Replicas::at(*this, material_id, step, chain));
  KOVA_TRY(const double volume, volume_for(*in.material, "decay_photon_spectrum"));
  const Lines nominal = kova_decay::decay::decay_photon_lines(in.nominal, chain, volume);

  // Every energy a line of the nominal inventory or of a column's nuclide can
  // have, ascending by bits (ascending energy for the energies of decay data).
  const std::size_t columns = in.columns_size();
  std::vector<const kova::chain::ChainNuclide*> emitters(columns);
  for (std::size_t c = 0; c < columns; ++c) emitters[c] = in.nuclide(c);
  const kova_decay::decay::PhotonLineTable table(emitters);
  std::vector<std::uint64_t> bits;
  for (const auto& [e, rate] : nominal) bits.push_back(std::bit_cast<std::uint64_t>(e));
  for (const double e : table.energies()) bits.push_back(std::bit_cast<std::uint64_t>(e));
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  auto slot_of = [&](double e) {
    return static_cast<std::size_t>(std::lower_bound(bits.begin(), bits.end(), std::bit_cast<std::uint64_t>(e)) -
                                    bits.begin());
  };
  std::vector<std::size_t> line_slot(table.lines());
  for (std::size_t g = 0; g < table.lines(); ++g) line_slot[g] = slot_of(table.energy(g));

  // Replica by replica, the rate of each line, its nuclides in name order
  // (each line's rate is that of the lines of one energy merged); a line a
  // replica emits is listed even at a rate of 0.
  std::vector<double> rates(bits.size());
  std::vector<char> listed(bits.size(), 0);
  for (const auto& [e, rate] : nominal) listed[slot_of(e)] = 1;
  std::vector<double> densities;
  std::vector<char> held;
  auto each = [&](auto&& f) -> kova::Result<void> {
    for (std::size_t k = 0; k < in.size(); ++k) {
      kova::stop::check();  // a large ensemble stops between replicas
      in.read(k, densities, held);
      std::fill(rates.begin(), rates.end(), 0.0);
      for (std::size_t c = 0; c < columns; ++c) {
        const double atoms = kova_decay::decay::atoms_of(volume, densities[c]);
        if (!(atoms > 0.0) || !held[c]) continue;
        const double scale = table.first(c) < table.last(c) ? in.rate_factor(k, c) : 1.0;
        for (std::size_t g = table.first(c); g < table.last(c); ++g) {
          const double intensity = table.intensity(g, scale);
          if (!(intensity > 0.0)) continue;
          double& rate = rates[line_slot[g]];
          rate = atoms * intensity + rate;
          listed[line_slot[g]] = 1;
        }
      }
      f(rates);
    }
    return {};
  };
  std::vector<std::uint64_t> emitting(bits.size(), 0);
  KOVA_TRY(const auto moments, two_pass_moments(bits.size(), each, [&](const std::vector<double>& v) {
             for (std::size_t j = 0; j < bits.size(); ++j)
               if (v[j] > 0.0) ++emitting[j];
           }));

  std::map<std::uint64_t, double> nominal_by_bits;
  for (const auto& [e, rate] : nominal) nominal_by_bits[std::bit_cast<std::uint64_t>(e)] += rate;
  // The lines of the covered part of the nominal inventory (lines are linear in the densities).
  const derived::CoveredShares* shares = covered_at(*this, material_id, step);
  std::map<std::uint64_t, double> covered_by_bits;
  if (shares)
    for (const auto& [e, rate] : kova_decay::decay::decay_photon_lines(derived::covered_part(in.nominal, *shares),
                                                                       chain, volume))
      covered_by_bits[std::bit_cast<std::uint64_t>(e)] += rate;
  std::vector<derived::LineEstimate> out;
  for (std::size_t j = 0; j < bits.size(); ++j) {
    if (!listed[j]) continue;
    derived::LineEstimate line;
    line.energy = std::bit_cast<double>(bits[j]);
    const auto n = nominal_by_bits.find(bits[j]);
    line.nominal = n == nominal_by_bits.end() ? 0.0 : n->second;
    line.replicas = in.size();
    line.emitting = emitting[j];
    std::tie(line.mean, line.std_dev) = moments[j].moments();
    line.std_dev_error = moments[j].std_dev_error(line.mean, line.std_dev);
    if (shares && line.nominal > 0.0) line.covered = std::clamp(covered_by_bits[bits[j]] / line.nominal, 0.0, 1.0);
    out.push_back(line);
  }
  return std::optional(std::move(out));
}

}  // namespace kova_transmute::results
