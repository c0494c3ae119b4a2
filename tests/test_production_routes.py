"""TransmutationResults.get_production_routes on a small chain written here: what a
decay link delivers within the step, light nuclides as products, and the depth limit."""
import json
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kova._core as core
from kova._core import Material, Pulse, PulseSchedule
from kova.sources import Histogram

from _fixtures import HANG_GUARD, reaction, write_nuclide_dir
from _fixtures import rewrite_arrow as _rewrite

LN2 = 0.6931471805599453
CO58_HALF_LIFE = 6.1223e6  # 70.86 d
FE59_HALF_LIFE = 3.8443e6  # 44.49 d
H3_HALF_LIFE = 3.8878e8  # 12.32 y
DAY = 86400.0
FLUX = 1.0e7  # low enough that the parents' burn-up over a step stays below 1e-10
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")
# barns of each reaction, flat in energy
SIGMA = {"Co59": {16: 0.7, 102: 1.0, 103: 0.05}, "Li6": {105: 0.9}}
NUCLIDES = {"Co59": None, "Co58": CO58_HALF_LIFE, "Fe58": None, "Fe59": FE59_HALF_LIFE, "Co60": 1.6634e8,
            "Ni60": None, "Li6": None, "He4": None, "H3": H3_HALF_LIFE, "He3": None}
DECAYS = [("Co58", "ec/beta+", "Fe58"), ("Fe59", "beta-", "Co59"), ("Co60", "beta-", "Ni60"),
          ("H3", "beta-", "He3")]
REACTIONS = [("Co59", "(n,2n)", "Co58"), ("Co59", "(n,gamma)", "Co60"), ("Co59", "(n,p)", "Fe59"),
             ("Li6", "(n,t)", "He4")]


def write_template(chain_fixture, root):
    """The library of these tests under `root`: the chain `chain_fixture` (kova-chain-fixture) writes, with the
    nuclides of NUCLIDES decaying by DECAYS and reacting by REACTIONS alone."""
    subprocess.run([str(chain_fixture), str(root)], check=True)
    ours = set(NUCLIDES)
    _rewrite(root / "decay/nuclides.arrow", lambda rows: [r for r in rows if r["name"] not in ours] + [
        {"name": n, "half_life": h, "decay_energy": 0.0 if h is None else 1.0e5} for n, h in NUCLIDES.items()])
    _rewrite(root / "decay/decay_modes.arrow", lambda rows: [r for r in rows if r["nuclide"] not in ours] + [
        {"nuclide": n, "type": t, "target": d, "branching_ratio": 1.0} for n, t, d in DECAYS])
    _rewrite(root / "decay/sources.arrow", lambda rows: [r for r in rows if r["nuclide"] not in ours])
    _rewrite(root / "reactions/reactions.arrow", lambda rows: [r for r in rows if r["nuclide"] not in ours] + [
        {"nuclide": n, "type": t, "target": d, "Q": 0.0, "branching_ratio": 1.0} for n, t, d in REACTIONS])
    return root


@pytest.fixture(scope="module")
def template(build_dir, tmp_path_factory):
    return write_template(build_dir / "components/kova/kova-chain-fixture", tmp_path_factory.mktemp("routes") / "lib")


@pytest.fixture
def library(template, tmp_path, monkeypatch):
    yield from configured(shutil.copytree(template, tmp_path / "lib"), tmp_path, monkeypatch)


def fanned_decays(co60_modes, co58_modes):
    """Co60 decays to Co58 by `co60_modes` modes and Co58 to Fe58 by `co58_modes`, each mode an equal share (the
    decay table of a damaged or hostile library): the routes Co59(n,gamma)Co60(BETA-)Co58(EC/BETA+)Fe58 number
    co60_modes x co58_modes, besides the co58_modes of Co59(n,2n)Co58(EC/BETA+)Fe58."""
    return [("Co60", "beta-", "Co58", co60_modes), ("Co58", "ec/beta+", "Fe58", co58_modes)]


# 1,001,000 routes and 1000: one route more than a search records.
FANNED_DECAYS = fanned_decays(1001, 1000)


def fan(lib, decays):
    """Replaces the decay modes of each parent of `decays` (fanned_decays) in library `lib` by theirs."""
    fanned = {parent for parent, *_ in decays}
    _rewrite(lib / "decay/decay_modes.arrow", lambda rows: [r for r in rows if r["nuclide"] not in fanned] + [
        {"nuclide": n, "type": t, "target": d, "branching_ratio": 1.0 / count}
        for n, t, d, count in decays for _ in range(count)])
    return lib


