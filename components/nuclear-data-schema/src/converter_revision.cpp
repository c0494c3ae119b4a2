// Reading the converter and revision a record names (an unreadable revision
// counts as older than any, an absent one as 1) and telling the user, once per
// library through the notice board, what a library of an older revision
// lacks.  A record of neither converter is not reported.
#include "nuclear_data_schema/converter_revision.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "kova/common/notices.hpp"

namespace nuclear_data_schema::converter_revision {

// Needs an object whose "converter_version" is a string equal to one of the two converter names,
// or starting with that name and a space, as in "<name> 2.1". Anything else gives nothing.
std::optional<Record> read_record(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto name = doc.find("converter_version");
  if (name == doc.end() || !name->is_string()) return std::nullopt;
  const std::string text = name->get<std::string>();
  Record r;
  for (const auto converter : {KOVA_CONVERT_NAME, PELM_CONVERT_NAME})
    if (text == converter || text.starts_with(std::string(converter) + " ")) r.converter = std::string(converter);
  if (r.converter.empty()) return std::nullopt;
  const auto revision = doc.find(std::string(KEY));
  if (revision != doc.end()) {
    // A non-negative integer is read as unsigned and capped at INT64_MAX. A negative integer is
    // kept as it is. A float, string or other value becomes 0, so it counts as older than any
    // revision.
    if (revision->is_number_unsigned())
      r.revision = static_cast<std::int64_t>(std::min<std::uint64_t>(revision->get<std::uint64_t>(), INT64_MAX));
    else if (revision->is_number_integer())
      r.revision = revision->get<std::int64_t>();
    else
      r.revision = 0;  // unreadable: older than any
  }
  const auto files = doc.find("files");
  // `digests` only records that a "files" object is present; its entries are not looked at.
  r.digests = files != doc.end() && files->is_object();
  return r;
}

// 0 for an unknown converter; read_record only yields the two known names.
std::int64_t current(std::string_view converter) {
  if (converter == KOVA_CONVERT_NAME) return KOVA_CONVERT;
  if (converter == PELM_CONVERT_NAME) return PELM_CONVERT;
  return 0;
}

// A revision at or above the current one counts as up to date, so a newer record with digests
// gives no notice. An up-to-date record without digests gets only the digest notice.
std::optional<std::string> notice(const Record& record, Library kind, std::string_view library) {
  const std::int64_t now = current(record.converter);
  const bool older = record.revision < now;
  if (!older && record.digests) return std::nullopt;
  const std::string reconvert =
      "Reconverting it with this version's converter brings it up to date; until then it is used as it is.";
  if (!older)
    return fmt::format(
        "{} was written by {} revision {} without the SHA-256 digests of its files, so a damaged file or one "
        "of another conversion cannot be told from its own. {}",
        library, record.converter, record.revision, reconvert);
  std::string changes;
  for (const auto& c : CHANGES) {
    // Lists the changes after the record's revision, up to the current one: with revision 3 and
    // current 5, changes of revisions 4 and 5 are listed, and those of 3 or 6 are not.
    if (c.converter != record.converter || c.revision <= record.revision || c.revision > now) continue;
    // `libraries` is a bit set of library kinds, and a change is listed only when the bit of
    // `kind` is set.
    if ((c.libraries & static_cast<unsigned>(kind)) == 0) continue;
    // A change whose text begins with "digests" is left out when the record already carries
    // digests.
    if (c.text.starts_with("digests") && record.digests) continue;
    changes += changes.empty() ? "" : "; ";
    changes += c.text;
  }
  return fmt::format("{} was written by {} revision {}; the current converter (revision {}) writes it "
                     "differently: {}. {}",
                     library, record.converter, record.revision, now, changes, reconvert);
}

namespace {

// Falls back to the path as given when it cannot be made absolute. A trailing separator leaves an
// empty file name, so "/lib/u235/" becomes "/lib/u235".
std::string absolute_text(const std::filesystem::path& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  if (a.filename().empty()) a = a.parent_path();
  return a.string();
}

void post(const Record& r, Library kind, const std::string& library, const std::string& shown) {
  const auto text = notice(r, kind, shown);
  if (!text) return;
  // The notice key joins kind, library, converter, revision and digest state, so directories of
  // one library with the same record share one notice, while a different revision gets its own.
  kova::notices::post_once(fmt::format("{}|{}|{}|{}|{}", static_cast<unsigned>(kind), library, r.converter,
                                       r.revision, r.digests),
                           *text);
}

}  // namespace

void report_directory(const nlohmann::json& doc, Library kind, const std::filesystem::path& dir) {
  const auto r = read_record(doc);
  // The same test notice makes, done early so that an up-to-date directory costs no path work.
  if (!r || (r->revision >= current(r->converter) && r->digests)) return;
  const std::filesystem::path self = absolute_text(dir);
  // The library is the directory's parent, and the directory's own name is shown as where the
  // library was first met.
  const std::string library = self.parent_path().string();
  post(*r, kind, library,
       fmt::format("The {} library {} (first met at {})", kind == Library::element ? "element" : "nuclide", library,
                   self.filename().string()));
}

void report_transmutation(const std::vector<nlohmann::json>& records, const std::filesystem::path& root) {
  std::optional<Record> oldest;
  bool digests = true;
  for (const auto& doc : records) {
    const auto r = read_record(doc);
    if (!r) continue;
    // The manifest records no digests of its own; the provenance records do.
    if (doc.contains("subsection")) digests = digests && r->digests;
    // The strictly older record replaces the one held, so among equal revisions the first record
    // met is kept.
    if (!oldest || r->revision < oldest->revision) oldest = r;
  }
  if (!oldest) return;
  // The oldest record's own digest state is replaced by the combined one: false if any record
  // carrying "subsection" lacked digests.
  oldest->digests = digests;
  const std::string library = absolute_text(root);
  post(*oldest, Library::transmutation, library, fmt::format("The transmutation library {}", library));
}

}  // namespace nuclear_data_schema::converter_revision
