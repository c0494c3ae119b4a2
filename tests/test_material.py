"""Material: construction, enrichment, properties, text forms, nuclear-data queries and samplers."""
import inspect
import math
import warnings

import pytest

import kova._core as core
from _fixtures import GRID, reaction, write_nuclide_dir

Material = core.Material
enriched = core.enriched


# ---- construction ---------------------------------------------------------------------------

SIGNATURES = [
    "Material(composition, density, *, units='g/cm3', name=None, id=None, fraction_type='atom', transmutable=False, "
    "volume=None, temperature=None)",
    "from_atom_densities(atom_densities, *, name=None, id=None, transmutable=False, volume=None, temperature=None)",
    "mix_materials(materials, fractions, fraction_type='atom', *, name=None, id=None)",
    "Enriched(fraction, *, target, percent, fraction_type=...)",
    "enriched(fraction, *, target, percent, fraction_type=...)",
    "get_nuclide_names(self)", "get_mass_density(self)", "average_molar_mass(self)", "get_atoms_per_barn_cm($self)",
    "nuclide_ptr_addr($self, nuclide)", "release_nuclear_data(self)", "_repr_html_($self)",
    "read_nuclear_data($self, nuclide_path_map=None, photon_data=None)", "unified_energy_grid_neutron(self)",
    "calculate_microscopic_xs_neutron($self, mt_filter=None)", "macroscopic_cross_section(self, reaction, temperature=None)",
    "mean_free_path_neutron($self, energy)", "sample_interacting_nuclide($self, energy, seed=None)",
    "sample_distance_to_collision($self, energy, seed)",
]


@pytest.mark.parametrize("signature", SIGNATURES)
def test_text_signatures(signature):
    name = signature.split("(")[0]
    obj = {"Material": Material, "Enriched": core.Enriched, "enriched": enriched}.get(name) or getattr(Material, name)
    assert name + obj.__text_signature__ == signature
    inspect.signature(obj)  # the interpreter reads it


def test_registration():
    assert Material.__module__ == core.Enriched.__module__ == "kova._core"
    assert core.__all__.index("Material") < core.__all__.index("Enriched") < core.__all__.index("enriched")


def test_natural_element_expands_by_abundance():
    m = Material({"Fe": 1.0}, 7.874)
    names = [n for n, _ in m.nuclides]
    assert names == ["Fe54", "Fe56", "Fe57", "Fe58"]
    assert math.isclose(sum(f for _, f in m.nuclides), 1.0, rel_tol=1e-12)
    assert m.fraction_type == "atom" and m.density == 7.874 and m.density_units == "g/cm3"


def test_input_order_formula_then_nuclide():
    m = Material({"H2O": 1.0, "Fe56": 0.5}, 1.0)
    names = [n for n, _ in m.nuclides]
    assert names[-1] == "Fe56"
    assert names[:-1] == sorted(names[:-1]) and {"H1", "O16"} <= set(names[:-1])
    shares = dict(m.nuclides)
    assert math.isclose(sum(v for k, v in shares.items() if k.startswith("H")), 2 / 3, rel_tol=1e-12)


def test_repeated_nuclide_adds_and_keeps_first_position():
    m = Material({"Fe": 0.5, "Fe56": 0.5, "H1": 0.1}, 7.8)
    d = dict(m.nuclides)
    natural = dict(Material({"Fe": 0.5}, 7.8).nuclides)
    assert math.isclose(d["Fe56"], natural["Fe56"] + 0.5)
    assert [n for n, _ in m.nuclides] == ["Fe54", "Fe56", "Fe57", "Fe58", "H1"]
    assert Material({"H1": 0.1, "Fe": 1.0}, 1.0).get_nuclide_names() == ["Fe54", "Fe56", "Fe57", "Fe58", "H1"]


def test_enriched_lithium_and_nuclide_key_forms():
    m = Material({"Li": enriched(2.0, target="Li6", percent=90.0)}, 0.5)
    d = dict(m.nuclides)
    assert math.isclose(d["Li6"], 1.8) and math.isclose(d["Li7"], 0.2)
    assert dict(Material({"U235m": 1.0}, 1.0).nuclides) == {"U235_m1": 1.0}
    assert dict(Material({"Fe56": True}, 1.0).nuclides) == {"Fe56": 1.0}
    assert dict(Material({"Fe56": 2}, 1.0).nuclides) == {"Fe56": 2.0}


