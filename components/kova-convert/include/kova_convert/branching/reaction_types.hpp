#pragma once
// Reaction types of the transmutation library ("(n,gamma)", "(n,2n)", ...)
// and the ENDF-6 MT numbers each covers.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova_convert::branching {

// One reaction type: its name and MT ranges (first, last), both inclusive.
struct ReactionTypeRow {
  std::string_view name;
  std::span<const std::pair<std::int32_t, std::int32_t>> mts;
};

// The 84 reaction types, in the library's order; no MT is named twice.
std::span<const ReactionTypeRow> reaction_types();

// The names of `reaction_types()` in table order.
std::vector<std::string> reaction_type_names();

// MT -> reaction type, with MT 4 (the inelastic sum) as "(n,n')".  Each call
// builds a new map.
std::map<std::int64_t, std::string> mt_to_type();

}  // namespace kova_convert::branching
