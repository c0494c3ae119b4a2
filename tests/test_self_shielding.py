"""Self-shielding on the example library's ENDF/B-VIII.1 Co-59 (processed by NJOY): the capture of a
cobalt foil in the 50-500 eV band, which holds the 132 eV resonance, keeps the dip the foil makes in
the flux whatever the group structure; reactions away from resonances keep the flux the user gave.
Cobalt foils, thick cobalt foils and spheres, and Mo-98 foils with the slow tests, capture as a Monte
Carlo says."""
import json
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


# Capture factors of pure-metal foils from the slab Monte Carlo of
# components/kova-transmute/bench/shielding_monte_carlo.py (which states the problem: an infinite slab in
# an isotropic field given as bins flat in energy, the factor the slab's capture over a band of groups
# against t N int sigma_c F dE over them; its statistical error is below 0.1 %).  Cobalt (0.0909
# atoms/b-cm): the field and the band both 50-500 eV or both 10 eV-10 keV, on the CCFE-709 groups or
# the coarse VITAMIN-J-175 ones inside the field (the field's and the band's edges added), flat in
# energy or 1/E.
THICKNESSES = (1e-4, 1e-3, 0.01, 0.1, 0.3, 1.0)
COBALT_MONTE_CARLO = {
    ((50.0, 500.0), "CCFE-709", "flat"): (0.9682, 0.8232, 0.4528, 0.1853, 0.1146, 0.0635),
    ((50.0, 500.0), "CCFE-709", "1/E"): (0.9676, 0.8223, 0.4514, 0.1845, 0.1128, 0.0598),
    ((50.0, 500.0), "VITAMIN-J-175", "flat"): (0.9670, 0.8220, 0.4528, 0.1855, 0.1144, 0.0636),
    ((50.0, 500.0), "VITAMIN-J-175", "1/E"): (0.9676, 0.8244, 0.4606, 0.1907, 0.1162, 0.0616),
    ((10.0, 1e4), "CCFE-709", "flat"): (0.9721, 0.8491, 0.5296, 0.2894, 0.2118, 0.1405),
    ((10.0, 1e4), "CCFE-709", "1/E"): (0.9686, 0.8311, 0.4792, 0.2245, 0.1534, 0.0966),
    ((10.0, 1e4), "VITAMIN-J-175", "flat"): (0.9728, 0.8494, 0.5293, 0.2896, 0.2120, 0.1403),
    ((10.0, 1e4), "VITAMIN-J-175", "1/E"): (0.9697, 0.8347, 0.4886, 0.2312, 0.1578, 0.0994),
}


def structure(name, field, band):
    """The group bounds of a named structure strictly inside the field, with the field's and the
    band's edges added (as the Monte Carlo script builds them)."""
    inner = [e for e in core.group_structure(name) if field[0] < e < field[1]]
    return sorted(set(inner) | {field[0], field[1], band[0], band[1]})


def shares_of(bounds, field):
    return flat_in_energy(bounds) if field == "flat" else one_over_e(bounds)


def band_factor(material, nuclide, bounds, shares, band, thickness):
    """Shielded over dilute capture in the groups inside the band, and the per-group factors."""
    dilute, _ = rates(material(), bounds, shares, "(n,gamma)", nuclide)
    shielded, info = rates(material(), bounds, shares, "(n,gamma)", nuclide, **foil(thickness))
    inside = [band[0] <= lo and hi <= band[1] for lo, hi in zip(bounds, bounds[1:])]
    total = sum(s for s, i in zip(shielded, inside) if i) / sum(d for d, i in zip(dilute, inside) if i)
    return total, [s / d if d > 0.0 else 0.0 for s, d in zip(shielded, dilute)]


@pytest.mark.parametrize("band, name, field", list(COBALT_MONTE_CARLO), ids=lambda v: str(v))
def test_cobalt_foils_against_a_slab_monte_carlo(library, band, name, field):
    """Cobalt foils from 1e-4 to 1 cm capture as the slab Monte Carlo says, within 3 %, in fields
    flat in energy and 1/E, on fine and coarse groups: the dip of the 132 eV resonance is resolved,
    the neutrons scattered into it come from the field given, and they escape the foil as from a
    slab, layer by layer."""
    bounds = structure(name, band, band)
    shares = shares_of(bounds, field)
    for thickness, monte_carlo in zip(THICKNESSES, COBALT_MONTE_CARLO[(band, name, field)]):
        value, _ = band_factor(cobalt, "Co59", bounds, shares, band, thickness)
        assert value == pytest.approx(monte_carlo, rel=0.03), (thickness, value, monte_carlo)


