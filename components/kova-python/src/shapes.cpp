// kova.shapes: SphereLump, CubeLump, FoilLump, CylinderLump, WireLump.
#include "kova_python/shapes.hpp"

#include <cmath>
#include <string>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;

namespace kova_python::shapes {

namespace {
// A length is finite and greater than zero (subnormals included).
double checked_length(double x, const char* name) {
  // Written as a negated conjunction so that NaN, which fails every comparison, is rejected along
  // with infinities, zero and negatives; 0.0 and -1 raise ValueError, while 1e-310 passes.
  if (!(std::isfinite(x) && x > 0.0))
    py::raise(PyExc_ValueError, "{} must be a positive length in cm, got {}", name, kova::text::plain(x));
  // The value is returned unchanged, so constructors can validate and store in one expression.
  return x;
}
}  // namespace

// SphereLump takes no arguments; its size comes from the material's volume elsewhere.
py::ClassDef<PySphere> PySphere::python_class() {
  return py::ClassDef<PySphere>(
             "SphereLump",
             "A sphere, sized by the material's volume.\n\n"
             "Of all shapes of a given volume the sphere has the least surface, hence the longest mean chord and\n"
             "the strongest self-shielding: an upper bound rather than a neutral choice.")
      .constructor("SphereLump()", [] { return PySphere{}; })
      .repr([](const PySphere&) { return std::string("SphereLump()"); });
}

// CubeLump, like SphereLump, has no parameters to validate.
py::ClassDef<PyCube> PyCube::python_class() {
  return py::ClassDef<PyCube>("CubeLump", "A cube, sized by the material's volume.")
      .constructor("CubeLump()", [] { return PyCube{}; })
      .repr([](const PyCube&) { return std::string("CubeLump()"); });
}

// The only input, thickness, must be a finite positive length, or ValueError is raised before any
// object exists.
py::ClassDef<PyFoil> PyFoil::python_class() {
  return py::ClassDef<PyFoil>(
             "FoilLump",
             "A flat slab of a stated thickness.\n\n"
             "The mean chord is twice the thickness whatever the area, so the volume plays no part in a foil's\n"
             "self-shielding (it still enables activity and decay heat).")
      .constructor("FoilLump(thickness: float)",
                   [](py::Args& a) { return PyFoil{checked_length(a.get<double>("thickness"), "thickness")}; })
      .property("thickness", "float", "", [](const PyFoil& self) { return self.thickness; })
      .repr([](const PyFoil& self) { return "FoilLump(thickness=" + kova::text::plain(self.thickness) + ")"; });
}

// Only the radius is stored and validated; the height is not kept here.
py::ClassDef<PyCylinder> PyCylinder::python_class() {
  return py::ClassDef<PyCylinder>("CylinderLump", "A cylinder of a stated radius; its height follows from the volume.")
      .constructor("CylinderLump(radius: float)",
                   [](py::Args& a) { return PyCylinder{checked_length(a.get<double>("radius"), "radius")}; })
      .property("radius", "float", "", [](const PyCylinder& self) { return self.radius; })
      .repr([](const PyCylinder& self) { return "CylinderLump(radius=" + kova::text::plain(self.radius) + ")"; });
}

// Same validation and layout as CylinderLump, under a different class name.
py::ClassDef<PyWire> PyWire::python_class() {
  return py::ClassDef<PyWire>("WireLump", "A cylinder long enough that its ends do not matter. Chord ``2r``.")
      .constructor("WireLump(radius: float)",
                   [](py::Args& a) { return PyWire{checked_length(a.get<double>("radius"), "radius")}; })
      .property("radius", "float", "", [](const PyWire& self) { return self.radius; })
      .repr([](const PyWire& self) { return "WireLump(radius=" + kova::text::plain(self.radius) + ")"; });
}

// Each shape class must be registered here to be visible in the Python module.
void register_shape_classes(py::Module& m) {
  m.add_class<PySphere>();
  m.add_class<PyCube>();
  m.add_class<PyFoil>();
  m.add_class<PyCylinder>();
  m.add_class<PyWire>();
}

}  // namespace kova_python::shapes
