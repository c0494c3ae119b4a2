"""TransmutationResults, Estimate and LineEstimate, and the data-uncertainty
coverage report.

Stores of known content are made by the test-only module kova_results_probe
(see components/kova-python/probe/results_probe.cpp): three schedule steps of
10, 20 and 30 s (irradiation, cooldown, irradiation) for material 1, whose
Co60 falls below the solver's floor during the last step, and a material 7
that was never stepped.  With `replicas`, material 1 holds an ensemble in which
replica r has Co60 at (1 + r) times a fixed density and only odd replicas make
Mn54.  The probe carries its own data-source settings functions: the chain the
derived quantities resolve is configured through them.
"""
import inspect
import math
import shutil
import statistics

import pytest

import kova._core as core

import _decay_chain as chain
from _decay_chain import LN2

probe = pytest.importorskip("kova_results_probe")

VOLUME = 2.0
CO60_HALF_LIFE = 1.0e8
MN54_HALF_LIFE = 2.7e7
# Co60 atoms/barn-cm: stored nominal composition per index, replica factor per step.
CO60_NOMINAL = [2e-9, 1e-8, 5e-9, None]
CO60_REPLICA = [None, 1e-8, 5e-9, 1e-9]
MN54 = 1e-9


def activity(n, half_life):
    return LN2 / half_life * n * 1e24 * VOLUME


# ---------------------------------------------------------------- class shape

def test_classes_are_registered_in_order():
    names = list(core.__all__)
    i = names.index("TransmutationResults")
    assert names[i:i + 5] == ["TransmutationResults", "transmute", "Estimate", "LineEstimate", "DataUncertainty"]
    for cls in (core.TransmutationResults, core.Estimate, core.LineEstimate):
        assert cls.__module__ == "kova._core"


@pytest.mark.parametrize("cls", [core.TransmutationResults, core.Estimate, core.LineEstimate])
def test_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()


SIGNATURES = [
    ("get_material", "($self, material_id, step)"),
    ("step_materials", "($self, material_id)"),
    ("get_final_material", "($self, material_id)"),
    ("get_material_nuclides", "($self, material_id, step)"),
    ("get_nuclide_density", "($self, material_id, nuclide, step)"),
    ("get_nuclide_evolution", "($self, material_id, nuclide)"),
    ("get_source_rates", "($self, material_id)"),
    ("get_reaction_rates", "($self, material_id, step)"),
    ("get_reaction_rate_spectrum", "($self, material_id, nuclide, kind, step)"),
    ("get_isomeric_branching", "($self, material_id, step)"),
    ("get_branching_report", "($self, material_id, step)"),
    ("get_production_routes", "($self, material_id, product, step, reaction_depth=1, decay_depth=3)"),
    ("get_self_shielding_info", "($self, material_id)"),
    ("get_nuclide_uncertainty", "($self, material_id, nuclide, step)"),
    ("get_nuclide_uncertainty_evolution", "($self, material_id, nuclide)"),
    ("get_uncertainty_inventories", "($self, material_id, step)"),
    ("get_uncertainty_breakdown", "($self, material_id, nuclide, step)"),
    ("get_activity_uncertainty", "($self, material_id, step, *, by_nuclide=False)"),
    ("get_decay_heat_uncertainty", "($self, material_id, step, *, by_nuclide=False)"),
    ("get_contact_dose_uncertainty",
     '($self, material_id, step, *, dose_quantity="absorbed-air", build_up=2.0, by_nuclide=False)'),
    ("get_decay_photon_spectrum_uncertainty", "($self, material_id, step)"),
    ("get_reaction_rate_uncertainty", "($self, material_id, step)"),
    ("get_data_uncertainty_info", "($self, material_id)"),
]


@pytest.mark.parametrize("method, signature", SIGNATURES)
def test_signatures(method, signature):
    fn = getattr(core.TransmutationResults, method)
    assert fn.__text_signature__ == signature
    # inspect renders string defaults with single quotes.
    assert str(inspect.signature(fn)) == signature.replace("$self", "self, /").replace('"', "'")
    assert fn.__doc__


def test_wrap_results_gives_a_results_object():
    r = probe.wrap_empty()
    assert type(r).__name__ == "TransmutationResults"
    assert r.times == [0.0] and r.timesteps == [] and r.num_steps == 0
    assert r.material_ids == [] and r.collapse_reuse is None
    assert repr(r) == "TransmutationResults(steps=0, materials=0)"


# ---------------------------------------------------------------- inventories

@pytest.fixture
def results():
    return probe.sample_results()


def test_timeline_and_repr(results):
    assert results.timesteps == [10.0, 20.0, 30.0]
    assert results.num_steps == 3
    assert results.times == [0.0, 10.0, 30.0, 60.0]
    assert sorted(results.material_ids) == [1, 7]
    assert repr(results) == "TransmutationResults(steps=3, materials=2)"
    assert results.collapse_reuse == {"performed": 1, "requested": 2}
    assert list(results.collapse_reuse) == ["performed", "requested"]


@pytest.mark.parametrize("name", ["times", "timesteps", "num_steps", "material_ids", "collapse_reuse"])
def test_properties_are_read_only(results, name):
    with pytest.raises(AttributeError):
        setattr(results, name, 1)


def test_get_material_by_composition_index(results):
    initial = results.get_material(1, 0)
    assert initial.get_atoms_per_barn_cm() == {"Co59": 1e-2, "Co60": 2e-9, "Fe56": 5e-2}
    assert initial.id == 1 and initial.volume == VOLUME
    last = results.get_material(1, 3)
    assert last.get_atoms_per_barn_cm() == results.get_final_material(1).get_atoms_per_barn_cm()
    steps = results.step_materials(1)
    assert len(steps) == 3
    for i, m in enumerate(steps):
        assert m.get_atoms_per_barn_cm() == results.get_material(1, i + 1).get_atoms_per_barn_cm()


