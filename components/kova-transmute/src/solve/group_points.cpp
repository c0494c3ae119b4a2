// The merged walk points of one energy group.  Holds: the lists given
// ascend, so one merge pass keeps the points in order.
#include "kova_transmute/solve/group_points.hpp"

#include <algorithm>

namespace kova_transmute::group_points {

std::vector<double> group_points_after_merged(double lo, double hi, std::span<const double> first,
                                              std::span<const double> second) {
  auto inside = [&](std::span<const double> list) {
    const auto begin = std::upper_bound(list.begin(), list.end(), lo);
    const auto end = std::lower_bound(begin, list.end(), hi);
    return std::span<const double>(begin, end);
  };
  const auto a = inside(first);
  const auto b = inside(second);
  std::vector<double> out;
  out.reserve(a.size() + b.size() + 1);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && !(b[j] < a[i]))) out.push_back(a[i++]);
    else out.push_back(b[j++]);
  }
  out.push_back(hi);
  return out;
}

}  // namespace kova_transmute::group_points