@pytest.mark.parametrize("composition, message", [
    ({"Li6": enriched(1.0, target="Li6", percent=90.0)},
     "enrichment is not supported for nuclide 'Li6' -- enrich the parent element instead"),
    ({"U": enriched(1.0, target="U235", percent=5.0)},
     "Element 'U' has 3 naturally-occurring isotopes. Enrichment is only supported for elements with exactly 2. "
     "Please enter isotopic composition manually."),
    ({"Fe56": "0.5"}, "composition value for 'Fe56' must be a float or enriched() object, got str"),
    ({3: 1.0}, "composition keys must be str (nuclide/element/formula) or kova.Nuclide"),
    ({"Fe56": -1.0}, "Fraction for nuclide 'Fe56' cannot be negative"),
    ({"Fe": 0.0}, "Fraction must be positive"),
])
def test_composition_errors(composition, message):
    with pytest.raises(ValueError) as e:
        Material(composition, 1.0)
    assert str(e.value) == message


@pytest.mark.parametrize("key", ["Co58m", "Co58_m1", "Co58m1", "Co58_m"])
def test_metastable_keys_name_the_first_isomer(key):
    # Every spelling of a metastable state is stored under the name the decay
    # data, the chains and the clearance tables use.
    assert dict(Material({key: 1.0}, 1.0).nuclides) == {"Co58_m1": 1.0}
    assert dict(Material.from_atom_densities({key: 0.01}).nuclides) == {"Co58_m1": 0.01}


def test_metastable_spellings_of_one_nuclide_add_up():
    assert dict(Material({"Am242m": 0.25, "Am242_m1": 0.5, "Ta180_m1": 0.25}, 1.0).nuclides) == {
        "Am242_m1": 0.75, "Ta180_m1": 0.25}
    assert Material.from_atom_densities({"Nb93m": 0.01, "Nb93_m1": 0.02}).get_atoms_per_barn_cm() == {
        "Nb93_m1": 0.03}


NUCLIDE_FORMS = ("a composition key is a nuclide (element symbol and mass number, with '_m1' for a metastable "
                 "state: 'Co59', 'Co60_m1'), a natural element ('Co') or a chemical formula ('H2O')")


@pytest.mark.parametrize("key, message", [
    ("Xx99", "composition key 'Xx99': unknown element symbol 'Xx' in 'Xx99'; " + NUCLIDE_FORMS),
    ("Co3", "composition key 'Co3': 'Co3' has mass number 3 below its proton number 27, which is not a real "
            "nuclide; " + NUCLIDE_FORMS),
    ("Fe290", "composition key 'Fe290': Nuclide 'Fe290' not found in AME2020 atomic mass table"),
    ("co59", "Invalid character 'c' in formula 'co59'; " + NUCLIDE_FORMS),
    ("Co-59", "Invalid character '-' in formula 'Co-59'; " + NUCLIDE_FORMS),
    ("59Co", "Unexpected token '59' in formula; " + NUCLIDE_FORMS),
    ("Zz", "Element 'Zz' is not a recognized element symbol or name (case-sensitive, must match exactly)"),
])
def test_key_that_names_nothing_is_refused_at_construction(key, message):
    with pytest.raises(ValueError) as e:
        Material({key: 1.0}, 1.0)
    assert str(e.value) == message


ELEMENT_UNKNOWN = "Element '{}' is not a recognized element symbol or name (case-sensitive, must match exactly)"


@pytest.mark.parametrize("key, message", [
    # A nuclide in the wrong letter case reads as a formula of other elements (C + O59).
    ("CO59", "composition key 'CO59' is the nuclide Co59 in another letter case; as a formula it would be read as "
             "other elements. Write 'Co59'"),
    ("NI58", "composition key 'NI58' is the nuclide Ni58 in another letter case; as a formula it would be read as "
             "other elements. Write 'Ni58'"),
    ("PU239", "composition key 'PU239' is the nuclide Pu239 in another letter case; as a formula it would be read "
              "as other elements. Write 'Pu239'"),
    # Nuclide names run together read as a formula of natural elements with mass numbers as counts.
    ("Fe56Fe56", "composition key 'Fe56Fe56' is a run of nuclide names (Fe56, Fe56), not a formula: a formula "
                 "counts atoms of natural elements ('Fe2O3'). Give each nuclide its own key, as in "
                 "{'Fe56': 0.9, 'Fe54': 0.1}"),
    ("Fe56Cr52", "composition key 'Fe56Cr52' is a run of nuclide names (Fe56, Cr52), not a formula: a formula "
                 "counts atoms of natural elements ('Fe2O3'). Give each nuclide its own key, as in "
                 "{'Fe56': 0.9, 'Fe54': 0.1}"),
    ("Fe56" * 1000, "composition key 'Fe56Fe56Fe56Fe56Fe56Fe56Fe56Fe56Fe56Fe56...' (4000 characters) is a run "
                    "of nuclide names (Fe56, Fe56, Fe56, ... 1000 names), not a formula: a formula counts atoms of "
                    "natural elements ('Fe2O3'). Give each nuclide its own key, as in {'Fe56': 0.9, 'Fe54': 0.1}"),
    # An element name or symbol in the wrong letter case.
    ("IRON", ELEMENT_UNKNOWN.format("IRON") + "; did you mean 'iron'?"),
    ("CO", ELEMENT_UNKNOWN.format("CO") + "; did you mean 'Co'?"),
])
def test_key_misread_as_a_formula_is_refused_with_what_it_probably_means(key, message):
    with pytest.raises(ValueError) as e:
        Material({key: 1.0}, 1.0)
    assert str(e.value) == message


