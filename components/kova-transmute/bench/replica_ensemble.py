"""Replica-ensemble benchmark: a Pu-241 burn-up with its fission products under every uncertainty source.

The library is built once from public evaluations with Kova's own converters and cached under the build
tree (`build/bench-data/pu241-ensemble/`, reused when present): the chain of the whole ENDF/B-VIII.1 decay
sublibrary (without Li-8 and Li-9), U-235 fission yields (`u235.nfy`, which Pu-241 borrows) and the
Pu-241 and O-16 reactions; the cross sections of Pu-241 (with its MF33 covariances) and O-16 processed
by NJOY (about ten minutes for Pu-241, once).

The case: 1e-3 atoms/b-cm Pu-241 with 2e-3 O-16, twenty one-day pulses at 1e14 n/cm2/s of a histogram
with 60 % of its flux below 0.625 eV (5 % flux standard deviation per bin), and a `DataUncertainty` of
every source with a fixed replica count (1,024 by default).

Prints, per run (a fresh child process each): the wall time of the call with uncertainty, the user and
system CPU seconds and how many cores that kept busy, the peak resident set (with 8,192 replicas beside
the goal: under 1 GB and 20 s), the nominal run's time, where the replicas' inventories live (memory,
or temporary files beyond the resident budget), and what the results hold: the bytes malloc hands out
for them over replicas x steps (bytes per replica-step) beside a bare float64 block of the stepped
nuclides (8 bytes per nuclide, replica and step).  Also the size of the pickle of a one-material,
two-pulse run on this chain of the whole decay sublibrary (what the results answer from).

  python replica_ensemble.py [--samples N] [--threads T] [--repeat R] [--compare PYTHONPATH] [--digest]

`--compare PYTHONPATH` runs a second build of Kova (its `kova` package folder's parent) alternately
with this one and prints the ratios of the paired runs; on a machine shared with other work only such
side-by-side ratios mean much.  `--digest` also prints a SHA-256 of every replica's densities at the
last step (taken after the timing), so that two builds can be checked to give the same bits.

Data: $KOVA_SHARED_DATA_DIR (else ../shared/data beside the checkout) holds endf/decay-viii1-full,
endf/nfy/u235.nfy and endf/neutron/{n-094_Pu_241-ENDF8.0.endf,n-O16.endf}.  NJOY is $KOVA_NJOY, else the
program of the `njoy` Python package, else `njoy` on PATH.
"""
import argparse
import hashlib
import importlib.util
import json
import os
import pathlib
import re
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import heap

ROOT = pathlib.Path(__file__).resolve().parents[3]
CACHE = ROOT / "build" / "bench-data" / "pu241-ensemble"
NEUTRON = {"Pu241": ("n-094_Pu_241-ENDF8.0.endf", True), "O16": ("n-O16.endf", False)}  # file, covariance
TEMPERATURES = [293.6]
DENSITIES = {"Pu241": 1e-3, "O16": 2e-3}  # atoms/b-cm
PULSES = 20
FLUX = 1e14  # n/cm2/s
# Group boundaries (eV) and shares of the flux: 60 % below 0.625 eV.
BOUNDARIES = [1e-5, 0.1, 0.625, 100.0, 1e4, 1e5, 1e6, 2e7]
SHARES = [0.25, 0.35, 0.1, 0.08, 0.07, 0.1, 0.05]
FLUX_SIGMA = 0.05  # relative standard deviation of each bin


def default_data_dir():
    return pathlib.Path(os.environ.get("KOVA_SHARED_DATA_DIR", ROOT.parent / "shared" / "data"))


def decay_files(endf):
    """The ENDF/B-VIII.1 decay sublibrary under `endf`, without Li-8 and Li-9."""
    return [str(p) for p in sorted((endf / "decay-viii1-full").glob("dec-*.endf"))
            if not re.match(r"dec-003_Li_00[89]\.endf$", p.name)]


def njoy_program():
    """NJOY2016, found as the library builder (examples/build_library.py) finds it."""
    spec = importlib.util.spec_from_file_location("build_library", ROOT / "examples" / "build_library.py")
    builder = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(builder)
    return builder.njoy_program()


def cached(cache):
    return (cache / "chain" / "manifest.json").is_file() and all(
        (cache / "xs" / f"{name}.arrow" / "version.json").is_file() for name in NEUTRON)


