// Parsing library records with a member named twice in one object refused, as
// which one holds cannot be told; reading and writing the "files" digests and
// "sizes" of a record.
#include "nuclear_data_schema/library_record.hpp"

#include <set>
#include <vector>

#include "kova/common/text.hpp"

namespace nuclear_data_schema::library_record {

kova::Result<nlohmann::json> parse(std::string_view text) {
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
