"""Activation of a cobalt-bearing aluminium alloy in a fusion-like neutron field.

Irradiates 1 cm3 of aluminium with 0.5 % cobalt (by mass) in a pulsed fusion-like field (a thermal
Maxwellian, a 1/E slowing-down part and the 14 MeV D-T peak on the 709 groups of CCFE-709), cools it
for 100 years and prints the dominant nuclides over time, how Co-60 is made, the clearance index
against two limit sets and the nuclear-data uncertainty of the activity.  Last it checks the Co-60
activity against a hand calculation from the same one-group constants.

By default the nuclear data are the example library committed in examples/data/library (ENDF/B-VII.1
decay data, ENDF/B-VIII.1 cross sections processed by NJOY at 293.6 K): nothing to download, no NJOY.
With --shared-data [DIR] the library is first rebuilt from the public evaluations in DIR (default:
../shared/data beside the checkout) by examples/data/build.py.
"""

import argparse
import math
import pathlib
import sys
import tempfile
import warnings

import kova
from kova.sources import Histogram

HERE = pathlib.Path(__file__).resolve().parent
LIBRARY = HERE / "data" / "library"
sys.path.insert(0, str(HERE / "data"))
import build as library_build  # noqa: E402  (examples/data/build.py: the library settings)

MATERIAL_ID = 1
FLUX = 1.0e14  # n/cm2/s during a burn (a first-wall magnitude)
BURN, DWELL, PULSES = 400.0, 1400.0, 30  # s, s: an inductive tokamak pulse pattern
COOLING = [(1, "h"), (1, "d"), (30, "d"), (1, "a"), (10, "a"), (100, "a")]  # cumulative
COOLING_LABELS = ["1 hour", "1 day", "30 days", "1 year", "10 years", "100 years"]
CLEARANCE_SETS = ["IAEA_GSR3_clearance", "StrlSchV_metal_recycling"]


# ---- the neutron field ----------------------------------------------------------------------------


def fusion_like_spectrum(structure="CCFE-709", shares=(0.10, 0.45, 0.45), kT=0.0253, ion_temp=2.0e4):
    """Group flux shares on `structure`: a Maxwellian at kT (eV), a 1/E part from 5 kT to 12 MeV and the
    D-T peak of a plasma at `ion_temp` (eV), weighted by `shares`.  Each value is the integral of the
    flux over its group, so the collapse (which takes the flux as flat inside a group) gets each group's
    share right; the fine groups then carry the shape inside resonances and the thermal peak."""
    edges = kova.group_structure(structure)
    peak = kova.sources.fusion_neutron_spectrum(ion_temp, "DT")

    def maxwellian(e):  # integral of (E / kT^2) exp(-E / kT) from 0 to e
        return 1.0 - (1.0 + e / kT) * math.exp(-e / kT)

    lo_e, hi_e = 5.0 * kT, 1.2e7

    def slowing_down(e):  # integral of 1/E from lo_e to e, normalised
        e = min(max(e, lo_e), hi_e)
        return math.log(e / lo_e) / math.log(hi_e / lo_e)

    def gaussian(e):
        return 0.5 * (1.0 + math.erf((e - peak.mean) / (peak.std_dev * math.sqrt(2.0))))

    parts = [(shares[0], maxwellian), (shares[1], slowing_down), (shares[2], gaussian)]
    values = [sum(w * (f(hi) - f(lo)) for w, f in parts) for lo, hi in zip(edges[:-1], edges[1:])]
    total = sum(values)
    return edges, [v / total for v in values]


def schedule():
    edges, values = fusion_like_spectrum()
    field = kova.NeutronSource(energy=Histogram(edges, values))
    steps = []
    for _ in range(PULSES):
        steps += [kova.Pulse(FLUX, BURN, field), kova.Cooldown(DWELL)]
    steps.pop()  # the campaign ends with the last burn
    previous = 0.0
    for when in COOLING:
        t = kova.Cooldown(when).duration
        steps.append(kova.Cooldown(t - previous))
        previous = t
    return kova.PulseSchedule(steps)


# ---- the run --------------------------------------------------------------------------------------


def use_library(root):
    chain = str(root / "chain")
    kova.set_transmutation_decay_data(chain)
    kova.set_transmutation_reactions(chain)
    kova.set_transmutation_fission_yields(chain)
    kova.set_transmutation_branch_ratios(chain)  # isomeric branching: Al-26m, Na-24m
    kova.set_cross_section_data({n: str(root / "xs" / f"{n}.arrow") for n in library_build.NEUTRON_FILES})


def alloy():
    return kova.Material({"Al27": 0.995, "Co59": 0.005}, density=2.70, fraction_type="mass", name="Al-0.5Co",
                         id=MATERIAL_ID, volume=1.0)


