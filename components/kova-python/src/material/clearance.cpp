// kova._core.ClearanceResult and Material.clearance_index /
// Material.clearance_indices: a material's current inventory against the
// built-in regulatory limit sets.
#include "kova_python/material/clearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <kova_python/module.hpp>

#include "brelic/inventory.hpp"
#include "brelic/limits.hpp"
#include "brelic/nuclide.hpp"
#include "kova/common/text.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/material/material.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::clearance {
namespace {

using brelic::index::ClearanceResult;
using brelic::index::Pairs;

// Binds brelic's clearance assessment to Python. A material becomes a brelic inventory, with
// half-lives taken from the configured chain, and is assessed against one or several limit sets.
// Each brelic ClearanceResult is wrapped in PyClearanceResult, whose properties, dominant,
// assessed_activity and to_dict read it. Both Material methods keep one order: read options,
// resolve the chain, build the inventory, assess, raise on error, then emit UserWarnings for
// incomplete or unavailable sets, uncovered activity, skipped metal limits and nuclides unknown to
// the chain. brelic errors become KeyError for an unknown set and ValueError otherwise.
brelic::index::Options options_from(py::Args& a) {
  brelic::index::Options options;
  // The three keyword options map one to one onto brelic's Options; any other Options field keeps
  // its default.
  options.metal = a.get<bool>("metal");
  options.apply_default_limit = a.get<bool>("apply_default_limit");
  options.exclude_daughters = a.get<bool>("exclude_daughters");
  return options;
}

py::Dict<std::string, double> pairs_dict(const Pairs& pairs) {
  py::Dict<std::string, double> d;
  // Pairs are copied in sequence, so the order brelic gives (largest first for the ranked maps)
  // carries into the Python dict.
  d.items.assign(pairs.begin(), pairs.end());
  return d;
}

py::Dict<std::string, std::string> text_pairs_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
  py::Dict<std::string, std::string> d;
  d.items.assign(pairs.begin(), pairs.end());
  return d;
}

double lookup(const Pairs& pairs, const std::string& name) {
  // A name listed twice counts with its later value, as in the dicts.
  double value = 0.0;
  for (const auto& [n, v] : pairs)
    if (n == name) value = v;
  return value;
}

// An empty uncovered list sums to 0.
double uncovered_activity(const ClearanceResult& r) {
  double sum = 0.0;
  for (const auto& [_, v] : r.uncovered) sum += v;
  return sum;
}

// Keys go in this fixed order; uncovered_activity is not included.
py::Object to_dict(const ClearanceResult& r) {
  py::Dict<std::string, py::Object> d;
  auto put = [&](const char* key, py::Object value) { d.items.emplace_back(key, std::move(value)); };
  put("limit_set", py::to_py(r.limit_set));
  put("material", py::to_py(r.material_name));
  put("index", py::to_py(r.index));
  put("threshold", py::to_py(r.threshold));
  put("units", py::to_py(std::string(brelic::material::to_string(r.units))));
  // clearable and uncovered_fraction are computed by the result's own methods at this point rather
  // than stored.
  put("clearable", py::to_py(r.clearable()));
  put("out_of_scope", py::to_py(r.out_of_scope));
  put("by_nuclide", py::to_py(pairs_dict(r.by_nuclide)));
  put("activities", py::to_py(pairs_dict(r.activities)));
  put("limits_used", py::to_py(pairs_dict(r.limits_used)));
  put("defaulted", py::to_py(r.defaulted));
  put("excluded", py::to_py(text_pairs_dict(r.excluded)));
  put("credited", py::to_py(pairs_dict(r.credited)));
  put("uncovered", py::to_py(pairs_dict(r.uncovered)));
  put("unlimited", py::to_py(r.unlimited));
  put("uncovered_fraction", py::to_py(r.uncovered_fraction()));
  return py::to_py(std::move(d));
}

// "Quarda (72 of 81 entries)"
std::string coverage(const brelic::limits::LimitSet& set) {
  // A set whose source entry count is unknown shows 0 for it, e.g. "X (72 of 0 entries)".
  return fmt::format("{} ({} of {} entries)", set.name, set.entries_embedded, set.entries_in_source.value_or(0));
}

// One UserWarning per call: the incomplete sets among those assessed, and the
// sets left out because they have no table of their own here. A warning turned
// into an error by the warnings filter is raised.
void warn_coverage(const std::vector<std::string>& incomplete, const std::vector<std::string>& unavailable) {
  std::string message;
  if (!incomplete.empty()) {
    // Singular or plural wording follows the count: one set reads "limit set is", two read "limit
    // sets are".
    message = fmt::format(
        "{} {} incomplete in this build: {}; nuclides of the missing entries are reported as uncovered or take the "
        "catch-all limit",
        incomplete.size() == 1 ? "limit set" : "limit sets", incomplete.size() == 1 ? "is" : "are",
        fmt::join(incomplete, ", "));
  }
  if (!unavailable.empty()) {
    // When both parts are present they are joined by ". " into one message, so at most one warning
    // is issued.
    if (!message.empty()) message += ". ";
    message += fmt::format("Left out, their tables are not available in this build: {}", fmt::join(unavailable, ", "));
  }
  // With nothing incomplete and nothing left out, no warning is issued.
  if (message.empty()) return;
  py::warn_user(message);
}

