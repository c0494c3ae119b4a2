// kova.data.dose_coefficients, mass_attenuation_coefficient and
// mass_energy_absorption_coefficient, with their result classes.
#include "kova_python/material/dose.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "endf/data.hpp"
#include "kova/common/elements.hpp"
#include "pelm_nuclide/data.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::dose {
namespace {

namespace coeff = pelm_nuclide::data::photon_attenuation::coefficients;
namespace tables = pelm_nuclide::data::effective_dose::dose;

// ASCII case helpers. Each char is cast to unsigned char first, because passing a negative char to
// toupper or tolower is undefined behaviour.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Effective-dose geometries, by column of the ICRP tables (AP is column 1).
constexpr std::array<std::string_view, 6> GEOMETRIES = {"AP", "PA", "LLAT", "RLAT", "ROT", "ISO"};

using EnergyFunction = std::tuple<std::vector<double>, std::vector<double>, std::string>;

// Validation runs in a fixed order: particle, dose quantity, data source, then geometry. The first
// bad argument decides the error message, and no table is parsed until every check passes.
kova::Result<PyDoseCoefficients> dose_coefficients(py::Args& a) {
  const auto particle = a.get<std::string>("particle");
  const auto geometry = a.get<std::optional<std::string>>("geometry");
  const auto data_source = a.get<std::optional<std::string>>("data_source");
  const auto dose_quantity = a.get<std::string>("dose_quantity");

  if (particle != "neutron" && particle != "photon")
    return kova::fail("Particle '{}' not supported. Must be 'neutron' or 'photon'.", particle);
  if (dose_quantity != "effective" && dose_quantity != "ambient")
    return kova::fail("dose_quantity must be 'effective' or 'ambient', got '{}'", dose_quantity);
  const bool effective = dose_quantity == "effective";
  // The default source follows the quantity: icrp116 for effective dose, icrp74 for ambient.
  // Matching is case-insensitive, but error messages echo the spelling the caller gave.
  const std::string source_given = data_source.value_or(effective ? "icrp116" : "icrp74");
  const std::string source = lower(source_given);
  if (source != "icrp74" && source != "icrp116")
    return kova::fail("Invalid data_source '{}'. Must be 'icrp74' or 'icrp116'", source_given);
  const bool neutron = particle == "neutron";

  std::string_view text;
  // The ambient tables use column 1; effective dose replaces it with the geometry's column.
  std::size_t column = 1;
  std::optional<std::string> geometry_upper;
  if (effective) {
    const std::string given = geometry.value_or("AP");
    // Geometry is matched case-insensitively and defaults to AP. The column is its position plus
    // one, so 'rot' becomes 'ROT', index 4, column 5.
    geometry_upper = upper(given);
    const auto it = std::find(GEOMETRIES.begin(), GEOMETRIES.end(), *geometry_upper);
    if (it == GEOMETRIES.end())
      return kova::fail("Invalid geometry '{}'. Must be one of: AP, PA, LLAT, RLAT, ROT, ISO", given);
    column = static_cast<std::size_t>(it - GEOMETRIES.begin()) + 1;
    if (source == "icrp74")
      text = neutron ? tables::icrp74_neutrons_effective() : tables::icrp74_photons_effective();
    else
      text = neutron ? tables::icrp116_neutrons_effective() : tables::icrp116_photons_effective();
  } else {
    // Any geometry is refused here, even 'AP', so an ambient request must leave geometry unset.
    if (geometry)
      return kova::fail(
          "geometry='{}' was given with dose_quantity='ambient', but ambient dose equivalent "
          "H*(10) has no irradiation geometry: it is defined in an aligned and expanded field in "
          "the ICRU sphere. Omit geometry.",
          *geometry);
    // An explicit icrp116 is refused for ambient dose; the default icrp74 always passes this
    // check.
    if (source == "icrp116")
      return kova::fail(
          "data_source='{}' does not tabulate ambient dose equivalent H*(10). Use "
          "data_source='icrp74'.",
          source_given);
    text = neutron ? tables::icrp74_neutrons_h10() : tables::icrp74_photons_h10();
  }

  // The chosen column is parsed from the selected table text and the units are fixed.
  // geometry_upper stays empty for ambient dose, which the repr relies on.
  auto data = tables::parse_dose_data(text, column);
  return PyDoseCoefficients{std::move(data.energies), std::move(data.values), "pSv cm2",
                            particle, dose_quantity, source, std::move(geometry_upper)};
}

// The atomic number asked for: an int that fits 32 unsigned bits, or an
// element symbol of the table ("n" is 0).
kova::Result<std::pair<std::uint32_t, std::string>> element_argument(PyObject* obj) {
  // Strings are matched exactly and case-sensitively against SYMBOLS, and the label keeps the
  // caller's spelling.
  if (PyUnicode_Check(obj)) {
    const auto symbol = py::from_py<std::string>(obj);
    const auto& symbols = kova::elements::SYMBOLS;
    const auto it = std::find(symbols.begin(), symbols.end(), symbol);
    if (it == symbols.end()) return kova::fail("'{}' is not a recognized element symbol", symbol);
    return std::pair{static_cast<std::uint32_t>(it - symbols.begin()), symbol};
  }
  // PyIndex_Check accepts ints, bools and any object with __index__. Floats fail it and fall
  // through to the TypeError.
  if (PyIndex_Check(obj)) {
    PyObject* index = PyNumber_Index(obj);
    // PyNumber_Index returns null with a Python error already set, and ErrorAlreadySet is thrown
    // with that error still set.
    if (!index) throw py::ErrorAlreadySet{};
    // The index object is released as soon as it has been read. A negative value sets
    // OverflowError, which is cleared so that the caller sees the uniform TypeError below.
    const unsigned long long z = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (PyErr_Occurred()) {
      PyErr_Clear();  // negative or huge: refused below like any other non-number
    } else if (z <= std::numeric_limits<std::uint32_t>::max()) {
      return std::pair{static_cast<std::uint32_t>(z), fmt::format("{}", z)};
    }
  }
  py::raise(PyExc_TypeError,
            "element must be an element symbol (e.g. 'Fe') or an atomic number (e.g. 26)");
}

}  // namespace

