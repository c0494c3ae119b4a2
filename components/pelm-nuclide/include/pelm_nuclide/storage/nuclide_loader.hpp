#pragma once
// Loading a nuclide from a local library directory.
#include <filesystem>
#include <string_view>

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

// A library directory serves a nuclide only when the Z, A and isomeric state
// its nuclide.arrow records are those of the nuclide asked for (compared as
// numbers: "U235m", "U235_m1" and a file named "U235_m1" agree).  An error
// names both; a requested name that reads as no nuclide is not compared.
kova::Result<void> check_identity(const nuclide::Nuclide& loaded, std::string_view requested);

}  // namespace pelm_nuclide::storage::nuclide_loader