@pytest.fixture
def fanned_library(template, tmp_path, monkeypatch, request):
    """The library with the decays of fanned_decays: FANNED_DECAYS, or those the test's parameter gives."""
    lib = fan(shutil.copytree(template, tmp_path / "lib"), getattr(request, "param", FANNED_DECAYS))
    yield from configured(lib, tmp_path, monkeypatch)


def use_library(lib, folder):
    """Makes `lib` the transmutation library and gives Co59 and Li6 their cross sections, written under
    `folder`."""
    for name in SETTERS[:3]:
        getattr(core, name)(str(lib))
    core.set_transmutation_branch_ratios(None)
    dirs = {}
    for name, (z, a) in {"Co59": (27, 59), "Li6": (3, 6)}.items():
        dirs[name] = str(write_nuclide_dir(folder / f"{name}.arrow", name=name, z=z, a=a, awr=a - 0.1,
                                           reactions=[reaction(mt, {"294": [s] * 6})
                                                      for mt, s in SIGMA[name].items()]))
    core.set_cross_section_data(dirs)


def configured(lib, tmp_path, monkeypatch):
    """use_library for the test's length."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    use_library(lib, tmp_path / "xs")
    yield lib
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def decayed_within(half_life, t):
    """Share of an intermediate formed at a constant rate over t that has decayed by t."""
    x = LN2 / half_life * t
    return 1.0 - (1.0 - math.exp(-x)) / x


def run(days, densities=None, flux=FLUX):
    m = Material.from_atom_densities(densities or {"Co59": 0.05, "Li6": 0.01}, id=1)
    source = core.NeutronSource(energy=Histogram([1.0e6, 2.0e7], [1.0]))
    return m.transmute(PulseSchedule([Pulse(flux, (days, "d"), source)]))


@pytest.mark.parametrize("days", [1.0, 10.0, 100.0])
@pytest.mark.parametrize("product", ["Fe58", "He3", "Ni60"])
def test_routes_add_up_to_the_gain_over_the_step(library, days, product):
    """A stable product's gain over the step is what its routes deliver: each decay link
    counts only the share of its intermediate that has decayed by the step's end."""
    res = run(days)
    routes = res.get_production_routes(1, product, 0)
    assert routes, product
    gain = res.get_nuclide_density(1, product, 1) - (res.get_nuclide_density(1, product, 0) or 0.0)
    assert sum(r["production"] for r in routes) == pytest.approx(gain, rel=1e-9, abs=0.0)


def excess_over_gain_of_fe59(days, flux):
    """Fe-59 made at a constant rate for `days` and decaying meanwhile: made / left - 1."""
    x = LN2 / FE59_HALF_LIFE * days * DAY
    return x / -math.expm1(-x) - 1.0


def excess_over_gain_of_he4(days, flux):
    """He-4 made directly from Li-6, which burns up meanwhile: made (first order) / made - 1."""
    x = SIGMA["Li6"][105] * 1e-24 * flux * days * DAY
    return x / -math.expm1(-x) - 1.0


@pytest.mark.parametrize("product, days, flux, excess", [
    ("Fe59", 100.0, FLUX, excess_over_gain_of_fe59),  # its own decay: about +97 %
    ("Fe59", 1.0, FLUX, excess_over_gain_of_fe59),
    ("He4", 100.0, 1e12, excess_over_gain_of_he4),  # its parent's burn-up: about 4e-6
])
def test_routes_are_gross_production(library, product, days, flux, excess):
    """The routes are what the step made, not what it gained: a radioactive product has lost
    some of it by the step's end, and a parent that burns up made a little less than its
    starting density promised."""
    res = run(days, flux=flux)
    made = sum(r["production"] for r in res.get_production_routes(1, product, 0))
    gain = res.get_nuclide_density(1, product, 1) - (res.get_nuclide_density(1, product, 0) or 0.0)
    assert made / gain - 1.0 == pytest.approx(excess(days, flux), rel=1e-4)


def test_docstring_says_the_routes_are_gross_production():
    doc = " ".join(core.TransmutationResults.get_production_routes.__doc__.split())
    assert "gross production over the step" in doc
    assert "to first order in the parent's burn-up" in doc
    assert "add up to the product's gain over the step only for a stable product at low burn-up" in doc


