#pragma once
// The pickled state of a TransmutationResults: the results record as a
// versioned little-endian byte string closed by a CRC-32C of its bytes, read
// back with the checksum and every length, index and tag checked; a state
// that fails its checksum is refused whole.  States written before the
// checksum (format version 1) are still read.  The compositions carry their
// defining fields; the nuclear data the initial compositions had loaded are
// named (nuclide, directory, load scope) and read again, so reaction-rate
// spectra still answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "kova/common/error.hpp"
#include "kova_transmute/run/results.hpp"

namespace kova_transmute::results_state {

std::string encode(const kova_transmute::results::TransmutationResults& results);

// The results `state` holds, or a message naming what is malformed in it.
kova::Result<kova_transmute::results::TransmutationResults> decode(std::string_view state);

// CRC-32C of `bytes`, continuing from `crc` (0 to start).
std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace kova_transmute::results_state
