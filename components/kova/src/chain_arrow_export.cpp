// Writing a chain as a transmutation library: decay/, reactions/ and
// fission_yields/ subsections as Arrow IPC files and manifest.json.
//
// Every Arrow file is first written complete under a temporary name beside
// its target.  Only when all of them are written are they renamed into place,
// the files this export does not produce removed, and the manifest replaced
// last; a failure while building or writing therefore leaves a library that
// was in the folder before exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <arrow/io/file.h>
#include <arrow/ipc/api.h>

#include <nuclear_data_schema/columns.hpp>

#include "kova/chain_arrow.hpp"
#include "kova/common/arrow.hpp"
#include "kova/common/files.hpp"

namespace kova::chain_arrow {

namespace fs = std::filesystem;

namespace {

namespace cols = nuclear_data_schema::columns;

// Texts of the batch check; the columns are built here in declared order, so
// a failure is a fault of this writer, named by section and column.
constexpr cols::BatchTexts TEXTS{
    .undeclared = {},
    .count = "{section}: {given} columns built, the schema declares {declared}",
    .capacity = "{section}: column {column} exceeds the 2147483647 items or bytes of a 32-bit offset list",
    .type = "{section}: column {column} is {type}, the schema declares {declared_type}",
    .rows = "{section}: column {column} has {rows} rows, expected {first}",
    .nulls = "{section}: column {column} is not nullable but holds {nulls} nulls",
    .invalid = "{section}: {status}",
};

std::vector<const chain::ChainNuclide*> sorted_nuclides(const chain::ChainMap& nuclides) {
  std::vector<std::pair<const std::string*, const chain::ChainNuclide*>> keyed;
  keyed.reserve(nuclides.size());
  for (const auto& [name, nuclide] : nuclides) keyed.emplace_back(&name, &nuclide);
  // Byte-wise order of the map keys (std::string compares as unsigned bytes).
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::vector<const chain::ChainNuclide*> out;
  out.reserve(keyed.size());
  for (const auto& [name, nuclide] : keyed) out.push_back(nuclide);
  return out;
}

using Sorted = std::vector<const chain::ChainNuclide*>;

Result<BatchPtr> build_nuclides(const Sorted& nuclides) {
  std::vector<std::string> name;
  std::vector<double> decay_energy;
  std::vector<std::optional<double>> half_life, half_life_unc, decay_energy_unc;
  std::array<std::vector<std::optional<double>>, 3> component, component_unc;
  for (const auto* n : nuclides) {
    name.push_back(n->name);
    half_life.push_back(n->half_life);
    decay_energy.push_back(n->decay_energy);
    half_life_unc.push_back(n->half_life_uncertainty);
    decay_energy_unc.push_back(n->decay_energy_uncertainty);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& c = n->decay_energy_components[k];
      component[k].push_back(c ? std::optional<double>(c->value) : std::nullopt);
      component_unc[k].push_back(c ? c->uncertainty : std::nullopt);
    }
  }
  // beta, gamma, alpha: each value followed by its uncertainty.
  cols::Columns columns{cols::strings(name), cols::opt_floats(half_life), cols::floats(decay_energy),
                        cols::opt_floats(half_life_unc), cols::opt_floats(decay_energy_unc)};
  for (std::size_t k = 0; k < 3; ++k) {
    columns.push_back(cols::opt_floats(component[k]));
    columns.push_back(cols::opt_floats(component_unc[k]));
  }
  return cols::make_batch("decay/nuclides.arrow", columns, TEXTS);
}

// Decay modes or reactions: one row per edge.
Result<BatchPtr> build_edges(const Sorted& nuclides, std::string_view section, bool reactions) {
  std::vector<std::string> nuclide, type;
  std::vector<std::optional<std::string>> target;
  std::vector<double> q, ratio;
  std::vector<std::optional<double>> ratio_unc, evaluated;
  for (const auto* n : nuclides) {
    for (const auto& edge : reactions ? n->reactions : n->decay_modes) {
      nuclide.push_back(n->name);
      type.push_back(edge.type);
      target.push_back(edge.target);
      if (reactions) q.push_back(edge.q_value.value_or(0.0));
      ratio.push_back(edge.branching_ratio);
      if (!reactions) {
        ratio_unc.push_back(edge.branching_ratio_uncertainty);
        evaluated.push_back(edge.evaluated_branching_ratio);
      }
    }
  }
  cols::Columns columns{cols::strings(nuclide), cols::strings(type), cols::opt_strings(target)};
  if (reactions) columns.push_back(cols::floats(q));
  columns.push_back(cols::floats(ratio));
  if (!reactions) {
    columns.push_back(cols::opt_floats(ratio_unc));
    columns.push_back(cols::opt_floats(evaluated));
  }
  return cols::make_batch(section, columns, TEXTS);
}

Result<BatchPtr> build_sources(const Sorted& nuclides) {
  std::vector<std::string> nuclide, particle, type;
  std::vector<std::vector<double>> energies, intensities;
  std::vector<std::optional<std::int32_t>> interpolation, covariance_ls, covariance_lb;
  std::vector<std::optional<std::string>> radiation;
  std::vector<std::optional<double>> normalization, normalization_unc;
  std::vector<std::optional<std::vector<double>>> intensity_unc, energy_unc, covariance_energies,
      covariance_values;
  for (const auto* n : nuclides) {
    for (const auto& source : n->sources) {
      nuclide.push_back(n->name);
      particle.push_back(source.particle);
      const auto* tabular = std::get_if<chain::TabularSpectrum>(&source.distribution);
      type.push_back(tabular ? "tabular" : "discrete");
      energies.push_back(source.energies());
      intensities.push_back(source.intensities());
      // The file carries the ENDF law (code + 1); no law, or a line source, is null.
      interpolation.push_back(tabular && tabular->interpolation <= 4
                                  ? std::optional<std::int32_t>(static_cast<std::int32_t>(tabular->interpolation) + 1)
                                  : std::nullopt);
      radiation.push_back(source.radiation);
      const auto* u = source.uncertainty.get();
      normalization.push_back(u ? u->normalization : std::nullopt);
      normalization_unc.push_back(u ? u->normalization_uncertainty : std::nullopt);
      intensity_unc.push_back(u ? u->intensity_uncertainties : std::nullopt);
      energy_unc.push_back(u ? u->energy_uncertainties : std::nullopt);
      const auto* c = u && u->covariance ? &*u->covariance : nullptr;
      covariance_ls.push_back(c ? c->ls : std::nullopt);
      covariance_lb.push_back(c ? std::optional<std::int32_t>(c->lb) : std::nullopt);
      covariance_energies.push_back(c ? std::optional<std::vector<double>>(c->energies) : std::nullopt);
      covariance_values.push_back(c ? std::optional<std::vector<double>>(c->values) : std::nullopt);
    }
  }
  return cols::make_batch(
      "decay/sources.arrow",
      {cols::strings(nuclide), cols::strings(particle), cols::strings(type), cols::float_lists(energies),
       cols::float_lists(intensities), cols::opt_ints(interpolation), cols::opt_strings(radiation),
       cols::opt_floats(normalization), cols::opt_floats(normalization_unc),
       cols::opt_float_lists(intensity_unc), cols::opt_float_lists(energy_unc),
       cols::opt_ints(covariance_ls), cols::opt_ints(covariance_lb),
       cols::opt_float_lists(covariance_energies), cols::opt_float_lists(covariance_values)},
      TEXTS);
}

Result<BatchPtr> build_yields(const Sorted& nuclides) {
  std::vector<std::string> nuclide;
  std::vector<double> energy;
  std::vector<std::vector<std::string>> products;
  std::vector<std::vector<double>> yields;
  for (const auto* n : nuclides) {
    if (!n->fission_yields) continue;
    for (const auto& entry : n->fission_yields->entries()) {
      nuclide.push_back(n->name);
      energy.push_back(entry.energy);
      auto& names = products.emplace_back();
      auto& values = yields.emplace_back();
      for (const auto& [product, y] : entry.yields) {
        names.push_back(product);
        values.push_back(y);
      }
    }
  }
  return cols::make_batch("fission_yields/fission_yields.arrow",
                          {cols::strings(nuclide), cols::floats(energy), cols::string_lists(products),
                           cols::float_lists(yields)},
                          TEXTS);
}

// The evaluated-yields batch and its row count.
Result<std::pair<BatchPtr, std::size_t>> build_evaluated(const Sorted& nuclides) {
  std::vector<std::string> nuclide, kind;
  std::vector<double> energy;
  std::vector<std::optional<std::int32_t>> interpolation;
  std::vector<std::vector<std::string>> products;
  std::vector<std::vector<double>> yields;
  std::vector<std::vector<std::optional<double>>> uncertainties;
  auto push = [&](const std::string& name, double e, std::string_view k, const chain::EvaluatedYields& block) {
    nuclide.push_back(name);
    energy.push_back(e);
    kind.emplace_back(k);
    interpolation.push_back(block.interpolation);
    products.push_back(block.products);
    yields.push_back(block.yields);
    uncertainties.push_back(block.uncertainties);
  };
  for (const auto* n : nuclides) {
    if (!n->fission_yields) continue;
    for (const auto& entry : n->fission_yields->entries()) {
      if (entry.independent) push(n->name, entry.energy, "independent", *entry.independent);
      if (entry.cumulative) push(n->name, entry.energy, "cumulative", *entry.cumulative);
    }
  }
  const std::size_t rows = nuclide.size();
  KOVA_TRY(auto batch, cols::make_batch("fission_yields/evaluated_yields.arrow",
                                        {cols::strings(nuclide), cols::floats(energy), cols::strings(kind),
                                         cols::opt_ints(interpolation), cols::string_lists(products),
                                         cols::float_lists(yields), cols::float_lists_opt_items(uncertainties)},
                                        TEXTS));
  return std::pair{std::move(batch), rows};
}

// The stream an IPC file is written through so that its first message starts
// at byte 64: the opening magic "ARROW1" is followed by 56 zero bytes, and
// the writer, told that it starts at byte 56, pads its magic to byte 64 and
// records every later position as it lies in the file.
class MessagesAtByte64 : public arrow::io::OutputStream {
 public:
  explicit MessagesAtByte64(std::shared_ptr<arrow::io::OutputStream> sink) : sink_(std::move(sink)) {}
  arrow::Status Close() override { return sink_->Close(); }
  bool closed() const override { return sink_->closed(); }
  arrow::Status Flush() override { return sink_->Flush(); }
  arrow::Result<std::int64_t> Tell() const override {
    if (!started_) return std::int64_t{LEAD};
    return sink_->Tell();
  }
  arrow::Status Write(const void* data, std::int64_t nbytes) override {
    ARROW_RETURN_NOT_OK(sink_->Write(data, nbytes));
    if (started_) return arrow::Status::OK();
    started_ = true;  // the first write is the 6-byte magic
    static constexpr std::array<std::uint8_t, LEAD> zeros{};
    return sink_->Write(zeros.data(), LEAD);
  }

