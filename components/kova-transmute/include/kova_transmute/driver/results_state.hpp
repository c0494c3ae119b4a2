#pragma once
// The pickled state of a TransmutationResults: the whole results record as a
// versioned little-endian byte string, read back with every length, index and
// tag checked against what is left.  The compositions carry their defining
// fields; the nuclear data the initial compositions had loaded are named (nuclide,
// directory, load scope) and read again, so reaction-rate spectra still answer.
#include <string>
#include <string_view>

#include "kova/common/error.hpp"
#include "kova_transmute/driver/results.hpp"

namespace kova_transmute::results_state {

std::string encode(const kova_transmute::results::TransmutationResults& results);

// The results `state` holds, or a message naming what is malformed in it.
kova::Result<kova_transmute::results::TransmutationResults> decode(std::string_view state);

}  // namespace kova_transmute::results_state
