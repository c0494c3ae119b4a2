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

#include <nuclear_data_schema/schema.hpp>

#include "kova/chain_arrow.hpp"
#include "kova/common/arrow.hpp"
#include "kova/common/files.hpp"

namespace kova::chain_arrow {

namespace fs = std::filesystem;

namespace {

Error arrow_error(const arrow::Status& st) { return Error(st.ToString()); }

#define KOVA_ARROW_OK(expr)                                        \
  do {                                                             \
    auto kova_st = (expr);                                         \
    if (!kova_st.ok()) return std::unexpected(arrow_error(kova_st)); \
  } while (0)

using Columns = std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>>;

template <typename Builder>
Result<std::shared_ptr<arrow::Array>> finish(Builder& builder) {
  std::shared_ptr<arrow::Array> out;
  KOVA_ARROW_OK(builder.Finish(&out));
  return out;
}

arrow::Status append_optional(arrow::DoubleBuilder& b, const std::optional<double>& v) {
  return v ? b.Append(*v) : b.AppendNull();
}
arrow::Status append_optional(arrow::Int32Builder& b, const std::optional<std::int32_t>& v) {
  return v ? b.Append(*v) : b.AppendNull();
}
arrow::Status append_optional(arrow::StringBuilder& b, const std::optional<std::string>& v) {
  return v ? b.Append(*v) : b.AppendNull();
}

std::shared_ptr<arrow::ListBuilder> f64_list_builder() {
  return std::make_shared<arrow::ListBuilder>(arrow::default_memory_pool(),
                                              std::make_shared<arrow::DoubleBuilder>());
}
std::shared_ptr<arrow::ListBuilder> str_list_builder() {
  return std::make_shared<arrow::ListBuilder>(arrow::default_memory_pool(),
                                              std::make_shared<arrow::StringBuilder>());
}

arrow::Status append_str_list(arrow::ListBuilder& builder, const std::vector<std::string>& items) {
  ARROW_RETURN_NOT_OK(builder.Append());
  auto& values = static_cast<arrow::StringBuilder&>(*builder.value_builder());
  for (const auto& s : items) ARROW_RETURN_NOT_OK(values.Append(s));
  return arrow::Status::OK();
}

// The record batch of `columns` in the order the declared schema lists its
// fields.  Every declared field must be supplied with exactly its type, and a
// non-nullable field may hold no null.
Result<BatchPtr> assemble(const SchemaPtr& schema, Columns columns, std::string_view section) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::int64_t rows = -1;
  for (const auto& field : schema->fields()) {
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const auto& c) { return c.first == field->name(); });
    if (it == columns.end()) return fail("{}: no column built for {}", section, field->name());
    const auto& array = it->second;
    if (!array->type()->Equals(*field->type())) {
      return fail("{}: column {} is {}, the schema declares {}", section, field->name(),
                  array->type()->ToString(), field->type()->ToString());
    }
    if (!field->nullable() && array->null_count() > 0) {
      return fail("{}: column {} is not nullable but holds {} nulls", section, field->name(),
                  array->null_count());
    }
    if (rows >= 0 && array->length() != rows) {
      return fail("{}: column {} has {} rows, expected {}", section, field->name(), array->length(),
                  rows);
    }
    rows = array->length();
    arrays.push_back(array);
  }
  if (arrays.size() != columns.size()) {
    return fail("{}: {} columns built, the schema declares {}", section, columns.size(), arrays.size());
  }
  return arrow::RecordBatch::Make(schema, rows < 0 ? 0 : rows, std::move(arrays));
}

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
  arrow::StringBuilder name;
  arrow::DoubleBuilder half_life, decay_energy, half_life_unc, decay_energy_unc;
  std::array<arrow::DoubleBuilder, 3> component, component_unc;
  for (const auto* n : nuclides) {
    KOVA_ARROW_OK(name.Append(n->name));
    KOVA_ARROW_OK(append_optional(half_life, n->half_life));
    KOVA_ARROW_OK(decay_energy.Append(n->decay_energy));
    KOVA_ARROW_OK(append_optional(half_life_unc, n->half_life_uncertainty));
    KOVA_ARROW_OK(append_optional(decay_energy_unc, n->decay_energy_uncertainty));
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& c = n->decay_energy_components[k];
      KOVA_ARROW_OK(append_optional(component[k], c ? std::optional<double>(c->value) : std::nullopt));
      KOVA_ARROW_OK(append_optional(component_unc[k], c ? c->uncertainty : std::nullopt));
    }
  }
  Columns columns;
  auto add = [&](std::string col_name, auto& builder) -> Result<void> {
    KOVA_TRY(auto array, finish(builder));
    columns.emplace_back(std::move(col_name), std::move(array));
    return {};
  };
  KOVA_TRY_VOID(add("name", name));
  KOVA_TRY_VOID(add("half_life", half_life));
  KOVA_TRY_VOID(add("decay_energy", decay_energy));
  KOVA_TRY_VOID(add("half_life_uncertainty", half_life_unc));
  KOVA_TRY_VOID(add("decay_energy_uncertainty", decay_energy_unc));
  constexpr std::array<const char*, 3> kParts = {"beta", "gamma", "alpha"};
  for (std::size_t k = 0; k < 3; ++k) {
    KOVA_TRY_VOID(add(fmt::format("decay_energy_{}", kParts[k]), component[k]));
    KOVA_TRY_VOID(add(fmt::format("decay_energy_{}_uncertainty", kParts[k]), component_unc[k]));
  }
  return assemble(section_schema("decay/nuclides.arrow"), std::move(columns), "decay/nuclides.arrow");
}

