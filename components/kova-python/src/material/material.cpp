// kova._core.Material: construction and composition (the constructor,
// from_atom_densities, mix_materials) and the class definition itself.
#include "kova_python/material/material.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <kova_python/module.hpp>

#include "brelic/nuclide.hpp"
#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"
#include "kova_python/material/nuclide.hpp"
#include "pelm_materials/material/composition.hpp"
#include "pelm_nuclide/composition.hpp"
#include "pelm_nuclide/data.hpp"
#include "pelm_nuclide/nuclide_name.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::material {
namespace {

namespace composition = pelm_nuclide::composition;
using enrichment::PyEnriched;
using pelm_materials::material::Composition;
using pelm_materials::material::Material;

// Whether every character of `s` is alphabetic (Unicode letters included);
// true for the empty text.
bool all_letters(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = kova::text::utf8_decode(s, i, cp);
    if (len == 0 || !kova::unicode::is_letter(cp)) return false;
    i += len;
  }
  return true;
}

// A nuclide as every call that takes a nuclide name spells it: "Fe56",
// "U235m", "Co58_m1" (pelm_nuclide/nuclide_name.hpp).  The neutron ("n1")
// is no nuclide of a material and is left to the formula reader.
bool is_nuclide_spelling(std::string_view s) {
  return s != "n1" && pelm_nuclide::nuclide_name::spelled_as_nuclide(s);
}

// Whether `s` is written like a chemical formula: it starts with a capital
// or "(", and holds only ASCII letters, digits and parentheses, every small
// letter following a letter ("H2O", "Ca(OH)2"; not "co59", "Co-59", "59Co").
bool reads_as_formula(std::string_view s) {
  if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || s[0] == '(')) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if (!(upper || lower || digit || c == '(' || c == ')')) return false;
    if (lower) {
      const char p = s[i - 1];
      if (!((p >= 'A' && p <= 'Z') || (p >= 'a' && p <= 'z'))) return false;
    }
  }
  return true;
}

// What a composition key may be, for the refusal of one that is none of them.
constexpr std::string_view KEY_FORMS =
    "a composition key is a nuclide (element symbol and mass number, with '_m1' for a metastable state: 'Co59', "
    "'Co60_m1'), a natural element ('Co') or a chemical formula ('H2O')";

// The canonical name of a nuclide key ("Co58m" and "Co58_m1" are both
// "Co58_m1"), refused when the element is unknown or the nuclide has no
// atomic mass, which every later computation needs.
kova::Result<std::string> canonical_nuclide(std::string_view key) {
  auto canonical = pelm_nuclide::nuclide_name::canonical(key);
  if (!canonical) return kova::fail("composition key '{}': {}; {}", key, canonical.error().message(), KEY_FORMS);
  if (auto mass = composition::atomic_mass(*canonical); !mass)
    return kova::fail("composition key '{}': {}", key, mass.error().message());
  return std::move(*canonical);
}

