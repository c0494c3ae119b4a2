"""Results scale with the amount of material: the fission products of U-235 (thermal independent
yields, ENDF/B-VII.1 decay data) decayed for 1e9 s at total densities from 0.1 down to 1e-29
atoms/b-cm (a fission or two in 1e5 cm3) give every density proportional to the amount, whichever
path steps them and however the cooling is split into steps; quantities per atom or per gram
(contact dose, specific activity) stay the same, and the split does not move the answer."""
import math

import pyarrow as pa
import pyarrow.ipc
import pytest

import kova._core as core
from kova._core import Cooldown, Material, PulseSchedule

SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")
TOTAL = 0.1  # atoms/b-cm of fission products at scale 1
SCALES = (1.0, 1e-12, 1e-23, 1e-28)
SPLITS = {"one cooldown": lambda: [Cooldown(1e9)],
          "46 log-spaced cooldowns": lambda: core.cooldown_steps(1, 1e9, 46)}
RTOL = 1e-10


@pytest.fixture(scope="module")
def fission_products(shared_data, tmp_path_factory):
    """A decay-only chain of the ENDF/B-VII.1 decay evaluations from titanium to hafnium (the fission
    products and all they decay to) and the fission products of one thermal U-235 fission that it holds
    (yield per product).  The yields are borrowed by Pu-241, whose neutron evaluation is given only so
    that the converter writes them."""
    endf = shared_data / "endf"
    decay = [p for p in sorted((endf / "decay").glob("dec-*.endf"))
             if 22 <= int(p.name[4:7]) <= 72 or p.name in ("dec-092_U_235.endf", "dec-094_Pu_241.endf")]
    nfy = endf / "nfy" / "u235.nfy"
    pu241 = endf / "neutron" / "n-094_Pu_241-ENDF8.0.endf"
    if not decay or not nfy.is_file() or not pu241.is_file():
        pytest.skip(f"the decay sublibrary, u235.nfy or the Pu-241 evaluation is absent from {endf}")
    lib = tmp_path_factory.mktemp("fission-products") / "lib"
    core.convert_transmutation([str(p) for p in decay], [str(nfy)], [str(pu241)], str(lib), reactions=[])
    rows = pa.ipc.open_file(lib / "fission_yields" / "fission_yields.arrow").read_all().to_pylist()
    thermal = min((r for r in rows if r["nuclide"] == "U235"), key=lambda r: r["energy"])
    held = set(core.TransmutationChain(str(lib)).nuclide_names)
    yields = {p: y for p, y in zip(thermal["products"], thermal["yields"]) if y > 0 and p in held}
    assert len(yields) > 500
    return lib, yields


@pytest.fixture
def decay_chain(fission_products, tmp_path, monkeypatch):
    lib, yields = fission_products
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(False)
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)
    yield yields
    for name in SETTERS:
        getattr(core, name)(None)


def composition(yields, scale):
    per_yield = TOTAL / sum(yields.values()) * scale
    return {name: y * per_yield for name, y in yields.items()}


def quantities(material, dose=True):
    """Derived quantities of an inventory, each with the power of the amount it goes with.  The
    contact dose (slow on the hundreds of nuclides of the first hours) is left out unless `dose`."""
    energies, rates = material.decay_photon_spectrum()
    out = {"activity": (material.activity(), 1), "decay heat": (material.decay_heat(), 1),
           "gamma heat": (material.decay_heat(component="gamma"), 1),
           "beta heat": (material.decay_heat(component="beta"), 1),
           "alpha heat": (material.decay_heat(component="alpha"), 1),
           "photon lines": (rates, 1), "photon energies": (energies, 0),
           "activity per gram": (material.activity(per="g"), 0)}
    if dose:
        out["contact dose"] = (material.contact_dose(), 0)
    return out


def assert_proportional(got, ref, factor, what, spread_of=None):
    """`got` is `ref` times `factor`, entry by entry, within RTOL; the same entries are present.  A
    spread (`spread_of` its mean) is a difference of nearly equal replicas, so its rounding is
    judged against the mean."""
    if isinstance(ref, dict):
        assert set(got) == set(ref), f"{what}: {sorted(set(got) ^ set(ref))[:10]}"
        pairs = [(got[k], ref[k], k) for k in ref]
    elif isinstance(ref, list):
        assert len(got) == len(ref), what
        pairs = [(g, r, i) for i, (g, r) in enumerate(zip(got, ref))]
    else:
        pairs = [(got, ref, "")]
    rounding = 0.0 if spread_of is None else RTOL * abs(spread_of) * factor
    off = [(g, r * factor, key) for g, r, key in pairs
           if not abs(g - r * factor) <= max(RTOL * abs(r * factor), rounding)]
    assert not off, f"{what}: {len(off)} of {len(pairs)} off, first (got, expected, key) {off[0]}"


