// The reference-data functions of kova.data: element symbols and names,
// nuclide names, reaction names and natural abundances.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <kova_python/bind.hpp>
#include <kova_python/module.hpp>

#include "endf/reaction.hpp"
#include "kova/common/elements.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/data.hpp"
#include "pelm_nuclide/nuclide_name.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::data {
namespace {

namespace tables = pelm_nuclide::data;

// Thin wrappers used by record_dict so that optional numbers and optional pairs become either a
// Python value or None.
py::Object optional_float(const std::optional<double>& v) { return py::to_py(v); }

py::Object optional_pair(const std::optional<std::pair<double, double>>& v) {
  return py::to_py(v);
}

// One abundance record as a dict with its keys in the documented order.
py::Object record_dict(const tables::NaturalAbundanceRecord& r) {
  // The representative part is a variant: either a value with an uncertainty, or an interval. Only
  // one of the two groups gets filled, and the keys of the other group stay None.
  std::optional<double> value, uncertainty;
  std::optional<std::pair<double, double>> interval;
  if (const auto* v = std::get_if<tables::RepresentativeValue>(&r.representative)) {
    value = v->value;
    uncertainty = v->uncertainty;
  } else {
    const auto& i = std::get<tables::RepresentativeInterval>(r.representative);
    interval = std::pair{i.low, i.high};
  }
  // Turns an optional string_view into an owned optional string before conversion, giving None
  // when the field is absent.
  auto text = [](const std::optional<std::string_view>& s) {
    return py::to_py(s ? std::optional<std::string>(std::string(*s)) : std::nullopt);
  };
  // The calibration is stored as a single character and becomes a one-character string, or None.
  const std::optional<std::string> calibration =
      r.best_measurement_calibration ? std::optional<std::string>(std::string(1, *r.best_measurement_calibration))
                                     : std::nullopt;
  py::Dict<std::string, py::Object> d;
  d.items.emplace_back("representative_value", optional_float(value));
  d.items.emplace_back("representative_uncertainty", optional_float(uncertainty));
  d.items.emplace_back("representative_interval", optional_pair(interval));
  d.items.emplace_back("observed_interval", optional_pair(r.observed_interval));
  d.items.emplace_back("best_measurement", py::to_py(r.best_measurement));
  d.items.emplace_back("best_measurement_uncertainty", optional_float(r.best_measurement_uncertainty));
  d.items.emplace_back("best_measurement_coverage", text(r.best_measurement_coverage));
  d.items.emplace_back("best_measurement_calibration", py::to_py(calibration));
  d.items.emplace_back("annotations", text(r.annotations));
  return py::to_py(std::move(d));
}

}  // namespace
}  // namespace kova_python::material::data

