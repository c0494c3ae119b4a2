// Library keywords and their subsections, the data server's root (settable,
// else from the environment) and release, and the cache folders under the home
// directory.  Tables are constant; the settable root is guarded by its mutex.
#include "pelm_nuclide/storage/url_cache_layout.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kova/common/text.hpp"

#include <kova/embedded/pelm_nuclide_index_endf_b8_1.hpp>
#include <kova/embedded/pelm_nuclide_index_fendl_3_2d.hpp>

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;

namespace {

// The release of the published data this build expects.
constexpr std::string_view DATA_RELEASE = "2026-09-18";

// One row per library keyword. photon_subdirectory is inserted before photon file names (empty
// puts them at the keyword's base address), subsections lists the transmutation subsections it
// serves, and transmutation_stamp says whether those carry DATA_RELEASE.
struct KeywordFacts {
  std::string_view keyword;
  std::string_view photon_subdirectory;
  std::span<const std::string_view> subsections;
  bool transmutation_stamp;
};

constexpr std::string_view TENDL_SUBSECTIONS[] = {"branching", "reactions"};
constexpr std::string_view ALL_SUBSECTIONS[] = {"decay", "reactions", "fission_yields", "branching"};

// Searched linearly by facts(); a keyword absent here is not a keyword at all. fendl-3.2d serves
// no subsections and has no transmutation stamp.
const KeywordFacts FACTS[] = {
    {"tendl-2025", "", TENDL_SUBSECTIONS, true},
    {"tendl-2017", "", TENDL_SUBSECTIONS, true},
    {"fendl-3.2d", "photon/", {}, false},
    {"endf-b8.1", "photon/", ALL_SUBSECTIONS, true},
    {"jeff-4.0", "", ALL_SUBSECTIONS, true},
    {"jendl-5.0", "photon/", ALL_SUBSECTIONS, true},
};

const KeywordFacts* facts(std::string_view keyword) {
  for (const auto& f : FACTS)
    if (f.keyword == keyword) return &f;
  return nullptr;
}

struct RootSetting {
  std::mutex lock;
  std::optional<std::string> root;
};
// Allocated once and never destroyed, so calls made during static destruction still find a live
// mutex.
RootSetting& ROOT_SETTING() {
  static auto* setting = new RootSetting;
  return *setting;
}

// A root as an address ending in "/": an absolute directory path becomes its
// file:// address.
std::string normal_root(std::string root) {
  if (root.starts_with("/")) root = "file://" + root;
  if (!root.ends_with("/")) root += '/';
  return root;
}

std::optional<std::string> base_url(std::string_view keyword) {
  auto root = data_server_root();
  if (!root) return std::nullopt;
  return fmt::format("{}{}/", *root, keyword);
}

// HOME wins when it is set and non-empty; otherwise the password database entry of the real user
// id is consulted.
std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it gives no limit, in which case a 16384-byte buffer is used.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r can return 0 with a null result when there is no entry, so both are checked, as is
  // an empty home field.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

bool is_keyword(std::string_view s) { return facts(s) != nullptr; }

void set_data_server_root(std::optional<std::string> root) {
  auto& s = ROOT_SETTING();
  std::lock_guard guard(s.lock);
  s.root = std::move(root);
}

std::optional<std::string> get_data_server_root_setting() {
  auto& s = ROOT_SETTING();
  std::lock_guard guard(s.lock);
  return s.root;
}

std::optional<std::string> data_server_root() {
  // A non-empty set root takes precedence over the environment variable; setting an empty string
  // therefore falls back to the environment rather than disabling the server.
  if (auto set = get_data_server_root_setting(); set && !set->empty()) return normal_root(*set);
  if (const char* env = std::getenv(std::string(DATA_SERVER_VARIABLE).c_str()); env != nullptr && *env != '\0')
    return normal_root(env);
  return std::nullopt;
}

kova::Result<std::string> require_data_server_root(std::string_view keyword) {
  if (auto root = data_server_root()) return *root;
  return kova::fail(
      "The library keyword '{}' needs a data server, and none is configured: no server root is built into Kova. "
      "Set one with kova.set_data_server(root) or the environment variable {} (an https:// address, or a "
      "file:///path/to/mirror/ of library directories written by the converters), or use a local library "
      "directory as the data source instead of the keyword.",
      keyword, DATA_SERVER_VARIABLE);
}

// Every keyword appears in the result; a keyword whose base address cannot be built because no
// server is configured gets an empty address.
std::map<std::string, KeywordInfo> get_keyword_info_mapping() {
  std::map<std::string, KeywordInfo> out;
  for (const auto& f : FACTS) {
    out.emplace(std::string(f.keyword),
                KeywordInfo{base_url(f.keyword).value_or(""), "neutron/", std::string(f.photon_subdirectory)});
  }
  return out;
}

std::span<const std::string_view> provided_subsections(std::string_view keyword) {
  if (const auto* f = facts(keyword)) return f->subsections;
  return {};
}

// Every keyword expects DATA_RELEASE, while addresses and local directories expect no stamp.
std::optional<std::string_view> EXPECTED_DATA_VERSION(std::string_view source) {
  if (facts(source) != nullptr) return DATA_RELEASE;
  return std::nullopt;
}

// Only keywords flagged with transmutation_stamp expect one, so fendl-3.2d gets none.
std::optional<std::string_view> EXPECTED_TRANSMUTATION_DATA_VERSION(std::string_view source) {
  if (const auto* f = facts(source); f != nullptr && f->transmutation_stamp) return DATA_RELEASE;
  return std::nullopt;
}

// Splits on commas, trims each piece of ASCII whitespace and skips empty pieces; for example "
// Fe56, ,U235" yields {"Fe56", "U235"}. Text without any comma yields one piece, and empty text
// yields an empty set.
NameSet parse_embedded_index(std::string_view text) {
  NameSet out;
  constexpr std::string_view blanks = " \t\r\n\v\f";
  while (true) {
    auto comma = text.find(',');
    auto piece = text.substr(0, comma);
    auto first = piece.find_first_not_of(blanks);
    if (first != std::string_view::npos) {
      auto last = piece.find_last_not_of(blanks);
      // last is at or after first whenever first exists, so the length last - first + 1 is at
      // least 1.
      out.emplace(piece.substr(first, last - first + 1));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Built on the first call under the language's thread-safe static initialisation and never freed;
// only these two keywords have an embedded index, and embedded_index_for returns null for any
// other source.
const std::unordered_map<std::string, NameSet>& EMBEDDED_INDEX() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string, NameSet>;
    m->emplace("endf-b8.1", parse_embedded_index(kova::embedded::pelm_nuclide_index_endf_b8_1()));
    m->emplace("fendl-3.2d", parse_embedded_index(kova::embedded::pelm_nuclide_index_fendl_3_2d()));
    return m;
  }();
  return *index;
}

const NameSet* embedded_index_for(std::string_view source) {
  const auto& index = EMBEDDED_INDEX();
  auto it = index.find(std::string(source));
  return it == index.end() ? nullptr : &it->second;
}

// For a keyword with photon subdirectory "photon/", the photon file of "Fe56" is the base followed
// by "photon/Fe56.arrow"; with an empty photon subdirectory the file sits directly under the base.
// Neutron files always go under "neutron/".
std::optional<std::string> expand_keyword_to_url(std::string_view keyword, std::string_view name, bool photon) {
  const auto* f = facts(keyword);
  if (f == nullptr) return std::nullopt;
  auto base = base_url(keyword);
  if (!base) return std::nullopt;
  return fmt::format("{}{}{}.arrow", *base, photon ? f->photon_subdirectory : "neutron/", name);
}

// Checks only the keyword, not whether name is one of its provided_subsections.
std::optional<std::string> expand_keyword_to_subsection_url(std::string_view keyword, std::string_view name) {
  if (!is_keyword(keyword)) return std::nullopt;
  auto base = base_url(keyword);
  if (!base) return std::nullopt;
  return fmt::format("{}transmutation/{}.arrow", *base, name);
}

std::string file_url(std::string_view directory_address, std::string_view file) {
  return fmt::format("{}/{}", directory_address, file);
}

SectionList element_sections() {
  return {{"version.json", true},
          {"element.arrow", true},
          {"subshells.arrow", false},
          {"compton.arrow", false},
          {"bremsstrahlung.arrow", false}};
}

// The first four entries are always present; transport sections are appended unless
// cross_sections_only is set, and covariance.arrow always comes last.
SectionList nuclide_sections(bool cross_sections_only, bool covariance) {
  SectionList out = {
      {"version.json", true}, {"nuclide.arrow", true}, {"energy.arrow", true}, {"reactions.arrow", true}};
  if (!cross_sections_only) {
    out.insert(out.end(), {{"products.arrow", true},
                           {"distributions.arrow", true},
                           {"urr.arrow", false},
                           {"total_nu.arrow", false},
                           {"fission_photon.arrow", false}});
  }
  if (covariance) out.push_back({"covariance.arrow", false});
  return out;
}

// Each known subsection ends with provenance.json, and an unknown name gives an empty list.
SectionList subsection_sections(std::string_view name) {
  if (name == "decay")
    return {{"nuclides.arrow", true}, {"decay_modes.arrow", false}, {"sources.arrow", false}, {"provenance.json", false}};
  if (name == "reactions") return {{"reactions.arrow", true}, {"provenance.json", false}};
  if (name == "fission_yields")
    return {{"fission_yields.arrow", true},
            {"aliases.arrow", false},
            {"evaluated_yields.arrow", false},
            {"provenance.json", false}};
  if (name == "branching")
    return {{"branching.arrow", true}, {"branching_covariance.arrow", false}, {"provenance.json", false}};
  return {};
}

// PELM_CACHE_DIR, when non-empty, overrides the default of ~/.cache/pelm.
std::optional<fs::path> cache_root() {
  if (const char* dir = std::getenv("PELM_CACHE_DIR"); dir != nullptr && *dir != '\0') return fs::path(dir);
  if (auto home = home_directory()) return fs::path(*home) / ".cache" / "pelm";
  return std::nullopt;
}

kova::Result<fs::path> get_cache_dir() {
  auto root = cache_root();
  if (!root) return kova::fail("Could not find a cache directory: neither PELM_CACHE_DIR nor a home directory is set");
  // A NUL byte would cut the path short at the C calls below, so it is refused with the EINVAL
  // text.
  if (root->native().find('\0') != std::string::npos)
    return kova::fail("cache directory {}: {}", kova::text::quoted(root->native()), std::strerror(EINVAL));
  struct stat st {};
  // Creation is attempted only when stat fails; an existing path is returned without further
  // checks.
  if (::stat(root->c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(*root, ec);  // mode 0777 before the umask
    if (ec) return kova::fail("cache directory {}: {}", root->string(), ec.message());
  }
  return *root;
}

bool section_is_resolved(const fs::path& dir, std::string_view file) {
  struct stat st {};
  if (::lstat((dir / file).c_str(), &st) == 0) return true;
  return ::lstat((dir / (std::string(file) + ".absent")).c_str(), &st) == 0;
}

// For example keyword_dir_name("endf-b8.1", "Fe56") gives "endf-b8.1-Fe56.arrow", and
// subsection_dir_name("endf-b8.1", "decay") gives "endf-b8.1-transmutation-decay.arrow".
std::string keyword_dir_name(std::string_view keyword, std::string_view name) {
  return fmt::format("{}-{}.arrow", keyword, name);
}
std::string address_dir_name(std::string_view name) { return fmt::format("{}.arrow", name); }
std::string subsection_dir_name(std::string_view keyword, std::string_view name) {
  return fmt::format("{}-transmutation-{}.arrow", keyword, name);
}

}  // namespace pelm_nuclide::storage::url_cache
