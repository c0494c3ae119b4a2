#include "pelm_nuclide/storage/nuclide_loader.hpp"

#include <system_error>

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

}  // namespace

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
