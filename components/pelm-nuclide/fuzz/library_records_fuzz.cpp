// Fuzz target: arbitrary bytes as the JSON records of a library, written as a
// subsection's provenance.json, the library's manifest.json and a nuclide's
// version.json.  Every reader of these records must answer an error or a
// value without fault, and a recorded file name never reaches outside its
// directory: the subsection holds a link to /dev/zero and a pipe among its
// own file names, and a file sits beside it, so a record naming any of them
// would hang the run if its name or entry were followed.
#include <cstdint>
#include <filesystem>
#include <fstream>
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
  fs::path root, decay, nuclide;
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

  if (auto recorded = check::recorded_digests(l.decay / "provenance.json"))
    (void)kova::library_dir::verify_digests(l.decay, *recorded,
                                            {"nuclides.arrow", "decay_modes.arrow", "sources.arrow"});
  (void)check::check_subsection_files(l.decay, "decay");
  (void)uc::cached_data_version(l.nuclide);
  (void)uc::cached_index(l.nuclide);
  (void)uc::check_cached(l.nuclide);
  (void)pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(l.nuclide, {});
  return 0;
}
