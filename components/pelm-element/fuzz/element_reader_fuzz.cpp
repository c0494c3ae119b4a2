// Fuzz target: arbitrary bytes as an element photon library directory.  The
// input is cut into the four section files (element.arrow, subshells.arrow,
// compton.arrow, bremsstrahlung.arrow): its first eight bytes are four
// little-endian 16-bit lengths, the rest the files' bytes in that order; a
// zero length leaves that file out.  The reader must answer an element or an
// error, never read outside a list, and never abort.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "pelm_element/photon.hpp"
#include "pelm_element/photon_arrow.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("kova-fuzz-" + std::to_string(::getpid())) / "Xx.arrow";
    fs::create_directories(d);
    return d;
  }();
  // The reader reports each element it reads on standard output; that line
  // goes to /dev/null, the fuzz driver's own report does not.
  static const int saved_stdout = ::dup(1);
  static const int devnull = ::open("/dev/null", O_WRONLY);
  static constexpr std::array<const char*, 4> FILES = {"element.arrow", "subshells.arrow", "compton.arrow",
                                                       "bremsstrahlung.arrow"};
  std::size_t at = 8;
  for (std::size_t k = 0; k < FILES.size(); ++k) {
    std::size_t length = 0;
    if (2 * k + 1 < size) length = static_cast<std::size_t>(data[2 * k]) | (static_cast<std::size_t>(data[2 * k + 1]) << 8);
    const fs::path path = dir / FILES[k];
    std::error_code ec;
    fs::remove(path, ec);
    if (length == 0 || at >= size) continue;
    if (length > size - at) length = size - at;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
    at += length;
  }
  pelm_element::photon::SuppressSharedGrids quiet;
  std::fflush(stdout);
  ::dup2(devnull, 1);
  auto element = pelm_element::photon_arrow::read_photon_interaction_from_arrow(dir);
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);
  (void)element;
  return 0;
}
