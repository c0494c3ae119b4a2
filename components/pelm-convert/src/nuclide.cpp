// nuclide.arrow, energy.arrow and urr.arrow.  The section labels follow the
// model's temperatures, then any other labels; counts saturate into 32-bit
// columns; a nuclide without probability tables writes no urr.arrow.
#include "pelm_convert/nuclide.hpp"

#include <algorithm>
#include <limits>

#include "pelm_convert/sections.hpp"

namespace pelm_convert::nuclide {
namespace {

// Gathers the keys in the map's own iteration order, duplicates and all; section_labels puts them
// into their final order.
template <typename Map>
std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Clamps to the 32-bit range rather than letting the value wrap, so 3000000000 becomes 2147483647
// and a negative value past the range becomes the 32-bit minimum.
std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Each temperature that appears among the keys comes first, in temperature order and only once;
// then every key that is not a temperature, sorted and deduplicated. For example, temperatures
// {"600K", "294K", "900K"} and keys {"294K", "0K", "600K"} give {"600K", "294K", "0K"}. A
// temperature with no key is dropped.
std::vector<std::string> section_labels(const std::vector<std::string>& temperatures,
                                        const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& t : temperatures)
    if (std::find(keys.begin(), keys.end(), t) != keys.end() &&
        std::find(out.begin(), out.end(), t) == out.end())
      out.push_back(t);
  std::vector<std::string> rest;
  for (const auto& k : keys)
    if (std::find(temperatures.begin(), temperatures.end(), k) == temperatures.end())
      rest.push_back(k);
  std::sort(rest.begin(), rest.end());
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

kova::Result<void> write_nuclide(const endf::incident_neutron::IncidentNeutron& neutron,
                                 const std::filesystem::path& dir) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  // One row; a missing atomic weight ratio is written as 0.0.
  return write_section(dir / "nuclide.arrow", "nuclide.arrow",
                       {strings({neutron.name()}), ints({to_i32(neutron.z)}), ints({to_i32(neutron.a)}),
                        floats({neutron.atomic_weight_ratio.value_or(0.0)}),
                        string_list(neutron.temperatures()), float_list(neutron.kts)});
}

kova::Result<bool> write_energy(const endf::incident_neutron::IncidentNeutron& neutron,
                                const std::filesystem::path& dir) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  const auto labels = section_labels(neutron.temperatures(), keys_of(neutron.energy));
  // With no energy grid under any label, no energy.arrow is written and false tells the caller so.
  if (labels.empty()) return false;
  std::vector<Columns> rows;
  // Every label came from the map's keys, so at() finds each one.
  for (const auto& label : labels)
    rows.push_back({strings({label}), float_list(neutron.energy.at(label))});
  // Unlike urr.arrow, each label here goes into its own row of the section.
  KOVA_TRY_VOID(write_section_per_row(dir / "energy.arrow", "energy.arrow", rows));
  return true;
}

kova::Result<bool> write_urr(const endf::incident_neutron::IncidentNeutron& neutron,
                             const std::filesystem::path& dir) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  // Returns false before any column is built when the nuclide has no probability tables.
  if (neutron.urr.empty()) return false;
  const auto labels = section_labels(neutron.temperatures(), keys_of(neutron.urr));
  std::vector<std::string> label_col;
  std::vector<std::vector<double>> energy, data;
  std::vector<std::vector<std::int32_t>> shape;
  std::vector<std::int32_t> interpolation, inelastic, absorption;
  std::vector<bool> multiply;
  for (const auto& label : labels) {
    const auto& t = neutron.urr.at(label);
    label_col.push_back(label);
    energy.push_back(t.energy);
    data.push_back(t.table);
    // The shape is stored as three 32-bit extents, each clamped the same way as the counts.
    shape.push_back({to_i32(static_cast<std::int64_t>(t.shape[0])), to_i32(static_cast<std::int64_t>(t.shape[1])),
                     to_i32(static_cast<std::int64_t>(t.shape[2]))});
    interpolation.push_back(to_i32(t.interpolation));
    inelastic.push_back(to_i32(t.inelastic));
    absorption.push_back(to_i32(t.absorption));
    multiply.push_back(t.multiply_smooth);
  }
  // Every column holds one entry per label, in label order, so entry k of each column belongs to
  // the same table.
  KOVA_TRY_VOID(write_section(dir / "urr.arrow", "urr.arrow",
                              {strings(label_col), float_lists(energy), float_lists(data),
                               int_lists(shape), ints(interpolation), ints(inelastic),
                               ints(absorption), bools(multiply)}));
  return true;
}

}  // namespace pelm_convert::nuclide
