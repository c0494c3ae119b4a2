// covariance.arrow made covariance blocks: one MF=33 sub-subsection a row, of
// kind "ni", "nc" or "lumped"; another kind, or a null mt (the key), is
// refused.  Other null or missing cells read as 0 or empty lists; a directory
// without the file has no covariances.
#include "pelm_nuclide/arrow/covariance_arrow.hpp"

#include <string>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"
#include "pelm_nuclide/storage/backend.hpp"

namespace pelm_nuclide::arrow::covariance_arrow {

namespace {

using namespace arrow_helpers;
using covariance::CovarianceBlock;

// Null or missing cells read as 0 and empty lists.
struct Row {
  // The row holds the batch by reference, so a Row must not outlive the batch it reads.
  const ::arrow::RecordBatch& batch;
  std::size_t row;
  // Reads an Int32 column and widens it. A column of any other type, a missing column or a null
  // cell all give 0.
  std::int64_t i64(std::string_view c) const { return try_get_i32(batch, c, row).value_or(0); }
  std::int32_t i32(std::string_view c) const { return try_get_i32(batch, c, row).value_or(0); }
  double f64(std::string_view c) const { return try_get_f64(batch, c, row).value_or(0.0); }
  // Any failure of get_f64_list is turned into an empty list rather than an error: a missing
  // column, a wrong item type, or corrupt offsets.
  std::vector<double> list(std::string_view c) const {
    auto v = get_f64_list(batch, c, row);
    return v ? std::move(*v) : std::vector<double>{};
  }
};

// Each field comes from the column of the same name. A file lacking, say, "fkl" gives an NI block
// with an empty fkl and no error.
covariance::Ni read_ni(const Row& r) {
  covariance::Ni ni;
  ni.lt = r.i64("lt");
  ni.ls = r.i64("ls");
  ni.lb = r.i64("lb");
  ni.nt = r.i64("nt");
  ni.np = r.i64("np");
  ni.ne = r.i64("ne");
  ni.ner = r.i64("ner");
  ni.nec = r.i64("nec");
  ni.ek = r.list("ek");
  ni.fk = r.list("fk");
  ni.el = r.list("el");
  ni.fl = r.list("fl");
  ni.fkk = r.list("fkk");
  ni.er = r.list("er");
  ni.ec = r.list("ec");
  ni.fkl = r.list("fkl");
  return ni;
}

// The integer fields here are read the same way as in read_ni, so a missing column leaves 0.
covariance::Nc read_nc(const Row& r) {
  covariance::Nc nc;
  nc.lty = r.i64("lty");
  nc.e1 = r.f64("e1");
  nc.e2 = r.f64("e2");
  nc.nci = r.i64("nci");
  nc.ci = r.list("ci");
  nc.xmti = r.list("xmti");
  nc.mats = r.i64("mats");
  nc.mts = r.i64("mts");
  nc.nei = r.i64("nei");
  nc.xmfs = r.f64("xmfs");
  nc.xlfss = r.f64("xlfss");
  nc.ei = r.list("ei");
  nc.wei = r.list("wei");
  return nc;
}

}  // namespace

kova::Result<std::optional<std::vector<CovarianceBlock>>> read_covariance(
    const std::filesystem::path& dir, std::string_view name,
    const std::optional<nuclear_data_schema::library_record::Files>& recorded) {
  const auto path = dir / "covariance.arrow";
  // A missing file gives a successful result holding nullopt. A file with zero rows gives an
  // engaged, empty vector instead.
  if (!storage::backend::exists(path)) return std::optional<std::vector<CovarianceBlock>>{};
  KOVA_TRY(const auto batch,
           read_arrow_file(path, nuclear_data_schema::library_record::listed_in(recorded, "covariance.arrow")));
  const std::string prefix = fmt::format("{} covariance.arrow", name);

  std::vector<CovarianceBlock> blocks;
  blocks.reserve(static_cast<std::size_t>(batch->num_rows()));
  // Blocks keep the file's row order. The first bad row fails the whole read, so no partial list
  // is returned.
  for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
    const Row r{*batch, static_cast<std::size_t>(i)};
    // kind must be a String column. A missing column or one of another type fails here, before mt
    // is looked at.
    KOVA_TRY(const std::string kind, get_str(*batch, "kind", r.row));
    CovarianceBlock block;
    if (kind == "ni") {
      block.data = read_ni(r);
    } else if (kind == "nc") {
      block.data = read_nc(r);
    } else if (kind == "lumped") {
      // Lumped takes no values from the row.
      block.data = covariance::Lumped{};
    } else {
      return kova::fail("{} row {}: unknown kind {}; expected {}", prefix, r.row, kova::text::quoted(kind),
                        "\"ni\", \"nc\" or \"lumped\"");
    }
    // mt is checked after kind, so a row with an unknown kind and a null mt reports the kind.
    const auto mt = try_get_i32(*batch, "mt", r.row);
    if (!mt) return kova::fail("{} row {}: mt is null, and it is the key", prefix, r.row);
    block.mt = *mt;
    block.subsection_idx = r.i32("subsection_idx");
    block.block_idx = r.i32("block_idx");
    block.mat1 = r.i32("mat1");
    block.mt1 = r.i32("mt1");
    block.xmf1 = r.f64("xmf1");
    block.xlfs1 = r.f64("xlfs1");
    block.mtl = r.i32("mtl");
    block.mat = r.i32("mat");
    blocks.push_back(std::move(block));
  }
  return std::optional<std::vector<CovarianceBlock>>(std::move(blocks));
}

}  // namespace pelm_nuclide::arrow::covariance_arrow
