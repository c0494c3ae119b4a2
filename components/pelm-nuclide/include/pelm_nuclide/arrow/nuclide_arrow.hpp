#pragma once
// Reading a nuclide library directory ("{Nuclide}.arrow/") into a Nuclide,
// limited to what a LoadScope asks for.
//
// The directory holds "nuclide.arrow" (identity and published temperatures),
// "energy.arrow" (one union energy grid per temperature), "reactions.arrow"
// (one row per reaction with its cross sections per temperature), optionally
// the transport sections "products.arrow" + "distributions.arrow" (as a pair),
// "urr.arrow", "total_nu.arrow", "fission_photon.arrow", the covariance
// section and "version.json" (only "format_version" is read; it must be 2).
// Half-converted directories, other format versions and sections that
// disagree are refused with a message saying what to do.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <arrow/api.h>

#include "kova/common/error.hpp"
#include "pelm_nuclide/buffer.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/reaction_product/product.hpp"
#include "pelm_nuclide/secondary/parse_distribution.hpp"

namespace pelm_nuclide::arrow::nuclide_arrow {

// The format version of the directories this build reads.
inline constexpr std::int64_t ARROW_FORMAT_VERSION = 2;

// (reaction MT, product index, distribution index) -> parsed distribution.
using DistributionKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
using DistributionMap = std::map<DistributionKey, secondary::ParsedDistribution>;
// Reaction MT -> its products in "products.arrow" row order.
using ProductsMap = std::map<std::int32_t, std::vector<reaction_product::ReactionProduct>>;

// The nuclide of directory `dir` as `scope` asks.  Every failure is an error
// value; nothing is kept of a failed read.
kova::Result<nuclide::Nuclide> read_nuclide_from_arrow(const std::filesystem::path& dir,
                                                       const load_scope::LoadScope& scope);

// The scope a read of `dir` answers for: `scope`, made cross-sections-only
// when `dir` is a cross-sections-only conversion ("reactions.arrow" and
// neither transport section).  A directory holding only one of the two
// transport sections is refused.
kova::Result<load_scope::LoadScope> effective_scope(const std::filesystem::path& dir,
                                                    const load_scope::LoadScope& scope);

// Appends the products of every "products.arrow" row to `products` under its
// reaction MT, with the distributions of `distributions` they name.
kova::Result<void> build_products_map(const ::arrow::RecordBatch& batch, const DistributionMap& distributions,
                                      ProductsMap& products);

// The first row whose "temperature" equals `label` exactly or in canonical
// form; none without such a column or row.
std::optional<std::size_t> find_temp_row(const ::arrow::RecordBatch& batch, std::string_view label);

// "reactions.arrow"; when cross-sections-only and dir/"reactions.arrow" is
// absent but dir/"subset/reactions.arrow" (a partial download) exists,
// "subset/reactions.arrow".
std::string reactions_name(const std::filesystem::path& dir, bool cross_sections_only);

// Another view of the same bytes when `share`, else a copy in a block of its own.
buffer::F64Buffer adopt(const buffer::F64Buffer& values, bool share);

}  // namespace pelm_nuclide::arrow::nuclide_arrow
