"""What a transmutation keeps and reports on real decay data: short-lived daughters in
equilibrium with a kept parent stay in the inventory."""
import math

import pytest

import kova._core as core
from kova._core import Cooldown, Material, PulseSchedule

SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")

# The thorium series down to stable Pb-208 (ENDF/B-VII.1 decay sublibrary).
THORIUM_SERIES = ["090_Th_232", "088_Ra_228", "089_Ac_228", "090_Th_228", "088_Ra_224", "086_Rn_220",
                  "084_Po_216", "082_Pb_212", "083_Bi_212", "084_Po_212", "081_Tl_208", "082_Pb_208"]


@pytest.fixture
def reset_settings():
    yield
    for name in SETTERS:
        getattr(core, name)(None)


@pytest.fixture(scope="module")
def thorium_library(shared_data, tmp_path_factory):
    decay = shared_data / "endf" / "decay"
    files = [decay / f"dec-{n}.endf" for n in THORIUM_SERIES]
    if not all(f.is_file() for f in files):
        pytest.skip(f"the thorium-series decay files are absent from {decay}")
    out = tmp_path_factory.mktemp("thorium") / "lib"
    core.convert_transmutation([str(f) for f in files], [], [], str(out), subsections=["decay"])
    return out


@pytest.fixture
def thorium_chain(thorium_library, tmp_path, monkeypatch, reset_settings):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    # A decay-only library: reactions and fission yields are switched off
    # rather than pointed at a directory that has none.
    core.set_transmutation_decay_data(str(thorium_library))
    core.set_transmutation_reactions(False)
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)
    return core.TransmutationChain(str(thorium_library))


def test_short_lived_daughter_in_equilibrium_is_kept(thorium_chain):
    """Po-212 (0.3 us) from 1e-7 atoms/b-cm of Th-232 after 10 years sits far below 1e-30 atoms/b-cm,
    yet carries the beta-minus share of Bi-212's activity: it must stay in the inventory."""
    res = Material.from_atom_densities({"Th232": 1e-7}, volume=1.0).transmute(PulseSchedule([Cooldown((10, "y"))]))
    assert res.get_nuclide_density(0, "Po212", 1) is not None
    activity = res.get_material(0, 1).activity(by_nuclide=True)
    beta = [ratio for mode, target, ratio in thorium_chain.decays["Bi212"] if target == "Po212"]
    assert beta == [pytest.approx(0.6406)]
    assert activity["Po212"] == pytest.approx(activity["Bi212"] * beta[0], rel=1e-6)


@pytest.mark.parametrize("quantity", ["get_decay_heat_uncertainty", "get_activity_uncertainty"])
def test_empty_sums_are_positive_zero(thorium_chain, quantity):
    """A stable inventory has nothing that decays: its totals are +0.0, not -0.0."""
    du = core.DataUncertainty(seed=1, samples=4, sources=["half_life"])
    res = Material.from_atom_densities({"Pb208": 1e-2}, volume=1.0).transmute(PulseSchedule([Cooldown(10)]),
                                                                               data_uncertainty=du)
    for step in (0, 1):
        estimate = getattr(res, quantity)(0, step)
        assert math.copysign(1.0, estimate.nominal) == 1.0 and estimate.nominal == 0.0
    assert math.copysign(1.0, res.get_material(0, 1).decay_heat()) == 1.0


@pytest.mark.parametrize("quantity", ["activity", "decay_heat", "decay_photon_spectrum", "decay_photon_continua",
                                      "contact_dose"])
def test_decay_quantities_state_the_spontaneous_fission_limit(quantity):
    doc = " ".join(getattr(Material, quantity).__doc__.split())
    assert "Spontaneous fission removes atoms without fission products" in doc


def test_readme_states_the_spontaneous_fission_limit():
    from pathlib import Path
    readme = (Path(__file__).resolve().parents[1] / "README.md").read_text()
    limits = readme.split("## What Kova does not do", 1)[1].split("\n## ", 1)[0]
    assert "Spontaneous fission removes atoms without fission products" in " ".join(limits.split())


# ---- cobalt with its evaluated covariances (ENDF/B-VIII.1, processed by NJOY) ------------------------------


def test_capture_without_covariance_is_a_coverage_gap(cobalt_settings, reset_settings):
    """ENDF/B-VIII.1 Co-59 has MF=33 blocks for (n,2n), (n,p) and (n,a) but none for capture, which carries
    most of the rate in a thermal-plus-14-MeV spectrum: the report counts it as a gap and names it, and the
    call warns with the covered share."""
    from kova.sources import Histogram
    spectrum = core.NeutronSource(energy=Histogram([1e-5, 0.5, 1.3e7, 1.5e7], [0.7, 0.0, 0.3]))
    du = core.DataUncertainty(seed=1, samples=8, sources=["cross_sections"])
    with pytest.warns(UserWarning, match=r"^material 0: the sampled cross-section uncertainty covers [0-9.]+% of "
                                         r"the reaction rate; .*Co59 \(n,gamma\)") as record:
        res = Material.from_atom_densities({"Co59": 0.09}, volume=1.0).transmute(
            PulseSchedule([core.Pulse(1e14, (30, "d"), spectrum)]), data_uncertainty=du)
    info = res.get_data_uncertainty_info(0)
    assert info["has_gaps"] is True
    assert "Co59 (n,gamma)" in info["channels_without_covariance"]
    assert {"Co59 (n,2n)", "Co59 (n,p)", "Co59 (n,a)"}.isdisjoint(info["channels_without_covariance"])
    assert info["rate_fraction_covered"]["Co59 (n,2n)"] == pytest.approx(1.0)
    assert info["rate_fraction_covered_total"] < 0.1
    assert len([w for w in record if issubclass(w.category, UserWarning)]) == 1
