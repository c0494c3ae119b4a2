#pragma once
// Cross-section covariance blocks in the ENDF-6 MF=33 layout, one per row of a
// nuclide's "covariance.arrow".
#include <cstdint>
#include <variant>
#include <vector>

namespace pelm_nuclide::covariance {

// An NI sub-subsection: an explicit covariance matrix in one of the LB forms.
struct Ni {
  std::int64_t lt = 0;
  std::int64_t ls = 0;
  std::int64_t lb = 0;
  std::int64_t nt = 0;
  std::int64_t np = 0;
  std::int64_t ne = 0;
  std::int64_t ner = 0;
  std::int64_t nec = 0;
  std::vector<double> ek;   // E_k
  std::vector<double> fk;   // F_k
  std::vector<double> el;   // E_l (LB 3, 4)
  std::vector<double> fl;   // F_l (LB 3, 4)
  std::vector<double> fkk;  // matrix values of LB 5
  std::vector<double> er;   // row energies of LB 6
  std::vector<double> ec;   // column energies of LB 6
  std::vector<double> fkl;  // matrix values of LB 6
  friend bool operator==(const Ni&, const Ni&) = default;
};

// An NC sub-subsection: a covariance derived from other reactions.
struct Nc {
  std::int64_t lty = 0;
  std::int64_t nci = 0;
  std::int64_t mats = 0;
  std::int64_t mts = 0;
  std::int64_t nei = 0;
  double e1 = 0.0;
  double e2 = 0.0;
  double xmfs = 0.0;
  double xlfss = 0.0;
  std::vector<double> ci;    // LTY=0 coefficients
  std::vector<double> xmti;  // LTY=0 MT numbers, as stored
  std::vector<double> ei;    // LTY 1-3 energies
  std::vector<double> wei;   // LTY 1-3 weights
  friend bool operator==(const Nc&, const Nc&) = default;
};

// Marks section `mt` as a component of the lumped reaction `mtl`.
struct Lumped {
  friend bool operator==(const Lumped&, const Lumped&) = default;
};

using CovarianceData = std::variant<Ni, Nc, Lumped>;

struct CovarianceBlock {
  CovarianceData data;
  std::int32_t mat = 0;             // MAT of the evaluation
  std::int32_t mt = 0;              // reaction whose covariance this is
  std::int32_t subsection_idx = 0;  // position of the subsection in its section
  std::int32_t block_idx = 0;       // position of the sub-subsection in its subsection
  std::int32_t mat1 = 0;            // partner material (0 = same material)
  std::int32_t mt1 = 0;             // partner reaction
  double xmf1 = 0.0;                // partner file (0 = cross section)
  double xlfs1 = 0.0;               // partner final excited state
  std::int32_t mtl = 0;             // lumped reaction (851-870) this is a component of
  friend bool operator==(const CovarianceBlock&, const CovarianceBlock&) = default;
};

}  // namespace pelm_nuclide::covariance
