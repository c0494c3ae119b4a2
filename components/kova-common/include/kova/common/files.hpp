#pragma once
// Files are never left half-written: content goes to a temporary name beside
// its target and is moved into place by a rename.
#include <filesystem>
#include <string_view>

#include "kova/common/error.hpp"

namespace kova::files {

// A fresh name beside `target` (".<name><marker><pid>-<counter>"), same
// folder so the final rename stays on one file system.  The process id lets a
// later run tell a dead process's leftovers from a running one's.
std::filesystem::path marked_beside(const std::filesystem::path& target, std::string_view marker);

// A fresh temporary name beside `target` (".<name>.tmp-<pid>-<counter>").
std::filesystem::path temp_beside(const std::filesystem::path& target);

// Writes `bytes` to `target` atomically.  Errors name the target.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file.  Errors name the path.
Result<std::string> read_all(const std::filesystem::path& path);

}  // namespace kova::files
