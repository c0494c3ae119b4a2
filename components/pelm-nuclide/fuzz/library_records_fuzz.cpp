// Fuzz target: arbitrary bytes as the JSON records of a library, written as a
// subsection's provenance.json, the library's manifest.json, a nuclide's
// version.json and the version.json of a download-cache entry.  Every reader
// of these records must answer an error or a value without fault, and no
// reader follows a name or an entry outside the library's regular files: the
// subsection, two nuclide directories and the cache entry hold links to
// /dev/zero and pipes among their own file names, and a file sits beside
// them, so a record naming any of them, or a reader opening one, would hang
// the run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "kova/common/library_dir.hpp"
#include "pelm_nuclide/arrow/nuclide_arrow.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace fs = std::filesystem;
namespace check = pelm_nuclide::storage::library_check;
namespace uc = pelm_nuclide::storage::url_cache;

namespace {

struct Layout {
  fs::path root, decay, nuclide, piped, zeroed, cached;
};

const Layout& layout() {
  static const Layout l = [] {
    Layout out;
    out.root = fs::temp_directory_path() / ("kova-fuzz-records-" + std::to_string(::getpid()));
    out.decay = out.root / "decay";
    out.nuclide = out.root / "Co59.arrow";
    fs::create_directories(out.decay);
    fs::create_directories(out.nuclide);
    std::ofstream(out.decay / "nuclides.arrow", std::ios::binary) << "ARROW1 not really ARROW1";
    std::ofstream(out.root / "outside.arrow", std::ios::binary) << "outside";
    std::error_code ec;
    fs::create_symlink("/dev/zero", out.decay / "sources.arrow", ec);
    ::mkfifo((out.decay / "decay_modes.arrow").c_str(), 0600);
    // Nuclide directories whose first section read is a pipe, or a link to
    // a device.
    out.piped = out.root / "xs" / "Fe56.arrow";
    out.zeroed = out.root / "xs" / "Al27.arrow";
    fs::create_directories(out.piped);
    fs::create_directories(out.zeroed);
    ::mkfifo((out.piped / "nuclide.arrow").c_str(), 0600);
    fs::create_symlink("/dev/zero", out.zeroed / "nuclide.arrow", ec);
    for (const auto& dir : {out.piped, out.zeroed}) {
      ::mkfifo((dir / "energy.arrow").c_str(), 0600);
      fs::create_symlink("/dev/zero", dir / "reactions.arrow", ec);
    }
    // A download-cache entry holding both.
    out.cached = out.root / "cache" / "endf-b8.1-Co59.arrow";
    fs::create_directories(out.cached / "subset");
    ::mkfifo((out.cached / "energy.arrow").c_str(), 0600);
    fs::create_symlink("/dev/zero", out.cached / "reactions.arrow", ec);
    ::mkfifo((out.cached / "subset" / "reactions.arrow").c_str(), 0600);
    fs::create_symlink("/dev/zero", out.cached / "subset" / "mts.json", ec);
    return out;
  }();
  return l;
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Layout& l = layout();
  write(l.decay / "provenance.json", data, size);
  write(l.root / "manifest.json", data, size);
  write(l.nuclide / "version.json", data, size);
  for (const auto& dir : {l.piped, l.zeroed, l.cached}) write(dir / "version.json", data, size);

  if (auto recorded = check::recorded_digests(l.decay / "provenance.json"))
    (void)kova::library_dir::verify_digests(l.decay, *recorded,
                                            {"nuclides.arrow", "decay_modes.arrow", "sources.arrow"});
  (void)check::check_subsection_files(l.decay, "decay");
  (void)uc::cached_data_version(l.nuclide);
  (void)uc::cached_index(l.nuclide);
  (void)uc::check_cached(l.nuclide);
  (void)pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(l.nuclide, {});
  for (const auto& dir : {l.piped, l.zeroed, l.cached}) {
    (void)pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(dir, {});
    (void)uc::check_cached(dir);
    (void)uc::cached_index(dir);
    (void)uc::have_all_sections(dir, uc::nuclide_sections(true, false), std::nullopt);
  }
  uc::LoadScope subset;
  subset.cross_sections_only = true;
  subset.mts = std::set<std::int32_t>{2, 102};
  (void)uc::reactions_covered(l.cached, subset);
  return 0;
}