// Decay modes or reactions: one row per edge.
Result<BatchPtr> build_edges(const Sorted& nuclides, std::string_view section, bool reactions) {
  arrow::StringBuilder nuclide, type, target;
  arrow::DoubleBuilder q, ratio, ratio_unc, evaluated;
  for (const auto* n : nuclides) {
    for (const auto& edge : reactions ? n->reactions : n->decay_modes) {
      KOVA_ARROW_OK(nuclide.Append(n->name));
      KOVA_ARROW_OK(type.Append(edge.type));
      KOVA_ARROW_OK(append_optional(target, edge.target));
      if (reactions) KOVA_ARROW_OK(q.Append(edge.q_value.value_or(0.0)));
      KOVA_ARROW_OK(ratio.Append(edge.branching_ratio));
      if (!reactions) {
        KOVA_ARROW_OK(append_optional(ratio_unc, edge.branching_ratio_uncertainty));
        KOVA_ARROW_OK(append_optional(evaluated, edge.evaluated_branching_ratio));
      }
    }
  }
  Columns columns;
  KOVA_TRY(auto a_nuclide, finish(nuclide));
  KOVA_TRY(auto a_type, finish(type));
  KOVA_TRY(auto a_target, finish(target));
  KOVA_TRY(auto a_ratio, finish(ratio));
  columns.emplace_back("nuclide", a_nuclide);
  columns.emplace_back("type", a_type);
  columns.emplace_back("target", a_target);
  if (reactions) {
    KOVA_TRY(auto a_q, finish(q));
    columns.emplace_back("Q", a_q);
  }
  columns.emplace_back("branching_ratio", a_ratio);
  if (!reactions) {
    KOVA_TRY(auto a_unc, finish(ratio_unc));
    KOVA_TRY(auto a_eval, finish(evaluated));
    columns.emplace_back("branching_ratio_uncertainty", a_unc);
    columns.emplace_back("evaluated_branching_ratio", a_eval);
  }
  auto schema = nuclear_data_schema::section(section);
  if (!schema) return fail("no declared schema for section {}", section);
  return assemble(schema, std::move(columns), section);
}

Result<BatchPtr> build_sources(const Sorted& nuclides) {
  SourceColumns columns;
  for (const auto* n : nuclides) {
    for (const auto& source : n->sources) KOVA_ARROW_OK(columns.push(n->name, source));
  }
  auto arrays = columns.finish();
  if (!arrays.ok()) return std::unexpected(arrow_error(arrays.status()));
  static constexpr std::array<const char*, 15> kNames = {
      "nuclide",       "particle",
      "type",          "energies",
      "intensities",   "interpolation",
      "radiation",     "normalization",
      "normalization_uncertainty", "intensity_uncertainties",
      "energy_uncertainties",      "covariance_ls",
      "covariance_lb",             "covariance_energies",
      "covariance_values"};
  Columns named;
  for (std::size_t i = 0; i < kNames.size(); ++i) named.emplace_back(kNames[i], (*arrays)[i]);
  return assemble(section_schema("decay/sources.arrow"), std::move(named), "decay/sources.arrow");
}

