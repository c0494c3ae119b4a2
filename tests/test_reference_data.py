"""Reference data from Python: group structures, element and nuclide names,
natural abundances, dose and photon coefficients, and Element."""

import math

import pytest

import kova
from kova import data

STRUCTURES = [
    ("XMAS-172", 173),
    ("VITAMIN-J-175", 176),
    ("SCALE-252", 253),
    ("TRIPOLI-315", 316),
    ("SHEM-361", 362),
    ("LLNL-616", 617),
    ("CCFE-709", 710),
    ("SCALE-999", 1000),
    ("UKAEA-1102", 1103),
    ("ECCO-1968", 1969),
    ("CCFE-24-PHOTON", 25),
    ("VITAMIN-J-42", 43),
]


# ---- group structures ---------------------------------------------------------------


def test_group_structure_names_and_sizes():
    names = kova.group_structure_names()
    assert names == [n for n, _ in STRUCTURES]
    for name, count in STRUCTURES:
        edges = kova.group_structure(name)
        assert type(edges) is list and len(edges) == count
        assert all(type(e) is float for e in edges)
        assert all(a < b for a, b in zip(edges, edges[1:]))
    ukaea = kova.group_structure("UKAEA-1102")
    assert ukaea[0] == 1e-05 and ukaea[-1] == 1e9
    ccfe = kova.group_structure("CCFE-709")
    ccfe.clear()
    assert len(kova.group_structure("CCFE-709")) == 710
    names.append("x")
    assert len(kova.group_structure_names()) == 12


def test_group_structure_unknown_name():
    with pytest.raises(ValueError) as e:
        kova.group_structure("ukaea-1102")
    assert str(e.value) == (
        "Unknown group structure: 'ukaea-1102'. Available structures: "
        + ", ".join(n for n, _ in STRUCTURES)
    )
    with pytest.raises(TypeError):
        kova.group_structure(172)


def test_signatures():
    assert kova.group_structure.__text_signature__ == "(name)"
    assert data.dose_coefficients.__text_signature__ == (
        '(particle, geometry=None, data_source=None, dose_quantity="effective")'
    )
    assert data.mass_energy_absorption_coefficient.__text_signature__ == '(material="air")'
    assert data.natural_abundance.__text_signature__ == "()"
    assert data.natural_abundance.__doc__.startswith("Nuclide name to natural")
    assert kova.Element.__text_signature__ == "(name)"
    assert data.atomic_symbol.__text_signature__ == "(z)"
    assert kova.group_structure_names.__text_signature__ == "()"


# ---- names ---------------------------------------------------------------------------


def test_atomic_number_and_symbol():
    assert data.atomic_number("Fe") == 26
    assert data.atomic_number("n") == 0
    for bad in ["fe", "iron", "Fe56", ""]:
        with pytest.raises(ValueError) as e:
            data.atomic_number(bad)
        assert str(e.value) == f'"{bad}" is not a chemical symbol'
    assert data.atomic_symbol(26) == "Fe"
    assert data.atomic_symbol(0) == "n"
    assert data.atomic_symbol(118) == "Og"
    with pytest.raises(ValueError, match=r"^no element with atomic number 119$"):
        data.atomic_symbol(119)
    with pytest.raises(OverflowError):
        data.atomic_symbol(-1)
    with pytest.raises(OverflowError):
        data.atomic_symbol(2**32)
    with pytest.raises(TypeError):
        data.atomic_symbol(26.0)


def test_split_nuclide():
    assert data.split_nuclide("Fe56") == ("Fe", 56, 0)
    assert data.split_nuclide("Ta180_m1") == ("Ta", 180, 1)
    assert data.split_nuclide("Am242_e2") == ("Am", 242, 2)
    assert data.split_nuclide("n1") == ("n", 1, 0)
    # The spellings every call that takes a nuclide name reads.
    for metastable in ["Fe56m", "Fe56_m", "Fe56m1", "Fe56_e1"]:
        assert data.split_nuclide(metastable) == ("Fe", 56, 1)
    for bad in ["Fe", "fe56", "Fe56n", "Fe56_x", "Xx56", "Fe3", 'a"b']:
        with pytest.raises(ValueError) as e:
            data.split_nuclide(bad)
        quoted = '"' + bad.replace('"', '\\"') + '"'
        assert str(e.value) == (
            f"{quoted} is not a nuclide name (expected something like 'Fe56' or 'Ta180_m1')"
        )


