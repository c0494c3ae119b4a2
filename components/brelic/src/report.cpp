// The text form of a clearance result, as a user sees it when printing one,
// and the warnings a call gives about what its results leave out.

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "brelic/fmt.hpp"
#include "brelic/index.hpp"
#include "kova/common/text.hpp"

namespace brelic::index {

namespace {

// Rows of the table: the largest contributions only.
constexpr std::size_t MAX_ROWS = 10;

double lookup(const Pairs& pairs, const std::string& name, double absent) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return absent;
}

// How many uncovered nuclides a sentence names before it counts the rest.
constexpr std::size_t NAMED = 5;

// "a", "a and b", "a, b, c, d, e and 3 more".
std::string listed(const Pairs& items) {
  std::vector<std::string> names;
  for (const auto& [name, value] : items) names.push_back(name);
  return kova::text::prose_list(names, NAMED);
}

double total_activity(const ClearanceResult& r) {
  double total = 0;
  for (const auto& [_, v] : r.activities) total += v;
  return total;
}

// "Al26 is", "Ag108 and Ag110 are".
std::string subject(const ClearanceResult& r) {
  return listed(r.uncovered) + (r.uncovered.size() == 1 ? " is" : " are");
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
    // The index leaves that activity out: a result that reads clearable says
    // nothing about it.
    if (os && !r.out_of_scope)
      os << ::fmt::format("\n  the material clears only if {} cleared by other means", subject(r));
  }
  return os;
}

std::optional<std::string> uncovered_warning(std::span<const ClearanceResult> results) {
  // Sets that leave out the same nuclides with the same shares share a line.
  struct Line {
    std::string left_out;  // "Al26 (100%)"
    std::string subject;   // "Al26 is"
    std::size_t count = 0;
    std::vector<std::string> sets;
  };
  std::vector<Line> lines;
  for (const auto& r : results) {
    if (r.uncovered.empty() || r.out_of_scope) continue;
    const double total = total_activity(r);
    auto share = [&](double amount) { return fmt::g(3, total > 0 ? amount / total * 100 : 0.0) + "%"; };
    // The first share says what it is a share of.
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < std::min(r.uncovered.size(), NAMED); ++i)
      parts.push_back(::fmt::format("{} ({}{})", r.uncovered[i].first, share(r.uncovered[i].second),
                                    i == 0 ? " of the activity" : ""));
    if (r.uncovered.size() > NAMED) {
      double rest = 0;
      for (std::size_t i = NAMED; i < r.uncovered.size(); ++i) rest += r.uncovered[i].second;
      parts.push_back(::fmt::format("{} more ({})", r.uncovered.size() - NAMED, share(rest)));
    }
    const std::string left_out = kova::text::prose_list(parts);
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.left_out == left_out; });
    if (it == lines.end()) it = lines.insert(lines.end(), Line{left_out, subject(r), r.uncovered.size(), {}});
    it->sets.push_back(r.limit_set);
  }
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (const auto& l : lines) {
    const bool one = l.sets.size() == 1;
    const std::string sets = kova::text::prose_list(l.sets);
    if (!out.empty()) out += "\n";
    out += ::fmt::format(
        "the clearance {} against {} {} out {}, which {} no limit in {}: the material clears only if {} cleared by "
        "other means",
        one ? "index" : "indices", sets, one ? "leaves" : "leave", l.left_out, l.count == 1 ? "has" : "have",
        one ? "the set" : "these sets", l.subject);
  }
  return out;
}

std::optional<std::string> metal_warning(std::span<const ClearanceResult> results) {
  // Sets that hold activated-metal limits for the same nuclides share a line.
  struct Line {
    std::vector<std::string> nuclides;
    std::vector<std::string> sets;
  };
  std::vector<Line> lines;
  for (const auto& r : results) {
    if (r.metal_limit_unused.empty()) continue;
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const Line& l) { return l.nuclides == r.metal_limit_unused; });
    if (it == lines.end()) it = lines.insert(lines.end(), Line{r.metal_limit_unused, {}});
    it->sets.push_back(r.limit_set);
  }
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (const auto& l : lines) {
    const bool one = l.sets.size() == 1;
    if (!out.empty()) out += "\n";
    out += ::fmt::format(
        "the clearance {} against {} {} without {} activated-metal {} for {}: if the material is activated metal, "
        "pass metal=True",
        one ? "index" : "indices", kova::text::prose_list(l.sets), one ? "is" : "are", one ? "the set's" : "these sets'",
        l.nuclides.size() == 1 && one ? "limit" : "limits", kova::text::prose_list(l.nuclides));
  }
  return out;
}

std::string to_string(const ClearanceResult& r) {
  std::ostringstream os;
  os << r;
  return os.str();
}

}  // namespace brelic::index
