// The checks of a transmutation subsection: it exists and holds its files, and
// their SHA-256 digests match its provenance.json, tied to the library's
// manifest.json.  A directory is checked once per state of its files (the
// stamps remembered under a lock), and every file is opened as a regular file.
#include "pelm_nuclide/storage/library_check.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/sha256.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace pelm_nuclide::storage::library_check {

namespace fs = std::filesystem;
namespace library_record = nuclear_data_schema::library_record;

namespace {

std::string_view label(std::string_view name) {
  if (name == "decay") return "decay data";
  if (name == "fission_yields") return "fission yields";
  if (name == "branching") return "branch ratios";
  return "reactions";
}

// The data files of a subsection (its record file aside).
std::set<std::string> data_files(std::string_view name) {
  std::set<std::string> out;
  for (const auto& f : url_cache::subsection_sections(name))
    if (f.name != "provenance.json") out.emplace(f.name);
  return out;
}

// Identity of a file's current content as far as the file system tells it.
std::string stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Directories already checked, by path, with the stamps of their files then.
struct Checked {
  std::mutex lock;
  std::map<std::string, std::string> stamps;
};
Checked& CHECKED() {
  static auto* checked = new Checked;
  return *checked;
}

std::string stamps_of(const fs::path& dir, std::string_view name) {
  std::string out = stamp(dir / "provenance.json") + "|" + stamp(dir.parent_path() / "manifest.json");
  for (const auto& f : data_files(name)) out += "|" + stamp(dir / f);
  return out;
}

}  // namespace

kova::Result<void> check_configured_subsection(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  const std::string shown = dir.string();
  if (!fs::exists(dir, ec))
    return kova::fail(
        "The transmutation {} source {} does not exist. Point it at a library directory that holds a '{}' "
        "subsection, or at the subsection directory itself.",
        label(name), shown, name);
  const auto files = data_files(name);
  if (fs::is_directory(dir, ec)) {
    for (const auto& f : files)
      if (fs::exists(dir / f, ec)) return {};
  }
  std::string list;
  for (const auto& f : files) list += (list.empty() ? "" : ", ") + f;
  return kova::fail(
      "The transmutation {} source {} holds none of the '{}' subsection's files ({}). Point it at a library "
      "directory that holds a '{}' subsection, or at the subsection directory itself.",
      label(name), shown, name, list, name);
}

kova::Result<void> check_subsection_files(const fs::path& dir, std::string_view name,
                                          kova::library_dir::Contents contents) {
  const bool hashed = contents == kova::library_dir::Contents::hashed;
  const std::string key =
      fs::absolute(dir).lexically_normal().string() + "#" + std::string(name) + (hashed ? "#hashed" : "#sized");
  const std::string now = stamps_of(dir, name);
  {
    auto& checked = CHECKED();
    std::lock_guard guard(checked.lock);
    if (auto it = checked.stamps.find(key); it != checked.stamps.end() && it->second == now) return {};
  }
  const std::string_view mixed = library_record::MIXED_CONVERSIONS;
  // Every file of the subsection is read as a regular file: a pipe, device
  // or socket in its place is refused here, by name, before anything waits
  // on it or reads it without end.
  auto files = data_files(name);
  files.emplace("provenance.json");
  for (const auto& f : files) {
    if (auto why = kova::files::irregular_kind(dir / f); !why.empty())
      return kova::fail("transmutation subsection '{}': {}: {}; a library's files are regular files (or links to "
                        "them)",
                        name, (dir / f).string(), why);
  }
  auto recorded = recorded_files(dir / "provenance.json");
  if (!recorded)
    return kova::fail("transmutation subsection '{}': {}. Its record is damaged; convert the library again.", name,
                      recorded.error().message());
  if (*recorded) {
    // A file is compared by its size (or, where none is recorded, with the
    // ceiling of a library file) before it is hashed.
    std::map<std::string, std::string> digests;
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& [file, listed] : **recorded) {
      digests.emplace(file, listed.sha256);
      if (listed.size) sizes.emplace(file, *listed.size);
    }
    if (auto ok = kova::library_dir::verify_digests(dir, digests, data_files(name), sizes,
                                                    library_record::MAX_FILE_BYTES, contents);
        !ok)
      return kova::fail("transmutation subsection '{}': {}. {}", name, ok.error().message(), mixed);
  }
  // The manifest of the library names the provenance of each subsection it
  // was written with.  A manifest that is there is read within the bounds of
  // a record: a pipe, a device, a link that leads nowhere, or one larger,
  // nested deeper or holding more values than a record may, or naming a
  // member twice, is refused by name.  A library without one (an exported
  // chain), or with one that is not JSON, names none.
  if (dir.filename() == name || (dir.filename().empty() && dir.parent_path().filename() == name)) {
    const fs::path root = dir.filename().empty() ? dir.parent_path().parent_path() : dir.parent_path();
    std::error_code ec;
    nlohmann::json manifest;
    if (fs::exists(fs::symlink_status(root / "manifest.json", ec))) {
      auto text = kova::files::read_all(root / "manifest.json", library_record::MAX_BYTES);
      if (!text)
        return kova::fail("transmutation subsection '{}': the library's manifest cannot be read: {}", name,
                          text.error().message());
      auto parsed = library_record::parse_text(*text);
      if (parsed.fault != library_record::Fault::none && parsed.fault != library_record::Fault::syntax)
        return kova::fail("transmutation subsection '{}': the library's manifest cannot be read: {}: {}", name,
                          (root / "manifest.json").string(), parsed.message);
      manifest = std::move(parsed.doc);
    }
    if (manifest.is_object()) {
      const auto subsections = manifest.find("subsections");
      if (subsections != manifest.end() && subsections->is_object()) {
        const auto entry = subsections->find(std::string(name));
        if (entry != subsections->end() && entry->is_object()) {
          const auto digest = entry->find("provenance_sha256");
          if (digest != entry->end() && digest->is_string()) {
            auto found = kova::sha256::file_hex(dir / "provenance.json");
            if (!found || *found != digest->get<std::string>())
              return kova::fail(
                  "transmutation subsection '{}' at {} is not the one {} was written with (its provenance.json "
                  "{}). {}",
                  name, dir.string(), (root / "manifest.json").string(),
                  found ? fmt::format("has SHA-256 {}, the manifest records {}", *found, digest->get<std::string>())
                        : std::string("is missing"),
                  mixed);
          }
        }
      }
    }
  }
  auto& checked = CHECKED();
  std::lock_guard guard(checked.lock);
  checked.stamps[key] = now;
  return {};
}

kova::Result<std::optional<library_record::Files>> recorded_files(const fs::path& record) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(record, ec))) return std::optional<library_record::Files>();
  KOVA_TRY(const auto doc, library_record::read(record));
  auto listed = library_record::files(doc);
  if (!listed) return std::unexpected(listed.error().wrap("{}: {}", record.string()));
  return std::move(*listed);
}

std::optional<std::map<std::string, std::string>> recorded_digests(const fs::path& record) {
  auto listed = recorded_files(record);
  if (!listed || !*listed) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [name, file] : **listed) out.emplace(name, file.sha256);
  return out;
}

}  // namespace pelm_nuclide::storage::library_check