def test_decay_link_weight(library):
    res = run(10.0)
    [route] = res.get_production_routes(1, "Fe58", 0)
    assert route["route"] == "Co59(n,2n)Co58(EC/BETA+)Fe58"
    made = 0.05 * 0.7e-24 * FLUX * 10 * DAY
    delivered = made * decayed_within(CO58_HALF_LIFE, 10 * DAY)
    assert route["production"] == pytest.approx(delivered, rel=1e-9, abs=0.0)
    [direct] = res.get_production_routes(1, "Co58", 0)
    assert direct["production"] == pytest.approx(made, rel=1e-12, abs=0.0)


def test_light_products_have_routes(library):
    """Tritium made by Li6(n,t) is a product of its own, and so is the He3 it decays to."""
    res = run(10.0)
    made = 0.01 * 0.9e-24 * FLUX * 10 * DAY
    tritium = res.get_production_routes(1, "H3", 0)
    assert [(r["route"], r["steps"], r["share"]) for r in tritium] == [
        ("Li6(n,t)H3", [("Li6", "(n,t)", "H3")], 1.0)]
    assert tritium[0]["production"] == pytest.approx(made, rel=1e-12, abs=0.0)
    # What was made and has not decayed is left at the end of the step.
    left = made * (1.0 - decayed_within(H3_HALF_LIFE, 10 * DAY))
    assert res.get_nuclide_density(1, "H3", 1) == pytest.approx(left, rel=1e-9, abs=0.0)
    [helium3] = res.get_production_routes(1, "He3", 0)
    assert helium3["route"] == "Li6(n,t)H3(BETA-)He3"
    assert helium3["production"] == pytest.approx(made - left, rel=1e-9, abs=0.0)
    assert [r["route"] for r in res.get_production_routes(1, "He4", 0)] == ["Li6(n,t)He4"]


@pytest.mark.parametrize("reaction_depth, decay_depth", [(65, 0), (0, 65), (33, 32), (2**64 - 1, 1), (1, 2**64 - 1)])
def test_route_depth_is_capped(library, reaction_depth, decay_depth):
    res = run(1.0)
    with pytest.raises(ValueError, match=r"^reaction_depth \+ decay_depth must be at most 64, got "):
        res.get_production_routes(1, "Ni60", 0, reaction_depth=reaction_depth, decay_depth=decay_depth)


def test_a_search_beyond_a_million_routes_is_refused(fanned_library):
    """More routes than any real chain makes are refused, naming what was asked, rather than held; a search
    of fewer links answers."""
    res = run(1.0, {"Co59": 0.05})
    with pytest.raises(ValueError) as refusal:
        res.get_production_routes(1, "Fe58", 0)
    assert str(refusal.value) == ("the production routes of Fe58 in material 1 at step 0 (reaction_depth 1, "
                                  "decay_depth 3) number more than 1000000; ask with smaller depths")
    # Co59(n,2n)Co58(EC/BETA+)Fe58 by each of Co58's modes.
    routes = res.get_production_routes(1, "Fe58", 0, decay_depth=1)
    assert len(routes) == 1000
    assert {r["route"] for r in routes} == {"Co59(n,2n)Co58(EC/BETA+)Fe58"}
    assert sum(r["share"] for r in routes) == pytest.approx(1.0, rel=1e-12)


