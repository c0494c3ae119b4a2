#pragma once
// Photo- and electro-atomic data: MF=26 electro-atomic products, MF=27 form
// factors and scattering functions, MF=28 atomic relaxation.
#include <cstdint>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/mf/mf6.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::atomic {

// LAW = 8: the energy transferred to the atom against incident energy.
struct EnergyTransfer {
  function::Tabulated1D table;
  friend bool operator==(const EnergyTransfer&, const EnergyTransfer&) = default;
};
struct NoProductLaw {
  friend bool operator==(const NoProductLaw&, const NoProductLaw&) = default;
};

using ProductLaw =
    std::variant<NoProductLaw, mf6::ContinuumEnergyAngle, mf6::DiscreteTwoBody, EnergyTransfer>;

struct AtomicProduct {
  function::Tabulated1D yield;
  std::int64_t zap = 0;
  double awp = 0.0;
  std::int64_t law = 0;
  ProductLaw law_data;
  friend bool operator==(const AtomicProduct&, const AtomicProduct&) = default;
};

struct Mf26 {
  std::vector<AtomicProduct> products;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nk = 0;
  friend bool operator==(const Mf26&, const Mf26&) = default;
};

// A form factor or scattering function against momentum transfer (or an
// anomalous scattering factor against energy).  A HEAD record and one TAB1,
// read by the material's section dispatch (`endf::material::parse_section`).
struct Mf27 {
  function::Tabulated1D table;
  std::int64_t za = 0;
  double awr = 0.0;
  double z = 0.0;  // C2 of the TAB1
  friend bool operator==(const Mf27&, const Mf27&) = default;
};

// One subshell of MF=28 with its radiative and non-radiative transitions.
struct Subshell {
  double subi = 0.0;  // subshell designator
  std::int64_t ntr = 0;
  double ebi = 0.0;  // binding energy
  double eln = 0.0;  // number of electrons
  std::vector<double> subj;  // secondary subshell
  std::vector<double> subk;  // tertiary subshell (0 for a radiative transition)
  std::vector<double> etr;   // transition energy
  std::vector<double> ftr;   // fractional probability
  friend bool operator==(const Subshell&, const Subshell&) = default;
};

struct Mf28 {
  std::vector<Subshell> subshells;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nss = 0;
  friend bool operator==(const Mf28&, const Mf28&) = default;
};

Result<Mf26> parse_mf26(records::Reader& reader);
Result<Mf28> parse_mf28(records::Reader& reader);

}  // namespace endf::mf::atomic
