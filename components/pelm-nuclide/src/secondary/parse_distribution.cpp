// One row of distributions.arrow made a secondary distribution.  The tables of
// a law share concatenated value lists cut by offset lists; offsets that are
// negative, decrease or pass the end make the row unreadable, and no row may
// copy more than MAX_SHARED_VALUES values.  Errors name the file, row and
// column.
#include "pelm_nuclide/secondary/parse_distribution.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pelm_nuclide/arrow/arrow_helpers.hpp"
#include "pelm_nuclide/arrow/unknown_discriminant.hpp"

namespace pelm_nuclide::secondary {

namespace {

namespace helpers = pelm_nuclide::arrow::arrow_helpers;
using reaction_product::angle::AngleDistribution;
using reaction_product::angle_energy::AngleEnergyDistribution;
using reaction_product::angle_energy::CorrelatedAngleEnergy;
using reaction_product::angle_energy::KalbachMann;
using reaction_product::angle_energy::NBodyPhaseSpace;
using reaction_product::angle_energy::UncorrelatedAngleEnergy;
using reaction_product::energy::EnergyDistribution;
using reaction_product::prob_distribution::TabulatedProbability;
using reaction_product::tabulated::normalise;
using reaction_product::tabulated::TableInterpolation;
using reaction_product::tabulated::table_interpolation_from_code;
using reaction_product::tabulated::Tabulated;
using reaction_product::tabulated::Tabulated1D;
using secondary_correlated::CorrTable;
using secondary_correlated::Tabular;
using secondary_kalbach::KMTable;
namespace energy = reaction_product::energy;

constexpr std::string_view FILE_NAME = "distributions.arrow";

// Most values a row may copy into tables that share one undivided part.
constexpr std::size_t MAX_SHARED_VALUES = std::size_t{1} << 26;

// One row of the batch, with the column access every optional column shares:
// a list that is missing or null reads as empty, a scalar as 0.
struct Row {
  const ::arrow::RecordBatch& batch;
  std::size_t row;

  std::vector<double> f64s(std::string_view column) const {
    auto v = helpers::get_f64_list(batch, column, row);
    return v ? std::move(*v) : std::vector<double>{};
  }
  std::vector<std::int32_t> i32s(std::string_view column) const {
    auto v = helpers::get_i32_list(batch, column, row);
    return v ? std::move(*v) : std::vector<std::int32_t>{};
  }
  double f64(std::string_view column) const { return helpers::try_get_f64(batch, column, row).value_or(0.0); }
  std::int32_t i32(std::string_view column) const { return helpers::try_get_i32(batch, column, row).value_or(0); }

