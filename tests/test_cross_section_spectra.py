"""Cross-section uncertainty of an irradiation over two spectra, on the ENDF/B-VIII.1 Co-59 evaluation with
its MF33 covariances: the spread the replicas give against first-order propagation of the evaluation's
covariance, folded here in numpy from the ENDF file and the processed cross sections."""

import numpy as np
import pytest

import kova._core as core
from kova.sources import Histogram
import _mf33
from _fixtures import demo_module

# Channel, its MT, and the nuclide it alone makes.
CHANNELS = [("(n,2n)", 16, "Co58"), ("(n,p)", 103, "Fe59")]
PAIRS = ("AB", "AC", "BC")
SAMPLES = 8192  # sampling error of a spread about 0.8 %


@pytest.fixture
def cobalt(cobalt_settings, shared_data):
    return shared_data / "endf" / "neutron" / "endf-b8.1" / "n-027_Co_059.endf"


def spectra():
    """A, the demo's fusion-like spectrum on CCFE-709; B, flat over 10.6-12.5 MeV; C, flat over 12.5-20 MeV."""
    return {"A": demo_module().fusion_like_spectrum(), "B": ([10.6e6, 12.5e6], [1.0]), "C": ([12.5e6, 20.0e6], [1.0])}


def first_order(endf, fields):
    """(channel kind -> (spectrum pair -> first-order relative spread of its product)) for two pulses of
    equal fluence."""
    nuclide = core.Nuclide("Co59")
    out = {}
    for kind, mt, _ in CHANNELS:
        block = _mf33.self_block(endf, mt)
        assert block is not None, f"MF33 of MT {mt} is not one symmetric LB=5 block"
        grid, m = block
        values, energies = nuclide.microscopic_cross_section(mt)
        integral = _mf33.cumulative(energies, values)
        partials = {k: _mf33.partial_rates(e, v, grid, integral) for k, (e, v) in fields.items()}
        out[kind] = {p: _mf33.first_order_spread(m, [partials[p[0]], partials[p[1]]], [1.0, 1.0]) for p in PAIRS}
    return out


def two_pulses(fields, pair, du):
    sources = [core.NeutronSource(energy=Histogram(list(fields[k][0]), list(fields[k][1]))) for k in pair]
    schedule = core.PulseSchedule([core.Pulse(1e14, (600, "s"), s) for s in sources])
    return core.Material.from_atom_densities({"Co59": 0.09}, volume=1.0).transmute(schedule, data_uncertainty=du)


@pytest.mark.filterwarnings("ignore:material 0. the sampled cross-section uncertainty covers")
def test_two_spectra_spread_follows_first_order(cobalt):
    """Two 600 s pulses on different spectra: the (n,2n) and (n,p) rates under the two are only partly
    correlated (the evaluation's cells weigh differently under each), so the product's spread is that of
    the fold of the summed spectra, below what rates moving together would give (9 % to 31 % more)."""
    fields = spectra()
    reference = first_order(cobalt, fields)
    du = core.DataUncertainty(seed=5, samples=SAMPLES, sources=["cross_sections"])
    for pair in PAIRS:
        inventories = two_pulses(fields, pair, du).get_uncertainty_inventories(0, 2)
        assert len(inventories) == SAMPLES
        for kind, _, target in CHANNELS:
            made = np.array([inv.get(target, 0.0) for inv in inventories])
            spread = made.std(ddof=1) / made.mean()
            # About four standard errors.
            assert spread == pytest.approx(reference[kind][pair], rel=0.035), (kind, pair)


@pytest.mark.filterwarnings("ignore:material 0. the sampled cross-section uncertainty covers")
def test_two_spectra_first_order_attribution_is_the_fold_across_them(cobalt):
    """The first-order attribution reads the same joint loading the replicas draw with: a channel's
    contribution to its product is the evaluation's covariance folded with both spectra."""
    fields = spectra()
    reference = first_order(cobalt, fields)
    du = core.DataUncertainty(seed=5, samples=4, sources=["cross_sections"], attribution=True)
    for pair in PAIRS:
        res = two_pulses(fields, pair, du)
        for kind, _, target in CHANNELS:
            contributors = res.get_uncertainty_breakdown(0, target, 2)["contributors"]
            variance = next(c[3] for c in contributors if c[:3] == ("cross_sections", "Co59", kind))
            spread = np.sqrt(variance) / res.get_nuclide_density(0, target, 2)
            assert spread == pytest.approx(reference[kind][pair], rel=1e-3), (kind, pair)
