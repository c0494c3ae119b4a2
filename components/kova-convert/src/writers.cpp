// The decay, reactions and fission-yields subsections written from the
// chain, row by row in its nuclide order.  A decay covariance header bound
// for a 32-bit column must fit it (the error names the nuclide otherwise),
// and the stop token is checked between the decay evaluations read.
#include "kova_convert/writers.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "kova/common/parse.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "nuclear_data_schema/columns.hpp"

namespace kova_convert {

using namespace nuclear_data_schema::columns;

namespace {

using endf::chain::Nuclide;

// Returns the first member of the pair, or nullopt when there is no pair. A missing decay-energy
// pair therefore becomes a null column entry, not zero.
std::optional<double> first(const std::optional<endf::chain::Pair>& p) {
  return p ? std::optional<double>(p->first) : std::nullopt;
}
// Returns the second member, the uncertainty, and has the same null rule as first(). Both columns
// of a split pair are null together.
std::optional<double> second(const std::optional<endf::chain::Pair>& p) {
  return p ? std::optional<double>(p->second) : std::nullopt;
}

// A covariance header value as a 32-bit column entry.
Result<std::optional<std::int32_t>> header_i32(const std::string& nuclide, const char* what,
                                               std::optional<std::int64_t> value) {
  // An absent header passes through as an absent entry. Only a present value is range-checked.
  if (!value) return std::optional<std::int32_t>();
  // Checks the range before the cast so that nothing wraps silently. For example, 3000000000 is
  // above 2147483647, so it fails with the nuclide, the header name and the value in the message.
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max())
    return kova::fail("{}: decay covariance {} {} does not fit in i32", nuclide, what, *value);
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*value));
}

}  // namespace

// Reads each material as a decay record and flattens its spectrum sources into rows keyed by the
// record's name. Materials that give no record or no spectra are skipped without error. A failure
// of spectrum_sources ends the whole call, and no map is returned. Rows from two materials with
// the same name accumulate under one key, in the order the materials are read.
Result<SourceMap> decay_sources(const std::vector<endf::material::Material>& materials) {
  SourceMap out;
  for (const auto& m : materials) {
    kova::stop::check();  // a call asked to stop stops between evaluations
    auto rec = endf::decay::Decay::from_material(m);
    if (!rec || rec->spectra.empty()) continue;
    KOVA_TRY(auto sources, rec->spectrum_sources());
    for (auto& s : sources) {
      SourceRow row;
      // The fields are moved out of `s`, because `sources` is a local vector that is discarded
      // after this loop.
      row.covariance = std::move(s.covariance);
      row.particle = std::move(s.particle);
      row.type = s.tabular ? "tabular" : "discrete";
      row.energies = std::move(s.energies);
      row.intensities = std::move(s.intensities);
      row.radiation = std::move(s.radiation);
      row.intensity_uncertainties = std::move(s.intensity_uncertainties);
      row.energy_uncertainties = std::move(s.energy_uncertainties);
      // Only tabular sources copy an interpolation law. Discrete rows keep whatever SourceRow's
      // own initialisation gives that field.
      if (s.tabular) row.interpolation = s.interpolation;
      row.normalization = s.normalization;
      row.normalization_uncertainty = s.normalization_uncertainty;
      // operator[] creates the list the first time a name is seen. Later rows for that name are
      // appended after it.
      out[rec->name].push_back(std::move(row));
    }
  }
  return out;
}

