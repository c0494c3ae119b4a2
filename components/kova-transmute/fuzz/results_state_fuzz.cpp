// Fuzz target of the results-state reader: the input is a pickled
// TransmutationResults.  Whatever it holds, reading must end in a record or
// an error, and a record that is read can be written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kova_transmute/run/results_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view state(reinterpret_cast<const char*>(data), size);
  auto results = kova_transmute::results_state::decode(state);
  if (!results) return 0;
  (void)kova_transmute::results_state::encode(*results);
  return 0;
}