// One UserWarning per call for the activity the indices leave out (no limit
// of the set covers it): a result that reads clearable says nothing of it.
void warn_uncovered(std::span<const ClearanceResult> results) {
  // brelic decides whether there is anything to say; a result with no uncovered activity in any
  // set gives no text and no warning.
  if (auto text = brelic::index::uncovered_warning(results)) py::warn_user(*text);
}

// One UserWarning per call for the activated-metal limits the sets have for
// nuclides present but the call left out (`metal` off): for activated metal
// they are the limits that apply, and the index is otherwise far too low.
void warn_metal(std::span<const ClearanceResult> results) {
  // As for uncovered activity, brelic returns text only when some result has a metal limit the
  // call left out.
  if (auto text = brelic::index::metal_warning(results)) py::warn_user(*text);
}

}  // namespace

[[noreturn]] void to_py_err(const brelic::error::Error& error) {
  // Only an unknown limit set maps to KeyError; every other brelic error is a ValueError.
  if (error.kind() == brelic::error::Kind::UnknownLimitSet) py::raise(PyExc_KeyError, error.message());
  py::raise(PyExc_ValueError, error.message());
}

brelic::material::Material inventory(const pelm_materials::material::Material& material,
                                     const kova::chain::ChainMap& chain) {
  // A failure getting the atom densities is passed to py::unwrap rather than checked here.
  const auto densities = py::unwrap(material.get_atoms_per_barn_cm());
  std::vector<std::pair<std::string_view, std::optional<double>>> half_lives;
  half_lives.reserve(chain.size());
  // Every chain nuclide is listed with its optional half-life, so brelic can tell a nuclide the
  // chain marks with no half-life from one that is not in the chain.
  for (const auto& [name, nuclide] : chain) half_lives.emplace_back(name, nuclide.half_life);
  auto inv = brelic::inventory::atom_density_inventory(densities, brelic::inventory::canonical_half_lives(half_lives),
                                                       material.volume, material.name.value_or(""));
  if (!inv) py::raise(PyExc_ValueError, inv.error().message());
  return std::move(*inv);
}