# Cobalt lumps over 50-500 eV from thin to optically thick, foils of 0.1 to 10 cm and spheres of radius
# 0.075 to 7.5 cm, by the same Monte Carlo (a sphere is the same problem in a ball): the band's factor,
# and those of the groups from 100 eV up to the resonance's, where the neutrons it scatters land
# ("below"), as components/kova-transmute/bench/shielding_monte_carlo.py stores them beside itself.
MONTE_CARLO_TABLE = LIBRARY.parents[2] / "components" / "kova-transmute" / "bench" / "shielding_monte_carlo.json"
BY_GROUP = "Co59 50-500 eV by group"
# How far the groups below the resonance may lie from the Monte Carlo: a lump whose middle lies deeper
# than half a mean free path over half the field's span is cut into twenty-three zones and holds them
# within 2.5 %; the thinner ones, cut into ten, reach 3.9 %.  Over 50-500 eV that is a foil from 0.58 cm
# and a sphere from a radius of 0.29 cm, so of the table's lumps the foils from 1 cm and the spheres from
# a radius of 0.75 cm.
THICK_FROM = {"foil": 1.0, "sphere": 0.75}


def lumps_by_group():
    """(key, structure, field, lump) of the by-group cases of the table; a lump is ("foil", thickness)
    or ("sphere", radius)."""
    out = []
    for key in sorted(json.loads(MONTE_CARLO_TABLE.read_text())):
        case, name, field, lump = key.split(" | ")
        if case == BY_GROUP:
            form, _, size = lump.rpartition(" ")
            out.append(pytest.param(key, name, field, (form or "foil", float(size)), id=key))
    return out


def lump_factors(bounds, shares, lump):
    """Shielded over dilute capture of solid cobalt, and the per-group factors, in a foil or a sphere
    (a SphereLump sized by the material's volume)."""
    form, size = lump
    if form == "sphere":
        volume, shape = 4.0 / 3.0 * math.pi * size ** 3, shapes.SphereLump()
    else:
        volume, shape = None, shapes.FoilLump(thickness=size)
    material = lambda: core.Material.from_atom_densities({"Co59": COBALT_DENSITY}, id=1, volume=volume)  # noqa: E731
    dilute, _ = rates(material(), bounds, shares)
    shielded, _ = rates(material(), bounds, shares, self_shielding_shape=shape)
    return sum(shielded) / sum(dilute), [s / d if d > 0.0 else 0.0 for s, d in zip(shielded, dilute)]


@pytest.mark.parametrize("key, name, field, lump", lumps_by_group())
def test_cobalt_lumps_group_by_group_against_the_monte_carlo(library, key, name, field, lump):
    """The band's capture within 1.5 % of the Monte Carlo, and each group from 100 eV up to the
    resonance's within 2.5 % in a thick lump (cut into finer zones; with the ten zones of a thin one, a
    10 cm foil had them up to 6.3 % high and a sphere of radius 7.5 cm up to 8.8 %), 4 % in a thin one."""
    reference = json.loads(MONTE_CARLO_TABLE.read_text())[key]
    bounds = structure(name, (LOW, HIGH), (LOW, HIGH))
    band, groups = lump_factors(bounds, shares_of(bounds, field), lump)
    assert band == pytest.approx(reference["band"], rel=0.015)
    tolerance = 0.025 if lump[1] >= THICK_FROM[lump[0]] else 0.04
    below = reference["below"]
    first = bounds.index(below["bounds"][0])
    assert bounds[first:first + len(below["bounds"])] == below["bounds"]
    for j, (monte_carlo, error) in enumerate(zip(below["factors"], below["errors"])):
        group = (below["bounds"][j], below["bounds"][j + 1])
        assert groups[first + j] == pytest.approx(monte_carlo, rel=tolerance, abs=3.0 * error), group


