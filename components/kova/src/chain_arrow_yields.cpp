// The fission-yields subsection: yields per incident energy, evaluated
// independent and cumulative yields attached to them, and aliases that share
// another nuclide's yields.
#include "chain_arrow_internal.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/text.hpp"

namespace kova::chain_arrow {

using kova::text::Plain;
using YieldLists = std::map<std::string, std::vector<chain::FissionYield>>;

// Reads the evaluated-yields section and hangs each row on the FissionYield already in yields that
// has the same nuclide and energy, as its independent or cumulative set. The fission_yields rows
// must already be in the map, because a row with no match fails. The yield list may not contain
// nulls. A null uncertainty list or a null interpolation cell is allowed.
Result<void> attach_evaluated_yields(YieldLists& yields, std::string_view bytes) {
  constexpr std::string_view label = "fission_yields/evaluated_yields.arrow";
  KOVA_TRY(auto batches, detail::read_section_view(bytes, label, label));
  for (const auto& batch : batches) {
    KOVA_TRY(auto nuclide_col, col<arrow::StringArray>(*batch, "nuclide"));
    KOVA_TRY(auto energy_col, col<arrow::DoubleArray>(*batch, "energy"));
    KOVA_TRY(auto kind_col, col<arrow::StringArray>(*batch, "kind"));
    KOVA_TRY(auto interpolation_col, col<arrow::Int32Array>(*batch, "interpolation"));
    KOVA_TRY(auto products_col, col<arrow::ListArray>(*batch, "products"));
    KOVA_TRY(auto yields_col, col<arrow::ListArray>(*batch, "yields"));
    KOVA_TRY(auto uncertainties_col, col<arrow::ListArray>(*batch, "yield_uncertainties"));
    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      const std::string nuclide(nuclide_col->GetView(row));
      const double energy = energy_col->Value(row);
      const std::string_view kind = kind_col->GetView(row);
      KOVA_TRY(auto products, list_str(*products_col, row));

      KOVA_TRY(auto optional_yields, list_opt_f64(*yields_col, row));
      std::vector<double> values;
      values.reserve(optional_yields.size());
      for (const auto& y : optional_yields) {
        if (!y) return fail("{}: {} {} at {} eV has a null yield", label, nuclide, kind, Plain{energy});
        values.push_back(*y);
      }

      std::vector<std::optional<double>> uncertainties;
      // A null uncertainty list becomes one nullopt per product, so all three lists end up the
      // same length; 4 products give 4 nullopt.
      if (uncertainties_col->IsNull(row)) {
        uncertainties.assign(products.size(), std::nullopt);
      } else {
        KOVA_TRY(uncertainties, list_opt_f64(*uncertainties_col, row));
      }

      const std::size_t n = products.size();
      // Any length mismatch fails here, unlike fission_yields.arrow, which cuts the longer list
      // down to the shorter one.
      if (values.size() != n || uncertainties.size() != n) {
        return fail("{}: {} {} at {} eV has {} products, {} yields and {} uncertainties", label,
                    nuclide, kind, Plain{energy}, n, values.size(), uncertainties.size());
      }

      chain::FissionYield* entry = nullptr;
      if (auto it = yields.find(nuclide); it != yields.end()) {
        for (auto& candidate : it->second) {
          // Energies must be exactly equal as floating-point values, and the first match wins, so
          // both sections must write an energy identically.
          if (candidate.energy == energy) {
            entry = &candidate;
            break;
          }
        }
      }
      if (entry == nullptr) {
        return fail("{}: {} at {} eV has no row in fission_yields/fission_yields.arrow to belong to",
                    label, nuclide, Plain{energy});
      }

      std::optional<chain::EvaluatedYields>* slot = nullptr;
      if (kind == "independent") {
        slot = &entry->independent;
      } else if (kind == "cumulative") {
        slot = &entry->cumulative;
      } else {
        return fail("{}: unknown kind {} for {} at {} eV (expected independent or cumulative)", label,
                    kova::text::quoted(kind), nuclide, Plain{energy});
      }
      // A second row of the same kind for one nuclide and energy fails instead of overwriting the
      // first.
      if (slot->has_value()) {
        return fail("{}: {} has two {} rows at {} eV", label, nuclide, kind, Plain{energy});
      }
      std::optional<std::int32_t> interpolation;
      // A null interpolation cell is stored as nullopt. No range check is made on the value.
      if (!interpolation_col->IsNull(row)) interpolation = interpolation_col->Value(row);
      *slot = chain::EvaluatedYields{std::move(products), std::move(values), std::move(uncertainties),
                                     interpolation};
    }
  }
  return {};
}