@pytest.mark.parametrize("formula, elements", [
    ("H2O", {"H", "O"}), ("NO2", {"N", "O"}), ("CO2", {"C", "O"}), ("C12H22O11", {"C", "H", "O"}),
    ("H2O2", {"H", "O"}), ("Fe2O3", {"Fe", "O"}), ("CS2", {"C", "S"}),
])
def test_formulas_that_resemble_nuclides_still_read_as_formulas(formula, elements):
    names = Material({formula: 1.0}, 1.0).get_atoms_per_barn_cm()
    assert {n.rstrip("0123456789") for n in names} == elements


@pytest.mark.parametrize("density, units, warns", [
    (2700.0, "g/cm3", True), (7874.0, "g/cc", True), (30.0, "g/cm3", True),
    (22.6, "g/cm3", False), (24.0, "g/cm3", False), (2700.0, "kg/m3", False), (0.0012, "g/cm3", False),
])
def test_density_above_the_densest_element_warns_of_kg_per_m3(density, units, warns):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        m = Material({"Al27": 1.0}, density, units=units)
    assert m.density == density  # the material is made as given
    found = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    if warns:
        assert found == [f"density {density:g} g/cm3 is above that of the densest element, osmium (22.59 g/cm3): "
                         f"it looks like a density in kg/m3. Give units='kg/m3', or the density in g/cm3"]
    else:
        assert found == []


@pytest.mark.parametrize("volume, text", [(1e308, "1e308"), (1e100, "1e100"),
                                          (1.7976931348623157e308, "1.7976931348623157e308")])
def test_volume_whose_results_would_overflow_is_refused(volume, text):
    # Activity and decay heat of such a volume came out as inf without a word.
    message = (f"Volume {text} cm3 is larger than the observable universe (about 4e86 cm3): the volume is in cm3, "
               f"and the totals of such a material (activity, decay heat) would overflow")
    for make in (lambda: Material({"Co59": 1.0}, 8.9, volume=volume),
                 lambda: Material.from_atom_densities({"Co59": 0.09}, volume=volume)):
        with pytest.raises(ValueError) as e:
            make()
        assert str(e.value) == message
    m = Material({"Co59": 1.0}, 8.9, volume=1.0)
    with pytest.raises(ValueError) as e:
        m.volume = volume
    assert str(e.value) == message and m.volume == 1.0
    # A large but possible volume (a cubic kilometre of rock) is kept.
    assert Material({"Co59": 1.0}, 8.9, volume=1e15).volume == 1e15


@pytest.mark.parametrize("key", ["Xx99", "co59", "Co-59", "59Co"])
def test_atom_density_key_that_names_no_nuclide_is_refused(key):
    with pytest.raises(ValueError, match="'Co59', 'Co60_m1'"):
        Material.from_atom_densities({key: 0.01})


def test_formula_by_mass_splits_atoms_by_mass():
    # Water by mass at 1 g/cm3 is H:O = 2, as it is by atoms.
    water = Material({"H2O": 1.0}, 1.0, fraction_type="mass").get_atoms_per_barn_cm()
    h = sum(v for k, v in water.items() if k.startswith("H"))
    o = sum(v for k, v in water.items() if k.startswith("O"))
    assert h == pytest.approx(0.066856, rel=1e-4) and o == pytest.approx(0.033428, rel=1e-4)
    assert h / o == pytest.approx(2.0, rel=1e-12)
    by_atom = Material({"H2O": 1.0}, 1.0).get_atoms_per_barn_cm()
    assert all(water[k] == pytest.approx(by_atom[k], rel=1e-12) for k in by_atom)


