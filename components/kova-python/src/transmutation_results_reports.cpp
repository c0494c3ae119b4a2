// TransmutationResults: the reports of a run: the isomeric branching of each
// schedule step and what the branching rule did, the routes that made a
// product, and what self-shielding did for a material.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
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
    "The routes multiply with every link, so a deep search takes a while; Ctrl-C stops it, and the making "
    "of its answer too. A search that would record more than 1,000,000 routes (or 4,000,000 links in all), "
    "or follow more than 4,000,000,000 links (three to eight minutes of work), raises ValueError: ask with "
    "smaller depths. An answer takes about half a kilobyte a route (some 450 MB for a million): one that would "
    "not fit in the memory the process may still use raises MemoryError, naming what it would take.\n\n"
    "The routes are the product's gross production over the step, reckoned from the densities at "
    "the start of the step and to first order in the parent's burn-up. They add up to the product's "
    "gain over the step only for a stable product at low burn-up: a radioactive product's routes "
    "exceed its gain by what of it decays within the step (Fe-59 made over 100 days: by 97 %), and "
    "a stable product's by its parent's burn-up over the step (for a product made directly, by about "
    "half the share of the parent burnt up).";

// The bounds the docstring names.
static_assert(res::RouteBounds{}.routes == 1'000'000 && res::RouteBounds{}.links == 4'000'000 &&
              res::RouteBounds{}.followed == 4'000'000'000);

// What routes_answer makes of each route beyond the answer the search holds,
// as tracemalloc counts it on CPython 3.11: a dict of four entries with its
// table of keys (200 bytes), the list of its steps (72) and its place in the
// answer's list (8), its share and production (48) and its text's str (49,
// and a byte a character); a step is a place in that list (8), the tuple of
// its link being shared.
constexpr res::RouteBounds PYTHON_ROUTES{.caller = {380.0, 8.0, 1.0}};

void set_item(const py::Object& dict, const py::Object& key, const py::Object& value) {
  if (PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) throw py::ErrorAlreadySet{};
}

// The routes as a list of dicts.  Each name and each link's tuple is made
// once and shared by every route through it, and so is a route's text by
// the routes after it that read the same (the modes of a nuclide that
// decays to one target by many): a few hundred bytes a route, where a str
// and a tuple made anew for every step took nearly two kilobytes.  Ctrl-C
// stops it between routes.
py::Object routes_list(const res::ProductionRoutes& answer) {
  const auto key = [](const char* name) { return py::Object::steal(PyUnicode_InternFromString(name)); };
  const py::Object route_key = key("route"), steps_key = key("steps"), share_key = key("share"),
                   production_key = key("production");
  std::unordered_map<std::string_view, py::Object> names;
  const auto name = [&](const std::string& s) {
    auto& made = names[s];
    if (!made) made = py::text(s);
    return made.get();
  };
  std::vector<py::Object> links(answer.links.size());
  py::Object out = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(answer.routes.size())));
  py::Object text;
  for (std::size_t k = 0; k < answer.routes.size(); ++k) {
    py::check_signals_every(k);
    const auto& route = answer.routes[k];
    const auto numbers = answer.links_of(route);
    py::Object steps = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(numbers.size())));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      py::Object& link = links[numbers[i]];
      if (!link) {
        const auto& l = answer.links[numbers[i]];
        link = py::Object::steal(PyTuple_Pack(3, name(l.parent), name(l.kind), name(l.target)));
      }
      // Steals a reference: cannot fail for an index within the list.
      PyList_SetItem(steps.get(), static_cast<Py_ssize_t>(i), py::Object(link).release());
    }
    if (k == 0 || answer.text_of(route) != answer.text_of(answer.routes[k - 1])) {
      text = py::text(answer.text_of(route));
    }
    const py::Object d = py::Object::steal(PyDict_New());
    set_item(d, route_key, text);
    set_item(d, steps_key, steps);
    set_item(d, share_key, py::Object::steal(PyFloat_FromDouble(route.share)));
    set_item(d, production_key, py::Object::steal(PyFloat_FromDouble(route.production)));
    PyList_SetItem(out.get(), static_cast<Py_ssize_t>(k), py::Object(d).release());
  }
  return out;
}

// routes_list, where an allocation that fails (the answer was estimated to
// fit, but the memory went elsewhere meanwhile) raises MemoryError naming
// the search rather than the interpreter's bare one.
[[noreturn]] void raise_out_of_memory(const res::ProductionRoutes& answer, const std::string& asked) {
  py::raise(PyExc_MemoryError,
            "{} ran out of memory while its {} routes were made into Python objects: ask with smaller depths, "
            "or free memory or raise the limit",
            asked, answer.routes.size());
}

py::Object routes_answer(const res::ProductionRoutes& answer, const std::string& asked) {
  try {
    return routes_list(answer);
  } catch (const py::ErrorAlreadySet&) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    PyErr_Clear();
    raise_out_of_memory(answer, asked);
  } catch (const std::bad_alloc&) {
    raise_out_of_memory(answer, asked);
  }
}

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
    // Ctrl-C stops it, one beyond its bounds is refused (ValueError), and so
    // is an answer that would not fit in memory as Python objects
    // (MemoryError).
    auto routes = py::unwrap(py::interruptible_holding_gil([&] {
      return r.find_production_routes(q.id, q.name, index, reaction_depth, decay_depth, PYTHON_ROUTES);
    }));
    if (!routes) return py::none();
    return routes_answer(*routes, res::route_search_name(q.name, q.id, index, reaction_depth, decay_depth));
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