py::ClassDef<PyClearanceResult> PyClearanceResult::python_class() {
  using Self = PyClearanceResult;
  return py::ClassDef<Self>(
             "ClearanceResult",
             "One clearance assessment: a material's inventory against one regulatory limit set.\n"
             "\n"
             "The index is the sum over nuclides of activity divided by limit, in the set's units;\n"
             "the material clears when the index stays below the threshold, or when the regulation\n"
             "leaves it out of scope.  Made by Material.clearance_index and\n"
             "Material.clearance_indices; immutable.")
      .property("limit_set", "str", "Name of the limit set assessed against.",
                [](const Self& s) { return s.value.limit_set; })
      .property("index", "float", "The sum of activity-to-limit ratios.", [](const Self& s) { return s.value.index; })
      .property("threshold", "float", "The value the index must stay below, normally 1.",
                [](const Self& s) { return s.value.threshold; })
      .property("units", "str", "Activity unit of the comparison ('Bq', 'Bq/g', 'Ci/m3', ...).",
                [](const Self& s) { return std::string(brelic::material::to_string(s.value.units)); })
      .property("clearable", "bool",
                "Whether the index is below the threshold, or the material is out of scope.  The\n"
                "index leaves out `uncovered` activity: with some, the material clears only if those\n"
                "nuclides are cleared by other means.",
                [](const Self& s) { return s.value.clearable(); })
      .property("out_of_scope", "bool",
                "Whether the regulation excludes the material outright (for the UK sets: every\n"
                "radionuclide present is shorter lived than 100 s).",
                [](const Self& s) { return s.value.out_of_scope; })
      .property("by_nuclide", "dict[str, float]", "Each nuclide's contribution to the index, largest first.",
                [](const Self& s) { return pairs_dict(s.value.by_nuclide); })
      .property("activities", "dict[str, float]", "Each nuclide's activity in `units`, largest first.",
                [](const Self& s) { return pairs_dict(s.value.activities); })
      .property("limits_used", "dict[str, float]",
                "The limit applied to each nuclide after any metal, per-gram, dynamic or\n"
                "secular-equilibrium adjustment.",
                [](const Self& s) { return pairs_dict(s.value.limits_used); })
      .property("defaulted", "list[str]", "Nuclides that took the set's catch-all limit.",
                [](const Self& s) { return s.value.defaulted; })
      .property("excluded", "dict[str, str]",
                "Nuclide -> why its activity was left out (a parent's limit already accounts for it).",
                [](const Self& s) { return text_pairs_dict(s.value.excluded); })
      .property("credited", "dict[str, float]",
                "Nuclide -> activity a parent accounted for, where the parent covers only part of it.",
                [](const Self& s) { return pairs_dict(s.value.credited); })
      .property("uncovered", "dict[str, float]", "Activity present with no limit and no catch-all.",
                [](const Self& s) { return pairs_dict(s.value.uncovered); })
      .property("unlimited", "list[str]",
                "Nuclides present on which the set places no limit: those it names as unlimited, and in\n"
                "the waste-class sets of 10 CFR 61.55 (NRC_*) every nuclide the class gives no limit,\n"
                "since such a nuclide does not count towards the class.",
                [](const Self& s) { return s.value.unlimited; })
      .property("uncovered_activity", "float", "The sum of the uncovered activities.",
                [](const Self& s) { return uncovered_activity(s.value); })
      .property("uncovered_fraction", "float",
                "The uncovered activity as a fraction of the total activity (0 when there is none).",
                [](const Self& s) { return s.value.uncovered_fraction(); })
      .property("material_name", "str", "The material's name (\"\" when it has none).",
                [](const Self& s) { return s.value.material_name; })
      .method("dominant($self, count: int = 10) -> list[tuple[str, float]]",
              "The `count` largest contributions to the index as (nuclide, contribution), largest\n"
              "first.",
              [](const Self& s, py::Args& a) {
                // Asking for more contributions than exist is clamped: count 10 with 4
                // contributing nuclides returns all 4.
                const auto count = a.get<std::uint64_t>("count");
                const auto& all = s.value.by_nuclide;
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, all.size()));
                return Pairs(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
              })
      .method("assessed_activity($self, nuclide: str) -> float",
              "The activity charged to `nuclide`: its activity less what a parent accounted for (0\n"
              "for a nuclide the result does not hold).  The name is read as the limit tables' names\n"
              "are (\"Co60\", \"Co-60\", \"co 60\", \"Tc99m\"); one that cannot be read raises ValueError.",
              [](const Self& s, py::Args& a) {
                const auto given = a.get<std::string>("nuclide");
                auto nuclide = brelic::nuclide::normalise(given);
                if (!nuclide) py::raise(PyExc_ValueError, nuclide.error().message());
                // Activity less what a parent was credited, each 0 when absent: activity 5 with 2
                // credited gives 3.
                return lookup(s.value.activities, *nuclide) - lookup(s.value.credited, *nuclide);
              })
      .method("to_dict($self) -> dict",
              "The result as a JSON-serialisable dict (every attribute but uncovered_activity; the\n"
              "material's name under \"material\").",
              [](const Self& s) { return to_dict(s.value); })
      .str([](const Self& s) { return brelic::index::to_string(s.value); })
      .repr([](const Self& s) {
        // The repr shows the index in kova::text::plain form and clearable as a Python-style True
        // or False.
        return fmt::format("ClearanceResult('{}', index={}, clearable={})", s.value.limit_set,
                           kova::text::plain(s.value.index), s.value.clearable() ? "True" : "False");
      });
}

}  // namespace kova_python::material::clearance