def test_element_names():
    names = data.element_names()
    assert len(names) == 103
    assert names["Fe"] == "iron" and names["Al"] == "aluminum" and names["Lr"] == "lawrencium"
    assert "Rf" not in names
    names["Fe"] = "x"
    assert data.element_names()["Fe"] == "iron"


def test_reaction_names():
    names = data.reaction_names()
    assert names[18] == "(n,fission)" and names[102] == "(n,gamma)"
    assert names[51] == "(n,n1)" and names[891] == "(n,2nc)"
    assert list(names) == sorted(names)
    assert len(names) == 412
    assert all(type(k) is int and type(v) is str for k, v in names.items())
    del names[18]
    assert data.reaction_names()[18] == "(n,fission)"


def test_element_nuclides():
    nuclides = data.element_nuclides()
    assert len(nuclides) == 84
    assert nuclides["Fe"] == ["Fe54", "Fe56", "Fe57", "Fe58"]
    assert nuclides["Mo"][:2] == ["Mo100", "Mo92"]
    assert nuclides["Ta"] == ["Ta180_m1", "Ta181"]
    assert "Tc" not in nuclides
    nuclides["Fe"].append("Fe60")
    assert data.element_nuclides()["Fe"] == ["Fe54", "Fe56", "Fe57", "Fe58"]


# ---- natural abundance -------------------------------------------------------------------

RECORD_KEYS = [
    "representative_value",
    "representative_uncertainty",
    "representative_interval",
    "observed_interval",
    "best_measurement",
    "best_measurement_uncertainty",
    "best_measurement_coverage",
    "best_measurement_calibration",
    "annotations",
]


def test_natural_abundance():
    ab = data.natural_abundance()
    assert len(ab) == 289
    assert ab["H1"] == 0.99984426 and ab["He3"] == 0.000002
    assert ab["Li6"] == 0.07589
    assert "Tc99" not in ab
    assert all(type(v) is float for v in ab.values())


def test_natural_abundance_records():
    recs = data.natural_abundance_records()
    assert len(recs) == 289
    for rec in recs.values():
        assert list(rec) == RECORD_KEYS
    assert recs["H1"] == {
        "representative_value": None,
        "representative_uncertainty": None,
        "representative_interval": (0.99972, 0.99999),
        "observed_interval": (0.99972, 0.99999),
        "best_measurement": 0.99984426,
        "best_measurement_uncertainty": 0.00000005,
        "best_measurement_coverage": "2s",
        "best_measurement_calibration": "C",
        "annotations": "m",
    }
    assert recs["Be9"] == {
        "representative_value": 1.0,
        "representative_uncertainty": None,
        "representative_interval": None,
        "observed_interval": None,
        "best_measurement": 1.0,
        "best_measurement_uncertainty": None,
        "best_measurement_coverage": None,
        "best_measurement_calibration": None,
        "annotations": None,
    }
    assert recs["He3"]["representative_uncertainty"] == 0.000002
    assert recs["He3"]["annotations"] == "g,r"


# ---- dose coefficients -----------------------------------------------------------------------


def test_dose_coefficients_default():
    d = data.dose_coefficients("neutron")
    assert type(d) is kova.DoseCoefficients
    assert len(d.energy) == 68 and len(d.coefficients) == 68
    assert math.isclose(d.energy[0], 1e-3) and math.isclose(d.energy[-1], 1e10)
    assert d.coefficients[0] == 3.09
    assert d.units == "pSv cm2"
    assert repr(d) == "DoseCoefficients(neutron, AP, icrp116, 68 points, pSv cm2)"
    e, c, u = d.as_energy_function()
    assert e == d.energy and c == d.coefficients and u == "pSv cm2"
    assert repr(kova.data.dose_coefficients("neutron")) == repr(d)
    assert kova.data is data


