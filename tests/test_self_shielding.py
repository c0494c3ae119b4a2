"""Self-shielding on the example library's ENDF/B-VIII.1 Co-59 (processed by NJOY): the capture of a
cobalt foil in the 50-500 eV band, which holds the 132 eV resonance, keeps the dip the foil makes in
the flux whatever the group structure; reactions away from resonances keep the flux the user gave."""
import math
import pathlib

import pytest

import kova._core as core
from kova import shapes
from kova.sources import Histogram

# Narrow bands below 1 keV are meant here, not spectra written in MeV.
pytestmark = pytest.mark.filterwarnings("ignore:the spectrum of a pulse ends at")

LIBRARY = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "library"
COBALT_DENSITY = 8.9 * 0.6022140857 / 58.933194  # atoms per barn-cm of solid cobalt
LOW, HIGH = 50.0, 500.0  # eV
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields")


@pytest.fixture
def library(tmp_path, monkeypatch):
    xs = {name: LIBRARY / "xs" / f"{name}.arrow" for name in ("Co59", "Al27")}
    if not all(p.is_dir() for p in xs.values()) or not (LIBRARY / "chain").is_dir():
        pytest.skip(f"the example library under {LIBRARY} is absent")
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    for name in SETTERS:
        getattr(core, name)(str(LIBRARY / "chain"))
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({name: str(p) for name, p in xs.items()})
    yield
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def band_structures():
    """The 50-500 eV band as one group, and as the CCFE-709 groups inside it (the two end groups
    cut at 50 and 500 eV)."""
    ccfe = core.group_structure("CCFE-709")
    fine = [LOW] + [e for e in ccfe if LOW < e < HIGH] + [HIGH]
    return [LOW, HIGH], fine


def one_over_e(bounds):
    """Bin shares of a 1/E field: proportional to ln(E_hi / E_lo)."""
    return [math.log(hi / lo) for lo, hi in zip(bounds, bounds[1:])]


def flat_in_energy(bounds):
    """Bin shares of a field flat in energy: proportional to the bin widths."""
    return [hi - lo for lo, hi in zip(bounds, bounds[1:])]


def rates(material, bounds, shares, kind="(n,gamma)", nuclide="Co59", **shielding):
    """Per-group rates of one channel under a field of unit total flux, and the shielding report."""
    total = sum(shares)
    source = core.NeutronSource(energy=Histogram(list(bounds), [s / total for s in shares]))
    res = material.transmute(core.PulseSchedule([core.Pulse(1.0, (1, "s"), source)]), **shielding)
    spectrum = res.get_reaction_rate_spectrum(material.id, nuclide, kind, 0)
    return (spectrum["rates"] if spectrum else [0.0] * len(shares)), res.get_self_shielding_info(material.id)


def cobalt():
    return core.Material.from_atom_densities({"Co59": COBALT_DENSITY}, id=1)


def foil(thickness):
    return {"self_shielding_shape": shapes.FoilLump(thickness=thickness)}


def factor(bounds, shares, thickness, material=cobalt, kind="(n,gamma)"):
    """Shielded over infinitely dilute rate of the field, and the shielding report."""
    dilute, _ = rates(material(), bounds, shares, kind)
    shielded, info = rates(material(), bounds, shares, kind, **foil(thickness))
    return sum(shielded) / sum(dilute), info


def test_a_band_and_the_groups_that_tile_it_give_the_same_capture(library):
    """One physical field, flat in energy over 50-500 eV (what a single group is, by the bin
    convention), given as one group and as the CCFE-709 groups (shares following their widths):
    the capture rate is the same on both, dilute and behind a foil of any thickness, so the foil's
    capture factor is too. A centimetre of cobalt takes more than nine tenths of the capture away;
    a vanishing foil takes nothing."""
    one, fine = band_structures()
    assert len(fine) == 52  # the 49 whole CCFE-709 groups and the two cut at 50 and 500 eV
    dilute, _ = rates(cobalt(), one, [1.0])
    for thickness in (None, 1e-7, 1e-4, 0.01, 0.1, 1.0):
        shielding = foil(thickness) if thickness else {}
        coarse, _ = rates(cobalt(), one, [1.0], **shielding)
        tiled, _ = rates(cobalt(), fine, flat_in_energy(fine), **shielding)
        assert sum(tiled) == pytest.approx(coarse[0], rel=1e-4, abs=0.0), thickness
        if thickness == 1e-7:
            assert coarse[0] / dilute[0] == pytest.approx(1.0, abs=1e-3)
        if thickness == 1.0:
            assert coarse[0] / dilute[0] < 0.1