def test_get_material_counts_negative_steps_from_the_end(results):
    for step in range(-4, 0):
        assert (results.get_material(1, step).get_atoms_per_barn_cm()
                == results.get_material(1, step + 4).get_atoms_per_barn_cm())
    assert results.get_material(7, -1).get_atoms_per_barn_cm() == {"H1": 1.0}
    for material, step, message in [
        (1, 4, "step 4 is out of range: material 1 has compositions 0 to 3 (-4 to -1 from the end)"),
        (1, -5, "step -5 is out of range: material 1 has compositions 0 to 3 (-4 to -1 from the end)"),
        (7, 1, "step 1 is out of range: material 7 has compositions 0 to 0 (-1 to -1 from the end)"),
    ]:
        with pytest.raises(IndexError) as e:
            results.get_material(material, step)
        assert str(e.value) == message
    with pytest.warns(UserWarning, match="material 3 is not in these results"):
        assert results.get_material(3, -1) is None  # an absent material still answers None


NOT_A_NUCLIDE = ('{} is not a nuclide name: a nuclide name is an element symbol and a mass number, with "_m" and '
                 'the isomeric state for an excited one, as in "Co59" or "Co60_m1"')


@pytest.mark.parametrize("name", ["Xx999", "co60", "CO60", "Co-60", "60Co", "Co", "Co60n", ""])
@pytest.mark.parametrize("call", [
    lambda r, n: r.get_nuclide_density(1, n, 1),
    lambda r, n: r.get_nuclide_evolution(1, n),
    lambda r, n: r.get_nuclide_uncertainty(1, n, 1),
    lambda r, n: r.get_nuclide_uncertainty_evolution(1, n),
    lambda r, n: r.get_uncertainty_breakdown(1, n, 1),
    lambda r, n: r.get_reaction_rate_spectrum(1, n, "(n,gamma)", 0),
])
def test_unparsable_nuclide_names_are_refused(results, call, name):
    with pytest.raises(ValueError) as e:
        call(results, name)
    assert str(e.value) == NOT_A_NUCLIDE.format(f'"{name}"')


def test_returned_material_is_a_copy(results):
    m = results.get_material(1, 1)
    m.volume = 99.0
    assert results.get_material(1, 1).volume == VOLUME


def test_never_stepped_material(results):
    assert results.step_materials(7) == []
    assert results.get_final_material(7).get_atoms_per_barn_cm() == {"H1": 1.0}
    assert results.get_nuclide_evolution(7, "H1") == [1.0]


@pytest.mark.parametrize("call", [
    lambda r: r.get_nuclide_density(1, "Co60", 3),
    lambda r: r.get_reaction_rate_spectrum(1, "Co59", "(n,gamma)", 0),
    lambda r: r.get_production_routes(1, "Co60", 0),
    lambda r: r.get_self_shielding_info(7),
])
def test_absent_answers_none(results, call):
    assert call(results) is None


# Every getter that takes a step, with the index it takes: a composition index (material 1 has
# compositions 0 to 3) or a schedule-step index (steps 0 to 2).
STEP_GETTERS = [
    (lambda r, s: r.get_material(1, s), "compositions"),
    (lambda r, s: r.get_material_nuclides(1, s), "compositions"),
    (lambda r, s: r.get_nuclide_density(1, "Co59", s), "compositions"),
    (lambda r, s: r.get_nuclide_uncertainty(1, "Co59", s), "compositions"),
    (lambda r, s: r.get_uncertainty_inventories(1, s), "compositions"),
    (lambda r, s: r.get_uncertainty_breakdown(1, "Co59", s), "compositions"),
    (lambda r, s: r.get_activity_uncertainty(1, s), "compositions"),
    (lambda r, s: r.get_decay_heat_uncertainty(1, s, by_nuclide=True), "compositions"),
    (lambda r, s: r.get_contact_dose_uncertainty(1, s), "compositions"),
    (lambda r, s: r.get_decay_photon_spectrum_uncertainty(1, s), "compositions"),
    (lambda r, s: r.get_reaction_rates(1, s), "schedule steps"),
    (lambda r, s: r.get_reaction_rate_spectrum(1, "Co59", "(n,gamma)", s), "schedule steps"),
    (lambda r, s: r.get_isomeric_branching(1, s), "schedule steps"),
    (lambda r, s: r.get_branching_report(1, s), "schedule steps"),
    (lambda r, s: r.get_production_routes(1, "Co60", s), "schedule steps"),
    (lambda r, s: r.get_reaction_rate_uncertainty(1, s), "schedule steps"),
]
STEP_RANGE = {"compositions": 4, "schedule steps": 3}


@pytest.mark.parametrize("call, kind", STEP_GETTERS)
@pytest.mark.parametrize("ensemble", [{}, {"replicas": 3, "attribution": True, "tallied": True}],
                         ids=["nominal", "ensemble"])
def test_a_step_out_of_range_is_one_index_error_in_every_getter(call, kind, ensemble):
    # Some answered None, some 0.0 or an empty list, some raised ValueError or IndexError; the
    # derived quantities now refuse before the chain is read.
    r = probe.sample_results(**ensemble)
    n = STEP_RANGE[kind]
    for step in (n, n + 5, -n - 1):
        with pytest.raises(IndexError) as e:
            call(r, step)
        assert str(e.value) == f"step {step} is out of range: material 1 has {kind} 0 to {n - 1} (-{n} to -1 from the end)"


def comparable(x):
    """An answer as plain values: Materials, Estimates and LineEstimates compare by identity."""
    if hasattr(x, "get_atoms_per_barn_cm"):  # a Material of whichever module made it
        return x.get_atoms_per_barn_cm()
    if isinstance(x, dict):
        return {k: comparable(v) for k, v in x.items()}
    if isinstance(x, list):
        return [comparable(v) for v in x]
    if type(x).__name__ in ("Estimate", "LineEstimate"):
        return tuple(getattr(x, f) for f in ("nominal", "mean", "std_dev", "replicas"))
    return x


@pytest.mark.parametrize("call, kind", STEP_GETTERS)
def test_a_negative_step_counts_from_the_end_in_every_getter(configured, call, kind):
    r = probe.sample_results(replicas=3, attribution=True, tallied=True, chain=True)
    n = STEP_RANGE[kind]
    for step in range(n):
        assert comparable(call(r, step - n)) == comparable(call(r, step))


