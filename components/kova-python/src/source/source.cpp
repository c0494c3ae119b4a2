// kova.NeutronSource.
#include "kova_python/source/source.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "kova_python/source/angular.hpp"
#include "kova_python/source/energy.hpp"
#include "kova_python/particle.hpp"
#include "kova_python/source/spatial.hpp"
#include "pelm_source/random.hpp"

namespace py = kova_python::bind;
namespace model = pelm_source::distribution;
using pelm_source::source::BoxedRing;
using pelm_source::source::SourceEnergyDistribution;
using pelm_source::source::SourceSpatialDistribution;
using pelm_source::source::Vec3;
using kova::text::plain;

namespace kova_python::source::source {

namespace {

// A source strength weights everything the source produces: a non-finite one
// would spread through every result.
double checked_strength(double strength) {
  // NaN and both infinities are rejected. Zero and negative strengths pass through unchanged,
  // since only finiteness is tested here.
  if (!std::isfinite(strength)) py::raise(PyExc_ValueError, "strength must be a finite number (got {})", plain(strength));
  return strength;
}

}  // namespace

// Turns a Python position argument into the model's spatial variant. A CylindricalRing wrapper is
// tested first and boxed; otherwise the value must convert to exactly three doubles. For example
// (0.0, 0.0, 5.0) becomes a fixed point, (0.0, nan, 5.0) raises ValueError, and anything that does
// not convert to three floats falls through to TypeError.
SourceSpatialDistribution extract_source_spatial_distribution(PyObject* value) {
  if (py::is_instance<spatial::PyCylindricalRing>(value))
    return BoxedRing(py::borrow<spatial::PyCylindricalRing>(value)->value);
  if (auto point = py::try_from_py<std::array<double, 3>>(value)) {
    // The finiteness check runs only after a successful conversion, so a value of the wrong shape
    // gives TypeError rather than ValueError.
    if (!std::ranges::all_of(*point, [](double x) { return std::isfinite(x); }))
      py::raise(PyExc_ValueError, "position must be finite (got {})", kova::text::plain_list(*point));
    return *point;
  }
  py::raise(PyExc_TypeError,
            "position must be a tuple/list of 3 floats (x, y, z), or a CylindricalRing distribution");
}

// Maps a Python energy argument to the model's energy variant. The four distribution wrappers are
// tested before the float conversion, so an object that is one of them always takes its own
// branch. A number is a single energy in eV: 14.06e6 becomes a one-point Discrete at 14.06e6,
// while inf or nan raises ValueError.
SourceEnergyDistribution extract_source_energy_distribution(PyObject* value) {
  if (py::is_instance<energy::PyDiscrete>(value)) return py::borrow<energy::PyDiscrete>(value)->value;
  if (py::is_instance<energy::PyHistogram>(value)) return py::borrow<energy::PyHistogram>(value)->value;
  if (py::is_instance<energy::PyUniform>(value)) return py::borrow<energy::PyUniform>(value)->value;
  if (py::is_instance<energy::PyNormal>(value)) return py::borrow<energy::PyNormal>(value)->value;
  if (auto x = py::try_from_py<double>(value)) {
    if (!std::isfinite(*x)) py::raise(PyExc_ValueError, "Energy must be a finite number of eV (got {})", plain(*x));
    return model::energy::Discrete::point(*x);
  }
  py::raise(PyExc_TypeError,
            "Energy must be a Discrete, Histogram, Uniform, or Normal distribution or a float (e.g., "
            "kova.sources.Histogram([0.0, 1e6, 20e6], [0.3, 0.7]) or kova.sources.Discrete([14.06e6], [1.0]) or 14.06e6)");
}

// Only the wrapper's type decides the result. A Monodirectional hands its stored value to the
// model, while an Isotropic maps to a freshly built isotropic distribution without reading the
// Python object. Any other type, including a plain direction tuple, raises TypeError.
model::angular::AngularDistribution extract_angular_distribution(PyObject* value) {
  if (py::is_instance<angular::PyMonodirectional>(value))
    return {py::borrow<angular::PyMonodirectional>(value)->value};
  if (py::is_instance<angular::PyIsotropic>(value)) return model::angular::AngularDistribution::isotropic();
  py::raise(PyExc_TypeError, std::string("Expected Isotropic or Monodirectional"));
}

// Inverse of extract_source_energy_distribution, used by the energy getter. The visitor picks the
// wrapper class that matches the held alternative, and any alternative not matched by the first
// three tests is wrapped as Normal.
py::Object source_energy_distribution_into_py(const SourceEnergyDistribution& e) {
  return std::visit(
      [](const auto& d) -> py::Object {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, model::energy::Discrete>) return py::wrap(energy::PyDiscrete{d});
        else if constexpr (std::is_same_v<D, model::energy::Histogram>) return py::wrap(energy::PyHistogram{d});
        else if constexpr (std::is_same_v<D, model::energy::Uniform>) return py::wrap(energy::PyUniform{d});
        else return py::wrap(energy::PyNormal{d});
      },
      e);
}