Composition to_composition(const composition::CompositionMap& m) { return Composition(m.begin(), m.end()); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The element symbol or name that `key` spells in another letter case ("CO"
// is "Co", "IRON" is "iron"); none when it spells none.
std::optional<std::string> element_in_another_case(std::string_view key) {
  const std::string wanted = lower_ascii(key);
  for (const auto& [symbol, name] : *pelm_nuclide::data::ELEMENT_NAMES)
    if (lower_ascii(symbol) == wanted) return std::string(symbol);
  // Names are read in lower case, in either spelling ("IRON" is "iron",
  // "ALUMINIUM" is "aluminium").
  if (wanted != key && composition::resolve_element_symbol(wanted)) return wanted;
  return std::nullopt;
}

// A formula key that spells a nuclide in another letter case ("CO59" is Co59,
// which the formula reader would take as C and O59): refused with the
// nuclide's own spelling.  Formulas proper never read as a nuclide with an
// atomic mass ("NO2" and "CO2" have mass numbers below their proton numbers).
kova::Result<void> refuse_nuclide_in_another_case(std::string_view key) {
  if (key.find_first_of("0123456789") == std::string_view::npos) return {};
  auto canonical = brelic::nuclide::normalise(key);
  if (!canonical || *canonical == key || !composition::atomic_mass(*canonical)) return {};
  return kova::fail(
      "composition key '{}' is the nuclide {} in another letter case; as a formula it would be read as other "
      "elements. Write '{}'",
      key, *canonical, *canonical);
}

// The element tokens of a formula without parentheses as written, each a
// capital, its small letters and its count ("Fe56", "O"); none when the key
// holds anything else.
std::optional<std::vector<std::string_view>> formula_tokens(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < key.size()) {
    if (!(key[i] >= 'A' && key[i] <= 'Z')) return std::nullopt;
    const std::size_t start = i++;
    while (i < key.size() && key[i] >= 'a' && key[i] <= 'z') ++i;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
    out.push_back(key.substr(start, i - start));
  }
  return out;
}

// A key of nuclide names run together ("Fe56Fe56", "Fe56Cr52"), which the
// formula reader would take as natural elements counted by their mass numbers.
// A formula proper has at least one count that is no nuclide's mass number
// ("C12H22O11": H22) or an element without a count ("H2O").
kova::Result<void> refuse_run_of_nuclides(std::string_view key) {
  const auto tokens = formula_tokens(key);
  if (!tokens || tokens->size() < 2) return {};
  for (const std::string_view token : *tokens)
    if (!is_nuclide_spelling(token) || !composition::atomic_mass(token)) return {};
  constexpr std::size_t SHOWN_CHARACTERS = 40;
  constexpr std::size_t SHOWN_NAMES = 4;
  std::string shown(key);
  if (key.size() > SHOWN_CHARACTERS)
    shown = fmt::format("{}...' ({} characters", key.substr(0, SHOWN_CHARACTERS), key.size());
  else
    shown += "'";
  std::string names;
  if (tokens->size() <= SHOWN_NAMES) {
    names = fmt::format("{}", fmt::join(*tokens, ", "));
  } else {
    names = fmt::format("{}, ... {} names", fmt::join(tokens->begin(), tokens->begin() + SHOWN_NAMES - 1, ", "),
                        tokens->size());
  }
  return kova::fail(
      "composition key '{}{} is a run of nuclide names ({}), not a formula: a formula counts atoms of natural "
      "elements ('Fe2O3'). Give each nuclide its own key, as in {{'Fe56': 0.9, 'Fe54': 0.1}}",
      shown, key.size() > SHOWN_CHARACTERS ? ")" : "", names);
}

// Above the densest element, osmium, by a tenth: no material at ordinary
// pressure is that dense, while a density in kg/m3 given as g/cm3 (2700 for
// aluminium) is a thousand times too large.
constexpr double OSMIUM_DENSITY = 22.59;  // g/cm3
constexpr double DENSEST_PLAUSIBLE = 1.1 * OSMIUM_DENSITY;

void warn_if_density_looks_like_kg_per_m3(double density, std::string_view units) {
  if (units != "g/cm3" && units != "g/cc") return;
  if (!(density > DENSEST_PLAUSIBLE)) return;
  py::warn_plausibility(fmt::format(
      "density {} g/cm3 is above that of the densest element, osmium ({} g/cm3): it looks like a density in kg/m3. "
      "Give units='kg/m3', or the density in g/cm3",
      kova::text::plain(density), kova::text::plain(OSMIUM_DENSITY)));
}

// Fractions are shares: every computation divides them by their sum, so they
// may be given unnormalised.  A sum away from 1 is more often a slip (a
// constituent left out, a percentage written as a fraction) than meant, and
// is said, with the sum to six digits.
constexpr double FRACTION_SUM_TOLERANCE = 1e-3;

void warn_if_fractions_do_not_sum_to_one(const Material& m) {
  if (m.density_units == pelm_materials::material::DensityUnits::Sum) return;
  double sum = -0.0;
  for (const auto& [name, amount] : pelm_materials::material::composition::in_name_order(m.composition))
    sum += amount;
  // A sum of zero, or one that is not finite, is refused where it is used.
  if (!(sum > 0.0) || !std::isfinite(sum) || !(std::fabs(sum - 1.0) > FRACTION_SUM_TOLERANCE)) return;
  const std::string shown = kova::text::plain(std::stod(fmt::format("{:.6g}", sum)));
  py::warn_user(fmt::format("the {} fractions of the composition sum to {}, not 1: they are renormalised, each "
                            "divided by {}",
                            pelm_materials::material::fraction_kind_text(m.fraction_type), shown, shown));
}

// The name of a composition key: a str, or the name of a Nuclide.
std::string composition_key(PyObject* key) {
  if (PyUnicode_Check(key)) return py::from_py<std::string>(key);
  if (py::is_instance<nuclide::PyNuclide>(key)) {
    auto n = py::borrow<nuclide::PyNuclide>(key);
    if (!n->name) py::raise(PyExc_ValueError, "Nuclide used as composition key has no name set");
    return *n->name;
  }
  py::raise(PyExc_ValueError, "composition keys must be str (nuclide/element/formula) or kova.Nuclide");
}

// Stores the given volume and temperature in a new material.
void apply_volume_and_temperature(Material& m, std::optional<double> volume, std::optional<double> temperature) {
  if (volume) py::unwrap(m.update_volume(volume));
  if (temperature) {
    const std::string label = py::unwrap(temperature_label(*temperature));
    m.assign_temperature(label);
    m.invalidate_temperature_caches();
  }
}

kova::Result<PyMaterial> construct(py::Args& a) {
  const auto items = a.get<py::Dict<py::Object, py::Object>>("composition");
  const auto density = a.get<double>("density");
  const auto units = a.get<std::string>("units");
  const auto name = a.get<std::optional<std::string>>("name");
  const auto fraction_type = a.get<std::string>("fraction_type");
  const auto transmutable = a.get<bool>("transmutable");
  const auto id = a.get<std::optional<std::uint32_t>>("id");
  const auto volume = a.get<std::optional<double>>("volume");
  const auto temperature = a.get<std::optional<double>>("temperature");

  Composition merged;
  std::vector<std::string> order;
  std::unordered_set<std::string> seen;
  for (const auto& [key_obj, value_obj] : items.items) {
    const std::string key = composition_key(key_obj.get());
    double amount = 0.0;
    std::optional<PyEnriched> enrichment;
    if (auto v = py::try_from_py<double>(value_obj.get())) {
      amount = *v;
    } else if (py::is_instance<PyEnriched>(value_obj.get())) {
      enrichment = *py::borrow<PyEnriched>(value_obj.get());
      amount = enrichment->fraction;
    } else {
      std::string type = py::type_name(value_obj.get());
      if (type.empty()) type = "an unknown type";
      py::raise(PyExc_ValueError, "composition value for '{}' must be a float or enriched() object, got {}", key,
                type);
    }
    const Composition expanded = py::unwrap(expand_composition_entry(key, fraction_type, enrichment, amount));
    for (const auto& [nuclide, share] : expanded) {  // byte-wise order
      if (seen.insert(nuclide).second) order.push_back(nuclide);
      merged[nuclide] += share;
    }
  }

  KOVA_TRY(Material m, Material::new_(std::move(merged), fraction_type, units, density));
  m.nuclide_order = std::move(order);
  m.name = name;
  m.id = id;
  m.transmutable = transmutable;
  apply_volume_and_temperature(m, volume, temperature);
  warn_if_density_looks_like_kg_per_m3(density, units);
  warn_if_fractions_do_not_sum_to_one(m);
  return PyMaterial{std::move(m)};
}

kova::Result<py::Object> from_atom_densities(py::Args& a) {
  const auto items = a.get<py::Dict<py::Object, py::Object>>("atom_densities");
  const auto name = a.get<std::optional<std::string>>("name");
  const auto id = a.get<std::optional<std::uint32_t>>("id");
  const auto transmutable = a.get<bool>("transmutable");
  const auto volume = a.get<std::optional<double>>("volume");
  const auto temperature = a.get<std::optional<double>>("temperature");

  Composition densities;
  std::vector<std::string> order;
  for (const auto& [key_obj, value_obj] : items.items) {
    if (!PyUnicode_Check(key_obj.get()))
      py::raise(PyExc_ValueError, "from_atom_densities keys must be nuclide-name strings");
    std::string key = py::from_py<std::string>(key_obj.get());
    const auto value = py::try_from_py<double>(value_obj.get());
    if (!value) py::raise(PyExc_ValueError, "atom density for '{}' must be a float", key);
    // Nuclide names take their canonical form ("Co58m" is "Co58_m1"); a key
    // with a mass number in another spelling is refused, and one without is
    // left to the material's own check.
    if (is_nuclide_spelling(key)) {
      key = py::unwrap(canonical_nuclide(key));
    } else if (key.find_first_of("0123456789") != std::string::npos) {
      py::raise(PyExc_ValueError, "'{}' is not a nuclide name; {}", key, KEY_FORMS);
    }
    // Two spellings of one nuclide add up.
    if (auto [it, fresh] = densities.emplace(key, *value); fresh) order.push_back(std::move(key));
    else it->second += *value;
  }
  if (densities.empty()) return kova::fail("from_atom_densities requires at least one nuclide");

  KOVA_TRY(Material m, Material::new_(std::move(densities), "atom", "sum", std::nullopt));
  m.nuclide_order = std::move(order);
  m.name = name;
  m.id = id;
  m.transmutable = transmutable;
  apply_volume_and_temperature(m, volume, temperature);
  return PyMaterial::into_pyobject(std::move(m));
}

kova::Result<py::Object> mix(py::Args& a) {
  const auto objects = a.get<std::vector<py::Object>>("materials");
  // Each component is held for reading for the whole call.
  std::vector<py::Shared<PyMaterial>> held;
  held.reserve(objects.size());
  for (const py::Object& o : objects)
    held.push_back(py::detail::with_note("materials", [&] { return py::borrow<PyMaterial>(o.get()); }));
  const auto fractions = a.get<std::vector<double>>("fractions");
  const auto fraction_type = a.get<std::string>("fraction_type");
  const auto name = a.get<std::optional<std::string>>("name");
  const auto id = a.get<std::optional<std::uint32_t>>("id");

  std::vector<const Material*> components;
  components.reserve(held.size());
  for (const auto& h : held) components.push_back(&h->value);
  KOVA_TRY(Material m, Material::mix_materials(std::span<const Material* const>(components), fractions,
                                               fraction_type, name, id));
  return PyMaterial::into_pyobject(std::move(m));
}

constexpr const char* DESCRIPTION =
    "A homogeneous material: a composition of nuclides at a density.\n"
    "\n"
    "`composition` maps nuclide names ('Fe56', 'U235m'), natural elements ('Fe', 'iron'),\n"
    "chemical formulas ('H2O', 'Ca(OH)2') or Nuclide objects to amounts (floats, or\n"
    "`enriched(...)` specifications), read as atom fractions unless `fraction_type` is 'mass'\n"
    "(the default 'atom': {'Al27': 0.995, 'Co59': 0.005} is 0.5 % cobalt atoms, not by weight).\n"
    "`density` is in `units`: 'g/cm3' (or 'g/cc'), 'kg/m3', 'atom/barn-cm'\n"
    "(a total atom density), or 'sum' (the amounts are themselves atom densities).\n"
    "`volume` is in cm3 and `temperature` in kelvin.";

}  // namespace