def test_a_material_never_stepped_has_no_schedule_steps():
    r = probe.sample_results()
    with pytest.raises(IndexError) as e:
        r.get_reaction_rates(7, 0)
    assert str(e.value) == "step 0 is out of range: material 7 has no schedule steps"
    with pytest.raises(IndexError) as e:
        r.get_nuclide_density(7, "H1", 1)
    assert str(e.value) == "step 1 is out of range: material 7 has compositions 0 to 0 (-1 to -1 from the end)"


# Arguments of every getter beside the material id, by parameter name.
GETTER_ARGUMENTS = {"step": 0, "nuclide": "Co59", "product": "Co60", "kind": "(n,gamma)"}


@pytest.mark.parametrize("method", [m for m, _ in SIGNATURES])
def test_unknown_material_id_answers_empty_and_warns_naming_the_ids_held(results, method):
    # A wrong id answers None (an empty list for lists), as for anything else the results do not
    # hold, but not silently: the warning names the ids the results hold.
    names = [p for p in inspect.signature(getattr(core.TransmutationResults, method)).parameters
             if p in GETTER_ARGUMENTS]
    with pytest.warns(UserWarning) as w:
        answer = getattr(results, method)(3, *[GETTER_ARGUMENTS[n] for n in names])
    assert answer is None or answer == []
    assert [str(x.message) for x in w] == [
        "material 3 is not in these results, so the answer is empty; they hold materials 1, 7"]


@pytest.mark.parametrize("ids, held", [
    ([], "they hold no material"),
    ([5], "they hold material 5"),
    ([0], "they hold material 0 (a Material made without an id is held under 0)"),
    (list(range(1, 13)), "they hold 12 materials, ids 1 to 12"),
])
def test_unknown_material_message_lists_the_ids(ids, held):
    r = probe.materials_results(ids)
    with pytest.warns(UserWarning) as w:
        assert r.get_final_material(99) is None
    assert str(w[0].message) == "material 99 is not in these results, so the answer is empty; " + held


def test_densities(results):
    assert results.get_material_nuclides(1, 1) == {"Co59": 9e-3, "Co60": 1e-8, "Fe56": 5e-2}
    assert results.get_nuclide_density(1, "Co60", 2) == 5e-9
    # Below the solver's floor during the last step: absent, not zero.
    assert results.get_nuclide_density(1, "Co60", 3) is None
    assert results.get_nuclide_evolution(1, "Co60") == [2e-9, 1e-8, 5e-9, 0.0]
    # A well-formed name the inventory does not hold reads as zero.
    assert results.get_nuclide_evolution(1, "Ni58") == [0.0, 0.0, 0.0, 0.0]


def test_rates(results):
    assert results.get_source_rates(1) == [1e14, 0.0, 2e14]
    rates = results.get_reaction_rates(1, 0)
    assert rates == {"Co59": {"(n,gamma)": [("Co60", 1e-10), ("Co60_m1", 2e-10)]},
                     "U235": {"fission": [(None, 1e-9)]}, "Co60": {"(n,gamma)": [("Co61", 1e-9)]}}
    assert results.get_reaction_rates(1, 2) == rates
    # The cooldown step.
    assert results.get_reaction_rates(1, 1) == {}


def test_branching_report(results):
    report = results.get_branching_report(1, 0)
    assert list(report) == ["channels", "dropped", "unmodelled_mt5"]
    first, bare = report["channels"]
    assert list(first) == ["parent", "reaction", "mt", "file", "representation", "complete", "completeness_source",
                           "denominator", "states", "removal_share", "clipped_share", "extrapolated_share",
                           "own_total_excess", "normalisation"]
    assert first["mt"] == 102 and first["file"] == 9 and first["complete"] is True
    assert first["own_total_excess"] == (1.0e6, 1.05) and first["normalisation"] == "renormalised"
    assert first["states"] == [
        {"target": "Co60", "lfs": [0], "level_route": ["ground"], "level_energy_difference": [None], "share": 0.4},
        {"target": "Co60_m1", "lfs": [1, 2], "level_route": ["energy", "near_energy"],
         "level_energy_difference": [0.5, None], "share": 0.6},
    ]
    assert list(first["states"][0]) == ["target", "lfs", "level_route", "level_energy_difference", "share"]
    assert bare["mt"] is None and bare["own_total_excess"] is None and bare["normalisation"] is None
    assert bare["states"] == []
    assert report["dropped"] == [
        {"parent": "Fe56", "reaction": "(n,a)", "target": None, "reason": "no target in chain", "removal_share": None},
        {"parent": "Co59", "reaction": "(n,2n)", "target": "Co58_m1", "reason": "below threshold",
         "removal_share": 0.25},
    ]
    assert list(report["dropped"][0]) == ["parent", "reaction", "target", "reason", "removal_share"]
    assert report["unmodelled_mt5"] == [("Co59", 0.3), ("Fe56", 0.1)]
    assert results.get_branching_report(1, 1) == {"channels": [], "dropped": [], "unmodelled_mt5": []}


def test_self_shielding_info(results):
    info = results.get_self_shielding_info(1)
    assert list(info) == ["method", "chord_cm", "shielded", "not_shielded", "strongest_factor", "would_shield"]
    assert info == {"method": "equivalence", "chord_cm": 1.5, "shielded": ["Co59", "W186"],
                    "not_shielded": {"Fe56": "no resonance data"}, "strongest_factor": 0.25, "would_shield": {}}


def test_production_routes_without_chain_is_none(results):
    assert results.get_production_routes(1, "Co60", 0) is None
    assert results.get_production_routes(1, "Co60", 0, reaction_depth=1, decay_depth=3) is None


@pytest.mark.parametrize("call, error", [
    (lambda r: r.get_material(-1, 0), OverflowError),
    (lambda r: r.get_material(2**32, 0), OverflowError),
    (lambda r: r.get_material("1", 0), TypeError),
    (lambda r: r.get_production_routes(1, "Co60", 0, decay_depth=-1), OverflowError),
    (lambda r: r.get_nuclide_density(1, 5, 0), TypeError),
    (lambda r: r.get_material(1), TypeError),
    (lambda r: r.get_material(1, 0, 2), TypeError),
    (lambda r: r.get_activity_uncertainty(1, 0, True), TypeError),
])
def test_argument_errors(results, call, error):
    with pytest.raises(error):
        call(results)