 private:
  static constexpr std::int64_t LEAD = 56;
  std::shared_ptr<arrow::io::OutputStream> sink_;
  bool started_ = false;
};

// Writes one IPC file under a temporary name beside `path`; returns that
// name.  Nothing is left behind on failure.
Result<fs::path> stage_arrow_file(const fs::path& path, const SchemaPtr& schema,
                                  const arrow::RecordBatch& batch) {
  const auto tmp = kova::files::temp_beside(path);
  auto write = [&]() -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto file, arrow::io::FileOutputStream::Open(tmp.string()));
    auto sink = std::make_shared<MessagesAtByte64>(std::move(file));
    // Uncompressed, V5 metadata, 64-byte alignment, no footer metadata.
    ARROW_ASSIGN_OR_RAISE(auto writer,
                          arrow::ipc::MakeFileWriter(sink, schema, kova::arrow_util::write_options(false)));
    ARROW_RETURN_NOT_OK(writer->WriteRecordBatch(batch));
    ARROW_RETURN_NOT_OK(writer->Close());
    return sink->Close();
  };
  auto st = write();
  if (!st.ok()) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return kova::arrow_util::fail_on(path.string(), st);
  }
  return tmp;
}

Result<void> move_into_place(const fs::path& tmp, const fs::path& target) {
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return fail("{}: {}", target.string(), ec.message());
  }
  return {};
}

