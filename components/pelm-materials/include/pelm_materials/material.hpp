#pragma once
// The homogeneous material: a composition of nuclides with amounts, the kind
// of those amounts (atom or mass fractions), a density with its unit, a
// temperature, an optional volume, a name and an id; once nuclear data has
// been loaded, shared references to the loaded nuclides and the caches of the
// cross-section code.
//
// A material is a plain value used by one thread at a time.  Copies share the
// loaded nuclide records (and the microscopic cross-section map) by reference
// count and duplicate everything else.
//
// Units: atom densities in atoms per barn-cm (1 barn = 1e-24 cm2), mass
// densities in g/cm3, microscopic cross sections in barns, macroscopic ones in
// 1/cm, energies in eV, temperatures in kelvin.
//
// The cross-section operations return error values; the Python layer raises
// them as exceptions.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_materials/material/composition.hpp"
#include "pelm_materials/material/macro_xs.hpp"
#include "pelm_nuclide/nuclide.hpp"

namespace pelm_materials::material {

// The unit of a material's density value.
struct DensityUnits {
  enum Kind : std::uint8_t {
    GramsPerCm3,     // "g/cm3", "g/cc"
    KilogramsPerM3,  // "kg/m3"
    AtomsPerBarnCm,  // "atom/barn-cm": total atom density shared by atom fraction
    Sum,             // "sum": the amounts are themselves atom densities
  };
  Kind kind = GramsPerCm3;

  constexpr DensityUnits() = default;
  constexpr DensityUnits(Kind k) : kind(k) {}

  // Exact, case-sensitive; "Unsupported density unit: '{}'" otherwise.
  static kova::Result<DensityUnits> parse(std::string_view text);
  // The canonical text ("g/cm3", "kg/m3", "atom/barn-cm", "sum").
  std::string_view text() const;
  // g/cm3 or kg/m3.
  bool is_mass_density() const { return kind == GramsPerCm3 || kind == KilogramsPerM3; }

  friend bool operator==(DensityUnits, DensityUnits) = default;
};

enum class FractionKind : std::uint8_t { Atom, Mass };
// "atom" or "mass".
std::string_view fraction_kind_text(FractionKind kind);

// Nuclide name -> shared loaded nuclide.
using NuclideMap = std::map<std::string, pelm_nuclide::nuclide::NuclidePtr>;
// Nuclide name -> (MT -> microscopic cross section in barns on the unified grid).
using MicroscopicXS = std::map<std::string, std::map<std::int32_t, std::vector<double>>>;
// MT -> macroscopic cross section (1/cm) on the unified grid.
using MacroscopicXS = std::map<std::int32_t, std::vector<double>>;
// (unified grid, MT -> values).
using MacroscopicResult = std::pair<std::vector<double>, MacroscopicXS>;

class Material {
 public:
  // ---------------------------------------------------------------- fields
  // Identity and description.
  std::optional<std::string> name;
  std::optional<std::uint32_t> id;
  bool transmutable = false;
  // The order in which the nuclides are listed to users (set by the
  // compendium and the Python layer; carried over by copies).
  std::optional<std::vector<std::string>> nuclide_order;

  // Composition.
  Composition composition;
  FractionKind fraction_type = FractionKind::Atom;
  std::optional<double> density;
  DensityUnits density_units;

  // Temperature: the canonical label ("" = not set) and its kelvin value
  // (294 K when the label is not a number).
  std::string temperature;
  double temperature_kelvin = 294.0;

  // Volume in cm3.
  std::optional<double> volume;

  // Loaded nuclear data.
  NuclideMap nuclides;
  // Element symbol -> photon data source (keyword or element directory).
  std::map<std::string, std::string> photon_data;

  // Caches of the cross-section code; all depend on the temperature.
  std::vector<double> unified_grid;
  MacroscopicXS macroscopic_xs_neutron;
  std::optional<std::vector<std::vector<double>>> macroscopic_xs_neutron_total_by_nuclide;
  std::optional<std::vector<std::string>> sorted_nuclide_keys;
  std::optional<MaterialFastXS> fast_xs;
  std::optional<std::pair<std::vector<std::int32_t>, std::shared_ptr<const MicroscopicXS>>> per_nuclide_xs;

