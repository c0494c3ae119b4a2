"""kova.materials: MaterialCollection, pnnl, collections() and the name iterator."""
import importlib.util
import json
import math
import sys
from pathlib import Path

import pytest

import kova._core as core

materials = core.materials
pnnl = materials.pnnl
SS304 = "Steel, Stainless 304"
NAME = "Iron"
DATA_DIR = Path(__file__).resolve().parents[1] / "components" / "pelm-materials" / "data"


def test_module_layout():
    assert materials.__all__ == ["MaterialCollection", "pnnl", "collections"]
    assert sys.modules["kova.materials"] is materials is sys.modules["kova._core.materials"]
    assert isinstance(pnnl, materials.MaterialCollection)
    assert materials.MaterialCollection.__module__ == "kova._core"
    assert materials.collections() == ["pnnl"]
    assert materials.collections.__text_signature__ == "()"
    assert materials.MaterialCollection.__doc__.startswith(
        "A read-only, name-keyed table of published material compositions.")
    with pytest.raises(TypeError):
        materials.MaterialCollection()


def test_full_table():
    assert len(pnnl) == 410 == len(pnnl.names())
    numbers = [pnnl.entry(n)["number"] for n in pnnl.names()]
    assert numbers[0] == 1 and numbers[-1] == 411 and 173 not in numbers and numbers == sorted(numbers)
    assert pnnl.search("IRON") == ["Concrete, Iron-Portland", "Concrete, Iron-limonite", "Iron", "Iron Boride (FeB)",
                                   "Iron, Armco Ingot", "Iron, Cast (gray)", "Iron, Wrought (Byers No.1)"]
    assert repr(pnnl) == "<MaterialCollection 'pnnl': 410 materials from PNNL-15870, Rev. 2>"
    assert SS304 in pnnl
    with pytest.raises(KeyError) as e:
        pnnl[SS304.lower()]
    assert e.value.args[0].startswith("no material named 'steel, stainless 304' in the pnnl collection; did you mean: ")
    assert f"{SS304}, {SS304}L" in e.value.args[0]


def test_size_repr_and_citation():
    assert len(pnnl) == len(pnnl.names())
    assert repr(pnnl) == f"<MaterialCollection 'pnnl': {len(pnnl)} materials from PNNL-15870, Rev. 2>"
    assert pnnl.citation == "PNNL-15870, Rev. 2"
    assert pnnl.url.startswith("https://")
    with pytest.raises(AttributeError):
        pnnl.citation = "x"


@pytest.mark.parametrize("signature", [
    "names($self)", "search($self, query)", "entry($self, name)",
    "material(key, *, name=None, density=None, temperature=None, volume=None, transmutable=False, id=None)",
])
def test_signatures(signature):
    name = signature.split("(")[0]
    assert name + getattr(materials.MaterialCollection, name).__text_signature__ == signature


def test_names_iteration_and_search():
    names = pnnl.names()
    assert len(set(names)) == len(names) == len(pnnl)
    it = iter(pnnl)
    assert iter(it) is it
    assert list(it) == names
    with pytest.raises(StopIteration):
        next(it)
    assert pnnl.search("") == names
    iron = pnnl.search("IRON")
    assert NAME in iron and iron == [n for n in names if "iron" in n.lower()]
    assert NAME in pnnl and NAME.lower() not in pnnl and NAME + " " not in pnnl
    with pytest.raises(TypeError):
        3 in pnnl
    with pytest.raises(TypeError):
        pnnl.search(None)


def test_subscript_builds_independent_materials():
    a, b = pnnl[NAME], pnnl[NAME]
    assert isinstance(a, core.Material) and a is not b
    assert a.name == NAME
    a.name = "mine"
    assert b.name == NAME and pnnl.entry(NAME)["name"] == NAME
    assert math.isclose(sum(f for _, f in a.nuclides), 1.0, rel_tol=1e-9)
    assert a.density_units == "g/cm3" and a.density == pnnl.entry(NAME)["density"]
    with pytest.raises(TypeError):
        pnnl[304]


def test_entry_record():
    e = pnnl.entry(NAME)
    assert list(e) == ["name", "number", "density", "formula", "composition", "citation", "url"]
    assert e["name"] == NAME and isinstance(e["number"], int) and isinstance(e["density"], float)
    assert e["citation"] == pnnl.citation and e["url"] == pnnl.url
    assert all(isinstance(k, str) and isinstance(v, float) for k, v in e["composition"].items())
    json.dumps(e)


@pytest.mark.parametrize("call", [lambda n: pnnl[n], lambda n: pnnl.entry(n), lambda n: pnnl.material(n)])
def test_missing_names(call):
    with pytest.raises(KeyError) as e:
        call(NAME.lower())
    message = e.value.args[0]
    iron = [n for n in pnnl.names() if "iron" in n.lower()][:5]
    assert message == f"no material named 'iron' in the pnnl collection; did you mean: {', '.join(iron)}"
    with pytest.raises(KeyError) as e:
        call("zzqq xxyy")
    assert e.value.args[0] == (f"no material named 'zzqq xxyy' in the pnnl collection ({len(pnnl)} entries); "
                               "use search() to find one")


