// Gathering a chain's subsection files and parsing the nuclides, decay
// modes, decay sources and reactions; the fission yields live in
// chain_arrow_yields.cpp.
#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>

#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain_arrow_internal.hpp"
#include "nuclear_data_schema/converter_revision.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "kova/chain_arrow.hpp"

namespace kova::chain_arrow {

namespace fs = std::filesystem;

namespace {

// True when the path's file-system metadata can be read (it exists and every
// directory on the way may be searched).
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string nuclides_missing_hint(const fs::path& decay) {
  // The decay directory without trailing separators, then its parent.
  fs::path dir = decay;
  while (!dir.empty() && !dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  const bool has_parent = !dir.empty() && dir != dir.root_path();
  if (has_parent && metadata_readable(dir.parent_path() / "nuclides.arrow")) {
    return ": the directory above is in the retired flat chain layout (nuclides.arrow / "
           "decays.arrow at its root). Re-export it with `TransmutationChain.export_to_arrow`, "
           "or delete it and let Kova re-download the split layout";
  }
  return " (expected a v2 split chain: decay/, reactions/, fission_yields/)";
}

std::optional<double> value_or_absent(const arrow::DoubleArray* column, std::int64_t row) {
  if (column == nullptr || column->IsNull(row)) return std::nullopt;
  return column->Value(row);
}

std::optional<std::string> text_or_absent(const arrow::StringArray& column, std::int64_t row) {
  if (column.IsNull(row)) return std::nullopt;
  return std::string(column.GetView(row));
}

constexpr std::array<std::string_view, 3> COMPONENT_NAMES = {"beta", "gamma", "alpha"};

Result<void> read_nuclides(std::string_view bytes, chain::ChainMap& chain) {
  KOVA_TRY(auto batches, detail::read_section_view(bytes, "decay/nuclides.arrow", "decay/nuclides.arrow"));
  for (const auto& batch : batches) {
    KOVA_TRY(auto name, col<arrow::StringArray>(*batch, "name"));
    KOVA_TRY(auto half_life, col<arrow::DoubleArray>(*batch, "half_life"));
    KOVA_TRY(auto decay_energy, col<arrow::DoubleArray>(*batch, "decay_energy"));
    auto half_life_unc = lenient_f64(*batch, "half_life_uncertainty");
    auto decay_energy_unc = lenient_f64(*batch, "decay_energy_uncertainty");
    std::array<std::shared_ptr<arrow::DoubleArray>, 3> component;
    std::array<std::shared_ptr<arrow::DoubleArray>, 3> component_unc;
    for (std::size_t k = 0; k < 3; ++k) {
      component[k] = lenient_f64(*batch, fmt::format("decay_energy_{}", COMPONENT_NAMES[k]));
      component_unc[k] =
          lenient_f64(*batch, fmt::format("decay_energy_{}_uncertainty", COMPONENT_NAMES[k]));
    }
    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      auto& nuclide = ensure_nuclide(chain, std::string(name->GetView(row)));
      nuclide.half_life = value_or_absent(half_life.get(), row);
      nuclide.decay_energy = decay_energy->IsNull(row) ? 0.0 : decay_energy->Value(row);
      nuclide.half_life_uncertainty = value_or_absent(half_life_unc.get(), row);
      nuclide.decay_energy_uncertainty = value_or_absent(decay_energy_unc.get(), row);
      for (std::size_t k = 0; k < 3; ++k) {
        auto value = value_or_absent(component[k].get(), row);
        if (value) {
          nuclide.decay_energy_components[k] =
              chain::DecayEnergyComponent{*value, value_or_absent(component_unc[k].get(), row)};
        } else {
          nuclide.decay_energy_components[k].reset();
        }
      }
    }
  }
  return {};
}

Result<void> read_decay_modes(std::string_view bytes, chain::ChainMap& chain) {
  KOVA_TRY(auto batches,
           detail::read_section_view(bytes, "decay/decay_modes.arrow", "decay/decay_modes.arrow"));
  for (const auto& batch : batches) {
    KOVA_TRY(auto nuclide, col<arrow::StringArray>(*batch, "nuclide"));
    KOVA_TRY(auto type, col<arrow::StringArray>(*batch, "type"));
    KOVA_TRY(auto target, col<arrow::StringArray>(*batch, "target"));
    KOVA_TRY(auto ratio, col<arrow::DoubleArray>(*batch, "branching_ratio"));
    auto ratio_unc = lenient_f64(*batch, "branching_ratio_uncertainty");
    auto evaluated = lenient_f64(*batch, "evaluated_branching_ratio");
    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      const std::string parent(nuclide->GetView(row));
      const std::string_view mode = type->GetView(row);
      chain::ChainReaction edge;
      edge.branching_ratio_uncertainty = value_or_absent(ratio_unc.get(), row);
      edge.evaluated_branching_ratio = value_or_absent(evaluated.get(), row);
      edge.type = std::string(mode);
      edge.target = modelled_decay_target(parent, mode, text_or_absent(*target, row));
      edge.branching_ratio = ratio->Value(row);
      ensure_nuclide(chain, parent).decay_modes.push_back(std::move(edge));
    }
  }
  return {};
}

Result<void> read_decay_sources(std::string_view bytes, chain::ChainMap& chain) {
  KOVA_TRY(auto batches, detail::read_section_view(bytes, "decay/sources.arrow", "decay/sources.arrow"));
  for (const auto& batch : batches) {
    KOVA_TRY(auto sources, read_sources(*batch));
    for (auto& [name, source] : sources) {
      ensure_nuclide(chain, name).sources.push_back(std::move(source));
    }
  }
  return {};
}

Result<void> read_reactions(std::string_view bytes, chain::ChainMap& chain) {
  KOVA_TRY(auto batches,
           detail::read_section_view(bytes, "reactions/reactions.arrow", "reactions/reactions.arrow"));
  for (const auto& batch : batches) {
    KOVA_TRY(auto nuclide, col<arrow::StringArray>(*batch, "nuclide"));
    KOVA_TRY(auto type, col<arrow::StringArray>(*batch, "type"));
    KOVA_TRY(auto target, col<arrow::StringArray>(*batch, "target"));
    KOVA_TRY(auto ratio, col<arrow::DoubleArray>(*batch, "branching_ratio"));
    // A missing or mistyped Q column leaves every Q of this batch absent.
    auto q = col<arrow::DoubleArray>(*batch, "Q");
    const arrow::DoubleArray* q_values = q ? q->get() : nullptr;
    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      chain::ChainReaction edge;
      if (q_values != nullptr) edge.q_value = q_values->Value(row);
      edge.type = std::string(type->GetView(row));
      edge.target = text_or_absent(*target, row);
      edge.branching_ratio = ratio->Value(row);
      ensure_nuclide(chain, std::string(nuclide->GetView(row))).reactions.push_back(std::move(edge));
    }
  }
  return {};
}

}  // namespace

