// Feeds arbitrary text to the ACE table reader and builds the incident-neutron
// model of every table it yields.  Any input must give a value or an error,
// never a fault or an allocation beyond what the input can describe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "endf/ace.hpp"
#include "endf/incident_neutron.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tables = endf::ace::tables_from_str(text);
  if (!tables) return 0;
  for (const auto& t : *tables) {
    (void)t.zaid();
    (void)t.data_type();
    auto model = endf::incident_neutron::IncidentNeutron::from_ace(t, true);
    if (model) (void)model->add_temperature_from_ace(t, true);
  }
  return 0;
}
