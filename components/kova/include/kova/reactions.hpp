#pragma once
// Reaction names of the chain ("(n,gamma)", "(n,2n)", ...) and their ENDF-6 MT
// numbers.  The chain, the branching table and the driver's rate maps name
// reactions by text; nuclear data addresses them by MT.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace kova::reactions {

struct ReactionRow {
  std::string_view name;
  std::int32_t mt = 0;
};

// The fixed table, 86 rows.  "fission" and "(n,fission)" both map to MT 18;
// no name occurs twice.
std::span<const ReactionRow> table();

// Reaction name -> MT; the names borrow the table's constant texts.
using Index = std::unordered_map<std::string_view, std::int32_t>;

// The process-wide index, built on first use (thread-safe) and never changed.
const Index& index();

// The MT number of a reaction name, compared byte for byte (no case folding,
// no trimming); absent for names outside the table, e.g. "(n,n')".
std::optional<std::int32_t> reaction_type_to_mt(std::string_view name);

}  // namespace kova::reactions
