#pragma once
// From what a user writes as a composition to nuclide fractions: natural
// elements spread over their isotopes by natural abundance, two-isotope
// elements enriched in one isotope, and chemical formulas ("H2O", "Ca(OH)2").
// Every failure is an error value carrying the message; nothing here aborts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kova/common/error.hpp"
#include "pelm_nuclide/data/lazy_table.hpp"

namespace pelm_nuclide::composition {

// Nuclide name -> fraction.
using CompositionMap = std::unordered_map<std::string, double, data::TextHash, std::equal_to<>>;

// An enrichment of one isotope within a formula; `percent_type` is "atom"
// (the default) or "mass".
struct Enrichment {
  std::string target;
  double percent = 0.0;
  std::optional<std::string> percent_type;
};

// Atomic mass in u; a metastable name ("Ta180_m1", "Ta180_m") has the mass of
// its ground state.
kova::Result<double> atomic_mass(std::string_view name);
// Z of a nuclide name ("n1" gives 0).
kova::Result<std::uint32_t> atomic_number(std::string_view name);
// A nuclide name must carry a mass number (at least one digit).
kova::Result<void> validate_nuclide_name(std::string_view name);
// "Fe" or "iron" (surrounding blanks trimmed) -> "Fe"; H to Lr only.  Names
// are read in both spellings where they differ ("aluminum" and "aluminium",
// "cesium" and "caesium", "sulfur" and "sulphur").
kova::Result<std::string_view> resolve_element_symbol(std::string_view text);

// A natural element spread over its natural isotopes; `fraction_type` "atom"
// splits by abundance, "mass" by abundance times atomic mass.
kova::Result<CompositionMap> expand_element(std::string_view element, double fraction,
                                            std::string_view fraction_type);
// A two-isotope element with `percent` of `target` (an atom or mass percent);
// the other isotope takes the rest.
kova::Result<CompositionMap> expand_element_enriched(std::string_view element,
                                                     std::string_view target,
                                                     std::string_view percent_type,
                                                     std::string_view fraction_type,
                                                     double fraction, double percent);
// A chemical formula; element shares are atom shares (counts over the total)
// and the result sums to 1.
kova::Result<CompositionMap> expand_formula(std::string_view formula,
                                            std::string_view fraction_type,
                                            const std::optional<Enrichment>& enrichment);
// target[name] += value for every entry of `source`.
void merge_nuclides(CompositionMap& target, const CompositionMap& source);

}  // namespace pelm_nuclide::composition