def test_a_field_flat_in_energy_feeds_the_resonance_more_than_a_one_over_e_field(library):
    """Going from a field flat in energy to a 1/E one over 50-500 eV, a centimetre of cobalt captures
    less (0.0635 against 0.0598 by the Monte Carlo): per unit lethargy a flat field has more neutrons
    above each energy to scatter down into the resonance's wings."""
    bounds = structure("CCFE-709", (LOW, HIGH), (LOW, HIGH))
    flat, _ = band_factor(cobalt, "Co59", bounds, flat_in_energy(bounds), (LOW, HIGH), 1.0)
    level, _ = band_factor(cobalt, "Co59", bounds, one_over_e(bounds), (LOW, HIGH), 1.0)
    assert flat > 1.04 * level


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


# Molybdenum-98 foils (0.0629 atoms/b-cm) in a field over 9.12 eV-15.8 keV, capture over 10 eV-10 keV,
# by the same Monte Carlo: its keV resonances are a few eV wide.  Per structure and field: the band's
# factors at 0.1, 0.3 and 1 cm, and at 1 cm that of the group holding the 4.4 keV resonance with the
# Monte Carlo's statistical error.
MOLYBDENUM = 0.0629
MOLYBDENUM_FIELD, MOLYBDENUM_BAND = (9.1201, 15849.0), (10.0, 1e4)
MOLYBDENUM_MONTE_CARLO = {
    ("CCFE-709", "flat"): ((0.4993, 0.3459, 0.2251), (0.2867, 0.0033)),
    ("CCFE-709", "1/E"): ((0.4502, 0.3073, 0.1890), (0.2842, 0.0046)),
    ("VITAMIN-J-175", "flat"): ((0.4994, 0.3456, 0.2263), (0.2761, 0.0023)),
    ("VITAMIN-J-175", "1/E"): ((0.4562, 0.3120, 0.1931), (0.2787, 0.0025)),
}


@pytest.fixture(scope="session")
def molybdenum_library(shared_data, tmp_path_factory):
    """Mo-98's cross sections (ENDF/B-VIII.1, NJOY at 293.6 K) and a chain around it; NJOY takes minutes
    on Mo-98's resonances, so this runs with the slow tests only."""
    from _fixtures import njoy_library
    return njoy_library(shared_data, tmp_path_factory, "Mo-98", "endf-b8.1/n-042_Mo_098.endf",
                        ("042_Mo_098", "042_Mo_099", "043_Tc_099"))


@pytest.fixture
def molybdenum_settings(molybdenum_library, tmp_path, monkeypatch):
    from _fixtures import library_settings
    yield from library_settings(molybdenum_library, "Mo98", tmp_path, monkeypatch)


def molybdenum():
    return core.Material.from_atom_densities({"Mo98": MOLYBDENUM}, id=1)


@pytest.mark.parametrize("name, field", list(MOLYBDENUM_MONTE_CARLO), ids=lambda v: str(v))
def test_molybdenum_foils_resolve_narrow_resonances(molybdenum_settings, name, field):
    """Mo-98's resonances of a few eV are shielded as the slab Monte Carlo says: the band's capture
    within 3 % from 0.1 to 1 cm, and a centimetre takes the group of the 4.4 keV resonance below 0.35
    (the Monte Carlo's 0.29), where a coarser mesh than the resonances left it near 0.75."""
    bounds = structure(name, MOLYBDENUM_FIELD, MOLYBDENUM_BAND)
    shares = shares_of(bounds, field)
    band, (group, error) = MOLYBDENUM_MONTE_CARLO[(name, field)]
    for thickness, monte_carlo in zip((0.1, 0.3, 1.0), band):
        value, groups = band_factor(molybdenum, "Mo98", bounds, shares, MOLYBDENUM_BAND, thickness)
        assert value == pytest.approx(monte_carlo, rel=0.03), (thickness, value, monte_carlo)
    watched = max(i for i, e in enumerate(bounds[:-1]) if e <= 4400.0)
    assert groups[watched] < 0.35
    assert groups[watched] == pytest.approx(group, rel=0.03, abs=3.0 * error)
