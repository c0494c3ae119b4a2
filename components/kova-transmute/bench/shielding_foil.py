"""The capture factor of cobalt foils in a 1/E field over 50-500 eV (the 132 eV resonance of Co-59):
Kova's self-shielding on one group and on the CCFE-709 groups, next to an independent slab Monte
Carlo on the same cross sections. Prints a table; not part of the test run.

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-transmute/bench/shielding_foil.py [--histories N]

Cross sections: the example library's ENDF/B-VIII.1 Co-59 (NJOY, 293.6 K). The Monte Carlo follows
neutrons entering an infinite slab from both faces with a cosine-distributed direction and 1/E
energies over [50 eV, 1.5 keV]; below 1.5 keV cobalt only scatters elastically (isotropic in the
centre of mass, target at rest) and absorbs. Captures between 50 and 500 eV are tallied at each
collision (implicit capture, Russian roulette below a weight of 1e-2). The dilute reference of a
neutron of energy E is N sigma_c(E) times the mean chord 2t; the factor is the tally over that
reference, both averaged over the entering neutrons.
"""
import argparse
import math
import pathlib

import numpy as np

import kova._core as core
from kova import shapes
from kova.sources import Histogram

LIBRARY = pathlib.Path(__file__).resolve().parents[3] / "examples" / "data" / "library"
DENSITY = 8.9 * 0.6022140857 / 58.933194  # atoms per barn-cm of solid cobalt
A = 59.0
LOW, HIGH, TOP = 50.0, 500.0, 1500.0
THICKNESSES = (1e-4, 0.01, 0.1, 0.3, 1.0)


def configure():
    chain = str(LIBRARY / "chain")
    for setter in ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields"):
        getattr(core, setter)(chain)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Co59": str(LIBRARY / "xs" / "Co59.arrow")})


def kova_factor(bounds, shares, thickness):
    total = sum(shares)
    source = core.NeutronSource(energy=Histogram(list(bounds), [s / total for s in shares]))
    schedule = core.PulseSchedule([core.Pulse(1.0, (1, "s"), source)])

    def rate(**shielding):
        material = core.Material.from_atom_densities({"Co59": DENSITY}, id=1)
        res = material.transmute(schedule, **shielding)
        return sum(res.get_reaction_rate_spectrum(1, "Co59", "(n,gamma)", 0)["rates"])

    return rate(self_shielding_shape=shapes.FoilLump(thickness=thickness)) / rate()


def cross_sections():
    nuclide = core.Nuclide("Co59")
    tables = {}
    for mt in (1, 2, 102):
        values, energies = nuclide.microscopic_cross_section(mt)
        tables[mt] = (np.asarray(energies), np.asarray(values))
    grid = np.unique(np.concatenate([e[(e >= LOW * 0.5) & (e <= TOP * 1.1)] for e, _ in tables.values()]))
    return grid, {mt: np.interp(grid, *tables[mt]) for mt in tables}


def monte_carlo(thickness, histories, rng, grid, xs):
    sigma = lambda mt, e: np.interp(e, grid, xs[mt])  # noqa: E731
    # Entering neutrons: 1/E energies, cosine-distributed directions, half from each face.
    energy = LOW * (TOP / LOW) ** rng.random(histories)
    mu = np.sqrt(rng.random(histories))
    from_right = rng.random(histories) < 0.5
    x = np.where(from_right, thickness, 0.0)
    mu = np.where(from_right, -mu, mu)
    weight = np.ones(histories)
    reference = float(np.mean(np.where(energy <= HIGH, DENSITY * sigma(102, energy) * 2.0 * thickness, 0.0)))
    tally = 0.0
    alpha = ((A - 1.0) / (A + 1.0)) ** 2
    while energy.size:
        total = DENSITY * sigma(1, energy)
        x = x + mu * (-np.log(rng.random(energy.size)) / total)
        inside = (x > 0.0) & (x < thickness)
        energy, mu, x, weight, total = energy[inside], mu[inside], x[inside], weight[inside], total[inside]
        capture = DENSITY * sigma(102, energy) / total
        tally += float(np.sum(np.where((energy >= LOW) & (energy <= HIGH), weight * capture, 0.0)))
        weight = weight * (DENSITY * sigma(2, energy) / total)
        # Elastic scattering, isotropic in the centre of mass.
        cm = 2.0 * rng.random(energy.size) - 1.0
        energy = energy * ((1.0 + alpha) + (1.0 - alpha) * cm) / 2.0
        cos_lab = (1.0 + A * cm) / np.sqrt(A * A + 2.0 * A * cm + 1.0)
        phi = 2.0 * math.pi * rng.random(energy.size)
        mu = mu * cos_lab + np.sqrt(np.maximum(0.0, 1.0 - mu * mu) * np.maximum(0.0, 1.0 - cos_lab ** 2)) * np.cos(phi)
        # Russian roulette for light neutrons; neutrons below the band are done.
        light = weight < 1e-2
        survive = rng.random(energy.size) < 0.1
        weight = np.where(light, np.where(survive, weight * 10.0, 0.0), weight)
        keep = (weight > 0.0) & (energy >= LOW)
        energy, mu, x, weight = energy[keep], mu[keep], x[keep], weight[keep]
    return tally / histories / reference


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--histories", type=int, default=400_000)
    parser.add_argument("--seed", type=int, default=12345)
    args = parser.parse_args()
    configure()
    ccfe = core.group_structure("CCFE-709")
    fine = [LOW] + [e for e in ccfe if LOW < e < HIGH] + [HIGH]
    one_over_e = [math.log(hi / lo) for lo, hi in zip(fine, fine[1:])]
    grid, xs = cross_sections()
    rng = np.random.default_rng(args.seed)
    print(f"{'t (cm)':>8} {'one group':>10} {'CCFE-709':>10} {'slab MC':>10} {'CCFE/MC':>9}")
    for thickness in THICKNESSES:
        one = kova_factor([LOW, HIGH], [1.0], thickness)
        many = kova_factor(fine, one_over_e, thickness)
        # Two halves of the histories give the tally's spread.
        halves = [monte_carlo(thickness, args.histories // 2, rng, grid, xs) for _ in range(2)]
        mc = sum(halves) / 2.0
        spread = abs(halves[0] - halves[1]) / 2.0
        print(f"{thickness:8g} {one:10.4f} {many:10.4f} {mc:7.4f}+-{spread:.4f} {many / mc - 1.0:+8.1%}")


if __name__ == "__main__":
    main()