def test_material_id_message(results):
    with pytest.raises(OverflowError) as info:
        results.get_material(-1, 0)
    assert str(info.value) == "out of range integral type conversion attempted"
    assert info.value.__notes__ == ["while processing 'material_id'"]
    with pytest.raises(TypeError) as info:
        results.get_material(1, step=None)
    assert any("while processing 'step'" in n for n in getattr(info.value, "__notes__", []))


# ---------------------------------------------------------------- Estimate, LineEstimate

def test_estimate_repr_and_relative():
    e = probe.estimate(1234.56, std_dev=12.0, mean=1230.0, replicas=64)
    assert repr(e) == "Estimate(nominal=1.2346e3, std_dev=1.2000e1, replicas=64)"
    assert e.relative_std_dev == 12.0 / 1234.56
    assert (e.nominal, e.mean, e.std_dev, e.replicas) == (1234.56, 1230.0, 12.0, 64)


def test_estimate_with_one_replica():
    e = probe.estimate(5.0e-7, replicas=1)
    assert e.mean is None and e.std_dev is None and e.relative_std_dev is None
    assert repr(e) == "Estimate(nominal=5.0000e-7, std_dev=None, replicas=1)"


@pytest.mark.parametrize("nominal, std_dev, relative", [
    (0.0, 1.0, None),
    (-0.0, 1.0, None),
    (-2.0, 1.0, 0.5),
    (4.0, None, None),
])
def test_relative_std_dev(nominal, std_dev, relative):
    assert probe.estimate(nominal, std_dev=std_dev, replicas=2).relative_std_dev == relative
    assert probe.line_estimate(1.0, nominal, std_dev=std_dev, replicas=2).relative_std_dev == relative


@pytest.mark.parametrize("value, text", [
    (-25.0, "-2.5000e1"), (0.0, "0.0000e0"), (-0.0, "-0.0000e0"),
    (math.inf, "inf"), (-math.inf, "-inf"), (math.nan, "NaN"), (1.23456e-300, "1.2346e-300"),
])
def test_exponent_form(value, text):
    assert repr(probe.estimate(value, replicas=0)) == f"Estimate(nominal={text}, std_dev=None, replicas=0)"


def test_line_estimate():
    e = probe.line_estimate(8.4677e5, 3.2e9, std_dev=1.0e8, mean=3.1e9, replicas=128, emitting=40)
    assert repr(e) == "LineEstimate(energy=8.4677e5, nominal=3.2000e9, emitting=40/128)"
    assert (e.energy, e.nominal, e.mean, e.std_dev, e.replicas, e.emitting) == (8.4677e5, 3.2e9, 3.1e9, 1.0e8,
                                                                                  128, 40)


@pytest.mark.parametrize("make, name", [
    (lambda: probe.estimate(1.0), n) for n in ("nominal", "mean", "std_dev", "relative_std_dev", "replicas")
] + [
    (lambda: probe.line_estimate(1.0, 2.0), n)
    for n in ("energy", "nominal", "mean", "std_dev", "relative_std_dev", "replicas", "emitting")
])
def test_estimates_are_immutable(make, name):
    with pytest.raises(AttributeError):
        setattr(make(), name, 3.0)


# ---------------------------------------------------------------- ensemble without the chain

def test_without_uncertainty_every_ensemble_getter_is_none(results):
    assert results.get_nuclide_uncertainty(1, "Co60", 1) is None
    assert results.get_nuclide_uncertainty_evolution(1, "Co60") is None
    assert results.get_uncertainty_inventories(1, 1) is None
    assert results.get_uncertainty_breakdown(1, "Co60", 1) is None
    assert results.get_reaction_rate_uncertainty(1, 0) is None
    assert results.get_data_uncertainty_info(1) is None


def test_nuclide_uncertainty():
    r = probe.sample_results(replicas=3)
    sd = statistics.stdev([k * 1e-8 for k in (1, 2, 3)])
    assert r.get_nuclide_uncertainty(1, "Co60", 0) == 0.0
    assert r.get_nuclide_uncertainty(1, "Co60", 1) == pytest.approx(sd, rel=1e-12)
    with pytest.raises(IndexError):
        r.get_nuclide_uncertainty(1, "Co60", 4)  # past the last composition
    assert r.get_nuclide_uncertainty(1, "Ni58", 1) == 0.0  # well-formed, not held
    assert r.get_nuclide_uncertainty(7, "H1", 0) is None
    evolution = r.get_nuclide_uncertainty_evolution(1, "Co60")
    assert len(evolution) == len(r.timesteps) + 1 and evolution[0] == 0.0
    assert evolution[3] == pytest.approx(statistics.stdev([k * 1e-9 for k in (1, 2, 3)]), rel=1e-12)
    # Mn54 only in replica 1 of 3: the others count as zero.
    assert r.get_nuclide_uncertainty(1, "Mn54", 2) == pytest.approx(statistics.stdev([0, MN54, 0]), rel=1e-12)


def test_single_replica_has_zero_spread():
    r = probe.sample_results(replicas=1)
    assert r.get_nuclide_uncertainty(1, "Co60", 1) == 0.0


def test_uncertainty_inventories():
    r = probe.sample_results(replicas=3)
    assert r.get_uncertainty_inventories(1, 0) == []
    with pytest.raises(IndexError):
        r.get_uncertainty_inventories(1, 4)
    inv = r.get_uncertainty_inventories(1, 1)
    co = [k * 1e-8 for k in (1.0, 2.0, 3.0)]
    assert inv == [{"Co59": 9e-3, "Co60": co[0]}, {"Co59": 9e-3, "Co60": co[1], "Mn54": MN54},
                   {"Co59": 9e-3, "Co60": co[2]}]


def test_breakdown_needs_attribution():
    r = probe.sample_results(replicas=3)
    assert r.get_nuclide_uncertainty(1, "Co60", 1) is not None
    assert r.get_uncertainty_breakdown(1, "Co60", 1) is None