namespace {

// Builds the energy text for the NeutronSource repr. List fields go through debug_list and scalar
// fields through plain, and every field is written with its keyword name.
std::string energy_repr(const SourceEnergyDistribution& e) {
  using kova::text::debug_list;
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, model::energy::Discrete>)
          return fmt::format("Discrete(energies={}, probabilities={})", debug_list(d.energies), debug_list(d.probabilities));
        else if constexpr (std::is_same_v<D, model::energy::Histogram>)
          return fmt::format("Histogram(boundaries={}, probabilities={})", debug_list(d.boundaries),
                             debug_list(d.probabilities));
        else if constexpr (std::is_same_v<D, model::energy::Uniform>)
          return fmt::format("Uniform(low={}, high={})", plain(d.low), plain(d.high));
        else return fmt::format("Normal(mean={}, std_dev={})", plain(d.mean), plain(d.std_dev));
      },
      e);
}

// A fixed point prints as a tuple of three numbers. A ring prints only its origin, so two rings
// with the same origin but different radius, phi or z distributions give the same NeutronSource
// repr.
std::string position_repr(const SourceSpatialDistribution& p) {
  if (const auto* point = std::get_if<Vec3>(&p))
    return fmt::format("({}, {}, {})", plain((*point)[0]), plain((*point)[1]), plain((*point)[2]));
  const auto& origin = std::get<BoxedRing>(p)->origin;
  return fmt::format("CylindricalRing(origin=[{}, {}, {}])", plain(origin[0]), plain(origin[1]), plain(origin[2]));
}

}  // namespace

