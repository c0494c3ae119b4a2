#pragma once
// Loading a nuclide from a local library directory.
#include <filesystem>

#include "kova/common/error.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/nuclide.hpp"

namespace pelm_nuclide::storage::nuclide_loader {

// Whether `path` looks like a nuclide library directory: an existing
// directory named "*.arrow" or holding "version.json"; a path that is not an
// existing directory when its extension is exactly "arrow".  Looks at the
// local file system directly.
bool is_arrow_path(const std::filesystem::path& path);

// "Could not detect Arrow nuclear data at: {}. ..." when `is_arrow_path` is
// false; otherwise read_nuclide_from_arrow(dir, scope), unchanged.
kova::Result<nuclide::Nuclide> load_nuclide(const std::filesystem::path& dir, const load_scope::LoadScope& scope);

}  // namespace pelm_nuclide::storage::nuclide_loader