chain::ChainNuclide& ensure_nuclide(chain::ChainMap& chain, const std::string& name) {
  return chain.try_emplace(name, name).first->second;
}

std::optional<std::string> modelled_decay_target(std::string_view parent, std::string_view type,
                                                 const std::optional<std::string>& target) {
  // Spontaneous fission has no single product, whichever piece names it.
  std::size_t start = 0;
  while (true) {
    const auto comma = type.find(',', start);
    const auto piece = type.substr(start, comma == std::string_view::npos ? type.npos : comma - start);
    if (piece == "sf") return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!target || *target == parent) return std::nullopt;
  return target;
}

namespace {

namespace library_record = nuclear_data_schema::library_record;

// A subsection directory as it is read: its name ("decay", ...) and its
// provenance.json, which lists the digest and size of each of its files.
// The record only informs here: one that is absent, cannot be read within
// the bounds of a record or lists no files leaves each file bounded by the
// ceiling of a library file alone (the subsection checks refuse a damaged
// record by name before the chain is read).
struct Subsection {
  fs::path dir;
  std::string_view name;
  nlohmann::json record;
  std::optional<library_record::Files> listed;

  Subsection(fs::path at, std::string_view subsection) : dir(std::move(at)), name(subsection) {
    const fs::path provenance = dir / "provenance.json";
    if (!metadata_readable(provenance)) return;
    if (auto doc = library_record::read(provenance)) record = std::move(*doc);
    if (auto files = library_record::files(record); files && *files) listed = std::move(**files);
  }

