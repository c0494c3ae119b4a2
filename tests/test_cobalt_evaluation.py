"""Resonance self-shielding and collision sampling on the ENDF/B-VIII.1 Co-59 evaluation
processed by NJOY (and, with KOVA_SLOW_TESTS set, the TENDL-2019 Fe-56 evaluation), checked
against the narrow- and wide-resonance approximations and the evaluations' own cross sections."""
import glob
import math
import os

import numpy as np
import pytest

import kova._core as core
from kova import shapes
from kova.sources import Histogram
from _fixtures import njoy_program

COBALT_DENSITY = 8.9 * 0.6022140857 / 58.933194  # atoms per barn-cm of solid cobalt
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields")


def process(endf, evaluation, out):
    njoy = njoy_program()
    if njoy is None:
        pytest.skip("no NJOY2016 program found")
    path = endf / "neutron" / evaluation
    if not path.is_file():
        pytest.skip(f"{path} is absent")
    return core.convert_neutron_xs(str(path), str(out), njoy_exec=njoy, temperatures=[293.6])


@pytest.fixture(scope="module")
def cobalt(shared_data, tmp_path_factory):
    """Co-59 cross sections at 293.6 K and a chain from the decay data of H to He and
    Mn to Ni with the Co-59 reactions."""
    endf = shared_data / "endf"
    root = tmp_path_factory.mktemp("cobalt")
    xs = process(endf, "endf-b8.1/n-027_Co_059.endf", root / "xs")
    decay = sorted(glob.glob(str(endf / "decay" / "dec-00[12]_*.endf")) +
                   glob.glob(str(endf / "decay" / "dec-02[5-8]_*.endf")))
    core.convert_transmutation(decay, [], [str(endf / "neutron" / "endf-b8.1" / "n-027_Co_059.endf")],
                               str(root / "chain"), subsections=["decay", "reactions"])
    return {"xs": xs, "chain": str(root / "chain")}


@pytest.fixture
def configured(cobalt, tmp_path, monkeypatch):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    for name in SETTERS:
        getattr(core, name)(cobalt["chain"])
    # The chain has no fission-yields subsection: switch yields off.
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Co59": cobalt["xs"]})
    yield cobalt
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


LOW, HIGH = 100.0, 200.0  # eV: the group holding the 132 eV resonance


def one_group_schedule():
    source = core.NeutronSource(energy=Histogram([LOW, HIGH], [1.0]))
    return core.PulseSchedule([core.Pulse(1.0e10, (1, "s"), source)])


def capture_rate(material, **shielding):
    res = material.transmute(one_group_schedule(), **shielding)
    return res.get_reaction_rate_spectrum(1, "Co59", "(n,gamma)", 0)["rates"][0], res


def cobalt_metal():
    return core.Material.from_atom_densities({"Co59": COBALT_DENSITY}, id=1)


def foil(thickness):
    return {"self_shielding_shape": shapes.FoilLump(thickness=thickness)}


class Group:
    """The total, elastic and capture cross sections over [LOW, HIGH] on the union of
    their grids, with the capture factors of in-group fluxes relative to the unshielded one."""

    def __init__(self):
        nuclide = core.Nuclide("Co59")
        tables = {}
        for mt in (1, 2, 102):
            values, energies = nuclide.microscopic_cross_section(mt)
            tables[mt] = (np.asarray(energies), np.asarray(values))
        inside = [e[(e > LOW) & (e < HIGH)] for e, _ in tables.values()]
        self.e = np.unique(np.concatenate(inside + [np.array([LOW, HIGH])]))
        self.total, self.elastic, self.capture = (np.interp(self.e, *tables[mt]) for mt in (1, 2, 102))
        # The potential scattering: the elastic cross section far below the first resonance.
        self.potential = float(np.interp(0.0253, *tables[2]))

    def integral(self, y):
        return float(np.sum((y[1:] + y[:-1]) * 0.5 * np.diff(self.e)))

    def factor(self, flux):
        """Capture under the shielded flux (relative to the unshielded one, 1 off resonance)
        over capture under the unshielded flux."""
        return self.integral(self.capture * flux) / self.integral(self.capture)

    def narrow_and_wide(self, thickness):
        """Capture factors of a foil in the narrow-resonance (flux (sigma_p + sigma_0) /
        (sigma_t + sigma_0)) and wide-resonance (flux sigma_0 / (sigma_a + sigma_0))
        approximations, with the escape cross section sigma_0 = 1/(N l) of the mean chord
        l = 2 t."""
        sigma0 = 1.0 / (COBALT_DENSITY * 2.0 * thickness)
        return (self.factor((self.potential + sigma0) / (self.total + sigma0)),
                self.factor(sigma0 / (self.total - self.elastic + sigma0)))


