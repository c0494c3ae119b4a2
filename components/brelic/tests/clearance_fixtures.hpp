#pragma once
// Inventories and decay data built by the tests themselves.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "brelic/decay.hpp"
#include "brelic/material.hpp"

namespace brelic_test {

// Decay data that knows the given radionuclides (name, half-life) and stable
// nuclides (half-life 0 in the list means stable); every nuclide weighs `mass` u.
inline std::shared_ptr<const brelic::decay::DecayData> decay_data(
    std::initializer_list<std::pair<const char*, double>> nuclides, double mass = 60.0) {
  auto d = std::make_shared<brelic::decay::DecayData>();
  d->alpha_fraction = std::make_shared<const brelic::decay::ValueMap>();
  for (const auto& [n, t] : nuclides) {
    if (t > 0) d->half_life[n] = t;
    d->atomic_mass[n] = mass;
  }
  return d;
}

// An inventory of specific activities (Bq/g) over the default decay data.
inline brelic::material::Material bq_per_g(std::initializer_list<std::pair<const char*, double>> amounts,
                                           std::string name = {}) {
  brelic::material::Material m;
  m.kind = brelic::material::AmountKind::SpecificActivities;
  m.decay = brelic::decay::DecayData::shared_default();
  m.name = std::move(name);
  for (const auto& [n, a] : amounts) m.amounts[n] = a;
  return m;
}

}  // namespace brelic_test
