"""What self-shielding costs and what it gives: shielded transmutations timed next to dilute ones, and
the capture factor of cobalt foils next to the slab Monte Carlo. Prints tables; not part of the test run.

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-transmute/bench/shielding_foil.py [--repeat N]

Timing: the example library's aluminium with 0.5 % cobalt (the demo's material, 1 cm3) under a
fusion-like field on the CCFE-709 groups (1/E below a 14 MeV peak, nothing above 20 MeV), one pulse,
run dilute, as a 1 cm3 cube and as foils of 1 mm and 1 cm; then solid cobalt foils of 1 mm to 10 cm
in the same field (from 1 cm on, optically thick lumps cut into the finer zones, which this field asks
for from 0.89 cm); each the median of N runs (the first run of a form, which integrates its escape and
zone tables, is reported apart). The cobalt foil runs of the capture table are timed too.

Capture: a cobalt foil (solid cobalt, the example library's ENDF/B-VIII.1 Co-59) in a 1/E field over
50-500 eV on the CCFE-709 groups (the 132 eV resonance), against the slab Monte Carlo numbers that
shielding_monte_carlo.py stores beside this script (its docstring states the problem).
"""
import argparse
import json
import math
import pathlib
import statistics
import time
import warnings

import kova._core as core
from kova import shapes
from kova.sources import Histogram

HERE = pathlib.Path(__file__).resolve().parent
LIBRARY = HERE.parents[2] / "examples" / "data" / "library"
REFERENCE = HERE / "shielding_monte_carlo.json"
DENSITY = 8.9 * 0.6022140857 / 58.933194  # atoms per barn-cm of solid cobalt
LOW, HIGH = 50.0, 500.0
THICKNESSES = (1e-4, 1e-3, 0.01, 0.1, 0.3, 1.0)


def configure():
    chain = str(LIBRARY / "chain")
    for setter in ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields"):
        getattr(core, setter)(chain)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({n: str(LIBRARY / "xs" / f"{n}.arrow") for n in ("Co59", "Al27")})


def schedule(bounds, shares):
    total = sum(shares)
    source = core.NeutronSource(energy=Histogram(list(bounds), [s / total for s in shares]))
    return core.PulseSchedule([core.Pulse(1e14, (400, "s"), source)])


def fusion_like():
    bounds = core.group_structure("CCFE-709")
    shares = []
    for lo, hi in zip(bounds, bounds[1:]):
        share = math.log(hi / lo) if hi <= 2e7 else 0.0
        if 1.3e7 < hi <= 1.5e7:
            share += 5.0
        shares.append(share)
    return schedule(bounds, shares)


def timed(make_material, pulses, repeat, **shielding):
    """(first run, median of the next `repeat`, median processor time of every thread of the next
    `repeat`) in milliseconds, and the last results."""
    times, cpu = [], []
    for _ in range(repeat + 1):
        material = make_material()
        started, started_cpu = time.perf_counter(), time.process_time()
        results = material.transmute(pulses, **shielding)
        times.append((time.perf_counter() - started) * 1e3)
        cpu.append((time.process_time() - started_cpu) * 1e3)
    return times[0], statistics.median(times[1:]), statistics.median(cpu[1:]), results


def alloy():
    return core.Material({"Al27": 0.995, "Co59": 0.005}, density=2.7, fraction_type="mass", id=1, volume=1.0)


def cobalt():
    return core.Material.from_atom_densities({"Co59": DENSITY}, id=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=9)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    configure()

    print("Al-0.5Co, 1 cm3, CCFE-709 fusion-like field: one transmutation (ms; processor time of all threads)")
    print(f"{'run':>18} {'first':>8} {'median':>8} {'cpu':>8}")
    pulses = fusion_like()
    for label, shielding in (("dilute", {}), ("cube 1 cm3", {"self_shielding_shape": shapes.CubeLump()}),
                             ("foil 1 mm", {"self_shielding_shape": shapes.FoilLump(thickness=0.1)}),
                             ("foil 1 cm", {"self_shielding_shape": shapes.FoilLump(thickness=1.0)})):
        first, median, cpu, _ = timed(alloy, pulses, args.repeat, **shielding)
        print(f"{label:>18} {first:8.1f} {median:8.1f} {cpu:8.1f}")
    # Cobalt foils from thin to optically thick: from 1 cm on they are cut into the thick zones.
    print("\ncobalt, the same field: one transmutation (ms)")
    print(f"{'run':>18} {'first':>8} {'median':>8} {'cpu':>8}")
    for thickness in (0.1, 0.3, 1.0, 10.0):
        first, median, cpu, _ = timed(cobalt, pulses, args.repeat,
                                      self_shielding_shape=shapes.FoilLump(thickness=thickness))
        print(f"{f'foil {thickness:g} cm':>18} {first:8.1f} {median:8.1f} {cpu:8.1f}")

    ccfe = core.group_structure("CCFE-709")
    bounds = sorted({LOW, HIGH} | {e for e in ccfe if LOW < e < HIGH})
    shares = [math.log(hi / lo) for lo, hi in zip(bounds, bounds[1:])]
    pulses = schedule(bounds, shares)
    reference = json.loads(REFERENCE.read_text()) if REFERENCE.is_file() else {}
    _, dilute_ms, _, dilute = timed(cobalt, pulses, args.repeat)
    dilute_rate = sum(dilute.get_reaction_rate_spectrum(1, "Co59", "(n,gamma)", 0)["rates"])
    print(f"\nCo-59 foils, 1/E field over 50-500 eV on CCFE-709: capture factor (dilute run {dilute_ms:.1f} ms)")
    print(f"{'t (cm)':>8} {'Kova':>8} {'slab MC':>16} {'Kova/MC':>8} {'ms':>7}")
    for thickness in THICKNESSES:
        _, ms, _, res = timed(cobalt, pulses, args.repeat, self_shielding_shape=shapes.FoilLump(thickness=thickness))
        factor = sum(res.get_reaction_rate_spectrum(1, "Co59", "(n,gamma)", 0)["rates"]) / dilute_rate
        mc = reference.get(f"Co59 50-500 eV | CCFE-709 | 1/E | {thickness:g}")
        mc_text = f"{mc['band']:.4f}+-{mc['band_error']:.4f}" if mc else "-"
        ratio = f"{factor / mc['band'] - 1.0:+8.1%}" if mc else ""
        print(f"{thickness:8g} {factor:8.4f} {mc_text:>16} {ratio:>8} {ms:7.1f}")


if __name__ == "__main__":
    main()