  template <typename... Args>
  std::unexpected<kova::Error> refuse(fmt::format_string<Args...> f, Args&&... args) const {
    return kova::fail("{} row {}: {}", FILE_NAME, row, fmt::format(f, std::forward<Args>(args)...));
  }
};

// A half-open range [begin, end) of one table inside a concatenated part.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Table i of `tables` covers [O[i], O[i+1]) of a part of k values; a missing
// O[i] counts as 0 and a missing O[i+1] as k, so an empty list gives every
// table the whole part and one entry per table lets the last run to the end.
// Offsets that are negative, decrease or pass the end make the row unreadable,
// and so does a non-empty list with fewer entries than tables.
kova::Result<std::vector<Range>> slice_tables(const Row& r, std::size_t tables, std::size_t k,
                                              const std::vector<std::int32_t>& offsets, std::string_view column) {
  if (!offsets.empty() && offsets.size() < tables) {
    return r.refuse("{} has {} entries for {} tables; it needs one start per table", column, offsets.size(), tables);
  }
  // Without offsets every table takes the whole part, so the copies grow as
  // tables x values.  Real tables never need this; refuse a row that would
  // make the reader allocate far beyond what the file holds.
  if (offsets.empty() && tables > 1 && k > MAX_SHARED_VALUES / tables) {
    return r.refuse("{} is empty, so each of the {} tables would copy all {} values of its data; a row without "
                    "offsets cannot describe that many tables",
                    column, tables, k);
  }
  std::vector<Range> out;
  out.reserve(tables);
  for (std::size_t i = 0; i < tables; ++i) {
    const std::int64_t s = i < offsets.size() ? offsets[i] : 0;
    const std::int64_t e = i + 1 < offsets.size() ? offsets[i + 1] : static_cast<std::int64_t>(k);
    if (s < 0 || e < s || e > static_cast<std::int64_t>(k)) {
      return r.refuse(
          "{} gives table {} the range [{}, {}) of {} values. Offsets must be non-negative, non-decreasing and "
          "inside the table data, so the row cannot be split into its tables.",
          column, i, s, e, k);
    }
    out.push_back({static_cast<std::size_t>(s), static_cast<std::size_t>(e)});
  }
  return out;
}

std::vector<double> take(const std::vector<double>& data, std::size_t part_start, Range range) {
  const auto first = data.begin() + static_cast<std::ptrdiff_t>(part_start + range.begin);
  return {first, first + static_cast<std::ptrdiff_t>(range.size())};
}

TableInterpolation code_at(const std::vector<std::int32_t>& codes, std::size_t i) {
  return i < codes.size() ? table_interpolation_from_code(codes[i]) : TableInterpolation::LinearLinear;
}

// The discrete-line count of table i (0 when the list is shorter); it must fit
// the table, since samplers index the leading lines with it.
kova::Result<std::int64_t> n_discrete_at(const Row& r, const std::vector<std::int32_t>& counts, std::size_t i,
                                         std::size_t table_size, std::string_view column) {
  const std::int64_t n = i < counts.size() ? counts[i] : 0;
  if (n < 0 || n > static_cast<std::int64_t>(table_size)) {
    return r.refuse("{} gives table {} {} discrete lines, but the table holds {} points", column, i, n, table_size);
  }
  return n;
}

// Abscissae and ordinates of a parameter function of an energy law.
kova::Result<Tabulated1D> parameter_function(const Row& r, std::string_view x_column, std::string_view y_column) {
  Tabulated1D f{r.f64s(x_column), r.f64s(y_column), {}, {}};
  if (f.x.size() != f.y.size()) {
    return r.refuse("{} has {} values and {} has {}; a parameter function needs one value per abscissa", x_column,
                    f.x.size(), y_column, f.y.size());
  }
  return f;
}

std::optional<Tabulated1D> applicability(const Row& r) {
  const auto data = r.f64s("applicability_data");
  const auto shape = r.i32s("applicability_shape");
  if (data.empty() || shape.empty()) return std::nullopt;
  const std::int64_t n = shape.size() == 1 ? static_cast<std::int64_t>(data.size() / 2) : shape[1];
  // A shape that does not fit the data (also a negative one) drops the table.
  if (n < 0 || static_cast<std::int64_t>(data.size()) < 2 * n) return std::nullopt;
  const auto un = static_cast<std::ptrdiff_t>(n);
  return Tabulated1D{{data.begin(), data.begin() + un},
                     {data.begin() + un, data.begin() + 2 * un},
                     r.i32s("applicability_breakpoints"),
                     r.i32s("applicability_interpolation")};
}

kova::Result<AngleDistribution> angle_part(const Row& r) {
  AngleDistribution out;
  out.energy = r.f64s("angle_energies");
  if (out.energy.empty()) return out;
  const auto data = r.f64s("angle_mu_data");
  const auto codes = r.i32s("angle_mu_interpolation");
  const std::size_t k = data.size() / 3;
  KOVA_TRY(const auto ranges, slice_tables(r, out.energy.size(), k, r.i32s("angle_mu_offsets"), "angle_mu_offsets"));
  out.mu.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    Tabulated t{take(data, 0, ranges[i]), take(data, k, ranges[i]), take(data, 2 * k, ranges[i]), code_at(codes, i)};
    normalise(t.pdf, t.cdf);
    out.mu.push_back(std::move(t));
  }
  return out;
}

kova::Result<EnergyDistribution> continuous(const Row& r) {
  energy::ContinuousTabular out;
  out.energies = r.f64s("energy_dist_energies");
  const auto data = r.f64s("energy_dist_data");
  const auto offsets = r.i32s("energy_dist_offsets");
  const auto codes = r.i32s("energy_dist_out_interp");
  const auto discrete = r.i32s("energy_dist_n_discrete");
  const auto regions = r.i32s("energy_dist_interpolation");
  if (regions.size() % 2 != 0) {
    return kova::fail(
        "{} row {}: energy_dist_interpolation has {} values. It holds one breakpoint and one interpolation code per "
        "region, concatenated, so its length is always even; an odd length means the file was written by something "
        "that did not follow that layout and the two halves cannot be separated.",
        FILE_NAME, r.row, regions.size());
  }
  out.histogram = regions.size() == 2 && regions[1] == 1;
  const std::size_t k = data.size() / 3;
  KOVA_TRY(const auto ranges, slice_tables(r, out.energies.size(), k, offsets, "energy_dist_offsets"));
  out.distributions.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    KOVA_TRY(const std::int64_t nd, n_discrete_at(r, discrete, i, ranges[i].size(), "energy_dist_n_discrete"));
    TabulatedProbability t{take(data, 0, ranges[i]), take(data, k, ranges[i]), take(data, 2 * k, ranges[i]),
                           code_at(codes, i), nd};
    normalise(t.pdf, t.cdf);
    out.distributions.push_back(std::move(t));
  }
  return EnergyDistribution(std::move(out));
}