@pytest.mark.parametrize("density", [1.0, 0.08 * (1 + 1e-6), 0.07])
def test_sum_units_refuse_a_density_other_than_the_sum(density):
    with pytest.raises(ValueError, match="disagrees with the sum of the atom densities, 0.08"):
        Material({"Fe56": 0.05, "H1": 0.03}, density, units="sum")


def test_sum_units_density_is_the_sum():
    for given in (0.08, 0.03 + 0.05):
        m = Material({"Fe56": 0.05, "H1": 0.03}, given, units="sum")
        assert m.density == 0.08 and m.get_atoms_per_barn_cm() == {"Fe56": 0.05, "H1": 0.03}
        assert "  Density: not set\n" in str(m)


def test_nameless_nuclide_key_is_refused():
    with pytest.raises(ValueError, match="Nuclide used as composition key has no name set"):
        Material({core.Nuclide(): 1.0}, 1.0)
    assert dict(Material({core.Nuclide("Fe56"): 1.0}, 1.0).nuclides) == {"Fe56": 1.0}


@pytest.mark.parametrize("kwargs, error", [
    ({"units": None}, TypeError),
    ({"fraction_type": None}, TypeError),
    ({"transmutable": 1}, TypeError),
    ({"id": -1}, OverflowError),
    ({"id": 2**32}, OverflowError),
    ({"units": "g/m3"}, ValueError),
    ({"volume": 0.0}, ValueError),
    ({"temperature": float("inf")}, ValueError),
    ({"temperature": float("nan")}, ValueError),
])
def test_constructor_argument_errors(kwargs, error):
    with pytest.raises(error):
        Material({"Fe56": 1.0}, 7.8, **kwargs)
    with pytest.raises(TypeError):
        Material([("Fe56", 1.0)], 7.8)


def test_constructor_fields():
    m = Material({"Fe56": 1.0}, 7.8, units="g/cc", name="steel", id=7, transmutable=True, volume=2.5,
                 temperature=600.0)
    assert (m.name, m.id, m.transmutable, m.volume, m.temperature) == ("steel", 7, True, 2.5, "600")
    assert m.density_units == "g/cm3"
    assert Material({"Fe56": 1.0}, 7.8, temperature=293.6).temperature == "293.6"
    assert Material({"Fe56": 1.0}, 7.8).temperature == ""
    with pytest.raises(ValueError, match="^Volume must be positive$"):
        Material({"Fe56": 1.0}, 7.8, volume=-1.0)
    with pytest.raises(ValueError, match="^temperature must be a finite number$"):
        Material({"Fe56": 1.0}, 7.8, temperature=float("inf"))


def test_from_atom_densities():
    m = Material.from_atom_densities({"Fe56": 0.08, "H1": 0.02}, name="x", volume=3.0, temperature=300)
    assert math.isclose(m.density, 0.1) and m.density_units == "atom/barn-cm"
    assert [n for n, _ in m.nuclides] == ["Fe56", "H1"]
    assert "  Density: not set\n" in str(m)
    assert m.get_atoms_per_barn_cm() == {"Fe56": 0.08, "H1": 0.02}
    assert (m.name, m.volume, m.temperature) == ("x", 3.0, "300")


@pytest.mark.parametrize("densities, kwargs, message", [
    ({}, {}, "from_atom_densities requires at least one nuclide"),
    ({1: 0.1}, {}, "from_atom_densities keys must be nuclide-name strings"),
    ({"Fe56": "a"}, {}, "atom density for 'Fe56' must be a float"),
    ({"Fe56": 0.1}, {"volume": 0.0}, "Volume must be positive"),
    ({"Fe56": 0.1}, {"temperature": float("nan")}, "temperature must be a finite number"),
])
def test_from_atom_densities_errors(densities, kwargs, message):
    with pytest.raises(ValueError) as e:
        Material.from_atom_densities(densities, **kwargs)
    assert str(e.value) == message
    with pytest.raises(ValueError, match="Invalid nuclide name 'Fe'"):
        Material.from_atom_densities({"Fe": 0.08})