namespace kova_python {

// Registers the reference-table functions. Each one rebuilds a Python container from its table on
// every call.
void add_data_reference_functions(py::Module& m) {
  namespace tables = pelm_nuclide::data;

  m.add(py::function(
      "natural_abundance() -> dict[str, float]",
      "Nuclide name to natural isotopic abundance (atom fraction, IUPAC 2013).",
      [] {
        // Entries come out in the table's own iteration order.
        py::Dict<std::string, double> out;
        for (const auto& [name, value] : *tables::NATURAL_ABUNDANCE)
          out.items.emplace_back(std::string(name), value);
        return out;
      }));

  m.add(py::function(
      "natural_abundance_records() -> dict[str, dict]",
      "Nuclide name to its full natural-abundance record (IUPAC 2013, Table 1): "
      "representative value or interval, observed range, best measurement with its "
      "uncertainty, coverage and calibration, and annotations.",
      [] {
        py::Dict<std::string, py::Object> out;
        for (const auto& [name, record] : *tables::NATURAL_ABUNDANCE_RECORDS)
          out.items.emplace_back(std::string(name), material::data::record_dict(record));
        return out;
      }));

  m.add(py::function(
      "split_nuclide(name: str) -> tuple[str, int, int]",
      "Split a nuclide name such as 'Fe56', 'Ta180_m1' or 'Ta180m' into (symbol, mass number, "
      "isomeric state).",
      [](py::Args& a) -> kova::Result<std::tuple<std::string, std::uint32_t, std::uint32_t>> {
        const auto name = a.get<std::string>("name");
        // When the parser rejects a name, a failed Result is returned with the offending name
        // quoted.
        const auto parsed = pelm_nuclide::nuclide_name::read(name);
        if (!parsed)
          return kova::fail(
              "{} is not a nuclide name (expected something like 'Fe56' or 'Ta180_m1')",
              kova::text::quoted(name));
        // The symbol comes from kova::elements::SYMBOLS, the same table atomic_symbol and
        // atomic_number use, so the three functions agree on spelling.
        return std::tuple{std::string(kova::elements::SYMBOLS[parsed->z]), parsed->a,
                          parsed->state};
      }));

  m.add(py::function(
      "element_nuclides() -> dict[str, list[str]]",
      "Element symbol to its naturally occurring nuclides, sorted as strings.",
      [] {
        py::Dict<std::string, std::vector<std::string>> out;
        for (const auto& [symbol, names] : *tables::ELEMENT_NUCLIDES) {
          std::vector<std::string> list(names.begin(), names.end());
          // The sort is lexical, not by mass: a three-digit mass number sorts before a two-digit
          // one with a larger first digit.
          std::sort(list.begin(), list.end());
          out.items.emplace_back(std::string(symbol), std::move(list));
        }
        return out;
      }));

  m.add(py::function(
      "element_names() -> dict[str, str]",
      "Element symbol to lower-case English element name, hydrogen to lawrencium.",
      [] {
        py::Dict<std::string, std::string> out;
        for (const auto& [symbol, name] : *tables::ELEMENT_NAMES)
          out.items.emplace_back(std::string(symbol), std::string(name));
        return out;
      }));

  m.add(py::function(
      "reaction_names() -> dict[int, str]",
      "MT number to reaction name, in ascending MT order.",
      [] {
        // Several names in REACTION_MT can share one MT number. The numbers are therefore
        // gathered, sorted and deduplicated before each one is named, so two names mapping to the
        // same MT yield a single key.
        std::vector<std::int32_t> mts;
        for (const auto& [name, mt] : *tables::REACTION_MT) mts.push_back(mt);
        std::sort(mts.begin(), mts.end());
        mts.erase(std::unique(mts.begin(), mts.end()), mts.end());
        py::Dict<std::int32_t, std::string> out;
        for (const std::int32_t mt : mts)
          if (auto name = endf::reaction::reaction_name(mt)) out.items.emplace_back(mt, std::move(*name));
        return out;
      }));
}

void add_data_atomic_functions(py::Module& m) {
  m.add(py::function(
      "atomic_symbol(z: int) -> str",
      "The element symbol of an atomic number (0 gives \"n\", the neutron).",
      [](py::Args& a) -> kova::Result<std::string> {
        // Index 0 of SYMBOLS is the neutron, so every z below the table size is accepted, and z
        // equal to the size is the first one refused.
        const auto z = a.get<std::uint32_t>("z");
        if (z >= kova::elements::SYMBOLS.size())
          return kova::fail("no element with atomic number {}", z);
        return std::string(kova::elements::SYMBOLS[z]);
      }));

  m.add(py::function(
      "atomic_number(symbol: str) -> int",
      "The atomic number of an element symbol (\"n\", the neutron, is 0).",
      [](py::Args& a) -> kova::Result<std::uint32_t> {
        const auto symbol = a.get<std::string>("symbol");
        const auto& symbols = kova::elements::SYMBOLS;
        // The search is exact and case-sensitive, so 'fe' does not match 'Fe'; the returned number
        // is the symbol's index in the table.
        const auto it = std::find(symbols.begin(), symbols.end(), symbol);
        if (it == symbols.end())
          return kova::fail("{} is not a chemical symbol", kova::text::quoted(symbol));
        return static_cast<std::uint32_t>(it - symbols.begin());
      }));
}

}  // namespace kova_python
