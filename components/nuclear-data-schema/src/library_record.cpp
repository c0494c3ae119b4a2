// Parsing library records in one pass, with a member named twice in one
// object refused, as which one holds cannot be told, text nested too deep
// refused before it is parsed and text of more values than a record holds
// refused once they are passed; reading a record file within its bounds;
// reading and writing the "files" digests and "sizes" of a record, and
// reading a library file within what its record says of it.
#include "nuclear_data_schema/library_record.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kova/common/files.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/stop.hpp"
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

namespace {

using Json = nlohmann::json;

// Builds the value of a record from the reader's events, as the reader's own
// builder does, in one pass: each value is put into the array or object open
// at the reader's position, so a record takes time in proportion to its
// length.  It stops the reading at the first member named twice in one
// object (which one holds cannot be told), unless the last is to hold, and
// once the text holds more values than a record may, so that the memory a
// read takes stays within what MAX_VALUES values need; and it stops the call
// between values when the call is asked to stop.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Builder(Json& root, Twice twice) : root_(root), twice_(twice) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(std::move(value)); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Json& object = *open_.back();
    if (twice_ == Twice::refused && object.contains(name)) {
      fault_ = Fault::twice;
      message_ = fmt::format("the member {} is named twice in one object, so which one holds cannot be told",
                             kova::text::quoted(name));
      return false;
    }
    member_ = &object[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) override {
    fault_ = Fault::syntax;
    message_ = e.what();
    return false;
  }

  Fault fault() const { return fault_; }
  std::string take_message() { return std::move(message_); }

 private:
  // Counts a value against the bound (and looks for a request to stop every
  // few thousand values); false once the bound is passed.
  bool count() {
    kova::stop::check_every(values_);
    if (++values_ <= MAX_VALUES) return true;
    fault_ = Fault::values;
    message_ = fmt::format("its arrays and objects hold more than {} values, more than such a file may hold",
                           MAX_VALUES);
    return false;
  }

  // Puts `value` where the reader is: the root, the next element of the
  // open array, or the member whose name was read last.  A pointer to it
  // stays good while it is open: nothing is added to its parent until it is
  // closed.
  template <typename Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  template <typename Value>
  bool put(Value&& value) {
    if (!count()) return false;
    place(std::forward<Value>(value));
    return true;
  }

  bool open(Json empty) {
    if (!count()) return false;
    open_.push_back(place(std::move(empty)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  const Twice twice_;
  std::vector<Json*> open_;  // the arrays and objects open at the reader's position
  Json* member_ = nullptr;   // the member whose name was read last
  std::size_t values_ = 0;
  Fault fault_ = Fault::none;
  std::string message_;
};

}  // namespace

Parsed parse_text(std::string_view text, Twice twice) {
  Parsed out;
  if (auto fault = nesting_fault(text); !fault.empty()) {
    out.fault = Fault::nesting;
    out.message = std::move(fault);
    return out;
  }
  Builder builder(out.doc, twice);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    out.doc = Json();
    out.fault = builder.fault();
    out.message = builder.take_message();
  }
  return out;
}

kova::Result<nlohmann::json> parse(std::string_view text, Twice twice) {
  Parsed parsed = parse_text(text, twice);
  if (parsed.fault != Fault::none) return kova::fail("{}", parsed.message);
  return std::move(parsed.doc);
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