def test_foil_capture_lies_between_the_narrow_and_wide_resonance_limits(configured):
    dilute, _ = capture_rate(cobalt_metal())
    group = Group()
    factors = []
    for thickness in (0.01, 0.03, 0.1, 0.3, 1.0):
        shielded, res = capture_rate(cobalt_metal(), **foil(thickness))
        info = res.get_self_shielding_info(1)
        assert info["shielded"] == ["Co59"] and info["not_shielded"] == {}
        factor = shielded / dilute
        narrow, wide = group.narrow_and_wide(thickness)
        # The slowing-down solution lies between the two limits, from thin foils to a
        # centimetre.
        assert narrow < factor < wide, (thickness, narrow, factor, wide)
        factors.append(factor)
    assert factors == sorted(factors, reverse=True)
    # Thinner and thinner foils approach the dilute rate.
    thin, _ = capture_rate(cobalt_metal(), **foil(1.0e-7))
    assert thin / dilute == pytest.approx(1.0, abs=1e-4)


def test_shielding_after_a_dilute_run_loads_elastic_scattering(configured):
    """A material first run dilute holds Co-59 without elastic scattering; the shielded run
    that follows reads what it needs and gives the same capture as a fresh material."""
    fresh, fresh_res = capture_rate(cobalt_metal(), **foil(0.1))
    m = cobalt_metal()
    dilute, _ = capture_rate(m)
    shielded, res = capture_rate(m, **foil(0.1))
    info = res.get_self_shielding_info(1)
    assert info["shielded"] == ["Co59"]
    assert info["not_shielded"] == {}
    assert shielded == pytest.approx(fresh, rel=1e-12, abs=0.0)
    assert shielded < 0.5 * dilute
    assert info["strongest_factor"] == pytest.approx(fresh_res.get_self_shielding_info(1)["strongest_factor"],
                                                     rel=1e-12, abs=0.0)


# ---- collision sampling ---------------------------------------------------------------

# A collision never ends in a sum: MT 1, 3 and 27 never, the others whenever the
# evaluation gives their parts (MT 4 its levels 51-91, MT 103-107 theirs, ...).
SUMS = {1, 3, 27}
LEVEL_RANGES = {4: range(50, 92), 103: range(600, 650), 104: range(650, 700), 105: range(700, 750),
                106: range(750, 800), 107: range(800, 850), 16: range(875, 892), 101: range(102, 118),
                18: (19, 20, 21, 38)}
DRAWS = 1500


def draw_frequencies(path, energies):
    nuclide = core.Nuclide()
    nuclide.read_nuclear_data(str(path))
    label = nuclide.loaded_temperatures[0]
    mts = set(nuclide.reaction_mts)

    def sigma(mt):
        values, grid = nuclide.microscopic_cross_section(mt, label)
        return lambda e: float(np.interp(e, grid, values, left=0.0))

    for energy in energies:
        counts = {}
        for seed in range(DRAWS):
            mt = nuclide.sample_reaction(energy, label, seed)["mt_number"]
            counts[mt] = counts.get(mt, 0) + 1
        drawn = set(counts)
        # Only partial reactions come back: no sum whose parts the evaluation gives.
        for mt in drawn:
            assert mt not in SUMS and not any(part in mts for part in LEVEL_RANGES.get(mt, ())), (energy, mt)
            assert mt < 200 or mt >= 600, (energy, mt)
        # Each channel (levels counted with their sum) is drawn as often as its share of
        # the total cross section, within five standard deviations of the binomial count.
        total = sigma(1)(energy)
        channels = {2, 16, 22, 28, 102, 4, 103, 107} & mts
        for channel in channels:
            parts = [m for m in LEVEL_RANGES.get(channel, ()) if m in mts] or [channel]
            share = sigma(channel)(energy) / total
            frequency = sum(counts.get(m, 0) for m in parts) / DRAWS
            spread = 5.0 * math.sqrt(share * (1.0 - share) / DRAWS) + 1.0 / DRAWS
            assert abs(frequency - share) < spread, (energy, channel, frequency, share)


def test_sampled_collisions_follow_the_partial_cross_sections(cobalt):
    draw_frequencies(cobalt["xs"], [1.4e7, 5.0e6, 132.0])


@pytest.mark.skipif(not os.environ.get("KOVA_SLOW_TESTS"), reason="set KOVA_SLOW_TESTS=1 to run (NJOY)")
def test_sampled_collisions_iron(shared_data, tmp_path):
    xs = process(shared_data / "endf", "n-026_Fe_056-TENDL19.endf", tmp_path / "xs")
    draw_frequencies(xs, [1.4e7, 3.0e6])
