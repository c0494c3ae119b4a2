// The coverage report of an uncertainty run, turned into one Python dict whose
// keys say what was perturbed, what was left out and why.
#include "kova_python/data_uncertainty_info.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace py = kova_python::bind;
namespace unc_info = kova_transmute::uncertainty_info;

namespace kova_python::data_uncertainty {
namespace {

using Entries = py::Dict<std::string, py::Object>;

std::string pair_key(const std::pair<std::string, std::string>& k) { return k.first + " " + k.second; }

template <typename V>
py::Object names(const std::set<std::string, V>& s) {
  return py::to_py(std::vector<std::string>(s.begin(), s.end()));
}

py::Object repair_dict(const kova_transmute::covariance_sample::Repair& r) {
  Entries channels;
  channels.items.reserve(r.channels.size());
  for (const auto& c : r.channels) {
    Entries ch;
    ch.items.emplace_back("evaluated_variance", py::to_py(c.evaluated_variance));
    // The evaluated sigma exists only for a non-negative stated variance.
    std::optional<double> sigma;
    if (c.evaluated_variance >= 0.0) sigma = std::sqrt(c.evaluated_variance);
    ch.items.emplace_back("evaluated_sigma", py::to_py(sigma));
    ch.items.emplace_back("sampled_sigma", py::to_py(c.sampled_sigma));
    // What the eigenvalue clip alone would have sampled, before the channel
    // was rescaled to its stated sigma.
    ch.items.emplace_back("clipped_sigma", py::to_py(c.clipped_sigma));
    channels.items.emplace_back(c.kind, py::to_py(std::move(ch)));
  }
  Entries d;
  d.items.emplace_back("nuclide", py::to_py(r.nuclide));
  d.items.emplace_back("spectrum", py::to_py(static_cast<std::uint64_t>(r.spectrum)));
  d.items.emplace_back("lambda_min", py::to_py(r.lambda_min));
  d.items.emplace_back("lambda_max", py::to_py(r.lambda_max));
  d.items.emplace_back("clipped_fraction", py::to_py(r.clipped_fraction));
  d.items.emplace_back("correlation_lambda_min", py::to_py(r.correlation_lambda_min));
  d.items.emplace_back("channels", py::to_py(std::move(channels)));
  return py::to_py(std::move(d));
}

// Keys of the report's maps as dict keys: names as they are, a pair as
// "a b", a triple as "a b c", (nuclide, MT) as "nuclide MT<n>".
std::string key_text(const std::string& k) { return k; }
std::string key_text(const std::pair<std::string, std::string>& k) { return pair_key(k); }
std::string key_text(const std::tuple<std::string, std::string, std::string>& k) {
  return fmt::format("{} {} {}", std::get<0>(k), std::get<1>(k), std::get<2>(k));
}
std::string key_text(const std::pair<std::string, std::int32_t>& k) { return fmt::format("{} MT{}", k.first, k.second); }

// Values inside the report's maps: a set of pairs as a list of two-item
// lists, a set of names as a list, anything else as it converts.
template <typename V>
py::Object entry_value(const V& v) {
  return py::to_py(v);
}
py::Object entry_value(const std::set<std::pair<std::string, std::string>>& s) {
  std::vector<std::vector<std::string>> pairs;
  pairs.reserve(s.size());
  for (const auto& [a, b] : s) pairs.push_back({a, b});
  return py::to_py(std::move(pairs));
}
py::Object entry_value(const std::set<std::string>& s) { return names(s); }

// One field of the report as a Python value.
template <typename V>
py::Object report_value(const V& v) {
  return py::to_py(v);
}
py::Object report_value(const std::set<std::string>& s) { return names(s); }
// Channels as "nuclide kind".
py::Object report_value(const std::set<std::pair<std::string, std::string>>& s) {
  std::vector<std::string> channels;
  for (const auto& k : s) channels.push_back(pair_key(k));
  return py::to_py(std::move(channels));
}
// A sorted map as a dict in key order.
template <typename K, typename V>
py::Object report_value(const std::map<K, V>& m) {
  Entries d;
  d.items.reserve(m.size());
  for (const auto& [k, v] : m) d.items.emplace_back(key_text(k), entry_value(v));
  return py::to_py(std::move(d));
}
// Integer keys stay integers.
py::Object report_value(const std::map<std::int64_t, std::uint64_t>& m) {
  py::Dict<std::int64_t, std::uint64_t> layouts;
  for (const auto& [k, v] : m) layouts.items.emplace_back(k, v);
  return py::to_py(std::move(layouts));
}
py::Object report_value(const std::vector<kova_transmute::covariance_sample::Repair>& repairs) {
  std::vector<py::Object> out;
  out.reserve(repairs.size());
  for (const auto& r : repairs) out.push_back(repair_dict(r));
  return py::to_py(std::move(out));
}

}  // namespace

py::Object info_to_dict(const unc_info::Info& info) {
  Entries d;
  std::apply([&](const auto&... f) { (d.items.emplace_back(f.key, report_value(info.*f.member)), ...); },
             unc_info::Info::fields());
  d.items.emplace_back("has_gaps", py::to_py(info.has_gaps()));
  return py::to_py(std::move(d));
}

}  // namespace kova_python::data_uncertainty
