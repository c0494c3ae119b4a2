#pragma once
// The converter revision a library records, and what a reader says about a
// library written by an older one.
//
// Every library record (a nuclide's or element's version.json, a
// transmutation subsection's provenance.json, the library's manifest.json)
// names its converter ("converter_version") and that converter's revision
// ("converter_revision").  The revision is raised by one whenever what the
// converter writes changes, in values or in layout; the change is added to
// CHANGES below with the kinds of library it touches, so that a reader can
// tell the user what an older library lacks.  Records written before the
// revision was recorded carry none: they are revision 1.
#include <cstdint>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuclear_data_schema::converter_revision {

// kova-convert: transmutation libraries (decay, reactions, fission_yields and
// branching subsections).
//   1  the first converter; its records carry no revision and no digests.
//   2  EC/beta+ positron rows carry the beta+ intensity alone (none for a
//      nuclide that decays by electron capture only, Fe-55); the yields of
//      every nuclide another borrows from are written; provenance.json
//      records the SHA-256 of every file and the manifest the digest of each
//      provenance.json.
//   3  provenance.json records the size of every file beside its digest
//      ("sizes"), so that a download takes no more of a file than it holds.
//   4  reactions/provenance.json records the reactions whose neutron
//      evaluations list a final state on an isomer ("isomer_production"), so
//      that a run without the branching subsection names what it leaves out.
inline constexpr std::int64_t KOVA_CONVERT = 4;

// pelm-convert: nuclide directories (NJOY and ACE routes) and photoatomic
// element directories.
//   1  the first converter; its records carry no revision and no digests.
//   2  element grids keep both sides of every absorption edge; a cross
//      section is zero outside its tabulated range (no photoelectric cross
//      section below its threshold); fission heating (MT 301) removes the
//      photon energy once where the evaluation lumps fission photons into
//      MF=13 MT=3; version.json records the SHA-256 of every file.
//   3  each byte span of the reaction ranges in version.json carries the
//      SHA-256 of its bytes, so that a range fetched from a server is checked
//      before it is cached.
//   4  version.json records the size of every file beside its digest
//      ("sizes"), so that a download takes no more of a file than it holds.
inline constexpr std::int64_t PELM_CONVERT = 4;

inline constexpr std::string_view KOVA_CONVERT_NAME = "kova-convert";
inline constexpr std::string_view PELM_CONVERT_NAME = "pelm-convert";

// The key under which a record carries its revision.
inline constexpr std::string_view KEY = "converter_revision";

// The kinds of library a reader reads.
enum class Library : unsigned { transmutation = 1, nuclide = 2, element = 4 };

// One change of what a converter writes.
struct Change {
  std::string_view converter;
  std::int64_t revision;  // the first revision that writes it
  unsigned libraries;     // the Library values it touches, or-ed
  std::string_view text;
};

inline constexpr unsigned TRANSMUTATION = static_cast<unsigned>(Library::transmutation);
inline constexpr unsigned NUCLIDE = static_cast<unsigned>(Library::nuclide);
inline constexpr unsigned ELEMENT = static_cast<unsigned>(Library::element);

inline constexpr Change CHANGES[] = {
    {KOVA_CONVERT_NAME, 2, TRANSMUTATION,
     "positron intensities (the positron rows of EC/beta+ decay carry the beta+ intensity alone, so a nuclide "
     "that decays by electron capture only, such as Fe-55, emits no positrons)"},
    {KOVA_CONVERT_NAME, 2, TRANSMUTATION,
     "borrowed yields (a nuclide whose fission yields others borrow has its yields written even without a "
     "fission path of its own, so the borrowers no longer have empty yields)"},
    {KOVA_CONVERT_NAME, 2, TRANSMUTATION,
     "digests (the SHA-256 of every file, so that a file of another conversion is refused)"},
    {PELM_CONVERT_NAME, 2, ELEMENT,
     "photon edges (the energy grid keeps both sides of every absorption edge, where an older grid smears "
     "each edge over an interval)"},
    {PELM_CONVERT_NAME, 2, ELEMENT,
     "photoelectric below threshold (a cross section is zero outside its tabulated range, where an older "
     "library extrapolates the photoelectric cross section below its threshold)"},
    {PELM_CONVERT_NAME, 2, NUCLIDE,
     "lumped-photon heating (where the evaluation lumps fission photons into MF=13 MT=3, the fission heating "
     "MT 301 removes their energy once)"},
    {PELM_CONVERT_NAME, 2, NUCLIDE | ELEMENT,
     "digests (the SHA-256 of every file, so that a damaged file or one of another conversion is refused)"},
    {PELM_CONVERT_NAME, 3, NUCLIDE,
     "range digests (the SHA-256 of every reaction span a download fetches by byte range, so that a damaged "
     "range is refused before it is cached)"},
    {KOVA_CONVERT_NAME, 3, TRANSMUTATION,
     "file sizes (the size of every file beside its digest, so that a download from a data server takes no more "
     "of a file than the library holds)"},
    {KOVA_CONVERT_NAME, 4, TRANSMUTATION,
     "isomer production (the reactions whose evaluations list a final state on an isomer are recorded, so that "
     "a run without isomeric branching names the channels whose isomers it leaves out)"},
    {PELM_CONVERT_NAME, 4, NUCLIDE | ELEMENT,
     "file sizes (the size of every file beside its digest, so that a download from a data server takes no more "
     "of a file than the library holds)"},
};

// What a record says about the converter that wrote it.
struct Record {
  std::string converter;  // "kova-convert" or "pelm-convert"
  std::int64_t revision = 1;
  bool digests = false;  // a "files" map of SHA-256 digests
};

// The record of one of the two converters; nothing for a record that names
// neither (a library written by hand or by the chain export).
std::optional<Record> read_record(const nlohmann::json& doc);

// The converter's current revision (0 for a name that is neither).
std::int64_t current(std::string_view converter);

// What a reader says of a library written by `record`'s converter: nothing
// when it is of the current revision and carries its digests; otherwise one
// paragraph beginning with `library` (e.g. "The transmutation library
// /data/chain"), naming the revision, what the current converter writes
// differently for this kind of library, and that reconverting brings it up
// to date.
std::optional<std::string> notice(const Record& record, Library kind, std::string_view library);

// Posts the notice of a nuclide or element directory `dir` whose version.json
// is `doc`, once per library (the folder holding the directory) and state,
// for the Python boundary to give as a warning (kova/common/notices.hpp).
void report_directory(const nlohmann::json& doc, Library kind, const std::filesystem::path& dir);

// The same for a transmutation library: `records` are the provenance.json of
// its subsections and its manifest.json (any may be missing: null), `root`
// the library directory.  The oldest revision among them decides.
void report_transmutation(const std::vector<nlohmann::json>& records, const std::filesystem::path& root);

}  // namespace nuclear_data_schema::converter_revision