def build_library(data, cache):
    """The cached library, built first when absent (NJOY runs once per evaluation, in parallel)."""
    if cached(cache):
        return cache
    import concurrent.futures
    import multiprocessing

    import kova

    endf = data / "endf"
    decay = decay_files(endf)
    if not decay:
        raise SystemExit(f"no decay evaluations under {endf / 'decay-viii1-full'}")
    neutron = {name: endf / "neutron" / file for name, (file, _) in NEUTRON.items()}
    fpy = endf / "nfy" / "u235.nfy"
    missing = [str(p) for p in [*neutron.values(), fpy] if not p.is_file()]
    if missing:
        raise SystemExit("missing evaluations: " + ", ".join(missing))
    njoy = njoy_program()
    if njoy is None:
        raise SystemExit("no NJOY2016 program found (set KOVA_NJOY)")
    cache.parent.mkdir(parents=True, exist_ok=True)
    staging = pathlib.Path(tempfile.mkdtemp(prefix=".pu241-ensemble-", dir=cache.parent))
    try:
        print(f"building the benchmark library in {cache} (NJOY takes about ten minutes for Pu-241)", flush=True)
        spawn = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=len(neutron), mp_context=spawn) as pool:
            runs = [pool.submit(kova.convert_neutron_xs, str(path), str(staging / "xs"), njoy_exec=njoy,
                                temperatures=TEMPERATURES, covariance=NEUTRON[name][1])
                    for name, path in neutron.items()]
            for run in concurrent.futures.as_completed(runs):
                print(f"  {run.result()}", flush=True)
        count = kova.convert_transmutation(decay, [str(fpy)], [str(p) for p in neutron.values()],
                                           str(staging / "chain"), library="replica-ensemble benchmark",
                                           decay_library="ENDF/B-VIII.1")
        print(f"  chain: {count} nuclides", flush=True)
        if cache.exists():
            shutil.rmtree(cache)
        staging.rename(cache)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return cache


def load(core, cache):
    """Sets the process to the library in `cache` and returns the case's source and its schedule of PULSES
    pulses with their flux standard deviations.  `core` is `kova` or `kova._core` of the build that runs."""
    from kova.sources import Histogram

    os.environ["PELM_CACHE_DIR"] = str(cache / "pelm-cache")
    chain = str(cache / "chain")
    core.set_transmutation_decay_data(chain)
    core.set_transmutation_reactions(chain)
    core.set_transmutation_fission_yields(chain)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({name: str(cache / "xs" / f"{name}.arrow") for name in NEUTRON})
    source = core.NeutronSource(energy=Histogram(BOUNDARIES, SHARES))
    sigma = [FLUX_SIGMA * s for s in SHARES]
    return source, core.PulseSchedule([core.Pulse(FLUX, (1, "d"), source, flux_std_dev=sigma)
                                       for _ in range(PULSES)])


def child(args):
    import kova._core as core

    source, schedule = load(core, pathlib.Path(args.cache))
    material = core.Material.from_atom_densities(DENSITIES, id=1)
    uncertainty = core.DataUncertainty(seed=args.seed, samples=args.samples)

    # The nominal run loads the nuclear data and the chain; the second one is timed.
    material.transmute(schedule)
    start = time.perf_counter()
    nominal = material.transmute(schedule)
    nominal_seconds = time.perf_counter() - start
    nuclides = len(nominal.get_material_nuclides(1, PULSES))
    del nominal

    usage = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    results = material.transmute(schedule, data_uncertainty=uncertainty)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    info = results.get_data_uncertainty_info(1)
    replicas = info["samples"] if isinstance(info, dict) else getattr(info, "samples", args.samples)
    stepped = set()
    for step in range(1, PULSES + 1):
        stepped.update(results.get_material_nuclides(1, step))
    digest = None
    if args.digest:
        h = hashlib.sha256()
        for inventory in results.get_uncertainty_inventories(1, PULSES):
            for name in sorted(inventory):
                h.update(name.encode() + struct.pack("<d", inventory[name]))
            h.update(b"\0")
        digest = h.hexdigest()

    mapped = [line.split() for line in pathlib.Path("/proc/self/maps").read_text().splitlines()
              if "kova-results" in line or "(deleted)" in line and "/tmp" in line]
    file_bytes = sum(int(m[0].split("-")[1], 16) - int(m[0].split("-")[0], 16) for m in mapped)
    with_results = heap.in_use()
    del results
    without = heap.in_use()
    import pickle
    two = core.PulseSchedule([core.Pulse(FLUX, (1, "d"), source) for _ in range(2)])
    pickled = len(pickle.dumps(material.transmute(two)))
    held = None if with_results is None or without is None else with_results - without
    print(json.dumps({
        "seconds": elapsed, "user_seconds": after.ru_utime - usage.ru_utime,
        "system_seconds": after.ru_stime - usage.ru_stime, "peak_kib": after.ru_maxrss,
        "nominal_seconds": nominal_seconds, "nuclides": nuclides, "stepped_nuclides": len(stepped),
        "replicas": replicas, "held_bytes": held, "digest": digest, "cpus": len(os.sched_getaffinity(0)),
        "file_bytes": file_bytes, "pickle_bytes": pickled}))