@pytest.mark.parametrize(
    "args, kwargs, text, points",
    [
        (("neutron", "ap"), {}, "DoseCoefficients(neutron, AP, icrp116, 68 points, pSv cm2)", 68),
        (("photon", "rot"), {"data_source": "ICRP74"}, "DoseCoefficients(photon, ROT, icrp74, 23 points, pSv cm2)", 23),
        (("photon",), {"geometry": "ISO"}, "DoseCoefficients(photon, ISO, icrp116, 55 points, pSv cm2)", 55),
        (("neutron",), {"data_source": "icrp74"}, "DoseCoefficients(neutron, AP, icrp74, 47 points, pSv cm2)", 47),
        (("photon",), {"dose_quantity": "ambient"}, "DoseCoefficients(photon, ambient, icrp74, 25 points, pSv cm2)", 25),
        (("neutron",), {"dose_quantity": "ambient", "data_source": "IcRp74"}, "DoseCoefficients(neutron, ambient, icrp74, 47 points, pSv cm2)", 47),
    ],
)
def test_dose_coefficients_choices(args, kwargs, text, points):
    d = data.dose_coefficients(*args, **kwargs)
    assert repr(d) == text
    assert len(d.energy) == points


def test_dose_coefficients_ambient_photon_values():
    d = data.dose_coefficients("photon", dose_quantity="ambient")
    assert math.isclose(d.energy[0], 1e4) and math.isclose(d.energy[-1], 1e7)
    assert d.coefficients[0] == 0.061 and d.coefficients[-1] == 25.6


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("Neutron",), {}, "Particle 'Neutron' not supported. Must be 'neutron' or 'photon'."),
        (("neutron",), {"dose_quantity": "Effective"}, "dose_quantity must be 'effective' or 'ambient', got 'Effective'"),
        (("neutron",), {"data_source": "icrp60"}, "Invalid data_source 'icrp60'. Must be 'icrp74' or 'icrp116'"),
        (("neutron",), {"geometry": "top"}, "Invalid geometry 'top'. Must be one of: AP, PA, LLAT, RLAT, ROT, ISO"),
        (
            ("photon",),
            {"dose_quantity": "ambient", "geometry": "AP"},
            "geometry='AP' was given with dose_quantity='ambient', but ambient dose equivalent "
            "H*(10) has no irradiation geometry: it is defined in an aligned and expanded field "
            "in the ICRU sphere. Omit geometry.",
        ),
        (
            ("photon",),
            {"dose_quantity": "ambient", "data_source": "ICRP116"},
            "data_source='ICRP116' does not tabulate ambient dose equivalent H*(10). Use data_source='icrp74'.",
        ),
    ],
)
def test_dose_coefficients_refusals(args, kwargs, message):
    with pytest.raises(ValueError) as e:
        data.dose_coefficients(*args, **kwargs)
    assert str(e.value) == message


def test_dose_coefficients_argument_kinds():
    with pytest.raises(TypeError):
        data.dose_coefficients("neutron", dose_quantity=None)
    with pytest.raises(TypeError):
        data.dose_coefficients(None)
    with pytest.raises(TypeError):
        data.dose_coefficients()


# ---- photon coefficients -----------------------------------------------------------------------


