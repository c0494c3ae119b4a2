#pragma once
// Names of neutron reactions by ENDF-6 MT number: "(n,gamma)" for MT 102,
// "(n,n3)" for the third inelastic level (MT 53), "(n,p0)" for the proton
// ground-state channel (MT 600), and so on.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace endf::reaction {

// One family of discrete-level reactions: MTs first <= MT < continuum are
// named "(n,<particle><MT - base>)"; the continuum MT has its own name.
struct LevelRange {
  std::string_view particle;
  std::int32_t first;
  std::int32_t continuum;
  std::int32_t base;
};

inline constexpr std::array<LevelRange, 7> LEVEL_RANGES = {{
    {"n", 51, 91, 50},
    {"p", 600, 649, 600},
    {"d", 650, 699, 650},
    {"t", 700, 749, 700},
    {"3He", 750, 799, 750},
    {"a", 800, 849, 800},
    {"2n", 875, 891, 875},
}};

struct MtName {
  std::int32_t mt;
  std::string_view name;
};

// Every named MT outside the discrete-level ranges, in increasing MT order.
extern const std::array<MtName, 111> MT_NAMES;

// The name of a reaction, or none when the MT has no name (0, negative, 50,
// gaps such as 26 or 150, anything above 901).
std::optional<std::string> reaction_name(std::int32_t mt);

}  // namespace endf::reaction
