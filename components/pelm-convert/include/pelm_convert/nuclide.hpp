#pragma once
// The nuclide-wide sections of a nuclide directory: "nuclide.arrow"
// (identity and temperatures), "energy.arrow" (one energy grid per
// temperature, one record batch each) and "urr.arrow" (probability tables).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "endf/incident_neutron.hpp"
#include "kova/common/error.hpp"

namespace pelm_convert::nuclide {

// The labels of `keys` in section order: the model's temperature labels (kT
// order) that are keys, then the other keys in ascending byte order ("0K"
// after every kT label).
std::vector<std::string> section_labels(const std::vector<std::string>& temperatures,
                                        const std::vector<std::string>& keys);

kova::Result<void> write_nuclide(const endf::incident_neutron::IncidentNeutron& neutron,
                                 const std::filesystem::path& dir);
// True when written; false when the model has no energy grid.
kova::Result<bool> write_energy(const endf::incident_neutron::IncidentNeutron& neutron,
                                const std::filesystem::path& dir);
// True when written; false when the model has no probability tables.
kova::Result<bool> write_urr(const endf::incident_neutron::IncidentNeutron& neutron,
                             const std::filesystem::path& dir);

}  // namespace pelm_convert::nuclide