kova::Result<std::optional<EnergyDistribution>> energy_part(const Row& r) {
  const auto kind = helpers::try_get_str(r.batch, "energy_dist_type", r.row);
  if (!kind) return std::optional<EnergyDistribution>{};
  if (*kind == "level") {
    return EnergyDistribution(energy::Level{r.f64("energy_threshold"), r.f64("energy_mass_ratio")});
  }
  if (*kind == "maxwell" || *kind == "evaporation") {
    KOVA_TRY(auto theta, parameter_function(r, "energy_param_x", "energy_param_y"));
    const double u = r.f64("energy_restriction_u");
    if (*kind == "maxwell") return EnergyDistribution(energy::Maxwell{std::move(theta), u});
    return EnergyDistribution(energy::Evaporation{std::move(theta), u});
  }
  if (*kind == "watt") {
    KOVA_TRY(auto a, parameter_function(r, "energy_param_x", "energy_param_y"));
    KOVA_TRY(auto b, parameter_function(r, "energy_param2_x", "energy_param2_y"));
    return EnergyDistribution(energy::Watt{std::move(a), std::move(b), r.f64("energy_restriction_u")});
  }
  if (*kind == "discrete_photon") {
    return EnergyDistribution(energy::DiscretePhoton{r.i32("energy_primary_flag"), r.f64("energy_atomic_weight_ratio"),
                                                     r.f64("energy_discrete_energy")});
  }
  if (*kind == "continuous") {
    KOVA_TRY(auto law, continuous(r));
    return std::optional<EnergyDistribution>(std::move(law));
  }
  return std::unexpected(pelm_nuclide::arrow::nuclide_arrow::unknown_discriminant(
      FILE_NAME, "energy_dist_type", *kind, r.row,
      {"continuous", "maxwell", "evaporation", "watt", "level", "discrete_photon"}));
}

kova::Result<KalbachMann> kalbach_mann(const Row& r) {
  KalbachMann out;
  out.energies = r.f64s("km_energies");
  const auto data = r.f64s("km_data");
  const auto codes = r.i32s("km_interp");
  const auto discrete = r.i32s("km_n_discrete");
  const std::size_t k = data.size() / 5;
  KOVA_TRY(const auto ranges, slice_tables(r, out.energies.size(), k, r.i32s("km_offsets"), "km_offsets"));
  out.tables.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    KOVA_TRY(const std::int64_t nd, n_discrete_at(r, discrete, i, ranges[i].size(), "km_n_discrete"));
    KMTable t{take(data, 0, ranges[i]),     take(data, k, ranges[i]),     take(data, 2 * k, ranges[i]),
              take(data, 3 * k, ranges[i]), take(data, 4 * k, ranges[i]), nd,
              code_at(codes, i)};
    normalise(t.pdf, t.cdf);  // r and a are not densities
    out.tables.push_back(std::move(t));
  }
  return out;
}

// A cosine-table position or code stored as a double in corr_eout_data,
// truncated toward zero.  NaN cannot be placed and refuses the row; values
// beyond the cosine data are clamped to just past its end (`past`).
kova::Result<std::size_t> stored_position(const Row& r, double v, std::size_t g, std::size_t past) {
  if (std::isnan(v)) {
    return r.refuse("corr_eout_data holds NaN as the cosine-table start of outgoing point {}", g);
  }
  const double t = std::trunc(v);
  if (t <= 0.0) return std::size_t{0};
  if (t >= static_cast<double>(past)) return past;
  return static_cast<std::size_t>(t);
}

