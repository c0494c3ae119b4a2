"""Slips a user makes in the first hour (a misspelt nuclide, a spectrum in MeV, an id never given)
are refused or warned about instead of giving a quiet, wrong answer."""
import inspect
import math
import pathlib
import warnings

import pytest

import kova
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


# ---- thermal fields and fields in MeV over the built-in structures --------------------------------

BOLTZMANN_EV = 8.617333262e-5  # eV/K


def maxwellian(kelvin):
    """Per-bin integral of a Maxwellian flux E/kT^2 exp(-E/kT) (total 1)."""
    kt = BOLTZMANN_EV * kelvin

    def below(e):  # the flux below e
        x = e / kt
        return 1.0 - (1.0 + x) * math.exp(-x) if x < 700.0 else 1.0
    return lambda low, high: below(high) - below(low)


def one_over_e(low_end, high_end, per_lethargy):
    """Per-bin integral of a 1/E flux from low_end to high_end eV."""
    def integral(low, high):
        a, b = max(low, low_end), min(high, high_end)
        return per_lethargy * math.log(b / a) if b > a else 0.0
    return integral


def watt(a=0.988e6, b=2.249e-6):
    """Per-bin integral of the Watt fission spectrum of U-235 (eV), by Simpson's rule in lethargy."""
    f = lambda e: math.exp(-e / a) * math.sinh(math.sqrt(b * e))
    total = _lethargy_integral(f, 1e-5, 1e9)
    return lambda low, high: _lethargy_integral(f, max(low, 1e-5), high) / total if high > 1e-5 else 0.0


def gaussian(mean, sigma):
    cdf = lambda e: 0.5 * (1.0 + math.erf((e - mean) / (sigma * math.sqrt(2.0))))
    return lambda low, high: cdf(high) - cdf(low)


def _lethargy_integral(f, low, high, steps=32):
    if not high > low:
        return 0.0
    u0, u1 = math.log(low), math.log(high)
    h = (u1 - u0) / steps
    total = 0.0
    for i in range(steps + 1):
        e = math.exp(u0 + i * h)
        total += (1 if i in (0, steps) else 4 if i % 2 else 2) * f(e) * e
    return total * h / 3.0


def mixed(*parts):
    """Weighted sum of per-bin integrals: (weight, integral) pairs."""
    return lambda low, high: sum(w * part(low, high) for w, part in parts)


def thermal_with_tail(kelvin):
    # The 1/E tail joins the Maxwellian at 5 kT, where its flux per unit lethargy is 25 exp(-5) of the
    # Maxwellian's total, and runs up to 1 keV: a thermal column's field.
    kt = BOLTZMANN_EV * kelvin
    return mixed((1.0, maxwellian(kelvin)), (1.0, one_over_e(5.0 * kt, 1.0e3, 25.0 * math.exp(-5.0))))


FIELDS = {
    # A first-wall field: the D-T peak and the neutrons slowed down from it.
    "fusion": mixed((0.3, gaussian(14.06e6, 0.2e6)), (0.7 / math.log(14e6), one_over_e(1.0, 14e6, 1.0))),
    "fission": watt(),
    # A light-water reactor: its thermal peak at 560 K, the 1/E slowing-down range, the fission neutrons.
    "light-water reactor": mixed((0.35, maxwellian(560.0)),
                                 (0.35 / math.log(1e6 / 0.25), one_over_e(0.25, 1e6, 1.0)), (0.3, watt())),
}
THERMAL = {f"{kind} {kelvin} K": field(kelvin) for kelvin in (293.0, 600.0)
           for kind, field in (("Maxwellian", maxwellian), ("Maxwellian with a 1/E tail to 1 keV",
                                                            thermal_with_tail))}


def binned(field, edges):
    return [max(field(low, high), 0.0) for low, high in zip(edges, edges[1:])]


def plausibility_warnings(schedule):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cobalt(id=1).transmute(schedule)
    return [w for w in caught if issubclass(w.category, core.PlausibilityWarning)]