# The child of test_an_answer_too_large_for_the_memory_left_is_refused_by_name: in library argv[1], with cross
# sections under argv[2], it runs a day's irradiation of Co59 and asks for a small answer once; then it limits its
# address space to what it maps plus argv[3] bytes and asks for the routes of Fe58, printing their number or the
# MemoryError's message.  It runs on one CPU, so that the thread pool has no workers: on a busy machine the pool
# starts its workers late, some after the address space was measured, and their stacks (megabytes each) would
# take the room the test means for the answer.
MEMORY_CHILD = """
import json, os, pathlib, re, resource, sys
os.sched_setaffinity(0, [min(os.sched_getaffinity(0))])
sys.path.insert(0, sys.argv[4])
from test_production_routes import run, use_library

use_library(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]))
res = run(1.0, {"Co59": 0.05})
res.get_production_routes(1, "Fe58", 0, decay_depth=1)
mapped = int(re.search(r"VmSize:\\s+(\\d+)", pathlib.Path("/proc/self/status").read_text()).group(1)) * 1024
resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[3]), resource.RLIM_INFINITY))
try:
    print(json.dumps({"routes": len(res.get_production_routes(1, "Fe58", 0))}))
except MemoryError as e:
    print(json.dumps({"refused": str(e)}))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime maps terabytes of shadow memory: no address-space limit leaves it room")
@pytest.mark.parametrize("fanned_library", [fanned_decays(300, 300)], indirect=True, ids=["300 x 300 modes"])
def test_an_answer_too_large_for_the_memory_left_is_refused_by_name(fanned_library, tmp_path):
    """90,300 routes take some 50 MB as Python objects: under an address-space limit 32 MB above what the
    process maps, the answer is refused with a MemoryError that names the search and what it would take, rather
    than an allocation failing midway with a MemoryError that names nothing of it."""
    # One malloc arena, so that the search's thread takes no arena of its own (64 MB of address space).
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, fanned_library, tmp_path / "child-xs", str(32 << 20),
                           Path(__file__).parent], capture_output=True, text=True, timeout=HANG_GUARD,
                          env={**os.environ, "MALLOC_ARENA_MAX": "1"})
    assert done.returncode == 0, done.stderr[-3000:]
    message = json.loads(done.stdout.strip().splitlines()[-1]).get("refused", "")
    asked = "the production routes of Fe58 in material 1 at step 0 (reaction_depth 1, decay_depth 3)"
    assert message.startswith(asked + " would take about "), message
    assert "90300 routes" in message and "RLIMIT_AS" in message, message
    assert message.endswith("Ask with smaller depths, or free memory or raise the limit."), message


def test_deep_search_through_a_loop(library):
    """Co59 (n,p) Fe59 (beta-) Co59 closes a loop: a search at the largest depths
    follows it until the route's amount vanishes, each loop a route of its own."""
    res = run(1000.0, {"Co59": 0.05})
    routes = res.get_production_routes(1, "Ni60", 0, reaction_depth=32, decay_depth=32)
    texts = {r["route"] for r in routes}
    assert "Co59(n,gamma)Co60(BETA-)Ni60" in texts
    assert "Co59(n,p)Fe59(BETA-)Co59(n,gamma)Co60(BETA-)Ni60" in texts
    assert all(r["production"] > 0.0 for r in routes)
    assert max(len(r["steps"]) for r in routes) <= 64


def test_tritium_routes_in_an_evaluated_chain(shared_data, tmp_path, monkeypatch):
    """In a chain converted from the ENDF/B-VIII.1 Al-27 evaluation, tritium comes from the
    (n,t) and (n,nt) channels, whose chain edges lead to Mg25 and Mg24: the routes name
    both, and they add up to the tritium made over the step."""
    endf = shared_data / "endf"
    evaluation = endf / "neutron" / "endf-b8.1" / "n-013_Al_027.endf"
    decay = sorted(str(p) for pattern in ("dec-001_H_*", "dec-002_He_*", "dec-012_Mg_*", "dec-013_Al_*")
                   for p in (endf / "decay").glob(pattern + ".endf"))
    if not evaluation.is_file() or not decay:
        pytest.skip("the Al-27 evaluation or the decay files are absent")
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    chain = tmp_path / "chain"
    core.convert_transmutation(decay, [], [str(evaluation)], str(chain), subsections=["decay", "reactions"])
    sigma = {105: 0.02, 33: 0.005}  # barns: about the evaluation's values at 14 MeV
    xs = write_nuclide_dir(tmp_path / "xs" / "Al27.arrow", name="Al27", z=13, a=27, awr=26.75,
                           reactions=[reaction(mt, {"294": [s] * 6}) for mt, s in sigma.items()])
    try:
        for name in SETTERS[:3]:
            getattr(core, name)(str(chain))
        core.set_transmutation_fission_yields(False)  # the chain has no yields subsection
        core.set_transmutation_branch_ratios(None)
        core.set_cross_section_data({"Al27": str(xs)})
        m = Material.from_atom_densities({"Al27": 0.06}, id=1)
        source = core.NeutronSource(energy=Histogram([1.3e7, 1.5e7], [1.0]))
        res = m.transmute(PulseSchedule([Pulse(1.0e14, (2, "y"), source)]))
    finally:
        for name in SETTERS:
            getattr(core, name)(None)
        core.set_cross_section_data(None)
    routes = res.get_production_routes(1, "H3", 0)
    assert sorted(r["route"] for r in routes) == ["Al27(n,nt)H3", "Al27(n,t)H3"]
    t = res.timesteps[0]
    made = sum(0.06 * s * 1e-24 * 1.0e14 * t for s in sigma.values())
    assert sum(r["production"] for r in routes) == pytest.approx(made, rel=1e-6, abs=0.0)
    h3_half_life = 3.8878e8
    left = res.get_nuclide_density(1, "H3", 1)
    assert left == pytest.approx(made * (1.0 - decayed_within(h3_half_life, t)), rel=1e-3, abs=0.0)
