"""The demo (examples/demo.py) on the committed example library: it runs without the shared data, names
its decay library truly, and its Co-60 activity agrees with a hand calculation from the same one-group
constants."""

import importlib.util
import math
import pathlib

import pytest

import kova
import kova._core as core

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")


@pytest.fixture
def demo():
    spec = importlib.util.spec_from_file_location("kova_demo", ROOT / "examples" / "demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    yield module
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def test_demo_co60_agrees_with_a_hand_calculation(demo, capsys, monkeypatch, tmp_path):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    demo.use_library(demo.LIBRARY)
    kova_co60, hand = demo.run(samples=3)
    assert kova_co60 > 0
    assert kova_co60 == pytest.approx(hand, rel=0.02)
    out = capsys.readouterr().out
    assert "ENDF/B-VII.1 decay data" in out
    assert "VIII.1 decay" not in out
    for name in demo.CLEARANCE_SETS:
        assert f"clearance index after 100 years, {name}:" in out
    # Beside each spread, the share of the activity it covers: none of the Co-60 ten years on, which
    # Co-59 capture (no covariance data) makes; and the activity a set has no limit for.
    assert "covers" in out.split("\n    1 hour", 1)[0]
    ten_years = next(line for line in out.splitlines() if line.strip().startswith("10 years"))
    assert ten_years.split()[4] == "0%"
    assert "no limit for Al26" in out


def test_a_spread_that_covers_under_half_of_the_activity_is_marked(demo, capsys, monkeypatch, tmp_path):
    # A day after the last burn the activity is Na-24 from Al-27 (n,a), which has no covariance data: its
    # spread is the half-life spread alone, which is not the data uncertainty of the activity.  Every
    # spread that covers under half of its activity carries the mark, no other does, and the note says
    # what the mark means.
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    demo.use_library(demo.LIBRARY)
    demo.run(samples=3)
    out = capsys.readouterr().out
    rows = [line for line in out.splitlines() if line[:10].strip() in demo.COOLING_LABELS]
    assert [row[:10].strip() for row in rows] == demo.COOLING_LABELS
    for row in rows:
        spread, covers = row[25:38], row[38:46]
        assert spread.endswith(("%*", "% ")), row
        assert spread.endswith("*") == (int(covers.strip().rstrip("%")) < 50), row
    one_day = rows[demo.COOLING_LABELS.index("1 day")]
    assert one_day[38:46].strip() == "0%" and one_day[25:38].endswith("*")
    assert "* marks a spread that covers under half of its activity: it leaves out the uncertainty of the rest, " \
           "so it is not the data uncertainty of the activity" in out


def test_the_demo_splits_reactions_with_the_example_librarys_branching(demo, monkeypatch, tmp_path):
    """The example library carries the isomeric branching of its evaluations and the demo sets it: Al-27 (n,2n)
    makes Al-26m (6.3 s) beside Al-26, and (n,a) Na-24m beside Na-24."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    chain = demo.LIBRARY / "chain"
    assert (chain / "branching" / "branching.arrow").is_file()
    assert {"Al26_m1", "Na24_m1"} <= set(core.TransmutationChain(str(chain)).nuclide_names)
    demo.use_library(demo.LIBRARY)
    assert core.get_transmutation_branch_ratios() == str(chain)
    field = core.NeutronSource(energy=kova.sources.Histogram(*demo.fusion_like_spectrum()))
    results = demo.alloy().transmute(core.PulseSchedule([core.Pulse(demo.FLUX, demo.BURN, field)]))
    report = results.get_branching_report(demo.MATERIAL_ID, 0)
    targets = {(c["parent"], c["reaction"]): {s["target"] for s in c["states"]} for c in report["channels"]}
    assert "Al26_m1" in targets[("Al27", "(n,2n)")] and "Na24_m1" in targets[("Al27", "(n,a)")]
    assert results.get_final_material(demo.MATERIAL_ID).activity(by_nuclide=True)["Al26_m1"] > 0.0


def test_fusion_like_spectrum_is_a_set_of_flux_shares(demo):
    edges, values = demo.fusion_like_spectrum()
    assert len(edges) == 710 and len(values) == 709
    assert sum(values) == pytest.approx(1.0, rel=1e-12)
    assert min(values) >= 0.0
    # Each value is the integral of the three parts over its group: the sum up to an edge is the
    # parts' cumulative shares there.
    kT, lo_e, hi_e = 0.0253, 5 * 0.0253, 1.2e7
    cut = max(i for i, e in enumerate(edges) if e <= 0.5)
    below = 0.10 * (1 - (1 + edges[cut] / kT) * math.exp(-edges[cut] / kT)) + \
        0.45 * math.log(edges[cut] / lo_e) / math.log(hi_e / lo_e)
    assert sum(values[:cut]) == pytest.approx(below, rel=1e-6)  # the Maxwellian below 1e-5 eV is left out
    # The D-T peak (nothing else is above 13 MeV) holds its share but for its low tail.
    peak = sum(v for lo, v in zip(edges, values) if lo >= 1.3e7)
    assert peak == pytest.approx(0.45, rel=1e-3)