def test_mass_attenuation_coefficient():
    by_z = data.mass_attenuation_coefficient(26)
    by_symbol = data.mass_attenuation_coefficient("Fe")
    assert type(by_z) is kova.PhotonCoefficients
    assert by_z.energy == by_symbol.energy and by_z.coefficients == by_symbol.coefficients
    assert repr(by_symbol) == "PhotonCoefficients(mu/rho, Fe, 48 points, cm2/g)"
    assert repr(by_z) == "PhotonCoefficients(mu/rho, 26, 48 points, cm2/g)"
    assert by_z.units == "cm2/g"
    e = by_z.energy
    assert all(a < b for a, b in zip(e, e[1:]))
    k = e.index(7112.0)
    assert e[k - 1] == math.nextafter(7112.0, 0.0)
    assert by_z.coefficients[k - 1] == 53.2 and by_z.coefficients[k] == 407.7
    assert by_z.interpolate(e[k - 1]) == 53.2
    assert by_z.interpolate(7112.0) == 407.7
    assert all(by_z.interpolate(x) == y for x, y in zip(e, by_z.coefficients))
    assert by_z.interpolate(1.0) == by_z.coefficients[0]
    assert by_z.interpolate(1e12) == by_z.coefficients[-1]
    energies, coefficients, units = by_z.as_energy_function()
    assert energies == e and units == "cm2/g"


@pytest.mark.parametrize(
    "element, exc, message",
    [
        (0, ValueError, "No photon mass attenuation data for Z=0; the tabulation covers Z = 1 to 100"),
        (101, ValueError, "No photon mass attenuation data for Z=101; the tabulation covers Z = 1 to 100"),
        ("n", ValueError, "No photon mass attenuation data for Z=0; the tabulation covers Z = 1 to 100"),
        ("fe", ValueError, "'fe' is not a recognized element symbol"),
        (26.0, TypeError, "element must be an element symbol (e.g. 'Fe') or an atomic number (e.g. 26)"),
        (-1, TypeError, "element must be an element symbol (e.g. 'Fe') or an atomic number (e.g. 26)"),
        (2**40, TypeError, "element must be an element symbol (e.g. 'Fe') or an atomic number (e.g. 26)"),
        (None, TypeError, "element must be an element symbol (e.g. 'Fe') or an atomic number (e.g. 26)"),
    ],
)
def test_mass_attenuation_refusals(element, exc, message):
    with pytest.raises(exc) as e:
        data.mass_attenuation_coefficient(element)
    assert str(e.value) == message


def test_mass_energy_absorption_coefficient():
    air = data.mass_energy_absorption_coefficient()
    assert repr(air) == "PhotonCoefficients(mu_en/rho, air, 38 points, cm2/g)"
    assert air.energy[0] == 1000.0 and air.coefficients[0] == 3599.0
    assert data.mass_energy_absorption_coefficient("air").coefficients == air.coefficients
    with pytest.raises(ValueError) as e:
        data.mass_energy_absorption_coefficient("Air")
    assert str(e.value) == "No mass energy-absorption data for 'Air'. Only 'air' is tabulated."
    with pytest.raises(TypeError):
        data.mass_energy_absorption_coefficient(None)
    a = air.energy
    a.clear()
    assert len(air.energy) == 38


def test_coefficient_classes_have_no_constructor():
    with pytest.raises(TypeError):
        kova.DoseCoefficients()
    with pytest.raises(TypeError):
        kova.PhotonCoefficients()


# ---- Element -------------------------------------------------------------------------------------


def test_element():
    fe = kova.Element("Fe")
    assert fe.name == "Fe"
    assert repr(fe) == "Element(name=Fe)"
    assert fe.get_nuclides() == ["Fe54", "Fe56", "Fe57", "Fe58"]
    assert kova.Element("Ta").get_nuclides() == ["Ta180_m1", "Ta181"]
    assert kova.Element(name="Mo").get_nuclides()[0] == "Mo100"
    assert kova.Element("Tc").get_nuclides() == []  # a symbol with no natural nuclide
    for symbol in ["fe", "Xx", "Zz", "", "Fe56", "iron"]:
        with pytest.raises(ValueError, match=f"^Element '{symbol}' is not an element symbol"):
            kova.Element(symbol)
    got = fe.get_nuclides()
    got.append("x")
    assert len(fe.get_nuclides()) == 4
    with pytest.raises(AttributeError):
        fe.name = "Co"
    with pytest.raises(TypeError):
        kova.Element(26)
    with pytest.raises(TypeError):
        kova.Element()
    assert kova.Element.get_nuclides.__text_signature__ == "(self)"
