// Nuclide queries: the reaction numbers over every loaded temperature, and the
// drawing of a collision's reaction among the partial channels (a sum whose
// parts are present gives way to them).  Every query is const and reads only
// what the loader built, so a shared nuclide is safe from any thread.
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

// MT ranges [first, last] of the partial reactions a collision is drawn
// among, in drawing order: absorption, elastic, fission, the other non-elastic
// channels.  A sum with its parts present gives way to the parts: MT 103-107
// to their levels 600-849, 18 to its chances, 16 to 875-891, 4 to 50-91.
struct Channel {
  std::int32_t mt;
  std::int32_t first_part = 0;  // the MT range that replaces it when present
  std::int32_t last_part = -1;
};

enum class Group { absorption, elastic, fission, other };

std::vector<std::pair<Group, Channel>> build_channels() {
  std::vector<std::pair<Group, Channel>> out;
  // Disappearance (MT 101) stands for its parts only when none of them is given.
  out.push_back({Group::absorption, {101, 102, 117}});
  for (std::int32_t mt = 102; mt <= 117; ++mt) {
    if (mt == 110) continue;
    if (mt >= 103 && mt <= 107) {
      const std::int32_t first = 600 + 50 * (mt - 103);
      out.push_back({Group::absorption, {mt, first, first + 49}});
    } else {
      out.push_back({Group::absorption, {mt}});
    }
  }
  for (const std::int32_t mt : {155, 182, 191, 192, 193, 197}) out.push_back({Group::absorption, {mt}});
  out.push_back({Group::elastic, {2}});
  out.push_back({Group::fission, {18, 19, 21}});
  out.push_back({Group::fission, {18, 38, 38}});
  out.push_back({Group::other, {4, 50, 91}});
  for (const std::int32_t mt : {5, 11, 17, 22, 23, 24, 25, 28, 29, 30, 32, 33, 34, 35, 36, 37, 41, 42, 44, 45}) {
    out.push_back({Group::other, {mt}});
  }
  out.push_back({Group::other, {16, 875, 891}});
  for (std::int32_t mt = 152; mt <= 200; ++mt) {
    if (mt == 155 || mt == 182 || (mt >= 191 && mt <= 193) || mt == 197) continue;
    out.push_back({Group::other, {mt}});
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

  // The partial reactions present, each once, in drawing order.
  static const auto channels = build_channels();
  std::vector<std::int32_t> partials;
  auto add_once = [&partials](std::int32_t mt) {
    if (std::find(partials.begin(), partials.end(), mt) == partials.end()) partials.push_back(mt);
  };
  auto any_part = [&map](std::int32_t first, std::int32_t last) {
    const auto it = map.lower_bound(first);
    return it != map.end() && it->first <= last;
  };
  const bool fission_chances = any_part(19, 21) || any_part(38, 38);
  for (const auto& [group, channel] : channels) {
    if (group == Group::fission) {
      if (!fissionable) continue;
      if (!fission_chances) {
        if (map.contains(18)) add_once(18);
        continue;
      }
      for (auto it = map.lower_bound(channel.first_part); it != map.end() && it->first <= channel.last_part; ++it) {
        add_once(it->first);
      }
      continue;
    }
    if (channel.mt == 101) {
      if (!any_part(102, 117) && !any_part(155, 155) && !any_part(182, 182) && !any_part(191, 193) &&
          !any_part(197, 197) && map.contains(101)) {
        add_once(101);
      }
      continue;
    }
    if (channel.first_part <= channel.last_part && any_part(channel.first_part, channel.last_part)) {
      for (auto it = map.lower_bound(channel.first_part); it != map.end() && it->first <= channel.last_part; ++it) {
        add_once(it->first);
      }
    } else if (map.contains(channel.mt)) {
      add_once(channel.mt);
    }
  }

  // One draw against the total, taken by the partials in drawing order. Data
  // whose partials fall short of the total share the draw among them in
  // proportion; partials beyond the total are cut at it.
  std::vector<double> sigmas;
  sigmas.reserve(partials.size());
  double sum = 0.0;
  for (const std::int32_t mt : partials) {
    sigmas.push_back(std::max(sigma(mt), 0.0));
    sum += sigmas.back();
  }
  if (!(sum > 0.0)) return nullptr;
  const double xi = std::min(total, sum) * uniform();
  double cumulative = 0.0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < partials.size(); ++i) {
    if (!(sigmas[i] > 0.0)) continue;
    last = i;
    cumulative += sigmas[i];
    if (xi < cumulative) return find(partials[i]);
  }
  return find(partials[last]);  // rounding at the very end of the range
}

}  // namespace pelm_nuclide::nuclide