// Writes three tables under `directory`: nuclides.arrow, decay_modes.arrow and sources.arrow, in
// that order. Each table is built as parallel column vectors with one entry per row, then passed
// to write_section. If a write fails, the call returns at once, so any table already written stays
// on disk and the later ones are not written.
Result<void> write_decay(const std::vector<Nuclide>& nuclides, const SourceMap& sources,
                         const std::filesystem::path& directory) {
  // Creates the directory first, so every write_section below has a place to write.
  KOVA_TRY_VOID(make_directories(directory));

  {
    // This block scope frees the nuclide columns once their table is written, before the next
    // table is built.
    std::vector<std::string> name;
    std::vector<std::optional<double>> half_life, half_life_unc, energy_unc, beta, beta_unc,
        gamma, gamma_unc, alpha, alpha_unc;
    std::vector<double> energy;
    // Writes one row per nuclide, in the vector's order. Every column is pushed once per pass, so
    // all the columns keep the same length.
    for (const auto& n : nuclides) {
      name.push_back(n.name);
      half_life.push_back(n.half_life);
      // decay_energy is a plain double, which is why it alone goes through floats() rather than
      // opt_floats().
      energy.push_back(n.decay_energy);
      half_life_unc.push_back(n.half_life_uncertainty);
      energy_unc.push_back(n.decay_energy_uncertainty);
      beta.push_back(first(n.decay_energy_beta));
      beta_unc.push_back(second(n.decay_energy_beta));
      gamma.push_back(first(n.decay_energy_gamma));
      gamma_unc.push_back(second(n.decay_energy_gamma));
      alpha.push_back(first(n.decay_energy_alpha));
      alpha_unc.push_back(second(n.decay_energy_alpha));
    }
    KOVA_TRY_VOID(write_section(
        directory / "nuclides.arrow", "decay/nuclides.arrow",
        {strings(name), opt_floats(half_life), floats(energy), opt_floats(half_life_unc),
         opt_floats(energy_unc), opt_floats(beta), opt_floats(beta_unc), opt_floats(gamma),
         opt_floats(gamma_unc), opt_floats(alpha), opt_floats(alpha_unc)}));
  }

  {
    // Writes one row per decay mode. A nuclide with no modes adds no rows, and the parent name
    // repeats on each of its modes.
    std::vector<std::string> nuclide, type;
    std::vector<std::optional<std::string>> target;
    std::vector<double> ratio, ratio_unc, evaluated;
    for (const auto& n : nuclides)
      for (const auto& b : n.decay_modes) {
        nuclide.push_back(n.name);
        type.push_back(b.type);
        target.push_back(b.target);
        ratio.push_back(b.branching_ratio);
        ratio_unc.push_back(b.branching_ratio_uncertainty);
        evaluated.push_back(b.evaluated_branching_ratio);
      }
    KOVA_TRY_VOID(write_section(directory / "decay_modes.arrow", "decay/decay_modes.arrow",
                                {strings(nuclide), strings(type), opt_strings(target),
                                 floats(ratio), floats(ratio_unc), floats(evaluated)}));
  }

  // Builds the sources columns outside a block scope, because this table is written last and its
  // result is returned directly.
  std::vector<std::string> nuclide, particle, type, radiation;
  std::vector<std::vector<double>> energies, intensities;
  std::vector<std::optional<std::int32_t>> interpolation, cov_ls, cov_lb;
  std::vector<double> norm, norm_unc;
  std::vector<std::optional<std::vector<double>>> int_unc, en_unc, cov_e, cov_v;
  // Rows follow the iteration order of `sources`, not the order of `nuclides`. A name found only
  // in `sources` still gets its rows.
  for (const auto& [name, rows] : sources)
    for (const auto& r : rows) {
      nuclide.push_back(name);
      particle.push_back(r.particle);
      type.push_back(r.type);
      energies.push_back(r.energies);
      intensities.push_back(r.intensities);
      interpolation.push_back(r.interpolation);
      radiation.push_back(r.radiation);
      norm.push_back(r.normalization);
      norm_unc.push_back(r.normalization_uncertainty);
      int_unc.push_back(r.intensity_uncertainties);
      en_unc.push_back(r.energy_uncertainties);
      // Without a covariance, ls and lb stay empty. The LS, LB, energy and value columns are then
      // all null for that row.
      std::optional<std::int64_t> ls, lb;
      if (r.covariance) {
        ls = r.covariance->ls;
        lb = r.covariance->lb;
        cov_e.push_back(r.covariance->energies);
        cov_v.push_back(r.covariance->values);
      } else {
        cov_e.push_back(std::nullopt);
        cov_v.push_back(std::nullopt);
      }
      // The header checks run after this row's other columns were pushed. A failure returns with
      // those vectors uneven, but nothing has been written to sources.arrow yet.
      KOVA_TRY(auto ls32, header_i32(name, "LS", ls));
      KOVA_TRY(auto lb32, header_i32(name, "LB", lb));
      cov_ls.push_back(ls32);
      cov_lb.push_back(lb32);
    }
  return write_section(directory / "sources.arrow", "decay/sources.arrow",
                       {strings(nuclide), strings(particle), strings(type), float_lists(energies),
                        float_lists(intensities), opt_ints(interpolation), strings(radiation),
                        floats(norm), floats(norm_unc), opt_float_lists(int_unc), opt_float_lists(en_unc),
                        opt_ints(cov_ls), opt_ints(cov_lb), opt_float_lists(cov_e),
                        opt_float_lists(cov_v)});
}