py::ClassDef<PyDoseCoefficients> PyDoseCoefficients::python_class() {
  return py::ClassDef<PyDoseCoefficients>(
             "DoseCoefficients",
             "Fluence-to-dose conversion coefficients (ICRP Publications 74 and 116) for one "
             "particle, dose quantity and irradiation geometry.")
      .property("energy", "list[float]", "Incident energies in eV.",
                [](const PyDoseCoefficients& self) { return self.energy; })
      .property("coefficients", "list[float]", "Fluence-to-dose coefficients in pSv cm2.",
                [](const PyDoseCoefficients& self) { return self.coefficients; })
      .property("units", "str", "Units of the coefficients.",
                [](const PyDoseCoefficients& self) { return self.units; })
      .method("as_energy_function($self) -> tuple[list[float], list[float], str]",
              "The (energies, coefficients, units) triple for a tally's energy function.",
              [](const PyDoseCoefficients& self) {
                return EnergyFunction{self.energy, self.coefficients, self.units};
              })
      .repr([](const PyDoseCoefficients& self) {
        // For ambient dose the geometry is empty, so the dose quantity takes its place, as in
        // DoseCoefficients(photon, ambient, icrp74, N points, pSv cm2).
        return fmt::format("DoseCoefficients({}, {}, {}, {} points, {})", self.particle,
                           self.geometry.value_or(self.dose_quantity), self.data_source,
                           self.energy.size(), self.units);
      });
}

