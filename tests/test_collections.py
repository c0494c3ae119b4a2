"""kova.materials: MaterialCollection, pnnl, collections() and the name iterator."""
import json
import math
import sys

import pytest

import kova._core as core

materials = core.materials
pnnl = materials.pnnl
SS304 = "Steel, Stainless 304"
NAME = "Iron"  # present in the full table and in the short development table
full_table = pytest.mark.skipif(len(pnnl) != 410, reason="the embedded compendium is not the full table yet")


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


@full_table
def test_full_table():
    assert len(pnnl) == 410 == len(pnnl.names())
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
