#pragma once
// Readers of the optional transport sections that hold no cross sections:
// "total_nu.arrow" (neutrons per fission), "urr.arrow" (unresolved-resonance
// probability tables) and "fission_photon.arrow" (fission photon energy
// release).  Each row is validated as it is read: counts and shapes that the
// data cannot hold are refused with an error naming the file, row and column.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include <arrow/api.h>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/fission_nu.hpp"
#include "pelm_nuclide/fission_photon.hpp"
#include "pelm_nuclide/reaction_product/yield_mode.hpp"
#include "pelm_nuclide/urr.hpp"

namespace pelm_nuclide::arrow::nuclide_arrow {

// nu(E) from row 0 of a "total_nu.arrow" batch: a polynomial evaluated on the
// grid 1e-5, 0.0253, 1, 1e6, 2e7 eV, or a table of n energies then n values.
kova::Result<nuclide::FissionNuData> parse_fission_nu(const ::arrow::RecordBatch& batch);

// nu(E) from a fission neutron product's yield, when a directory has no
// "total_nu.arrow": a polynomial on a nine-point grid from 1e-5 eV to 20 MeV,
// or the yield's own table (regions dropped).
nuclide::FissionNuData fission_nu_from_yield(const reaction_product::yield_mode::Yield& yield);

// The probability tables of row `row` (below the batch's row count) of a
// "urr.arrow" batch.
kova::Result<urr::UrrData> parse_urr(const ::arrow::RecordBatch& batch, std::size_t row);

// The prompt and delayed release of dir/"fission_photon.arrow"; none when the
// file does not exist.  Both terms are required.  The file is read within
// what `recorded` (what the directory's version.json lists) says of it
// (arrow_helpers::read_arrow_file).
kova::Result<std::optional<fission_photon::FissionPhotonRelease>> read_fission_photon_release(
    const std::filesystem::path& dir, std::string_view name,
    const std::optional<nuclear_data_schema::library_record::Files>& recorded = std::nullopt);

}  // namespace pelm_nuclide::arrow::nuclide_arrow
