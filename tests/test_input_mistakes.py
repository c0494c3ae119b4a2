"""Slips a user makes in the first hour (a misspelt nuclide, a spectrum in MeV, an id never given)
are refused or warned about instead of giving a quiet, wrong answer."""
import pathlib
import warnings

import pytest

import kova._core as core
from kova.sources import Histogram

LIBRARY = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "library"
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions")

NOT_A_NUCLIDE = ('{} is not a nuclide name: a nuclide name is an element symbol and a mass number, with "_m" and '
                 'the isomeric state for an excited one, as in "Co59" or "Co60_m1"')
UNREADABLE = ["garbage!", "Na-24", "co60", "Co", "Xx12", "Fe56Fe56", ""]


@pytest.fixture
def library(tmp_path, monkeypatch):
    if not (LIBRARY / "chain").is_dir() or not (LIBRARY / "xs" / "Co59.arrow").is_dir():
        pytest.skip(f"the example library under {LIBRARY} is absent")
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    for name in SETTERS:
        getattr(core, name)(str(LIBRARY / "chain"))
    core.set_transmutation_fission_yields(False)
    core.set_cross_section_data(str(LIBRARY / "xs"))
    yield
    for name in SETTERS + ("set_transmutation_fission_yields",):
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def cobalt(**kwargs):
    return core.Material({"Co59": 1.0}, 8.9, volume=1.0, **kwargs)


def irradiation(boundaries):
    source = core.NeutronSource(energy=Histogram(boundaries, [1.0] * (len(boundaries) - 1)))
    return core.PulseSchedule([core.Pulse(1e12, 60.0, source), core.Cooldown(60.0)])


# ---- nuclide names --------------------------------------------------------------------------------

@pytest.mark.parametrize("name", UNREADABLE)
@pytest.mark.parametrize("call", [
    lambda n: core.Nuclide(n),
    lambda n: cobalt().nuclide_ptr_addr(n),
], ids=["Nuclide", "nuclide_ptr_addr"])
def test_a_nuclide_name_that_cannot_be_read_is_refused(call, name):
    # Nuclide(name) took any text, and nuclide_ptr_addr answered None for it.
    with pytest.raises(ValueError) as e:
        call(name)
    assert str(e.value) == NOT_A_NUCLIDE.format(f'"{name}"')


@pytest.mark.parametrize("name", ["Fe56", "Co58_m1", "Am242_e1", "U235m", "Am242m2"])
def test_nuclide_names_the_loader_reads_are_kept(name):
    assert core.Nuclide(name).name == name
    assert core.Nuclide().name is None


@pytest.mark.parametrize("name", UNREADABLE)
def test_reducing_a_chain_to_an_unreadable_name_is_refused(library, name):
    # It gave an empty chain.
    chain = core.TransmutationChain(str(LIBRARY / "chain"))
    with pytest.raises(ValueError) as e:
        chain.reduce(["Co59", name])
    assert str(e.value) == NOT_A_NUCLIDE.format(f'"{name}"')
    assert "Co60" in chain.reduce(["Co59"]).nuclide_names


# ---- a spectrum in MeV ----------------------------------------------------------------------------

IN_EV = "Histogram boundaries are read in eV"


@pytest.mark.parametrize("boundaries, warns", [
    ([1e-11, 1e-6, 1.0, 14.0], True),   # MeV: a fusion spectrum up to 14 MeV
    ([1e-5, 0.5, 20.0], True),          # MeV up to 20
    ([1e-5, 0.1, 999.0], True),         # nothing above 1 keV
    ([1e-5, 1.0, 1e3], False),          # eV up to 1 keV
    ([1e-5, 1.0, 1e3, 1e6, 1.4e7], False),
])
def test_a_spectrum_below_one_kev_warns_that_boundaries_are_in_ev(library, boundaries, warns):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cobalt(id=1).transmute(irradiation(boundaries))
    found = [str(w.message) for w in caught if IN_EV in str(w.message)]
    top = core_float(boundaries[-1])
    assert found == ([f"the spectrum of a pulse ends at {top} eV: {IN_EV}, so all its flux lies below {top} eV. "
                      f"A spectrum given in MeV must be multiplied by 1e6 (a 14 MeV fusion source ends near "
                      f"1.4e7 eV)"] if warns else [])


def core_float(x):
    """Kova's shortest form of a float in messages ("14", "0.5", "999")."""
    return repr(float(x)).removesuffix(".0")


def in_ev_warnings(schedule):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cobalt(id=1).transmute(schedule)
    return [str(w.message) for w in caught if IN_EV in str(w.message)]


def pulse_of(boundaries, values, rate=1e12):
    source = core.NeutronSource(energy=Histogram(boundaries, values))
    return core.PulseSchedule([core.Pulse(rate, 60.0, source), core.Cooldown(60.0)])


@pytest.mark.parametrize("structure", core.group_structure_names())
def test_a_built_in_structure_in_mev_warns_whatever_its_last_boundary(library, structure):
    # CCFE-709 and UKAEA-1102 end at 1 GeV, 1000 in MeV: a last-boundary test let them through, and
    # the spectrum ran as a thermal field.  What counts is where the flux ends.
    edges = core.group_structure(structure)
    flux = [1.0 if high <= 2.0e7 else 0.0 for high in edges[1:]]  # a field up to 20 MeV
    mev = [e / 1e6 for e in edges]
    found = in_ev_warnings(pulse_of(mev, flux))
    top = max(high for high, value in zip(mev[1:], flux) if value > 0.0)
    assert top < 1e3
    beyond = "" if top == mev[-1] else (f" (its highest bin with flux; the bins above it, up to "
                                        f"{core_float(mev[-1])} eV, are empty)")
    assert found == [f"the spectrum of a pulse ends at {core_float(top)} eV{beyond}: {IN_EV}, so all its flux lies "
                     f"below {core_float(top)} eV. A spectrum given in MeV must be multiplied by 1e6 (a 14 MeV "
                     f"fusion source ends near 1.4e7 eV)"]
    # The same field in eV says nothing.
    assert in_ev_warnings(pulse_of(edges, flux)) == []


