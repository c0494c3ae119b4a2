// kova.sources.tokamak_source, tokamak_ion_density, tokamak_ion_temperature,
// tokamak_convert_a_alpha_to_r_z and tokamak_neutron_source_density.
#include "kova_python/source/tokamak.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kova/common/text.hpp"
#include "kova_python/source/source.hpp"
#include "pelm_source/tokamak.hpp"

namespace py = kova_python::bind;
namespace model = pelm_source::tokamak;
using kova::text::Plain;


namespace kova_python::source::tokamak {

// Classifies a numeric argument. A single number becomes a one-element vector with scalar set, any
// sequence of numbers keeps its values with scalar cleared, and anything else raises TypeError
// naming the argument. For example, 2.0 gives {[2.0], true} and [2.0] gives {[2.0], false}; this
// later decides whether the result is a float or a list.
FloatArg float_arg(PyObject* value, std::string_view name) {
  if (auto x = py::try_from_py<double>(value)) return {{*x}, true};
  if (auto xs = py::try_from_py<std::vector<double>>(value)) return {std::move(*xs), false};
  py::raise(PyExc_TypeError, "{} must be a float or a sequence of floats", name);
}

// Pairs two arguments with broadcasting: a scalar repeats against every element of the other,
// while two sequences must have equal lengths. With a = 2.0 and alpha = [0, 1, 2], c = 1 and d =
// 3; the check passes because a is scalar, and the pairs (2, 0), (2, 1), (2, 2) result. An empty
// sequence against a scalar fails (0 < 1), and two empty sequences give no pairs.
Zipped zip_args(const FloatArg& first, std::string_view first_name, const FloatArg& second,
                std::string_view second_name) {
  const std::size_t c = first.values.size(), d = second.values.size();
  if ((!first.scalar && c < d) || (!second.scalar && d < c))
    py::raise(PyExc_ValueError, "{} and {} must be the same length (got {} and {})", first_name, second_name, c, d);
  Zipped out;
  // The result stays scalar only when both inputs were scalar, so a single sequence argument makes
  // every output a list.
  out.scalar = first.scalar && second.scalar;
  const std::size_t n = std::max(c, d);
  out.pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.pairs.emplace_back(first.values[first.scalar ? 0 : i], second.values[second.scalar ? 0 : i]);
  return out;
}

// Returns a float for scalar results and a list otherwise. at(0) is reached only for scalar
// results, which always hold exactly one pair's value.
py::Object shape_like(const std::vector<double>& values, bool scalar) {
  if (scalar) return py::to_py(values.at(0));
  return py::to_py(values);
}

namespace {

// f at every value of `x`, shaped like `x`: a float for a float, else a list.
template <typename F>
py::Object values_over(const FloatArg& x, F f) {
  std::vector<double> out;
  out.reserve(x.values.size());
  for (const double v : x.values) out.push_back(f(v));
  return shape_like(out, x.scalar);
}

// Matching is exact and case-sensitive: "h" or "H-mode" raises ValueError with the value quoted.
model::ConfinementMode parse_mode(const std::string& mode) {
  if (mode == "L") return model::ConfinementMode::L;
  if (mode == "H") return model::ConfinementMode::H;
  if (mode == "A") return model::ConfinementMode::A;
  py::raise(PyExc_ValueError, "mode must be one of \"L\", \"H\" or \"A\" (got {})", kova::text::quoted(mode));
}

}  // namespace

// D first (stable), from the dict's order; None is a 50:50 D-T mix.
std::vector<std::pair<model::FuelIon, double>> parse_fuel(const std::optional<py::Dict<std::string, double>>& fuel) {
  // With no fuel dict the mix is equal deuterium and tritium. An empty dict is not None and yields
  // an empty list instead.
  if (!fuel) return {{model::FuelIon::Deuterium, 0.5}, {model::FuelIon::Tritium, 0.5}};
  std::vector<std::pair<model::FuelIon, double>> out;
  // Only the species names are checked here; fractions are passed on unchanged.
  for (const auto& [key, fraction] : fuel->items) {
    if (key == "D") out.emplace_back(model::FuelIon::Deuterium, fraction);
    else if (key == "T") out.emplace_back(model::FuelIon::Tritium, fraction);
    else py::raise(PyExc_ValueError, "fuel species must be \"D\" or \"T\" (got {})", kova::text::quoted(key));
  }
  // Orders entries by FuelIon value, so the result does not depend on the order in which the dict
  // was written.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return out;
}

namespace {

constexpr const char* TOKAMAK_SOURCE_DOC =
    "Build the neutron sources describing a parametric tokamak plasma.\n\n"
    "The plasma (nested flux surfaces with elongation, triangularity and a Shafranov shift, and ion density\n"
    "and temperature profiles of the chosen confinement mode) is discretised onto a cylindrical (R, phi, Z)\n"
    "mesh. Every non-empty (R, Z) cell becomes a ring source that samples uniformly across the cell and the\n"
    "toroidal sector and emits isotropically with the fusion neutron spectrum at the cell's emission-weighted\n"
    "ion temperature. One source is returned per (cell, reaction), D-T first, with strengths summing to 1.\n"
    "The T(t,2n) reaction is not modelled.\n\n"
    "Args:\n"
    "    major_radius (float): Major radius of the plasma centre, cm.\n"
    "    minor_radius (float): Minor radius of the last closed flux surface, cm.\n"
    "    elongation (float): Vertical elongation (dimensionless).\n"
    "    triangularity (float): Triangularity (dimensionless), between -1 and 1.\n"
    "    mode (str): Confinement mode, \"L\", \"H\" or \"A\".\n"
    "    ion_density_centre (float): Ion density on the magnetic axis, m^-3.\n"
    "    ion_density_peaking_factor (float): Density peaking exponent (dimensionless).\n"
    "    ion_density_pedestal (float): Ion density at the pedestal, m^-3.\n"
    "    ion_density_separatrix (float): Ion density at the separatrix, m^-3.\n"
    "    ion_temperature_centre (float): Ion temperature on the axis, eV.\n"
    "    ion_temperature_peaking_factor (float): Temperature peaking exponent (dimensionless).\n"
    "    ion_temperature_beta (float): Temperature shape exponent inside the pedestal (dimensionless).\n"
    "    ion_temperature_pedestal (float): Ion temperature at the pedestal, eV.\n"
    "    ion_temperature_separatrix (float): Ion temperature at the separatrix, eV.\n"
    "    pedestal_radius (float): Minor radius of the pedestal, cm.\n"
    "    shafranov_factor (float): Outward shift of the magnetic axis, cm.\n"
    "    start_angle (float): Toroidal start angle, rad (default 0.0).\n"
    "    rotation_angle (float): Toroidal extent, rad (default 2*pi, a full torus); negative extends the\n"
    "        plasma the other way from the start angle.\n"
    "    mesh_resolution (tuple[int, int]): (R bins, Z bins), default (100, 100); must be a tuple.\n"
    "    grid_density (int): Points per dimension of the internal (a, alpha) grid (default 500).\n"
    "    fuel (dict[str, float] | None): Atom fractions of \"D\" and \"T\" summing to 1 (default 50:50 D-T).\n\n"
    "Returns:\n"
    "    list[NeutronSource]: One source per emitting (cell, reaction).\n\n"
    "Raises:\n"
    "    ValueError: For a parameter out of range, a fuel without deuterium, or a plasma too cold to fuse.\n\n"
    "Example:\n"
    "    sources = tokamak_source(major_radius=906.0, minor_radius=292.258, elongation=1.557,\n"
    "        triangularity=0.270, mode=\"H\", ion_density_centre=1.09e20, ion_density_peaking_factor=1,\n"
    "        ion_density_pedestal=1.09e20, ion_density_separatrix=3e19, ion_temperature_centre=45.9e3,\n"
    "        ion_temperature_peaking_factor=8.06, ion_temperature_beta=6.0, ion_temperature_pedestal=6.09e3,\n"
    "        ion_temperature_separatrix=0.1e3, pedestal_radius=0.8 * 292.258, shafranov_factor=0.44789)";

// Reads every plasma parameter into a TokamakPlasma, asks the model for its ring sources and wraps
// each one as a NeutronSource. All reads happen before mode and fuel are parsed, so an argument of
// the wrong type is reported before an invalid mode or fuel species.
auto tokamak_source(py::Args& a) {
  model::TokamakPlasma p;
  p.major_radius = a.get<double>("major_radius");
  p.minor_radius = a.get<double>("minor_radius");
  p.elongation = a.get<double>("elongation");
  p.triangularity = a.get<double>("triangularity");
  const auto mode = a.get<std::string>("mode");
  p.ion_density_centre = a.get<double>("ion_density_centre");
  p.ion_density_peaking_factor = a.get<double>("ion_density_peaking_factor");
  p.ion_density_pedestal = a.get<double>("ion_density_pedestal");
  p.ion_density_separatrix = a.get<double>("ion_density_separatrix");
  p.ion_temperature_centre = a.get<double>("ion_temperature_centre");
  p.ion_temperature_peaking_factor = a.get<double>("ion_temperature_peaking_factor");
  p.ion_temperature_beta = a.get<double>("ion_temperature_beta");
  p.ion_temperature_pedestal = a.get<double>("ion_temperature_pedestal");
  p.ion_temperature_separatrix = a.get<double>("ion_temperature_separatrix");
  p.pedestal_radius = a.get<double>("pedestal_radius");
  p.shafranov_factor = a.get<double>("shafranov_factor");
  p.start_angle = a.get<double>("start_angle");
  // rotation_angle falls back to 2*pi, a full torus, when it is not given. The signature shows
  // this default as "...".
  p.rotation_angle = a.get_or<double>("rotation_angle", 6.283185307179586);
  // Any mesh_resolution that is not a tuple, such as the list [100, 100], raises TypeError here,
  // before the pair conversion below reads it. The raise runs inside py::detail::with_note with
  // the argument name.
  if (PyObject* mesh = a.raw("mesh_resolution"); mesh && !PyTuple_Check(mesh)) {
    py::detail::with_note("mesh_resolution", [&] {
      py::raise(PyExc_TypeError, "'{}' object cannot be converted to 'tuple'", py::type_name(mesh));
    });
  }
  // When omitted, the mesh is 100 R bins by 100 Z bins.
  p.mesh_resolution = a.get_or<std::pair<std::uint64_t, std::uint64_t>>("mesh_resolution", {100, 100});
  p.grid_density = a.get<std::uint64_t>("grid_density");
  const auto fuel = a.get<std::optional<py::Dict<std::string, double>>>("fuel");

  p.mode = parse_mode(mode);
  // The parsed fuel replaces the plasma's fuel, with deuterium first when present.
  p.fuel = parse_fuel(fuel);
  // unwrap turns a failed result from sources() into a Python exception, so an invalid plasma
  // raises before any list is built.
  auto sources = py::unwrap(p.sources());
  // The result list starts empty and grows by append. PyList_Append adds its own reference, so
  // item still owns its reference and drops it at the end of each iteration.
  py::Object list = py::Object::steal(PyList_New(0));
  for (auto& s : sources) {
    py::Object item = py::wrap(source::PyNeutronSource{{pelm_source::source::ParticleType::Neutron, std::move(s)}});
    // A failed append leaves a Python error set, which ErrorAlreadySet carries out unchanged.
    if (PyList_Append(list.get(), item.get()) < 0) throw py::ErrorAlreadySet{};
  }
  return list;
}

constexpr const char* TOKAMAK_ION_DENSITY_DOC =
    "Ion density of a tokamak plasma at a given minor radius.\n\n"
    "Args:\n"
    "    mode (str): Confinement mode, \"L\", \"H\" or \"A\" (L has no pedestal).\n"
    "    ion_density_centre (float): Ion density on the magnetic axis, m^-3.\n"
    "    ion_density_peaking_factor (float): Density peaking exponent.\n"
    "    ion_density_pedestal (float): Ion density at the pedestal, m^-3.\n"
    "    minor_radius (float): Plasma minor radius, cm.\n"
    "    pedestal_radius (float): Pedestal minor radius, cm.\n"
    "    ion_density_separatrix (float): Ion density at the separatrix, m^-3.\n"
    "    r (float | Sequence[float]): Minor radius, cm, from 0 to the minor radius.\n\n"
    "Returns:\n"
    "    float | list[float]: Ion density in m^-3, shaped like r.\n\n"
    "Raises:\n"
    "    ValueError: For an unknown mode or r outside [0, minor_radius].";

// Only these density and radius fields are set; the rest of p keeps TokamakPlasma's defaults. Each
// r is evaluated separately and unwrap raises on the first failure, so one out-of-range value in a
// list fails the whole call.
auto tokamak_ion_density(py::Args& a) {
  const auto mode = a.get<std::string>("mode");
  model::TokamakPlasma p;
  p.ion_density_centre = a.get<double>("ion_density_centre");
  p.ion_density_peaking_factor = a.get<double>("ion_density_peaking_factor");
  p.ion_density_pedestal = a.get<double>("ion_density_pedestal");
  p.minor_radius = a.get<double>("minor_radius");
  p.pedestal_radius = a.get<double>("pedestal_radius");
  p.ion_density_separatrix = a.get<double>("ion_density_separatrix");
  p.mode = parse_mode(mode);
  // The lambda captures p by reference and runs before this function returns, so p outlives every
  // call.
  return values_over(float_arg(a.raw("r"), "r"), [&](double r) { return py::unwrap(p.ion_density(r)); });
}

constexpr const char* TOKAMAK_ION_TEMPERATURE_DOC =
    "Ion temperature of a tokamak plasma at a given minor radius.\n\n"
    "Every temperature, given and returned, is in eV.\n\n"
    "Args:\n"
    "    r (float | Sequence[float]): Minor radius, cm, from 0 to the minor radius.\n"
    "    mode (str): Confinement mode, \"L\", \"H\" or \"A\" (L has no pedestal).\n"
    "    pedestal_radius (float): Pedestal minor radius, cm.\n"
    "    ion_temperature_pedestal (float): Ion temperature at the pedestal, eV.\n"
    "    ion_temperature_centre (float): Ion temperature on the axis, eV.\n"
    "    ion_temperature_beta (float): Shape exponent inside the pedestal.\n"
    "    ion_temperature_peaking_factor (float): Peaking exponent.\n"
    "    ion_temperature_separatrix (float): Ion temperature at the separatrix, eV.\n"
    "    minor_radius (float): Plasma minor radius, cm.\n\n"
    "Returns:\n"
    "    float | list[float]: Ion temperature in eV, shaped like r.\n\n"
    "Raises:\n"
    "    ValueError: For an unknown mode or r outside [0, minor_radius].";

// Follows the same pattern as tokamak_ion_density, using the temperature fields. A scalar r gives
// a float, a list gives a list, and the first failing value raises.
auto tokamak_ion_temperature(py::Args& a) {
  const auto mode = a.get<std::string>("mode");
  model::TokamakPlasma p;
  p.pedestal_radius = a.get<double>("pedestal_radius");
  p.ion_temperature_pedestal = a.get<double>("ion_temperature_pedestal");
  p.ion_temperature_centre = a.get<double>("ion_temperature_centre");
  p.ion_temperature_beta = a.get<double>("ion_temperature_beta");
  p.ion_temperature_peaking_factor = a.get<double>("ion_temperature_peaking_factor");
  p.ion_temperature_separatrix = a.get<double>("ion_temperature_separatrix");
  p.minor_radius = a.get<double>("minor_radius");
  p.mode = parse_mode(mode);
  return values_over(float_arg(a.raw("r"), "r"), [&](double r) { return py::unwrap(p.ion_temperature(r)); });
}

constexpr const char* TOKAMAK_CONVERT_A_ALPHA_TO_R_Z_DOC =
    "Convert plasma (a, alpha) coordinates to (R, Z) coordinates.\n\n"
    "Args:\n"
    "    a (float | Sequence[float]): Minor radius of the flux surface, cm (not negative).\n"
    "    alpha (float | Sequence[float]): Poloidal angle, rad. A scalar broadcasts against a sequence.\n"
    "    shafranov_factor (float): Outward shift of the magnetic axis, cm.\n"
    "    minor_radius (float): Plasma minor radius, cm.\n"
    "    major_radius (float): Plasma major radius, cm.\n"
    "    triangularity (float): Triangularity (dimensionless).\n"
    "    elongation (float): Elongation (dimensionless).\n\n"
    "Returns:\n"
    "    tuple: (R, Z) in cm, two floats when both inputs are scalars, else two lists of equal length.\n\n"
    "Raises:\n"
    "    ValueError: For a negative a or sequences of different lengths.";

auto tokamak_convert_a_alpha_to_r_z(py::Args& args) {
  const double shift = args.get<double>("shafranov_factor");
  const double minor = args.get<double>("minor_radius");
  const double major = args.get<double>("major_radius");
  const double tri = args.get<double>("triangularity");
  const double elong = args.get<double>("elongation");
  // a and alpha may each be a float or a sequence and are broadcast together. A scalar alpha with
  // a list of a values therefore traces one poloidal angle across many flux surfaces.
  const FloatArg a = float_arg(args.raw("a"), "a");
  const FloatArg alpha = float_arg(args.raw("alpha"), "alpha");
  const Zipped z = zip_args(a, "a", alpha, "alpha");
  std::vector<double> rs, zs;
  for (const auto& [ap, al] : z.pairs) {
    // Each pair is checked just before conversion, so in a list the first negative a raises and no
    // partial result is returned. alpha is not range-checked.
    if (ap < 0.0) py::raise(PyExc_ValueError, "a must not be negative (got {})", Plain{ap});
    const auto rz = model::convert_a_alpha_to_r_z(ap, al, shift, minor, major, tri, elong);
    rs.push_back(rz.r);
    zs.push_back(rz.z);
  }
  // Both halves use z.scalar, so R and Z always have the same shape and length.
  return std::make_pair(shape_like(rs, z.scalar), shape_like(zs, z.scalar));
}

constexpr const char* TOKAMAK_NEUTRON_SOURCE_DENSITY_DOC =
    "Neutron source density of a fusing plasma.\n\n"
    "Args:\n"
    "    ion_density (float | Sequence[float]): Density of reacting pairs, m^-6 (n_D * n_T for D-T,\n"
    "        n_D^2 / 2 for D-D).\n"
    "    ion_temperature (float | Sequence[float]): Ion temperature, eV. A scalar broadcasts.\n"
    "    reaction (str): \"DT\" (default) or \"DD\" (the neutron-producing branch only).\n\n"
    "Returns:\n"
    "    float | list[float]: Neutrons per second per m^3.\n\n"
    "Raises:\n"
    "    ValueError: For another reaction or sequences of different lengths.";

auto tokamak_neutron_source_density(py::Args& a) {
  // The reaction name is matched exactly; lower-case "dt" raises ValueError like any other unknown
  // name.
  const auto reaction = a.get<std::string>("reaction");
  model::FusionReactants r;
  if (reaction == "DT") r = model::FusionReactants::DT;
  else if (reaction == "DD") r = model::FusionReactants::DD;
  else
    py::raise(PyExc_ValueError,
              "reaction must be \"DD\" or \"DT\" (got {}). T-T fusion is not supported: Kova has no T(t,2n) "
              "neutron spectrum model",
              kova::text::quoted(reaction));
  // The reaction is resolved before the numeric arguments are read, so an unknown reaction is
  // reported even when the density or temperature is malformed.
  const FloatArg density = float_arg(a.raw("ion_density"), "ion_density");
  const FloatArg temperature = float_arg(a.raw("ion_temperature"), "ion_temperature");
  const Zipped z = zip_args(density, "ion_density", temperature, "ion_temperature");
  std::vector<double> out;
  // Each output is the pair density times the reactivity at that temperature. For ion_density [n1,
  // n2] and ion_temperature 10e3, both values use the reactivity r at 10e3 eV, giving [n1*r,
  // n2*r].
  for (const auto& [n, t] : z.pairs) out.push_back(n * model::fusion_reactivity(r, t));
  return shape_like(out, z.scalar);
}

}  // namespace

// Registers the five module-level functions, each lambda only forwarding the parsed Args. The
// defaults shown as "..." in the tokamak_source signature are supplied by get_or inside
// tokamak_source.
void add_tokamak_functions(py::Module& m) {
  m.add(py::function(
      "tokamak_source(*, major_radius: float, minor_radius: float, elongation: float, triangularity: float, mode: str, "
      "ion_density_centre: float, ion_density_peaking_factor: float, ion_density_pedestal: float, "
      "ion_density_separatrix: float, ion_temperature_centre: float, ion_temperature_peaking_factor: float, "
      "ion_temperature_beta: float, ion_temperature_pedestal: float, ion_temperature_separatrix: float, "
      "pedestal_radius: float, shafranov_factor: float, start_angle: float = 0.0, rotation_angle: float = ..., "
      "mesh_resolution: tuple[int, int] = ..., grid_density: int = 500, fuel: dict[str, float] | None = None) -> "
      "list[NeutronSource]",
      TOKAMAK_SOURCE_DOC, [](py::Args& a) { return tokamak_source(a); }));
  m.add(py::function(
      "tokamak_ion_density(*, mode: str, ion_density_centre: float, ion_density_peaking_factor: float, "
      "ion_density_pedestal: float, minor_radius: float, pedestal_radius: float, ion_density_separatrix: float, "
      "r: object) -> object",
      TOKAMAK_ION_DENSITY_DOC, [](py::Args& a) { return tokamak_ion_density(a); }));
  m.add(py::function(
      "tokamak_ion_temperature(*, r: object, mode: str, pedestal_radius: float, ion_temperature_pedestal: float, "
      "ion_temperature_centre: float, ion_temperature_beta: float, ion_temperature_peaking_factor: float, "
      "ion_temperature_separatrix: float, minor_radius: float) -> object",
      TOKAMAK_ION_TEMPERATURE_DOC, [](py::Args& a) { return tokamak_ion_temperature(a); }));
  m.add(py::function(
      "tokamak_convert_a_alpha_to_r_z(*, a: object, alpha: object, shafranov_factor: float, minor_radius: float, "
      "major_radius: float, triangularity: float, elongation: float) -> tuple[object, object]",
      TOKAMAK_CONVERT_A_ALPHA_TO_R_Z_DOC, [](py::Args& args) { return tokamak_convert_a_alpha_to_r_z(args); }));
  m.add(py::function(
      "tokamak_neutron_source_density(*, ion_density: object, ion_temperature: object, reaction: str = \"DT\") -> "
      "object",
      TOKAMAK_NEUTRON_SOURCE_DENSITY_DOC, [](py::Args& a) { return tokamak_neutron_source_density(a); }));
}

}  // namespace kova_python::source::tokamak
