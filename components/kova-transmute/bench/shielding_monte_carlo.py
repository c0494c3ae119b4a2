"""Capture factors of pure-metal foils: a slab Monte Carlo beside Kova's self-shielding.

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-transmute/bench/shielding_monte_carlo.py [--monte-carlo] [--only Co59]

Without --monte-carlo the script prints Kova's factors next to the Monte Carlo numbers stored in
shielding_monte_carlo.json (beside this script); with it, it runs the Monte Carlo again (a few
minutes on one core), rewrites that file and prints the same tables. The self-shielding tests
(tests/test_self_shielding.py) hold these numbers as their reference table.

The problem, the same for Kova and the Monte Carlo:
- A foil is an infinite slab of thickness t of one nuclide at atom density N, in vacuum.
- The field is the flux the user gives, F(E) per unit energy: a histogram on a group structure,
  flat in energy inside each group and zero outside the groups given. Outside the slab it is
  isotropic, so neutrons enter through each face with a cosine-distributed direction, their
  energies distributed as F(E). "Flat" gives each group a share proportional to its width, "1/E"
  one proportional to ln(E_hi/E_lo) (a 1/E field averaged over the group).
- The dilute rate of a group is t N int sigma_c F dE over the group: the capture the slab would
  have if it did not disturb the field (what Kova computes without self-shielding). The capture
  factor of a band of groups is the slab's capture in those groups (neutrons flying with an
  energy inside them) over their dilute rate.
- Cross sections: the library's pointwise tables at 293.6 K (NJOY RECONR + BROADR), linear
  between grid points as Kova reads them. Elastic scattering is isotropic in the centre of mass
  with the target at rest (mass number A); every other reaction absorbs (below 20 keV these
  nuclides only scatter elastically and capture). Captures are tallied with the track-length
  estimator N sigma_c(E) times the expected path of each flight inside the slab, with survival biasing (implicit
  capture) and Russian roulette; histories are shared among the groups (half evenly, half by their
  dilute capture), each weighted by its group's share, so narrow groups get their own statistics,
  and enter with a
  direction drawn uniformly in its cosine and weighted back to the cosine law.
- The Monte Carlo's statistical error is the standard error of independent batches.

A sphere of radius R is the same problem with the slab replaced by the ball: neutrons enter through
its surface with a cosine-distributed direction, and the dilute rate is (4R/3) N int sigma_c F dE, the
mean chord taking the place of the slab's 2t (a flux F outside sends a current F/4 through every
unit of surface).

Cases: Co-59 (solid cobalt, 0.0909 atoms/b-cm), the field and the capture band both 50-500 eV
(the 132 eV resonance) and both 10 eV-10 keV; Mo-98 (0.0629 atoms/b-cm, the data converted from
the shared ENDF/B-VIII.1 evaluation by NJOY on first use), the field 9 eV-16 keV and the capture
band 10 eV-10 keV. Each on the CCFE-709 groups and on the coarse VITAMIN-J-175 groups, the
structure's boundaries inside the field plus the field's and the band's edges, in flat and 1/E
fields, at thicknesses from 1e-4 to 1 cm. Cobalt lumps over 50-500 eV from thin to optically thick,
foils of 0.1 to 10 cm and spheres of radius 0.075 to 7.5 cm (mean chords 0.1 to 10 cm), keep the
factors of the groups from 100 eV up to the resonance's as well ("below"), where the neutrons the
resonance scatters land, so that they can be compared one by one.
"""
import argparse
import json
import math
import os
import pathlib
import sys
import time

import numpy as np

import kova._core as core
from kova import shapes
from kova.sources import Histogram

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
LIBRARY = ROOT / "examples" / "data" / "library"
REFERENCE = HERE / "shielding_monte_carlo.json"
SHARED = pathlib.Path(os.environ.get("KOVA_SHARED_DATA_DIR", ROOT.parent / "shared" / "data"))
CAPTURE = 102

COBALT = 8.9 * 0.6022140857 / 58.933194  # atoms per barn-cm of solid cobalt
MOLYBDENUM = 0.0629

# A lump: a foil of this thickness (cm), or ("sphere", radius in cm).
FOILS = (1e-4, 1e-3, 0.01, 0.1, 0.3, 1.0)
BY_GROUP = (0.1, 0.3, 1.0, 3.0, 10.0, ("sphere", 0.075), ("sphere", 0.225), ("sphere", 0.75), ("sphere", 2.25),
            ("sphere", 7.5))

