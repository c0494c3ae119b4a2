// The text form of a clearance result, as a user sees it when printing one.

#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "brelic/fmt.hpp"
#include "brelic/index.hpp"

namespace brelic::index {

namespace {

// Rows of the table: the largest contributions only.
constexpr std::size_t MAX_ROWS = 10;

double lookup(const Pairs& pairs, const std::string& name, double absent) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return absent;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ClearanceResult& r) {
  std::string header = ::fmt::format("{}: index {} of {}", r.limit_set, fmt::g(4, r.index), fmt::g(6, r.threshold));
  if (!r.material_name.empty()) header = ::fmt::format("{}  {}", r.material_name, header);
  const char* status = r.out_of_scope           ? "OUT OF SCOPE (every radionuclide is short lived)"
                       : r.index < r.threshold ? "CLEARABLE"
                                               : "NOT CLEARABLE";
  os << ::fmt::format("{}  [{}]", header, status);
  if (!os) return os;

  if (!r.by_nuclide.empty()) {
    os << ::fmt::format("\n  {:<10} {:>12} {:>12} {:>8}", "nuclide", "activity", "limit", "share");
    const std::size_t rows = std::min(r.by_nuclide.size(), MAX_ROWS);
    for (std::size_t i = 0; i < rows && os; ++i) {
      const auto& [name, contribution] = r.by_nuclide[i];
      const double charged = lookup(r.activities, name, 0.0) - lookup(r.credited, name, 0.0);
      const double limit = lookup(r.limits_used, name, std::numeric_limits<double>::quiet_NaN());
      const double share = r.index == 0 ? 0.0 : contribution / r.index * 100;
      const std::string share_text = ::fmt::format("{:.1f}%", share);
      os << ::fmt::format("\n  {:<10} {:>12} {:>12} {:>7}", name, fmt::g(4, charged), fmt::g(4, limit), share_text);
    }
  }
  if (!r.uncovered.empty() && os) {
    double total = 0;
    for (const auto& [_, v] : r.activities) total += v;
    double uncovered = 0;
    for (const auto& [_, v] : r.uncovered) uncovered += v;
    const double percent = total > 0 ? uncovered / total * 100 : 0.0;
    os << ::fmt::format("\n  {} nuclide(s) with no limit, {:.2f}% of total activity", r.uncovered.size(), percent);
  }
  return os;
}

std::string to_string(const ClearanceResult& r) {
  std::ostringstream os;
  os << r;
  return os.str();
}

}  // namespace brelic::index
