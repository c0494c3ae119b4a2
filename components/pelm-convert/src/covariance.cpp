// covariance.arrow rows from File 33 (and, through the same builder, MF=40):
// the common fields, then the NI or NC fields with the other kind's null, or a
// lumped marker row.  Integers from the tape are saturated into 32 bits.
#include "pelm_convert/covariance.hpp"

#include <algorithm>
#include <limits>

namespace pelm_convert::covariance {

// Clamps to the int32 range instead of wrapping: 3000000000 becomes 2147483647, -3000000000
// becomes -2147483648, and -5 stays -5.
std::int32_t saturate(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Appends the nine columns that every non-lumped row shares. Each call must be followed by exactly
// one NI or NC block, meaning that kind's own fields plus the other kind's nulls, so that all
// column vectors keep the same length. An absent mtl becomes a null cell, and a present one is
// saturated.
void CovarianceRows::push_common(std::int32_t mt, std::int32_t subsection_idx,
                                 std::int32_t block_idx, const std::string& kind,
                                 std::int64_t mat1, std::int64_t mt1,
                                 std::optional<std::int64_t> mtl, double xmf1, double xlfs1) {
  mt_.push_back(mt);
  subsection_idx_.push_back(subsection_idx);
  block_idx_.push_back(block_idx);
  kind_.push_back(kind);
  mat1_.push_back(saturate(mat1));
  mt1_.push_back(saturate(mt1));
  xmf1_.push_back(xmf1);
  xlfs1_.push_back(xlfs1);
  mtl_.push_back(mtl ? OptI(saturate(*mtl)) : std::nullopt);
}

// Fills the eight NI integer columns with nulls and the eight NI list columns with
// default-constructed empty vectors. This keeps them aligned with a row that carries NC data or a
// lumped marker.
void CovarianceRows::push_ni_null() {
  for (auto* v : {&lb_, &ls_, &lt_, &nt_, &np_, &ne_, &ner_, &nec_}) v->push_back(std::nullopt);
  for (auto* v : {&ek_, &fk_, &el_, &fl_, &fkk_, &er_, &ec_, &fkl_}) v->emplace_back();
}

// Does the same for the NC side: five integer and four float columns get nulls, and the four list
// columns get empty vectors.
void CovarianceRows::push_nc_null() {
  for (auto* v : {&lty_, &nci_, &mats_, &mts_, &nei_}) v->push_back(std::nullopt);
  for (auto* v : {&e1_, &e2_, &xmfs_, &xlfss_}) v->push_back(std::nullopt);
  for (auto* v : {&ci_, &xmti_, &ei_, &wei_}) v->emplace_back();
}

// A lumped marker row has subsection and block index 0 and kind "lumped". It has no MAT1, MT1,
// XMF1 or XLFS1, carries only its MT and the saturated MTL, and has nulls in every NI and NC
// field.
void CovarianceRows::push_lumped(std::int32_t mt, std::int64_t mtl) {
  mt_.push_back(mt);
  subsection_idx_.push_back(0);
  block_idx_.push_back(0);
  kind_.push_back("lumped");
  mat1_.push_back(std::nullopt);
  mt1_.push_back(std::nullopt);
  xmf1_.push_back(std::nullopt);
  xlfs1_.push_back(std::nullopt);
  mtl_.push_back(saturate(mtl));
  push_ni_null();
  push_nc_null();
}

// Gives one row per block, NC blocks first and then NI blocks, with block_idx counting across
// both. With 2 NC and 3 NI blocks, the NC rows get 0 and 1, the NI rows get 2, 3 and 4, and the
// return value is 5.
std::size_t CovarianceRows::push_subsection(std::int32_t mt, std::int32_t subsection_idx,
                                            std::optional<std::int64_t> mtl,
                                            const endf::mf::covariance::Mf33Subsection& s) {
  std::int32_t b = 0;
  for (const auto& nc : s.nc) {
    push_common(mt, subsection_idx, b, "nc", s.mat1, s.mt1, mtl, s.xmf1, s.xlfs1);
    push_ni_null();
    lty_.push_back(saturate(nc.lty));
    e1_.push_back(nc.e1);
    e2_.push_back(nc.e2);
    nci_.push_back(saturate(nc.nci));
    ci_.push_back(nc.c);
    xmti_.push_back(nc.mt);
    mats_.push_back(saturate(nc.mats));
    mts_.push_back(saturate(nc.mts));
    nei_.push_back(saturate(nc.nei));
    xmfs_.push_back(nc.xmfs);
    xlfss_.push_back(nc.xlfss);
    ei_.push_back(nc.e);
    wei_.push_back(nc.wei);
    ++b;
  }
  for (const auto& ni : s.ni) {
    push_common(mt, subsection_idx, b, "ni", s.mat1, s.mt1, mtl, s.xmf1, s.xlfs1);
    lb_.push_back(saturate(ni.lb));
    ls_.push_back(saturate(ni.ls));
    lt_.push_back(saturate(ni.lt));
    nt_.push_back(saturate(ni.nt));
    np_.push_back(saturate(ni.np));
    ne_.push_back(saturate(ni.ne));
    ner_.push_back(saturate(ni.ner));
    nec_.push_back(saturate(ni.nec));
    ek_.push_back(ni.ek);
    fk_.push_back(ni.fk);
    el_.push_back(ni.el);
    fl_.push_back(ni.fl);
    fkk_.push_back(ni.matrix5);
    er_.push_back(ni.er);
    ec_.push_back(ni.ec);
    fkl_.push_back(ni.matrix6);
    // Here the NC nulls follow the NI fields, while the NC loop writes the NI nulls first; either
    // order grows every column by one.
    push_nc_null();
    ++b;
  }
  return static_cast<std::size_t>(b);
}

sections::Columns CovarianceRows::columns() const {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  return {ints(mt_),          ints(subsection_idx_),     ints(block_idx_),
          strings(kind_),     opt_ints(mat1_),           opt_ints(mt1_),
          opt_floats(xmf1_),  opt_floats(xlfs1_),        opt_ints(mtl_),
          opt_ints(lb_),      opt_ints(ls_),             opt_ints(lt_),
          opt_ints(nt_),      opt_ints(np_),             opt_ints(ne_),
          opt_ints(ner_),     opt_ints(nec_),            float_lists_or_null(ek_),
          float_lists_or_null(fk_),   float_lists_or_null(el_),  float_lists_or_null(fl_),
          float_lists_or_null(fkk_),  float_lists_or_null(er_),  float_lists_or_null(ec_),
          float_lists_or_null(fkl_),  opt_ints(lty_),            opt_floats(e1_),
          opt_floats(e2_),    opt_ints(nci_),            float_lists_or_null(ci_),
          float_lists_or_null(xmti_), opt_ints(mats_),   opt_ints(mts_),
          opt_ints(nei_),     opt_floats(xmfs_),         opt_floats(xlfss_),
          float_lists_or_null(ei_),   float_lists_or_null(wei_)};
}

// Only MF=33 sections are read. A section with nonzero MTL becomes one lumped row and must have no
// subsections, or the call fails before any file is written. Subsections of other sections are
// numbered from 0 and passed MTL 0.
kova::Result<void> write_covariance(const endf::material::Material& material,
                                    const std::filesystem::path& dir) {
  CovarianceRows rows;
  for (const auto& [mf, mt] : material.sections()) {
    if (mf != 33) continue;
    const auto* section = material.get<endf::mf::covariance::Mf33>(33, mt);
    if (section == nullptr) continue;
    if (section->mtl != 0) {
      if (!section->subsections.empty())
        return kova::fail(
            "MAT {} MF=33 MT={} is a component of lumped reaction MT={} but has {} subsections; "
            "ENDF-102 33.2.3 requires NL=0 for a lumped reaction's component",
            material.mat, mt, section->mtl, section->subsections.size());
      rows.push_lumped(mt, section->mtl);
      continue;
    }
    for (std::size_t k = 0; k < section->subsections.size(); ++k)
      rows.push_subsection(mt, saturate(static_cast<std::int64_t>(k)), std::int64_t{0},
                           section->subsections[k]);
  }
  // A material with no MF=33 row writes no covariance.arrow and still succeeds.
  if (rows.size() == 0) return {};
  auto columns = rows.columns();
  // The MAT number goes last, as an extra column repeated once per row, after the columns built by
  // columns().
  columns.push_back(nuclear_data_schema::columns::ints(std::vector<std::int32_t>(rows.size(), material.mat)));
  return sections::write_section(dir / "covariance.arrow", "covariance.arrow", columns);
}

}  // namespace pelm_convert::covariance
