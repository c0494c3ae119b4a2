// The checksum that closes a pickled TransmutationResults (from format
// version 2 on): CRC-32C of every byte before it, as 4 bytes little-endian.
// The layout itself is described in results_state_format.hpp, its writer and
// reader in results_state_write.cpp and results_state_read.cpp.
//
// The tables are built at compile time; crc32c continues a running CRC, so
// crc32c(a + b) == crc32c(b, crc32c(a)).
#include "kova_transmute/run/results_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "results_state_format.hpp"

namespace kova_transmute::results_state {
namespace {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) by slices of eight
// bytes.
struct Crc32cTables {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  constexpr Crc32cTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t s = 1; s < 8; ++s)
      for (std::uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xffu];
  }
};
constexpr Crc32cTables CRC32C;

}  // namespace

std::string detail::trailer(std::uint32_t crc) {
  std::string out(CHECKSUM_BYTES, '\0');
  for (std::size_t i = 0; i < CHECKSUM_BYTES; ++i) out[i] = static_cast<char>((crc >> (8 * i)) & 0xffu);
  return out;
}

std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc) {
  const auto& t = CRC32C.t;
  std::uint32_t c = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    v ^= c;
    c = t[7][v & 0xffu] ^ t[6][(v >> 8) & 0xffu] ^ t[5][(v >> 16) & 0xffu] ^ t[4][(v >> 24) & 0xffu] ^
        t[3][(v >> 32) & 0xffu] ^ t[2][(v >> 40) & 0xffu] ^ t[1][(v >> 48) & 0xffu] ^ t[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xffu];
  return ~c;
}

}  // namespace kova_transmute::results_state