# (name, nuclide, atom density, mass number, field [lo, hi] eV, capture band [lo, hi] eV, lumps)
CASES = [
    ("Co59 50-500 eV", "Co59", COBALT, 59.0, (50.0, 500.0), (50.0, 500.0), FOILS),
    ("Co59 10 eV-10 keV", "Co59", COBALT, 59.0, (10.0, 1e4), (10.0, 1e4), FOILS),
    ("Mo98 10 eV-10 keV", "Mo98", MOLYBDENUM, 98.0, (9.1201, 15849.0), (10.0, 1e4), (1e-4, 0.01, 0.1, 0.3, 1.0)),
    ("Co59 50-500 eV by group", "Co59", COBALT, 59.0, (50.0, 500.0), (50.0, 500.0), BY_GROUP),
]
# The cases that keep the factors of the groups from 100 eV up to the watched one, where the neutrons
# its resonance scatters land (a collision with cobalt takes away at most 6.6 % of the energy).
BELOW_WATCHED = ("Co59 50-500 eV by group",)
BELOW_FROM = 100.0
STRUCTURES = ("CCFE-709", "VITAMIN-J-175")
FIELDS = ("flat", "1/E")
# A narrow group of each nuclide whose own factor is printed: Mo-98's 4.4 keV resonance group of the
# CCFE-709 structure, Co-59's 132 eV one.
WATCHED = {"Mo98": 4400.0, "Co59": 132.0}


def structure(name, field, band):
    """The group boundaries of `name` strictly inside the field, with the field's and the band's
    edges added."""
    lo, hi = field
    inner = [e for e in core.group_structure(name) if lo < e < hi]
    return sorted(set(inner) | {lo, hi, band[0], band[1]})


def shares_of(bounds, field):
    if field == "flat":
        return [hi - lo for lo, hi in zip(bounds, bounds[1:])]
    return [math.log(hi / lo) for lo, hi in zip(bounds, bounds[1:])]


# --- data -------------------------------------------------------------------------------------

def molybdenum_library(cache):
    """Mo-98's cross sections and a chain around it, converted once into `cache`."""
    xs = cache / "xs" / "Mo98.arrow"
    chain = cache / "chain"
    if xs.is_dir() and (chain / "manifest.json").is_file():
        return xs, chain
    sys.path.insert(0, str(ROOT / "examples"))
    import build_library  # noqa: E402  (finds NJOY as the library builder does)
    njoy = build_library.njoy_program()
    if njoy is None:
        raise SystemExit("no NJOY2016 program found to convert Mo-98")
    endf = SHARED / "endf"
    neutron = endf / "neutron" / "endf-b8.1" / "n-042_Mo_098.endf"
    decay = [endf / "decay" / f"dec-042_Mo_0{a}.endf" for a in (98, 99)] + [endf / "decay" / "dec-043_Tc_099.endf"]
    started = time.perf_counter()
    core.convert_neutron_xs(str(neutron), str(cache / "xs"), njoy_exec=njoy, temperatures=[293.6])
    core.convert_transmutation([str(f) for f in decay], [], [str(neutron)], str(chain),
                               subsections=["decay", "reactions"])
    print(f"(Mo-98 converted by NJOY into {cache} in {time.perf_counter() - started:.0f} s)")
    return xs, chain


def configure(nuclide, mo_cache):
    if nuclide == "Co59":
        chain, xs = LIBRARY / "chain", LIBRARY / "xs" / "Co59.arrow"
    else:
        xs, chain = molybdenum_library(mo_cache)
    for setter in ("set_transmutation_decay_data", "set_transmutation_reactions"):
        getattr(core, setter)(str(chain))
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({nuclide: str(xs)})


class CrossSections:
    """Total, elastic and capture of one nuclide on the union of their grids, linear in between."""

    def __init__(self, nuclide):
        n = core.Nuclide(nuclide)
        tables = {}
        for mt in (1, 2, CAPTURE):
            values, energies = n.microscopic_cross_section(mt)
            tables[mt] = (np.asarray(energies, dtype=float), np.asarray(values, dtype=float))
        self.grid = np.unique(np.concatenate([e for e, _ in tables.values()]))
        self.total, self.elastic, self.capture = (np.interp(self.grid, *tables[mt]) for mt in (1, 2, CAPTURE))

    def at(self, energy):
        """(total, elastic, capture) in barns at each energy."""
        i = np.clip(np.searchsorted(self.grid, energy) - 1, 0, self.grid.size - 2)
        lo, hi = self.grid[i], self.grid[i + 1]
        t = (energy - lo) / (hi - lo)
        return tuple(v[i] + t * (v[i + 1] - v[i]) for v in (self.total, self.elastic, self.capture))

    def group_capture(self, bounds):
        """The integral of the capture cross section over each group (trapezoids on the grid and
        the group bounds), barn eV."""
        e = np.unique(np.concatenate([self.grid[(self.grid > bounds[0]) & (self.grid < bounds[-1])], bounds]))
        s = np.interp(e, self.grid, self.capture)
        cumulative = np.concatenate([[0.0], np.cumsum((e[1:] - e[:-1]) * (s[1:] + s[:-1]) / 2.0)])
        at = np.searchsorted(e, bounds)
        return cumulative[at[1:]] - cumulative[at[:-1]]


