// Parsing library records with a member named twice in one object refused, as
// which one holds cannot be told, and text nested too deep refused before it
// is parsed; reading a record file within its bounds; reading and writing the
// "files" digests and "sizes" of a record, and reading a library file within
// what its record says of it.
#include "nuclear_data_schema/library_record.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "kova/common/files.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/text.hpp"

namespace nuclear_data_schema::library_record {

std::string nesting_fault(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character, whatever it is
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH)
        return fmt::format("its arrays and objects nest deeper than {} levels (at byte {})", MAX_DEPTH, i);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

kova::Result<nlohmann::json> parse(std::string_view text) {
  if (auto fault = nesting_fault(text); !fault.empty()) return kova::fail("{}", fault);
  // The member names of every object open at the reader's position.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> twice;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open.empty() && parsed.is_string() && !open.back().insert(parsed.get<std::string>()).second && !twice)
          twice = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text, watch);
  } catch (const nlohmann::json::exception& e) {
    return kova::fail("{}", e.what());
  }
  if (twice)
    return kova::fail("the member {} is named twice in one object, so which one holds cannot be told",
                      kova::text::quoted(*twice));
  return doc;
}

kova::Result<nlohmann::json> read(const std::filesystem::path& path) {
  KOVA_TRY(const std::string text, kova::files::read_all(path, MAX_BYTES));
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error().wrap("{}: {}", path.string()));
  return doc;
}

kova::Result<std::optional<Files>> files(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::optional<Files>();
  const auto listed = doc.find(FILES);
  if (listed == doc.end() || !listed->is_object()) return std::optional<Files>();
  Files out;
  for (const auto& [name, digest] : listed->items())
    if (digest.is_string()) out[name].sha256 = digest.get<std::string>();
  const auto sizes = doc.find(SIZES);
  if (sizes == doc.end()) return std::optional<Files>(std::move(out));
  if (!sizes->is_object()) return kova::fail("its \"sizes\" is not an object of byte counts");
  for (const auto& [name, size] : sizes->items()) {
    if (!size.is_number_unsigned())
      return kova::fail("its \"sizes\" gives {} for {}, which is not a byte count", size.dump(),
                        kova::text::quoted(name));
    if (auto it = out.find(name); it != out.end()) it->second.size = size.get<std::uint64_t>();
  }
  return std::optional<Files>(std::move(out));
}

std::string oversized(const Files& files) {
  for (const auto& [name, listed] : files)
    if (listed.size && *listed.size > MAX_FILE_BYTES)
      return fmt::format("records {} bytes for {}, more than the {} bytes a library file may hold", *listed.size,
                         name, MAX_FILE_BYTES);
  return {};
}

const Listed* listed_in(const std::optional<Files>& files, std::string_view name) {
  if (!files) return nullptr;
  auto it = files->find(std::string(name));
  return it == files->end() ? nullptr : &it->second;
}

std::string size_fault(std::uint64_t size, const Listed* listed) {
  if (listed != nullptr && listed->size) {
    if (size == *listed->size) return {};
    return fmt::format("{} bytes, where the library records {} bytes for it", size, *listed->size);
  }
  if (size <= MAX_FILE_BYTES) return {};
  return fmt::format("{} bytes, more than the {} bytes a library file may hold", size, MAX_FILE_BYTES);
}

kova::Result<FileRead> read_file(const std::filesystem::path& path, const Listed* listed) {
  KOVA_TRY(const auto file, kova::files::RegularFile::open(path));
  FileRead out;
  if (auto fault = size_fault(file.size(), listed); !fault.empty()) {
    if (listed == nullptr || !listed->size) return kova::fail("{}: {}", path.string(), fault);
    out.mismatch = std::move(fault);
    return out;
  }
  const bool digest = listed != nullptr && !listed->sha256.empty();
  kova::sha256::Hasher hasher;
  out.bytes.reserve(static_cast<std::size_t>(file.size()));
  KOVA_TRY_VOID(kova::files::read_chunks(file, path, [&](std::string_view bytes) {
    if (digest) hasher.update(bytes);
    out.bytes.append(bytes);
  }));
  if (digest) {
    if (auto found = hasher.hex(); found != listed->sha256) {
      out.bytes.clear();
      out.mismatch = fmt::format("SHA-256 {} differs from the {} the library records for it", found, listed->sha256);
    }
  }
  return out;
}

void put_files(nlohmann::json& doc, const std::map<std::string, kova::library_dir::FileRecord>& records) {
  nlohmann::json digests = nlohmann::json::object();
  nlohmann::json sizes = nlohmann::json::object();
  for (const auto& [name, record] : records) {
    digests[name] = record.sha256;
    sizes[name] = record.size;
  }
  doc[std::string(FILES)] = std::move(digests);
  doc[std::string(SIZES)] = std::move(sizes);
}

}  // namespace nuclear_data_schema::library_record
