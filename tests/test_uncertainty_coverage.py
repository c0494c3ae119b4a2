"""What the sampled uncertainty covers of the quantities a user reads: aluminium with a cobalt impurity (the
example library's ENDF/B-VIII.1 Al-27 and Co-59) irradiated in a fusion-like field.  Co-59 has no covariance
data for capture, so the Co-60 that carries the activity ten years on varies only by its half-life: the
warning names that channel first, whatever its share of the reaction rate, and every Estimate says how
little of its quantity the spread covers."""
import math
import pickle
import re
import warnings

import pytest

import kova
from _fixtures import fusion_field

ALUMINIUM = 2.7 * 0.6022140857 / 26.9815  # atoms per barn-cm
COBALT_SHARE = 5e-4


def alloy():
    return kova.Material.from_atom_densities(
        {"Al27": ALUMINIUM * (1 - COBALT_SHARE), "Co59": ALUMINIUM * COBALT_SHARE}, volume=1.0)


@pytest.fixture
def irradiated(example_library):
    """Two years at 1e14 n/cm2/s, then ten years' cooling; the replica count left to the ensemble."""
    schedule = kova.PulseSchedule([kova.Pulse(1e14, (2, "y"), fusion_field(kova)), kova.Cooldown((10, "y"))])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = alloy().transmute(schedule, data_uncertainty=kova.DataUncertainty(
            seed=1, sources=["cross_sections", "half_life"]))
    return res, [str(w.message) for w in caught if "sampled cross-section uncertainty" in str(w.message)]


def test_uncovered_channels_are_ranked_by_what_they_make(irradiated):
    """Co59 (n,gamma), a small share of the reaction rate beside aluminium's (n,np) and (n,a), makes nearly
    all of the contact dose and of the activity ten years on: it is named first, with that share."""
    res, messages = irradiated
    assert len(messages) == 1
    uncovered = messages[0].split("without covariance data, ", 1)[1]
    assert uncovered.startswith("Co59 (n,gamma) makes up to 100% of the ")
    assert messages[0].endswith("(an Estimate's `covered` is the share of its quantity the spread covers)")
    info = res.get_data_uncertainty_info(0)
    shares = info["uncovered_quantity_share"]
    assert set(shares) <= set(info["channels_without_covariance"])
    quantity, share = shares["Co59 (n,gamma)"]
    assert quantity in ("activity", "decay heat", "contact dose") and share > 0.999
    assert share == max(s for _, s in shares.values())
    # Al27 (n,np) carries the largest share of the rate, but its products (Mg26, H1) are stable.
    assert shares["Al27 (n,np)"][1] < 1e-9


# Where a share holds, in the words of the schedule: the end of the two years' irradiation as the time since
# the start, the end of the cooling as the cooling time after it.
SCHEDULE_TIME = {1: "2 years after the start", 2: "after 10 years of cooling"}

QUANTITY_GETTERS = [("activity", "get_activity_uncertainty"), ("decay heat", "get_decay_heat_uncertainty"),
                    ("contact dose", "get_contact_dose_uncertainty")]


def test_the_warning_opens_with_what_the_spread_covers_of_each_quantity(irradiated):
    """What the spread covers of the reaction rate says nothing of what it covers of the quantities a user
    reads: the warning opens with the least share of each quantity the spread covers and where it holds (the
    time as the schedule sets it, and the composition index), as the Estimates there say, and the reaction
    rate comes last; each channel's share says where it holds."""
    res, messages = irradiated
    opening, channels = messages[0].split("; without covariance data, ", 1)
    where = r" \((.+?), composition index (\d+)\)"
    m = re.fullmatch(rf"material 0: the sampled cross-section uncertainty covers as little as "
                     rf"(\S+)% of the activity{where}, (\S+)% of the decay heat{where} and "
                     rf"(\S+)% of the contact dose{where}, and (\S+)% of the reaction rate", opening)
    assert m, opening
    for k, (quantity, getter) in enumerate(QUANTITY_GETTERS):
        share, time, index = float(m[3 * k + 1]) / 100, m[3 * k + 2], int(m[3 * k + 3])
        covered = [getattr(res, getter)(0, j).covered for j in range(1, res.num_steps + 1)]
        assert share == pytest.approx(min(covered), rel=5e-3, abs=5e-7), quantity
        assert covered[index - 1] == pytest.approx(min(covered), rel=5e-3, abs=5e-7), quantity
        assert time == SCHEDULE_TIME[index], quantity
    assert float(m[10]) / 100 == pytest.approx(res.get_data_uncertainty_info(0)["rate_fraction_covered_total"],
                                               rel=5e-3)
    # Co59 (n,gamma) makes the Co-60 that carries the quantities ten years on: its share holds there.
    assert re.match(r"Co59 \(n,gamma\) makes up to 100% of the (activity|decay heat|contact dose) "
                    r"\(after 10 years of cooling, composition index 2\), ", channels), channels


def test_estimates_carry_their_covered_share(irradiated):
    res, _ = irradiated
    total = res.get_activity_uncertainty(0, 2)
    by_nuclide = res.get_activity_uncertainty(0, 2, by_nuclide=True)
    # Co60 (capture) and H3 (Al27 (n,t)) come only through channels without covariance data; Al26 from
    # Al27 (n,2n), which has some.
    assert by_nuclide["Co60"].covered == 0.0 and by_nuclide["H3"].covered == 0.0
    assert by_nuclide["Al26"].covered > 0.99
    assert total.covered < 1e-3
    assert total.covered == pytest.approx(
        sum(e.nominal * e.covered for e in by_nuclide.values() if e.covered is not None) / total.nominal, rel=1e-9)
    for quantity in (res.get_decay_heat_uncertainty(0, 2), res.get_contact_dose_uncertainty(0, 2)):
        assert quantity.covered < 1e-3
    lines = {round(line.energy / 1e3): line for line in res.get_decay_photon_spectrum_uncertainty(0, 2)}
    assert lines[1173].covered == 0.0 and lines[1332].covered == 0.0  # Co60
    assert lines[1809].covered > 0.99  # Al26
    assert repr(total).endswith(f", covered={total.covered:.4e})".replace("e-0", "e-").replace("e+0", "e"))
    # The starting composition is not radioactive: no share of nothing.
    assert res.get_activity_uncertainty(0, 0).covered is None
    # The shares survive pickling of the results.
    copy = pickle.loads(pickle.dumps(res))
    assert copy.get_activity_uncertainty(0, 2).covered == total.covered


def test_an_ensemble_that_stopped_itself_gives_the_sampling_error_of_its_spread(irradiated):
    res, _ = irradiated
    info = res.get_data_uncertainty_info(0)
    assert info["converged"] and info["samples"] >= 128
    e = res.get_activity_uncertainty(0, 2)
    assert e.replicas == info["samples"]
    # About std_dev / sqrt(2 (n - 1)) for a spread that is nearly normal.
    expected = e.std_dev / math.sqrt(2 * (e.replicas - 1))
    assert e.std_dev_error == pytest.approx(expected, rel=0.5)
    assert "std_dev_error=" in repr(e)