# --- the slab Monte Carlo ------------------------------------------------------------------------

def lump_batch(xs, density, a, lump, bounds, shares, stop, histories, rng):
    """One batch: captures per group per unit total entering weight, through both faces of a foil
    (`lump` its thickness) or the surface of a sphere (`lump` ("sphere", radius))."""
    sphere = isinstance(lump, tuple)
    size = lump[1] if sphere else lump
    bounds = np.asarray(bounds)
    groups = len(shares)
    m = np.asarray(shares) / np.sum(shares)
    # Half the histories spread evenly over the groups, half by their share of the dilute capture.
    capture = m / (bounds[1:] - bounds[:-1]) * xs.group_capture(bounds)
    count = np.ceil(histories * (0.5 / groups + 0.5 * capture / capture.sum())).astype(int)
    count = np.where(m > 0.0, np.maximum(count, 16), 0)
    group = np.repeat(np.arange(groups), count)
    # Latin hypercube over each group's energies and the entering directions: the i-th of a group's
    # n histories takes its energy from the i-th n-th of the group and its direction from a shuffled
    # n-th of the cosines. Directions are cosine-distributed (density 2 mu); drawn uniform in mu and
    # weighted by 2 mu, a neutron crossing a thin foil scores the same 2t whatever its direction.
    rank = np.concatenate([np.arange(c) for c in count])
    shuffled = np.concatenate([rng.permutation(c) for c in count])
    n_of = count[group]
    energy = bounds[group] + (rank + rng.random(group.size)) / n_of * (bounds[group + 1] - bounds[group])
    mu = 1.0 - (shuffled + rng.random(group.size)) / n_of
    start = 2.0 * mu * m[group] / count[group]  # each history's weight: its group's share over its count
    if sphere:
        # The distance from the centre, and mu the cosine of the flight to the outward radius (the
        # ball's symmetry leaves only these two).
        x = np.full(group.size, size)
        mu = -mu
    else:
        # The depth from one face, mu the cosine to its inward normal.
        right = rng.random(group.size) < 0.5
        x = np.where(right, size, 0.0)
        mu = np.where(right, -mu, mu)
    weight = np.ones(group.size)  # relative to the starting weight
    alpha = ((a - 1.0) / (a + 1.0)) ** 2
    tally = np.zeros(groups)
    while energy.size:
        total, elastic, capture = (density * s for s in xs.at(energy))
        flight = -np.log(rng.random(energy.size)) / total
        if sphere:
            edge = -x * mu + np.sqrt(np.maximum(0.0, size * size - x * x * (1.0 - mu * mu)))
        else:
            edge = np.where(mu > 0.0, (size - x) / mu, -x / mu)
        # The expected path flown inside before the next collision or the escape, (1 - exp(-Sigma d))
        # / Sigma for a distance d to the surface: bounded where a grazing flight's own path is not.
        path = -np.expm1(-total * edge) / total
        g = np.searchsorted(bounds, energy, side="right") - 1
        inside = (g >= 0) & (g < groups)
        tally += np.bincount(g[inside], weights=(start * weight * capture * path)[inside], minlength=groups)
        hit = flight < edge
        energy, mu, x, weight, start = energy[hit], mu[hit], x[hit], weight[hit], start[hit]
        total, elastic, flight = total[hit], elastic[hit], flight[hit]
        if sphere:
            moved = np.sqrt(np.maximum(0.0, x * x + flight * flight + 2.0 * x * flight * mu))
            mu = np.clip(np.where(moved > 0.0, (x * mu + flight) / np.where(moved > 0.0, moved, 1.0), 1.0),
                         -1.0, 1.0)
            x = np.minimum(moved, size)
        else:
            x = x + mu * flight
        weight = weight * (elastic / total)
        # Elastic scattering, isotropic in the centre of mass, target at rest.
        cm = 2.0 * rng.random(energy.size) - 1.0
        energy = energy * ((1.0 + alpha) + (1.0 - alpha) * cm) / 2.0
        cos_lab = (1.0 + a * cm) / np.sqrt(a * a + 2.0 * a * cm + 1.0)
        phi = 2.0 * math.pi * rng.random(energy.size)
        sin_old = np.sqrt(np.maximum(0.0, 1.0 - mu * mu))
        sin_lab = np.sqrt(np.maximum(0.0, 1.0 - cos_lab * cos_lab))
        mu = np.clip(mu * cos_lab + sin_old * sin_lab * np.cos(phi), -1.0, 1.0)
        # Russian roulette below a tenth of the starting weight; nothing below the band is tallied.
        light = weight < 0.1
        survive = rng.random(energy.size) < 0.5
        weight = np.where(light, np.where(survive, weight * 2.0, 0.0), weight)
        keep = (weight > 0.0) & (energy >= stop) & (sphere | (mu != 0.0))
        energy, mu, x, weight, start = energy[keep], mu[keep], x[keep], weight[keep], start[keep]
    return tally


