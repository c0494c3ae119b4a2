// distributions.arrow rows: every energy and angle-energy law of a product
// flattened into its lists (a correlated law without cosines gets the
// isotropic table).  Counts and indices are saturated into 32-bit columns, and
// the parallel lists of a row stay aligned.
#include "pelm_convert/distributions.hpp"

#include <algorithm>
#include <limits>

#include "nuclear_data_schema/schema.hpp"
#include "pelm_convert/products.hpp"
#include "pelm_convert/sections.hpp"

namespace pelm_convert::distributions {
namespace {

using univariate_flat::Flat;

// Caps unsigned sizes and indices at INT32_MAX; 3000000000 becomes 2147483647.
std::int32_t to_i32(std::uint64_t v) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(v, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

// The signed overload clamps at both ends of the int32 range.
std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

template <typename T>
void append(std::vector<T>& out, const std::vector<T>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The cosine table used where a correlated law gives none: isotropic.
Flat default_cosines() {
  Flat f = univariate_flat::flatten_uniform(-1.0, 1.0);
  // Overrides the interpolation code that flatten_uniform set with 2, so every default cosine
  // table carries that code.
  f.interpolation = 2;
  return f;
}

// Joins breakpoints and interpolation codes in one list, breakpoints first: breakpoints {3, 7} and
// codes {2, 5} give {3, 7, 2, 5}.
std::vector<std::int32_t> incident_regions(const endf::function::Tabulated2D& regions) {
  std::vector<std::int32_t> out = regions.breakpoints;
  append(out, regions.interpolation);
  return out;
}

// Tries each law alternative in turn and writes its values into row under that law's column names.
// Maxwell and evaporation share the parameter columns, and Watt adds a second pair. The three laws
// with no columns return an error after row's earlier fields have already been set.
kova::Result<void> energy_law(std::int32_t mt, const endf::mf::mf5::EnergyDistribution& law,
                              Row& row) {
  using namespace endf::mf::mf5;
  auto cannot_hold = [mt](const char* what) {
    return kova::fail(
        "MT {} has a secondary energy distribution this format cannot hold ({}). An ACE table "
        "from NJOY carries only the processed laws, so this came from an unprocessed evaluation",
        mt, what);
  };
  // Continuous tables are flattened one per incident energy and then raveled, so
  // energy_dist_offsets has one entry per incident energy.
  if (const auto* c = law.get<ContinuousTabular>()) {
    row.energy_dist_type = "continuous";
    row.float_lists["energy_dist_energies"] = c->energies;
    row.int_lists["energy_dist_interpolation"] = incident_regions(c->interpolation);
    std::vector<Flat> tables;
    for (const auto& d : c->distributions) tables.push_back(univariate_flat::flatten(d));
    Raveled r = ravel3(tables);
    row.float_lists["energy_dist_data"] = std::move(r.data);
    row.int_lists["energy_dist_offsets"] = std::move(r.offsets);
    row.int_lists["energy_dist_out_interp"] = std::move(r.interpolation);
    row.int_lists["energy_dist_n_discrete"] = std::move(r.n_discrete);
  } else if (const auto* m = law.get<MaxwellFission>()) {
    row.energy_dist_type = "maxwell";
    row.floats["energy_restriction_u"] = m->u;
    row.float_lists["energy_param_x"] = m->theta.x;
    row.float_lists["energy_param_y"] = m->theta.y;
  } else if (const auto* e = law.get<Evaporation>()) {
    row.energy_dist_type = "evaporation";
    row.floats["energy_restriction_u"] = e->u;
    row.float_lists["energy_param_x"] = e->theta.x;
    row.float_lists["energy_param_y"] = e->theta.y;
  } else if (const auto* w = law.get<Watt>()) {
    row.energy_dist_type = "watt";
    row.floats["energy_restriction_u"] = w->u;
    row.float_lists["energy_param_x"] = w->a.x;
    row.float_lists["energy_param_y"] = w->a.y;
    row.float_lists["energy_param2_x"] = w->b.x;
    row.float_lists["energy_param2_y"] = w->b.y;
  } else if (const auto* l = law.get<LevelInelastic>()) {
    row.energy_dist_type = "level";
    row.floats["energy_threshold"] = l->threshold;
    row.floats["energy_mass_ratio"] = l->mass_ratio;
  } else if (const auto* p = law.get<DiscretePhoton>()) {
    row.energy_dist_type = "discrete_photon";
    row.ints["energy_primary_flag"] = to_i32(p->primary_flag);
    row.floats["energy_discrete_energy"] = p->energy;
    row.floats["energy_atomic_weight_ratio"] = p->awr;
  } else if (law.get<ArbitraryTabulated>()) {
    return cannot_hold("LF=1, arbitrary tabulated");
  } else if (law.get<GeneralEvaporation>()) {
    return cannot_hold("LF=5, general evaporation");
  } else {
    // Any alternative not matched above is reported under the LF=12 label.
    return cannot_hold("LF=12, Madland-Nix");
  }
  return {};
}

// The r or a value of point j of table i, 0 where the model has none.
double column_value(const std::vector<endf::function::Tabulated1D>& functions, std::size_t i,
                    std::size_t j) {
  // An out-of-range table or point index yields 0. So a Kalbach-Mann law whose precompound or
  // slope list is shorter than its outgoing tables still fills a full-length block.
  if (i >= functions.size() || j >= functions[i].y.size()) return 0.0;
  return functions[i].y[j];
}

}  // namespace

// Offsets index only the values block. Tables of 3 and 2 values give offsets {0, 3}, and data
// holds all 5 values in table order, then each table's pdf in the same order, then each cdf.
// Interpolation and n_discrete get one entry per table.
Raveled ravel3(const std::vector<Flat>& tables) {
  Raveled r;
  std::uint64_t offset = 0;
  for (const auto& t : tables) {
    r.offsets.push_back(to_i32(offset));
    r.interpolation.push_back(t.interpolation);
    r.n_discrete.push_back(to_i32(static_cast<std::uint64_t>(t.n_discrete)));
    offset += t.values.size();
  }
  for (const auto& t : tables) append(r.data, t.values);
  for (const auto& t : tables) append(r.data, t.pdf);
  for (const auto& t : tables) append(r.data, t.cdf);
  return r;
}

// Converts each incident energy's angular table to a flat table in the same order, failing at the
// first Legendre entry. A function table is linear unless its first interpolation code is 1, and
// an empty code list counts as linear. A tabular one is linear unless it is a histogram. An
// alternative other than these four adds no table.
kova::Result<std::vector<Flat>> write_angle(std::int32_t mt,
                                            const endf::mf::mf4::AngleDistribution& angle) {
  using namespace endf::mf::mf4;
  std::vector<Flat> out;
  for (const auto& at : angle.distributions) {
    if (std::holds_alternative<AngleLegendre>(at))
      return kova::fail(
          "MT {} gives its angular distribution as Legendre coefficients, which this format has "
          "no column for. An ACE table from NJOY is tabulated, so this means the distribution "
          "came from somewhere else; converting it here would be inventing a tabulation the "
          "evaluation did not give",
          mt);
    if (const auto* f = std::get_if<AngleFunction>(&at)) {
      endf::univariate::Tabular t;
      t.x = f->table.x;
      t.pdf = f->table.y;
      t.linear = f->table.interpolation.empty() || f->table.interpolation.front() != 1;
      out.push_back(univariate_flat::flatten(t));
    } else if (const auto* t = std::get_if<AngleTabular>(&at)) {
      endf::univariate::Tabular tab;
      tab.x = t->mu;
      tab.pdf = t->pdf;
      tab.cdf = t->cdf;
      tab.linear = t->interpolation != endf::univariate::Interpolation::Histogram;
      out.push_back(univariate_flat::flatten(tab));
    } else if (const auto* u = std::get_if<AngleUniform>(&at)) {
      out.push_back(univariate_flat::flatten_uniform(u->a, u->b));
    }
  }
  return out;
}

// Fills a row for one distribution of one product. Which column names get set depends on the
// distribution kind, and write_distributions later looks those names up for each schema field.
kova::Result<Row> build_row(std::int32_t mt, std::int32_t product_idx, std::int32_t dist_idx,
                            const endf::angle_energy::AngleEnergy& distribution,
                            const endf::function::Tabulated1D* applicability) {
  using namespace endf::angle_energy;
  Row row;
  row.reaction_mt = mt;
  row.product_idx = product_idx;
  row.dist_idx = dist_idx;
  // Applicability is stored as all x values then all y values, with shape {2, n}; for 4 points the
  // data holds 8 numbers and the shape is {2, 4}.
  if (applicability != nullptr) {
    std::vector<double> data = applicability->x;
    append(data, applicability->y);
    row.float_lists["applicability_data"] = std::move(data);
    row.int_lists["applicability_shape"] = {2, to_i32(static_cast<std::uint64_t>(applicability->x.size()))};
    row.int_lists["applicability_breakpoints"] = applicability->breakpoints;
    row.int_lists["applicability_interpolation"] = applicability->interpolation;
  }
  if (const auto* u = distribution.get<Uncorrelated>()) {
    row.type = "uncorrelated";
    // An absent angle law, or one with no incident energies, leaves every angle column unset.
    if (u->angle && !u->angle->energies.empty()) {
      row.float_lists["angle_energies"] = u->angle->energies;
      KOVA_TRY(const auto tables, write_angle(mt, *u->angle));
      Raveled r = ravel3(tables);
      row.float_lists["angle_mu_data"] = std::move(r.data);
      row.int_lists["angle_mu_offsets"] = std::move(r.offsets);
      row.int_lists["angle_mu_interpolation"] = std::move(r.interpolation);
    }
    if (u->energy) KOVA_TRY_VOID(energy_law(mt, *u->energy, row));
  } else if (const auto* km = distribution.get<KalbachMann>()) {
    row.type = "kalbach-mann";
    row.float_lists["km_energies"] = km->energy;
    row.int_lists["km_breakpoints"] = km->breakpoints;
    row.int_lists["km_interpolation"] = km->interpolation;
    std::vector<Flat> tables;
    for (const auto& d : km->energy_out) tables.push_back(univariate_flat::flatten(d));
    Raveled r = ravel3(tables);
    std::vector<double> data = std::move(r.data);
    // km_data holds the raveled values, pdf and cdf, then one precompound value per outgoing point
    // of every table in table order, then one slope value per point in that same order. With
    // tables of 3 and 2 points, each appended block holds 5 numbers.
    for (const auto* functions : {&km->precompound, &km->slope})
      for (std::size_t i = 0; i < tables.size(); ++i)
        for (std::size_t j = 0; j < tables[i].values.size(); ++j)
          data.push_back(column_value(*functions, i, j));
    row.float_lists["km_data"] = std::move(data);
    row.int_lists["km_offsets"] = std::move(r.offsets);
    row.int_lists["km_interp"] = std::move(r.interpolation);
    row.int_lists["km_n_discrete"] = std::move(r.n_discrete);
  } else if (const auto* c = distribution.get<CorrelatedAngleEnergy>()) {
    row.type = "correlated";
    row.float_lists["corr_energies"] = c->energy;
    row.int_lists["corr_breakpoints"] = c->breakpoints;
    row.int_lists["corr_interpolation"] = c->interpolation;
    std::vector<Flat> tables;
    for (const auto& d : c->energy_out) tables.push_back(univariate_flat::flatten(d));
    // Builds one cosine table per outgoing-energy point of every incident table, in
    // table-then-point order. Where the law gives no cosines for that point, the isotropic default
    // is used.
    std::vector<Flat> cosines;
    for (std::size_t i = 0; i < tables.size(); ++i)
      for (std::size_t j = 0; j < tables[i].values.size(); ++j)
        cosines.push_back(i < c->mu.size() && j < c->mu[i].size()
                              ? univariate_flat::flatten(c->mu[i][j])
                              : default_cosines());
    Raveled r = ravel3(tables);
    Raveled mu = ravel3(cosines);
    std::vector<double> data = std::move(r.data);
    // After the raveled outgoing-energy data come, as doubles, each cosine table's interpolation
    // code and then each one's offset into corr_mu_data. With tables of 3 and 2 points, 5 codes
    // and then 5 offsets are appended.
    for (const auto& t : cosines) data.push_back(static_cast<double>(t.interpolation));
    for (const std::int32_t off : mu.offsets) data.push_back(static_cast<double>(off));
    row.float_lists["corr_eout_data"] = std::move(data);
    row.int_lists["corr_eout_offsets"] = std::move(r.offsets);
    row.int_lists["corr_eout_interp"] = std::move(r.interpolation);
    row.int_lists["corr_eout_n_discrete"] = std::move(r.n_discrete);
    row.float_lists["corr_mu_data"] = std::move(mu.data);
    row.int_lists["corr_mu_offsets"] = std::move(mu.offsets);
    row.int_lists["corr_mu_interp"] = std::move(mu.interpolation);
  } else if (const auto* n = distribution.get<NBody>()) {
    row.type = "nbody";
    row.ints["nbody_n"] = to_i32(n->n);
    row.floats["nbody_total_mass"] = n->total_mass;
    row.floats["nbody_atomic_weight_ratio"] = n->atomic_weight_ratio;
    row.floats["nbody_q_value"] = n->q_value;
  }
  return row;
}

// Collects one row per distribution of every product from product_rows, then writes the columns in
// the schema's field order. A distribution is paired with the applicability function at the same
// index, or with none when the product has fewer. An error from build_row returns before the file
// is written. With no rows at all, the file is still written with empty columns.
kova::Result<void> write_distributions(const endf::incident_neutron::IncidentNeutron& neutron,
                                       const std::filesystem::path& dir) {
  std::vector<Row> rows;
  for (const auto& pr : products::product_rows(neutron)) {
    const auto& p = *pr.product;
    for (std::size_t d = 0; d < p.distributions.size(); ++d) {
      const auto* applicability = d < p.applicability.size() ? &p.applicability[d] : nullptr;
      KOVA_TRY(Row row, build_row(pr.mt, to_i32(static_cast<std::uint64_t>(pr.product_idx)),
                                  to_i32(static_cast<std::uint64_t>(d)), p.distributions[d],
                                  applicability));
      rows.push_back(std::move(row));
    }
  }

  // Columns in the declared order, each built by the kind of its field.
  const auto schema = nuclear_data_schema::section("distributions.arrow");
  sections::Columns columns;
  // The field name or type decides how each column is built. The three indices and type are
  // required, and energy_dist_type is an optional string. List fields come from the list maps,
  // double fields come from floats, and every other field is read from ints as an optional int32.
  for (const auto& field : schema->fields()) {
    const std::string& name = field->name();
    const auto& type = *field->type();
    if (name == "reaction_mt" || name == "product_idx" || name == "dist_idx") {
      std::vector<std::int32_t> v;
      for (const auto& r : rows)
        v.push_back(name == "reaction_mt" ? r.reaction_mt : name == "product_idx" ? r.product_idx : r.dist_idx);
      columns.push_back(nuclear_data_schema::columns::ints(v));
    } else if (name == "type") {
      std::vector<std::string> v;
      for (const auto& r : rows) v.push_back(r.type);
      columns.push_back(nuclear_data_schema::columns::strings(v));
    } else if (name == "energy_dist_type") {
      std::vector<std::optional<std::string>> v;
      for (const auto& r : rows) v.push_back(r.energy_dist_type);
      columns.push_back(nuclear_data_schema::columns::opt_strings(v));
    } else if (type.Equals(arrow::list(arrow::float64()))) {
      std::vector<std::vector<double>> v;
      for (const auto& r : rows) {
        const auto it = r.float_lists.find(name);
        // A row that never set this field contributes an empty list.
        v.push_back(it == r.float_lists.end() ? std::vector<double>{} : it->second);
      }
      columns.push_back(nuclear_data_schema::columns::float_lists_or_null(v));
    } else if (type.Equals(arrow::list(arrow::int32()))) {
      std::vector<std::vector<std::int32_t>> v;
      for (const auto& r : rows) {
        const auto it = r.int_lists.find(name);
        v.push_back(it == r.int_lists.end() ? std::vector<std::int32_t>{} : it->second);
      }
      columns.push_back(nuclear_data_schema::columns::int_lists_or_null(v));
    } else if (type.id() == arrow::Type::DOUBLE) {
      std::vector<std::optional<double>> v;
      for (const auto& r : rows) {
        const auto it = r.floats.find(name);
        // An unset scalar becomes a null cell.
        v.push_back(it == r.floats.end() ? std::nullopt : std::optional<double>(it->second));
      }
      columns.push_back(nuclear_data_schema::columns::opt_floats(v));
    } else {
      std::vector<std::optional<std::int32_t>> v;
      for (const auto& r : rows) {
        const auto it = r.ints.find(name);
        v.push_back(it == r.ints.end() ? std::nullopt : std::optional<std::int32_t>(it->second));
      }
      columns.push_back(nuclear_data_schema::columns::opt_ints(v));
    }
  }
  return sections::write_section(dir / "distributions.arrow", "distributions.arrow", columns);
}

}  // namespace pelm_convert::distributions
