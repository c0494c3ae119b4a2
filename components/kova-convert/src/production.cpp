// The production channels of one neutron evaluation, read from its MF=8/9/10
// states and named by reaction type; no decay data is consulted, so a product
// keeps its ground-state name whatever state it is left in.
#include "kova_convert/production.hpp"

#include <algorithm>

#include "endf/radionuclide_production.hpp"
#include "kova_convert/branching/extractor.hpp"
#include "kova_convert/branching/reaction_types.hpp"

namespace kova_convert::production {

std::vector<ProductionChannel> extract_production(const endf::material::Material& material) {
  std::vector<ProductionChannel> out;
  const auto* head = material.mf1_mt451();
  if (!head) return out;
  const std::string parent = branching::nuclide_name(head->za / 1000, head->za % 1000, head->liso);
  const auto types = branching::mt_to_type();
  for (const auto& [mt, records] : endf::radionuclide_production::radionuclide_production(material)) {
    ProductionChannel channel;
    channel.parent = parent;
    channel.mt = mt;
    if (auto it = types.find(mt); it != types.end()) channel.reaction = it->second;
    for (const auto& r : records) {
      ProductionState s;
      if (r.lfs == 0) s.excitation_energy_eV = 0.0;
      else if (r.elfs && *r.elfs > 0) s.excitation_energy_eV = *r.elfs;
      else if (r.qm - r.qi > 0) s.excitation_energy_eV = r.qm - r.qi;
      if (r.zap >= 1000 && r.zap % 1000 >= 1) s.product = branching::nuclide_name(r.zap / 1000, r.zap % 1000, 0);
      s.source = r.cross_section ? "cross_section" : "yield";
      s.level_index = r.lfs;
      channel.states.push_back(std::move(s));
    }
    std::stable_sort(channel.states.begin(), channel.states.end(),
                     [](const ProductionState& a, const ProductionState& b) { return a.level_index < b.level_index; });
    out.push_back(std::move(channel));
  }
  return out;
}

}  // namespace kova_convert::production