def mean_chord(lump):
    """The mean chord 4V/S of a lump: 2t for a foil, 4R/3 for a sphere."""
    return 4.0 * lump[1] / 3.0 if isinstance(lump, tuple) else 2.0 * lump


def monte_carlo(xs, density, a, lump, bounds, shares, band, batches, histories, rng):
    """Per group: the capture factor and its standard error, and the band's."""
    bounds = np.asarray(bounds)
    m = np.asarray(shares) / np.sum(shares)
    width = bounds[1:] - bounds[:-1]
    # Entering weight 1 in all is a flux of 4/S outside (a current of F/4 through the surface S): the
    # dilute capture per unit of surface is (V/S) N int sigma_c F dE = (chord/4) N int sigma_c F dE
    # with int F dE = 4/S, the chord times N int sigma_c dE times the field's unit shares.
    dilute = mean_chord(lump) * density * m / width * xs.group_capture(bounds)
    in_band = (bounds[:-1] >= band[0]) & (bounds[1:] <= band[1])
    runs = np.array([lump_batch(xs, density, a, lump, bounds, shares, band[0], histories, rng)
                     for _ in range(batches)])
    group_factors = runs / np.where(dilute > 0.0, dilute, np.inf)
    band_factors = runs[:, in_band].sum(axis=1) / dilute[in_band].sum()
    spread = lambda v: np.std(v, axis=0, ddof=1) / math.sqrt(batches)  # noqa: E731
    return {"band": float(band_factors.mean()), "band_error": float(spread(band_factors)),
            "groups": group_factors.mean(axis=0).tolist(), "group_errors": spread(group_factors).tolist()}


# --- Kova -------------------------------------------------------------------------------------

def kova_rates(nuclide, density, bounds, shares, volume=None, **shielding):
    total = sum(shares)
    source = core.NeutronSource(energy=Histogram(list(bounds), [s / total for s in shares]))
    material = core.Material.from_atom_densities({nuclide: density}, id=1, volume=volume)
    res = material.transmute(core.PulseSchedule([core.Pulse(1.0, (1, "s"), source)]), **shielding)
    spectrum = res.get_reaction_rate_spectrum(1, nuclide, "(n,gamma)", 0)
    return np.asarray(spectrum["rates"] if spectrum else [0.0] * len(shares))


def shape_of(lump):
    """Kova's shape for a lump: a foil, or a sphere of the radius (a SphereLump sized by the volume)."""
    if isinstance(lump, tuple):
        return shapes.SphereLump(), 4.0 / 3.0 * math.pi * lump[1] ** 3
    return shapes.FoilLump(thickness=lump), None


def kova(nuclide, density, lump, bounds, shares, band):
    """Kova's band factor, its per-group factors and the seconds the shielded run took."""
    bounds = np.asarray(bounds)
    dilute = kova_rates(nuclide, density, bounds, shares)
    shape, volume = shape_of(lump)
    started = time.perf_counter()
    shielded = kova_rates(nuclide, density, bounds, shares, volume=volume, self_shielding_shape=shape)
    seconds = time.perf_counter() - started
    in_band = (bounds[:-1] >= band[0]) & (bounds[1:] <= band[1])
    groups = np.divide(shielded, dilute, out=np.zeros_like(dilute), where=dilute > 0.0)
    return float(shielded[in_band].sum() / dilute[in_band].sum()), groups, seconds


def below_groups(bounds, watched):
    """The indices of the groups from BELOW_FROM up to the watched one."""
    return [i for i in range(watched + 1) if bounds[i] >= BELOW_FROM]