kova::Result<std::string> temperature_label(double kelvin) {
  if (!std::isfinite(kelvin)) return kova::fail("temperature must be a finite number");
  return kova::text::plain(kelvin);
}

kova::Result<Composition> expand_composition_entry(std::string_view key, std::string_view fraction_type,
                                                   const std::optional<PyEnriched>& enrichment, double amount) {
  if (all_letters(key)) {  // a natural element
    if (auto unknown = composition::resolve_element_symbol(key); !unknown) {
      if (auto meant = element_in_another_case(key))
        return kova::fail("{}; did you mean '{}'?", unknown.error().message(), *meant);
    }
    if (!enrichment) {
      KOVA_TRY(auto m, composition::expand_element(key, amount, fraction_type));
      return to_composition(m);
    }
    KOVA_TRY(auto m, composition::expand_element_enriched(key, enrichment->target, enrichment->fraction_type,
                                                          fraction_type, amount, enrichment->percent));
    return to_composition(m);
  }
  if (is_nuclide_spelling(key)) {
    if (enrichment)
      return kova::fail("enrichment is not supported for nuclide '{}' -- enrich the parent element instead", key);
    KOVA_TRY(std::string name, canonical_nuclide(key));
    KOVA_TRY_VOID(composition::validate_nuclide_name(name));
    return Composition{{std::move(name), amount}};
  }
  if (reads_as_formula(key)) {
    KOVA_TRY_VOID(refuse_nuclide_in_another_case(key));
    KOVA_TRY_VOID(refuse_run_of_nuclides(key));
  }
  std::optional<composition::Enrichment> spec;
  if (enrichment) spec = composition::Enrichment{enrichment->target, enrichment->percent, enrichment->fraction_type};
  auto expanded = composition::expand_formula(key, fraction_type, spec);
  // A key that does not even read as a formula ("co59", "Co-59", "59Co") was
  // most likely meant as a nuclide: say how one is written.
  if (!expanded && !reads_as_formula(key))
    return kova::fail("{}; {}", expanded.error().message(), KEY_FORMS);
  KOVA_TRY(auto shares, std::move(expanded));
  Composition out;
  for (const auto& [nuclide, share] : shares) out[nuclide] = share * amount;
  return out;
}

