// The redundant sums (MT 1, 3, 4, 27, 101) rebuilt from the partial reactions
// of one grid.  The MT groups must be disjoint, so each partial counts once in
// each sum; groups_are_disjoint is the test of that.
#include "pelm_nuclide/synthesis.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "kova/common/text.hpp"

namespace pelm_nuclide::synthesis {

namespace {

// The MT 50 to 91 range is what synthesize sums into MT 4.
bool in_inelastic_group(std::int32_t mt) noexcept { return mt >= 50 && mt <= 91; }

// Capture and charged-particle reactions without an outgoing neutron.
std::set<std::int32_t> disappearance_group() {
  std::set<std::int32_t> g;
  // The group covers MT 102 to 109, MT 111 to 117, and the six listed MTs.
  for (std::int32_t mt = 102; mt <= 109; ++mt) g.insert(mt);
  for (std::int32_t mt = 111; mt <= 117; ++mt) g.insert(mt);
  for (std::int32_t mt : {155, 182, 191, 192, 193, 197}) g.insert(mt);
  return g;
}

const std::set<std::int32_t>& disappearance() {
  static const std::set<std::int32_t> g = disappearance_group();
  return g;
}

// The scattering MTs outside 50 to 91. The ranges 152 to 200 and 875 to 891 overlap the
// disappearance group, so its members are erased afterwards to keep the two groups disjoint.
std::set<std::int32_t> build_scattering_group() {
  std::set<std::int32_t> g = {2, 5, 11, 16, 17, 22, 23, 24, 25, 28, 29, 30, 32, 33, 34, 35, 36, 37, 41, 42, 44, 45};
  for (std::int32_t mt = 152; mt <= 200; ++mt) g.insert(mt);
  for (std::int32_t mt = 875; mt <= 891; ++mt) g.insert(mt);
  for (std::int32_t mt : disappearance()) g.erase(mt);
  return g;
}

const std::set<std::int32_t>& scattering_group() {
  static const std::set<std::int32_t> g = build_scattering_group();
  return g;
}

// These five are outputs of synthesize, so a partial carrying one of them is never added into
// another sum.
bool is_redundant_sum(std::int32_t mt) noexcept { return mt == 1 || mt == 3 || mt == 4 || mt == 27 || mt == 101; }

// out[i] += values[i] for the points both hold.
void add_into(std::vector<double>& out, const std::vector<double>& values) {
  // Only the shorter length is summed, so extra points in values are ignored and out keeps its
  // size n.
  const std::size_t m = std::min(out.size(), values.size());
  for (std::size_t i = 0; i < m; ++i) out[i] += values[i];
}

bool has_level_partials_of_16(const Partials& partials) {
  // Partials is ordered, so lower_bound finds the first MT at or above 875, and a level partial
  // exists exactly when that key is at most 891.
  const auto it = partials.lower_bound(875);
  return it != partials.end() && it->first <= 891;
}

}  // namespace

bool is_scattering(std::int32_t mt) noexcept { return in_inelastic_group(mt) || scattering_group().contains(mt); }

std::set<std::int32_t> scattering_non_inelastic() { return scattering_group(); }

// Sums every scattering partial except elastic MT 2 and the redundant sums, including the MT 50 to
// 91 levels.
std::vector<double> non_elastic_scattering(const Partials& partials, std::size_t n) {
  std::vector<double> out(n, 0.0);
  const bool levels = has_level_partials_of_16(partials);
  for (const auto& [mt, values] : partials) {
    if (mt == 2 || is_redundant_sum(mt) || !is_scattering(mt)) continue;
    if (mt == 16 && levels) continue;  // its levels are counted instead
    add_into(out, values);
  }
  return out;
}

// MT 4 is the inelastic sum and MT 101 the disappearance sum; MT 27 adds fission to MT 101, MT 3
// adds the non-elastic scattering sum to MT 27, and MT 1 adds MT 2 to MT 3. For example, one point
// with MT 2 = 5, MT 51 = 1, MT 102 = 0.5 and MT 18 = 0.2 gives MT 4 = 1, MT 101 = 0.5, MT 27 =
// 0.7, MT 3 = 1.7 and MT 1 = 6.7.
std::map<std::int32_t, std::vector<double>> synthesize(const Partials& partials, std::size_t n) {
  std::vector<double> inelastic(n, 0.0);
  std::vector<double> disappear(n, 0.0);
  for (const auto& [mt, values] : partials) {
    if (in_inelastic_group(mt)) add_into(inelastic, values);
    if (disappearance().contains(mt)) add_into(disappear, values);
  }

  // Total fission when given, else the sum of its chances; never both.
  std::vector<double> fission(n, 0.0);
  // When MT 18 is present, its chances 19, 20, 21 and 38 are ignored even if they are given.
  if (const auto it = partials.find(18); it != partials.end()) {
    add_into(fission, it->second);
  } else {
    for (std::int32_t mt : {19, 20, 21, 38})
      if (const auto c = partials.find(mt); c != partials.end()) add_into(fission, c->second);
  }

  std::vector<double> absorption(n);
  for (std::size_t i = 0; i < n; ++i) absorption[i] = fission[i] + disappear[i];

  std::vector<double> nonelastic = non_elastic_scattering(partials, n);
  for (std::size_t i = 0; i < n; ++i) nonelastic[i] = (nonelastic[i] + fission[i]) + disappear[i];

  std::vector<double> total(n, 0.0);
  // Without MT 2, the total equals MT 3.
  if (const auto it = partials.find(2); it != partials.end()) add_into(total, it->second);
  for (std::size_t i = 0; i < n; ++i) total[i] = total[i] + nonelastic[i];

  std::map<std::int32_t, std::vector<double>> out;
  out.emplace(1, std::move(total));
  out.emplace(3, std::move(nonelastic));
  out.emplace(4, std::move(inelastic));
  out.emplace(27, std::move(absorption));
  out.emplace(101, std::move(disappear));
  return out;
}

// std::set iterates in sorted order, which set_intersection requires; the first overlapping pair
// found is reported with its shared MTs.
kova::Result<void> groups_are_disjoint() {
  std::set<std::int32_t> inelastic;
  for (std::int32_t mt = 50; mt <= 91; ++mt) inelastic.insert(mt);
  std::set<std::int32_t> fission = {19, 20, 21, 38};
  fission.insert(18);
  const std::set<std::int32_t>& scattering = scattering_group();
  const std::set<std::int32_t>& disappear = disappearance();

  const std::pair<std::string_view, std::pair<const std::set<std::int32_t>*, const std::set<std::int32_t>*>> pairs[] = {
      {"disappearance and scattering", {&disappear, &scattering}},
      {"disappearance and inelastic", {&disappear, &inelastic}},
      {"disappearance and fission", {&disappear, &fission}},
      {"scattering and fission", {&scattering, &fission}},
      {"inelastic and fission", {&inelastic, &fission}},
  };
  for (const auto& [label, sets] : pairs) {
    std::vector<std::int32_t> shared;
    std::set_intersection(sets.first->begin(), sets.first->end(), sets.second->begin(), sets.second->end(),
                          std::back_inserter(shared));
    if (!shared.empty())
      return kova::fail("the {} sets share {}; MT 3 would double count them", label, kova::text::list(shared));
  }
  return {};
}

}  // namespace pelm_nuclide::synthesis