@pytest.mark.parametrize("values, warns", [
    ([1.0, 1.0, 0.0, 0.0], True),   # flux only below 100 eV, boundaries on to 14 MeV
    ([0.0, 1.0, 0.0, 0.0], True),
    ([1.0, 1.0, 1.0, 0.0], False),  # flux up to 1 keV
    ([0.0, 0.0, 0.0, 1.0], False),
])
def test_where_the_flux_ends_decides_not_the_last_boundary(library, values, warns):
    found = in_ev_warnings(pulse_of([1e-5, 1.0, 100.0, 1e3, 1.4e7], values))
    assert bool(found) == warns


PER_CM2 = ("a pulse drives the material at a flux of {} n/cm^2/s, above the 1e17 n/cm^2/s that no facility reaches: "
           "the pulse rate is read in n/cm^2/s, so a flux in n/m^2/s must be divided by 1e4")


@pytest.mark.parametrize("rates, shown", [
    ([8e18], "8e18"),           # 8e14 n/cm^2/s given in n/m^2/s
    ([1e12, 2.5e18], "2.5e18"),  # the highest pulse is named
    ([1e17], None),
    ([5e14, 1e15], None),
])
def test_a_flux_above_1e17_warns_that_the_rate_is_per_cm2(library, rates, shown):
    source = core.NeutronSource(energy=Histogram([1e-5, 1.0, 1e3, 1e6, 1.4e7], [1.0] * 4))
    schedule = core.PulseSchedule([core.Pulse(r, 1.0, source) for r in rates])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cobalt(id=1).transmute(schedule)
    found = [str(w.message) for w in caught if "n/cm^2/s" in str(w.message)]
    assert found == ([PER_CM2.format(shown)] if shown else [])


# ---- fractions and element names -------------------------------------------------------------------

def material_warnings(*args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        m = core.Material(*args, **kwargs)
    return m, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


@pytest.mark.parametrize("composition, kind, shown", [
    ({"Fe56": 0.9, "Cr52": 0.05}, "mass", "0.95"),
    ({"Fe": 0.5, "Cr": 0.45}, "mass", "0.95"),
    ({"H1": 2.0, "O16": 1.0}, "atom", "3"),
    ({"Fe56": 0.998}, "atom", "0.998"),
    ({"Fe56": 1.002}, "mass", "1.002"),
    ({"Fe56": 1.0 / 3.0, "Ni58": 1.0 / 3.0}, "atom", "0.666667"),
    ({"Fe56": 0.9995}, "atom", None),  # within 1e-3
    ({"Fe56": 0.9, "Cr52": 0.1}, "mass", None),
    ({"H2O": 1.0}, "atom", None),
    ({"Fe": 1.0}, "mass", None),
])
def test_fractions_that_do_not_sum_to_one_are_renormalised_with_a_warning(composition, kind, shown):
    m, found = material_warnings(composition, 7.9, fraction_type=kind)
    assert found == ([f"the {kind} fractions of the composition sum to {shown}, not 1: they are renormalised, "
                      f"each divided by {shown}"] if shown else [])
    # The material is made from the shares as before.
    total = sum(composition.values())
    scaled, _ = material_warnings({k: v / total for k, v in composition.items()}, 7.9, fraction_type=kind)
    assert m.get_atoms_per_barn_cm() == pytest.approx(scaled.get_atoms_per_barn_cm(), rel=1e-12)


def test_atom_densities_are_no_fractions_and_do_not_warn():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        core.Material.from_atom_densities({"Fe56": 0.08, "Cr52": 0.01})
        core.Material({"Fe56": 0.08, "Cr52": 0.01}, 0.09, units="sum")
    assert [str(w.message) for w in caught] == []


@pytest.mark.parametrize("spelling, symbol", [("aluminium", "Al"), ("caesium", "Cs"), ("sulphur", "S"),
                                              ("aluminum", "Al"), ("cesium", "Cs"), ("sulfur", "S")])
def test_element_names_are_read_in_either_spelling(spelling, symbol):
    assert core.Material({spelling: 1.0}, 2.7).nuclides == core.Material({symbol: 1.0}, 2.7).nuclides


def test_an_element_name_in_capitals_is_answered_in_the_spelling_given():
    with pytest.raises(ValueError) as e:
        core.Material({"ALUMINIUM": 1.0}, 2.7)
    assert str(e.value) == ("Element 'ALUMINIUM' is not a recognized element symbol or name (case-sensitive, must "
                            "match exactly); did you mean 'aluminium'?")


# ---- the id a material was made without ------------------------------------------------------------

def test_a_material_made_without_an_id_is_held_under_0_and_a_wrong_id_says_so(library):
    results = cobalt().transmute(irradiation([1e-5, 1.0, 1e3, 1e6, 1.4e7]))
    assert results.material_ids == [0]
    assert results.get_final_material(0).id is None
    with pytest.warns(UserWarning) as w:
        assert results.get_material(999, 0) is None
    assert str(w[0].message) == ("material 999 is not in these results, so the answer is empty; they hold "
                                 "material 0 (a Material made without an id is held under 0)")
