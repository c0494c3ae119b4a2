#pragma once
// One reaction of a continuous-energy neutron ACE table: MT, Q value, frame,
// the cross section at the table's temperature with its threshold index, and
// the outgoing neutrons and photons with their distributions.
//
// The reaction name tables live in endf/reaction.hpp; this header adds the
// reaction record built from ACE data to the same namespace.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "endf/ace.hpp"
#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/mf/mf4.hpp"
#include "endf/product.hpp"

namespace endf::reaction {

struct Reaction {
  std::int32_t mt = 0;
  double q_value = 0.0;          // eV
  bool center_of_mass = false;   // secondary neutron laws in the CM frame
  bool redundant = false;        // the sum of other reactions
  // Temperature label ("294K") -> cross section (barn; MT 301 and 444 in
  // eV*barn) over incident energy (eV).  Each function's grid_index is the
  // position of its first point in the energy grid of that temperature.
  std::map<std::string, function::Tabulated1D> xs;
  std::vector<product::Product> products;
  // Products that restate others: the total fission neutron of a table that
  // gives both prompt and total nu.
  std::vector<product::Product> derived_products;

  // Reaction number `i` of a table: 0 is elastic scattering, 1..NXS(4) the
  // reactions of the MTR block.
  static Result<Reaction> from_ace(const ace::Table& table, std::size_t i);
  friend bool operator==(const Reaction&, const Reaction&) = default;
};

// The photons produced by `reaction` (matched by its MT) in the table's
// photon-production blocks, in the order of the table's list.
Result<std::vector<product::Product>> photon_products_ace(const ace::Table& table,
                                                           const Reaction& reaction);

// A fission nu (polynomial or tabulated) at position `q` of XSS.
product::Yield read_nu_ace(std::span<const double> xss, std::int64_t q);

// Isotropic scattering from `low` to `high` eV: two incident energies, each
// with the uniform cosine distribution on [-1, 1].
mf::mf4::AngleDistribution isotropic_angle(double low, double high);

// The label of a temperature: kT (eV) / 8.617333262e-5 rounded half to even,
// followed by "K" ("294K").  A negative or non-finite kT is labelled as 0 K
// and the rounded value is capped at the 64-bit range.
std::string temperature_label(double kt_ev);

}  // namespace endf::reaction