def run_child(args, pythonpath):
    command = [sys.executable, __file__, "--child", "--cache", str(args.cache), "--samples", str(args.samples),
               "--seed", str(args.seed)] + (["--digest"] if args.digest else [])
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    cpus = sorted(os.sched_getaffinity(0))[:args.threads] if args.threads else None
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                          preexec_fn=preexec)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"benchmark child failed with exit code {done.returncode}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def describe(label, runs, samples):
    rs = sorted(runs, key=lambda r: r["seconds"])
    r = rs[len(rs) // 2]
    steps = samples * PULSES
    spread = f" (of {len(rs)}: {rs[0]['seconds']:.2f} to {rs[-1]['seconds']:.2f} s)" if len(rs) > 1 else ""
    cpu = r["user_seconds"] + r["system_seconds"]
    goal = " (goal with 8192 replicas: under 1 GB and 20 s)" if samples >= 8192 else ""
    print(f"{label}: {samples} replicas x {PULSES} steps in {r['seconds']:.2f} s{spread} on {r['cpus']} cpus, "
          f"{r['user_seconds']:.1f} s user + {r['system_seconds']:.1f} s system CPU ({cpu / r['seconds']:.1f} cores "
          f"busy), peak RSS {r['peak_kib'] / 1024:.0f} MiB{goal}; nominal run {r['nominal_seconds'] * 1e3:.1f} ms")
    if r.get("file_bytes") is not None:
        where = (f"in temporary files mapped at {r['file_bytes'] / 2**20:.0f} MiB (beyond the resident budget)"
                 if r["file_bytes"] else "in memory")
        print(f"  the replicas' inventories live {where}; the pickle of a one-material, two-pulse run on this "
              f"chain takes {r['pickle_bytes'] / 1e6:.3f} MB")
    if r.get("held_bytes") is not None:
        per = r["held_bytes"] / steps
        bare = 8.0 * r["stepped_nuclides"]
        print(f"  results hold {per:.0f} bytes per replica-step ({r['held_bytes'] / samples / 1e6:.2f} MB per "
              f"replica): {per / bare:.2f} x a bare float64 block of the {r['stepped_nuclides']} stepped nuclides "
              f"({per / r['stepped_nuclides']:.2f} bytes per nuclide, replica and step)")
    if r.get("digest"):
        print(f"  digest of the last step's replica densities: {r['digest']}")
    return r


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--samples", type=int, default=1024)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=0, help="CPUs to run on (default: every CPU of the affinity mask)")
    p.add_argument("--repeat", type=int, default=1, help="runs of each build; medians are reported")
    p.add_argument("--compare", help="PYTHONPATH of a second Kova build, run alternately with this one")
    p.add_argument("--digest", action="store_true", help="also print a SHA-256 of the last step's replica densities")
    p.add_argument("--data", default=str(default_data_dir()), help="folder of public evaluations")
    p.add_argument("--cache", default=str(CACHE), help="the benchmark library (built when absent)")
    p.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        child(args)
        return
    if not cached(pathlib.Path(args.cache)) and not (pathlib.Path(args.data) / "endf" / "decay-viii1-full").is_dir():
        print(f"skipped: {pathlib.Path(args.data) / 'endf'} is absent and no library is cached in {args.cache}")
        return
    args.cache = build_library(pathlib.Path(args.data), pathlib.Path(args.cache))
    this = os.environ.get("PYTHONPATH", "")
    builds = {"this build": this}
    if args.compare:
        builds["compared build"] = args.compare
    runs = {label: [] for label in builds}
    for _ in range(max(1, args.repeat)):
        for label, path in builds.items():
            runs[label].append(run_child(args, path))
    medians = {label: describe(label, rs, args.samples) for label, rs in runs.items()}
    if args.compare:
        ratios = sorted(b["seconds"] / a["seconds"] for a, b in zip(runs["this build"], runs["compared build"]))
        cpu = sorted((b["user_seconds"] + b["system_seconds"]) / (a["user_seconds"] + a["system_seconds"])
                     for a, b in zip(runs["this build"], runs["compared build"]))
        a, b = medians["this build"], medians["compared build"]
        print(f"compared build / this build: wall time {statistics.median(ratios):.2f}x (paired runs "
              f"{ratios[0]:.2f} to {ratios[-1]:.2f}x), CPU time {statistics.median(cpu):.2f}x, peak RSS "
              f"{b['peak_kib'] / a['peak_kib']:.2f}x"
              + (f", held bytes {b['held_bytes'] / a['held_bytes']:.2f}x" if a.get("held_bytes") and b.get("held_bytes")
                 else ""))
        digests = {r["digest"] for rs in runs.values() for r in rs}
        if args.digest:
            print("replica densities: " + ("the same bits in both builds" if len(digests) == 1 else
                                           f"{len(digests)} different digests"))


if __name__ == "__main__":
    main()