// Builds the Python class: a keyword-only constructor, four read-write properties that convert
// between Python objects and the fields of self.value.source, two sampling methods, and a repr.
py::ClassDef<PyNeutronSource> PyNeutronSource::python_class() {
  return py::ClassDef<PyNeutronSource>("NeutronSource",
                                       "A neutron particle source with spatial, energy, and angular distributions.\n\n"
                                       "In a transmutation the energy distribution must be a Histogram: each bin value is\n"
                                       "the bin's share of the flux, with the flux flat in energy inside the bin, so\n"
                                       "a group cross section is the plain energy average of sigma over the bin.\n"
                                       "Wide bins misweight resonances and the thermal peak; use a fine group\n"
                                       "structure such as 'CCFE-709'.")
      .constructor(
          "NeutronSource(*, position: object | None = None, energy: object | None = None, direction: object | None = "
          "None, strength: float | None = None)",
          [](py::Args& a) {
            // Strength is read and checked before the other arguments are converted. A non-finite
            // strength is therefore reported even when position, energy or direction is also
            // invalid.
            auto strength = a.get<std::optional<double>>("strength");
            if (strength) strength = checked_strength(*strength);
            std::optional<SourceSpatialDistribution> position;
            std::optional<SourceEnergyDistribution> energy;
            std::optional<model::angular::AngularDistribution> direction;
            // Each argument is converted only when the caller passed it. The extractions run in
            // the order position, energy, direction, and the first failure ends construction
            // before any Source exists.
            if (a.given("position")) position = extract_source_spatial_distribution(a.raw("position"));
            if (a.given("energy")) energy = extract_source_energy_distribution(a.raw("energy"));
            if (a.given("direction")) direction = extract_angular_distribution(a.raw("direction"));
            // Cannot fail for neutrons: they default to 14.06 MeV.
            auto src = py::unwrap(pelm_source::source::Source::with_default_energy(
                pelm_source::source::ParticleType::Neutron, std::move(energy)));
            // Fields the caller omitted keep the values chosen by Source::with_default_energy.
            // Only energy is handed to that call; the other three fields are overwritten
            // afterwards.
            if (position) src.position = std::move(*position);
            if (direction) src.direction = *direction;
            if (strength) src.strength = *strength;
            return PyNeutronSource{{pelm_source::source::ParticleType::Neutron, std::move(src)}};
          })
      .property(
          "position", "list[float] | CylindricalRing",
          "Spatial distribution describing where particles are sampled.\n\nReturns an (x, y, z) list for a fixed "
          "point, or a CylindricalRing distribution.",
          [](const PyNeutronSource& self) -> py::Object {
            const auto& p = self.value.source.position;
            // A fixed point reads back as a new three-element list built from a fresh vector, not
            // as the tuple that may have been passed in.
            if (const auto* point = std::get_if<Vec3>(&p)) return py::to_py(std::vector<double>(point->begin(), point->end()));
            // Each read copies the ring through the const BoxedRing reference into a new Python
            // wrapper object.
            return py::wrap(spatial::PyCylindricalRing{*std::get<BoxedRing>(p)});
          },
          [](PyNeutronSource& self, py::Arg value) {
            // Assignment uses the same conversion and checks as the constructor, so the errors
            // match: TypeError for the wrong kind of value, ValueError for a non-finite
            // coordinate.
            self.value.source.position = extract_source_spatial_distribution(value.raw());
          },
          "value")
      .property(
          "energy", "Discrete | Histogram | Uniform | Normal",
          "Energy distribution describing source particle energies in eV.\n\nReturns a Discrete, Histogram, Uniform "
          "or Normal distribution (a float given at creation reads back as a one-point Discrete).",
          [](const PyNeutronSource& self) { return source_energy_distribution_into_py(self.value.source.energy); },
          [](PyNeutronSource& self, py::Arg value) {
            self.value.source.energy = extract_source_energy_distribution(value.raw());
          },
          "value")
      .property(
          "direction", "Isotropic | Monodirectional",
          "Angular distribution describing source particle directions.\n\nReturns an Isotropic or a Monodirectional "
          "distribution.",
          [](const PyNeutronSource& self) -> py::Object {
            const auto& d = self.value.source.direction;
            // Isotropic is tested first; any other direction is read as the Monodirectional
            // alternative of d.value.
            if (d.is_isotropic()) return py::wrap(angular::PyIsotropic{});
            return py::wrap(angular::PyMonodirectional{std::get<model::angular::Monodirectional>(d.value)});
          },
          [](PyNeutronSource& self, py::Arg value) {
            self.value.source.direction = extract_angular_distribution(value.raw());
          },
          "value")
      .property(
          "strength", "float",
          "Relative strength of this source for multi-source weighting.\nDefault is 1.0; only meaningful when "
          "multiple sources are passed to a Model.",
          [](const PyNeutronSource& self) { return self.value.source.strength; },
          [](PyNeutronSource& self, py::Arg value) { self.value.source.strength = checked_strength(value.get<double>()); },
          "value")
      .method("sample($self) -> Particle", "Sample a particle from the source.",
              [](const PyNeutronSource& self) {
                return particle::PyParticle{self.value.sample(pelm_source::random::thread_generator())};
              })
      .method("sample_n($self, n: int) -> tuple[list[list[float]], list[float]]",
              "Sample n particles at once and return their birth positions and energies.\n\n"
              "The batch form of calling sample() in a loop (the VTK-HDF export of a source uses it so that a whole\n"
              "batch crosses into the native code at once).\n\n"
              "Args:\n    n (int): Number of particles.\n\n"
              "Returns:\n    tuple[list[list[float]], list[float]]: The n [x, y, z] positions in cm and the n "
              "energies in eV.",
              [](const PyNeutronSource& self, py::Args& a) {
                const auto n = a.get<std::uint64_t>("n");
                // The bound check stops the cast below from turning a huge count into a negative
                // list length. For example, 2^63 is above PY_SSIZE_T_MAX on a 64-bit build and
                // raises MemoryError here.
                if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX))
                  py::raise(PyExc_MemoryError, "cannot hold {} samples", n);
                const auto count = static_cast<Py_ssize_t>(n);
                // The lists are made up front: a count too large to hold fails here.
                py::Object positions = py::Object::steal(PyList_New(count));
                py::Object energies = py::Object::steal(PyList_New(count));
                // The generator is fetched once and reused for the whole batch. Each iteration
                // samples a full particle, of which only position and energy are kept.
                auto& g = pelm_source::random::thread_generator();
                for (Py_ssize_t i = 0; i < count; ++i) {
                  const auto p = self.value.sample(g);
                  py::Object pos = py::to_py(p.position);
                  py::Object e = py::to_py(p.energy);
                  // PyList_SetItem steals a reference, so each object is released from its owner
                  // here. The slots are empty after PyList_New, so no earlier item is dropped.
                  PyList_SetItem(positions.get(), i, pos.release());
                  PyList_SetItem(energies.get(), i, e.release());
                }
                // The pair becomes the (positions, energies) tuple of the signature; n = 0 gives
                // two empty lists.
                return std::make_pair(std::move(positions), std::move(energies));
              })
      .repr([](const PyNeutronSource& self) {
        const auto& s = self.value.source;
        std::string strength;
        // Strength is shown only when it differs from 1.0 by more than double machine epsilon. A
        // strength of 1.0 adds nothing, while 0.5 adds a strength field. Direction is never part
        // of the repr.
        if (std::abs(s.strength - 1.0) > 2.220446049250313e-16) strength = ", strength=" + plain(s.strength);
        return fmt::format("NeutronSource(position={}, energy={}{})", position_repr(s.position), energy_repr(s.energy),
                           strength);
      });
}

void add_neutron_source_class(py::Module& m) { m.add_class<PyNeutronSource>(); }

}  // namespace kova_python::source::source
