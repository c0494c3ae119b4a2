#pragma once
// SHA-256 (FIPS 180-4) of byte strings and files, as lower-case hex text.
// Library files carry these digests so that a reader can tell a file of one
// conversion from a damaged or foreign one.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kova/common/error.hpp"
#include "kova/common/files.hpp"

namespace kova::sha256 {

class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  // The digest as 64 lower-case hex digits; the hasher is spent afterwards.
  std::string hex();

 private:
  void block(const unsigned char* p);
  std::array<std::uint32_t, 8> h_{};
  std::array<unsigned char, 64> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

std::string hex(std::string_view bytes);

// The digest of a whole regular file (files::RegularFile: a link to one is
// followed, a FIFO or device is refused).  Errors name the path.
Result<std::string> file_hex(const std::filesystem::path& path);

// The digest of the file open as `file`: the bytes of the size its
// descriptor gave when it was opened (files::read_chunks), the bytes a size
// check of it saw.  Errors name `path`.
Result<std::string> file_hex(const files::RegularFile& file, const std::filesystem::path& path);

}  // namespace kova::sha256
