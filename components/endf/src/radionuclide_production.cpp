// Radionuclide production channels from MF=8/9/10, the isomer table from decay
// evaluations, and the placing of a production level on it (the level
// route).  File values become integers only when finite and in range.
#include "endf/radionuclide_production.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "endf/mf/mf1.hpp"
#include "endf/mf/mf8.hpp"
#include "nuclear_data_schema/level_route.hpp"

namespace endf::radionuclide_production {

namespace {

namespace mf8 = mf::mf8;

// Truncation toward zero of a value read from a file; nothing when it is not
// a finite number inside the 64-bit range.
std::optional<std::int64_t> truncate(double x) {
  // 9.2e18 sits just below 2^63 (about 9.223e18), so every accepted value converts without
  // overflow; 2.9 gives 2 and -2.9 gives -2.
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(x));
}

}  // namespace

ProductionChannels radionuclide_production(const material::Material& material) {
  // Maps each MT that has an MF=9 or MF=10 section to the set of those MFs present, so each MT is
  // visited once and in ascending order.
  std::map<std::int32_t, std::set<std::int32_t>> mts;
  for (const auto& [key, section] : material.parsed)
    if (key.first == 9 || key.first == 10) mts[key.second].insert(key.first);

  ProductionChannels out;
  for (const auto& [mt, files] : mts) {
    const auto* states = material.get<mf8::Mf8>(8, mt);
    // The MF=8 states, keyed by (product, final level), give the level energy and the MF that
    // carries the data. States whose product does not truncate are left out.
    std::map<std::pair<std::int64_t, std::int64_t>, std::pair<double, std::int64_t>> lookup;
    if (states)
      for (const auto& s : states->subsections)
        if (auto zap = truncate(s.zap)) lookup[{*zap, s.lfs}] = {s.elfs, s.lmf};

    std::vector<RadionuclideProduction> records;
    // MF=9 is handled before MF=10, and both merge into one record per (product, level). MF=9
    // fills yields and MF=10 fills the cross section, while the Q values come from whichever level
    // was seen first.
    for (const std::int32_t mf : {9, 10}) {
      if (!files.contains(mf)) continue;
      const auto* data = material.get<mf8::Mf9Mf10>(mf, mt);
      if (!data) continue;
      for (const auto& level : data->levels) {
        std::int64_t zap = level.izap;
        if (zap == 0 && states) {
          // The product is named only in MF=8: take it when exactly one
          // state of that level points at this file.
          std::optional<std::int64_t> found;
          int matches = 0;
          for (const auto& s : states->subsections)
            if (s.lfs == level.lfs && s.lmf == mf) {
              ++matches;
              found = truncate(s.zap);
            }
          // With no match, several matches, or a product that does not truncate, zap stays 0.
          if (matches == 1 && found) zap = *found;
        }
        auto it = std::find_if(records.begin(), records.end(), [&](const RadionuclideProduction& r) {
          return r.zap == zap && r.lfs == level.lfs;
        });
        if (it == records.end()) {
          RadionuclideProduction r;
          r.zap = zap;
          r.lfs = level.lfs;
          r.qm = level.qm;
          r.qi = level.qi;
          if (auto l = lookup.find({zap, level.lfs}); l != lookup.end()) {
            r.elfs = l->second.first;
            r.lmf = l->second.second;
          }
          records.push_back(std::move(r));
          it = std::prev(records.end());
        }
        (mf == 9 ? it->yields : it->cross_section) = level.table;
      }
    }
    // An MT whose sections could not be fetched still gets an entry, as an empty list.
    out[mt] = std::move(records);
  }
  return out;
}