def below(bounds, groups, mc):
    """The groups from 100 eV up to the resonance's, Kova against the Monte Carlo."""
    first = list(bounds).index(mc["below"]["bounds"][0])
    cells = []
    for j, (factor, error) in enumerate(zip(mc["below"]["factors"], mc["below"]["errors"])):
        lo, hi = mc["below"]["bounds"][j:j + 2]
        cells.append(f"{lo:.0f}-{hi:.0f} {groups[first + j] / factor - 1.0:+.1%}(+-{error / factor:.1%})")
    print(f"{'':>34}from 100 eV to the resonance, Kova/MC - 1: " + ", ".join(cells), flush=True)


# --- tables -----------------------------------------------------------------------------------

def lump_text(lump):
    """A foil by its thickness ("10"), a sphere by its radius ("sphere 7.5")."""
    return f"{lump[0]} {lump[1]:g}" if isinstance(lump, tuple) else f"{lump:g}"


def key(case, structure_name, field, lump):
    return f"{case} | {structure_name} | {field} | {lump_text(lump)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--monte-carlo", action="store_true", help="run the Monte Carlo and rewrite the reference")
    parser.add_argument("--batches", type=int, default=16)
    parser.add_argument("--histories", type=int, default=100_000, help="histories per batch, spread over the groups")
    parser.add_argument("--seed", type=int, default=20250611)
    parser.add_argument("--only", default="", help="run only the cases whose name contains this text")
    parser.add_argument("--mo98-cache", type=pathlib.Path, default=ROOT / "build" / "shielding-mo98",
                        help="where Mo-98 is converted to (once)")
    args = parser.parse_args()
    reference = json.loads(REFERENCE.read_text()) if REFERENCE.is_file() else {}
    rng = np.random.default_rng(args.seed)
    seconds = []
    for case, nuclide, density, a, field_range, band, lumps in CASES:
        if args.only not in case:
            continue
        configure(nuclide, args.mo98_cache)
        xs = CrossSections(nuclide) if args.monte_carlo else None
        print(f"\n{case}: field {field_range[0]:g}-{field_range[1]:g} eV, capture {band[0]:g}-{band[1]:g} eV, "
              f"N = {density:.4f} atoms/b-cm")
        print(f"{'structure':>14} {'field':>5} {'lump cm':>10} {'Kova':>7} {'MC':>15} {'Kova/MC':>8}"
              f"   {'watched group':>18} {'Kova':>7} {'slab MC':>15}")
        for structure_name in STRUCTURES:
            bounds = structure(structure_name, field_range, band)
            watched = max(i for i, e in enumerate(bounds[:-1]) if e <= WATCHED[nuclide])
            for field in FIELDS:
                shares = shares_of(bounds, field)
                for lump in lumps:
                    k = key(case, structure_name, field, lump)
                    if args.monte_carlo:
                        started = time.perf_counter()
                        result = monte_carlo(xs, density, a, lump, bounds, shares, band, args.batches,
                                             args.histories, rng)
                        result["watched"] = [bounds[watched], bounds[watched + 1]]
                        result["watched_factor"] = result["groups"][watched]
                        result["watched_error"] = result["group_errors"][watched]
                        result["seconds"] = time.perf_counter() - started
                        if case in BELOW_WATCHED:
                            kept = below_groups(bounds, watched)
                            result["below"] = {"bounds": [bounds[i] for i in kept] + [bounds[kept[-1] + 1]],
                                               "factors": [result["groups"][i] for i in kept],
                                               "errors": [result["group_errors"][i] for i in kept]}
                        del result["groups"], result["group_errors"]
                        reference[k] = result
                    mc = reference.get(k)
                    value, groups, took = kova(nuclide, density, lump, bounds, shares, band)
                    seconds.append(took)
                    mc_text = f"{mc['band']:.4f}+-{mc['band_error']:.4f}" if mc else "-"
                    ratio = f"{value / mc['band'] - 1.0:+8.1%}" if mc else ""
                    group_text = f"{bounds[watched]:8.0f}-{bounds[watched + 1]:<8.0f}  {groups[watched]:7.4f}"
                    if mc:
                        group_text += f" {mc['watched_factor']:.4f}+-{mc['watched_error']:.4f}"
                    print(f"{structure_name:>14} {field:>5} {lump_text(lump):>10} {value:7.4f} {mc_text:>15} "
                          f"{ratio:>8}   {group_text}", flush=True)
                    if mc and "below" in mc:
                        below(bounds, groups, mc)
    if args.monte_carlo:
        REFERENCE.write_text(json.dumps(reference, indent=1, sort_keys=True) + "\n")
    if seconds:
        print(f"\nshielded transmute calls: {len(seconds)}, median {np.median(seconds) * 1e3:.1f} ms, "
              f"slowest {max(seconds) * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
