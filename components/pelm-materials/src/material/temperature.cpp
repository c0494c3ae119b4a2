// The material temperature against the temperatures of its loaded nuclides,
// and dropping cached results when the temperature or the data change.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_materials::material {

namespace {

namespace temperature = pelm_nuclide::temperature;

// Kelvin order: labels that read as numbers by value (NaN last), then the
// others by bytes.  A strict weak order whatever the labels are.
bool kelvin_less(const std::string& a, const std::string& b) {
  const auto ka = temperature::label_to_kelvin(a);
  const auto kb = temperature::label_to_kelvin(b);
  if (ka && kb) {
    if (std::isnan(*ka) || std::isnan(*kb)) return !std::isnan(*ka) && std::isnan(*kb);
    return *ka < *kb;
  }
  if (ka || kb) return static_cast<bool>(ka);
  return a < b;
}

// The offered labels of every loaded nuclide, once each, in kelvin order.
std::vector<std::string> available_temperatures(const NuclideMap& nuclides) {
  std::set<std::string> seen;
  for (const auto& [name, nuclide] : nuclides)
    if (nuclide) seen.insert(nuclide->available_temperatures.begin(), nuclide->available_temperatures.end());
  std::vector<std::string> out(seen.begin(), seen.end());
  std::stable_sort(out.begin(), out.end(), kelvin_less);
  return out;
}

// ['a', 'b'] as the validation messages write label lists.
std::string single_quoted(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) {
    if (!out.empty()) out += ", ";
    out += fmt::format("'{}'", l);
  }
  return out;
}

std::vector<std::string> sorted_labels(const pelm_nuclide::nuclide::Nuclide& n) {
  std::vector<std::string> labels = n.available_temperatures;
  std::sort(labels.begin(), labels.end());
  return labels;
}

}  // namespace

kova::Result<std::string> Material::resolve_temperature(std::optional<std::string_view> requested) {
  const std::vector<std::string> available = available_temperatures(nuclides);

  if (requested) {
    const std::string canonical(temperature::strip_k(*requested));
    if (!available.empty()) {
      KOVA_TRY_VOID(temperature::resolve(canonical, available));
    }
    return canonical;
  }

  if (!temperature.empty()) {
    if (nuclides.empty()) return temperature;
    KOVA_TRY_VOID(temperature::resolve(temperature, available));
    return temperature;
  }

  if (available.size() == 1) {
    assign_temperature(available.front());
    return available.front();
  }
  std::vector<std::string> as_text = available;
  std::sort(as_text.begin(), as_text.end());
  return kova::fail(
      "Temperature not specified or not available. Please provide a temperature argument, set material.temperature to "
      "an available value, or ensure nuclide data has only one temperature. Available temperatures: {}",
      kova::text::quoted_list(as_text));
}

kova::Result<void> Material::validate_temperature_consistency() const {
  if (nuclides.empty()) return {};

  std::vector<std::pair<std::string, std::vector<std::string>>> labels;
  for (const auto& [nuclide_name, nuclide] : nuclides)
    labels.emplace_back(nuclide_name, nuclide ? sorted_labels(*nuclide) : std::vector<std::string>{});

  bool common = false;
  for (const auto& candidate : labels.front().second) {
    if (std::all_of(labels.begin(), labels.end(), [&](const auto& entry) {
          return std::find(entry.second.begin(), entry.second.end(), candidate) != entry.second.end();
        })) {
      common = true;
      break;
    }
  }
  if (!common) {
    std::string message = fmt::format(
        "Material '{}' has nuclides with incompatible temperature data. No common temperature found across all "
        "nuclides.\n",
        name ? *name : std::string("unnamed"));
    for (const auto& [nuclide_name, list] : labels) message += fmt::format("  {}: [{}]\n", nuclide_name, single_quoted(list));
    message += "All nuclides in a material must have at least one common temperature.";
    return kova::fail(kova::Error(std::move(message)));
  }

  if (temperature.empty()) return {};
  std::vector<std::string> outside;
  for (const auto& [nuclide_name, list] : labels) {
    if (!temperature::resolve(temperature, list))
      outside.push_back(fmt::format("{} has [{}]", nuclide_name, single_quoted(list)));
  }
  if (outside.empty()) return {};
  std::string joined;
  for (const auto& o : outside) {
    if (!joined.empty()) joined += "; ";
    joined += o;
  }
  return kova::fail("Material temperature '{}' is outside the range these nuclides cover: {}", temperature, joined);
}

void Material::invalidate_temperature_caches() {
  unified_grid.clear();
  unified_grid.shrink_to_fit();
  // Emptied, not replaced: the storage is reused by the next computation.
  macroscopic_xs_neutron.clear();
  macroscopic_xs_neutron_total_by_nuclide.reset();
  sorted_nuclide_keys.reset();
  fast_xs.reset();
  per_nuclide_xs.reset();
}

void Material::invalidate_xs_cache() { invalidate_temperature_caches(); }

void Material::release_nuclear_data() {
  nuclides.clear();
  invalidate_xs_cache();
}

}  // namespace pelm_materials::material
