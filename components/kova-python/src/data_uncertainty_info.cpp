// The coverage report of an uncertainty run, turned into one Python dict whose
// keys say what was perturbed, what was left out and why.
#include "kova_python/data_uncertainty_info.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace py = kova_python::bind;
namespace unc_info = kova_transmute::uncertainty_info;

namespace kova_python::data_uncertainty {
namespace {

using Entries = py::Dict<std::string, py::Object>;

std::string pair_key(const std::pair<std::string, std::string>& k) { return k.first + " " + k.second; }

template <typename V>
py::Object names(const std::set<std::string, V>& s) {
  return py::to_py(std::vector<std::string>(s.begin(), s.end()));
}

// A sorted map as a dict in key order, each key written by `key`.
template <typename Map, typename K, typename F>
py::Object keyed(const Map& m, K key, F value) {
  Entries d;
  d.items.reserve(m.size());
  for (const auto& [k, v] : m) d.items.emplace_back(key(k), value(v));
  return py::to_py(std::move(d));
}

template <typename Map, typename K>
py::Object keyed(const Map& m, K key) {
  return keyed(m, key, [](const auto& v) { return py::to_py(v); });
}

py::Object repair_dict(const kova_transmute::covariance_sample::Repair& r) {
  Entries channels;
  channels.items.reserve(r.channels.size());
  for (const auto& c : r.channels) {
    Entries ch;
    ch.items.emplace_back("evaluated_variance", py::to_py(c.evaluated_variance));
    // The evaluated sigma exists only for a non-negative stated variance.
    std::optional<double> sigma;
    if (c.evaluated_variance >= 0.0) sigma = std::sqrt(c.evaluated_variance);
    ch.items.emplace_back("evaluated_sigma", py::to_py(sigma));
    ch.items.emplace_back("sampled_sigma", py::to_py(c.sampled_sigma));
    channels.items.emplace_back(c.kind, py::to_py(std::move(ch)));
  }
  Entries d;
  d.items.emplace_back("nuclide", py::to_py(r.nuclide));
  d.items.emplace_back("spectrum", py::to_py(static_cast<std::uint64_t>(r.spectrum)));
  d.items.emplace_back("lambda_min", py::to_py(r.lambda_min));
  d.items.emplace_back("lambda_max", py::to_py(r.lambda_max));
  d.items.emplace_back("clipped_fraction", py::to_py(r.clipped_fraction));
  d.items.emplace_back("channels", py::to_py(std::move(channels)));
  return py::to_py(std::move(d));
}

}  // namespace

py::Object info_to_dict(const unc_info::Info& info) {
  const auto same = [](const std::string& s) { return s; };
  const auto pair = [](const std::pair<std::string, std::string>& k) { return pair_key(k); };
  const auto triple = [](const std::tuple<std::string, std::string, std::string>& k) {
    return fmt::format("{} {} {}", std::get<0>(k), std::get<1>(k), std::get<2>(k));
  };
  const auto mt = [](const std::pair<std::string, std::int32_t>& k) { return fmt::format("{} MT{}", k.first, k.second); };
  const auto integer = [](std::int64_t k) { return k; };

  Entries d;
  auto add = [&](const char* key, py::Object value) { d.items.emplace_back(key, std::move(value)); };
  add("samples", py::to_py(info.samples));
  add("converged", py::to_py(info.converged));
  add("perturbed", names(info.perturbed));
  add("no_covariance_data", names(info.no_covariance_data));
  {
    std::vector<std::string> channels;
    for (const auto& k : info.channels_without_covariance) channels.push_back(pair_key(k));
    add("channels_without_covariance", py::to_py(std::move(channels)));
  }
  add("skipped_cross_material", keyed(info.skipped_cross_material, same));
  add("skipped_other_file", keyed(info.skipped_other_file, same));
  add("mirrored_disagree", keyed(info.mirrored_disagree, triple));
  add("skipped_nc", keyed(info.skipped_nc, same));
  {
    // Integer keys stay integers.
    py::Dict<std::int64_t, std::uint64_t> layouts;
    for (const auto& [k, v] : info.unsupported_layouts) layouts.items.emplace_back(integer(k), v);
    add("unsupported_layouts", py::to_py(std::move(layouts)));
  }
  add("malformed_blocks", py::to_py(info.malformed_blocks));
  add("rate_fraction_covered", keyed(info.rate_fraction_covered, pair));
  add("rate_fraction_covered_total", py::to_py(info.rate_fraction_covered_total));
  add("partials_above_rate", keyed(info.partials_above_rate, pair));
  add("partials_below_rate", keyed(info.partials_below_rate, pair));
  add("derived_opposing_uncorrelated",
      keyed(info.derived_opposing_uncorrelated, pair, [](const std::set<std::pair<std::string, std::string>>& s) {
        std::vector<std::vector<std::string>> pairs;
        pairs.reserve(s.size());
        for (const auto& [a, b] : s) pairs.push_back({a, b});
        return py::to_py(std::move(pairs));
      }));
  add("lumped_covariance_not_assignable",
      keyed(info.lumped_covariance_not_assignable, mt, [](const std::set<std::string>& s) { return names(s); }));
  add("covariance_repaired", names(info.covariance_repaired));
  {
    std::vector<py::Object> repairs;
    repairs.reserve(info.covariance_repairs.size());
    for (const auto& r : info.covariance_repairs) repairs.push_back(repair_dict(r));
    add("covariance_repairs", py::to_py(std::move(repairs)));
  }
  add("covariance_repaired_outside_bound", names(info.covariance_repaired_outside_bound));
  add("worst_sigma_inflation", py::to_py(info.worst_sigma_inflation));
  add("rate_weighted_sigma_inflation", py::to_py(info.rate_weighted_sigma_inflation));
  add("sigma_at_least_one", keyed(info.sigma_at_least_one, pair));
  add("sigma_at_least_ten", keyed(info.sigma_at_least_ten, pair));
  add("sigma_at_least_one_outside_bound", keyed(info.sigma_at_least_one_outside_bound, pair));
  add("rates_sampled", py::to_py(info.rates_sampled));
  add("spectra_with_flux_sigma", py::to_py(info.spectra_with_flux_sigma));
  add("spectra_without_flux_sigma", py::to_py(info.spectra_without_flux_sigma));
  add("flux_bins_floored", py::to_py(info.flux_bins_floored));
  add("flux_bins_sampled", py::to_py(info.flux_bins_sampled));
  add("half_lives_perturbed", names(info.half_lives_perturbed));
  add("no_half_life_uncertainty", names(info.no_half_life_uncertainty));
  add("half_life_uncertainty_not_carried", names(info.half_life_uncertainty_not_carried));
  add("half_lives_sampled", py::to_py(info.half_lives_sampled));
  add("decay_branchings_perturbed", names(info.decay_branchings_perturbed));
  add("no_decay_branching_uncertainty", names(info.no_decay_branching_uncertainty));
  add("decay_branchings_three_or_more_modes", names(info.decay_branchings_three_or_more_modes));
  add("decay_branchings_unequal_sigmas", names(info.decay_branchings_unequal_sigmas));
  add("decay_branchings_too_wide", names(info.decay_branchings_too_wide));
  add("decay_branchings_floored", py::to_py(info.decay_branchings_floored));
  add("decay_branchings_sampled", py::to_py(info.decay_branchings_sampled));
  add("decay_energies_perturbed", names(info.decay_energies_perturbed));
  add("no_decay_energy_uncertainty", names(info.no_decay_energy_uncertainty));
  add("decay_energy_uncertainty_not_carried", names(info.decay_energy_uncertainty_not_carried));
  add("statistical_rates", py::to_py(info.statistical_rates));
  add("statistical_floored", py::to_py(info.statistical_floored));
  add("statistical_sampled", py::to_py(info.statistical_sampled));
  add("not_perturbed", py::to_py(info.not_perturbed));
  add("sources", py::to_py(info.sources));
  add("has_gaps", py::to_py(info.has_gaps()));
  return py::to_py(std::move(d));
}

}  // namespace kova_python::data_uncertainty