py::Object PyMaterial::into_pyobject(Material&& m) { return py::wrap(PyMaterial{std::move(m)}); }

py::ClassDef<PyMaterial> PyMaterial::python_class() {
  py::ClassDef<PyMaterial> c("Material", DESCRIPTION);
  c.constructor(
      "Material(composition: dict, density: float, *, units: str = 'g/cm3', name: str | None = None, "
      "id: int | None = None, fraction_type: str = 'atom', transmutable: bool = False, "
      "volume: float | None = None, temperature: float | None = None)",
      [](py::Args& a) { return construct(a); });
  detail::add_construction_members(c);
  detail::add_property_members(c);
  detail::add_cross_section_members(c);
  detail::add_decay_members(c);
  detail::add_clearance_members(c);
  detail::add_transmute_members(c);
  return c;
}

void detail::add_construction_members(MaterialClass& c) {
  c.static_method(
       "from_atom_densities(atom_densities: dict[str, float], *, name: str | None = None, id: int | None = None, "
       "transmutable: bool = False, volume: float | None = None, temperature: float | None = None) -> Material",
       "A material whose composition is the given atom densities (atoms per barn-cm), taken as they\n"
       "are: no element or formula is expanded and the density is their sum.",
       [](py::Args& a) { return from_atom_densities(a); })
      .class_method(
          "mix_materials(materials: list[Material], fractions: list[float], fraction_type: str = 'atom', *, "
          "name: str | None = None, id: int | None = None) -> Material",
          "One material mixed from several by 'atom', 'mass' or 'volume' fractions.\n"
          "\n"
          "Atom and mass fractions must sum to 1; volume fractions to at most 1 (the rest is void).\n"
          "The result holds atom fractions at the mixed mass density (g/cm3) and is transmutable when\n"
          "any component is.",
          [](PyTypeObject*, py::Args& a) { return mix(a); });
}

}  // namespace kova_python::material::material

void kova_python::add_material_class(py::Module& m) {
  m.add_class<kova_python::material::material::PyMaterial>();
}
