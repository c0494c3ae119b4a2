// reactions.arrow: one batch for each reaction and temperature, evaluated
// reactions in ascending MT, then the sums MT 1, 3, 4, 27 and 101 the
// evaluation lacks, synthesised from their partials on the same grid.
#include "pelm_convert/reactions.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "endf/reaction.hpp"
#include "pelm_convert/nuclide.hpp"
#include "pelm_nuclide/synthesis.hpp"

namespace pelm_convert::reactions {
namespace {

// The sum reactions computed from partials when the evaluation carries none of its own.
constexpr std::int32_t SUMS[] = {1, 3, 4, 27, 101};

bool is_sum(std::int32_t mt) { return std::find(std::begin(SUMS), std::end(SUMS), mt) != std::end(SUMS); }

// A missing grid index counts as 0, the grid's first point; larger values saturate at the int32
// maximum.
std::int32_t threshold_of(const endf::function::Tabulated1D& f) {
  const std::uint64_t idx = f.grid_index.value_or(0);
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(idx, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// Builds one row of reactions.arrow: every column holds one item, with the temperature and the
// values each wrapped as one-element lists.
sections::Columns row(std::int32_t mt, const std::string& label, bool center_of_mass,
                      bool redundant, const std::string& temperature, double q_value,
                      std::vector<double> values, std::int32_t threshold_idx) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  return {ints({mt}),
          strings({label}),
          floats({q_value}),
          bools({center_of_mass}),
          bools({redundant}),
          string_list({temperature}),
          float_list_list({std::move(values)}),
          int_list({threshold_idx})};
}

kova::Result<void> write_reactions(const endf::incident_neutron::IncidentNeutron& neutron,
                                   const std::filesystem::path& dir) {
  // Runs before anything else, so a failure here writes nothing.
  KOVA_TRY_VOID(pelm_nuclide::synthesis::groups_are_disjoint());
  const auto temperatures = neutron.temperatures();

  // The sums of each temperature from the partials on its grid.
  std::map<std::string, std::map<std::int32_t, std::vector<double>>> synthesised;
  for (const auto& label : temperatures) {
    const auto grid = neutron.energy.find(label);
    // A temperature with no energy grid, or an empty one, gets no synthesised sums.
    if (grid == neutron.energy.end() || grid->second.empty()) continue;
    const std::size_t n = grid->second.size();
    pelm_nuclide::synthesis::Partials partials;
    for (const auto& [mt, r] : neutron.reactions) {
      if (is_sum(mt)) continue;
      const auto xs = r.xs.find(label);
      if (xs == r.xs.end()) continue;
      // Each partial is spread over the full grid, with zeros below its threshold. With 5 points,
      // grid index 2 and y = [a, b, c], values = [0, 0, a, b, c]. A y longer than the rest of the
      // grid is cut at the grid's end, and an index at or past the end leaves all zeros.
      std::vector<double> values(n, 0.0);
      const std::uint64_t idx = xs->second.grid_index.value_or(0);
      if (idx < n) {
        const std::size_t count = std::min<std::size_t>(xs->second.y.size(), n - idx);
        std::copy_n(xs->second.y.begin(), count, values.begin() + static_cast<std::ptrdiff_t>(idx));
      }
      partials.emplace(mt, std::move(values));
    }
    synthesised[label] = pelm_nuclide::synthesis::synthesize(partials, n);
  }

  std::vector<sections::Columns> rows;
  for (const auto& [mt, r] : neutron.reactions) {
    std::vector<std::string> keys;
    for (const auto& [label, f] : r.xs) keys.push_back(label);
    const std::string name = endf::reaction::reaction_name(mt).value_or(std::to_string(mt));
    // Evaluated rows come first, one per label that section_labels returns for the model's
    // temperatures and this reaction's own keys.
    for (const auto& label : nuclide::section_labels(temperatures, keys)) {
      const auto& f = r.xs.at(label);
      rows.push_back(row(mt, name, r.center_of_mass, r.redundant, label, r.q_value, f.y,
                         threshold_of(f)));
    }
  }
  // Sums are written only when some temperature had a grid. Each sum the evaluation lacks gets one
  // row per temperature, left empty if synthesis produced no values there. These rows are marked
  // redundant, with Q 0 and threshold index 0, since their values start at the grid's first point.
  if (!synthesised.empty()) {
    for (const std::int32_t mt : SUMS) {
      if (neutron.reactions.contains(mt)) continue;
      const std::string name = endf::reaction::reaction_name(mt).value_or(std::to_string(mt));
      for (const auto& label : temperatures) {
        std::vector<double> values;
        if (const auto it = synthesised.find(label); it != synthesised.end())
          if (const auto sum = it->second.find(mt); sum != it->second.end()) values = sum->second;
        rows.push_back(row(mt, name, false, true, label, 0.0, std::move(values), 0));
      }
    }
  }
  // Written one batch per row, the layout index_reactions requires.
  return sections::write_section_per_row(dir / "reactions.arrow", "reactions.arrow", rows);
}

}  // namespace pelm_convert::reactions
