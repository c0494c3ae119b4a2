#pragma once
// "distributions.arrow": one row per secondary distribution of a product,
// with the angle and energy tables flattened and raveled into flat lists.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "endf/angle_energy.hpp"
#include "endf/incident_neutron.hpp"
#include "kova/common/error.hpp"
#include "pelm_convert/univariate_flat.hpp"

namespace pelm_convert::distributions {

// A set of flattened tables packed into one list: all values, then all
// densities, then all cumulative lists; `offsets` is the start of each table
// within each block.
struct Raveled {
  std::vector<double> data;
  std::vector<std::int32_t> offsets;
  std::vector<std::int32_t> interpolation;
  std::vector<std::int32_t> n_discrete;
};

Raveled ravel3(const std::vector<univariate_flat::Flat>& tables);

// The values of one row.  Columns not set are null in the file.
struct Row {
  std::int32_t reaction_mt = 0;
  std::int32_t product_idx = 0;
  std::int32_t dist_idx = 0;
  std::string type;
  std::map<std::string, std::vector<double>> float_lists;
  std::map<std::string, std::vector<std::int32_t>> int_lists;
  std::map<std::string, double> floats;
  std::map<std::string, std::int32_t> ints;
  std::optional<std::string> energy_dist_type;
};

// The flattened cosine tables of an angular distribution, one per incident
// energy; Legendre coefficients are refused (the message names `mt`).
kova::Result<std::vector<univariate_flat::Flat>> write_angle(
    std::int32_t mt, const endf::mf::mf4::AngleDistribution& angle);

kova::Result<Row> build_row(std::int32_t mt, std::int32_t product_idx, std::int32_t dist_idx,
                            const endf::angle_energy::AngleEnergy& distribution,
                            const endf::function::Tabulated1D* applicability);

kova::Result<void> write_distributions(const endf::incident_neutron::IncidentNeutron& neutron,
                                       const std::filesystem::path& dir);

}  // namespace pelm_convert::distributions