def test_mix_materials():
    a = Material({"H1": 1.0}, 1.0, name="a")
    b = Material({"Fe56": 1.0}, 1.0, name="b")
    m = Material.mix_materials([a, b], [0.5, 0.5])
    assert m.name == "a(0.5000)_b(0.5000)"
    assert [n for n, _ in m.nuclides] == ["Fe56", "H1"]
    c = Material({"Fe56": 1.0}, 1.0, id=3)
    assert Material.mix_materials([a, c], [0.7, 0.3], "volume").name == "a(0.7000)_mat_3(0.3000)"
    assert Material.mix_materials([a, b], [0.5, 0.5], name="n", id=4).id == 4
    with pytest.raises(ValueError, match=r"Number of materials \(2\) must match number of fractions \(1\)"):
        Material.mix_materials([a, b], [1.0])
    with pytest.raises(ValueError, match="fraction must be 'atom', 'mass', or 'volume', got 'x'"):
        Material.mix_materials([a, b], [0.5, 0.5], "x")
    with pytest.raises(TypeError):
        Material.mix_materials([a, "b"], [0.5, 0.5])
    with pytest.raises(TypeError):
        Material.mix_materials("ab", [0.5, 0.5])


# ---- Enriched -------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, message", [
    ((0.0,), {"target": "Li6", "percent": 50.0}, "fraction must be a positive, finite number, got 0"),
    ((float("inf"),), {"target": "Li6", "percent": 50.0}, "fraction must be a positive, finite number, got inf"),
    ((1.0,), {"target": "Li6", "percent": 0.0}, "percent must be between 0 (exclusive) and 100 (inclusive), got 0"),
    ((1.0,), {"target": "Li6", "percent": 100.5},
     "percent must be between 0 (exclusive) and 100 (inclusive), got 100.5"),
    ((1.0,), {"target": "Li6", "percent": float("nan")},
     "percent must be between 0 (exclusive) and 100 (inclusive), got NaN"),
    ((1.0,), {"target": "", "percent": 50.0}, "target must be a nuclide name"),
    ((1.0,), {"target": "Li6", "percent": 50.0, "fraction_type": "weight"},
     "fraction must be 'atom' or 'mass', got 'weight'"),
])
@pytest.mark.parametrize("make", [core.Enriched, enriched])
def test_enriched_checks(make, args, kwargs, message):
    with pytest.raises(ValueError) as e:
        make(*args, **kwargs)
    assert str(e.value) == message


def test_enriched_value():
    e = core.Enriched(0.5, target="Li6", percent=90.0)
    assert e == enriched(0.5, target="Li6", percent=90.0)
    assert e != enriched(0.5, target="Li6", percent=90.0, fraction_type="mass")
    assert (e == 1) is False
    assert repr(e) == "Enriched(fraction=0.5, target='Li6', percent=90, fraction_type='atom')"
    assert (e.fraction, e.target, e.percent, e.fraction_type) == (0.5, "Li6", 90.0, "atom")
    assert core.Enriched(1.0, target="Li6", percent=100.0).percent == 100.0
    with pytest.raises(AttributeError):
        e.percent = 3.0


# ---- properties and presentation --------------------------------------------------------------

def test_setters():
    m = Material({"Fe56": 1.0}, 7.8)
    m.name, m.id, m.transmutable, m.volume = "n", 5, True, 2
    assert (m.name, m.id, m.transmutable, m.volume) == ("n", 5, True, 2.0)
    for attr, value, error in [("name", None, TypeError), ("id", None, TypeError), ("id", -1, OverflowError),
                               ("transmutable", None, TypeError), ("volume", None, TypeError),
                               ("volume", "1", TypeError), ("fraction_type", "mass", AttributeError),
                               ("density", 1.0, AttributeError)]:
        with pytest.raises(error):
            setattr(m, attr, value)
    with pytest.raises(ValueError, match="^Volume must be positive$"):
        m.volume = -1.0
    assert m.volume == 2.0
    with pytest.raises(AttributeError):
        del m.name


@pytest.mark.parametrize("value, label", [(600, "600"), (600.5, "600.5"), (600.0, "600"), ("600K", "600"),
                                          (-3, "-3"), (True, "1")])
def test_temperature_setter(value, label):
    m = Material({"Fe56": 1.0}, 7.8)
    m.temperature = value
    assert m.temperature == label
    m.temperature = m.temperature
    assert m.temperature == label


@pytest.mark.parametrize("value, message", [
    ([600], "temperature must be a number or a temperature label such as '294' or '294K'"),
    (float("inf"), "temperature must be a finite number"),
])
def test_temperature_setter_errors(value, message):
    m = Material({"Fe56": 1.0}, 7.8)
    with pytest.raises(ValueError) as e:
        m.temperature = value
    assert str(e.value) == message


