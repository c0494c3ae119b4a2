// kova.sources.Isotropic and Monodirectional, and the filling of kova.sources.
#include "kova_python/source/angular.hpp"

#include <array>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "kova/common/text.hpp"
#include "kova_python/source/energy.hpp"
#include "kova_python/html_repr.hpp"
#include "kova_python/source/spatial.hpp"
#include "kova_python/source/tokamak.hpp"
#include "pelm_source/random.hpp"

namespace py = kova_python::bind;
namespace model = pelm_source::distribution::angular;

namespace kova_python::source::angular {

// Isotropic carries no state; every call builds the distribution afresh.
py::ClassDef<PyIsotropic> PyIsotropic::python_class() {
  return py::ClassDef<PyIsotropic>("Isotropic", "Isotropic angular distribution (uniform over 4\u03c0 steradians).")
      .constructor("Isotropic()", [] { return PyIsotropic{}; })
      .method("sample($self) -> list[float]",
              "Sample a direction vector from the distribution.\n\nReturns:\n    list[float]: A unit vector [u, v, w], "
              "uniform over the sphere.",
              [](const PyIsotropic&) {
                // Draws from the thread's own generator, and the three components are copied into
                // a Python list.
                const auto v = model::AngularDistribution::isotropic().sample(pelm_source::random::thread_generator());
                return std::vector<double>(v.begin(), v.end());
              })
      .method("_repr_html_($self) -> str", "Rich Jupyter display.\n\nReturns:\n    str: An HTML card.",
              [](const PyIsotropic&) {
                // The card has no parameter rows, only a placeholder note.
                return html_repr::card("Isotropic", "uniform over 4\u03c0 sr",
                                       "<em style=\"color:#656d76;\">no parameters</em>");
              })
      .repr([](const PyIsotropic&) { return std::string("Isotropic()"); });
}

namespace {
// Builds the direction through Monodirectional::make; a rejected vector becomes a Python exception
// through unwrap, so callers never hold an invalid value.
model::Monodirectional normalised(const std::array<double, 3>& v) {
  return py::unwrap(model::Monodirectional::make(v[0], v[1], v[2]));
}
// Formats the three components with the same number style as the other HTML cards.
std::string vector_card_text(const std::array<double, 3>& v) {
  return "[" + html_repr::num(v[0]) + ", " + html_repr::num(v[1]) + ", " + html_repr::num(v[2]) + "]";
}
}  // namespace

py::ClassDef<PyMonodirectional> PyMonodirectional::python_class() {
  return py::ClassDef<PyMonodirectional>("Monodirectional", "Monodirectional angular distribution (single fixed direction).")
      .constructor("Monodirectional(direction: Sequence[float])",
                   [](py::Args& a) {
                     // The direction is read as exactly three doubles.
                     const auto v = a.get<std::array<double, 3>>("direction");
                     return PyMonodirectional{normalised(v)};
                   })
      .method("sample($self) -> list[float]",
              "Sample a direction vector from the distribution: always the reference direction.\n\nReturns:\n    "
              "list[float]: The stored unit vector [u, v, w].",
              [](const PyMonodirectional& self) {
                // No random draw is made; the stored direction is returned as given.
                return std::vector<double>(self.value.direction.begin(), self.value.direction.end());
              })
      .method("_repr_html_($self) -> str",
              "Rich Jupyter display: the direction vector.\n\nReturns:\n    str: An HTML card.",
              [](const PyMonodirectional& self) {
                return html_repr::card("Monodirectional", "",
                                       html_repr::kv({{"direction", vector_card_text(self.value.direction)}}));
              })
      .property(
          "direction", "list[float]", "Get the direction vector.",
          [](const PyMonodirectional& self) {
            // The getter returns the stored vector, not the argument first given.
            return std::vector<double>(self.value.direction.begin(), self.value.direction.end());
          },
          [](PyMonodirectional& self, py::Arg value) {
            // The setter builds a new value before assigning, so a failed conversion or make
            // leaves self unchanged.
            const auto v = value.get<std::array<double, 3>>();
            self.value = normalised(v);  // a zero vector raises and leaves the old direction
          })
      .repr([](const PyMonodirectional& self) {
        // The repr lists the stored direction components.
        return fmt::format("Monodirectional(direction={})", kova::text::debug_list(self.value.direction));
      });
}

// Fills the one module with the angular classes, the energy distributions, CylindricalRing, the
// fusion spectrum function and the tokamak functions; leaving one out here hides it from Python.
void register_distribution_classes(py::Module& m) {
  m.add_class<PyIsotropic>();
  m.add_class<PyMonodirectional>();
  m.add_class<energy::PyDiscrete>();
  m.add_class<energy::PyHistogram>();
  m.add_class<energy::PyUniform>();
  m.add_class<energy::PyNormal>();
  m.add_class<spatial::PyCylindricalRing>();
  m.add(energy::fusion_neutron_spectrum_function());
  tokamak::add_tokamak_functions(m);
}

}  // namespace kova_python::source::angular