  // ------------------------------------------------------ construction
  // A validated material (`new` of the model; named with a trailing
  // underscore because `new` is a C++ keyword).  `fraction_type` is "atom"
  // or "mass", `density_units` one of the DensityUnits texts.
  static kova::Result<Material> new_(Composition composition, std::string_view fraction_type,
                                     std::string_view density_units, std::optional<double> density);

  // Sets the volume (cm3) when a value is given, then reports it.  A value
  // that is not positive and finite is refused and the volume kept.
  kova::Result<std::optional<double>> update_volume(std::optional<double> value);

  // Sets the canonical label and its kelvin value; never fails, clears no
  // cache (call invalidate_temperature_caches after it when data is loaded).
  void assign_temperature(std::string_view label);

  // A full copy: shared nuclide records, duplicated caches.
  Material clone() const { return *this; }

  // ----------------------------------------------- atom densities (sum mode)
  kova::Result<Composition> get_atoms_per_barn_cm() const;
  kova::Result<double> get_mass_density() const;
  kova::Result<double> average_molar_mass() const;
  kova::Result<double> total_atom_density() const;
  kova::Result<Material> to_sum_mode() const;
  // A sum-mode material holding `densities` (atoms per barn-cm, taken as
  // they are), described like `tmpl`, with `nuclides` attached.
  static Material from_nuclide_densities_with(Composition densities, const Material& tmpl, NuclideMap nuclides);

  // ------------------------------------------------------------- mixing
  // One material from several, by "atom", "mass" or "volume" fractions.
  static kova::Result<Material> mix_materials(std::span<const Material* const> materials,
                                              std::span<const double> fractions, std::string_view fraction_type,
                                              std::optional<std::string> name = std::nullopt,
                                              std::optional<std::uint32_t> id = std::nullopt);
  static kova::Result<Material> mix_materials(std::span<const Material> materials, std::span<const double> fractions,
                                              std::string_view fraction_type,
                                              std::optional<std::string> name = std::nullopt,
                                              std::optional<std::uint32_t> id = std::nullopt);

  // ---------------------------------------------- temperature and caches
  // The label a cross-section query works at (may adopt the only available
  // temperature when none is set).
  kova::Result<std::string> resolve_temperature(std::optional<std::string_view> requested);
  // After a bulk load: the nuclides share a label and the material label lies
  // within every nuclide's data.
  kova::Result<void> validate_temperature_consistency() const;
  void invalidate_temperature_caches();
  void invalidate_xs_cache();
  void release_nuclear_data();

  // ------------------------------------------------- nuclear-data loading
  kova::Result<void> load_nuclear_data_from_input(const std::optional<std::map<std::string, std::string>>& path_map,
                                                  std::optional<std::string_view> source,
                                                  const std::optional<std::map<std::string, std::string>>& photon);
  kova::Result<void> read_nuclear_data(const std::map<std::string, std::string>& paths,
                                       const std::optional<std::map<std::string, std::string>>& photon);
  kova::Result<void> read_nuclear_data_or_keyword(std::string_view source);
  kova::Result<void> ensure_nuclides_loaded();
  kova::Result<void> ensure_temperature_loaded(std::string_view temperature);
  kova::Result<void> ensure_covariance_loaded();

  // ----------------------------------- energy grid, microscopic cross sections
  kova::Result<std::vector<std::int32_t>> reaction_mts();
  kova::Result<std::vector<double>> unified_energy_grid_neutron();
  kova::Result<std::vector<double>> unified_energy_grid_neutron_at(std::string_view temperature);
  kova::Result<MicroscopicXS> calculate_microscopic_xs_neutron(const std::optional<std::vector<std::int32_t>>& mt_filter);
  kova::Result<MicroscopicXS> calculate_microscopic_xs_neutron_at(
      std::string_view temperature, const std::optional<std::vector<std::int32_t>>& mt_filter);

  // --------------------------------------------- macroscopic cross sections
  kova::Result<MacroscopicResult> calculate_macroscopic_xs(const std::vector<std::int32_t>& mt_filter,
                                                           bool by_nuclide);
  kova::Result<MacroscopicResult> calculate_macroscopic_xs_at(std::string_view temperature,
                                                              const std::vector<std::int32_t>& mt_filter,
                                                              bool by_nuclide);
  // 1 / Sigma_t(E) in cm; none when there is no positive total at E.
  kova::Result<std::optional<double>> mean_free_path_neutron(double energy);
};

}  // namespace pelm_materials::material