namespace kova_python::material::material {

void detail::add_clearance_members(MaterialClass& c) {
  using clearance::PyClearanceResult;
  c.method(
       "clearance_index($self, limit_set: str, *, metal: bool = False, apply_default_limit: bool = True, "
       "exclude_daughters: bool = True) -> ClearanceResult",
       "The clearance index of the material's current inventory against one built-in limit set.\n"
       "\n"
       "Half-lives come from the configured transmutation chain, so a nuclide the chain calls\n"
       "stable has no activity (one it does not know at all is taken as stable, with a\n"
       "UserWarning naming it); stable nuclides still count towards the mass.  `metal` applies the set's activated-metal limits (pass it for activated metal:\n"
       "without it, a set that has such a limit for a nuclide present gives a UserWarning naming\n"
       "the nuclide), `apply_default_limit` gives unlisted nuclides the set's catch-all limit,\n"
       "and `exclude_daughters` leaves out the daughters a parent's limit already covers (off:\n"
       "they are charged in full).  A set in total activity (Bq) needs the material's volume.\n"
       "An unknown set name raises KeyError; a set without a table of its own in this build\n"
       "raises ValueError, and an incomplete one gives a UserWarning with the number of entries\n"
       "embedded.  Activity no limit of the set covers is left out of the index (see\n"
       "`uncovered`): a UserWarning names those nuclides and their share of the activity, since\n"
       "the material then clears only if they are cleared by other means.  The waste classes of\n"
       "10 CFR 61.55 (NRC_*) are the exception: a nuclide a class gives no limit does not count\n"
       "towards it, so it is `unlimited`, not uncovered.",
       [](const PyMaterial& self, py::Args& a) {
         const auto name = a.get<std::string>("limit_set");
         const auto options = clearance::options_from(a);
         // The chain is resolved first because the inventory's half-lives and the unknown-nuclide
         // warning both come from it.
         const auto chain = chain_source::resolve_chain();
         const auto inv = clearance::inventory(self.value, chain_source::nuclides_of(chain));
         auto set = brelic::limits::get_limit_set(name);
         // This raises through to_py_err, so *set below is dereferenced only for a set that was
         // found.
         if (!set) clearance::to_py_err(set.error());
         auto result = brelic::index::clearance_index(inv, *set, options);
         if (!result) clearance::to_py_err(result.error());
         // The single-set call names only this set when it is incomplete and never lists
         // unavailable sets.
         if ((*set)->incomplete()) clearance::warn_coverage({clearance::coverage(**set)}, {});
         // The one result is viewed as a span of one, so the same warning helpers serve both
         // methods.
         clearance::warn_uncovered(std::span(&*result, 1));
         clearance::warn_metal(std::span(&*result, 1));
         // The unknown-to-chain warning comes after the assessment warnings.
         detail::warn_unknown_to_chain(self.value, chain_source::nuclides_of(chain), "clearance index");
         return py::wrap(PyClearanceResult{std::move(*result)});
       })
      .method(
          "clearance_indices($self, limit_sets: list[str] | None = None, *, metal: bool = False, "
          "apply_default_limit: bool = True, exclude_daughters: bool = True) -> dict[str, ClearanceResult]",
          "Clearance results against several limit sets (None: every built-in set that has a\n"
          "table of its own in this build), keyed by set name.  A set the material cannot be\n"
          "assessed against for lack of a quantity it needs (the total-activity sets when the\n"
          "material has no volume) is left out; an unknown set name raises KeyError.  One\n"
          "UserWarning names the incomplete sets assessed and the sets left out for want of a\n"
          "table; another names, per set, the nuclides whose activity no limit of the set covers\n"
          "(left out of its index) and their share of the activity; another, without `metal`, the\n"
          "sets that have an activated-metal limit for a nuclide present.  A nuclide the chain\n"
          "does not know at all is taken as stable, with a UserWarning naming it.",
          [](const PyMaterial& self, py::Args& a) {
            const auto names = a.get<std::optional<std::vector<std::string>>>("limit_sets");
            const auto options = clearance::options_from(a);
            const auto chain = chain_source::resolve_chain();
            const auto inv = clearance::inventory(self.value, chain_source::nuclides_of(chain));
            // brelic receives the optional list as given and handles None itself.
            auto results = brelic::index::clearance_indices(inv, names, options);
            if (!results) clearance::to_py_err(results.error());
            std::vector<std::string> incomplete;
            std::vector<std::string> unavailable;
            for (const auto& r : *results) {
              // Each result's set is looked up again by name to see whether it is incomplete; a
              // failed lookup just skips the result.
              auto set = brelic::limits::get_limit_set(r.limit_set);
              if (set && (*set)->incomplete()) {
                auto text = clearance::coverage(**set);
                // The coverage text is added once, even if several results share a set.
                if (std::find(incomplete.begin(), incomplete.end(), text) == incomplete.end())
                  incomplete.push_back(std::move(text));
              }
            }
            // Sets without a table are listed only when the caller named no sets.
            if (!names) {
              for (const auto& n : brelic::limits::limit_sets()) {
                auto set = brelic::limits::get_limit_set(n);
                if (set && !(*set)->table_available) unavailable.push_back(n);
              }
            }
            clearance::warn_coverage(incomplete, unavailable);
            clearance::warn_uncovered(*results);
            clearance::warn_metal(*results);
            detail::warn_unknown_to_chain(self.value, chain_source::nuclides_of(chain), "clearance indices");
            py::Dict<std::string, py::Object> out;
            for (auto& r : *results) {
              // The key is copied before `r` is moved into the wrapper in the same call, so the
              // key never depends on argument evaluation order.
              std::string key = r.limit_set;
              out.items.emplace_back(std::move(key), py::wrap(PyClearanceResult{std::move(r)}));
            }
            return out;
          });
}

}  // namespace kova_python::material::material

// Registers ClearanceResult on the module; the Material methods are attached separately through
// add_clearance_members.
void kova_python::add_clearance_class(py::Module& m) {
  m.add_class<kova_python::material::clearance::PyClearanceResult>();
}