  // Reads `file` into `files[file]` when it exists (a file whose metadata
  // cannot be read counts as absent): through one descriptor, its size
  // taken from it and held to the record or the ceiling, and its bytes
  // compared with the recorded digest as they are read, so what is checked
  // is what is parsed however the file is swapped meanwhile.
  Result<void> load(const std::string& file, FileMap& files) const {
    const fs::path path = dir / file;
    if (!metadata_readable(path)) return {};
    KOVA_TRY(auto read, library_record::read_file(path, library_record::listed_in(listed, file)));
    if (!read.mismatch.empty())
      return fail("transmutation subsection '{}': {}: {} (the file is damaged or comes from another conversion). {}",
                  name, path.string(), read.mismatch, library_record::MIXED_CONVERSIONS);
    files[file] = std::move(read.bytes);
    return {};
  }
};

// A library written by an older revision of the transmutation converter, or
// without digests, is read as it is; the user is told once per library.  The
// records are each subsection's provenance.json and the manifest.json of the
// library each subsection sits in (a chain export writes neither
// provenance.json nor a converter's manifest, and is not judged).
void report_converter_revision(const fs::path& decay, const std::optional<fs::path>& reactions,
                               const std::optional<fs::path>& fission_yields,
                               const std::optional<fs::path>& branching) {
  // A record that cannot be read within the bounds of one is not judged here
  // (the subsection checks refuse it by name).
  auto json_of = [](const fs::path& file) {
    auto record = nuclear_data_schema::library_record::read(file);
    return record ? std::move(*record) : nlohmann::json();
  };
  // Library directory -> its records.
  std::map<std::string, std::pair<fs::path, std::vector<nlohmann::json>>> libraries;
  for (const auto* dir : {&decay, reactions ? &*reactions : nullptr, fission_yields ? &*fission_yields : nullptr,
                          branching ? &*branching : nullptr}) {
    if (dir == nullptr) continue;
    fs::path sub = dir->lexically_normal();
    if (sub.filename().empty()) sub = sub.parent_path();
    const fs::path root = sub.parent_path();
    auto provenance = json_of(sub / "provenance.json");
    if (provenance.is_discarded() || provenance.is_null()) continue;
    auto& entry = libraries[root.string()];
    if (entry.second.empty()) {
      entry.first = root;
      entry.second.push_back(json_of(root / "manifest.json"));
    }
    entry.second.push_back(std::move(provenance));
  }
  for (const auto& [key, library] : libraries)
    nuclear_data_schema::converter_revision::report_transmutation(library.second, library.first);
}

// The isomers the evaluations behind a reactions subsection list, as its
// provenance.json `doc` records them; the record only informs, so anything
// that is not the converter's form is passed over.
chain::ListedIsomers listed_isomers(const nlohmann::json& doc) {
  chain::ListedIsomers out;
  if (!doc.is_object()) return out;
  const auto record = doc.find("isomer_production");
  if (record == doc.end() || !record->is_object()) return out;
  for (const auto& [parent, reactions_of] : record->items()) {
    if (!reactions_of.is_object()) continue;
    for (const auto& [reaction, isomers] : reactions_of.items()) {
      if (!isomers.is_array()) continue;
      std::vector<std::string> names;
      for (const auto& isomer : isomers)
        if (isomer.is_string()) names.push_back(isomer.get<std::string>());
      if (!names.empty()) out[parent][reaction] = std::move(names);
    }
  }
  return out;
}

}  // namespace

