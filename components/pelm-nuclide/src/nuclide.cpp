#include "pelm_nuclide/nuclide.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pelm_nuclide/temperature.hpp"

namespace pelm_nuclide::nuclide {

namespace {

std::string join(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += labels[i];
  }
  return out;
}

}  // namespace

std::string_view canonical_label(std::string_view label) noexcept { return temperature::strip_k(label); }

std::optional<std::vector<std::int32_t>> Nuclide::reaction_mts() const {
  std::set<std::int32_t> all;
  for (const auto& map : reactions)
    for (const auto& [mt, r] : map) all.insert(mt);
  if (all.empty()) return std::nullopt;
  return std::vector<std::int32_t>(all.begin(), all.end());
}

kova::Result<std::pair<buffer::F64Buffer, buffer::F64Buffer>> Nuclide::get_microscopic_cross_section_data(
    std::int32_t mt, std::optional<std::string_view> temperature) const {
  std::size_t pos = 0;
  if (temperature) {
    const auto found = temperature::find_label(*temperature, loaded_temperatures);
    if (!found)
      return kova::fail("Temperature '{}' not found in loaded data. Available temperatures: [{}]", *temperature,
                        join(loaded_temperatures));
    pos = *found;
  } else {
    if (loaded_temperatures.empty()) return kova::fail("No temperatures loaded in nuclide data");
    if (loaded_temperatures.size() > 1)
      return kova::fail("Multiple temperatures loaded [{}], must specify which one to use",
                        join(loaded_temperatures));
  }
  const std::string& label = loaded_temperatures[pos];
  if (pos >= reactions.size())
    return kova::fail("Temperature '{}' not found in reactions. Available temperatures: [{}]", label,
                      join(loaded_temperatures));
  const auto& map = reactions[pos];
  const auto it = map.find(mt);
  if (it == map.end() || !it->second) {
    std::string mts;
    for (const auto& [m, r] : map) {
      if (!mts.empty()) mts += ", ";
      mts += fmt::format("{}", m);
    }
    return kova::fail("MT {} not found for temperature '{}'. Available MTs: [{}]", mt, label, mts);
  }
  const reaction::Reaction& r = *it->second;
  if (r.cross_section.empty())
    return kova::fail("No cross section data available for MT {} at temperature '{}'", mt, label);
  if (r.energy.empty()) return kova::fail("No energy grid available for MT {} at temperature '{}'", mt, label);
  return std::pair{r.cross_section, r.energy};
}

reaction::ReactionPtr Nuclide::sample_reaction(double e, std::string_view temperature,
                                               const std::function<double()>& uniform) const {
  const auto it = std::find(loaded_temperatures.begin(), loaded_temperatures.end(), temperature);
  if (it == loaded_temperatures.end()) return nullptr;
  const auto pos = static_cast<std::size_t>(it - loaded_temperatures.begin());
  if (pos >= reactions.size()) return nullptr;
  const auto& map = reactions[pos];
  auto find = [&map](std::int32_t mt) -> reaction::ReactionPtr {
    const auto r = map.find(mt);
    return r == map.end() ? nullptr : r->second;
  };
  auto sigma = [&](std::int32_t mt) {
    const auto r = find(mt);
    return r ? r->cross_section_at(e).value_or(0.0) : 0.0;
  };

  const double total = sigma(1);
  if (!(total > 0.0)) return nullptr;
  const double a = sigma(101);
  const double xi = total * uniform();
  if (a > 0.0 && xi < a) return find(101);
  const double elastic = sigma(2);
  const double c = a + elastic;
  if (elastic > 0.0 && xi < c) return find(2);
  if (fissionable) {
    const double f = sigma(18);
    if (f > 0.0 && xi < c + f) return find(18);
  }
  return find(4);
}

}  // namespace pelm_nuclide::nuclide
