// kova.sources.CylindricalRing.
#include "kova_python/source/spatial.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "kova_python/source/energy.hpp"
#include "kova_python/html_repr.hpp"
#include "pelm_source/random.hpp"

namespace py = kova_python::bind;
namespace model = pelm_source::distribution;
using kova::text::plain;

namespace kova_python::source::spatial {

// Converts one ring coordinate argument. The Discrete, Uniform and Normal energy wrappers are
// reused as one-dimensional distributions; Histogram is not accepted. A float x becomes
// Discrete::make({x}, {1.0}), and if make rejects it the error names the argument, e.g. "Invalid
// radius value: ...". Apart from what make checks, no finiteness check is made here.
model::spatial::Univariate extract_univariate(PyObject* value, std::string_view name) {
  if (py::is_instance<energy::PyDiscrete>(value)) return {py::borrow<energy::PyDiscrete>(value)->value};
  if (py::is_instance<energy::PyUniform>(value)) return {py::borrow<energy::PyUniform>(value)->value};
  if (py::is_instance<energy::PyNormal>(value)) return {py::borrow<energy::PyNormal>(value)->value};
  if (auto x = py::try_from_py<double>(value)) {
    auto fixed = model::energy::Discrete::make({*x}, {1.0});
    if (!fixed) py::raise(PyExc_ValueError, "Invalid {} value: {}", name, fixed.error().message());
    return {std::move(*fixed)};
  }
  py::raise(PyExc_TypeError, "{} must be a Discrete, Uniform, or Normal distribution, or a float", name);
}

// Gives a positional repr of a coordinate distribution: a Uniform prints as Uniform(low, high)
// with no keyword names. Any alternative that is neither Discrete nor Uniform is read as Normal.
std::string univariate_repr(const model::spatial::Univariate& u) {
  if (const auto* d = std::get_if<model::energy::Discrete>(&u.value))
    return fmt::format("Discrete({}, {})", kova::text::debug_list(d->energies), kova::text::debug_list(d->probabilities));
  if (const auto* un = std::get_if<model::energy::Uniform>(&u.value))
    return fmt::format("Uniform({}, {})", plain(un->low), plain(un->high));
  const auto& n = std::get<model::energy::Normal>(u.value);
  return fmt::format("Normal({}, {})", plain(n.mean), plain(n.std_dev));
}

// Each read builds a new energy-module wrapper around a copy of the stored alternative. The
// radius, phi and z properties therefore return the same classes the constructor accepts.
py::Object univariate_into_py(const model::spatial::Univariate& u) {
  if (const auto* d = std::get_if<model::energy::Discrete>(&u.value)) return py::wrap(energy::PyDiscrete{*d});
  if (const auto* un = std::get_if<model::energy::Uniform>(&u.value)) return py::wrap(energy::PyUniform{*un});
  return py::wrap(energy::PyNormal{std::get<model::energy::Normal>(u.value)});
}

namespace {
std::string origin_card_text(const std::array<double, 3>& v) {
  return "[" + html_repr::num(v[0]) + ", " + html_repr::num(v[1]) + ", " + html_repr::num(v[2]) + "]";
}
}  // namespace

py::ClassDef<PyCylindricalRing> PyCylindricalRing::python_class() {
  return py::ClassDef<PyCylindricalRing>(
             "CylindricalRing",
             "Spatial distribution in cylindrical coordinates about an origin.\n\n"
             "A sampled point is\n\n"
             "    x = origin[0] + radius * cos(phi)\n"
             "    y = origin[1] + radius * sin(phi)\n"
             "    z = origin[2] + z\n\n"
             "with radius, phi and z each drawn from its own distribution (a float is a fixed value). phi is in\n"
             "radians, measured from +x towards +y; lengths are in cm. The axis is parallel to z through the origin.")
      .constructor(
          "CylindricalRing(*, radius: Discrete | Uniform | Normal, phi: Discrete | Uniform | Normal, z: Discrete | "
          "Uniform | Normal, origin: Sequence[float] | None = None)",
          [](py::Args& a) {
            // origin is optional. When given, every coordinate must be finite; when omitted, it
            // defaults to (0, 0, 0) below.
            const auto origin = a.get<std::optional<std::array<double, 3>>>("origin");
            if (origin && !std::ranges::all_of(*origin, [](double x) { return std::isfinite(x); }))
              py::raise(PyExc_ValueError, "origin must be finite (got {})", kova::text::plain_list(*origin));
            // radius, phi and z have no default here and are converted in that order. The first
            // bad one is the one reported, with its name in the message.
            auto radius = extract_univariate(a.raw("radius"), "radius");
            auto phi = extract_univariate(a.raw("phi"), "phi");
            auto z = extract_univariate(a.raw("z"), "z");
            return PyCylindricalRing{
                {std::move(radius), std::move(phi), std::move(z), origin.value_or(std::array<double, 3>{0, 0, 0})}};
          })
      .method("sample($self) -> list[float]",
              "Sample a position from the distribution.\n\nReturns:\n    list[float]: A point [x, y, z] in cm.",
              [](const PyCylindricalRing& self) {
                const auto p = self.value.sample(pelm_source::random::thread_generator());
                return std::vector<double>(p.begin(), p.end());
              })
      .method("_repr_html_($self) -> str",
              "Rich Jupyter display: the radial / azimuthal / axial distributions\nand the cylinder origin.\n\n"
              "Returns:\n    str: An HTML card.",
              [](const PyCylindricalRing& self) {
                // The three distribution reprs go through esc before being placed in the HTML
                // card, while the origin text from origin_card_text is inserted as it is.
                const auto& r = self.value;
                return html_repr::card("CylindricalRing", "",
                                       html_repr::kv({{"radius", html_repr::esc(univariate_repr(r.radius))},
                                                      {"phi", html_repr::esc(univariate_repr(r.phi))},
                                                      {"z", html_repr::esc(univariate_repr(r.z))},
                                                      {"origin", origin_card_text(r.origin)}}));
              })
      .property("origin", "list[float]", "Center of the cylindrical reference frame, ``[x, y, z]`` in cm.",
                [](const PyCylindricalRing& self) {
                  // None of the ring's properties has a setter, so a ring cannot be changed once
                  // constructed. origin reads back as a new list.
                  return std::vector<double>(self.value.origin.begin(), self.value.origin.end());
                })
      .property("radius", "Discrete | Uniform | Normal", "Radial distribution.",
                [](const PyCylindricalRing& self) { return univariate_into_py(self.value.radius); })
      .property("phi", "Discrete | Uniform | Normal", "Azimuthal-angle distribution (radians).",
                [](const PyCylindricalRing& self) { return univariate_into_py(self.value.phi); })
      .property("z", "Discrete | Uniform | Normal", "Axial distribution.",
                [](const PyCylindricalRing& self) { return univariate_into_py(self.value.z); })
      .repr([](const PyCylindricalRing& self) {
        // Unlike _repr_html_, which uses html_repr::num, the plain repr formats the origin with
        // plain.
        const auto& r = self.value;
        return fmt::format("CylindricalRing(radius={}, phi={}, z={}, origin=[{}, {}, {}])", univariate_repr(r.radius),
                           univariate_repr(r.phi), univariate_repr(r.z), plain(r.origin[0]), plain(r.origin[1]),
                           plain(r.origin[2]));
      });
}

}  // namespace kova_python::source::spatial
