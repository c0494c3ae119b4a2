// Loading a nuclide from a local directory: one ending in ".arrow" or holding
// version.json, else refused.  When the name asked for parses, the loaded
// nuclide's Z, A and isomeric state must be its, so a source pointing at
// another nuclide's data is refused rather than read as this one.
#include "pelm_nuclide/storage/nuclide_loader.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/arrow/nuclide_arrow.hpp"

namespace pelm_nuclide::storage::nuclide_loader {

namespace fs = std::filesystem;

namespace {

// The text after the last dot of the final component, when it has one: none
// for "..", for a component whose only dot leads (".arrow"), or for bytes
// that are not UTF-8.
bool has_arrow_extension(const fs::path& path) {
  // A trailing separator ("Fe56.arrow/") does not change the final component.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  if (!kova::text::valid_utf8(name)) return false;
  return std::string_view(name).substr(dot + 1) == "arrow";
}

struct Identity {
  std::uint32_t z = 0;
  std::uint32_t a = 0;
  std::uint32_t m = 0;
};

// A nuclide name as numbers: the GNDS form ("Co60", "Am242_m1"), or the short
// metastable form "U235m" / "Am242m2".
std::optional<Identity> identity_of(std::string_view name) {
  if (auto z = endf::data::zam(name)) return Identity{z->z, z->a, z->m};
  const auto m = name.rfind('m');
  if (m == std::string_view::npos || m == 0) return std::nullopt;
  const std::string_view level = name.substr(m + 1);
  std::uint32_t state = 1;
  if (!level.empty()) {
    auto [end, ec] = std::from_chars(level.data(), level.data() + level.size(), state);
    if (ec != std::errc{} || end != level.data() + level.size() || state == 0) return std::nullopt;
  }
  const std::string_view ground = name.substr(0, m);
  if (ground.empty() || ground.back() < '0' || ground.back() > '9') return std::nullopt;
  auto z = endf::data::zam(ground);
  if (!z || z->m != 0) return std::nullopt;
  return Identity{z->z, z->a, state};
}

std::string describe(const Identity& id) {
  return fmt::format("Z={}, A={}, {}", id.z, id.a,
                     id.m == 0 ? std::string("ground state") : fmt::format("isomeric state {}", id.m));
}

}  // namespace

kova::Result<void> check_identity(const nuclide::Nuclide& loaded, std::string_view requested) {
  const auto wanted = identity_of(requested);
  if (!wanted || !loaded.atomic_number || !loaded.mass_number) return {};
  const std::string file_name = loaded.name.value_or("");
  Identity found{*loaded.atomic_number, *loaded.mass_number, 0};
  if (auto named = identity_of(file_name)) found.m = named->m;
  if (found.z == wanted->z && found.a == wanted->a && found.m == wanted->m) return {};
  return kova::fail(
      "{}: nuclide.arrow holds {} ({}), not {} ({}) that was asked for. The cross-section source configured for {} "
      "points at another nuclide's data.",
      loaded.data_path.value_or(""), file_name.empty() ? std::string("a nuclide") : file_name, describe(found),
      requested, describe(*wanted), requested);
}

bool is_arrow_path(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    if (has_arrow_extension(path)) return true;
    std::error_code ec2;
    const auto st = fs::status(path / "version.json", ec2);
    return !ec2 && fs::exists(st);
  }
  return has_arrow_extension(path);
}

kova::Result<nuclide::Nuclide> load_nuclide(const fs::path& dir, const load_scope::LoadScope& scope) {
  if (!is_arrow_path(dir))
    return kova::fail(
        "Could not detect Arrow nuclear data at: {}. Expected a directory ending in `.arrow/` or containing "
        "`version.json`.",
        dir.string());
  return arrow::nuclide_arrow::read_nuclide_from_arrow(dir, scope);
}

}  // namespace pelm_nuclide::storage::nuclide_loader
