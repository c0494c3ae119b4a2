// The nuclide directory reader, in the order its checks must run: the
// directory, the pairing of the transport sections, version.json, the identity
// row, the energy grids, the temperatures, then reactions, products,
// lookups, resonance tables, covariances and nu.  Nothing is kept of a failed
// read; an unfiltered read keeps views of the files' buffers.
#include "pelm_nuclide/arrow/nuclide_arrow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kova/common/files.hpp"
#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"
#include "nuclear_data_schema/converter_revision.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"
#include "pelm_nuclide/arrow/covariance_arrow.hpp"
#include "pelm_nuclide/arrow/transport_readers.hpp"
#include "pelm_nuclide/arrow/unknown_discriminant.hpp"
#include "pelm_nuclide/blend.hpp"
#include "pelm_nuclide/element_names.hpp"
#include "pelm_nuclide/storage/backend.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_nuclide::arrow::nuclide_arrow {

namespace fs = std::filesystem;
using namespace arrow_helpers;
using buffer::F64Buffer;
using load_scope::LoadScope;
using nuclide::Nuclide;
using reaction_product::ProductParticle;
using reaction_product::ReactionProduct;
namespace backend = storage::backend;

namespace {

constexpr const char* REDOWNLOAD =
    "Re-convert or re-download this nuclide.";

// What version.json lists of the directory's files (none: a record written
// before digests).
using Recorded = std::optional<nuclear_data_schema::library_record::Files>;

// The section `name` of the directory, read within what version.json
// records for it (read_arrow_file).
kova::Result<std::shared_ptr<::arrow::RecordBatch>> read_section(const fs::path& dir, std::string_view name,
                                                                 const Recorded& recorded) {
  return read_arrow_file(dir / name, nuclear_data_schema::library_record::listed_in(recorded, name));
}

bool is_fission_mt(std::int32_t mt) noexcept { return mt == 18 || mt == 19 || mt == 20 || mt == 21 || mt == 38; }

// The path as text, with byte sequences that are not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Find the longest valid prefix one character at a time.
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3;
    else if (b >= 0xF0 && b <= 0xF4) len = 4;
    else if (b >= 0x80) len = 0;
    if (len > 0 && i + len <= bytes.size() && kova::text::valid_utf8(std::string_view(bytes).substr(i, len))) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Sort key of an available label: numbers by value (NaN after every other
// number), then labels that are not numbers by their bytes.  A strict weak
// order, so the stable sort below is well defined for any mix.
struct LabelKey {
  int rank;  // 0 number, 1 NaN, 2 text
  double value;
  bool operator<(const LabelKey& o) const { return rank != o.rank ? rank < o.rank : (rank == 0 && value < o.value); }
};

LabelKey label_key(const std::string& label) {
  const auto v = kova::parse::f64(label);
  if (!v) return {2, 0.0};
  if (std::isnan(*v)) return {1, 0.0};
  return {0, *v};
}

std::vector<std::string> sorted_labels(const std::vector<std::string>& published) {
  std::vector<std::pair<LabelKey, std::string>> keyed;
  keyed.reserve(published.size());
  for (const auto& l : published) {
    std::string c(temperature::strip_k(l));
    keyed.emplace_back(label_key(c), std::move(c));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.first.rank == 2 && a.second < b.second;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [k, l] : keyed) out.push_back(std::move(l));
  return out;
}

// "format_version" of version.json; 0 when absent or not a 64-bit integer.
std::int64_t format_version(const nlohmann::json& doc) {
  if (!doc.is_object()) return 0;
  const auto it = doc.find("format_version");
  if (it == doc.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                      : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// One row of reactions.arrow, read once for every selected temperature.
struct ReactionRow {
  std::int32_t mt = 0;
  double q_value = 0.0;
  bool center_of_mass = false;
  bool redundant = false;
  std::vector<std::string> labels;  // canonical forms of xs_temperatures
  std::vector<F64Buffer> values;
  std::vector<std::int32_t> thresholds;
};

kova::Result<std::vector<ReactionRow>> reaction_rows(const ::arrow::RecordBatch& batch, const LoadScope& scope) {
  std::vector<ReactionRow> rows;
  const auto n = static_cast<std::size_t>(batch.num_rows());
  for (std::size_t r = 0; r < n; ++r) {
    ReactionRow row;
    KOVA_TRY(row.mt, get_i32(batch, "mt", r));
    if (!scope.wants_mt(row.mt)) continue;
    KOVA_TRY(row.q_value, get_f64(batch, "Q_value", r));
    KOVA_TRY(row.center_of_mass, get_bool(batch, "center_of_mass", r));
    KOVA_TRY(row.redundant, get_bool(batch, "redundant", r));
    KOVA_TRY(auto labels, get_str_list(batch, "xs_temperatures", r));
    KOVA_TRY(row.values, borrow_nested_f64_list(batch, "xs_values", r));
    KOVA_TRY(row.thresholds, get_i32_list(batch, "xs_threshold_idx", r));
    row.labels.reserve(labels.size());
    for (const auto& l : labels) row.labels.emplace_back(temperature::strip_k(l));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

F64Buffer adopt(const F64Buffer& values, bool share) {
  return share ? values : F64Buffer::from_slice(values.values());
}

std::string reactions_name(const fs::path& dir, bool cross_sections_only) {
  const std::string whole = "reactions.arrow";
  if (!cross_sections_only || backend::exists(dir / whole)) return whole;
  const std::string subset = "subset/reactions.arrow";
  return backend::exists(dir / subset) ? subset : whole;
}

std::optional<std::size_t> find_temp_row(const ::arrow::RecordBatch& batch, std::string_view label) {
  if (batch.schema()->GetFieldIndex("temperature") < 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(batch.num_rows());
  for (std::size_t r = 0; r < n; ++r) {
    const auto cell = try_get_str(batch, "temperature", r);
    if (cell && (*cell == label || temperature::strip_k(*cell) == label)) return r;
  }
  return std::nullopt;
}

kova::Result<void> build_products_map(const ::arrow::RecordBatch& batch, const DistributionMap& distributions,
                                      ProductsMap& products) {
  const auto n = static_cast<std::size_t>(batch.num_rows());
  for (std::size_t r = 0; r < n; ++r) {
    KOVA_TRY(const std::int32_t mt, get_i32(batch, "reaction_mt", r));
    KOVA_TRY(const std::int32_t product_idx, get_i32(batch, "product_idx", r));
    KOVA_TRY(const std::int32_t n_distribution, get_i32(batch, "n_distribution", r));
    KOVA_TRY(const std::string particle, get_str(batch, "particle", r));
    KOVA_TRY(std::string emission_mode, get_str(batch, "emission_mode", r));
    KOVA_TRY(const double decay_rate, get_f64(batch, "decay_rate", r));
    KOVA_TRY(const std::string yield_type, get_str(batch, "yield_type", r));
    KOVA_TRY(auto data, get_f64_list(batch, "yield_data", r));
    KOVA_TRY(const auto shape, get_i32_list(batch, "yield_shape", r));
    KOVA_TRY(const auto breakpoints, get_i32_list(batch, "yield_breakpoints", r));
    KOVA_TRY(auto interpolation, get_i32_list(batch, "yield_interpolation", r));

    ReactionProduct product;
    if (particle == "neutron") product.particle = ProductParticle::Neutron;
    else if (particle == "photon") product.particle = ProductParticle::Photon;
    else return std::unexpected(unknown_discriminant("products.arrow", "particle", particle, r, {"neutron", "photon"}));

    if (!data.empty()) {
      if (yield_type == "Tabulated1D") {
        // Points in the data: the x values, then the y values.  A count the
        // data cannot hold (or a negative one) leaves the product without a
        // yield, as a table that cannot be split carries no multiplicity.
        const std::int64_t points =
            shape.size() >= 2 ? shape[1] : static_cast<std::int64_t>(data.size() / 2);
        if (points >= 0 && static_cast<std::uint64_t>(data.size()) >= 2 * static_cast<std::uint64_t>(points)) {
          const auto k = static_cast<std::size_t>(points);
          reaction_product::yield_mode::Tabulated1D t;
          t.x.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(k));
          t.y.assign(data.begin() + static_cast<std::ptrdiff_t>(k), data.begin() + static_cast<std::ptrdiff_t>(2 * k));
          if (!breakpoints.empty()) t.breakpoints = std::vector<std::int64_t>(breakpoints.begin(), breakpoints.end());
          if (!interpolation.empty()) t.interpolation = std::move(interpolation);
          product.yield = reaction_product::yield_mode::Yield(std::move(t));
        }
      } else if (yield_type == "Polynomial") {
        product.yield = reaction_product::yield_mode::Yield(reaction_product::yield_mode::Polynomial{std::move(data)});
      } else {
        return std::unexpected(
            unknown_discriminant("products.arrow", "yield_type", yield_type, r, {"Polynomial", "Tabulated1D"}));
      }
    }

    // The distributions (mt, product_idx, 0 .. n_distribution - 1) that were
    // read, in index order; missing indices are skipped.  Walking the map
    // range keeps the work bounded by what the file holds.
    if (n_distribution > 0) {
      auto it = distributions.lower_bound(DistributionKey{mt, product_idx, 0});
      const auto end = distributions.lower_bound(DistributionKey{mt, product_idx, n_distribution});
      for (; it != end; ++it) {
        const auto& [applicability, distribution] = it->second;
        product.distributions.push_back(distribution);
        if (applicability) product.applicability.push_back(*applicability);
      }
    }
    product.emission_mode = std::move(emission_mode);
    product.decay_rate = decay_rate;
    products[mt].push_back(std::move(product));
  }
  return {};
}

kova::Result<LoadScope> effective_scope(const fs::path& dir, const LoadScope& scope) {
  LoadScope effective = scope;
  if (!scope.cross_sections_only && backend::exists(dir / "reactions.arrow")) {
    const bool products = backend::exists(dir / "products.arrow");
    const bool distributions = backend::exists(dir / "distributions.arrow");
    if (!products && !distributions) {
      effective.cross_sections_only = true;
    } else if (products != distributions) {
      return kova::fail(
          "{}: missing {}. The directory carries some transport sections and not others, so it is neither a "
          "complete conversion nor the cross-sections-only conversion convert_neutron_xs writes. That is what an "
          "interrupted conversion or a directory half-updated between library versions looks like. {}",
          dir.string(), products ? "distributions.arrow" : "products.arrow", REDOWNLOAD);
    }
  }
  return effective;
}

namespace {

// Every file present that version.json gives a size for has that size: a
// section swapped for another file (a sparse file of terabytes) is refused by
// its size before a byte of any section is read.  A record without sizes (an
// older converter revision) has nothing to compare.
// (Each section is held to its recorded size once more as it is read, by the
// size of the descriptor it is read through.)
kova::Result<void> check_recorded_sizes(const fs::path& dir, const Recorded& listed) {
  if (!listed) return {};
  for (const auto& [name, file] : *listed) {
    if (!file.size) continue;
    auto path = kova::files::inside(dir, name);
    if (!path) continue;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) != *file.size)
      return kova::fail("{}: {} bytes, where the library records {} bytes for it (the file is "
                        "damaged or comes from another conversion). {}",
                        path->string(), st.st_size, *file.size, REDOWNLOAD);
  }
  return {};
}

// version.json: present, and of the format version this build reads.  A
// converter writes it with the directory and a download fetches it first, so
// a directory without one is not a complete library: its sections may come
// from different conversions.  What it lists of the directory's files.
kova::Result<Recorded> check_version(const fs::path& dir) {
  const fs::path version = dir / "version.json";
  if (!backend::exists(version)) {
    return kova::fail(
        "{}: version.json is missing, so this is not a complete nuclide library directory (its sections may come "
        "from different conversions, as an interrupted conversion or copy leaves them). {}",
        dir.string(), REDOWNLOAD);
  }
  // Parsed within the bounds of a record.
  KOVA_TRY(const auto record, nuclear_data_schema::library_record::read(version));
  // A "sizes" entry that is not a byte count is a damaged record, not one
  // without sizes: the files are not read unchecked on its word.
  auto files = nuclear_data_schema::library_record::files(record);
  if (!files)
    return kova::fail("{}: {}. The record is damaged. {}", version.string(), files.error().message(), REDOWNLOAD);
  Recorded listed = std::move(*files);
  KOVA_TRY_VOID(check_recorded_sizes(dir, listed));
  const std::int64_t v = format_version(record);
  if (v != ARROW_FORMAT_VERSION)
    return kova::fail("Unsupported Arrow format version: {} (this build reads {}){}", v, ARROW_FORMAT_VERSION,
                      v == 1 ? ". Data published before the energy grids moved to energy.arrow; re-download it, or "
                               "migrate the folder with `split_energy`"
                             : "");
  // A directory of an older converter revision, or one without digests,
  // is read as it is; the user is told once per library.
  nuclear_data_schema::converter_revision::report_directory(
      record, nuclear_data_schema::converter_revision::Library::nuclide, dir);
  return listed;
}

// Row 0 of nuclide.arrow.
struct Identity {
  std::string name;
  std::int32_t z = 0;
  std::int32_t a = 0;
  double awr = 0.0;
  std::vector<std::string> published;  // temperature labels as written
};

kova::Result<Identity> read_identity(const fs::path& dir, const Recorded& recorded) {
  KOVA_TRY(const auto batch, read_section(dir, "nuclide.arrow", recorded));
  Identity id;
  KOVA_TRY(id.name, get_str(*batch, "name", 0));
  KOVA_TRY(id.z, get_i32(*batch, "Z", 0));
  KOVA_TRY(id.a, get_i32(*batch, "A", 0));
  KOVA_TRY(id.awr, get_f64(*batch, "atomic_weight_ratio", 0));
  KOVA_TRY(id.published, get_str_list(*batch, "temperatures", 0));
  if (id.z < 0 || id.a < 0)
    return kova::fail(
        "{}: nuclide.arrow row 0 gives Z = {} and A = {}; atomic and mass numbers cannot be negative. The section "
        "is damaged. {}",
        dir.string(), id.z, id.a, REDOWNLOAD);
  return id;
}

using LabelledGrids = std::vector<std::pair<std::string, F64Buffer>>;

// The union energy grids of energy.arrow, one per temperature label as
// written.  Only a nuclide published at no temperature may lack the file.
kova::Result<LabelledGrids> read_grids(const fs::path& dir, std::size_t published, const Recorded& recorded) {
  LabelledGrids grids;
  if (backend::exists(dir / "energy.arrow")) {
    KOVA_TRY(const auto batch, read_section(dir, "energy.arrow", recorded));
    const auto rows = static_cast<std::size_t>(batch->num_rows());
    for (std::size_t r = 0; r < rows; ++r) {
      KOVA_TRY(std::string label, get_str(*batch, "temperature", r));
      KOVA_TRY(F64Buffer grid, borrow_f64_list(*batch, "energy_values", r));
      grids.emplace_back(std::move(label), std::move(grid));
    }
  } else if (published != 0) {
    return kova::fail(
        "{}: energy.arrow is missing, but this nuclide is published at {} temperature(s), so it has union energy "
        "grids that every cross section is interpolated against",
        dir.string(), published);
  }
  return grids;
}

// The temperatures to read (available labels, in their order) and the
// requested ones that fall between two of them, to be blended.
struct Selection {
  std::vector<std::string> selected;
  std::vector<std::string> blends;
};

kova::Result<Selection> select_temperatures(const std::string& name, const std::vector<std::string>& available,
                                            const LoadScope& scope) {
  std::vector<bool> wanted(available.size(), !scope.temperatures);
  Selection out;
  if (scope.temperatures) {
    for (const auto& requested : *scope.temperatures) {
      const auto resolved = temperature::resolve(requested, available);
      if (!resolved) return kova::fail("{}: {}", name, resolved.error().message());
      if (const auto* exact = std::get_if<temperature::Exact>(&*resolved)) {
        wanted[exact->index] = true;
      } else {
        const auto& blend = std::get<temperature::Blend>(*resolved);
        wanted[blend.lower] = true;
        wanted[blend.upper] = true;
        out.blends.emplace_back(temperature::strip_k(requested));
      }
    }
  }
  for (std::size_t i = 0; i < available.size(); ++i)
    if (wanted[i] && std::find(out.selected.begin(), out.selected.end(), available[i]) == out.selected.end())
      out.selected.push_back(available[i]);
  if (out.selected.empty())
    return kova::fail("No matching temperatures found for {}. Available: {}", name,
                      kova::text::quoted_list(available));
  return out;
}

bool contains(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The energy map: the selected grids, and grids of labels the directory does
// not list among its temperatures, under their canonical labels.
std::map<std::string, F64Buffer> selected_grids(LabelledGrids grids, const std::vector<std::string>& available,
                                                const std::vector<std::string>& selected, bool share) {
  std::map<std::string, F64Buffer> energy;
  for (auto& [label, grid] : grids) {
    std::string canonical(temperature::strip_k(label));
    const bool listed = contains(available, canonical);
    if (contains(selected, canonical) || !listed) energy[std::move(canonical)] = adopt(grid, share);
  }
  return energy;
}

// The products of every reaction, with the distributions of
// distributions.arrow they name.
kova::Result<ProductsMap> read_products(const fs::path& dir, const Recorded& recorded) {
  KOVA_TRY(const auto products_batch, read_section(dir, "products.arrow", recorded));
  KOVA_TRY(const auto distributions_batch, read_section(dir, "distributions.arrow", recorded));
  DistributionMap distributions;
  const auto rows = static_cast<std::size_t>(distributions_batch->num_rows());
  for (std::size_t r = 0; r < rows; ++r) {
    KOVA_TRY(const std::int32_t mt, get_i32(*distributions_batch, "reaction_mt", r));
    KOVA_TRY(const std::int32_t product_idx, get_i32(*distributions_batch, "product_idx", r));
    KOVA_TRY(const std::int32_t dist_idx, get_i32(*distributions_batch, "dist_idx", r));
    KOVA_TRY(auto parsed, secondary::parse_distribution(*distributions_batch, r));
    distributions.insert_or_assign(DistributionKey{mt, product_idx, dist_idx}, std::move(parsed));
  }
  ProductsMap products;
  KOVA_TRY_VOID(build_products_map(*products_batch, distributions, products));
  return products;
}

// What the reactions of one temperature are read against: the directory and
// nuclide the messages name, the temperature, its union grid (null when the
// directory has none at that label), the products by MT, and whether the
// values may stay views of the file's buffers.
struct ReactionContext {
  const std::string& dir;
  const std::string& name;
  const std::string& temperature;
  const F64Buffer* grid;
  const ProductsMap& products;
  bool share;
};

// The reaction of `row` at the context's temperature; null when the row has
// no cross section there.  Its threshold index must place its values on the
// grid, and the points from there on must match the values one for one.
kova::Result<std::shared_ptr<reaction::Reaction>> reaction_at(const ReactionContext& c, const ReactionRow& row) {
  const auto at = std::find(row.labels.begin(), row.labels.end(), c.temperature);
  if (at == row.labels.end()) return nullptr;
  const auto p = static_cast<std::size_t>(at - row.labels.begin());
  if (p >= row.values.size()) return nullptr;
  F64Buffer xs = adopt(row.values[p], c.share);
  const std::int32_t threshold = p < row.thresholds.size() ? row.thresholds[p] : 0;

  // A threshold index is a position on the temperature's grid: a negative
  // one, or one past the grid, cannot place the reaction's points.
  const bool has_grid = c.grid != nullptr;
  if (threshold < 0 || (has_grid && threshold != 0 && static_cast<std::size_t>(threshold) >= c.grid->size()))
    return kova::fail(
        "{}: {} MT {} at {} K has threshold index {}, outside its {}-point energy grid. nuclide.arrow and "
        "reactions.arrow disagree, which is what a truncated download, an interrupted conversion or a directory "
        "half-updated between library versions looks like. {}",
        c.dir, c.name, row.mt, c.temperature, threshold, has_grid ? c.grid->size() : 0, REDOWNLOAD);

  F64Buffer points;
  if (has_grid) {
    points = threshold == 0 ? *c.grid : c.grid->tail(static_cast<std::size_t>(threshold));
    if (points.size() != xs.size())
      return kova::fail(
          "{}: {} MT {} at {} K has {} energy points against {} cross section values (threshold index {}). "
          "nuclide.arrow and reactions.arrow disagree, which is what a truncated download, an interrupted "
          "conversion or a directory half-updated between library versions looks like. {}",
          c.dir, c.name, row.mt, c.temperature, points.size(), xs.size(), threshold, REDOWNLOAD);
  }

  auto reaction = std::make_shared<reaction::Reaction>();
  reaction->mt = row.mt;
  reaction->q_value = row.q_value;
  reaction->center_of_mass = row.center_of_mass;
  reaction->redundant = row.redundant;
  reaction->energy = std::move(points);
  reaction->cross_section = std::move(xs);
  reaction->threshold_idx = static_cast<std::size_t>(threshold);
  if (const auto pr = c.products.find(row.mt); pr != c.products.end()) reaction->products = pr->second;
  return reaction;
}

// One reaction map per selected temperature, in `nuclide.reactions`; the
// nuclide is fissionable when any of them holds a fission reaction that is
// not a sum of others.
kova::Result<void> read_reaction_maps(const std::string& dir, const std::string& name,
                                      const std::vector<std::string>& selected,
                                      const std::map<std::string, F64Buffer>& energy,
                                      const std::vector<ReactionRow>& rows, const ProductsMap& products, bool share,
                                      Nuclide& nuclide) {
  for (const auto& t : selected) {
    reaction::ReactionMap map;
    const auto grid_it = energy.find(t);
    const ReactionContext context{dir, name, t, grid_it != energy.end() ? &grid_it->second : nullptr, products,
                                  share};
    for (const auto& row : rows) {
      KOVA_TRY(auto reaction, reaction_at(context, row));
      if (!reaction) continue;
      map[row.mt] = std::move(reaction);
      if (is_fission_mt(row.mt) && !row.redundant) nuclide.fissionable = true;
    }
    nuclide.reactions.push_back(std::move(map));
  }
  return {};
}

// The fast cross-section lookup of every selected temperature, built on its
// union grid, which each of them must have.
kova::Result<void> build_transport_lookups(const std::string& dir, const std::string& name,
                                           const std::vector<std::string>& selected,
                                           const std::map<std::string, F64Buffer>& energy,
                                           const fission_photon::FissionPhotonRelease* fission_photon,
                                           Nuclide& nuclide) {
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const auto& t = selected[i];
    const auto grid_it = energy.find(t);
    if (grid_it == energy.end())
      return kova::fail(
          "{}: {} has reactions at {} K but no union energy grid at that temperature to build the transport "
          "lookup on",
          dir, name, t);
    auto built = nuclide::FastXSGrid::build(grid_it->second, nuclide.reactions[i], fission_photon,
                                            fmt::format("{} at {} K", name, t));
    if (!built) return kova::fail("{}: {}", dir, built.error().message());
    nuclide.fast_xs.push_back(std::move(*built));
  }
  return {};
}

// The unresolved-resonance probability tables of urr.arrow, when the
// directory has it, at the selected temperatures; `nuclide.urr` holds one
// slot per selected temperature.
kova::Result<void> read_urr(const fs::path& dir, const std::vector<std::string>& selected, const Recorded& recorded,
                            Nuclide& nuclide) {
  if (!backend::exists(dir / "urr.arrow")) return {};
  KOVA_TRY(const auto batch, read_section(dir, "urr.arrow", recorded));
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (const auto row = find_temp_row(*batch, selected[i])) {
      KOVA_TRY(nuclide.urr[i], parse_urr(*batch, *row));
    }
  }
  return {};
}

// Neutrons per fission: the total-nu section, or the yield of the first
// fission channel's neutron product at the first selected temperature.
kova::Result<void> read_fission_nu(const fs::path& dir, const Recorded& recorded, Nuclide& nuclide) {
  if (backend::exists(dir / "total_nu.arrow")) {
    KOVA_TRY(const auto batch, read_section(dir, "total_nu.arrow", recorded));
    KOVA_TRY(nuclide.fission_nu, parse_fission_nu(*batch));
  } else if (nuclide.fissionable && !nuclide.reactions.empty()) {
    const auto& first = nuclide.reactions.front();
    for (std::int32_t mt : {18, 19, 20, 21, 38}) {
      const auto it = first.find(mt);
      if (it == first.end()) continue;
      const auto& prods = it->second->products;
      const auto neutron = std::find_if(prods.begin(), prods.end(),
                                        [](const auto& p) { return p.particle == ProductParticle::Neutron; });
      if (neutron != prods.end() && neutron->yield) {
        nuclide.fission_nu = fission_nu_from_yield(*neutron->yield);
        break;
      }
    }
  }
  return {};
}

// The nuclide's name, element, symbol (the leading letters of the name),
// path and numbers.
void set_identity(Nuclide& nuclide, const Identity& id, const std::string& dir) {
  const std::string& name = id.name;
  nuclide.name = name;
  if (const auto element = nuclide::element_name_from_z(id.z)) nuclide.element = std::string(*element);
  std::size_t letters = 0;
  while (letters < name.size() && ((name[letters] >= 'A' && name[letters] <= 'Z') || (name[letters] >= 'a' && name[letters] <= 'z')))
    ++letters;
  nuclide.atomic_symbol = name.substr(0, letters);
  nuclide.data_path = lossy_utf8(dir);
  nuclide.atomic_number = static_cast<std::uint32_t>(id.z);
  nuclide.mass_number = static_cast<std::uint32_t>(id.a);
  nuclide.neutron_number = id.a >= id.z ? static_cast<std::uint32_t>(id.a - id.z) : 0u;
  nuclide.atomic_weight_ratio = id.awr;
}

// The scope the nuclide answers for: the effective one, whose temperatures
// also name the blended ones and what was asked, when any was blended.
LoadScope answered_scope(const LoadScope& effective, const LoadScope& scope, const Selection& selection) {
  LoadScope out = effective;
  if (!selection.blends.empty()) {
    std::set<std::string> temps(selection.selected.begin(), selection.selected.end());
    temps.insert(selection.blends.begin(), selection.blends.end());
    if (scope.temperatures) temps.insert(scope.temperatures->begin(), scope.temperatures->end());
    out.temperatures = std::move(temps);
  }
  return out;
}

}  // namespace

kova::Result<Nuclide> read_nuclide_from_arrow(const fs::path& dir, const LoadScope& scope) {
  const std::string d = dir.string();
  if (!backend::exists(dir)) return kova::fail("Arrow directory not found: {}", d);

  // Transport sections come as a pair; a directory with neither is a
  // cross-sections-only conversion.
  KOVA_TRY(const LoadScope effective, effective_scope(dir, scope));
  const bool transport = !effective.cross_sections_only;
  // An unfiltered read keeps views of the files' buffers; a filtered one
  // copies what it keeps, so the rest is freed.
  const bool unfiltered = !scope.mts && !scope.temperatures;

  KOVA_TRY(const Recorded recorded, check_version(dir));
  KOVA_TRY(const Identity id, read_identity(dir, recorded));
  KOVA_TRY(LabelledGrids grids, read_grids(dir, id.published.size(), recorded));
  // Available labels, canonical and in kelvin order.
  const std::vector<std::string> available = sorted_labels(id.published);

  std::optional<fission_photon::FissionPhotonRelease> fission_photon;
  if (transport) {
    KOVA_TRY(fission_photon, read_fission_photon_release(dir, id.name, recorded));
  }
  KOVA_TRY(const Selection selection, select_temperatures(id.name, available, scope));
  const std::vector<std::string>& selected = selection.selected;
  std::map<std::string, F64Buffer> energy = selected_grids(std::move(grids), available, selected, unfiltered);

  KOVA_TRY(const auto reactions_batch,
           read_section(dir, reactions_name(dir, effective.cross_sections_only), recorded));
  ProductsMap products;
  if (transport) {
    KOVA_TRY(products, read_products(dir, recorded));
  }
  KOVA_TRY(const auto rows, reaction_rows(*reactions_batch, effective));
  Nuclide nuclide;
  KOVA_TRY_VOID(read_reaction_maps(d, id.name, selected, energy, rows, products, unfiltered, nuclide));
  if (transport) {
    KOVA_TRY_VOID(build_transport_lookups(d, id.name, selected, energy, fission_photon ? &*fission_photon : nullptr,
                                          nuclide));
  }

  nuclide.urr.assign(selected.size(), std::nullopt);
  if (transport) KOVA_TRY_VOID(read_urr(dir, selected, recorded, nuclide));
  if (effective.covariance) {
    KOVA_TRY(auto blocks, covariance_arrow::read_covariance(dir, id.name, recorded));
    if (blocks) nuclide.covariance = std::make_shared<const std::vector<covariance::CovarianceBlock>>(std::move(*blocks));
  }
  if (transport) {
    KOVA_TRY_VOID(read_fission_nu(dir, recorded, nuclide));
    nuclide.fission_photon = std::move(fission_photon);
  }

  set_identity(nuclide, id, d);
  nuclide.available_temperatures = available;
  nuclide.loaded_temperatures = selected;
  nuclide.energy = std::move(energy);
  nuclide.load_scope = answered_scope(effective, scope, selection);

  // Temperatures between two published ones.
  for (const auto& label : selection.blends) {
    if (auto r = blend::synthesise_temperature(nuclide, label); !r) return kova::fail("{}: {}", d, r.error().message());
  }
  return nuclide;
}

}  // namespace pelm_nuclide::arrow::nuclide_arrow
