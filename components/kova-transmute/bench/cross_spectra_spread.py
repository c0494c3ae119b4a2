"""Cross-section spread of an irradiation over two spectra, against first-order propagation.

Co-59 (ENDF/B-VIII.1, with its MF33 covariances) is irradiated by two 600 s pulses at 1e14 n/cm2/s on
two different spectra: A, the demo's fusion-like spectrum on CCFE-709 (examples/demo.py); B, flat from
10.6 to 12.5 MeV; C, flat from 12.5 to 20 MeV.  For the pairs A+B, A+C and B+C, and for each spectrum
alone (both pulses on it), the script prints the relative standard deviation of Co-58 (made by (n,2n)
only) and of Fe-59 (made by (n,p) only) that the replicas give with only the cross sections perturbed,
beside the first-order value: the channel's MF33 relative covariance folded with the two spectra's
partial rates, weighted by fluence (for equal fluences the fold of the sum of the two normalised
spectra, p' M p / (sum p)^2, p the partial rates on the covariance cells).  The fold is done in numpy
(tests/_mf33.py) from the ENDF file and the processed cross sections, independently of Kova's own.

The cross sections are processed by NJOY once and kept under the build tree
(`build/bench-data/co59-mf33/`, reused when present).

  python cross_spectra_spread.py [--samples N] [--seed S]

Data: $KOVA_SHARED_DATA_DIR (else ../shared/data beside the checkout) holds
endf/neutron/endf-b8.1/n-027_Co_059.endf and the decay files around Co-59 in endf/decay.  NJOY is
$KOVA_NJOY, else the program of the `njoy` Python package, else `njoy` on PATH.
"""
import argparse
import importlib.util
import math
import os
import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests"))

import kova  # noqa: E402
import kova._core as core  # noqa: E402
from kova.sources import Histogram  # noqa: E402
from _fixtures import njoy_program  # noqa: E402
import _mf33  # noqa: E402

DECAY = ["027_Co_059", "027_Co_060", "027_Co_060m1", "027_Co_058", "027_Co_058m1", "027_Co_057",
         "026_Fe_059", "026_Fe_058", "026_Fe_056", "025_Mn_056", "025_Mn_055", "028_Ni_060"]
CHANNELS = [("(n,2n)", 16, "Co58"), ("(n,p)", 103, "Fe59")]


def spectra():
    spec = importlib.util.spec_from_file_location("kova_demo", ROOT / "examples" / "demo.py")
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    a = demo.fusion_like_spectrum()
    return {"A": a, "B": ([10.6e6, 12.5e6], [1.0]), "C": ([12.5e6, 20.0e6], [1.0])}


def library(shared):
    out = ROOT / "build" / "bench-data" / "co59-mf33"
    neutron = shared / "endf" / "neutron" / "endf-b8.1" / "n-027_Co_059.endf"
    xs = out / "xs" / "Co59.arrow"
    if not (out / "lib").is_dir() or not xs.exists():
        xs = pathlib.Path(core.convert_neutron_xs(str(neutron), str(out / "xs"), njoy_exec=njoy_program(),
                                                  temperatures=[293.6], covariance=True))
        core.convert_transmutation([str(shared / "endf" / "decay" / f"dec-{n}.endf") for n in DECAY], [],
                                   [str(neutron)], str(out / "lib"), subsections=["decay", "reactions"])
    return neutron, out / "lib", xs


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--samples", type=int, default=16384)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args(argv)
    shared = pathlib.Path(os.environ.get("KOVA_SHARED_DATA_DIR", ROOT / ".." / "shared" / "data"))
    neutron, lib, xs = library(shared)
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(str(lib))
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Co59": str(xs)})

    fields = spectra()
    nuclide = core.Nuclide("Co59")
    folds = {}
    for kind, mt, _ in CHANNELS:
        grid, m = _mf33.self_block(neutron, mt)
        values, energies = nuclide.microscopic_cross_section(mt)
        integral = _mf33.cumulative(energies, values)
        folds[kind] = (m, {k: _mf33.partial_rates(e, v, grid, integral) for k, (e, v) in fields.items()})

    sources = {k: kova.NeutronSource(energy=Histogram(list(e), list(v))) for k, (e, v) in fields.items()}
    du = kova.DataUncertainty(seed=args.seed, samples=args.samples, sources=["cross_sections"])
    print(f"{args.samples} replicas (sampling error of a spread about {100 / math.sqrt(2 * args.samples):.2g} %)")
    print("| channel, spectra | Kova | first order | ratio |")
    print("|---|---|---|---|")
    # The pairs, and each spectrum alone for comparison (its ratio shows what the fold and the sampling
    # give without any correlation across spectra).
    for pair in ("AB", "AC", "BC", "AA", "BB", "CC"):
        schedule = kova.PulseSchedule([kova.Pulse(1e14, (600, "s"), sources[pair[0]]),
                                       kova.Pulse(1e14, (600, "s"), sources[pair[1]])])
        res = kova.Material.from_atom_densities({"Co59": 0.09}, volume=1.0).transmute(schedule, data_uncertainty=du)
        inventories = res.get_uncertainty_inventories(0, 2)
        for kind, mt, target in CHANNELS:
            m, partials = folds[kind]
            if (partials[pair[0]] + partials[pair[1]]).sum() <= 0.0:
                continue
            first = _mf33.first_order_spread(m, [partials[pair[0]], partials[pair[1]]], [1.0, 1.0])
            made = np.array([inv.get(target, 0.0) for inv in inventories])
            spread = made.std(ddof=1) / made.mean()
            label = f"{pair[0]}+{pair[1]}" if pair[0] != pair[1] else f"{pair[0]} alone"
            print(f"| Co59 {kind} {target}, {label} | {spread:.4g} | {first:.4g} | "
                  f"{spread / first:.3f} |")


if __name__ == "__main__":
    main()