Result<ChainParts> parse_chain_parts(const fs::path& decay, const std::optional<fs::path>& reactions,
                                     const std::optional<fs::path>& fission_yields,
                                     const std::optional<fs::path>& branching) {
  const auto nuclides = decay / "nuclides.arrow";
  if (!metadata_readable(nuclides)) {
    return fail("chain subsection '{}' has no nuclides.arrow{}", decay.string(),
                nuclides_missing_hint(decay));
  }
  ChainSections sections;
  const Subsection decay_dir(decay, "decay");
  for (const char* file : {"nuclides.arrow", "decay_modes.arrow", "sources.arrow"})
    KOVA_TRY_VOID(decay_dir.load(file, sections.decay));
  std::optional<Subsection> reactions_dir;
  if (reactions) {
    reactions_dir.emplace(*reactions, "reactions");
    KOVA_TRY_VOID(reactions_dir->load("reactions.arrow", sections.reactions));
  }
  if (fission_yields) {
    const Subsection dir(*fission_yields, "fission_yields");
    for (const char* file : {"fission_yields.arrow", "aliases.arrow", "evaluated_yields.arrow"})
      KOVA_TRY_VOID(dir.load(file, sections.fission_yields));
  }
  if (branching) {
    const Subsection dir(*branching, "branching");
    for (const char* file : {"branching.arrow", "branching_covariance.arrow"})
      KOVA_TRY_VOID(dir.load(file, sections.branching));
  }
  KOVA_TRY(auto parts, parse_chain_parts_from_bytes(sections));
  if (parts.has_reactions) parts.listed_isomers = listed_isomers(reactions_dir->record);
  report_converter_revision(decay, reactions, fission_yields, branching);
  return parts;
}

Result<ChainParts> parse_chain_parts_from_bytes(const ChainSections& sections) {
  ChainParts parts;
  auto& chain = parts.nuclides;

  const auto nuclides = sections.decay.find("nuclides.arrow");
  if (nuclides == sections.decay.end()) {
    return fail(
        "chain has no decay/nuclides.arrow (expected a v2 split chain: decay, reactions, "
        "fission_yields)");
  }
  KOVA_TRY_VOID(read_nuclides(nuclides->second, chain));

  if (auto it = sections.decay.find("decay_modes.arrow"); it != sections.decay.end()) {
    KOVA_TRY_VOID(read_decay_modes(it->second, chain));
  }
  if (auto it = sections.decay.find("sources.arrow"); it != sections.decay.end()) {
    KOVA_TRY_VOID(read_decay_sources(it->second, chain));
  }
  if (auto it = sections.reactions.find("reactions.arrow"); it != sections.reactions.end()) {
    KOVA_TRY_VOID(read_reactions(it->second, chain));
    parts.has_reactions = true;
  }

  const auto& fy = sections.fission_yields;
  if (auto it = fy.find("fission_yields.arrow"); it != fy.end()) {
    auto evaluated = fy.find("evaluated_yields.arrow");
    const std::string_view* evaluated_bytes = nullptr;
    std::string_view view;
    if (evaluated != fy.end()) {
      view = evaluated->second;
      evaluated_bytes = &view;
    }
    KOVA_TRY_VOID(detail::read_fission_yields(it->second, evaluated_bytes, chain));
    parts.has_fission_yields = true;
  } else if (fy.contains("evaluated_yields.arrow")) {
    return fail(
        "fission_yields/evaluated_yields.arrow was supplied without "
        "fission_yields/fission_yields.arrow, whose rows it belongs to");
  }
  if (auto it = fy.find("aliases.arrow"); it != fy.end()) {
    KOVA_TRY_VOID(detail::read_aliases(it->second, chain));
  }

  if (!sections.branching.empty()) {
    KOVA_TRY_VOID(read_branching(sections.branching, chain, parts.branching));
  }
  return parts;
}

}  // namespace kova::chain_arrow
