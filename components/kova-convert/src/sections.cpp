// The section writer, stale-file removal and the provenance and manifest
// records of a transmutation library.  A batch is checked against its declared
// section before the file is touched, every file goes in by a rename, and the
// manifest records the digest of each provenance.json.
#include "kova_convert/sections.hpp"

#include <system_error>

#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/sha256.hpp"
#include "nuclear_data_schema/columns.hpp"
#include "nuclear_data_schema/library_record.hpp"

namespace kova_convert {

namespace {

// Texts of the section check; every one names the file first.
constexpr nuclear_data_schema::columns::BatchTexts TEXTS{
    .undeclared = "{path}: no declared schema for section {section}",
    .count = "{path}: section {section} has {given} columns for {declared} declared fields",
    .capacity = "{path}: column {column} exceeds the 2147483647 items or bytes of a 32-bit offset list",
    .type = "{path}: column {column} has type {type} where the section declares {declared_type}",
    .rows = "{path}: column {column} has {rows} rows where the others have {first}",
    .nulls = "{path}: column {column} holds nulls but is declared non-nullable",
    .invalid = "{path}: {status}",
};

}  // namespace

// Checked before anything touches the file: a wrong column count leaves
// whatever stands at `path` as it was.
Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                           const std::vector<ArrayPtr>& columns) {
  return nuclear_data_schema::columns::write_section(path, section, columns, TEXTS);
}

Result<void> remove_stale(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return kova::fail("removing stale {}: {}", path.string(), ec.message());
  return {};
}

Result<void> clear_subsection(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return kova::fail("removing stale {}: {}", directory.string(), ec.message());
  return {};
}

Result<void> make_directories(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return kova::fail("{}: {}", directory.string(), ec.message());
  return {};
}

Result<void> write_json(const std::filesystem::path& path, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return kova::fail("{}: {}", path.string(), e.what());
  }
  return kova::files::write_atomic(path, text);
}

Result<void> write_provenance(const std::filesystem::path& directory, std::string_view subsection,
                              const Provenance& provenance,
                              const std::optional<nlohmann::json>& facts) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec))
    return kova::fail("{}: {}", directory.string(),
                      std::make_error_code(std::errc::no_such_file_or_directory).message());
  nlohmann::json doc = nlohmann::json::object();
  doc["subsection"] = std::string(subsection);
  doc["library"] = provenance.library;
  doc["decay_library"] = provenance.decay_library;
  doc["data_version"] = provenance.data_version;
  doc["source"] = "endf";
  doc["converter_version"] = std::string(CONVERTER_VERSION);
  doc["converter_revision"] = CONVERTER_REVISION;
  doc["created_utc"] = provenance.created_utc;
  if (facts && facts->is_object())
    for (const auto& [key, value] : facts->items()) doc[key] = value;
  KOVA_TRY(const auto files, kova::library_dir::file_records(directory, {"provenance.json"}));
  nuclear_data_schema::library_record::put_files(doc, files);
  return write_json(directory / "provenance.json", doc);
}

Result<void> write_provenance(const std::filesystem::path& directory, std::string_view subsection,
                              std::string_view library, std::string_view decay_library,
                              std::string_view data_version, std::string_view created_utc,
                              const std::optional<nlohmann::json>& facts) {
  return write_provenance(directory, subsection,
                          Provenance{std::string(library), std::string(decay_library),
                                     std::string(data_version), std::string(created_utc)},
                          facts);
}

Result<void> merge_manifest(const std::filesystem::path& output, const Provenance& provenance,
                            const std::vector<std::string>& subsections,
                            const std::vector<std::string>& parents) {
  const auto path = output / "manifest.json";
  nlohmann::json entries = nlohmann::json::object();
  // Anything unreadable (within the bounds of a record) counts as no earlier
  // manifest.
  if (auto read = nuclear_data_schema::library_record::read(path)) {
    const auto& earlier = *read;
    if (earlier.is_object()) {
      auto library = earlier.find("library");
      auto subs = earlier.find("subsections");
      if (library != earlier.end() && library->is_string() &&
          library->get<std::string>() == provenance.library && subs != earlier.end() &&
          subs->is_object())
        entries = *subs;
    }
  }
  for (const auto& s : subsections) {
    entries[s] = nlohmann::json{{"path", s}, {"parents", parents}};
    // Ties the subsection's files (through the digests its provenance.json
    // records) to this manifest: a subsection of another conversion no
    // longer matches.
    std::error_code ec;
    if (std::filesystem::exists(output / s / "provenance.json", ec)) {
      KOVA_TRY(entries[s]["provenance_sha256"], kova::sha256::file_hex(output / s / "provenance.json"));
    }
  }
  for (auto it = entries.begin(); it != entries.end();) {
    bool keep = false;
    if (it->is_object()) {
      auto p = it->find("path");
      if (p != it->end() && p->is_string()) {
        std::error_code ec;
        // The earlier manifest is data: only a plain name is looked up.
        keep = kova::files::check_plain_name(p->get<std::string>()) &&
               std::filesystem::is_directory(output / p->get<std::string>(), ec);
      }
    }
    it = keep ? std::next(it) : entries.erase(it);
  }
  nlohmann::json manifest = nlohmann::json::object();
  manifest["converter_version"] = std::string(CONVERTER_VERSION);
  manifest["converter_revision"] = CONVERTER_REVISION;
  manifest["created_utc"] = provenance.created_utc;
  manifest["data_version"] = provenance.data_version;
  manifest["format_version"] = 2;
  manifest["library"] = provenance.library;
  manifest["subsections"] = std::move(entries);
  return write_json(path, manifest);
}

}  // namespace kova_convert
