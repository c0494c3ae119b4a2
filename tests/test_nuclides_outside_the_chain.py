"""A nuclide of a material that the transmutation chain does not hold (Mn-54 and Cs-137 are not in the example
library's chain) has no decay data and no reactions there: every step carries its atoms unchanged, as a stable
nuclide, in an irradiation and a cool-down alike, in a call of one material and of many; the results' atom
density, mass density and molar mass keep it, and each call says so once, with its share of the atoms."""
import warnings

import pytest

import kova
from _fixtures import fusion_field


SCHEDULES = {
    "a pulse and a cool-down": lambda: [kova.Pulse(1e14, 60, fusion_field(kova)), kova.Cooldown(60)],
    "a cool-down alone": lambda: [kova.Cooldown(60)],
}

# The materials of each call (id -> atom densities); the nuclide the chain lacks is written X.
CALLS = {
    "one material": {0: {"Co59": 0.09, "X": 0.01}},
    "many materials": {1: {"Co59": 0.09, "X": 0.01}, 2: {"Co59": 0.1}, 3: {"Co59": 0.03, "X": 0.01}},
}

# What each call says, once.
SAID = {
    "one material": "material 0: {} is not in the transmutation chain, so it has no decay data or reactions there "
                    "and every step carries it unchanged, as a stable nuclide (10% of the material's atoms)",
    "many materials": "materials 1 and 3: {} is not in the transmutation chain, so it has no decay data or reactions "
                      "there and every step carries it unchanged, as a stable nuclide (10% to 25% of each "
                      "material's atoms)",
}


def run(call, nuclide, schedule):
    materials = {i: {(nuclide if n == "X" else n): d for n, d in c.items()} for i, c in CALLS[call].items()}
    steps = kova.PulseSchedule(SCHEDULES[schedule]())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if call == "one material":
            res = kova.Material.from_atom_densities(materials[0]).transmute(steps)
        else:
            res = kova.transmute([kova.Material.from_atom_densities(c, id=i) for i, c in materials.items()], steps)
    said = [str(w.message) for w in caught if "not in the transmutation chain" in str(w.message)]
    return res, materials, said


@pytest.mark.parametrize("nuclide", ["Mn54", "Cs137"])
@pytest.mark.parametrize("schedule", SCHEDULES)
@pytest.mark.parametrize("call", CALLS)
def test_a_nuclide_the_chain_lacks_is_carried_unchanged(example_library, call, schedule, nuclide):
    res, materials, said = run(call, nuclide, schedule)
    assert said == [SAID[call].format(nuclide)]
    for i, start in materials.items():
        held = start.get(nuclide)
        assert res.get_nuclide_evolution(i, nuclide) == [held or 0.0] * len(res.times)
        first = res.get_material(i, 0)
        for k in range(len(res.times)):
            m = res.get_material(i, k)
            where = f"material {i}, composition index {k}"
            assert m.get_atoms_per_barn_cm().get(nuclide) == held, where
            # Capture in Co-59 keeps the count of atoms; the carried ones stay in every total.
            assert m.density == pytest.approx(first.density, rel=1e-8), where
            assert m.get_mass_density() == pytest.approx(first.get_mass_density(), rel=1e-8), where
            assert m.average_molar_mass() == pytest.approx(first.average_molar_mass(), rel=1e-8), where


def test_a_carried_nuclide_is_stable(example_library):
    """With no decay data it makes no activity, and the quantity says it treats the nuclide as stable."""
    res, _, _ = run("one material", "Mn54", "a pulse and a cool-down")
    final = res.get_final_material(0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        by_nuclide = final.activity(by_nuclide=True, per="cm3")
    assert by_nuclide.get("Mn54", 0.0) == 0.0
    assert any("Mn54" in str(w.message) for w in caught)
