#pragma once
// What every getter of TransmutationResults shares (its members are defined
// in transmutation_results*.cpp): the arguments read in the order the
// declaration names them, the one rule of a step index, the warning for a
// material the results do not hold, and the store read under a shared borrow.
// Private to the sources of the class.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kova_python/bind.hpp>

#include "kova_python/transmutation_results.hpp"

namespace kova_python::transmutation_results {

namespace py = kova_python::bind;
namespace res = kova_transmute::results;

using Entries = py::Dict<std::string, py::Object>;
using Self = PyTransmutationResults;
using Store = res::TransmutationResults;

template <typename V>
void put(Entries& d, const char* key, V&& value) {
  d.items.emplace_back(key, py::to_py(std::forward<V>(value)));
}

// A Python list of one object per item, each made by `convert`; Ctrl-C
// stops a long one between items.
template <typename Items, typename Convert>
py::Object list_of(Items& items, Convert&& convert) {
  std::vector<py::Object> out;
  out.reserve(items.size());
  for (auto& item : items) {
    py::check_signals_every(out.size());
    out.push_back(convert(item));
  }
  return py::to_py(std::move(out));
}

template <typename Map>
auto find_in(const Map& m, std::uint32_t id) -> const typename Map::mapped_type* {
  const auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

// A nuclide-name argument in its canonical form ("Co60m" is Co60_m1): a name
// that cannot name any nuclide is refused (a misspelling would otherwise read
// as an absent nuclide); a well-formed name the results do not hold is left
// to the getter.
std::string nuclide_argument(py::Args& a, const char* parameter);

// A material id the results do not hold: the getter answers None, and this
// warns, naming the ids they do hold.  A Material made without an id is held
// under 0, which a caller who never chose an id cannot guess, so the message
// says so.
bool warn_unless_held(const res::TransmutationResults& r, std::uint32_t id);

// Which of the two step indices a getter takes.
enum class StepKind { Composition, Schedule };

// The one rule of every getter that takes a step: a negative step counts
// from the end, as in a Python sequence, and a step outside the material's
// range raises IndexError naming it and the range.  None (after the warning
// of warn_unless_held) for a material the results do not hold.  A material
// with n compositions has n - 1 schedule steps.
std::optional<std::uint64_t> step_index(const res::TransmutationResults& r, std::uint32_t id, std::int64_t step,
                                        StepKind kind);

// The material id a getter is given.  None, the id of a Material made
// without one, is refused with how such a material is held (as id 0), since
// the integer conversion's own message says nothing of ids.
std::uint32_t material_id_argument(py::Args& a);

// What a getter asks of the store, read from its arguments in the order the
// declaration names them (so a bad argument is reported in that order): the
// material, then a nuclide where the getter takes one (`nuclide`, canonical
// form), then the step where it takes one (`step`).
struct Query {
  explicit Query(py::Args& a) : args(&a), id(material_id_argument(a)) {}
  Query& nuclide(const char* parameter) {
    name = nuclide_argument(*args, parameter);
    return *this;
  }
  Query& step() {
    given_step = args->get<std::int64_t>("step");
    return *this;
  }

  py::Args* args;  // the call's arguments, read from by `nuclide` and `step`
  std::uint32_t id;
  std::string name;  // the nuclide, where the getter takes one
  std::int64_t given_step = 0;
};

// The store under a shared borrow for a getter without a step: a material
// the results do not hold warns, and the answer (which finds nothing for it)
// is given all the same.
template <typename Answer>
auto held(PyObject* self, const Query& q, Answer&& answer) {
  auto s = py::borrow<Self>(self);
  warn_unless_held(s->value, q.id);
  return answer(s->value);
}

// The store under a shared borrow for a getter with a step: the step read by
// the rule of `step_index`; None for a material the results do not hold,
// else the answer at the step's index.
template <typename Answer>
auto at_step(PyObject* self, const Query& q, StepKind kind, Answer&& answer)
    -> decltype(answer(std::declval<const Store&>(), std::uint64_t{})) {
  auto s = py::borrow<Self>(self);
  const auto index = step_index(s->value, q.id, q.given_step, kind);
  if (!index) return {};
  return answer(s->value, *index);
}

}  // namespace kova_python::transmutation_results
