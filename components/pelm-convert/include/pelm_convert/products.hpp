#pragma once
// "products.arrow": one row per reaction product (particle, emission mode,
// decay rate, number of distributions and the multiplicity).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "endf/incident_neutron.hpp"
#include "kova/common/error.hpp"

namespace pelm_convert::products {

struct ProductRow {
  std::uint32_t product_idx = 0;
  std::int32_t mt = 0;
  const endf::product::Product* product = nullptr;
};

// Reactions in ascending MT, products in stored order.
std::vector<ProductRow> product_rows(const endf::incident_neutron::IncidentNeutron& neutron);

kova::Result<void> write_products(const endf::incident_neutron::IncidentNeutron& neutron,
                                  const std::filesystem::path& dir);

}  // namespace pelm_convert::products