def test_breakdown():
    r = probe.sample_results(replicas=3, attribution=True)
    assert r.get_uncertainty_breakdown(1, "Co60", 0) == {"variance": 0.0, "by_source": {}, "unattributed": 0.0,
                                                        "contributors": []}
    b = r.get_uncertainty_breakdown(1, "Co60", 1)
    assert list(b) == ["variance", "by_source", "unattributed", "contributors"]
    variance = r.get_nuclide_uncertainty(1, "Co60", 1) ** 2
    assert b["variance"] == pytest.approx(variance, rel=1e-12)
    assert b["by_source"] == {"cross_sections": 1e-17, "half_life": 1e-18}
    assert list(b["by_source"]) == ["cross_sections", "half_life"]
    assert b["unattributed"] == pytest.approx(b["variance"] - 1.1e-17, rel=1e-12)
    assert b["contributors"] == [("cross_sections", "Co59", "(n,gamma)", 9e-18), ("half_life", "Co60", None, 1e-18)]


# ---------------------------------------------------------------- tallied rates

def test_rate_uncertainty_rows():
    rows = probe.rate_uncertainty([("A", "(n,g)", "B"), ("C", "fission", None)], [1.0, 2.0], [4.0, 1.0, 9.0], 10.0)
    assert rows == [("A", "(n,g)", "B", 10.0, 20.0), ("C", "fission", None, 20.0, 30.0)]


def test_stored_rate_covariance_answers_per_step():
    # Source rates of material 1: 1e14, 0 (cooldown), 2e14.
    r = probe.sample_results(tallied=True)
    assert r.get_reaction_rate_uncertainty(1, 0) == [
        ("Co59", "(n,gamma)", "Co60", pytest.approx(2e12), pytest.approx(2e12)),
        ("Fe56", "(n,p)", None, pytest.approx(3e11), pytest.approx(3e11)),
    ]
    assert [row[3:] for row in r.get_reaction_rate_uncertainty(1, 1)] == [(0.0, 0.0), (0.0, 0.0)]
    assert r.get_reaction_rate_uncertainty(1, 2)[0][3] == pytest.approx(4e12)
    with pytest.raises(IndexError):
        r.get_reaction_rate_uncertainty(1, 3)  # past the last step
    assert probe.sample_results().get_reaction_rate_uncertainty(1, 0) is None  # nothing tallied
    with pytest.raises(IndexError):
        r.get_reaction_rate_uncertainty(7, 0)  # material 7 was never stepped


@pytest.mark.parametrize("covariance, sd", [([math.nan], 0.0), ([-1.0], 0.0), ([0.25], 5.0)])
def test_rate_uncertainty_variance_floor(covariance, sd):
    assert probe.rate_uncertainty([("A", "(n,g)", None)], [1.0], covariance, 10.0) == [("A", "(n,g)", None, 10.0, sd)]


@pytest.mark.parametrize("channels, covariance", [
    ([("A", "(n,g)", None)], [4.0, 1.0, 9.0]),
    ([("A", "(n,g)", None), ("C", "(n,p)", None)], [4.0, 1.0]),
])
def test_rate_uncertainty_short_record_is_an_error(channels, covariance):
    with pytest.raises(ValueError, match="^rate covariance lists "):
        probe.rate_uncertainty(channels, [1.0, 2.0], covariance, 10.0)


# ---------------------------------------------------------------- coverage report

KEYS = ["samples", "converged", "perturbed", "no_covariance_data", "channels_without_covariance",
        "uncovered_quantity_share", "skipped_cross_material", "skipped_other_file",
        "mirrored_disagree", "skipped_nc", "unsupported_layouts", "malformed_blocks", "rate_fraction_covered",
        "rate_fraction_covered_total", "partials_above_rate", "partials_below_rate",
        "derived_opposing_uncorrelated", "lumped_covariance_not_assignable", "covariance_repaired",
        "covariance_repairs", "covariance_repaired_outside_bound", "worst_sigma_inflation",
        "rate_weighted_sigma_inflation", "sigma_at_least_one", "sigma_at_least_ten",
        "sigma_at_least_one_outside_bound", "rates_sampled", "spectra_with_flux_sigma",
        "spectra_without_flux_sigma", "flux_bins_floored", "flux_bins_sampled", "half_lives_perturbed",
        "no_half_life_uncertainty", "half_life_uncertainty_not_carried", "half_lives_sampled",
        "decay_branchings_perturbed", "no_decay_branching_uncertainty", "decay_branchings_three_or_more_modes",
        "decay_branchings_unequal_sigmas", "decay_branchings_too_wide", "decay_branchings_floored",
        "decay_branchings_sampled", "decay_energies_perturbed", "no_decay_energy_uncertainty",
        "decay_energy_uncertainty_not_carried", "statistical_rates", "statistical_floored", "statistical_sampled",
        "not_perturbed", "sources", "has_gaps"]


@pytest.mark.parametrize("case", ["empty", "full"])
def test_info_keys_in_order(case):
    info = probe.sample_results(info=case).get_data_uncertainty_info(1)
    assert len(KEYS) == 51
    assert list(info) == KEYS


def test_info_absent():
    r = probe.sample_results(info="full")
    assert r.get_data_uncertainty_info(7) is None
    with pytest.warns(UserWarning, match="material 3 is not in these results"):
        assert r.get_data_uncertainty_info(3) is None


@pytest.mark.parametrize("case, gaps", [("empty", False), ("sigma_only", False), ("no_covariance", True),
                                        ("uncovered_channel", True), ("full", True)])
def test_has_gaps(case, gaps):
    assert probe.sample_results(info=case).get_data_uncertainty_info(1)["has_gaps"] is gaps


def test_info_empty_values():
    info = probe.sample_results(info="empty").get_data_uncertainty_info(1)
    assert info["samples"] == 8 and info["converged"] is False
    assert info["perturbed"] == [] and info["skipped_cross_material"] == {} and info["covariance_repairs"] == []
    assert info["channels_without_covariance"] == []
    assert info["rate_fraction_covered_total"] is None and info["rate_weighted_sigma_inflation"] is None
    assert info["not_perturbed"] == ["fission_yields", "reaction_branching"]
    assert info["sources"] == ["cross_sections", "half_life"]