def test_material_options():
    m = pnnl.material(NAME, name="s", density=2.0, temperature=600, volume=3.0, transmutable=True, id=9)
    assert (m.name, m.density, m.temperature, m.volume, m.transmutable, m.id) == ("s", 2.0, "600", 3.0, True, 9)
    assert pnnl.entry(NAME)["density"] != 2.0
    plain = pnnl.material(NAME)
    assert (plain.name, plain.id, plain.transmutable, plain.volume, plain.temperature) == (NAME, None, False, None, "")


@pytest.mark.parametrize("kwargs, error, message", [
    ({"density": 0}, ValueError, "density must be a positive, finite number, got 0"),
    ({"density": -1}, ValueError, "density must be a positive, finite number, got -1"),
    ({"density": math.inf}, ValueError, "density must be a positive, finite number, got inf"),
    ({"density": math.nan}, ValueError, "density must be a positive, finite number, got NaN"),
    ({"volume": 0}, ValueError, "Volume must be positive"),
    ({"temperature": math.inf}, ValueError, "temperature must be a finite number"),
    ({"transmutable": None}, TypeError, None),
    ({"id": -1}, OverflowError, None),
    ({"name": 3}, TypeError, None),
])
def test_material_errors(kwargs, error, message):
    with pytest.raises(error) as e:
        pnnl.material(NAME, **kwargs)
    if message:
        assert str(e.value) == message
    with pytest.raises(KeyError):  # the lookup comes first
        pnnl.material("no such thing at all", density=-1)


@pytest.mark.parametrize("name, number, density, formula, composition", [
    ("A-150 Tissue-Equivalent Plastic", 1, 1.127, None,
     {"H": 0.583629, "C": 0.374869, "N": 0.014531, "O": 0.018984, "F": 0.005324, "Ca": 0.002662}),
    ("He-3 proportional gas", 163, 0.0001252645124733361, "He", {"He3": 1.0}),
    ("He-4 gas detector", 164, 0.03, "He", {"He4": 1.0}),
    ("Iron", 172, 7.874, "Fe", {"Fe": 1.0}),
    ("Iron Boride (FeB)", 174, 7.15, "FeB", {"B": 0.5, "Fe": 0.5}),
    ("Water, Heavy", 391, 1.1044, "H2O", {"H2": 0.666667, "O": 0.333333}),
    ("ZnS:Ag PHOSPHOR POWDER EJ-600 for Neutron Detectors", 411, 4.09, "ZnS", {"Zn": 0.5, "S": 0.5}),
])
def test_telling_rows(name, number, density, formula, composition):
    e = pnnl.entry(name)
    assert (e["number"], e["density"], e["formula"], e["composition"]) == (number, density, formula, composition)


def test_mox_keeps_explicit_nuclides():
    # The edition gives MOX its plutonium and uranium vectors; U-236 at zero is left out.
    comp = pnnl.entry("Uranium-Plutonium, Mixed Oxide (MOX)")["composition"]
    assert list(comp) == ["O", "Pu238", "Pu239", "Pu240", "Pu241", "Pu242", "U234", "U235", "U238"]
    assert comp["Pu239"] == 0.008487 and comp["U234"] == 0.000004


def _report(shared_data):
    path = shared_data / "pnnl" / "MaterialsCompendium.json"
    if not path.is_file():
        pytest.skip(f"{path} is absent")
    return path, {m["Name"]: m for m in json.loads(path.read_text(encoding="utf-8"))["data"]}


def test_atom_densities_match_the_report(shared_data):
    # The report states each material's total atom density; rebuilding it from
    # the embedded density and fractions catches a mistyped row.  The report
    # weighs natural lithium at 6.9675 (the middle of the IUPAC interval) where
    # the natural abundances used here give its isotopic mean, so its total is
    # scaled by the ratio of the two mean molar masses.  MaterialAtomDensity is
    # printed to six decimals; the sum of the element densities is not rounded.
    _, report = _report(shared_data)
    assert len(report) == 411
    lithium = pnnl["Lithium"].average_molar_mass()
    for name in pnnl.names():
        row = report[name]
        mass = sum(e["AtomFraction_whole"] * e["AtomicMass"] for e in row["Elements"])
        ours = sum(e["AtomFraction_whole"] * (lithium if e["Element"] == "Li" and "Abundances" not in e
                                              else e["AtomicMass"]) for e in row["Elements"])
        scale = mass / ours
        total = sum(pnnl[name].get_atoms_per_barn_cm().values())
        assert total == pytest.approx(row["MaterialAtomDensity"] * scale, rel=1e-3, abs=1e-6), name
        unrounded = sum(e["AtomDensity_whole"] for e in row["Elements"])
        assert total == pytest.approx(unrounded * scale, rel=1e-3), name
    assert set(report) - set(pnnl.names()) == {"Iron Boride (Fe2B)"}


def test_table_is_the_generator_output(shared_data):
    path, _ = _report(shared_data)
    spec = importlib.util.spec_from_file_location("make_pnnl_compendium", DATA_DIR / "make_pnnl_compendium.py")
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    assert generator.generate(path) == (DATA_DIR / "pnnl_compendium.txt").read_text(encoding="ascii")