IsomerTable isomer_table_from_materials(const std::vector<material::Material>& materials) {
  std::map<std::pair<std::int64_t, std::int64_t>, std::map<std::int64_t, RawIsomer>> raw;
  for (const auto& m : materials) {
    const auto* rec = m.get<mf8::Mf8Mt457>(8, 457);
    if (!rec) continue;
    RawIsomer state;
    if (rec->half_life) state.half_life = rec->half_life->first;
    // The level energy from MF=1 counts only when it is positive.
    if (const auto* head = m.mf1_mt451(); head && head->elis > 0.0) state.elis = head->elis;
    // Only the first decay mode of type 3 is examined, and if its final state does not truncate,
    // no transition is kept.
    for (const auto& mode : rec->modes)
      if (mode.rtyp == 3.0) {
        if (auto rfs = truncate(mode.rfs)) state.isomeric_transition = std::pair{mode.q, *rfs};
        break;
      }
    state.lis = rec->lis;
    // za splits into Z = za / 1000 and A = za % 1000. A later material with the same Z, A and
    // isomer number replaces the earlier one.
    raw[{rec->za / 1000, rec->za % 1000}][rec->liso] = state;
  }

  IsomerTable table;
  // Isomers are visited in ascending number, so a transition energy can only build on a state
  // already resolved below it. For example, isomer 1 with a transition of 0.5 to state 0 gets 0.5,
  // and isomer 2 with 0.3 to state 1 then gets 0.8. A state with neither energy source gets none
  // and cannot anchor later ones.
  for (const auto& [za, states] : raw) {
    std::map<std::int64_t, double> known{{0, 0.0}};
    auto& out = table[za];
    for (const auto& [m, s] : states) {
      std::optional<double> energy;
      if (m == 0) {
        energy = 0.0;
      } else if (s.elis) {
        energy = s.elis;
      } else if (s.isomeric_transition && s.isomeric_transition->first > 0.0) {
        if (auto k = known.find(s.isomeric_transition->second); k != known.end())
          energy = s.isomeric_transition->first + k->second;
      }
      if (energy) known[m] = *energy;
      out[m] = Isomer{s.half_life, energy, s.lis};
    }
  }
  return table;
}

std::string_view route_text(LevelRoute route) {
  namespace words = nuclear_data_schema::level_route;
  switch (route) {
    case LevelRoute::Ground: return words::GROUND;
    case LevelRoute::NoIsomers: return words::NO_ISOMERS;
    case LevelRoute::Energy: return words::ENERGY;
    case LevelRoute::NearEnergy: return words::NEAR_ENERGY;
    case LevelRoute::LevelIndex: return words::LEVEL_INDEX;
    case LevelRoute::SingleIsomer: return words::SINGLE_ISOMER;
    case LevelRoute::Unresolved: return words::UNRESOLVED;
  }
  // Reached only for a value outside the listed enumerators.
  return words::UNRESOLVED;
}

LevelMatch resolve_level(std::int64_t z, std::int64_t a, std::int64_t lfs,
                         std::optional<double> excitation, double tolerance,
                         const IsomerTable& table) {
  std::vector<std::pair<std::int64_t, const Isomer*>> candidates;
  if (auto it = table.find({z, a}); it != table.end())
    for (const auto& [m, iso] : it->second)
      if (m >= 1) candidates.emplace_back(m, &iso);
  // The order of checks decides the route. A nucleus with no isomers is NoIsomers even for lfs 0,
  // and lfs 0 is Ground before any energy is examined.
  if (candidates.empty()) return {LevelRoute::NoIsomers, 0};
  if (lfs == 0) return {LevelRoute::Ground, 0};

  // The lowest-numbered isomer whose level index equals lfs.
  std::optional<std::int64_t> by_index;
  for (const auto& [m, iso] : candidates)
    if (iso->level == lfs) {
      by_index = m;
      break;
    }

  auto with_conflict = [&](LevelRoute route, std::int64_t m) {
    LevelMatch match{route, m};
    if (by_index && *by_index != m) {
      match.index_conflict = true;
      match.index_isomer = *by_index;
    }
    return match;
  };

  if (excitation && std::isfinite(*excitation)) {
    const double e = *excitation;
    std::optional<std::int64_t> nearest;
    double best = 0.0;
    for (const auto& [m, iso] : candidates) {
      if (!iso->excitation_energy) continue;
      const double d = std::fabs(e - *iso->excitation_energy);
      // The strict < keeps the lower isomer number on a tie.
      if (!nearest || d < best) {
        nearest = m;
        best = d;
      }
    }
    if (nearest && best <= tolerance) return with_conflict(LevelRoute::Energy, *nearest);
    std::optional<std::int64_t> near;
    int count = 0;
    for (const auto& [m, iso] : candidates) {
      if (!iso->excitation_energy) continue;
      // Falls back to within 10% of each isomer's own energy, accepted only when exactly one
      // qualifies. For example, with e = 0.52, isomers at 0.5 and 1.0 and tolerance 0.01, the
      // nearest misses by 0.02. But 0.02 is within 0.05 of 0.5, and 0.48 exceeds 0.1, so
      // NearEnergy picks the first.
      if (std::fabs(e - *iso->excitation_energy) <= 0.1 * *iso->excitation_energy) {
        ++count;
        near = m;
      }
    }
    if (count == 1) return with_conflict(LevelRoute::NearEnergy, *near);
  }
  // Without a usable energy match, the level index decides, then a sole isomer; neither of these
  // routes carries a conflict flag.
  if (by_index) return {LevelRoute::LevelIndex, *by_index};
  if (candidates.size() == 1) return {LevelRoute::SingleIsomer, candidates.front().first};
  return {LevelRoute::Unresolved, 0};
}

}  // namespace endf::radionuclide_production