def co60_by_hand(results, material):
    """Co-60 activity (Bq) at the end of the schedule from the collapsed Co-59 (n,gamma) rate of the
    run: each burn adds R N59 (1 - exp(-lambda t_b)) / lambda atoms, everything decays in between
    (Co-59 burn-up is negligible)."""
    rates = results.get_reaction_rates(MATERIAL_ID, 0)["Co59"]["(n,gamma)"]
    capture = sum(rate for target, rate in rates if target == "Co60")  # 1/s per Co-59 atom
    half_life = kova.TransmutationChain(str(CURRENT_LIBRARY / "chain")).half_lives["Co60"]
    lam = math.log(2.0) / half_life
    n59 = material.get_atoms_per_barn_cm()["Co59"] * 1.0e24 * material.volume  # atoms
    atoms = 0.0
    for pulse in range(PULSES):
        atoms = atoms * math.exp(-lam * (DWELL if pulse else 0.0)) + capture * n59 * (1 - math.exp(-lam * BURN)) / lam
    atoms *= math.exp(-lam * kova.Cooldown(COOLING[-1]).duration)
    return lam * atoms


CURRENT_LIBRARY = LIBRARY


def run(samples=20):
    material = alloy()
    steps = schedule()
    with warnings.catch_warnings():
        # What the spread covers of the activity is printed below beside it.
        warnings.filterwarnings("ignore", message=".*sampled cross-section uncertainty covers", category=UserWarning)
        results = material.transmute(steps, data_uncertainty=kova.DataUncertainty(seed=7, samples=samples))
    first_cooling = 2 * PULSES - 1 + 1  # composition index at the end of the first cooling step
    print(f"{material.name}: 1 cm3, {PULSES} pulses of {BURN:g} s at {FLUX:.0e} n/cm2/s every {BURN + DWELL:g} s "
          f"(CCFE-709 fusion-like spectrum)")
    print(f"Nuclear data: {library_label()}\n")
    # "covers": the share of the activity whose making the spread covers (the rest comes through
    # reactions without covariance data, whose uncertainty the spread leaves out).  A spread that covers
    # under half of its activity (or an unknown share) is marked: it is not the data uncertainty of the activity.
    print(f"{'cooling':>10}{'activity (Bq)':>15}{'± data (1σ)':>13}{'covers':>8}{'heat (W)':>11}  dominant nuclides")
    for k, label in enumerate(COOLING_LABELS):
        step = first_cooling + k
        m = results.get_material(MATERIAL_ID, step)
        by = m.activity(by_nuclide=True)
        total = sum(by.values())
        top = ", ".join(f"{n} {a / total:.0%}" for n, a in sorted(by.items(), key=lambda kv: -kv[1])[:3])
        spread = results.get_activity_uncertainty(MATERIAL_ID, step)
        rel = spread.relative_std_dev
        covers = f"{spread.covered:.0%}" if spread.covered is not None else "n/a"
        partial = spread.covered is None or spread.covered < 0.5
        shown = (f"{rel:.2%}" if rel is not None else "n/a") + ("*" if partial else " ")
        print(f"{label:>10}{m.activity():15.4g}{shown:>13}{covers:>8}{m.decay_heat():11.3g}  {top}")
    info = results.get_data_uncertainty_info(MATERIAL_ID)
    print(f"(data uncertainty from {samples} replicas over {', '.join(info['sources'])}; \"covers\" is the share of "
          f"the activity made only through reactions with covariance data, which carry "
          f"{info['rate_fraction_covered_total']:.0%} of the reaction rate; * marks a spread that covers under half of "
          f"its activity: it leaves out the uncertainty of the rest, so it is not the data uncertainty of the "
          f"activity)")
    route = results.get_production_routes(MATERIAL_ID, "Co60", 0)[0]
    print(f"\nCo-60 during the first burn: {route['route']} ({route['share']:.1%} of it)")
    final = results.get_material(MATERIAL_ID, results.num_steps)
    for name in CLEARANCE_SETS:
        with warnings.catch_warnings():
            # Activity the set has no limit for is printed with the index.
            warnings.filterwarnings("ignore", message="the clearance index against", category=UserWarning)
            c = final.clearance_index(name)
        total = sum(c.activities.values())
        no_limit = "".join(f"; no limit for {n}, {a / total:.1%} of the activity" for n, a in c.uncovered.items())
        print(f"clearance index after 100 years, {name}: {c.index:.3g} "
              f"({'clears' if c.clearable else 'does not clear'}; dominated by {c.dominant(1)[0][0]}{no_limit})")
    kova_co60 = final.activity(by_nuclide=True)["Co60"]
    hand = co60_by_hand(results, material)
    print(f"\nCo-60 after 100 years: Kova {kova_co60:.4g} Bq, hand calculation {hand:.4g} Bq "
          f"({kova_co60 / hand - 1:+.2%})")
    return kova_co60, hand


def library_label():
    return (f"{library_build.DECAY_LIBRARY} decay data, {library_build.NEUTRON_LIBRARY} cross sections "
            f"(NJOY, {library_build.TEMPERATURES[0]} K), from {CURRENT_LIBRARY}")


def main(argv=None):
    global CURRENT_LIBRARY
    parser = argparse.ArgumentParser(description="Activation of a cobalt-bearing aluminium alloy.")
    parser.add_argument("--shared-data", nargs="?", const=str(library_build.default_data_dir()), default=None,
                        metavar="DIR", help="rebuild the library from the public evaluations in DIR first")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="kova-demo-") as tmp:
        if args.shared_data:
            CURRENT_LIBRARY = library_build.build(args.shared_data, pathlib.Path(tmp) / "library")
        use_library(CURRENT_LIBRARY)
        run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