Result<BatchPtr> build_yields(const Sorted& nuclides) {
  arrow::StringBuilder nuclide;
  arrow::DoubleBuilder energy;
  auto products = str_list_builder();
  auto yields = f64_list_builder();
  for (const auto* n : nuclides) {
    if (!n->fission_yields) continue;
    for (const auto& entry : n->fission_yields->entries()) {
      KOVA_ARROW_OK(nuclide.Append(n->name));
      KOVA_ARROW_OK(energy.Append(entry.energy));
      KOVA_ARROW_OK(products->Append());
      KOVA_ARROW_OK(yields->Append());
      auto& names = static_cast<arrow::StringBuilder&>(*products->value_builder());
      auto& values = static_cast<arrow::DoubleBuilder&>(*yields->value_builder());
      for (const auto& [product, y] : entry.yields) {
        KOVA_ARROW_OK(names.Append(product));
        KOVA_ARROW_OK(values.Append(y));
      }
    }
  }
  Columns columns;
  KOVA_TRY(auto a_nuclide, finish(nuclide));
  KOVA_TRY(auto a_energy, finish(energy));
  KOVA_TRY(auto a_products, finish(*products));
  KOVA_TRY(auto a_yields, finish(*yields));
  columns = {{"nuclide", a_nuclide}, {"energy", a_energy}, {"products", a_products}, {"yields", a_yields}};
  constexpr std::string_view section = "fission_yields/fission_yields.arrow";
  return assemble(section_schema(section), std::move(columns), section);
}

// The evaluated-yields batch and its row count.
Result<std::pair<BatchPtr, std::size_t>> build_evaluated(const Sorted& nuclides) {
  arrow::StringBuilder nuclide, kind;
  arrow::DoubleBuilder energy;
  arrow::Int32Builder interpolation;
  auto products = str_list_builder();
  auto yields = f64_list_builder();
  auto uncertainties = f64_list_builder();
  std::size_t rows = 0;
  auto push = [&](const std::string& name, double e, std::string_view k,
                  const chain::EvaluatedYields& block) -> arrow::Status {
    ARROW_RETURN_NOT_OK(nuclide.Append(name));
    ARROW_RETURN_NOT_OK(energy.Append(e));
    ARROW_RETURN_NOT_OK(kind.Append(k));
    ARROW_RETURN_NOT_OK(append_optional(interpolation, block.interpolation));
    ARROW_RETURN_NOT_OK(append_str_list(*products, block.products));
    ARROW_RETURN_NOT_OK(append_list(*yields, block.yields));
    ARROW_RETURN_NOT_OK(uncertainties->Append());
    auto& values = static_cast<arrow::DoubleBuilder&>(*uncertainties->value_builder());
    for (const auto& u : block.uncertainties) ARROW_RETURN_NOT_OK(append_optional(values, u));
    ++rows;
    return arrow::Status::OK();
  };
  for (const auto* n : nuclides) {
    if (!n->fission_yields) continue;
    for (const auto& entry : n->fission_yields->entries()) {
      if (entry.independent) KOVA_ARROW_OK(push(n->name, entry.energy, "independent", *entry.independent));
      if (entry.cumulative) KOVA_ARROW_OK(push(n->name, entry.energy, "cumulative", *entry.cumulative));
    }
  }
  Columns columns;
  KOVA_TRY(auto a_nuclide, finish(nuclide));
  KOVA_TRY(auto a_energy, finish(energy));
  KOVA_TRY(auto a_kind, finish(kind));
  KOVA_TRY(auto a_interp, finish(interpolation));
  KOVA_TRY(auto a_products, finish(*products));
  KOVA_TRY(auto a_yields, finish(*yields));
  KOVA_TRY(auto a_unc, finish(*uncertainties));
  columns = {{"nuclide", a_nuclide},   {"energy", a_energy}, {"kind", a_kind},
             {"interpolation", a_interp}, {"products", a_products}, {"yields", a_yields},
             {"yield_uncertainties", a_unc}};
  constexpr std::string_view section = "fission_yields/evaluated_yields.arrow";
  KOVA_TRY(auto batch, assemble(section_schema(section), std::move(columns), section));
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
    if (!started_) return std::int64_t{kLead};
    return sink_->Tell();
  }
  arrow::Status Write(const void* data, std::int64_t nbytes) override {
    ARROW_RETURN_NOT_OK(sink_->Write(data, nbytes));
    if (started_) return arrow::Status::OK();
    started_ = true;  // the first write is the 6-byte magic
    static constexpr std::array<std::uint8_t, kLead> zeros{};
    return sink_->Write(zeros.data(), kLead);
  }

 private:
  static constexpr std::int64_t kLead = 56;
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
    return fail("{}: {}", path.string(), st.ToString());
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

