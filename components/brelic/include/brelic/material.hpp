#pragma once
// The inventory of a clearance assessment and the conversions that express its
// amounts as activities in the units of a limit set.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelic/decay.hpp"
#include "brelic/error.hpp"
#include "kova/common/constants.hpp"

namespace brelic::material {

using kova::constants::AVOGADRO;
inline constexpr double BQ_PER_CI = 3.7e10;          // 1 Ci in Bq
using kova::constants::LN2;

enum class AmountKind { Atoms, AtomDensities, Masses, MassFractions, SpecificActivities };

enum class ActivityUnit { Bq, BqPerG, BqPerKg, BqPerCm3, BqPerM3, Ci, CiPerM3 };

// The exact text form ("Bq", "Bq/g", "Bq/kg", "Bq/cm3", "Bq/m3", "Ci", "Ci/m3").
std::string_view to_string(ActivityUnit u);
// The unit whose text form is exactly `text`; InvalidData otherwise.
Result<ActivityUnit> activity_unit_from_str(std::string_view text);

using NuclideMap = std::map<std::string, double>;

struct Material {
  std::optional<double> density;  // g/cm3
  std::optional<double> volume;   // cm3
  std::string name;
  std::shared_ptr<const decay::DecayData> decay;
  NuclideMap amounts;  // canonical nuclide name -> amount of `kind`
  AmountKind kind = AmountKind::Atoms;
};

// Sum of the amounts expressed as mass (g for atoms and masses; g/cm3 / 1e24 for atom densities).
Result<double> relative_mass(const Material& m);
// Total mass in g.
Result<double> mass(const Material& m);
// Mass density in g/cm3.
Result<double> mass_density(const Material& m);
// Bq per gram, one entry per nuclide (stable ones 0).
Result<NuclideMap> specific_activities(const Material& m);
// Activities in `unit`, one entry per nuclide.
Result<NuclideMap> activities(const Material& m, ActivityUnit unit);

}  // namespace brelic::material