// A stale file that cannot be unlinked because it is a directory is found
// before anything is moved into place.
Result<void> check_removable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail("removing stale {}: {}", path.string(), std::strerror(EISDIR));
  }
  return {};
}

}  // namespace

Result<void> write_arrow_file(const fs::path& path, const SchemaPtr& schema,
                              const arrow::RecordBatch& batch) {
  KOVA_TRY(auto tmp, stage_arrow_file(path, schema, batch));
  return move_into_place(tmp, path);
}

Result<void> remove_stale(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail("removing stale {}: {}", path.string(), std::strerror(errno));
}

std::string manifest_text(const std::optional<std::string>& library) {
  // The name is written as the content of a JSON string: quotation marks,
  // backslashes and control characters escaped, everything else unchanged.
  std::string name;
  for (unsigned char c : library.value_or("unknown")) {
    switch (c) {
      case '"': name += "\\\""; break;
      case '\\': name += "\\\\"; break;
      case '\b': name += "\\b"; break;
      case '\f': name += "\\f"; break;
      case '\n': name += "\\n"; break;
      case '\r': name += "\\r"; break;
      case '\t': name += "\\t"; break;
      default:
        if (c < 0x20) {
          name += fmt::format("\\u{:04x}", c);
        } else {
          name += static_cast<char>(c);
        }
    }
  }
  return fmt::format(
      "{{\"format_version\": 2, \"library\": \"{}\", \"converter_version\": \"kova 0.1.0\", "
      "\"subsections\": {{\"decay\": {{\"path\": \"decay\"}}, \"reactions\": {{\"path\": "
      "\"reactions\"}}, \"fission_yields\": {{\"path\": \"fission_yields\"}}}}}}",
      name);
}