arrow::Status append_list(arrow::ListBuilder& builder, const std::optional<std::vector<double>>& values) {
  if (!values) return builder.AppendNull();
  ARROW_RETURN_NOT_OK(builder.Append());
  auto& items = static_cast<arrow::DoubleBuilder&>(*builder.value_builder());
  return items.AppendValues(*values);
}

SourceColumns::SourceColumns()
    : energies_(f64_list_builder()),
      intensities_(f64_list_builder()),
      intensity_uncertainties_(f64_list_builder()),
      energy_uncertainties_(f64_list_builder()),
      covariance_energies_(f64_list_builder()),
      covariance_values_(f64_list_builder()) {}

arrow::Status SourceColumns::push(const std::string& nuclide, const chain::DecaySource& source) {
  ARROW_RETURN_NOT_OK(nuclide_.Append(nuclide));
  ARROW_RETURN_NOT_OK(particle_.Append(source.particle));
  const auto* tabular = std::get_if<chain::TabularSpectrum>(&source.distribution);
  ARROW_RETURN_NOT_OK(type_.Append(tabular ? "tabular" : "discrete"));
  ARROW_RETURN_NOT_OK(append_list(*energies_, source.energies()));
  ARROW_RETURN_NOT_OK(append_list(*intensities_, source.intensities()));
  // The file carries the ENDF law (code + 1); no law, or a line source, is null.
  if (tabular && tabular->interpolation <= 4) {
    ARROW_RETURN_NOT_OK(interpolation_.Append(static_cast<std::int32_t>(tabular->interpolation) + 1));
  } else {
    ARROW_RETURN_NOT_OK(interpolation_.AppendNull());
  }
  ARROW_RETURN_NOT_OK(append_optional(radiation_, source.radiation));
  const auto& u = source.uncertainty;
  if (u) {
    ARROW_RETURN_NOT_OK(append_optional(normalization_, u->normalization));
    ARROW_RETURN_NOT_OK(append_optional(normalization_uncertainty_, u->normalization_uncertainty));
    ARROW_RETURN_NOT_OK(append_list(*intensity_uncertainties_, u->intensity_uncertainties));
    ARROW_RETURN_NOT_OK(append_list(*energy_uncertainties_, u->energy_uncertainties));
  } else {
    ARROW_RETURN_NOT_OK(normalization_.AppendNull());
    ARROW_RETURN_NOT_OK(normalization_uncertainty_.AppendNull());
    ARROW_RETURN_NOT_OK(intensity_uncertainties_->AppendNull());
    ARROW_RETURN_NOT_OK(energy_uncertainties_->AppendNull());
  }
  if (u && u->covariance) {
    const auto& c = *u->covariance;
    ARROW_RETURN_NOT_OK(append_optional(covariance_ls_, c.ls));
    ARROW_RETURN_NOT_OK(covariance_lb_.Append(c.lb));
    ARROW_RETURN_NOT_OK(append_list(*covariance_energies_, c.energies));
    ARROW_RETURN_NOT_OK(append_list(*covariance_values_, c.values));
  } else {
    ARROW_RETURN_NOT_OK(covariance_ls_.AppendNull());
    ARROW_RETURN_NOT_OK(covariance_lb_.AppendNull());
    ARROW_RETURN_NOT_OK(covariance_energies_->AppendNull());
    ARROW_RETURN_NOT_OK(covariance_values_->AppendNull());
  }
  return arrow::Status::OK();
}

arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> SourceColumns::finish() {
  std::vector<std::shared_ptr<arrow::Array>> out;
  std::vector<arrow::ArrayBuilder*> builders = {
      &nuclide_,       &particle_,       &type_,          energies_.get(),
      intensities_.get(), &interpolation_, &radiation_,    &normalization_,
      &normalization_uncertainty_, intensity_uncertainties_.get(), energy_uncertainties_.get(),
      &covariance_ls_, &covariance_lb_,  covariance_energies_.get(), covariance_values_.get()};
  for (auto* b : builders) {
    std::shared_ptr<arrow::Array> array;
    ARROW_RETURN_NOT_OK(b->Finish(&array));
    out.push_back(std::move(array));
  }
  return out;
}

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
