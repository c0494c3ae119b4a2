// Uncertainty sources and request, and the replica ensemble.
#include "kova_transmute/uncertainty/uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <kova/common/text.hpp>

namespace kova_transmute::uncertainty {

std::string_view source_name(Source s) noexcept {
  auto code = static_cast<std::size_t>(s);
  return code < kSourceCount ? SOURCE_NAMES[code] : std::string_view{};
}

kova::Result<Source> parse_source(std::string_view name) {
  for (std::size_t i = 0; i < kSourceCount; ++i)
    if (SOURCE_NAMES[i] == name) return ALL_SOURCES[i];
  return kova::fail(
      "unknown uncertainty source {}; this build can perturb {}. Fission yields carry published "
      "uncertainties that are not read yet, and reaction branching has none in ENDF-6 to read.",
      kova::text::quoted(name), kova::text::quoted_list(SOURCE_NAMES));
}

std::vector<std::string> available_sources() {
  return {SOURCE_NAMES.begin(), SOURCE_NAMES.end()};
}

bool UncertaintyRequest::has(Source s) const noexcept {
  return sources.empty() || std::find(sources.begin(), sources.end(), s) != sources.end();
}

void Moments::fold(double x) noexcept {
  count += 1;
  double delta = x - mean;
  mean += delta / static_cast<double>(count);
  m2 += delta * (x - mean);
}

double Moments::std_dev() const noexcept {
  if (count < 2) return 0.0;
  double v = m2 / static_cast<double>(count - 1);
  // max() written out so that a NaN quotient becomes 0 as well.
  if (!(v > 0.0)) return 0.0;
  return std::sqrt(v);
}

Ensemble::Ensemble(std::size_t steps, std::optional<std::uint64_t> seed)
    : decay_energy_seed(seed), moments(steps) {}

void Ensemble::push_with_half_lives(std::vector<Inventory> inv,
                                    std::map<std::string, double> hl) {
  half_lives.push_back(std::move(hl));
  std::size_t n = std::min(moments.size(), inv.size());
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& [name, density] : inv[i]) moments[i][name].fold(density);
  inventories.push_back(std::move(inv));
}

void Ensemble::fold_absences() {
  std::uint64_t n = inventories.size();
  for (auto& step : moments)
    for (auto& [name, m] : step)
      while (m.count < n) m.fold(0.0);
}

std::map<std::string, double> Ensemble::std_dev_at(std::size_t step) const {
  std::map<std::string, double> out;
  if (step >= moments.size()) return out;
  for (const auto& [name, m] : moments[step]) out.emplace(name, m.std_dev());
  return out;
}

std::vector<double> Ensemble::std_dev_evolution(std::string_view nuclide) const {
  std::vector<double> out;
  out.reserve(moments.size());
  for (const auto& step : moments) {
    auto it = step.find(std::string(nuclide));
    out.push_back(it == step.end() ? 0.0 : it->second.std_dev());
  }
  return out;
}

std::vector<const Inventory*> Ensemble::inventories_at(std::size_t step) const {
  std::vector<const Inventory*> out;
  for (const auto& replica : inventories)
    if (step < replica.size()) out.push_back(&replica[step]);
  return out;
}

std::vector<std::pair<std::string, double>> convergence_probe(
    const std::vector<std::string>& names, const std::map<std::string, Moments>& last) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& name : names) {
    auto it = last.find(name);
    if (it != last.end()) out.emplace_back(name, it->second.std_dev());
  }
  return out;
}

}  // namespace kova_transmute::uncertainty