def test_composition_queries():
    m = Material({"Fe56": 1.0}, 7.8)
    assert m.get_mass_density() == 7.8
    assert math.isclose(m.average_molar_mass(), 55.93, rel_tol=1e-3)
    n = m.get_atoms_per_barn_cm()["Fe56"]
    assert math.isclose(n, 7.8 * 0.602214076 / m.average_molar_mass(), rel_tol=1e-9)
    kg = Material({"Fe56": 1.0}, 7800.0, units="kg/m3")
    assert kg.density_units == "kg/m3" and math.isclose(kg.get_mass_density(), 7.8)
    assert Material({"Fe56": 1.0}, 0.08, units="atom/barn-cm").density_units == "atom/barn-cm"
    assert m.nuclide_ptr_addr("Fe56") is None
    assert m.release_nuclear_data() is None
    with pytest.raises(TypeError):
        m.nuclide_ptr_addr(5)


def test_text_form():
    m = Material({"Fe56": 0.5, "H1": 0.5}, 1.0, units="g/cc", volume=2.0)
    assert str(m) == repr(m) == ("Material:\n  Density: 1 g/cm3\n  Volume: 2 cm³\n  Composition:\n"
                                 "    Fe56: 0.5\n    H1: 0.5\n")
    assert "  Volume: not set\n" in str(Material({"Fe56": 1.0}, 1.0))
    s = str(Material.from_atom_densities({"Fe56": 0.08}))
    assert s.startswith("Material:\n  Density: not set\n")


def test_html_card():
    html = Material({"Fe56": 1.0}, 7.874)._repr_html_()
    assert "Material: Material" in html
    assert ">density<" in html and "7.874 g/cm3" in html
    for absent in (">id<", ">temperature<", ">volume<"):
        assert absent not in html
    named = Material({"Fe56": 1.0}, 1.0, units="g/cc", name="a<b", id=3, volume=2.0, temperature=600.0)
    html = named._repr_html_()
    assert "Material: a&lt;b" in html and "a<b" not in html
    assert ">id<" in html and ">3<" in html and "600 K" in html and "2 cm³" in html and "1 g/cm3" in html
    assert "<th" in html and "nuclide" in html and "fraction" in html and ">Fe56<" in html
    atoms = Material.from_atom_densities({"Fe56": 0.08})._repr_html_()
    assert '<em style="color:#656d76;">not set</em>' in atoms


# ---- nuclear data queries and sampling ---------------------------------------------------------

def _dir(root, name, z, a, awr, total, capture):
    elastic = [t - c for t, c in zip(total, capture)]
    return write_nuclide_dir(root / f"{name}.arrow", name=name, z=z, a=a, awr=awr,
                             reactions=[reaction(1, {"294": total}), reaction(2, {"294": elastic}),
                                        reaction(102, {"294": capture})])


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    root = tmp_path_factory.mktemp("lib")
    return {
        "Fe56": str(_dir(root, "Fe56", 26, 56, 55.454, [10.0, 8.0, 6.0, 4.0, 2.0, 1.0], [2.0, 1.0, 0.5, 0, 0, 0])),
        "H1": str(_dir(root, "H1", 1, 1, 0.99917, [20.0, 20.0, 20.0, 0.0, 0.0, 0.0], [0.3, 0.1, 0.0, 0, 0, 0])),
    }


@pytest.fixture(autouse=True)
def _cache_dir(tmp_path, monkeypatch):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))


def loaded_material(library, composition=None):
    m = Material.from_atom_densities(composition or {"Fe56": 0.05, "H1": 0.1})
    m.read_nuclear_data({k: library[k] for k in (composition or {"Fe56": 0, "H1": 0})})
    return m


def test_read_nuclear_data_and_grid(library):
    m = loaded_material(library)
    other = loaded_material(library)
    assert isinstance(m.nuclide_ptr_addr("Fe56"), int)
    assert isinstance(other.nuclide_ptr_addr("H1"), int)
    # Two materials loading the same directories share the cached nuclides.
    for name in ("Fe56", "H1"):
        assert m.nuclide_ptr_addr(name) == other.nuclide_ptr_addr(name)
    with pytest.raises(ValueError, match='"Fe" is not a nuclide name'):
        m.nuclide_ptr_addr("Fe")  # an element never names loaded data
    assert m.unified_energy_grid_neutron() == GRID
    assert m.reaction_mts == [1, 2, 102]
    micro = m.calculate_microscopic_xs_neutron([102])
    assert set(micro) == {"Fe56", "H1"} and list(micro["Fe56"]) == [102]
    assert micro["Fe56"][102] == [2.0, 1.0, 0.5, 0.0, 0.0, 0.0]
    with pytest.raises(TypeError):
        m.calculate_microscopic_xs_neutron("102")
    m.release_nuclear_data()
    assert m.nuclide_ptr_addr("Fe56") is None


