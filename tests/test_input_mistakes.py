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


# ---- the id a material was made without ------------------------------------------------------------

def test_a_material_made_without_an_id_is_held_under_0_and_a_wrong_id_says_so(library):
    results = cobalt().transmute(irradiation([1e-5, 1.0, 1e3, 1e6, 1.4e7]))
    assert results.material_ids == [0]
    assert results.get_final_material(0).id is None
    with pytest.warns(UserWarning) as w:
        assert results.get_material(999, 0) is None
    assert str(w[0].message) == ("material 999 is not in these results, so the answer is empty; they hold "
                                 "material 0 (a Material made without an id is held under 0)")
