#pragma once
// Heating from the HEATR tapes of an NJOY run: MT 901 (heating with photon
// energy deposited locally) and the fission correction of MT 301, and the
// evaluation's fission energy release.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "endf/fission_energy.hpp"
#include "endf/incident_neutron.hpp"
#include "endf/material.hpp"
#include "kova/common/error.hpp"

namespace pelm_convert::heating {

// None when the material has no parsed MF=1 MT=458.
kova::Result<std::optional<endf::fission_energy::FissionEnergyRelease>> fission_energy_release(
    const endf::material::Material& material);

// MF=3 MT `mt` of a HEATR material at each energy: zeros without the
// section; 0 outside its range by more than 1e-9 relative.
std::vector<double> file3_xs(const endf::material::Material& material, std::int32_t mt,
                             const std::vector<double>& energies);

// Adds MT 901 and corrects MT 301; the model is changed only on success.
kova::Result<void> add_heating_local(endf::incident_neutron::IncidentNeutron& neutron,
                                     const endf::material::Material& material,
                                     const std::filesystem::path& heatr,
                                     const std::filesystem::path& heatr_local);

}  // namespace pelm_convert::heating
