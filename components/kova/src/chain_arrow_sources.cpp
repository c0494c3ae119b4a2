// Decay radiation spectra ("decay/sources.arrow"): discrete lines or a
// tabulated continuum per row, with optional uncertainty and covariance data.
#include "kova/chain_arrow.hpp"

namespace kova::chain_arrow {

// Builds one row's spectrum from its paired energy and intensity lists, picked by the type text:
// "tabular" gives a TabularSpectrum that carries an interpolation code, "discrete" gives a
// DiscreteSpectrum, and any other text fails. The two vectors are taken by value and moved into
// the result. The lengths are checked before the type, so a row with a bad type and unequal lists
// reports the length mismatch.
Result<chain::DecaySourceDistribution> source_distribution(std::string_view nuclide,
                                                           std::string_view type,
                                                           std::optional<std::int32_t> interpolation,
                                                           std::vector<double> energies,
                                                           std::vector<double> intensities) {
  if (energies.size() != intensities.size()) {
    return fail("sources.arrow: a row of {} has {} energies and {} intensities, which must pair one to one",
                nuclide, energies.size(), intensities.size());
  }
  if (type == "tabular") {
    // A tabular row with no interpolation value keeps chain::NO_INTERPOLATION_LAW instead of a law
    // code.
    std::uint8_t code = chain::NO_INTERPOLATION_LAW;
    if (interpolation) {
      // The file carries the ENDF law 1 to 5; the record keeps law - 1.
      if (*interpolation < 1 || *interpolation > 5) {
        return fail(
            "sources.arrow: a tabular row of {} carries interpolation code {}, which is not an ENDF "
            "law (1 to 5)",
            nuclide, *interpolation);
      }
      // For example, file law 2 is stored as 1 and law 5 as 4, so stored codes run from 0 to 4.
      code = static_cast<std::uint8_t>(*interpolation - 1);
    }
    return chain::TabularSpectrum{std::move(energies), std::move(intensities), code};
  }
  if (type == "discrete") {
    // An interpolation value on a discrete row is rejected rather than ignored.
    if (interpolation) {
      return fail(
          "sources.arrow: a discrete row of {} carries interpolation code {}, which only a tabular "
          "row can have",
          nuclide, *interpolation);
    }
    return chain::DiscreteSpectrum{std::move(energies), std::move(intensities)};
  }
  return fail("sources.arrow: a row of {} has type '{}', expected 'discrete' or 'tabular'", nuclide,
              type);
}

namespace {

// A missing column arrives here as a null pointer, and it reads the same as a null cell: both give
// nullopt.
std::optional<std::int32_t> i32_or_absent(const arrow::Int32Array* column, std::int64_t row) {
  if (column == nullptr || column->IsNull(row)) return std::nullopt;
  return column->Value(row);
}

// The double counterpart of i32_or_absent, with the same nullopt for a missing column or a null
// cell.
std::optional<double> f64_or_absent(const arrow::DoubleArray* column, std::int64_t row) {
  if (column == nullptr || column->IsNull(row)) return std::nullopt;
  return column->Value(row);
}

// Tests only that a cell exists, for columns whose value is not needed at that point.
bool present(const arrow::Array* column, std::int64_t row) {
  return column != nullptr && !column->IsNull(row);
}

}  // namespace

// Turns every row of a sources batch into a (nuclide, DecaySource) pair, in row order. Rows with
// no energies and no intensities are skipped. The first bad row fails the whole batch, so no
// partial list is returned. Rows that share a nuclide stay separate pairs.
Result<std::vector<std::pair<std::string, chain::DecaySource>>> read_sources(
    const arrow::RecordBatch& batch) {
  KOVA_TRY(auto nuclide_col, col<arrow::StringArray>(batch, "nuclide"));
  KOVA_TRY(auto particle_col, col<arrow::StringArray>(batch, "particle"));
  KOVA_TRY(auto type_col, col<arrow::StringArray>(batch, "type"));
  KOVA_TRY(auto energies_col, col<arrow::ListArray>(batch, "energies"));
  KOVA_TRY(auto intensities_col, col<arrow::ListArray>(batch, "intensities"));
  // An optional column that is absent counts as a null cell in every row.
  KOVA_TRY(auto interpolation_col, optional_col<arrow::Int32Array>(batch, "interpolation"));
  KOVA_TRY(auto radiation_col, optional_col<arrow::StringArray>(batch, "radiation"));
  KOVA_TRY(auto normalization_col, optional_col<arrow::DoubleArray>(batch, "normalization"));
  KOVA_TRY(auto normalization_unc_col,
           optional_col<arrow::DoubleArray>(batch, "normalization_uncertainty"));
  KOVA_TRY(auto intensity_unc_col, optional_col<arrow::ListArray>(batch, "intensity_uncertainties"));
  KOVA_TRY(auto energy_unc_col, optional_col<arrow::ListArray>(batch, "energy_uncertainties"));
  KOVA_TRY(auto ls_col, optional_col<arrow::Int32Array>(batch, "covariance_ls"));
  KOVA_TRY(auto lb_col, optional_col<arrow::Int32Array>(batch, "covariance_lb"));
  KOVA_TRY(auto cov_energies_col, optional_col<arrow::ListArray>(batch, "covariance_energies"));
  KOVA_TRY(auto cov_values_col, optional_col<arrow::ListArray>(batch, "covariance_values"));

  std::vector<std::pair<std::string, chain::DecaySource>> out;
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    KOVA_TRY(auto energies, list_f64(*energies_col, row));
    KOVA_TRY(auto intensities, list_f64(*intensities_col, row));
    std::string nuclide(nuclide_col->GetView(row));

    // A row without lines or points carries nothing; it may not carry a
    // covariance either.
    if (energies.empty() && intensities.empty()) {
      if (present(lb_col.get(), row) || present(cov_energies_col.get(), row) ||
          present(cov_values_col.get(), row)) {
        return fail(
            "sources.arrow: a row of {} with no energies or intensities states a covariance, which "
            "has nothing to cover",
            nuclide);
      }
      continue;
    }

    // The count is taken here because energies is moved into source_distribution on the next line,
    // and per_line still needs it.
    const std::size_t lines = energies.size();
    KOVA_TRY(auto distribution,
             source_distribution(nuclide, type_col->GetView(row), i32_or_absent(interpolation_col.get(), row),
                                 std::move(energies), std::move(intensities)));
    // Being tabular makes per-line uncertainties invalid and adds a length check on the
    // covariance.
    const bool tabular = std::holds_alternative<chain::TabularSpectrum>(distribution);

    // Per-line uncertainties belong to lines only, one value per line.
    auto per_line = [&](const arrow::ListArray* column,
                        std::string_view name) -> Result<std::optional<std::vector<double>>> {
      KOVA_TRY(auto values, optional_list(column, row));
      if (!values) return values;
      if (tabular) {
        return fail("sources.arrow: a tabular row of {} carries {}, which only lines have", nuclide, name);
      }
      if (values->size() != lines) {
        return fail("sources.arrow: a row of {} has {} lines and {} {}, which must pair one to one",
                    nuclide, lines, values->size(), name);
      }
      return values;
    };
    chain::DecaySourceUncertainty block;
    KOVA_TRY(block.intensity_uncertainties, per_line(intensity_unc_col.get(), "intensity_uncertainties"));
    KOVA_TRY(block.energy_uncertainties, per_line(energy_unc_col.get(), "energy_uncertainties"));

    const auto lb = i32_or_absent(lb_col.get(), row);
    const auto ls = i32_or_absent(ls_col.get(), row);
    KOVA_TRY(auto grid, optional_list(cov_energies_col.get(), row));
    KOVA_TRY(auto values, optional_list(cov_values_col.get(), row));
    auto in_part = [&] {
      return fail(
          "sources.arrow: a row of {} gives its covariance only in part; covariance_lb, "
          "covariance_energies and covariance_values go together",
          nuclide);
    };
    // covariance_lb decides the rule. Without it, any of covariance_energies, covariance_values or
    // covariance_ls fails the row. With it, the energies and values are required and covariance_ls
    // stays optional.
    if (!lb) {
      if (grid || values || ls) return in_part();
    } else {
      if (!grid || !values) return in_part();
      // Only tabular rows need the grid and the values to be the same length; discrete rows get no
      // length check here.
      if (tabular && grid->size() != values->size()) {
        return fail(
            "sources.arrow: a tabular row of {} has {} covariance_energies and {} covariance_values, "
            "which must pair one to one",
            nuclide, grid->size(), values->size());
      }
      block.covariance = chain::SourceCovariance{*lb, ls, std::move(*grid), std::move(*values)};
    }

    block.normalization = f64_or_absent(normalization_col.get(), row);
    block.normalization_uncertainty = f64_or_absent(normalization_unc_col.get(), row);

    chain::DecaySource source;
    source.particle = std::string(particle_col->GetView(row));
    // radiation stays unset when the column is missing or the cell is null.
    if (present(radiation_col.get(), row)) source.radiation = std::string(radiation_col->GetView(row));
    source.distribution = std::move(distribution);
    // An uncertainty record is made only when block.empty() reports some content; otherwise the
    // source keeps its default.
    if (!block.empty()) source.uncertainty = std::make_shared<chain::DecaySourceUncertainty>(std::move(block));
    out.emplace_back(std::move(nuclide), std::move(source));
  }
  return out;
}

}  // namespace kova::chain_arrow
