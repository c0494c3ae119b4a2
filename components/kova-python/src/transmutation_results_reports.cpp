// TransmutationResults: the reports of a run: the isomeric branching of each
// schedule step and what the branching rule did, the routes that made a
// product, and what self-shielding did for a material.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "transmutation_results_query.hpp"

namespace kova_python::transmutation_results {
namespace {

py::Object branching_report(const kova_transmute::branching_rule::BranchingReport& report) {
  auto channels = list_of(report.channels, [](const auto& c) {
    auto states = list_of(c.states, [](const auto& s) {
      Entries st;
      put(st, "target", s.target);
      put(st, "lfs", s.lfs);
      put(st, "level_route", s.level_route);
      put(st, "level_energy_difference", s.level_energy_difference);
      put(st, "share", s.share);
      return py::to_py(std::move(st));
    });
    Entries ch;
    put(ch, "parent", c.parent);
    put(ch, "reaction", c.reaction);
    put(ch, "mt", c.mt);
    put(ch, "file", c.file);
    put(ch, "representation", c.representation);
    put(ch, "complete", c.complete);
    put(ch, "completeness_source", c.completeness_source);
    put(ch, "denominator", c.denominator);
    put(ch, "states", std::move(states));
    put(ch, "removal_share", c.removal_share);
    put(ch, "clipped_share", c.clipped_share);
    put(ch, "extrapolated_share", c.extrapolated_share);
    put(ch, "own_total_excess", c.own_total_excess);
    put(ch, "normalisation", c.normalisation);
    return py::to_py(std::move(ch));
  });
  auto dropped = list_of(report.dropped, [](const auto& x) {
    Entries dr;
    put(dr, "parent", x.parent);
    put(dr, "reaction", x.reaction);
    put(dr, "target", x.target);
    put(dr, "reason", x.reason);
    put(dr, "removal_share", x.removal_share);
    return py::to_py(std::move(dr));
  });
  std::vector<std::pair<std::string, double>> unmodelled;
  unmodelled.reserve(report.unmodelled_mt5.size());
  for (const auto& u : report.unmodelled_mt5) unmodelled.emplace_back(u.nuclide, u.share);
  Entries d;
  put(d, "channels", std::move(channels));
  put(d, "dropped", std::move(dropped));
  put(d, "unmodelled_mt5", std::move(unmodelled));
  return py::to_py(std::move(d));
}

py::Object shielding_info(const kova_transmute::self_shielding::ShieldingInfo& info) {
  std::vector<std::string> shielded = info.shielded;
  std::sort(shielded.begin(), shielded.end());
  shielded.erase(std::unique(shielded.begin(), shielded.end()), shielded.end());
  Entries d;
  put(d, "method", info.method);
  put(d, "chord_cm", info.chord_cm);
  put(d, "shielded", std::move(shielded));
  put(d, "not_shielded", info.not_shielded);
  put(d, "strongest_factor", info.strongest_factor);
  put(d, "would_shield", info.would_shield);
  return py::to_py(std::move(d));
}

constexpr const char* GET_ISOMERIC_BRANCHING_DOC =
    "The reaction channels of schedule step `step` that split over more than one final state, most "
    "produced first.";

auto get_isomeric_branching(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
    auto channels = r.get_isomeric_branching(q.id, index);
    if (!channels) return py::none();
    return list_of(*channels, [](auto& c) {
      Entries d;
      put(d, "parent", std::move(c.parent));
      put(d, "reaction", std::move(c.reaction));
      put(d, "production", c.production);
      put(d, "split", std::move(c.split));
      return py::to_py(std::move(d));
    });
  });
}

constexpr const char* GET_BRANCHING_REPORT_DOC =
    "What the isomeric-branching rule did at schedule step `step`: \"channels\", \"dropped\" and "
    "\"unmodelled_mt5\".";

auto get_branching_report(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
    const auto* report = r.get_branching_report(q.id, index);
    return report ? branching_report(*report) : py::none();
  });
}

constexpr const char* GET_PRODUCTION_ROUTES_DOC =
    "The routes that made `product` during schedule step `step`, largest share first, each as "
    "{\"route\", \"steps\", \"share\", \"production\"}.\n\n"
    "A route starts with a reaction of a nuclide present at the start of the step and follows at "
    "most `reaction_depth` reactions and `decay_depth` further links (decays, or reactions when "
    "reactions are left); `reaction_depth + decay_depth` may be at most 64. Light nuclides released "
    "by a reaction or a decay (H3 from (n,t) or (n,nt), He4 from an alpha decay) are products too. "
    "A reaction link delivers its rate times the step's length; a decay link delivers the share of "
    "its intermediate that decays within the step, taken as formed at a constant rate: "
    "1 - (1 - exp(-lambda T))/(lambda T). \"production\" is in atoms per barn-cm.\n\n"
    "The routes multiply with every link, so a deep search takes a while; Ctrl-C stops it. A search "
    "that would record more than 1,000,000 routes (or 4,000,000 links in all), or follow more than "
    "4,000,000,000 links, raises ValueError: ask with smaller depths.\n\n"
    "The routes are the product's gross production over the step, reckoned from the densities at "
    "the start of the step and to first order in the parent's burn-up. They add up to the product's "
    "gain over the step only for a stable product at low burn-up: a radioactive product's routes "
    "exceed its gain by what of it decays within the step (Fe-59 made over 100 days: by 97 %), and "
    "a stable product's by its parent's burn-up over the step (for a product made directly, by about "
    "half the share of the parent burnt up).";

