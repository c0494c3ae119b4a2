"""Build a Kova nuclear-data library from your own ENDF-6 files.

    .venv/bin/python examples/build_library.py --decay DIR --neutron FILE... --output LIB [--fission-yields FILE...] [--jobs N]

Writes LIB/chain/ (the transmutation chain: decay data of every file in DIR, reactions of the neutron
evaluations, fission yields when --fission-yields gives ENDF-6 yield files, and the isomeric
branching of the neutron evaluations' MF=8/9/10 production lists) and LIB/xs/<Nuclide>.arrow/ (cross
sections processed by NJOY2016, one process per evaluation, all cores busy).  NJOY2016 is $KOVA_NJOY
when set, else the program inside the `njoy` Python package, else an `njoy` on PATH.

When it is done the script prints the settings that point Kova at what it wrote:

    kova.set_transmutation_decay_data("LIB/chain")
    kova.set_transmutation_reactions("LIB/chain")
    kova.set_transmutation_fission_yields(False)
    kova.set_transmutation_branch_ratios("LIB/chain")
    kova.set_cross_section_data("LIB/xs")   # or {nuclide: "LIB/xs/<Nuclide>.arrow"}

The branching subsection splits each reaction whose evaluation lists its final states (Nb-93 (n,n')
to Nb-93m, Al-27 (n,2n) to Al-26m, ...) between the ground state and the isomers, with the spectrum's
own shares; without it every reaction makes only its ground-state product, and a run says so.

The fission-yield setting is False for a chain built without yield files (it then has no
fission_yields subsection to read), and kova.set_transmutation_fission_yields("LIB/chain") for one
built with --fission-yields.
"""

import argparse
import concurrent.futures
import glob
import importlib.util
import json
import multiprocessing
import os
import pathlib
import shutil
import sys
import time

import kova


def njoy_program():
    """NJOY2016 reading its deck on standard input: $KOVA_NJOY, else the binary of the `njoy` Python
    package (its own `njoy` command is a wrapper that wants the deck as an argument), else an `njoy`
    on PATH; None when there is none."""
    if os.environ.get("KOVA_NJOY"):
        return os.environ["KOVA_NJOY"]
    try:
        spec = importlib.util.find_spec("njoy")
    except (ImportError, ValueError):
        spec = None
    if spec is not None and spec.submodule_search_locations:
        for location in spec.submodule_search_locations:
            candidate = os.path.join(location, "bin", "njoy")
            if os.access(candidate, os.X_OK):
                return candidate
    return shutil.which("njoy")


# ---- the library settings, in one place -------------------------------------------------------------
SETTINGS = {
    "library": "my library",          # recorded in every manifest and version.json
    "decay_library": "ENDF/B-VII.1",  # the decay sublibrary the decay files come from
    "data_version": "",               # free text recorded with the cross sections
    "temperatures": [293.6],          # K: one NJOY Doppler broadening per temperature
    "covariance": True,               # also process MF33 covariances (for DataUncertainty)
    "fission_yields": [],             # ENDF-6 fission-product yield files (needed for fissionable nuclides)
    "njoy": njoy_program(),           # NJOY2016, reading its deck on standard input
}


def settings_text(output, fission_yields):
    """The Python lines that point Kova at the library in `output` (as the path was given)."""
    chain = json.dumps(f"{output}/chain")
    yields = (f"kova.set_transmutation_fission_yields({chain})" if fission_yields else
              "kova.set_transmutation_fission_yields(False)  # no fission yields in the chain (see --fission-yields)")
    return (f"import kova\n"
            f"kova.set_transmutation_decay_data({chain})\n"
            f"kova.set_transmutation_reactions({chain})\n"
            f"{yields}\n"
            f"kova.set_transmutation_branch_ratios({chain})\n"
            f"kova.set_cross_section_data({json.dumps(f'{output}/xs')})\n")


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
    # The isomeric branching of the neutron evaluations, placed on the isomers the decay files know.
    branching = kova.convert_branching(neutron, decay, str(output / "chain"), library=SETTINGS["library"],
                                       decay_library=SETTINGS["decay_library"],
                                       data_version=SETTINGS["data_version"])
    print(f"{output / 'chain' / 'branching'}: isomeric branching of {branching['parents_with_data']} of "
          f"{branching['parents']} evaluations, to {len(branching['metastable_targets'])} isomers")
    return output, bool(SETTINGS["fission_yields"])


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build a Kova library from ENDF-6 files.")
    parser.add_argument("--decay", required=True, help="folder of ENDF-6 decay files (*.endf)")
    parser.add_argument("--neutron", nargs="+", required=True, help="ENDF-6 neutron evaluations")
    parser.add_argument("--output", required=True, help="library folder to write")
    parser.add_argument("--fission-yields", nargs="+", default=[],
                        help="ENDF-6 fission-product yield files (adds them to SETTINGS['fission_yields'])")
    parser.add_argument("--jobs", type=int, default=None, help="NJOY processes at once (default: one per core)")
    args = parser.parse_args(argv)
    njoy = SETTINGS["njoy"]
    if njoy is None or (shutil.which(njoy) is None and not os.access(njoy, os.X_OK)):
        raise SystemExit("no NJOY2016 program found: install the njoy package into this environment, or set "
                         "KOVA_NJOY to the NJOY2016 program")
    SETTINGS["fission_yields"] = SETTINGS["fission_yields"] + [str(f) for f in args.fission_yields]
    _, with_yields = build(args.decay, args.neutron, args.output, args.jobs)
    print("\nPoint Kova at the library before transmuting:\n")
    print(settings_text(args.output, with_yields), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
