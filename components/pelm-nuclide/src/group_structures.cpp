// The named group structures, parsed once from the embedded text on first use.
// Each block is a line "NAME count" and `count` ascending edges in eV; the text
// is part of the build, so a malformed block aborts rather than returns.
#include "pelm_nuclide/group_structures.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <kova/embedded/pelm_nuclide_group_structures.hpp>

#include "data/tokens.hpp"
#include "kova/common/panic.hpp"
#include "kova/common/parse.hpp"

namespace pelm_nuclide::group_structures {
namespace {

using Edges = std::array<std::vector<double>, GROUP_STRUCTURE_NAMES.size()>;

// The embedded text holds one block per structure, in the canonical order:
// a line "NAME count", then `count` edges (eV), one per line, ascending.
Edges parse_group_structures(std::string_view text) {
  Edges out;
  std::vector<std::string_view> lines;
  data::detail::for_each_line(text, [&](std::string_view line) {
    line = data::detail::trim(line);
    if (!line.empty()) lines.push_back(line);
  });
  std::size_t pos = 0;
  for (std::size_t s = 0; s < GROUP_STRUCTURE_NAMES.size(); ++s) {
    const std::string_view name = GROUP_STRUCTURE_NAMES[s];
    if (pos >= lines.size()) kova::panic("group structure {} missing from the embedded table", name);
    const auto head = data::detail::tokens(lines[pos++]);
    const auto count = head.size() == 2 ? kova::parse::integer<std::size_t>(head[1]) : std::nullopt;
    if (head.size() != 2 || head[0] != name || !count || *count > lines.size() - pos)
      kova::panic("malformed header of group structure {} in the embedded table", name);
    auto& edges = out[s];
    edges.reserve(*count);
    for (std::size_t k = 0; k < *count; ++k) {
      const auto e = kova::parse::f64(lines[pos++]);
      if (!e || !std::isfinite(*e) || (!edges.empty() && !(*e > edges.back())))
        kova::panic("malformed edge {} of group structure {} in the embedded table", k, name);
      edges.push_back(*e);
    }
  }
  return out;
}

const Edges& edges_table() {
  static const Edges table = parse_group_structures(kova::embedded::pelm_nuclide_group_structures());
  return table;
}

}  // namespace

kova::Result<std::span<const double>> get_group_structure(std::string_view name) {
  for (std::size_t s = 0; s < GROUP_STRUCTURE_NAMES.size(); ++s)
    if (GROUP_STRUCTURE_NAMES[s] == name) return std::span<const double>(edges_table()[s]);
  return kova::fail("Unknown group structure: '{}'. Available structures: {}", name,
                    fmt::join(GROUP_STRUCTURE_NAMES, ", "));
}

}  // namespace pelm_nuclide::group_structures
