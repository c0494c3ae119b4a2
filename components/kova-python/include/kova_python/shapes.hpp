#pragma once
// Python classes of kova.shapes: the shape of a lump of material for
// self-shielding.  They validate and hold the one length a shape may carry;
// the mean chord is computed by the transmutation driver.
#include <kova_python/bind.hpp>

namespace kova_python::shapes {

// Sized from the material's volume.
struct PySphere {
  static kova_python::bind::ClassDef<PySphere> python_class();
};
struct PyCube {
  static kova_python::bind::ClassDef<PyCube> python_class();
};
// A slab of `thickness` cm.
struct PyFoil {
  double thickness;
  static kova_python::bind::ClassDef<PyFoil> python_class();
};
// A cylinder of `radius` cm; its height follows from the volume.
struct PyCylinder {
  double radius;
  static kova_python::bind::ClassDef<PyCylinder> python_class();
};
// A cylinder of `radius` cm long enough that its ends do not matter.
struct PyWire {
  double radius;
  static kova_python::bind::ClassDef<PyWire> python_class();
};

}  // namespace kova_python::shapes
