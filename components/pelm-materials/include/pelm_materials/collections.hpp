#pragma once
// Collections of published material compositions compiled into the library.
//
// A collection is a text table, one material per line:
//   number|name|density g/cm3|formula|composition
// where the composition is white-space separated "<key> <atom fraction>"
// pairs; a key is an element symbol (natural element, expanded by natural
// abundance) or a nuclide name with a mass number.  Lines starting with '#'
// and blank lines are skipped.
//
// Entries borrow their texts from the table, which must outlive them (the
// embedded tables live for the whole process).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_materials/material.hpp"

namespace pelm_materials::collections {

struct CollectionEntry {
  std::uint32_t number = 0;
  std::string_view name;
  double density = 0.0;  // g/cm3
  std::optional<std::string_view> formula;
  // (element symbol or nuclide name, atom fraction) in row order.
  std::vector<std::pair<std::string_view, double>> composition;

  // The material of this row: elements spread over their natural nuclides by
  // abundance, atom fractions, g/cm3, named after the row, its nuclides listed
  // in row order.
  kova::Result<material::Material> to_material() const;
};

// Every data row of `table`, in order; the first malformed row stops it with
// a message naming the row.
kova::Result<std::vector<CollectionEntry>> parse_table(std::string_view table);

// Names of the entries whose name contains `query`, ignoring letter case
// (full Unicode lower-casing); in table order.  An empty query matches all.
std::vector<std::string_view> search(std::span<const CollectionEntry> entries, std::string_view query);

// The material of the entry named exactly `name`; otherwise a "did you mean"
// message naming `collection` (or, with no suggestion, the entry count).
kova::Result<material::Material> material(std::span<const CollectionEntry> entries, std::string_view name,
                                          std::string_view collection);

}  // namespace pelm_materials::collections