@pytest.mark.parametrize("field", FIELDS)
@pytest.mark.parametrize("structure", core.group_structure_names())
def test_every_built_in_structure_typed_in_mev_warns(library, structure, field):
    # The spectrum a user types in MeV: the boundaries 1e6 times too small, the shares unchanged.
    edges = core.group_structure(structure)
    flux = binned(FIELDS[field], edges)
    found = plausibility_warnings(pulse_of([e / 1e6 for e in edges], flux))
    assert [IN_EV in str(w.message) for w in found] == [True], [str(w.message) for w in found]


NEUTRON_STRUCTURES = [s for s in core.group_structure_names() if core.group_structure(s)[0] < 1e-3]


@pytest.mark.parametrize("field", THERMAL)
@pytest.mark.parametrize("structure", NEUTRON_STRUCTURES)
def test_a_thermal_field_does_not_look_like_mev(library, structure, field):
    # A thermal column: all its flux below 1 keV, most of it below 1 eV, and it is in eV.  It warned on
    # every run.
    edges = core.group_structure(structure)
    flux = binned(THERMAL[field], edges)
    assert max(high for high, value in zip(edges[1:], flux) if value > 0.0) < 1.3e3
    assert plausibility_warnings(pulse_of(edges, flux)) == []


def test_plausibility_warnings_have_their_own_category(library):
    # A user can silence them alone; as UserWarnings, filters on UserWarning still see them.
    assert core.PlausibilityWarning is kova.PlausibilityWarning
    assert issubclass(core.PlausibilityWarning, UserWarning) and core.PlausibilityWarning.__module__ == "kova._core"
    assert "PlausibilityWarning" in core.__all__ and "PlausibilityWarning" in kova.__all__
    assert "kova.PlausibilityWarning" in core.PulseSchedule.__doc__
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        core.Material({"Fe56": 1.0}, 7874.0)                            # a density in kg/m3
        cobalt(id=1).transmute(pulse_of([1e-11, 1e-6, 1.0, 14.0], [1.0] * 3, rate=8e18))  # MeV, n/m^2/s
    assert [(w.category, str(w.message).split(" ", 3)[:3]) for w in caught] == [
        (core.PlausibilityWarning, ["density", "7874", "g/cm3"]),
        (core.PlausibilityWarning, ["the", "spectrum", "of"]),
        (core.PlausibilityWarning, ["a", "pulse", "drives"]),
    ]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", category=kova.PlausibilityWarning)
        core.Material({"Fe56": 1.0}, 7874.0)
        cobalt(id=1).transmute(pulse_of([1e-11, 1e-6, 1.0, 14.0], [1.0] * 3, rate=8e18))
    assert caught == []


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


# Arguments of the results getters beside the material id, by parameter name.
GETTER_ARGUMENTS = {"step": 0, "nuclide": "Co59", "product": "Co60", "kind": "(n,gamma)"}
GETTERS = [name for name, member in vars(core.TransmutationResults).items()
           if callable(member) and "material_id" in inspect.signature(member).parameters]


@pytest.mark.parametrize("getter", GETTERS)
def test_the_id_of_a_material_made_without_one_is_refused_saying_how_it_is_held(library, getter):
    # The guide's r.get_final_material(m.id) for a Material made without an id gave
    # "'NoneType' object cannot be interpreted as an integer".
    m = cobalt()
    results = m.transmute(irradiation([1e-5, 1.0, 1e3, 1e6, 1.4e7]))
    params = inspect.signature(getattr(core.TransmutationResults, getter)).parameters
    with pytest.raises(TypeError) as e:
        getattr(results, getter)(m.id, *[GETTER_ARGUMENTS[p] for p in params if p in GETTER_ARGUMENTS])
    assert str(e.value) == ("material_id is None: that material was made without an id. Results are keyed by "
                            "material id, and a material without one is held under 0, so pass 0, or give the "
                            "material an id when it is made (Material(..., id=1))")


def test_every_getter_that_takes_a_material_id_is_checked():
    assert len(GETTERS) == 23 and "get_final_material" in GETTERS and "get_activity_uncertainty" in GETTERS