// Writes one row per reaction of each nuclide, in chain order, into reactions.arrow. The target
// may be null, while Q and the branching ratio are plain doubles.
Result<void> write_reactions(const endf::chain::Chain& chain, const std::filesystem::path& dir) {
  KOVA_TRY_VOID(make_directories(dir));
  std::vector<std::string> nuclide, type;
  std::vector<std::optional<std::string>> target;
  std::vector<double> q, ratio;
  for (const auto& n : chain.nuclides)
    for (const auto& p : n.reactions) {
      nuclide.push_back(n.name);
      type.push_back(p.type);
      target.push_back(p.target);
      q.push_back(p.Q);
      ratio.push_back(p.branching_ratio);
    }
  return write_section(dir / "reactions.arrow", "reactions/reactions.arrow",
                       {strings(nuclide), strings(type), opt_strings(target), floats(q),
                        floats(ratio)});
}

// Builds fission_yields.arrow from each nuclide's own yields, evaluated_yields.arrow from its
// evaluated MT=454/459 records, and aliases.arrow from nuclides that name a yield parent. All the
// rows are gathered before any file is written.
Result<void> write_fission_yields(const std::vector<Nuclide>& nuclides,
                                  const std::filesystem::path& directory) {
  KOVA_TRY_VOID(make_directories(directory));

  // Rows of fission_yields.arrow and aliases.arrow.
  std::vector<std::string> y_nuclide;
  std::vector<double> y_energy;
  std::vector<std::vector<std::string>> y_products;
  std::vector<std::vector<double>> y_values;
  std::vector<std::string> a_nuclide, a_parent;
  for (const auto& n : nuclides) {
    // A nuclide with a yield parent becomes only an alias row. Any yields of its own are skipped,
    // both here and in the evaluated loop further down.
    if (n.fission_yield_parent) {
      a_nuclide.push_back(n.name);
      a_parent.push_back(*n.fission_yield_parent);
      continue;
    }
    if (n.fission_yields.empty()) continue;
    // Every yield row of a nuclide shares one product list: the sorted union over all its
    // energies. A product missing at an energy gets 0.0. For example, energies with {Kr, Xe} and
    // with {I, Xe} give names {I, Kr, Xe}, with values (0, yKr, yXe) for the first energy and (yI,
    // 0, yXe) for the second.
    std::set<std::string> all;
    for (const auto& [label, products] : n.fission_yields)
      for (const auto& [product, y] : products) all.insert(product);
    const std::vector<std::string> names(all.begin(), all.end());
    for (const auto& [label, products] : n.fission_yields) {
      y_nuclide.push_back(n.name);
      // The energy comes from parsing the map label. A label that does not parse as a number gives
      // an energy of 0.0.
      y_energy.push_back(kova::parse::f64(label).value_or(0.0));
      y_products.push_back(names);
      std::vector<double> values;
      values.reserve(names.size());
      for (const auto& p : names) {
        auto it = products.find(p);
        values.push_back(it == products.end() ? 0.0 : it->second);
      }
      y_values.push_back(std::move(values));
    }
  }

  // Rows of evaluated_yields.arrow.
  std::vector<std::string> e_nuclide, e_kind;
  std::vector<double> e_energy;
  std::vector<std::optional<std::int32_t>> e_interp;
  std::vector<std::vector<std::string>> e_products;
  std::vector<std::vector<double>> e_yields, e_unc;
  for (const auto& n : nuclides) {
    if (n.fission_yield_parent || !n.fission_product_yields) continue;
    const auto& rec = *n.fission_product_yields;
    const auto energies = n.yield_energies();
    // Kind holds references into the record, so both the independent and the cumulative pass share
    // one loop body. The mt value is used only in the error message.
    struct Kind {
      const char* name;
      int mt;
      const std::vector<std::vector<endf::decay::ProductYield>>& lists;
      const std::vector<std::optional<std::int64_t>>& flags;
    };
    for (const Kind& kind : {Kind{"independent", 454, rec.independent, rec.independent_interpolation},
                             Kind{"cumulative", 459, rec.cumulative, rec.cumulative_interpolation}}) {
      // Takes the shortest of the three lists, so that lists of unequal length are cut short
      // instead of indexed past their end.
      const std::size_t count =
          std::min({rec.energies.size(), kind.lists.size(), kind.flags.size()});
      for (std::size_t k = 0; k < count; ++k) {
        const double e = rec.energies[k];
        // The match with the chain's yield energies is exact floating equality. Any rounding
        // difference between the two sources fails the conversion here.
        if (std::find(energies.begin(), energies.end(), e) == energies.end())
          return kova::fail(
              "{}: {} yields at {} eV have no independent yields at that energy for the chain to "
              "be built from. The fission yield tape for {} gives MT={} at an energy the chain "
              "has no MT=454 yields for; leave that tape out of the fission yield inputs, or "
              "extend evaluated_yields.arrow so rows need not sit on a nominal one",
              n.name, kind.name, kova::text::plain(e), n.name, kind.mt);
        std::optional<std::int32_t> flag;
        // A missing flag stays null. A present flag is range-checked like header_i32, but its
        // message names neither the nuclide nor the flag.
        if (const auto& f = kind.flags[k]) {
          if (*f < std::numeric_limits<std::int32_t>::min() ||
              *f > std::numeric_limits<std::int32_t>::max())
            return kova::fail("out of range integral type conversion attempted");
          flag = static_cast<std::int32_t>(*f);
        }
        std::vector<std::string> products;
        std::vector<double> ys, dys;
        // Products keep the record's own order and membership here. They are not unioned as they
        // are for fission_yields.arrow.
        for (const auto& p : kind.lists[k]) {
          products.push_back(p.product);
          ys.push_back(p.yield);
          dys.push_back(p.uncertainty);
        }
        e_nuclide.push_back(n.name);
        e_energy.push_back(e);
        e_kind.push_back(kind.name);
        e_interp.push_back(flag);
        e_products.push_back(std::move(products));
        e_yields.push_back(std::move(ys));
        e_unc.push_back(std::move(dys));
      }
    }
  }

  // fission_yields.arrow is written even when it has no rows. The evaluated and alias tables are
  // written only when they have rows.
  KOVA_TRY_VOID(write_section(directory / "fission_yields.arrow",
                              "fission_yields/fission_yields.arrow",
                              {strings(y_nuclide), floats(y_energy), string_lists(y_products),
                               float_lists(y_values)}));
  if (!e_nuclide.empty()) {
    KOVA_TRY_VOID(write_section(directory / "evaluated_yields.arrow",
                                "fission_yields/evaluated_yields.arrow",
                                {strings(e_nuclide), floats(e_energy), strings(e_kind),
                                 opt_ints(e_interp), string_lists(e_products),
                                 float_lists(e_yields), float_lists(e_unc)}));
  } else {
    // With no evaluated rows, a file left by an earlier run is removed, so the directory does not
    // keep yields that no longer apply.
    KOVA_TRY_VOID(remove_stale(directory / "evaluated_yields.arrow"));
  }
  if (!a_nuclide.empty()) {
    KOVA_TRY_VOID(write_section(directory / "aliases.arrow", "fission_yields/aliases.arrow",
                                {strings(a_nuclide), strings(a_parent)}));
  } else {
    KOVA_TRY_VOID(remove_stale(directory / "aliases.arrow"));
  }
  return {};
}

}  // namespace kova_convert
