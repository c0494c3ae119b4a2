// Feeds arbitrary bytes to every reader of the clearance component: the limit
// set files, the decay tables and the nuclide-name parser. Malformed input must
// come back as an error value, never as a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brelic/decay.hpp"
#include "brelic/limits.hpp"
#include "brelic/nuclide.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)brelic::limits::parse_limit_sets_json(text);
  (void)brelic::decay::load_values(text, "fuzz.json");
  if (size < 64) (void)brelic::nuclide::normalise(text);
  return 0;
}
