#pragma once
// Name-ordered views of a composition.
//
// Every total over the amounts of a composition or an atom-density map is
// taken in ascending byte order of the nuclide names, starting from -0.0, so
// that equal materials give bit-identical totals however their maps were
// filled.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelm_materials::material {

// Nuclide name -> amount (a fraction, or atoms per barn-cm in sum mode).
using Composition = std::map<std::string, double>;

namespace composition {

// Every (name, amount) pair, ascending byte-wise by name.  The views borrow
// from `composition`.
std::vector<std::pair<std::string_view, double>> in_name_order(const Composition& composition);

// The sum of the amounts in name order, starting from -0.0.
double name_order_total(const Composition& composition);

}  // namespace composition
}  // namespace pelm_materials::material