@pytest.mark.parametrize("arg, error, message", [
    (42, TypeError, "nuclide_path_map must be a dict or a str keyword"),
    ({"Fe56": 1}, TypeError, None),
    ("/no/such/place", ValueError, "'/no/such/place' is neither a registered data keyword nor a directory."),
])
def test_read_nuclear_data_refused(arg, error, message):
    m = Material.from_atom_densities({"Fe56": 0.05})
    with pytest.raises(error) as e:
        m.read_nuclear_data(arg)
    if message:
        assert str(e.value).startswith(message)
    with pytest.raises(TypeError):
        m.read_nuclear_data(None, photon_data={"Fe": 1})


def test_macroscopic_cross_section(library):
    m = loaded_material(library)
    assert m.temperature == ""
    xs, grid = m.macroscopic_cross_section("(n,gamma)")
    assert grid == GRID and m.temperature == "294"
    assert xs == pytest.approx([0.05 * f + 0.1 * h for f, h in zip([2.0, 1.0, 0.5, 0, 0, 0], [0.3, 0.1, 0, 0, 0, 0])])
    assert m.macroscopic_cross_section(102) == (xs, grid)
    total, _ = m.macroscopic_cross_section(1, temperature="294")
    assert total == pytest.approx([2.5, 2.4, 2.3, 0.2, 0.1, 0.05])
    # Refusals of the caller's reaction or temperature are ordinary ValueErrors.
    with pytest.raises(ValueError) as e:
        m.macroscopic_cross_section("n,gamma")
    assert str(e.value) == "Unknown reaction name 'n,gamma'"
    with pytest.raises(TypeError, match="reaction must be an integer MT number or a string reaction name"):
        m.macroscopic_cross_section(2.5)
    with pytest.raises(ValueError) as e:
        m.macroscopic_cross_section(16)
    assert str(e.value) == "No cross section data found for MT 16"
    with pytest.raises(ValueError) as e:
        m.macroscopic_cross_section(1, temperature="900")
    assert "900" in str(e.value)


SIGMA_BY_LABEL = {"294": 2.0, "600": 3.0, "900": 5.0}


@pytest.fixture(scope="module")
def co59_three_temperatures(tmp_path_factory):
    """Co59 data at 294, 600 and 900 K with a different flat total at each."""
    return str(write_nuclide_dir(
        tmp_path_factory.mktemp("co") / "Co59.arrow", name="Co59", z=27, a=59, awr=58.4344,
        temperatures=tuple(SIGMA_BY_LABEL),
        reactions=[reaction(1, {t: [s] * 6 for t, s in SIGMA_BY_LABEL.items()}),
                   reaction(102, {t: [s / 2] * 6 for t, s in SIGMA_BY_LABEL.items()})]))


@pytest.mark.parametrize("kelvin, label", [(3 * 0.2 * 1000, "600"), (600.0000005, "600"), (293.6, "294"),
                                           (899.6, "900")])
def test_temperature_that_resolves_to_a_label_uses_its_data(co59_three_temperatures, kelvin, label):
    def co59(t):
        m = Material({"Co59": 1.0}, 0.08, units="atom/barn-cm", temperature=t)
        m.read_nuclear_data({"Co59": co59_three_temperatures})
        return m
    m = co59(kelvin)
    total, grid = m.macroscopic_cross_section(1)
    assert grid == GRID and total == pytest.approx([0.08 * SIGMA_BY_LABEL[label]] * 6, rel=1e-15)
    assert m.macroscopic_cross_section(102) == co59(float(label)).macroscopic_cross_section(102)
    assert m.calculate_microscopic_xs_neutron() == co59(float(label)).calculate_microscopic_xs_neutron()


