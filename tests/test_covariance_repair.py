"""Covariances that are not positive semi-definite, on a real evaluation: TENDL-2019 Fe-56, whose
cross-reaction MF=33 blocks make the joint covariance of its channels non-positive.  The repair keeps every
channel's stated standard deviation, alone and when a fusion and a fission spectrum draw from one joint
covariance.  NJOY processes the evaluation with its covariances (about 20 s), so this runs with the slow
tests only (KOVA_SLOW_TESTS=1)."""
import math
import warnings

import numpy as np
import pytest

import kova
from kova.sources import Histogram
from _fixtures import demo_module, library_settings, njoy_library

DECAY = ["026_Fe_056", "026_Fe_057", "026_Fe_055", "026_Fe_054", "025_Mn_056", "025_Mn_055", "025_Mn_054",
         "024_Cr_053", "024_Cr_052", "024_Cr_054", "024_Cr_055", "025_Mn_057", "026_Fe_058", "026_Fe_053"]
# Each channel's product, stable or made only by it: its spread is the channel's.
PRODUCTS = {"(n,p)": "Mn56", "(n,gamma)": "Fe57", "(n,a)": "Cr53"}
SAMPLES = 400


@pytest.fixture(scope="module")
def iron(shared_data, tmp_path_factory):
    return njoy_library(shared_data, tmp_path_factory, "Fe-56", "n-026_Fe_056-TENDL19.endf", DECAY,
                        covariance=True)


@pytest.fixture
def configured(iron, tmp_path, monkeypatch):
    yield from library_settings(iron, "Fe56", tmp_path, monkeypatch)


def spectra():
    """The demo's fusion-like spectrum and a Watt fission spectrum, both on CCFE-709."""
    demo = demo_module()
    edges = kova.group_structure("CCFE-709")
    watt = []
    for lo, hi in zip(edges[:-1], edges[1:]):
        e = np.linspace(lo, hi, 21)
        watt.append(float(np.trapezoid(np.exp(-e / 0.988e6) * np.sinh(np.sqrt(2.249e-6 * e)), e)))
    return {"fusion": demo.fusion_like_spectrum(), "fission": (edges, [w / sum(watt) for w in watt])}


def spread(results, start, end):
    """The relative spread over the replicas of each channel's product made between two compositions."""
    after = results.get_uncertainty_inventories(0, end)
    before = results.get_uncertainty_inventories(0, start) if start else [{}] * len(after)
    out = {}
    for kind, product in PRODUCTS.items():
        # Mn56 (2.6 h) made before the cooling has decayed; the others are stable.
        made = np.array([a.get(product, 0.0) - (0.0 if product == "Mn56" else b.get(product, 0.0))
                         for a, b in zip(after, before)])
        out[kind] = made.std(ddof=1) / made.mean()
    return out


def test_repaired_channels_keep_their_stated_sigma_alone_and_across_spectra(configured):
    """Fe-56's stated covariance is repaired (clipped in correlation form and rescaled): every channel is drawn
    with the evaluation's standard deviation, where an eigenvalue clip of the covariance drew (n,gamma) 1.54
    times wider under the fusion spectrum.  With a fusion pulse and, after the Mn-56 has decayed, a fission
    one, both spectra draw from one joint covariance repaired as a whole; repairing the spectra one after
    the other drew the fission (n,p) 1.18 times its stated sigma (0.0494 against 0.0418), wider even than the
    clip of the fission block alone (0.0439), since the conditional covariance was clipped once more on top
    of the regression on the fusion spectrum's clipped draws."""
    sources = {k: kova.NeutronSource(energy=Histogram(list(e), list(v))) for k, (e, v) in spectra().items()}
    du = kova.DataUncertainty(seed=1, samples=SAMPLES, sources=["cross_sections"])
    schedule = kova.PulseSchedule([kova.Pulse(1e14, (1, "h"), sources["fusion"]), kova.Cooldown((3, "d")),
                                   kova.Pulse(1e14, (1, "h"), sources["fission"])])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = kova.Material.from_atom_densities({"Fe56": 0.08}, volume=1.0).transmute(schedule, data_uncertainty=du)
    info = res.get_data_uncertainty_info(0)
    repairs = {r["spectrum"]: r for r in info["covariance_repairs"] if r["nuclide"] == "Fe56"}
    assert sorted(repairs) == [0, 1]
    assert info["worst_sigma_inflation"] == pytest.approx(0.0, abs=1e-12)
    # The sampling error of a relative spread over SAMPLES replicas is about 1 / sqrt(2 SAMPLES): 3.5 %.
    tolerance = 4.0 / math.sqrt(2 * SAMPLES)
    for spectrum, (start, end) in {0: (0, 1), 1: (2, 3)}.items():
        record = repairs[spectrum]
        assert record["correlation_lambda_min"] < 0.0
        drawn = spread(res, start, end)
        for kind in PRODUCTS:
            channel = record["channels"][kind]
            stated = channel["evaluated_sigma"]
            assert channel["sampled_sigma"] == pytest.approx(stated, rel=1e-12), (spectrum, kind)
            assert channel["clipped_sigma"] >= stated * (1 - 1e-12), (spectrum, kind)
            assert drawn[kind] / stated == pytest.approx(1.0, abs=tolerance), (spectrum, kind, drawn[kind], stated)