def test_info_conversions():
    info = probe.sample_results(info="full").get_data_uncertainty_info(1)
    assert info["perturbed"] == ["Al27", "Co59", "W186"]
    assert info["channels_without_covariance"] == ["Fe56 (n,gamma)", "W186 (n,p)"]
    assert info["uncovered_quantity_share"] == {"Fe56 (n,gamma)": ("activity", 0.0),
                                                "W186 (n,p)": ("decay heat", 0.25)}
    assert info["skipped_cross_material"] == {"W186": 2}
    assert info["mirrored_disagree"] == {"W186 (n,2n) (n,gamma)": 0.125}
    assert info["unsupported_layouts"] == {-1: 1, 6: 2} and list(info["unsupported_layouts"]) == [-1, 6]
    assert info["rate_fraction_covered"] == {"Co59 (n,gamma)": 1.0, "W186 (n,gamma)": 0.75}
    assert list(info["rate_fraction_covered"]) == ["Co59 (n,gamma)", "W186 (n,gamma)"]
    assert info["derived_opposing_uncorrelated"] == {"W186 (n,x)": [["(n,2n)", "(n,a)"], ["(n,2n)", "(n,gamma)"]]}
    assert info["lumped_covariance_not_assignable"] == {"W186 MT852": ["(n,2n)", "(n,3n)"]}
    assert info["worst_sigma_inflation"] == math.inf
    assert info["half_lives_perturbed"] == ["Co60", "W187"]
    assert (info["malformed_blocks"], info["statistical_sampled"]) == (4, 9)
    (repair,) = info["covariance_repairs"]
    assert list(repair) == ["nuclide", "spectrum", "lambda_min", "lambda_max", "clipped_fraction",
                            "correlation_lambda_min", "channels"]
    assert repair["spectrum"] == 2 and repair["clipped_fraction"] == math.inf
    assert repair["correlation_lambda_min"] == -0.02
    assert list(repair["channels"]) == ["(n,gamma)", "(n,2n)"]
    assert repair["channels"]["(n,gamma)"] == {"evaluated_variance": 0.04, "evaluated_sigma": 0.2,
                                               "sampled_sigma": 0.21, "clipped_sigma": 0.25}
    assert repair["channels"]["(n,2n)"] == {"evaluated_variance": -0.01, "evaluated_sigma": None,
                                            "sampled_sigma": 0.05, "clipped_sigma": 0.05}


# ---------------------------------------------------------------- derived quantities (configured chain)

SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields")


@pytest.fixture(scope="module")
def template(build_dir, tmp_path_factory):
    return chain.build_chain(build_dir, tmp_path_factory.mktemp("decay") / "lib")