def test_material_at_the_processing_temperature_uses_the_whole_kelvin_label(shared_data, tmp_path):
    # An ACE table processed at 293.6 K (kT = 2.53e-8 MeV) is stored under the
    # whole-kelvin label "294"; a material at 293.6 K is that data.
    ace = shared_data / "endf" / "ace" / "28063.10c.ace"
    if not ace.is_file():
        pytest.skip(f"{ace} is absent")
    d = core.convert_neutron_xs(str(ace), str(tmp_path / "xs"), "ace", njoy_exec="unused")
    assert core.read_nuclide_from_arrow(d, "xs")["available_temperatures"] == ["294"]

    def ni63(t):
        m = Material({"Ni63": 1.0}, 8.9, temperature=t)
        m.read_nuclear_data({"Ni63": d})
        return m.macroscopic_cross_section(102)
    capture, grid = ni63(293.6)
    assert len(grid) > 100 and max(capture) > 0
    assert (capture, grid) == ni63(294.0)
    nuclide = core.Nuclide()
    nuclide.read_nuclear_data(d, ["293.6"])
    assert nuclide.microscopic_cross_section(102, "293.6") == nuclide.microscopic_cross_section(102, "294")


def test_mean_free_path(library):
    m = loaded_material(library, {"H1": 0.1})
    assert m.mean_free_path_neutron(1.0) == pytest.approx(1 / 2.0)
    assert m.mean_free_path_neutron(1.0e4) is None  # total is zero there


def test_samplers(library):
    m = loaded_material(library)
    with pytest.raises(ValueError) as e:
        m.sample_interacting_nuclide(1.0)
    assert str(e.value) == ("macroscopic_xs_neutron_total_by_nuclide is None: call calculate_macroscopic_xs "
                            "with by_nuclide=true first")
    with pytest.raises(ValueError) as e:
        m.sample_distance_to_collision(1.0, 1)
    assert "macroscopic_xs_neutron[1] missing" in str(e.value)
    assert m.mean_free_path_neutron(1.0) == pytest.approx(1 / 2.5)  # computes the total itself
    with pytest.raises(ValueError):
        m.sample_interacting_nuclide(1.0)

    m.macroscopic_cross_section(1)
    picks = [m.sample_interacting_nuclide(1.0, seed=s) for s in range(400)]
    assert picks == [m.sample_interacting_nuclide(1.0, seed=s) for s in range(400)]
    assert set(picks) == {"Fe56", "H1"}
    assert 0.65 < picks.count("H1") / 400 < 0.95  # H1 carries 2.0 of 2.5 /cm
    assert {m.sample_interacting_nuclide(1.0e4, seed=s) for s in range(50)} == {"Fe56"}  # H1 is zero there
    assert m.sample_interacting_nuclide(1.0) == m.sample_interacting_nuclide(1.0, None)
    # Below the grid the first value is used, above it the last.
    assert m.sample_interacting_nuclide(1e-3, seed=5) == m.sample_interacting_nuclide(1.0, seed=5)
    assert m.sample_interacting_nuclide(1e9, seed=5) == "Fe56"

    d = [m.sample_distance_to_collision(1.0, s) for s in range(2000)]
    assert d == [m.sample_distance_to_collision(1.0, s) for s in range(2000)]
    assert all(x > 0 for x in d)
    assert sum(d) / len(d) == pytest.approx(1 / 2.5, rel=0.1)
    assert m.sample_distance_to_collision(3.0, None) == m.sample_distance_to_collision(3.0, None)
    assert m.sample_distance_to_collision(1e-5, 3) == m.sample_distance_to_collision(1.0, 3)
    with pytest.raises(TypeError):
        m.sample_distance_to_collision(1.0)
    with pytest.raises(OverflowError):
        m.sample_distance_to_collision(1.0, -1)
    with pytest.raises(OverflowError):
        m.sample_interacting_nuclide(1.0, 2**64)


@pytest.mark.parametrize("energy, text", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
@pytest.mark.parametrize("call, name", [
    (lambda m, e: m.sample_distance_to_collision(e, 1), "sample_distance_to_collision"),
    (lambda m, e: m.sample_interacting_nuclide(e, 1), "sample_interacting_nuclide"),
    (lambda m, e: m.mean_free_path_neutron(e), "mean_free_path_neutron"),
])
def test_non_finite_energies_are_refused(library, call, name, energy, text):
    m = loaded_material(library)
    m.macroscopic_cross_section(1)
    with pytest.raises(ValueError) as e:
        call(m, energy)
    assert str(e.value) == f"{name}: energy {text} is not a finite number of eV"


def test_sampler_failures_at_zero_cross_section(library):
    m = loaded_material(library, {"H1": 0.1})
    m.macroscopic_cross_section(1)
    assert m.sample_interacting_nuclide(1.0e4, seed=1) == "H1"  # one nuclide: nothing drawn
    with pytest.raises(ValueError) as e:
        m.sample_distance_to_collision(1.0e4, 1)
    assert str(e.value).startswith("sample_distance_to_collision: total cross section is zero or negative at "
                                       "energy 10000.")
