#pragma once
// "covariance.arrow": the cross-section covariances of ENDF File 33, one row
// per covariance block (an NC or NI sub-subsection, or the marker row of a
// component of a lumped reaction), keeping the ENDF-6 fields by name.
//
// `CovarianceRows` is shared with the branching covariance writer of the
// transmutation converter, which feeds it MF=40 subsections (same shape).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "endf/material.hpp"
#include "kova/common/error.hpp"
#include "pelm_convert/sections.hpp"

namespace pelm_convert::covariance {

// 38 parallel column lists, one entry per row; 64-bit integers are stored
// saturated to the signed 32-bit range; empty lists are written as null.
class CovarianceRows {
 public:
  void push_common(std::int32_t mt, std::int32_t subsection_idx, std::int32_t block_idx,
                   const std::string& kind, std::int64_t mat1, std::int64_t mt1,
                   std::optional<std::int64_t> mtl, double xmf1, double xlfs1);
  void push_ni_null();
  void push_nc_null();
  // One complete row per sub-subsection, NC first, then NI; the number of
  // rows appended.
  std::size_t push_subsection(std::int32_t mt, std::int32_t subsection_idx,
                              std::optional<std::int64_t> mtl,
                              const endf::mf::covariance::Mf33Subsection& subsection);
  // A lumped-reaction component: identity columns null, `mtl` set.
  void push_lumped(std::int32_t mt, std::int64_t mtl);

  std::size_t size() const noexcept { return mt_.size(); }
  // The 38 arrays in column order.
  sections::Columns columns() const;

 private:
  using OptI = std::optional<std::int32_t>;
  using OptF = std::optional<double>;
  std::vector<std::int32_t> mt_, subsection_idx_, block_idx_;
  std::vector<std::string> kind_;
  std::vector<OptI> mat1_, mt1_;
  std::vector<OptF> xmf1_, xlfs1_;
  std::vector<OptI> mtl_;
  std::vector<OptI> lb_, ls_, lt_, nt_, np_, ne_, ner_, nec_;
  std::vector<std::vector<double>> ek_, fk_, el_, fl_, fkk_, er_, ec_, fkl_;
  std::vector<OptI> lty_;
  std::vector<OptF> e1_, e2_;
  std::vector<OptI> nci_;
  std::vector<std::vector<double>> ci_, xmti_;
  std::vector<OptI> mats_, mts_, nei_;
  std::vector<OptF> xmfs_, xlfss_;
  std::vector<std::vector<double>> ei_, wei_;
};

// A 64-bit integer saturated to the signed 32-bit range.
std::int32_t saturate(std::int64_t v) noexcept;

// Writes "covariance.arrow" into `dir` when the material's MF=33 gives at
// least one row.
kova::Result<void> write_covariance(const endf::material::Material& material,
                                    const std::filesystem::path& dir);

}  // namespace pelm_convert::covariance