@pytest.fixture
def configured(template, tmp_path, monkeypatch):
    """Points the probe's own settings at a private copy of the chain."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    lib = shutil.copytree(template, tmp_path / "lib")
    for name in SETTERS:
        getattr(probe, name)(str(lib))
    probe.set_transmutation_branch_ratios(None)
    yield lib
    for name in SETTERS + ("set_transmutation_branch_ratios",):
        getattr(probe, name)(None)


DERIVED = [
    lambda r, s: r.get_activity_uncertainty(1, s),
    lambda r, s: r.get_activity_uncertainty(1, s, by_nuclide=True),
    lambda r, s: r.get_decay_heat_uncertainty(1, s),
    lambda r, s: r.get_decay_heat_uncertainty(1, s, by_nuclide=True),
    lambda r, s: r.get_contact_dose_uncertainty(1, s),
    lambda r, s: r.get_contact_dose_uncertainty(1, s, dose_quantity="effective", by_nuclide=True),
    lambda r, s: r.get_decay_photon_spectrum_uncertainty(1, s),
]


@pytest.mark.parametrize("call", DERIVED)
def test_derived_without_ensemble_is_none(configured, call):
    r = probe.sample_results()
    assert call(r, 1) is None
    with pytest.raises(IndexError):
        call(r, 9)


@pytest.mark.parametrize("call", DERIVED)
def test_unloadable_chain_is_os_error(configured, call):
    (configured / "decay/nuclides.arrow").write_bytes(b"broken")
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        call(probe.sample_results(), 1)


@pytest.mark.parametrize("quantity", ["Effective", "ambient", "absorbed_air", ""])
def test_dose_quantity_checked_before_chain(configured, quantity):
    (configured / "decay/nuclides.arrow").write_bytes(b"broken")
    with pytest.raises(ValueError) as info:
        probe.sample_results().get_contact_dose_uncertainty(1, 1, dose_quantity=quantity)
    assert str(info.value) == f"dose_quantity must be 'absorbed-air' or 'effective', got '{quantity}'"


def test_activity_estimate(configured):
    r = probe.sample_results(replicas=3)
    e = r.get_activity_uncertainty(1, 1)
    assert type(e).__name__ == "Estimate"
    co = activity(CO60_NOMINAL[1], CO60_HALF_LIFE)
    assert e.nominal == pytest.approx(co, rel=1e-12)
    replicas = [activity(k * CO60_REPLICA[1], CO60_HALF_LIFE) for k in (1, 2, 3)]
    replicas[1] += activity(MN54, MN54_HALF_LIFE)
    assert e.replicas == 3
    assert e.mean == pytest.approx(statistics.mean(replicas), rel=1e-12)
    assert e.std_dev == pytest.approx(statistics.stdev(replicas), rel=1e-12)


def test_activity_at_step_zero_evaluates_initial_composition(configured):
    e = probe.sample_results(replicas=3).get_activity_uncertainty(1, 0)
    co = activity(CO60_NOMINAL[0], CO60_HALF_LIFE)
    assert e.replicas == 3
    assert e.nominal == pytest.approx(co, rel=1e-12)
    assert e.mean == pytest.approx(co, rel=1e-12)
    assert e.std_dev == pytest.approx(0.0, abs=co * 1e-12)


def test_activity_by_nuclide_includes_replica_only_nuclides(configured):
    by = probe.sample_results(replicas=3).get_activity_uncertainty(1, 1, by_nuclide=True)
    assert type(by["Co60"]).__name__ == "Estimate"
    mn = by["Mn54"]
    assert mn.nominal == 0.0
    assert mn.mean == pytest.approx(activity(MN54, MN54_HALF_LIFE) / 3, rel=1e-12)
    assert mn.relative_std_dev is None


@pytest.mark.parametrize("call", DERIVED)
def test_step_past_last_names_material_and_step(configured, call):
    r = probe.sample_results(replicas=3)
    message = "step 4 is out of range: material 1 has compositions 0 to 3 (-4 to -1 from the end)"
    with pytest.raises(IndexError) as e:
        call(r, 4)
    assert str(e.value) == message
    with pytest.raises(IndexError) as e:
        r.get_nuclide_uncertainty(1, "Co60", 4)
    assert str(e.value) == message


@pytest.mark.parametrize("call, name", [
    (lambda r: r.get_activity_uncertainty(1, 1), "activity"),
    (lambda r: r.get_activity_uncertainty(1, 1, by_nuclide=True), "activity"),
    (lambda r: r.get_decay_heat_uncertainty(1, 1), "decay_heat"),
    (lambda r: r.get_decay_photon_spectrum_uncertainty(1, 1), "decay_photon_spectrum"),
])
def test_missing_volume(configured, call, name):
    r = probe.sample_results(replicas=3, volume=False)
    with pytest.raises(ValueError) as info:
        call(r)
    assert str(info.value) == f"{name} requires material.volume in cm^3"


def test_contact_dose_needs_no_volume(configured):
    r = probe.sample_results(replicas=3, volume=False)
    absorbed = r.get_contact_dose_uncertainty(1, 1)
    assert absorbed.nominal > 0.0 and absorbed.replicas == 3
    doubled = r.get_contact_dose_uncertainty(1, 1, build_up=4.0)
    assert doubled.nominal == pytest.approx(2.0 * absorbed.nominal, rel=1e-12)
    effective = r.get_contact_dose_uncertainty(1, 1, dose_quantity="effective", by_nuclide=True)
    assert set(effective) >= {"Co60", "Mn54"}


def test_photon_lines(configured):
    lines = probe.sample_results(replicas=3).get_decay_photon_spectrum_uncertainty(1, 1)
    assert all(type(l).__name__ == "LineEstimate" for l in lines)
    energies = [l.energy for l in lines]
    assert energies == sorted(energies)
    assert energies == [8.34848e5, 1.173228e6, 1.332492e6]
    mn_only, shared, co_only = lines
    assert (mn_only.nominal, mn_only.emitting, mn_only.replicas) == (0.0, 1, 3)
    assert (shared.emitting, co_only.emitting) == (3, 3)
    # Line intensities of the test chain are photons per second per atom.
    atoms = CO60_NOMINAL[1] * 1e24 * VOLUME
    assert co_only.nominal == pytest.approx(atoms * 0.999826, rel=1e-12)
    assert shared.nominal == pytest.approx(atoms * 0.9985, rel=1e-12)
    replica_atoms = [k * CO60_REPLICA[1] * 1e24 * VOLUME for k in (1, 2, 3)]
    assert co_only.mean == pytest.approx(statistics.mean(replica_atoms) * 0.999826, rel=1e-12)


def test_production_routes(configured):
    r = probe.sample_results(chain=True)
    routes = r.get_production_routes(1, "Co61", 0)
    assert routes == r.get_production_routes(1, "Co61", 0, reaction_depth=1, decay_depth=3)
    assert routes, "Co60(n,gamma) makes Co61"
    first = routes[0]
    assert list(first) == ["route", "steps", "share", "production"]
    assert first["route"] == "Co60(n,gamma)Co61"
    assert first["steps"] == [("Co60", "(n,gamma)", "Co61")]
    assert 0.0 < first["share"] <= 1.0 and first["production"] > 0.0
    with pytest.warns(UserWarning, match="material 3 is not in these results"):
        assert r.get_production_routes(3, "Co61", 0) is None
    with pytest.raises(IndexError):
        r.get_production_routes(1, "Co61", 3)  # material 1 has schedule steps 0 to 2


# ---------------------------------------------------------------- through Material.transmute

@pytest.fixture
def core_configured(template, tmp_path, monkeypatch):
    lib = chain.configure(template, tmp_path, monkeypatch)
    yield lib
    chain.reset()


def test_decay_only_transmute_returns_results(core_configured):
    m = core.Material.from_atom_densities({"Co60": 1e-6, "Fe56": 0.08}, id=5, volume=VOLUME)
    schedule = core.PulseSchedule([core.Cooldown(1.0e8), core.Cooldown(2.0e8)])
    r = m.transmute(schedule)
    assert isinstance(r, core.TransmutationResults)
    assert repr(r) == "TransmutationResults(steps=2, materials=1)"
    assert r.material_ids == [5] and r.times == [0.0, 1.0e8, 3.0e8]
    assert isinstance(r.collapse_reuse, dict)
    assert r.get_source_rates(5) == [0.0, 0.0]
    assert r.get_reaction_rates(5, 0) == {}
    with pytest.raises(IndexError):
        r.get_reaction_rates(5, 2)
    assert r.get_branching_report(5, 1) == {"channels": [], "dropped": [], "unmodelled_mt5": []}
    co = r.get_nuclide_evolution(5, "Co60")
    assert co[0] == pytest.approx(1e-6) and co[1] == pytest.approx(5e-7, rel=1e-9)
    assert co[2] == pytest.approx(1.25e-7, rel=1e-9)
    final = r.get_final_material(5)
    assert isinstance(final, core.Material)
    assert final.get_atoms_per_barn_cm()["Co60"] == pytest.approx(1.25e-7, rel=1e-9)
    # No ensemble: the uncertainty getters answer None, the derived ones too.
    assert r.get_nuclide_uncertainty(5, "Co60", 1) is None
    assert r.get_activity_uncertainty(5, 1) is None
    assert r.get_data_uncertainty_info(5) is None
    assert r.get_reaction_rate_uncertainty(5, 0) is None


def test_decay_only_transmute_with_uncertainty(core_configured):
    m = core.Material.from_atom_densities({"Co60": 1e-6, "Fe56": 0.08}, id=5, volume=VOLUME)
    schedule = core.PulseSchedule([core.Cooldown(1.0e8)])
    r = m.transmute(schedule, core.DataUncertainty(samples=3, sources=["half_life"]))
    e = r.get_activity_uncertainty(5, 0)
    assert isinstance(e, core.Estimate) and e.replicas == 3
    assert e.nominal == pytest.approx(LN2 / CO60_HALF_LIFE * 1e-6 * 1e24 * VOLUME, rel=1e-12)
    assert isinstance(r.get_activity_uncertainty(5, 1, by_nuclide=True)["Co60"], core.Estimate)
    lines = r.get_decay_photon_spectrum_uncertainty(5, 1)
    assert all(isinstance(l, core.LineEstimate) for l in lines)
    assert [l.energy for l in lines] == [1.173228e6, 1.332492e6]
    with pytest.raises(IndexError, match=r"^step 2 is out of range: material 5 has compositions 0 to 1 "):
        r.get_decay_heat_uncertainty(5, 2)
    with pytest.raises(IndexError):
        r.get_nuclide_uncertainty(5, "Co60", 2)
    assert len(r.get_uncertainty_inventories(5, 1)) == 3
    assert r.get_uncertainty_breakdown(5, "Co60", 1) is None
    info = r.get_data_uncertainty_info(5)
    assert list(info) == KEYS and info["samples"] == 3


# Spellings of one metastable state; the test chain holds Ta180_m1.
TA180M = ["Ta180_m1", "Ta180m", "Ta180m1", "Ta180_m", "Ta180_e1"]


@pytest.mark.parametrize("spelling", TA180M)
def test_every_call_that_takes_a_nuclide_name_reads_the_same_spellings(core_configured, spelling):
    # The material took "Co60m" and the getters refused it.
    from kova._core import _decay_photons
    m = core.Material.from_atom_densities({spelling: 1e-6, "Co60": 1e-6}, id=5, volume=VOLUME)
    assert m.get_atoms_per_barn_cm() == {"Ta180_m1": 1e-6, "Co60": 1e-6}
    assert dict(core.Material({spelling: 0.5, "Co60": 0.5}, 1.0).nuclides) == {"Ta180_m1": 0.5, "Co60": 0.5}
    assert m.nuclide_ptr_addr(spelling) == m.nuclide_ptr_addr("Ta180_m1")
    r = m.transmute(core.PulseSchedule([core.Cooldown(1.0e8), core.Cooldown(2.0e8)]))
    calls = [
        lambda n: r.get_nuclide_density(5, n, 1),
        lambda n: r.get_nuclide_evolution(5, n),
        lambda n: r.get_nuclide_uncertainty(5, n, 1),
        lambda n: r.get_nuclide_uncertainty_evolution(5, n),
        lambda n: r.get_uncertainty_breakdown(5, n, 1),
        lambda n: r.get_reaction_rate_spectrum(5, n, "(n,gamma)", 0),
        lambda n: r.get_production_routes(5, n, 0),
        lambda n: core.TransmutationChain(str(core_configured)).reduce([n]).nuclide_names,
        lambda n: _decay_photons.get_radionuclides_from_chain([n, "Co59"]),
        lambda n: core.data.split_nuclide(n),
    ]
    for call in calls:
        assert call(spelling) == call("Ta180_m1")
    assert r.get_nuclide_density(5, spelling, 1) == pytest.approx(1e-6)
    assert core.TransmutationChain(str(core_configured)).reduce([spelling]).nuclide_names == ["Ta180_m1"]


@pytest.mark.parametrize("spelling", TA180M)
def test_cross_section_entries_read_the_same_spellings(spelling, tmp_path):
    data = tmp_path / "Ta180_m1.arrow"
    data.mkdir()
    try:
        core.set_cross_section_data_entry(spelling, str(data))
        assert core.lookup_cross_section_data("Ta180_m1") == str(data)
        assert core.lookup_cross_section_data(spelling) == str(data)
        assert core.get_cross_section_data() == {"Ta180_m1": str(data)}
        core.set_cross_section_data(None)
        core.set_cross_section_data({spelling: str(data)})
        assert core.lookup_cross_section_data("Ta180_m1") == str(data)
        assert core.lookup_cross_section_data("ta180m") is None  # names nothing: no entry of its own
    finally:
        core.set_cross_section_data(None)


# ---------------------------------------------------------------- pickled state

@pytest.mark.parametrize("kwargs", [
    {},
    {"replicas": 3, "attribution": True, "info": "full", "tallied": True, "chain": True},
    {"replicas": 1, "info": "empty", "volume": False},
], ids=["plain", "everything", "one replica"])
def test_state_round_trip_keeps_every_stored_field(configured, kwargs):
    """The stores of known content fill what a transmutation run leaves empty (tallied rate
    covariances, full branching reports shared between steps, every coverage field)."""
    from test_pickle import every_answer, same

    original = probe.sample_results(**kwargs)
    state = probe.results_state(original)
    copy = probe.results_from_state(state)
    assert copy is not original and type(copy) is type(original)
    # Written again, the copy gives the same bytes: every field (the chain and its shared fission
    # yields included), the sharing of pointers and the order of every map survived.
    assert probe.results_state(copy) == state
    nuclides = ["Co59", "Co60", "Co60_m1", "Co61", "Fe56", "Mn54", "H1"]
    expected = every_answer(original, nuclides, ("Co59", "(n,gamma)"))
    got = every_answer(copy, nuclides, ("Co59", "(n,gamma)"))
    assert list(got) == list(expected)
    for key in expected:
        assert same(got[key], expected[key]), key
    if kwargs.get("tallied"):
        assert expected[("get_reaction_rate_uncertainty", 1, 0)]
        assert expected[("get_production_routes", 1, "Co61", 0, ("decay_depth", 3), ("reaction_depth", 2))]
        assert expected[("get_branching_report", 1, 2)]["channels"]
