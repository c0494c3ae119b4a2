// Feeds arbitrary text to the tape splitter, the record readers and every
// section parser.  Any input must give a value or an error, never a fault or
// an allocation beyond what the input can describe.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "endf/material.hpp"
#include "endf/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The whole input as a tape, and as a material found from its first line.
  (void)endf::material::materials_from_str(text);
  const auto lines = endf::records::split_lines(text);
  std::size_t cursor = 0;
  (void)endf::material::Material::parse(lines, cursor);

  // The whole input as the text of one section of each kind.
  static constexpr std::pair<int, int> kinds[] = {
      {1, 451},  {1, 452},  {1, 455},  {1, 458},  {1, 460}, {2, 151},  {3, 1},
      {4, 2},    {5, 18},   {6, 16},   {7, 2},    {7, 4},   {7, 451},  {8, 102},
      {8, 454},  {8, 457},  {9, 16},   {10, 5},   {12, 102}, {13, 3},  {14, 4},
      {15, 18},  {23, 501}, {26, 527}, {27, 502}, {28, 533}, {32, 151}, {33, 102},
      {34, 2},   {40, 102}};
  for (const auto& [mf, mt] : kinds) (void)endf::material::parse_section(mf, mt, text);

  // Each record reader in turn from the first line.
  for (int kind = 0; kind < 5; ++kind) {
    endf::records::Reader r(lines);
    switch (kind) {
      case 0: (void)r.cont_record(); break;
      case 1: (void)r.list_record(); break;
      case 2: (void)r.tab1_record(); break;
      case 3: (void)r.tab2_record(); break;
      default: (void)r.intg_line(static_cast<std::int64_t>(size % 8)); break;
    }
  }
  // The fast field readers give exactly what their plain twins give.
  for (std::string_view line : lines) {
    const double fast = endf::records::float_endf(line);
    const double plain = endf::records::float_endf_plain(line);
    if (std::memcmp(&fast, &plain, sizeof fast) != 0) __builtin_trap();
    if (endf::records::int_endf(line) != endf::records::int_endf_plain(line)) __builtin_trap();
    for (auto [a, b] : {std::pair{66, 70}, std::pair{70, 72}, std::pair{72, 75}}) {
      const auto cf = endf::material::control_field(line, a, b);
      const auto cp = endf::material::control_field_plain(line, a, b);
      if (cf.has_value() != cp.has_value() || (cf && *cf != *cp)) __builtin_trap();
    }
  }
  return 0;
}
