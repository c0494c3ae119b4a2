"""Temperatures on real evaluations processed by NJOY at several temperatures:
a temperature that names a processed one uses exactly that data, and a blended
temperature keeps the rise of every threshold reaction.  NJOY takes minutes
here, so these run with KOVA_SLOW_TESTS=1 (scripts/slow-tests.sh)."""
import os
import subprocess

import pytest

import kova._core as core
from kova._core import Material, Pulse, PulseSchedule
from kova.sources import Histogram

from test_conversion import NJOY
from _fixtures import rewrite_arrow as _rewrite

pytestmark = [
    pytest.mark.skipif(not os.environ.get("KOVA_SLOW_TESTS"), reason="set KOVA_SLOW_TESTS=1 to run (NJOY takes minutes)"),
    pytest.mark.skipif(NJOY is None, reason="no NJOY2016 program found"),
]

SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")


@pytest.fixture(scope="module")
def neutron(shared_data):
    d = shared_data / "endf" / "neutron" / "endf-b8.1"
    if not d.is_dir():
        pytest.skip(f"{d} is absent")
    return d


@pytest.fixture(scope="module")
def co59(neutron, tmp_path_factory):
    return core.convert_neutron_xs(str(neutron / "n-027_Co_059.endf"), str(tmp_path_factory.mktemp("co59")),
                                   njoy_exec=NJOY, temperatures=[294, 600, 900])


@pytest.fixture(scope="module")
def al27(neutron, tmp_path_factory):
    return core.convert_neutron_xs(str(neutron / "n-013_Al_027.endf"), str(tmp_path_factory.mktemp("al27")),
                                   njoy_exec=NJOY, temperatures=[294, 600])


@pytest.fixture
def cobalt_chain(build_dir, co59, tmp_path, monkeypatch):
    """The exporter's test chain with Co59 (n,gamma) Co60 added, and the
    processed Co59 as the cross-section source."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    root = tmp_path / "chain"
    subprocess.run([str(build_dir / "components/kova/kova-chain-fixture"), str(root)], check=True)
    _rewrite(root / "decay/nuclides.arrow", lambda rows: rows + [{"name": "Co59", "half_life": None,
                                                                  "decay_energy": 0.0}])
    _rewrite(root / "reactions/reactions.arrow", lambda rows: rows + [
        {"nuclide": "Co59", "type": "(n,gamma)", "target": "Co60", "Q": 7.49e6, "branching_ratio": 1.0}])
    core.set_transmutation_decay_data(str(root))
    core.set_transmutation_reactions(str(root))
    core.set_transmutation_fission_yields(str(root))
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Co59": co59})
    yield root
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


@pytest.mark.parametrize("kelvin", [3 * 0.2 * 1000, 600.0000005, 600.4])
def test_cobalt_at_a_temperature_naming_600_k_activates_as_at_600_k(cobalt_chain, kelvin):
    spectrum = Histogram([1.0e-5, 1.0, 1.0e3, 1.0e6, 2.0e7], [1.0, 1.0, 1.0, 1.0])
    schedule = PulseSchedule([Pulse(1.0e12, (1, "d"), core.NeutronSource(energy=spectrum))])

    def co60(t):
        m = Material({"Co59": 1.0}, 8.9, temperature=t, id=1)
        return m.transmute(schedule).get_nuclide_density(1, "Co60", 1)
    at_600 = co60(600.0)
    assert at_600 > 0
    assert co60(kelvin) == pytest.approx(at_600, rel=1e-12)
    assert abs(co60(294.0) / at_600 - 1) > 1e-7  # the labels carry different data


@pytest.mark.parametrize("kelvin, label", [(3 * 0.2 * 1000, "600"), (600.0000005, "600"), (293.6, "294")])
def test_cobalt_cross_sections_at_a_temperature_naming_a_label(co59, kelvin, label):
    def capture(t):
        m = Material({"Co59": 1.0}, 8.9, temperature=t)
        m.read_nuclear_data({"Co59": co59})
        return m.macroscopic_cross_section(102), m.macroscopic_cross_section(1)
    assert capture(kelvin) == capture(float(label))
    n = core.Nuclide()
    n.read_nuclear_data(co59, [str(kelvin)])
    assert n.microscopic_cross_section(102, str(kelvin)) == n.microscopic_cross_section(102, label)


def _value_at(energy, xs, grid):
    for i in range(1, len(grid)):
        if grid[i] >= energy:
            if grid[i - 1] > energy:
                return 0.0
            t = (energy - grid[i - 1]) / (grid[i] - grid[i - 1])
            return xs[i - 1] + t * (xs[i] - xs[i - 1])
    return 0.0


def _integral(xs, grid):
    return sum((grid[i + 1] - grid[i]) * (xs[i] + xs[i + 1]) / 2 for i in range(len(grid) - 1))


def test_aluminium_threshold_reactions_blended_between_their_neighbours(al27):
    # A blend at 450 K must keep each threshold reaction's rise from the zero
    # at its threshold (Al-27 (n,n't) from 18.8945 MeV), never step to zero
    # below its first non-zero point.
    n = core.Nuclide()
    n.read_nuclear_data(al27, ["294", "450", "600"])
    assert n.loaded_temperatures == ["294", "450", "600"]
    checked = 0
    for mt in n.reaction_mts:
        curves = [n.microscopic_cross_section(mt, t) for t in ("294", "450", "600")]
        xs, grid = curves[0]
        first = next((i for i, x in enumerate(xs) if x > 0), 0)
        if first == 0:
            continue
        e = (grid[first - 1] + grid[first]) / 2  # on the rise to the first non-zero value
        low, mid, high = (_value_at(e, *c) for c in curves)
        assert min(low, high) * (1 - 1e-9) <= mid <= max(low, high) * (1 + 1e-9), (mt, e, low, mid, high)
        checked += 1
        sums = [_integral(*c) for c in curves]
        assert min(sums[0], sums[2]) * (1 - 1e-9) <= sums[1] <= max(sums[0], sums[2]) * (1 + 1e-9), mt
    assert checked >= 3
    assert _value_at(18.95e6, *n.microscopic_cross_section(33, "450")) == pytest.approx(2.182e-8, rel=1e-3)
