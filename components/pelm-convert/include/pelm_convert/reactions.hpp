#pragma once
// "reactions.arrow": one record batch per (MT, temperature label), so that a
// client can fetch single reactions at single temperatures by byte range.
// Evaluated reactions come first in ascending MT; the sums MT 1, 3, 4, 27 and
// 101 that the evaluation lacks follow, synthesised from their partials.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "endf/incident_neutron.hpp"
#include "kova/common/error.hpp"
#include "pelm_convert/sections.hpp"

namespace pelm_convert::reactions {

// The eight one-row columns of one batch.
sections::Columns row(std::int32_t mt, const std::string& label, bool center_of_mass,
                      bool redundant, const std::string& temperature, double q_value,
                      std::vector<double> values, std::int32_t threshold_idx);

kova::Result<void> write_reactions(const endf::incident_neutron::IncidentNeutron& neutron,
                                   const std::filesystem::path& dir);

}  // namespace pelm_convert::reactions