# Capture factors of cobalt foils in a 1/E field over 50-500 eV by a slab Monte Carlo, with how far
# the slowing-down solve may lie from them: its rational escape term 1/(N l) over-states the
# capture of thick foils (by about a fifth at 1 cm).
SLAB_MONTE_CARLO = [(1e-4, 0.964, 0.01), (0.01, 0.450, 0.03), (0.1, 0.184, 0.12), (1.0, 0.060, 0.25)]


def test_one_over_e_field_on_fine_groups_against_a_slab_monte_carlo(library):
    """A 1/E field over 50-500 eV on the CCFE-709 groups: the capture factors of cobalt foils follow
    the slab Monte Carlo's, within the model's own limit, and come to 1 for vanishing foils. (One
    group holds a field flat in energy, not 1/E: its factors differ by the field, 13 % at 1 cm.)"""
    _, fine = band_structures()
    shares = one_over_e(fine)
    for thickness, monte_carlo, limit in SLAB_MONTE_CARLO:
        value, _ = factor(fine, shares, thickness)
        assert monte_carlo * (1.0 - limit) < value < monte_carlo * (1.0 + limit), (thickness, value)
    thin, _ = factor(fine, shares, 1e-7)
    assert thin == pytest.approx(1.0, abs=1e-3)


def test_strongest_factor_is_the_smallest_group_factor(library):
    """The report's strongest factor is the smallest shielded over dilute group rate of any channel:
    on one group, the band's capture factor; on the CCFE-709 groups, that of the group holding the
    resonance, well below the band's."""
    one, fine = band_structures()
    band, info = factor(one, [1.0], 0.1)
    assert info["strongest_factor"] == pytest.approx(band, rel=1e-9)
    shares = one_over_e(fine)
    smallest = math.inf
    for kind in ("(n,gamma)", "(n,p)", "(n,a)", "(n,np)", "(n,2n)"):
        dilute, _ = rates(cobalt(), fine, shares, kind)
        shielded, info = rates(cobalt(), fine, shares, kind, **foil(0.1))
        smallest = min([smallest] + [s / d for s, d in zip(shielded, dilute) if d > 0.0])
    assert info["strongest_factor"] == pytest.approx(smallest, rel=1e-9)
    assert smallest < 0.5 * band


def cobalt_in_aluminium():
    """Aluminium with 1 % cobalt by mass."""
    return core.Material({"Al27": 0.99, "Co59": 0.01}, density=2.7, fraction_type="mass", id=1)


@pytest.mark.parametrize("material, nuclide, kind, bounds", [
    # Fast fields: cobalt's inelastic scattering and (n,2n) move neutrons down, they do not remove
    # them, so a centimetre of cobalt leaves the threshold reactions as they were, but for the
    # couple of per cent of the neutrons that its (n,p) and (n,alpha) absorb.
    (cobalt, "Co59", "(n,2n)", [13.5e6, 14.5e6]),
    (cobalt, "Co59", "(n,p)", [13.5e6, 14.5e6]),
    (cobalt, "Co59", "(n,a)", [2e6, 2e7]),
    # Aluminium scatters neutrons, it hardly absorbs them: a little cobalt in a centimetre of it
    # keeps its capture off resonance, and aluminium its fast reactions.
    (cobalt_in_aluminium, "Co59", "(n,gamma)", [1.0, 10.0]),
    (cobalt_in_aluminium, "Al27", "(n,a)", [13.5e6, 14.5e6]),
])
def test_reactions_away_from_resonances_keep_the_given_flux(library, material, nuclide, kind, bounds):
    dilute, _ = rates(material(), bounds, [1.0], kind, nuclide)
    shielded, _ = rates(material(), bounds, [1.0], kind, nuclide, **foil(1.0))
    assert dilute[0] > 0.0
    assert shielded[0] / dilute[0] == pytest.approx(1.0, abs=0.03)
