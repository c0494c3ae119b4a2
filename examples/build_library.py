"""Build a Kova nuclear-data library from your own ENDF-6 files.

    .venv/bin/python examples/build_library.py --decay DIR --neutron FILE... --output LIB [--jobs N]

Writes LIB/chain/ (the transmutation chain: decay data of every file in DIR, reactions of the neutron
evaluations) and LIB/xs/<Nuclide>.arrow/ (cross sections processed by NJOY2016, one process per
evaluation, all cores busy).  Then point Kova at it:

    kova.set_transmutation_decay_data("LIB/chain")
    kova.set_transmutation_reactions("LIB/chain")
    kova.set_transmutation_fission_yields("LIB/chain")
    kova.set_cross_section_data("LIB/xs")   # or {nuclide: "LIB/xs/<Nuclide>.arrow"}
"""

import argparse
import concurrent.futures
import glob
import multiprocessing
import os
import pathlib
import shutil
import sys
import time

import kova

# ---- the library settings, in one place -------------------------------------------------------------
SETTINGS = {
    "library": "my library",          # recorded in every manifest and version.json
    "decay_library": "ENDF/B-VII.1",  # the decay sublibrary the decay files come from
    "data_version": "",               # free text recorded with the cross sections
    "temperatures": [293.6],          # K: one NJOY Doppler broadening per temperature
    "covariance": True,               # also process MF33 covariances (for DataUncertainty)
    "fission_yields": [],             # ENDF-6 fission-product yield files (needed for fissionable nuclides)
    "njoy": os.environ.get("KOVA_NJOY", "njoy"),  # NJOY2016, reading its deck on standard input
}


def convert_one(evaluation, xs_dir):
    """One NJOY run, in a worker process."""
    started = time.perf_counter()
    path = kova.convert_neutron_xs(str(evaluation), str(xs_dir), njoy_exec=SETTINGS["njoy"],
                                   temperatures=SETTINGS["temperatures"], library=SETTINGS["library"],
                                   data_version=SETTINGS["data_version"], covariance=SETTINGS["covariance"])
    return path, time.perf_counter() - started


def build(decay_dir, neutron_files, output, jobs=None):
    output = pathlib.Path(output)
    decay = sorted(glob.glob(os.path.join(decay_dir, "*.endf")))
    neutron = sorted(str(f) for f in neutron_files)
    # Cross sections: NJOY is single-threaded, so run one evaluation per core.
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=spawn) as pool:
        runs = [pool.submit(convert_one, f, output / "xs") for f in neutron]
        for run in concurrent.futures.as_completed(runs):
            path, seconds = run.result()
            print(f"{path} ({seconds:.0f} s)")
    subsections = ["decay", "reactions"] + (["fission_yields"] if SETTINGS["fission_yields"] else [])
    count = kova.convert_transmutation(decay, SETTINGS["fission_yields"], neutron, str(output / "chain"),
                                       library=SETTINGS["library"], decay_library=SETTINGS["decay_library"],
                                       data_version=SETTINGS["data_version"], subsections=subsections)
    print(f"{output / 'chain'}: {count} nuclides")
    return output


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build a Kova library from ENDF-6 files.")
    parser.add_argument("--decay", required=True, help="folder of ENDF-6 decay files (*.endf)")
    parser.add_argument("--neutron", nargs="+", required=True, help="ENDF-6 neutron evaluations")
    parser.add_argument("--output", required=True, help="library folder to write")
    parser.add_argument("--jobs", type=int, default=None, help="NJOY processes at once (default: one per core)")
    args = parser.parse_args(argv)
    if shutil.which(SETTINGS["njoy"]) is None and not os.access(SETTINGS["njoy"], os.X_OK):
        raise SystemExit(f"NJOY program {SETTINGS['njoy']!r} not found: set KOVA_NJOY")
    build(args.decay, args.neutron, args.output, args.jobs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