py::ClassDef<PyPhotonCoefficients> PyPhotonCoefficients::python_class() {
  return py::ClassDef<PyPhotonCoefficients>(
             "PhotonCoefficients",
             "A photon coefficient tabulated over energy: the mass attenuation coefficient "
             "mu/rho of an element or the mass energy-absorption coefficient mu_en/rho of air.")
      .property("energy", "list[float]", "Tabulated energies in eV.",
                [](const PyPhotonCoefficients& self) { return self.table.energies(); })
      .property("coefficients", "list[float]", "Coefficients in cm2/g.",
                [](const PyPhotonCoefficients& self) { return self.table.values(); })
      .property("units", "str", "Units of the coefficients.",
                [](const PyPhotonCoefficients& self) { return self.units; })
      .method("interpolate($self, energy: float) -> float",
              "The coefficient at an energy in eV: log-log between the tabulated points "
              "(linear where a value is not positive), the end value outside the table.",
              [](const PyPhotonCoefficients& self, py::Args& a) {
                // Interpolation is delegated to the stored table, with the energy in eV.
                return self.table.interpolate(a.get<double>("energy"));
              })
      .method("as_energy_function($self) -> tuple[list[float], list[float], str]",
              "The (energies, coefficients, units) triple for a tally's energy function.",
              [](const PyPhotonCoefficients& self) {
                return EnergyFunction{self.table.energies(), self.table.values(), self.units};
              })
      .repr([](const PyPhotonCoefficients& self) {
        // quantity and label are the strings set by the factory functions below, such as mu/rho
        // and the element as the caller gave it.
        return fmt::format("PhotonCoefficients({}, {}, {} points, {})", self.quantity, self.label,
                           self.table.size(), self.units);
      });
}

}  // namespace kova_python::material::dose

namespace kova_python {

using material::dose::PyDoseCoefficients;
using material::dose::PyPhotonCoefficients;

// Registers both result classes; the factory functions in add_data_dose_functions return instances
// of them.
void add_dose_classes(py::Module& m) {
  m.add_class<PyDoseCoefficients>();
  m.add_class<PyPhotonCoefficients>();
}

void add_data_dose_functions(py::Module& m) {
  m.add(py::function(
      "dose_coefficients(particle: str, geometry: str | None = None, data_source: str | None = "
      "None, dose_quantity: str = \"effective\") -> DoseCoefficients",
      "Fluence-to-dose conversion coefficients for neutrons or photons: effective dose (ICRP "
      "74 or 116, by irradiation geometry, default ICRP 116 AP) or ambient dose equivalent "
      "H*(10) (ICRP 74).",
      [](py::Args& a) { return material::dose::dose_coefficients(a); }));
  m.add(py::function(
      "mass_attenuation_coefficient(element: str | int) -> PhotonCoefficients",
      "Photon mass attenuation coefficient mu/rho of an element (NIST XCOM, Z = 1 to 100), "
      "by symbol or atomic number.",
      [](py::Args& a) -> kova::Result<PyPhotonCoefficients> {
        // KOVA_TRY returns early with element_argument's failure. a.raw hands over the unconverted
        // object, so both str and int can be accepted.
        KOVA_TRY(auto arg, material::dose::element_argument(a.raw("element")));
        const auto* table = pelm_nuclide::data::photon_attenuation::coefficients::
            mass_attenuation_coefficient(arg.first);
        // A null table means there is no data for that Z. Symbols were resolved to Z first, so 'n'
        // is checked as Z = 0, just like the number 0.
        if (!table)
          return kova::fail(
              "No photon mass attenuation data for Z={}; the tabulation covers Z = 1 to 100",
              arg.first);
        return PyPhotonCoefficients{*table, "cm2/g", "mu/rho", std::move(arg.second)};
      }));
  m.add(py::function(
      "mass_energy_absorption_coefficient(material: str = \"air\") -> PhotonCoefficients",
      "Mass energy-absorption coefficient mu_en/rho of dry air near sea level (NIST SRD 126).",
      [](py::Args& a) -> kova::Result<PyPhotonCoefficients> {
        const auto material = a.get<std::string>("material");
        // The material name is compared exactly, so 'Air' is refused.
        if (material != "air")
          return kova::fail("No mass energy-absorption data for '{}'. Only 'air' is tabulated.",
                            material);
        // The label is the fixed string air, which the repr shows.
        return PyPhotonCoefficients{
            *pelm_nuclide::data::photon_attenuation::coefficients::AIR_MASS_ENERGY_ABSORPTION,
            "cm2/g", "mu_en/rho", "air"};
      }));
}

}  // namespace kova_python
