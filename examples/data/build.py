"""Build the example nuclear-data library in examples/data/library from public evaluations.

Run from the repository root:

    .venv/bin/python examples/data/build.py [--data DIR] [--jobs N]

DIR is the folder of public evaluations (default: $KOVA_SHARED_DATA_DIR, else ../shared/data beside
the checkout) holding the ENDF/B-VII.1 decay sublibrary (endf/decay/) and ENDF/B-VIII.1 neutron
evaluations (endf/neutron/endf-b8.1/).  NJOY2016 processes the neutron evaluations, one process per
evaluation in parallel.  The library holds:

- chain/: the transmutation chain (decay and reaction subsections) reduced to the nuclides the example
  materials reach by reactions and decays, the isomers their reactions make included, and its
  isomeric branching (the branching subsection);
- xs/<Nuclide>.arrow/: pointwise cross sections at 293.6 K of every nuclide of the example materials.

Every file is written without a time stamp, so running the script again gives the same bytes.
"""

import argparse
import concurrent.futures
import glob
import importlib.util
import multiprocessing
import os
import pathlib
import shutil
import sys
import tempfile

import kova

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]

# ---- the library settings, in one place ---------------------------------------------------------
DECAY_LIBRARY = "ENDF/B-VII.1"
NEUTRON_LIBRARY = "ENDF/B-VIII.1"
LIBRARY = f"Kova example library ({DECAY_LIBRARY} decay, {NEUTRON_LIBRARY} neutron)"
DECAY_GLOB = "endf/decay/dec-*.endf"
# The nuclides of the example materials (cobalt, aluminium) and their neutron evaluations.
NEUTRON_FILES = {
    "Co59": "endf/neutron/endf-b8.1/n-027_Co_059.endf",
    "Al27": "endf/neutron/endf-b8.1/n-013_Al_027.endf",
}
TEMPERATURES = [293.6]  # K
COVARIANCE = True  # the MF33 covariances, for the nuclear-data uncertainty of the results
OUTPUT = HERE / "library"


def njoy_program():
    """NJOY2016 reading its deck on standard input, found as the library builder finds it
    (examples/build_library.py): $KOVA_NJOY, else the binary of the `njoy` Python package, else an
    `njoy` on PATH."""
    spec = importlib.util.spec_from_file_location("build_library", HERE.parent / "build_library.py")
    builder = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(builder)
    return builder.njoy_program()


def default_data_dir():
    return pathlib.Path(os.environ.get("KOVA_SHARED_DATA_DIR", ROOT.parent / "shared" / "data"))


def convert_one(evaluation, output_dir, njoy):
    """One NJOY run (in a worker process): the cross-section directory of one evaluation."""
    return kova.convert_neutron_xs(str(evaluation), str(output_dir), njoy_exec=njoy, temperatures=TEMPERATURES,
                                   library=NEUTRON_LIBRARY, covariance=COVARIANCE)


def build(data, output, jobs=None, njoy=None):
    data = pathlib.Path(data)
    output = pathlib.Path(output)
    njoy = njoy or njoy_program()
    if njoy is None:
        raise SystemExit("no NJOY2016 program found (set KOVA_NJOY)")
    decay = sorted(glob.glob(str(data / DECAY_GLOB)))
    if not decay:
        raise SystemExit(f"no decay evaluations under {data / DECAY_GLOB}")
    neutron = {name: data / path for name, path in sorted(NEUTRON_FILES.items())}
    missing = [str(p) for p in neutron.values() if not p.is_file()]
    if missing:
        raise SystemExit("missing neutron evaluations: " + ", ".join(missing))

    output.parent.mkdir(parents=True, exist_ok=True)
    staging = pathlib.Path(tempfile.mkdtemp(prefix=".library-", dir=output.parent))
    try:
        # Cross sections: NJOY runs one process per evaluation, all at once.
        # Fresh interpreters ("spawn"): a forked copy of a process whose native thread pools are
        # running is not safe.
        spawn = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=spawn) as pool:
            runs = {name: pool.submit(convert_one, path, staging / "xs", njoy) for name, path in neutron.items()}
            for name, run in runs.items():
                print(f"{name}: {run.result()}")
        # The chain of the whole decay sublibrary with these nuclides' reactions, then only what the
        # example materials reach, the isomers their reactions leave products in included.
        full = staging / "full-chain"
        evaluations = [str(p) for p in neutron.values()]
        count = kova.convert_transmutation(decay, [], evaluations, str(full), library=LIBRARY,
                                           decay_library=DECAY_LIBRARY, subsections=["decay", "reactions"])
        chain = kova.TransmutationChain(str(full))
        isomers = kova.convert_branching(evaluations, decay, str(full), library=LIBRARY,
                                         decay_library=DECAY_LIBRARY)["metastable_targets"]
        reduced = chain.reduce(sorted(neutron) + isomers)
        reduced.export_to_arrow(str(staging / "chain"))
        shutil.rmtree(full)
        # The isomeric branching of the same evaluations beside the reduced chain.
        kova.convert_branching(evaluations, decay, str(staging / "chain"), library=LIBRARY,
                               decay_library=DECAY_LIBRARY)
        print(f"chain: {len(reduced.nuclide_names)} of {count} nuclides reachable from {', '.join(sorted(neutron))}"
              f" (isomers {', '.join(isomers)}), with their isomeric branching")
        if output.exists():
            shutil.rmtree(output)
        staging.rename(output)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return output


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=str(default_data_dir()), help="folder of public evaluations")
    parser.add_argument("--output", default=str(OUTPUT), help="library folder to (re)write")
    parser.add_argument("--jobs", type=int, default=None, help="NJOY processes at once (default: one per core)")
    args = parser.parse_args(argv)
    print(f"wrote {build(args.data, args.output, args.jobs)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
