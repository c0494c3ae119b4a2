#pragma once
// "total_nu.arrow" (the total fission neutron yield) and
// "fission_photon.arrow" (the prompt and delayed photon terms of the fission
// energy release).
#include <filesystem>

#include "endf/fission_energy.hpp"
#include "endf/incident_neutron.hpp"
#include "kova/common/error.hpp"

namespace pelm_convert::fission_nu {

// True when written; false when no fission reaction has a derived (total)
// neutron product.
kova::Result<bool> write_total_nu(const endf::incident_neutron::IncidentNeutron& neutron,
                                  const std::filesystem::path& dir);

kova::Result<void> write_fission_photon(const endf::fission_energy::FissionEnergyRelease& release,
                                        const std::filesystem::path& dir);

}  // namespace pelm_convert::fission_nu
