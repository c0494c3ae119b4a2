#pragma once
// Half-lives, atomic masses and alpha fractions: the two nuclear facts the
// clearance assessment needs about every nuclide, plus the alpha branch table
// carried along for the Python layer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "brelic/error.hpp"

namespace brelic::decay {

using ValueMap = std::unordered_map<std::string, double>;

struct DecayData {
  ValueMap half_life;    // seconds; absent means stable
  ValueMap atomic_mass;  // u; decides whether a name is known at all
  std::shared_ptr<const ValueMap> alpha_fraction;

  // The built-in record, built once per process from the embedded tables.
  static std::shared_ptr<const DecayData> shared_default();

  // A value: radioactive with that half-life. No value: known and stable.
  Result<std::optional<double>> half_life_canonical(std::string_view name) const;
  // Atomic mass in u; a metastable state takes its ground state's mass.
  Result<double> atomic_mass_canonical(std::string_view name) const;
};

// Reads the "values" member of one embedded table. The error message is
// "embedded {file} is not a valid table: {reason}".
Result<ValueMap> load_values(std::string_view json_text, std::string_view file_name);

}  // namespace brelic::decay
