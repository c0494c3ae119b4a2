// Temperature labels: the canonical form, the resolution of a requested label
// against the carried ones (exact within 1e-6 K or by whole-kelvin rounding,
// a blend between two neighbours, or an error listing what is available), and
// exact lookup.  Pure functions, callable from any thread.
#include "pelm_nuclide/temperature.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"

namespace pelm_nuclide::temperature {

std::string_view strip_k(std::string_view label) noexcept {
  std::string_view s = kova::unicode::trim_white_space(label);
  while (!s.empty() && s.back() == 'K') s.remove_suffix(1);
  return kova::unicode::trim_white_space(s);
}

std::optional<double> label_to_kelvin(std::string_view label) { return kova::parse::f64(strip_k(label)); }

std::string TemperatureError::message() const {
  struct Visitor {
    std::string operator()(const Unparseable& e) const { return fmt::format("Temperature '{}' is not a number", e.label); }
    std::string operator()(const NoTemperatures& e) const {
      return fmt::format("Temperature '{}' cannot be resolved: this nuclear data carries no temperatures", e.label);
    }
    std::string operator()(const OutOfRange& e) const {
      std::string joined;
      for (std::size_t i = 0; i < e.available.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += e.available[i];
      }
      return fmt::format(
          "Temperature '{}' ({} K) is outside the range this nuclear data covers, {} K to {} K. Available "
          "temperatures: [{}]",
          e.label, kova::text::plain(e.requested_k), kova::text::plain(e.lowest_k), kova::text::plain(e.highest_k),
          joined);
    }
  };
  return std::visit(Visitor{}, kind);
}

std::expected<TemperatureSource, TemperatureError> resolve(std::string_view requested,
                                                           std::span<const std::string> available) {
  const std::string label(strip_k(requested));
  const std::optional<double> parsed = label_to_kelvin(label);
  if (!parsed) return std::unexpected(TemperatureError{TemperatureError::Unparseable{label}});
  const double t = *parsed;

  // (kelvin, caller position) of every usable label.  A label that parses to
  // NaN or an infinity names no temperature the data could be tabulated at;
  // it takes no part, which keeps the ordering below a strict weak order.
  std::vector<std::pair<double, std::size_t>> pairs;
  pairs.reserve(available.size());
  for (std::size_t i = 0; i < available.size(); ++i) {
    const auto k = label_to_kelvin(available[i]);
    if (k && std::isfinite(*k)) pairs.emplace_back(*k, i);
  }
  if (pairs.empty()) return std::unexpected(TemperatureError{TemperatureError::NoTemperatures{label}});
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [k, pos] : pairs)
    if (std::fabs(k - t) <= 1e-6) return Exact{pos};
  // Library labels are whole kelvin: data processed at 293.6 K is stored as
  // "294", so a request that rounds to a whole-kelvin label names that label.
  if (std::isfinite(t)) {
    const double whole = std::round(t);
    for (const auto& [k, pos] : pairs)
      if (k == std::round(k) && k == whole) return Exact{pos};
  }

  const double lowest = pairs.front().first;
  const double highest = pairs.back().first;
  if (std::isnan(t) || t < lowest || t > highest) {
    TemperatureError::OutOfRange e{label, t, lowest, highest, {}};
    for (const auto& [k, pos] : pairs) {
      (void)k;
      if (e.available.empty() || e.available.back() != available[pos]) e.available.push_back(available[pos]);
    }
    return std::unexpected(TemperatureError{std::move(e)});
  }

  // lowest < t < highest here (both ends would have matched exactly), so an
  // upper pair exists and is not the first.
  const auto upper = std::find_if(pairs.begin(), pairs.end(), [t](const auto& p) { return p.first > t; });
  const auto lower = std::prev(upper);
  double fraction = 0.0;
  if (upper->first > lower->first) {
    fraction = (t - lower->first) / (upper->first - lower->first);
    if (fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
  }
  return Blend{lower->second, upper->second, fraction};
}

std::optional<std::size_t> find_label(std::string_view requested, std::span<const std::string> labels) {
  const std::string_view wanted = strip_k(requested);
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (strip_k(labels[i]) == wanted) return i;
  const auto resolved = resolve(wanted, labels);
  if (resolved && std::holds_alternative<Exact>(*resolved)) return std::get<Exact>(*resolved).index;
  return std::nullopt;
}

}  // namespace pelm_nuclide::temperature