Result<void> export_chain_parts(const chain::ChainMap& nuclides, const fs::path& out_dir,
                                const std::optional<std::string>& library) {
  for (const char* sub : {"decay", "reactions", "fission_yields"}) {
    std::error_code ec;
    fs::create_directories(out_dir / sub, ec);
    if (ec) return fail("{}: {}", (out_dir / sub).string(), ec.message());
  }

  // Build every batch in memory first: nothing on disk changes if one fails.
  const auto sorted = sorted_nuclides(nuclides);
  struct Planned {
    fs::path path;
    SchemaPtr schema;
    BatchPtr batch;
  };
  std::vector<Planned> files;
  auto plan = [&](const char* rel, BatchPtr batch) {
    files.push_back({out_dir / rel, batch->schema(), std::move(batch)});
  };
  KOVA_TRY(auto nuclides_batch, build_nuclides(sorted));
  plan("decay/nuclides.arrow", std::move(nuclides_batch));
  KOVA_TRY(auto modes_batch, build_edges(sorted, "decay/decay_modes.arrow", false));
  plan("decay/decay_modes.arrow", std::move(modes_batch));
  KOVA_TRY(auto reactions_batch, build_edges(sorted, "reactions/reactions.arrow", true));
  plan("reactions/reactions.arrow", std::move(reactions_batch));
  KOVA_TRY(auto sources_batch, build_sources(sorted));
  plan("decay/sources.arrow", std::move(sources_batch));
  KOVA_TRY(auto yields_batch, build_yields(sorted));
  plan("fission_yields/fission_yields.arrow", std::move(yields_batch));
  KOVA_TRY(auto evaluated, build_evaluated(sorted));
  const auto evaluated_path = out_dir / "fission_yields/evaluated_yields.arrow";
  std::vector<fs::path> stale;
  if (evaluated.second > 0) {
    plan("fission_yields/evaluated_yields.arrow", std::move(evaluated.first));
  } else {
    stale.push_back(evaluated_path);
  }
  stale.push_back(out_dir / "fission_yields/aliases.arrow");
  // The provenance records of a converter-written library describe files this
  // export replaces; kept, they would name a different conversion.
  for (const char* sub : {"decay", "reactions", "fission_yields"})
    stale.push_back(out_dir / sub / "provenance.json");

  // Write every file beside its target.
  std::vector<fs::path> temps;
  auto drop_temps = [&](std::size_t from) {
    for (std::size_t i = from; i < temps.size(); ++i) {
      std::error_code ignore;
      fs::remove(temps[i], ignore);
    }
  };
  for (const auto& f : files) {
    auto tmp = stage_arrow_file(f.path, f.schema, *f.batch);
    if (!tmp) {
      drop_temps(0);
      return std::unexpected(tmp.error());
    }
    temps.push_back(*tmp);
  }
  for (const auto& path : stale) {
    if (auto ok = check_removable(path); !ok) {
      drop_temps(0);
      return ok;
    }
  }

  // Move everything into place, remove what this export does not produce,
  // and name the subsections last.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto ok = move_into_place(temps[i], files[i].path); !ok) {
      drop_temps(i + 1);
      return ok;
    }
  }
  for (const auto& path : stale) KOVA_TRY_VOID(remove_stale(path));
  return kova::files::write_atomic(out_dir / "manifest.json", manifest_text(library));
}

}  // namespace kova::chain_arrow
