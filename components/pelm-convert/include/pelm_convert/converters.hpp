#pragma once
// Converting one neutron evaluation into one nuclide library directory
// "{Nuclide}.arrow/", converting a photoatomic tape into element directories
// "{Element}.arrow/", and the "version.json" every library directory (nuclide
// or element) ends with.
//
// An ENDF-6 evaluation is processed by NJOY in a private work directory and
// read back from the ACE, PENDF and HEATR tapes; an ACE file is read
// directly.  Section files are written first (each under a temporary name,
// then renamed), "version.json" last, so a directory without a fresh
// "version.json" is one whose conversion stopped part-way.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "endf/fission_energy.hpp"
#include "endf/incident_neutron.hpp"
#include "endf/material.hpp"
#include "kova/common/error.hpp"
#include "nuclear_data_schema/converter_revision.hpp"

namespace pelm_convert::converters {

// Recorded as "converter_revision" in every version.json this converter
// writes (nuclide and element directories).  Raised (in
// nuclear_data_schema/converter_revision.hpp, with the list of what each
// revision changed) whenever what the converter writes changes.
inline constexpr std::int64_t CONVERTER_REVISION = nuclear_data_schema::converter_revision::PELM_CONVERT;

// Texts copied unchanged into version.json; nothing here reads a clock.
struct Provenance {
  std::string library;
  std::string data_version;
  std::string created_utc;
};

struct EndfInput {
  std::filesystem::path input_path;
  std::string njoy_exec = "njoy";
  std::vector<double> temperatures;  // kelvin; empty: NJOY's default 293.6 K
};
struct AceInput {
  std::filesystem::path input_path;
};
using NeutronInput = std::variant<EndfInput, AceInput>;

struct NeutronEvaluation {
  endf::incident_neutron::IncidentNeutron neutron;
  std::optional<endf::material::Material> material;                            // ENDF only
  std::optional<endf::fission_energy::FissionEnergyRelease> fission_energy_release;  // ENDF only
};

// The section files a nuclide directory can hold.
const std::vector<std::string>& nuclide_sections();

// Checks the temperatures of an NJOY run before anything is made on disk:
// each must be finite and not negative, must not round to the label 0K (the
// label of the PENDF tape's 0 K grid), and no two may round to one label or
// share NJOY's one-decimal file name.  The error names the values.
kova::Result<void> check_njoy_temperatures(const std::vector<double>& temperatures);

kova::Result<NeutronEvaluation> read(const NeutronInput& input);

// nuclide, energy, reactions, urr sections (and covariance on request).
kova::Result<std::filesystem::path> convert_neutron_xs(const NeutronInput& input,
                                                       const std::filesystem::path& output_dir,
                                                       const Provenance& provenance,
                                                       bool covariance);

// All of the above plus products, distributions, total nu and fission
// photons; ENDF-6 input only.
kova::Result<std::filesystem::path> convert_neutron_transport(const NeutronInput& input,
                                                              const std::filesystem::path& output_dir,
                                                              const Provenance& provenance,
                                                              bool covariance);

kova::Result<void> write_covariance_if_asked(bool covariance,
                                             const endf::material::Material* material,
                                             const std::filesystem::path& dir);

// Removes every file of `sections` that is not in `written`, so that the
// directory holds only what the new conversion produced.
void remove_stale(const std::filesystem::path& dir, const std::vector<std::string>& sections,
                  const std::vector<std::string>& written);

// The text of version.json: format_version 2, the provenance, the converter
// revision, the SHA-256 of every file, and the range
// indexes of reactions.arrow and energy.arrow when present and readable
// (a warning on standard error otherwise).
std::string version_text(const std::filesystem::path& dir, const Provenance& provenance);

// Writes version.json through "version.json.tmp" and a rename.  Called last
// for every nuclide directory and for every element directory of a photon
// conversion; an element directory holds neither reactions.arrow nor
// energy.arrow, so its version.json has the members converter_revision,
// converter_version, created_utc, data_version, files, format_version and
// library.
kova::Result<void> write_version(const std::filesystem::path& dir, const Provenance& provenance);

// The three auxiliary photon tabulations, given together or not at all.
struct AuxiliaryPaths {
  std::filesystem::path compton_profiles;
  std::filesystem::path density_effect;
  std::filesystem::path bremsstrahlung;
};

// Converts every material of a photoatomic tape into `{Element}.arrow/` below
// `output_dir` (section files through photon::write_photon, then
// write_version), with relaxation data from `relaxation_path` (matched by Z)
// and the auxiliary tabulations when given.  Returns the directories written,
// in tape order; the first failure ends the call with one message.
kova::Result<std::vector<std::filesystem::path>> convert_photon(
    const std::filesystem::path& photoatomic_path, const std::optional<std::filesystem::path>& relaxation_path,
    const std::optional<AuxiliaryPaths>& auxiliary, const std::filesystem::path& output_dir,
    const Provenance& provenance);

}  // namespace pelm_convert::converters