def run_many_materials(yields, steps):
    """Every amount as one material of a single call: the materials' compiled schedules."""
    materials = [Material.from_atom_densities(composition(yields, s), id=i + 1, volume=1.0)
                 for i, s in enumerate(SCALES)]
    res = core.transmute(materials, PulseSchedule(steps))
    return [[res.get_material(i + 1, k) for k in range(len(res.times))] for i in range(len(SCALES))]


def run_one_by_one(yields, steps):
    """One material per call holding a nuclide of no atoms, which the compiled schedule leaves to the
    step-by-step solver, and one the chain lacks, which every step carries as it is."""
    out = []
    for s in SCALES:
        res = Material.from_atom_densities({**composition(yields, s), "Og294": 0.01 * s, "Ts294": 0.0},
                                           volume=1.0).transmute(PulseSchedule(steps))
        out.append([res.get_material(0, k) for k in range(1, len(res.times))])
    return out


PATHS = {"many materials in one call": run_many_materials, "step by step": run_one_by_one}


@pytest.mark.parametrize("split", SPLITS)
@pytest.mark.parametrize("path", PATHS)
def test_every_density_and_quantity_is_proportional_to_the_amount(decay_chain, path, split):
    histories = PATHS[path](decay_chain, SPLITS[split]())
    reference = histories[0]
    last = len(reference) - 1
    for scale, history in zip(SCALES[1:], histories[1:]):
        assert len(history) == len(reference)
        for k, (got, ref) in enumerate(zip(history, reference)):
            where = f"scale {scale:g}, inventory {k}"
            assert_proportional(got.get_atoms_per_barn_cm(), ref.get_atoms_per_barn_cm(), scale, where)
            if k % 9 and k != last:
                continue  # the quantities at every ninth inventory and the last
            q, q_ref = quantities(got, dose=k == last), quantities(ref, dose=k == last)
            for name, (value, power) in q_ref.items():
                assert_proportional(q[name][0], value, scale ** power, f"{where}: {name}")


@pytest.mark.parametrize("split", SPLITS)
def test_replicas_scale_with_the_amount(decay_chain, split):
    """The replicas of a half-life uncertainty run: each one's inventory, and the spread."""
    runs = []
    for s in (1.0, 1e-28):
        du = core.DataUncertainty(seed=3, samples=2, sources=["half_life"])
        runs.append(Material.from_atom_densities(composition(decay_chain, s), volume=1.0).transmute(
            PulseSchedule(SPLITS[split]()), data_uncertainty=du))
    ref, got = runs
    for k in range(1, len(ref.times)):
        for r, (a, b) in enumerate(zip(got.get_uncertainty_inventories(0, k), ref.get_uncertainty_inventories(0, k))):
            assert_proportional(a, b, 1e-28, f"replica {r}, inventory {k}")
        for quantity in ("get_activity_uncertainty", "get_decay_heat_uncertainty"):
            a, b = getattr(got, quantity)(0, k), getattr(ref, quantity)(0, k)
            for field in ("nominal", "mean"):
                assert_proportional(getattr(a, field), getattr(b, field), 1e-28, f"{quantity} {field}, step {k}")
            assert_proportional(a.std_dev, b.std_dev, 1e-28, f"{quantity} spread, step {k}", spread_of=b.mean)


@pytest.mark.parametrize("scale", [1.0, 1e-23, 1e-28])
def test_splitting_the_cooldown_does_not_move_the_answer(decay_chain, scale):
    """46 cooling steps end where one cooldown of the same length does: nothing is lost on the way
    (the fragments of one fission per cm3 once lost 6e-5 of their atoms this way)."""
    ends = []
    for steps in SPLITS.values():
        res = Material.from_atom_densities(composition(decay_chain, scale), volume=1.0).transmute(
            PulseSchedule(steps()))
        ends.append(res.get_material(0, len(res.times) - 1))
    one, many = ends
    assert math.fsum(many.get_atoms_per_barn_cm().values()) == pytest.approx(
        math.fsum(one.get_atoms_per_barn_cm().values()), rel=RTOL)
    assert set(many.get_atoms_per_barn_cm()) == set(one.get_atoms_per_barn_cm())
    for name, (value, _) in quantities(one).items():
        if name not in ("photon lines", "photon energies"):
            assert quantities(many)[name][0] == pytest.approx(value, rel=RTOL), name
