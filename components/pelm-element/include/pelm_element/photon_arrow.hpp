#pragma once
// Reader of an element's photoatomic library directory `{Element}.arrow/`:
// `element.arrow` (required), `subshells.arrow`, `compton.arrow` and
// `bremsstrahlung.arrow` (each optional) become one `PhotonInteraction` with
// the derived quantities photon transport needs ready-made.
//
// While it reads, the reader publishes the element's Compton momentum grid
// and bremsstrahlung grids as the process-wide shared grids (unless the
// calling thread suppressed publication, see photon.hpp).
#include <filesystem>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_element/photon.hpp"

namespace pelm_element::photon_arrow {

using photon::ComptonRelaxTarget;
using photon::ElectronSubshell;
using photon::PhotonInteraction;

// The ln rule of the library: ln x above e^-499, -900 otherwise (zero,
// negative, NaN and vanishingly small cross sections).
double ln_or_floor(double x) noexcept;

// The photoelectric subshells of `subshells.arrow` in row order, with their
// transitions resolved to subshell indices, and whether any subshell has a
// transition.  No file: no subshells, false.
kova::Result<std::pair<std::vector<ElectronSubshell>, bool>> read_subshells(const std::filesystem::path& directory);

struct ComptonFields {
  std::vector<double> electron_fraction;
  std::vector<double> binding_energy;
  std::vector<std::vector<double>> profile;
  std::vector<std::vector<double>> profile_cdf;
  std::vector<double> tail_slope;
  std::vector<double> cdf_at_max;
  std::vector<std::vector<ComptonRelaxTarget>> subshell_map;
};
// The Compton shells of `compton.arrow`, profiles finalised when cumulative
// rows exist.  No file: every list empty.
kova::Result<ComptonFields> read_compton(const std::filesystem::path& directory);

struct BremsstrahlungFields {
  std::vector<std::vector<double>> dcs;
  std::vector<double> radiative_loss;
  std::vector<double> ionization_energy;
  std::vector<double> num_electrons;
  std::vector<double> electron_energy;
  std::vector<double> photon_energy;
  double i = 0.0;
};
// The bremsstrahlung tables of `bremsstrahlung.arrow` with the radiative
// stopping integral of each electron energy.  No file: every list empty, I 0.
kova::Result<BremsstrahlungFields> read_bremsstrahlung(const std::filesystem::path& directory,
                                                       std::uint32_t atomic_number);

// Reads the whole directory; prints one summary line on standard output on
// success.
kova::Result<PhotonInteraction> read_photon_interaction_from_arrow(const std::filesystem::path& directory);

}  // namespace pelm_element::photon_arrow