kova::Result<CorrelatedAngleEnergy> correlated(const Row& r) {
  CorrelatedAngleEnergy out;
  out.energies = r.f64s("corr_energies");
  const auto eout = r.f64s("corr_eout_data");
  const auto codes = r.i32s("corr_eout_interp");
  const auto discrete = r.i32s("corr_eout_n_discrete");
  const auto mu = r.f64s("corr_mu_data");
  const auto mu_offsets = r.i32s("corr_mu_offsets");
  const auto mu_codes = r.i32s("corr_mu_interp");
  const std::size_t k = eout.size() / 5;  // parts: E', pdf, cdf, cosine code, cosine start
  const std::size_t big_m = mu.size() / 3;  // parts: cosine, pdf, cdf
  KOVA_TRY(const auto ranges, slice_tables(r, out.energies.size(), k, r.i32s("corr_eout_offsets"), "corr_eout_offsets"));
  const bool own_offsets = mu_offsets.size() == k;
  const bool own_codes = mu_codes.size() == k;

  // Start of the cosine table of outgoing point g (g <= k; g == k is the end).
  auto cosine_start = [&](std::size_t g) -> kova::Result<std::size_t> {
    if (g >= k) return big_m;
    if (own_offsets) return static_cast<std::size_t>(std::max<std::int32_t>(mu_offsets[g], 0));
    return stored_position(r, eout[4 * k + g], g, big_m + 1);
  };

  out.tables.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range range = ranges[i];
    KOVA_TRY(const std::int64_t nd, n_discrete_at(r, discrete, i, range.size(), "corr_eout_n_discrete"));
    CorrTable t{take(eout, 0, range), take(eout, k, range), take(eout, 2 * k, range), {}, nd, code_at(codes, i)};
    t.mu.reserve(range.size());
    for (std::size_t g = range.begin; g < range.end; ++g) {
      KOVA_TRY(const std::size_t m0, cosine_start(g));
      // For the last point of the slice this is the start of the next slice's
      // first table, or the end of the cosine data.
      KOVA_TRY(const std::size_t m1, cosine_start(g + 1));
      if (m1 <= m0 || m0 >= big_m || m1 > big_m) {
        t.mu.push_back(Tabular{{-1.0, 1.0}, {0.5, 0.5}, {0.0, 1.0}, TableInterpolation::LinearLinear, 0});
        continue;
      }
      TableInterpolation code;
      if (own_codes) {
        code = table_interpolation_from_code(mu_codes[g]);
      } else {
        const double stored = eout[3 * k + g];
        if (std::isnan(stored)) {
          return r.refuse("corr_eout_data holds NaN as the cosine-table interpolation code of outgoing point {}", g);
        }
        code = std::trunc(stored) == 1.0 ? TableInterpolation::Histogram : TableInterpolation::LinearLinear;
      }
      const Range cos{m0, m1};
      Tabular c{take(mu, 0, cos), take(mu, big_m, cos), take(mu, 2 * big_m, cos), code, 0};
      normalise(c.pdf, c.cdf);
      t.mu.push_back(std::move(c));
    }
    normalise(t.pdf, t.cdf);
    out.tables.push_back(std::move(t));
  }
  return out;
}

}  // namespace

kova::Result<ParsedDistribution> parse_distribution(const ::arrow::RecordBatch& batch, std::size_t row) {
  const Row r{batch, row};
  KOVA_TRY(const std::string type, helpers::get_str(batch, "type", row));
  auto table = applicability(r);
  if (type == "nbody") {
    return ParsedDistribution{std::move(table),
                              NBodyPhaseSpace{r.i32("nbody_n"), r.f64("nbody_total_mass"),
                                              r.f64("nbody_atomic_weight_ratio"), r.f64("nbody_q_value")}};
  }
  if (type == "uncorrelated") {
    KOVA_TRY(auto angle, angle_part(r));
    KOVA_TRY(auto law, energy_part(r));
    return ParsedDistribution{std::move(table), UncorrelatedAngleEnergy{std::move(angle), std::move(law)}};
  }
  if (type == "kalbach-mann") {
    KOVA_TRY(auto km, kalbach_mann(r));
    return ParsedDistribution{std::move(table), std::move(km)};
  }
  if (type == "correlated") {
    KOVA_TRY(auto corr, correlated(r));
    return ParsedDistribution{std::move(table), std::move(corr)};
  }
  return std::unexpected(pelm_nuclide::arrow::nuclide_arrow::unknown_discriminant(
      FILE_NAME, "type", type, row, {"uncorrelated", "correlated", "kalbach-mann", "nbody"}));
}

}  // namespace pelm_nuclide::secondary
