// The nu, unresolved-resonance and fission-photon sections.  Polynomial nu is
// evaluated on a fixed grid.  A probability table's shape must have no
// negative dimension and ask for no more tables than its data holds, so a
// damaged row never makes the reader allocate for data that is not there.
#include "pelm_nuclide/arrow/transport_readers.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"
#include "pelm_nuclide/storage/backend.hpp"

namespace pelm_nuclide::arrow::nuclide_arrow {

namespace {

using namespace arrow_helpers;
using fission_photon::FissionPhotonRelease;
using fission_photon::ReleaseFunction;
using nuclide::FissionNuData;

// nu on a fixed grid from polynomial coefficients c0, c1, ... summed from the
// constant term up; no coefficients give 0 everywhere.
FissionNuData polynomial_nu(const std::vector<double>& c, std::span<const double> grid) {
  FissionNuData out;
  out.energy.assign(grid.begin(), grid.end());
  out.nu.reserve(grid.size());
  for (const double e : grid) {
    double sum = 0.0;
    for (std::size_t i = 0; i < c.size(); ++i)
      sum += c[i] * reaction_product::tabulated::powi(e, static_cast<std::int64_t>(i));
    out.nu.push_back(sum);
  }
  return out;
}

// The fixed grids: parse_fission_nu uses the five-point grid for polynomial total nu, and
// fission_nu_from_yield uses the nine-point grid for polynomial yields.
constexpr std::array<double, 5> TOTAL_NU_GRID = {1e-5, 0.0253, 1.0, 1e6, 2e7};
constexpr std::array<double, 9> YIELD_NU_GRID = {1e-5, 0.0253, 1.0, 1e3, 1e6, 5e6, 1e7, 1.5e7, 2e7};

}  // namespace

// Reads only row 0 of the batch. The type string picks the layout, and any type other than
// "Polynomial" or "Tabulated1D" fails, an empty one included.
kova::Result<FissionNuData> parse_fission_nu(const ::arrow::RecordBatch& batch) {
  KOVA_TRY(const std::string type, get_str(batch, "yield_type", 0));
  KOVA_TRY(const auto data, get_f64_list(batch, "yield_data", 0));
  KOVA_TRY(const auto shape, get_i32_list(batch, "yield_shape", 0));
  if (type == "Polynomial") return polynomial_nu(data, TOTAL_NU_GRID);
  if (type == "Tabulated1D") {
    // yield_data holds the n energies followed by the n nu values. n comes from yield_shape[1]
    // when the shape has two or more entries, otherwise from half the data. With 7 values and no
    // shape, n = 3: six values are used and the seventh is ignored.
    const std::int64_t n = shape.size() >= 2 ? shape[1] : static_cast<std::int64_t>(data.size() / 2);
    if (n < 0) {
      return kova::fail(
          "total_nu.arrow row 0: yield_shape {} gives a negative number of energies ({}), so yield_data cannot be "
          "split into energies and nu. The section is damaged; re-convert or re-download this nuclide.",
          kova::text::list(shape), n);
    }
    // This check keeps both slices inside yield_data. Without it, data.begin() + 2 * n could run
    // past the end.
    if (static_cast<std::int64_t>(data.size()) < 2 * n) {
      return kova::fail(
          "total_nu.arrow row 0: yield_shape {} gives {} energies, so yield_data needs {} values (the energies, "
          "then nu at each) but holds {}. The section is damaged; re-convert or re-download this nuclide.",
          kova::text::list(shape), n, 2 * n, data.size());
    }
    // Iterator arithmetic needs a signed difference type. n is already known to be non-negative
    // and at most data.size() / 2.
    const auto un = static_cast<std::ptrdiff_t>(n);
    return FissionNuData{{data.begin(), data.begin() + un}, {data.begin() + un, data.begin() + 2 * un}};
  }
  return kova::fail("Unknown nu yield type: {}", type);
}

// Table and Tabulated1D copy their x and y as they are. Only Polynomial is evaluated, and it uses
// the denser yield grid. std::get throws std::bad_variant_access if the variant holds any other
// alternative.
FissionNuData fission_nu_from_yield(const reaction_product::yield_mode::Yield& yield) {
  namespace ym = reaction_product::yield_mode;
  if (const auto* p = std::get_if<ym::Polynomial>(&yield)) return polynomial_nu(p->coefficients, YIELD_NU_GRID);
  if (const auto* t = std::get_if<ym::Table>(&yield)) return FissionNuData{t->x, t->y};
  const auto& t = std::get<ym::Tabulated1D>(yield);
  return FissionNuData{t.x, t.y};
}

kova::Result<urr::UrrData> parse_urr(const ::arrow::RecordBatch& batch, std::size_t row) {
  urr::UrrData out;
  KOVA_TRY(out.energy, get_f64_list(batch, "energy", row));
  KOVA_TRY(const auto data, get_f64_list(batch, "table_data", row));
  KOVA_TRY(const auto shape, get_i32_list(batch, "table_shape", row));
  KOVA_TRY(const std::int32_t interpolation, get_i32(batch, "interpolation", row));
  KOVA_TRY(out.inelastic, get_i32(batch, "inelastic", row));
  KOVA_TRY(out.absorption, get_i32(batch, "absorption", row));
  KOVA_TRY(out.multiply_smooth, get_bool(batch, "multiply_smooth", row));
  // Only interpolation code 5 sets log interpolation. Every other code leaves it false.
  out.log_interpolation = interpolation == 5;

  // Negative entries are rejected before the casts below. Converting them to uint64_t would wrap
  // to enormous counts.
  for (const std::int32_t d : shape) {
    if (d < 0) {
      return kova::fail("urr.arrow row {}: table_shape {} has a negative dimension; its entries count energies, "
                        "columns and bands of table_data",
                        row, kova::text::list(shape));
    }
  }
  // (energies, columns, bands) as far as the shape gives them.
  const std::uint64_t n_e = !shape.empty() ? static_cast<std::uint64_t>(shape[0]) : out.energy.size();
  // With fewer than two shape entries, six columns are assumed: one probability column plus the
  // five cross-section columns read below.
  const std::uint64_t n_c = shape.size() >= 2 ? static_cast<std::uint64_t>(shape[1]) : 6;
  std::uint64_t n_b = 0;
  // Without a third shape entry, the band count is derived from the data size. For example, n_e =
  // 2, n_c = 6 and 24 values give n_b = 2. If either count is zero, n_b stays 0 and no bands are
  // read.
  if (shape.size() >= 3) {
    n_b = static_cast<std::uint64_t>(shape[2]);
  } else if (n_c != 0 && n_e != 0) {
    n_b = data.size() / (n_c * n_e);
  }
  // Each energy and band needs at least its probability in the data: a shape
  // asking for more tables than that describes data that is not there (and
  // would only make the reader allocate for it).  Counts are below 2^31, so
  // the products fit in 64 bits.
  if (n_e * n_b > data.size()) {
    return kova::fail("urr.arrow row {}: table_shape {} describes {} energies of {} bands, more tables than the {} "
                      "values of table_data can hold",
                      row, kova::text::list(shape), n_e, n_b, data.size());
  }

  // Positions past the end of table_data read as 0.0. A shape that passes the check above but
  // lacks full columns therefore yields zero probabilities or cross sections instead of an
  // out-of-range read.
  auto at = [&](std::uint64_t pos) { return pos < data.size() ? data[pos] : 0.0; };
  out.probabilities.resize(n_e);
  out.cross_sections.resize(n_e);
  for (std::uint64_t i = 0; i < n_e; ++i) {
    // Energy i's block starts at i·n_c·n_b. Its first n_b values are the band probabilities, then
    // each column c holds its n_b bands. With n_c = 6 and n_b = 2, energy 1 starts at 12, and
    // column 3, band 1 sits at 12 + 6 + 1 = 19.
    const std::uint64_t b = i * n_c * n_b;
    out.probabilities[i].reserve(n_b);
    out.cross_sections[i].reserve(n_b);
    for (std::uint64_t j = 0; j < n_b; ++j) {
      out.probabilities[i].push_back(at(b + j));
      urr::UrrXsSet set;
      // Only columns 1 through 5 are read into the set. Any columns beyond the sixth are skipped.
      for (std::uint64_t c = 1; c <= 5; ++c) set.values[c - 1] = at(b + c * n_b + j);
      out.cross_sections[i].push_back(set);
    }
  }
  return out;
}

// A missing file is not an error and gives an empty optional. An existing file must supply both
// the prompt and delayed terms.
kova::Result<std::optional<FissionPhotonRelease>> read_fission_photon_release(
    const std::filesystem::path& dir, std::string_view name,
    const std::optional<nuclear_data_schema::library_record::Files>& recorded) {
  const auto path = dir / "fission_photon.arrow";
  if (!storage::backend::exists(path)) return std::optional<FissionPhotonRelease>{};
  KOVA_TRY(const auto batch,
           read_arrow_file(path, nuclear_data_schema::library_record::listed_in(recorded, "fission_photon.arrow")));

  std::optional<ReleaseFunction> prompt, delayed;
  // Every row is parsed. A later row with the same role replaces the function stored by an earlier
  // one.
  for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
    const auto row = static_cast<std::size_t>(r);
    KOVA_TRY(const std::string role, get_str(*batch, "role", row));
    KOVA_TRY(const std::string kind, get_str(*batch, "kind", row));
    // The label combines the nuclide name and the row's role. It prefixes every error raised for
    // this row, including failures from from_tabulated.
    const std::string label = fmt::format("{} {}", name, role);

    std::optional<ReleaseFunction> function;
    if (kind == "tabulated") {
      KOVA_TRY(auto x, get_f64_list(*batch, "x", row));
      KOVA_TRY(auto y, get_f64_list(*batch, "y", row));
      KOVA_TRY(const auto interpolation, get_i32_list(*batch, "interpolation", row));
      KOVA_TRY(const auto breakpoints, get_i32_list(*batch, "breakpoints", row));
      KOVA_TRY(function, ReleaseFunction::from_tabulated(std::move(x), std::move(y), interpolation, breakpoints, label));
    } else if (kind == "polynomial") {
      KOVA_TRY(auto coefficients, get_f64_list(*batch, "coefficients", row));
      // A polynomial needs at least one coefficient; an empty list fails here.
      if (coefficients.empty()) {
        return kova::fail("{}: polynomial fission energy release has no coefficients", label);
      }
      function = ReleaseFunction{ReleaseFunction::Polynomial{std::move(coefficients)}};
    } else {
      return kova::fail("{}: unknown fission energy release kind {}; expected \"polynomial\" or \"tabulated\"", label,
                        kova::text::quoted(kind));
    }

    // The role is checked only after the function is built, so a row with both an unknown kind and
    // an unknown role reports the kind.
    if (role == "prompt_photons") {
      prompt = std::move(function);
    } else if (role == "delayed_photons") {
      delayed = std::move(function);
    } else {
      return kova::fail(
          "{}: unknown fission energy release role {}; expected \"prompt_photons\" or \"delayed_photons\"", label,
          kova::text::quoted(role));
    }
  }
  // A file with zero rows also ends here, with both terms reported as missing.
  if (!prompt || !delayed) {
    return kova::fail(
        "{}: fission_photon.arrow is incomplete (prompt_photons {}, delayed_photons {}); both terms are required to "
        "form the scaling",
        name, prompt ? "present" : "MISSING", delayed ? "present" : "MISSING");
  }
  return std::optional<FissionPhotonRelease>(FissionPhotonRelease{std::move(*prompt), std::move(*delayed)});
}

}  // namespace pelm_nuclide::arrow::nuclide_arrow
