// products.arrow: one row a product of every reaction of the model, in
// reaction order, with its particle, emission mode, decay rate, distribution
// count (saturated into 32 bits) and multiplicity.
#include "pelm_convert/products.hpp"

#include <limits>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_convert/sections.hpp"

namespace pelm_convert::products {
namespace {

// Saturates instead of wrapping: a count of 3,000,000,000 becomes 2147483647, while anything up to
// that maximum passes unchanged.
std::int32_t to_i32(std::uint64_t v) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(v, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// Flattens every reaction's products into rows, in the reactions' iteration order, numbering each
// product from 0 within its reaction; the rows point into neutron, so they hold only while it
// lives unchanged.
std::vector<ProductRow> product_rows(const endf::incident_neutron::IncidentNeutron& neutron) {
  std::vector<ProductRow> rows;
  for (const auto& [mt, r] : neutron.reactions)
    for (std::size_t k = 0; k < r.products.size(); ++k)
      rows.push_back({static_cast<std::uint32_t>(k), mt, &r.products[k]});
  return rows;
}

kova::Result<void> write_products(const endf::incident_neutron::IncidentNeutron& neutron,
                                  const std::filesystem::path& dir) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  // Parallel columns: entry i of every vector describes the product of row i, so each vector must
  // grow exactly once per row.
  std::vector<std::int32_t> mt_col, idx_col, n_dist;
  std::vector<std::string> particle, mode, yield_type;
  std::vector<double> decay;
  std::vector<std::vector<double>> yield_data;
  std::vector<std::vector<std::int32_t>> shape, bps, interp;
  for (const auto& row : product_rows(neutron)) {
    const auto& p = *row.product;
    // A single product of any other particle fails the whole write before any file is made.
    if (p.particle != "neutron" && p.particle != "photon")
      return kova::fail(
          "MT {} product {} is a {}, which the neutron format has no column for; it holds "
          "neutrons and photons only",
          row.mt, row.product_idx, kova::text::quoted(p.particle));
    mt_col.push_back(row.mt);
    idx_col.push_back(to_i32(row.product_idx));
    particle.push_back(p.particle);
    mode.push_back(endf::product::emission_mode_name(p.emission_mode));
    decay.push_back(p.decay_rate);
    n_dist.push_back(to_i32(p.distributions.size()));
    if (const auto* poly = std::get_if<endf::product::Polynomial>(&p.yield)) {
      yield_type.push_back("Polynomial");
      yield_data.push_back(poly->coefficients);
      // A polynomial's shape is its coefficient count, and it has no breakpoints or interpolation
      // codes.
      shape.push_back({to_i32(poly->coefficients.size())});
      bps.emplace_back();
      interp.emplace_back();
    } else {
      const auto& t = std::get<endf::function::Tabulated1D>(p.yield);
      yield_type.push_back("Tabulated1D");
      // The table is stored as x then y in one list: x = [1, 2, 3] and y = [a, b, c] give [1, 2,
      // 3, a, b, c] with shape {2, 3}.
      std::vector<double> data = t.x;
      data.insert(data.end(), t.y.begin(), t.y.end());
      yield_data.push_back(std::move(data));
      shape.push_back({2, to_i32(t.x.size())});
      bps.push_back(t.breakpoints);
      interp.push_back(t.interpolation);
    }
  }
  // The section's declared schema is checked against the columns in this order.
  return write_section(dir / "products.arrow", "products.arrow",
                       {ints(mt_col), ints(idx_col), strings(particle), strings(mode), floats(decay),
                        ints(n_dist), strings(yield_type), float_lists(yield_data), int_lists(shape),
                        int_lists(bps), int_lists(interp)});
}

}  // namespace pelm_convert::products