// The bounds the docstring names.
static_assert(res::RouteBounds{}.routes == 1'000'000 && res::RouteBounds{}.links == 4'000'000 &&
              res::RouteBounds{}.followed == 4'000'000'000);

auto get_production_routes(PyObject* self, py::Args& a) {
  const auto q = Query(a).nuclide("product").step();
  const auto reaction_depth = a.get<std::uint64_t>("reaction_depth");
  const auto decay_depth = a.get<std::uint64_t>("decay_depth");
  if (reaction_depth > kova_transmute::results::MAX_ROUTE_LINKS ||
      decay_depth > kova_transmute::results::MAX_ROUTE_LINKS - reaction_depth) {
    py::raise(PyExc_ValueError,
              "reaction_depth + decay_depth must be at most {}, got {} + {}: a route longer than "
              "that carries nothing measurable and the search grows with it",
              kova_transmute::results::MAX_ROUTE_LINKS, reaction_depth, decay_depth);
  }
  return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
    // The paths multiply with every link, so a deep search takes a while:
    // Ctrl-C stops it, and one beyond its bounds is refused (ValueError).
    auto routes = py::unwrap(py::interruptible_holding_gil(
        [&] { return r.get_production_routes(q.id, q.name, index, reaction_depth, decay_depth); }));
    if (!routes) return py::none();
    return list_of(*routes, [](const auto& route) {
      std::vector<std::tuple<std::string, std::string, std::string>> links;
      links.reserve(route.links.size());
      for (const auto& l : route.links) links.emplace_back(l.parent, l.kind, l.target);
      Entries d;
      put(d, "route", route.text());
      put(d, "steps", std::move(links));
      put(d, "share", route.share);
      put(d, "production", route.production);
      return py::to_py(std::move(d));
    });
  });
}

constexpr const char* GET_SELF_SHIELDING_INFO_DOC =
    "What self-shielding did for the material, as a dict:\n\n"
    "    method, chord_cm: how the shielded flux was found and the lump's mean chord 4V/S in cm (None\n"
    "        on a dilute run, one given neither a self-shielding shape nor a chord).\n"
    "    shielded: the nuclides whose rates took the shielded flux; not_shielded: nuclide -> why not.\n"
    "    strongest_factor: the smallest shielded over dilute group rate of any reaction (None on a\n"
    "        dilute run).\n"
    "    would_shield: on a dilute run only, nuclide -> its dilute-run indicator where below 0.99: the\n"
    "        smallest, over its reactions, of the rate under a flux dipped as 1 / (1 + N sigma x 1 cm)\n"
    "        (N the nuclide's atom density, sigma the reaction's cross section: a fixed background of\n"
    "        1/cm) over the rate under the field as given.  It knows no geometry, so it is the same for\n"
    "        a lump of 1 mm3 and of 1 L: a sign that shielding may matter, not the factor of any lump\n"
    "        (give self_shielding_shape or self_shielding_chord for that).";

auto get_self_shielding_info(PyObject* self, py::Args& a) {
  const auto q = Query(a);
  return held(self, q, [&](const Store& r) {
    const auto* info = r.get_self_shielding_info(q.id);
    return info ? shielding_info(*info) : py::none();
  });
}

}  // namespace

void detail::add_report_members(detail::ResultsClass& c) {
  c.method("get_isomeric_branching($self, material_id: int, step: int) -> list[dict] | None",
           GET_ISOMERIC_BRANCHING_DOC,
           [](PyObject* self, py::Args& a) { return get_isomeric_branching(self, a); });
  c.method("get_branching_report($self, material_id: int, step: int) -> dict | None", GET_BRANCHING_REPORT_DOC,
           [](PyObject* self, py::Args& a) { return get_branching_report(self, a); });
  c.method("get_production_routes($self, material_id: int, product: str, step: int, reaction_depth: int = 1, "
           "decay_depth: int = 3) -> list[dict] | None",
           GET_PRODUCTION_ROUTES_DOC,
           [](PyObject* self, py::Args& a) { return get_production_routes(self, a); });
  c.method("get_self_shielding_info($self, material_id: int) -> dict | None", GET_SELF_SHIELDING_INFO_DOC,
           [](PyObject* self, py::Args& a) { return get_self_shielding_info(self, a); });
}

}  // namespace kova_python::transmutation_results