namespace detail {

// Groups the main yield rows into per-nuclide lists in file order. When evaluated is non-null, it
// then attaches the evaluated yields. Finally it turns each list into a FissionYieldSet on the
// nuclide's record, and ensure_nuclide supplies that record.
Result<void> read_fission_yields(std::string_view bytes, const std::string_view* evaluated,
                                 chain::ChainMap& chain) {
  constexpr std::string_view section = "fission_yields/fission_yields.arrow";
  KOVA_TRY(auto batches, detail::read_section_view(bytes, section, section));
  YieldLists yields;
  for (const auto& batch : batches) {
    KOVA_TRY(auto nuclide_col, col<arrow::StringArray>(*batch, "nuclide"));
    KOVA_TRY(auto energy_col, col<arrow::DoubleArray>(*batch, "energy"));
    KOVA_TRY(auto products_col, col<arrow::ListArray>(*batch, "products"));
    KOVA_TRY(auto yields_col, col<arrow::ListArray>(*batch, "yields"));
    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      KOVA_TRY(auto products, list_str(*products_col, row));
      KOVA_TRY(auto values, list_f64(*yields_col, row));
      chain::FissionYield entry;
      entry.energy = energy_col->Value(row);
      // Products and yields pair by position; extra entries of the longer
      // list have no partner and are dropped.
      const std::size_t n = std::min(products.size(), values.size());
      entry.yields.reserve(n);
      for (std::size_t i = 0; i < n; ++i) entry.yields.emplace_back(std::move(products[i]), values[i]);
      // Rows of one nuclide add entries to its list, and equal energies are not rejected. When two
      // rows share an energy, attach_evaluated_yields matches only the first.
      yields[std::string(nuclide_col->GetView(row))].push_back(std::move(entry));
    }
  }
  // This has to run before the loop below, which moves each list into its set.
  if (evaluated != nullptr) KOVA_TRY_VOID(attach_evaluated_yields(yields, *evaluated));
  for (auto& [name, entries] : yields) {
    ensure_nuclide(chain, name).fission_yields = chain::FissionYieldSet::create(std::move(entries));
  }
  return {};
}

// Reads every alias pair first, then applies them in file order. Each alias whose parent has
// yields gets the parent's fission_yields value and the parent's name.
Result<void> read_aliases(std::string_view bytes, chain::ChainMap& chain) {
  constexpr std::string_view section = "fission_yields/aliases.arrow";
  KOVA_TRY(auto batches, detail::read_section_view(bytes, section, section));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& batch : batches) {
    KOVA_TRY(auto nuclide_col, col<arrow::StringArray>(*batch, "nuclide"));
    KOVA_TRY(auto parent_col, col<arrow::StringArray>(*batch, "fission_yield_parent"));
    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      pairs.emplace_back(std::string(nuclide_col->GetView(row)), std::string(parent_col->GetView(row)));
    }
  }
  // One at a time, so an alias of an alias takes what its parent holds now.
  for (const auto& [alias, parent] : pairs) {
    // For example, with pairs (B, A) then (C, B), C receives what B took from A. In the reverse
    // order, C is skipped if B has no yields yet. An existing alias record is given the parent's
    // name even when the parent has no yields.
    if (auto own = chain.find(alias); own != chain.end()) own->second.fission_yield_parent = parent;
    auto it = chain.find(parent);
    // A parent that is missing or has no yields is skipped without error, and no record is created
    // for the alias.
    if (it == chain.end() || !it->second.fission_yields) continue;
    auto set = it->second.fission_yields;  // keep it: ensure_nuclide may rehash
    auto& record = ensure_nuclide(chain, alias);
    record.fission_yields = std::move(set);
    record.fission_yield_parent = parent;
  }
  return {};
}

}  // namespace detail

}  // namespace kova::chain_arrow
