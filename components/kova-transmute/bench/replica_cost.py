"""Replica cost benchmark: what data-uncertainty replicas and the estimates read from them cost, beside an
earlier build of Kova (or beside this build's own nominal run when none is given).

Rows, each measured in a fresh child process (CPU from getrusage over the call, every thread included;
peak memory from ru_maxrss):

  alloy     100 replicas of an aluminium alloy (Cu 4, Si 1, Mo 0.5, Nb 0.05, Co 0.02 wt %) in a DEMO-like
            first-wall field on CCFE-709: two years of 2 h pulses and 10 min dwells with a maintenance month
            between them, then a day's cooling (14,860 steps).  Library: ENDF/B-VIII.1 decay data with the
            ENDF/B-VIII.1 Al-27, Si-28, Cu-65, Nb-93, Mo-92/95/98, Co-59 and the ENDF/B-VII.0 Cu-63
            evaluations, built by the README recipe (NJOY, covariances).
  five      the same job on a library of five evaluations (Al-27, Co-59, Cu-65, Nb-93, Mo-98): the CPU of
            100 replicas over the least of five nominal runs.
  estimate  `get_activity_uncertainty(1, 20)` after 8,192 replicas of replica_ensemble.py's Pu-241 burn-up
            (the whole ENDF/B-VIII.1 decay sublibrary's chain), with the replicas' inventories in temporary
            files (KOVA_MEMORY_BUDGET=256MiB unless set): its time and how far it raises the peak resident
            set above the transmutation's own.
  ensemble  the 8,192-replica transmutation itself: wall time, CPU and peak resident set.
  length    how the cost grows with the schedule: one job run at two lengths, 1 and 4 years of 2 h pulses
            at 8e14 n/cm2/s and 10 min dwells followed by a century's cooling, on the alloy library (Al
            with Cu-65 4, Mo-98 0.5, Nb-93 0.05, Co-59 0.02 wt %) in the first-wall field with a tenth of
            a percent of its flux in a knock-on tail to 20 MeV (so that more channels lack covariance data
            than are solved each on its own), each length in a fresh child process:
            the CPU of 2 replicas of the cross sections alone, of 2 replicas of every source, and of the
            nominal run, the longer over the shorter (four times the steps should cost at most five
            times the CPU).

  python replica_cost.py [--rows alloy,five,estimate,ensemble,length] [--repeat R] [--baseline PYTHONPATH]
                         [--samples N] [--estimate-samples N] [--cache DIR] [--data DIR]

The earlier build is `--baseline`, else $KOVA_REPLICA_BASELINE: the folder holding its `kova` package (a
build tree's `python` folder).  Both builds run each row alternately, `--repeat` times (medians are
printed); without one each row is printed beside this build's nominal run.

Data: the evaluations come from $KOVA_SHARED_DATA_DIR (else ../shared/data beside the checkout); the
libraries are built once (NJOY2016 as examples/build_library.py finds it) into `--cache` (default
build/bench-data/replica-cost, and build/bench-data/pu241-ensemble for the Pu-241 library, which
replica_ensemble.py shares).  Without the evaluations and without built libraries the rows are skipped.
"""
import argparse
import concurrent.futures
import json
import math
import multiprocessing
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE))

CACHE = ROOT / "build" / "bench-data" / "replica-cost"
# Evaluations (folder under endf/neutron, file) of the alloy library; the five-evaluation library takes
# the nuclides of FIVE.
ALLOY_NEUTRON = {
    "Al27": "endf-b8.1/n-013_Al_027.endf", "Si28": "endf-b8.1/n-014_Si_028.endf",
    "Cu63": "n_2925_29-Cu-63.endf", "Cu65": "endf-b8.1/n-029_Cu_065.endf",
    "Nb93": "endf-b8.1/n-041_Nb_093.endf", "Mo92": "endf-b8.1/n-042_Mo_092.endf",
    "Mo95": "endf-b8.1/n-042_Mo_095.endf", "Mo98": "endf-b8.1/n-042_Mo_098.endf",
    "Co59": "endf-b8.1/n-027_Co_059.endf",
}
FIVE = ("Al27", "Co59", "Cu65", "Nb93", "Mo98")
TEMPERATURES = [293.6]

# The alloy by mass, the balance aluminium.
ALLOY = {"Cu": 0.04, "Si": 0.01, "Mo": 0.005, "Nb": 0.0005, "Co": 0.0002}
FIRST_WALL_FLUX = 1e15  # n/cm2/s
PULSE, DWELL = 2 * 3600.0, 600.0
FIRST_YEAR_PULSES, SECOND_YEAR_PULSES = 3715, 3714
MAINTENANCE = 30 * 86400.0
REPLICAS = 100
NOMINAL_RUNS = 5
ESTIMATE_REPLICAS = 8192
ESTIMATE_BUDGET = "256MiB"

# The length row: the alloy by mass (the balance aluminium), its pulses and the lengths compared.
LENGTH_ALLOY = {"Cu65": 0.04, "Mo98": 0.005, "Nb93": 0.0005, "Co59": 0.0002}
LENGTH_FLUX = 8e14
LENGTH_TAIL = 1e-3  # of the flux above the D-T peak, up to 20 MeV
LENGTH_YEARS = (1, 4)
LENGTH_REPLICAS = 2
CENTURY = 100 * 365.25 * 86400.0


def alloy_libraries_built(cache):
    return all((cache / name / "chain" / "manifest.json").is_file() for name in ("alloy", "five")) and all(
        (cache / "xs" / f"{n}.arrow" / "version.json").is_file() for n in ALLOY_NEUTRON)


def build_alloy_libraries(data, cache, jobs):
    """The cross sections of every evaluation (one NJOY process each, `jobs` at once) and the two chains."""
    if alloy_libraries_built(cache):
        return
    import replica_ensemble

    import kova
    endf = data / "endf"
    neutron = {n: endf / "neutron" / f for n, f in ALLOY_NEUTRON.items()}
    decay = replica_ensemble.decay_files(endf)
    missing = [str(p) for p in neutron.values() if not p.is_file()]
    if missing or not decay:
        raise SystemExit("missing evaluations: " + ", ".join(missing or [str(endf / "decay-viii1-full")]))
    njoy = replica_ensemble.njoy_program()
    if njoy is None:
        raise SystemExit("no NJOY2016 program found (set KOVA_NJOY)")
    cache.mkdir(parents=True, exist_ok=True)
    print(f"building the alloy libraries in {cache} (NJOY, once)", flush=True)
    todo = {n: p for n, p in neutron.items() if not (cache / "xs" / f"{n}.arrow" / "version.json").is_file()}
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=spawn) as pool:
        runs = [pool.submit(kova.convert_neutron_xs, str(p), str(cache / "xs"), njoy_exec=njoy,
                            temperatures=TEMPERATURES, covariance=True) for p in todo.values()]
        for run in concurrent.futures.as_completed(runs):
            print(f"  {run.result()}", flush=True)
    for name, nuclides in (("alloy", list(ALLOY_NEUTRON)), ("five", list(FIVE))):
        chain = cache / name / "chain"
        if (chain / "manifest.json").is_file():
            continue
        count = kova.convert_transmutation(decay, [], [str(neutron[n]) for n in nuclides], str(chain),
                                           library=f"replica-cost benchmark ({name})",
                                           decay_library="ENDF/B-VIII.1", subsections=["decay", "reactions"])
        print(f"  {name} chain: {count} nuclides", flush=True)


def first_wall_field(kova, tail=0.0):
    """A DEMO-like first-wall field on CCFE-709 (shares of the flux per group): the 14.1 MeV peak, the
    scattered fusion neutrons below it, a slowing-down 1/E part and a small thermal part; with `tail`, that
    share of the flux in a flat tail from the peak's top to 20 MeV (the knock-on neutrons of a burning
    plasma), which opens the reactions of the highest thresholds."""
    edges = kova.group_structure("CCFE-709")
    kt = 0.0253

    def share(lo, hi):
        thermal = (1.0 + lo / kt) * math.exp(-lo / kt) - (1.0 + hi / kt) * math.exp(-hi / kt)
        lo_e, hi_e = max(lo, 0.1), min(hi, 1e6)
        slowing = math.log(hi_e / lo_e) / math.log(1e6 / 0.1) if hi_e > lo_e else 0.0
        lo_s, hi_s = max(lo, 1e6), min(hi, 1.35e7)
        scattered = (hi_s - lo_s) / (1.35e7 - 1e6) if hi_s > lo_s else 0.0
        lo_p, hi_p = max(lo, 1.35e7), min(hi, 1.45e7)
        peak = (hi_p - lo_p) / 1e6 if hi_p > lo_p else 0.0
        lo_t, hi_t = max(lo, 1.45e7), min(hi, 2e7)
        knock_on = (hi_t - lo_t) / (2e7 - 1.45e7) if hi_t > lo_t else 0.0
        return (1.0 - tail) * (0.02 * thermal + 0.48 * slowing + 0.28 * scattered + 0.22 * peak) + tail * knock_on

    return kova.NeutronSource(energy=kova.sources.Histogram(edges, [share(a, b) for a, b in zip(edges, edges[1:])]))


def campaign(kova, field):
    """Two years of 2 h pulses and 10 min dwells, a maintenance month between them, a day's cooling after."""
    pair = [kova.Pulse(FIRST_WALL_FLUX, PULSE, field), kova.Cooldown(DWELL)]
    steps = pair * FIRST_YEAR_PULSES + [kova.Cooldown(MAINTENANCE)] + pair * SECOND_YEAR_PULSES
    steps.append(kova.Cooldown(86400.0))
    return kova.PulseSchedule(steps)


def usage():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return time.perf_counter(), u.ru_utime + u.ru_stime


def since(start):
    wall, cpu = usage()
    return {"seconds": wall - start[0], "cpu": cpu - start[1], "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}


def child_alloy(args):
    """The alloy job on one library: `--nominal` nominal runs, then `--samples` replicas."""
    import kova
    cache = pathlib.Path(args.cache)
    chain = str(cache / args.library / "chain")
    nuclides = FIVE if args.library == "five" else tuple(ALLOY_NEUTRON)
    kova.set_transmutation_decay_data(chain)
    kova.set_transmutation_reactions(chain)
    kova.set_transmutation_fission_yields(False)
    kova.set_cross_section_data({n: str(cache / "xs" / f"{n}.arrow") for n in nuclides})
    alloy = kova.Material({"Al": 1.0 - sum(ALLOY.values()), **ALLOY}, density=2.78, fraction_type="mass", id=1,
                          volume=1.0)
    field = first_wall_field(kova)
    alloy.transmute(kova.PulseSchedule([kova.Pulse(FIRST_WALL_FLUX, PULSE, field)]))  # the data loaded
    schedule = campaign(kova, field)
    out = {"nominal": []}
    for _ in range(args.nominal):
        start = usage()
        alloy.transmute(schedule)
        out["nominal"].append(since(start))
    if args.samples:
        import warnings
        start = usage()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            results = alloy.transmute(schedule, data_uncertainty=kova.DataUncertainty(seed=1, samples=args.samples))
        out["replicas"] = since(start)
        out["steps"] = results.num_steps
        out["activity"] = results.get_activity_uncertainty(1, results.num_steps).std_dev
    print(json.dumps(out))


def child_estimate(args):
    """replica_ensemble.py's Pu-241 burn-up with `--samples` replicas, then get_activity_uncertainty(1, 20)."""
    import warnings

    import replica_ensemble as pu

    import kova
    _, schedule = pu.load(kova, pathlib.Path(args.cache))
    material = kova.Material.from_atom_densities(pu.DENSITIES, id=1, volume=1.0)
    material.transmute(schedule)  # the data loaded
    start = usage()
    material.transmute(schedule)
    out = {"nominal": since(start)}
    start = usage()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = material.transmute(schedule, data_uncertainty=kova.DataUncertainty(seed=1, samples=args.samples))
    out["replicas"] = since(start)
    start = usage()
    estimate = results.get_activity_uncertainty(1, pu.PULSES)
    out["estimate"] = since(start)
    out["std_dev"] = estimate.std_dev
    print(json.dumps(out))


def pulsed_years(kova, field, years, flux):
    """`years` of 2 h pulses at `flux` and 10 min dwells, then a century's cooling."""
    pulses = int(years * 365.25 * 86400.0 // (PULSE + DWELL))
    steps = [kova.Pulse(flux, PULSE, field), kova.Cooldown(DWELL)] * pulses
    steps.append(kova.Cooldown(CENTURY))
    return kova.PulseSchedule(steps)


def child_length(args):
    """The length row's job over `--years`: a nominal run, then `--samples` replicas of `--sources` (a comma
    list, or "all")."""
    import warnings

    import kova
    cache = pathlib.Path(args.cache)
    chain = str(cache / "alloy" / "chain")
    kova.set_transmutation_decay_data(chain)
    kova.set_transmutation_reactions(chain)
    kova.set_transmutation_fission_yields(False)
    kova.set_cross_section_data({n: str(cache / "xs" / f"{n}.arrow") for n in ALLOY_NEUTRON})
    alloy = kova.Material({"Al27": 1.0 - sum(LENGTH_ALLOY.values()), **LENGTH_ALLOY}, density=2.78,
                          fraction_type="mass", id=1, volume=1.0)
    field = first_wall_field(kova, LENGTH_TAIL)
    alloy.transmute(kova.PulseSchedule([kova.Pulse(LENGTH_FLUX, PULSE, field)]))  # the data loaded
    schedule = pulsed_years(kova, field, args.years, LENGTH_FLUX)
    start = usage()
    alloy.transmute(schedule)
    out = {"nominal": since(start)}
    sources = None if args.sources == "all" else args.sources.split(",")
    start = usage()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = alloy.transmute(schedule, data_uncertainty=kova.DataUncertainty(seed=1, samples=args.samples,
                                                                                  sources=sources))
    out["replicas"] = since(start)
    out["steps"] = results.num_steps
    print(json.dumps(out))


def run_child(args, kind, pythonpath, **extra):
    command = [sys.executable, __file__, "--child", kind, "--cache", str(extra.pop("cache")),
               "--samples", str(extra.pop("samples", 0))]
    for key, value in extra.items():
        command += [f"--{key}", str(value)]
    env = dict(os.environ, PYTHONPATH=pythonpath)
    if kind == "estimate":
        # The replicas' inventories in temporary files, as beyond the resident budget of a smaller machine.
        env.setdefault("KOVA_MEMORY_BUDGET", ESTIMATE_BUDGET)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"benchmark child ({kind}) failed with exit code {done.returncode}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def median(runs, key, field):
    return statistics.median(r[key][field] for r in runs)


def figures(label, runs, key):
    return (f"{label} {median(runs, key, 'cpu'):.1f} s CPU, {median(runs, key, 'seconds'):.1f} s wall, "
            f"peak {median(runs, key, 'peak_kib') / 2**20:.2f} GB")


def report(row, goal, figure, peer, ratio):
    print(f"{row}: {figure}; {peer}; {ratio} ({goal})", flush=True)
    print(f"summary: {row} | {figure} | {peer} | {ratio}", flush=True)


def alloy_rows(args, builds, rows):
    cache = pathlib.Path(args.cache)
    runs = {(lib, label): [] for lib in ("alloy", "five") for label in builds}
    libraries = [lib for lib in ("alloy", "five") if lib in rows]
    for _ in range(args.repeat):
        for lib in libraries:
            for label, path in builds.items():
                runs[lib, label].append(run_child(args, "alloy", path, cache=cache, samples=args.samples,
                                                  library=lib, nominal=NOMINAL_RUNS if lib == "five" else 1))
    this = "this build"
    other = next((label for label in builds if label != this), None)
    if "alloy" in rows:
        mine = runs["alloy", this]
        steps = mine[0]["steps"]
        row = f"alloy, {args.samples} replicas x {steps} steps"
        if other:
            theirs = runs["alloy", other]
            ratio = median(mine, "replicas", "cpu") / median(theirs, "replicas", "cpu")
            report(row, "goal: CPU within 1.1x of the earlier build", figures(this, mine, "replicas"),
                   figures(other, theirs, "replicas"), f"{ratio:.2f}x its CPU")
        else:
            nominal = statistics.median(r["nominal"][0]["cpu"] for r in mine)
            report(row, "no earlier build given", figures(this, mine, "replicas"),
                   f"nominal run {nominal:.2f} s CPU", f"{median(mine, 'replicas', 'cpu') / nominal:.0f}x the nominal run")
    if "five" in rows:
        def times(label):
            rs = runs["five", label]
            return statistics.median(r["replicas"]["cpu"] / min(n["cpu"] for n in r["nominal"]) for r in rs), rs

        mine, rs = times(this)
        row = f"five evaluations, {args.samples} replicas"
        figure = f"{this} {median(rs, 'replicas', 'cpu'):.1f} s CPU, {mine:.0f}x the least of {NOMINAL_RUNS} nominal runs"
        if other:
            theirs, them = times(other)
            report(row, "goal: within 1.1x of the earlier build", figure,
                   f"{other} {median(them, 'replicas', 'cpu'):.1f} s CPU, {theirs:.0f}x", f"{mine / theirs:.2f}x its ratio")
        else:
            least = statistics.median(min(n["cpu"] for n in r["nominal"]) for r in rs)
            report(row, "no earlier build given", figure, f"least nominal run {least:.2f} s CPU", f"{mine:.0f}x")


def estimate_rows(args, builds, rows):
    runs = {label: [] for label in builds}
    for _ in range(args.repeat):
        for label, path in builds.items():
            runs[label].append(run_child(args, "estimate", path, cache=args.pu_cache, samples=args.estimate_samples))
    this = "this build"
    other = next((label for label in builds if label != this), None)
    mine = runs[this]
    n = args.estimate_samples

    def above(rs):
        return statistics.median(r["estimate"]["peak_kib"] - r["replicas"]["peak_kib"] for r in rs) / 1024

    def estimate(label, rs):
        return (f"{label} {median(rs, 'estimate', 'seconds'):.2f} s, {median(rs, 'estimate', 'cpu'):.2f} s CPU, "
                f"peak {above(rs):.0f} MB above the call's own")

    def ensemble(label, rs):
        return figures(label, rs, "replicas")

    if "estimate" in rows:
        row = f"get_activity_uncertainty(1, 20) after {n} Pu-241 replicas"
        goal = "goal: under 2 s, at most 100 MB above the call's peak"
        if other:
            ratio = median(runs[other], "estimate", "seconds") / median(mine, "estimate", "seconds")
            report(row, goal, estimate(this, mine), estimate(other, runs[other]), f"{ratio:.0f}x faster")
        else:
            nominal = median(mine, "nominal", "seconds")
            report(row, goal, estimate(this, mine), f"nominal run {nominal:.3f} s", "-")
    if "ensemble" in rows:
        row = f"the {n}-replica Pu-241 call"
        goal = "goal: under 20 s"
        if other:
            ratio = median(mine, "replicas", "cpu") / median(runs[other], "replicas", "cpu")
            report(row, goal, ensemble(this, mine), ensemble(other, runs[other]), f"{ratio:.2f}x its CPU")
        else:
            nominal = median(mine, "nominal", "seconds")
            report(row, goal, ensemble(this, mine), f"nominal run {nominal:.3f} s",
                   f"{median(mine, 'replicas', 'seconds') / nominal:.0f}x the nominal run")


def length_rows(args, builds):
    """The length row: each sources setting at both lengths, every run in a fresh child process."""
    cache = pathlib.Path(args.cache)
    short, long = LENGTH_YEARS
    runs = {}
    for _ in range(args.repeat):
        for sources in ("cross_sections", "all"):
            for years in LENGTH_YEARS:
                runs.setdefault((sources, years), []).append(
                    run_child(args, "length", builds["this build"], cache=cache, samples=LENGTH_REPLICAS,
                              years=years, sources=sources))
    goal = f"goal: at most 5x for {long // short}x the steps"

    def row(label, sources, key):
        a, b = runs[sources, short], runs[sources, long]
        ca, cb = median(a, key, "cpu"), median(b, key, "cpu")
        report(f"length, {label}", goal,
               f"{long} years ({b[0]['steps']} steps) {cb:.2f} s CPU",
               f"{short} year ({a[0]['steps']} steps) {ca:.2f} s CPU", f"{cb / ca:.2f}x")

    row(f"{LENGTH_REPLICAS} replicas of cross sections", "cross_sections", "replicas")
    row(f"{LENGTH_REPLICAS} replicas of every source", "all", "replicas")
    row("nominal run", "cross_sections", "nominal")


def main():
    import replica_ensemble
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rows", default="alloy,five,estimate,ensemble,length")
    p.add_argument("--repeat", type=int, default=1, help="runs of each build; medians are reported")
    p.add_argument("--baseline", default=os.environ.get("KOVA_REPLICA_BASELINE"),
                   help="PYTHONPATH of an earlier build (default $KOVA_REPLICA_BASELINE)")
    p.add_argument("--samples", type=int, default=REPLICAS)
    p.add_argument("--estimate-samples", type=int, default=ESTIMATE_REPLICAS)
    p.add_argument("--data", default=str(replica_ensemble.default_data_dir()), help="folder of public evaluations")
    p.add_argument("--cache", default=str(CACHE), help="the alloy libraries (built when absent)")
    p.add_argument("--pu-cache", default=None, help="the Pu-241 library (default: replica_ensemble.py's)")
    p.add_argument("--jobs", type=int, default=4, help="NJOY processes at once while building")
    p.add_argument("--child", help=argparse.SUPPRESS)
    p.add_argument("--library", help=argparse.SUPPRESS)
    p.add_argument("--nominal", type=int, default=1, help=argparse.SUPPRESS)
    p.add_argument("--years", type=float, default=1, help=argparse.SUPPRESS)
    p.add_argument("--sources", default="all", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child == "alloy":
        return child_alloy(args)
    if args.child == "length":
        return child_length(args)
    if args.child == "estimate":
        return child_estimate(args)
    args.pu_cache = pathlib.Path(args.pu_cache or (pathlib.Path(args.cache).parent / "pu241-ensemble"))
    rows = set(args.rows.split(","))
    data = pathlib.Path(args.data)
    endf = (data / "endf" / "decay-viii1-full").is_dir()
    builds = {"this build": os.environ.get("PYTHONPATH", "")}
    if args.baseline:
        if not (pathlib.Path(args.baseline) / "kova").is_dir():
            raise SystemExit(f"--baseline {args.baseline} holds no kova package")
        builds["earlier build"] = args.baseline
    args.repeat = max(1, args.repeat)
    if rows & {"alloy", "five", "length"}:
        if not endf and not alloy_libraries_built(pathlib.Path(args.cache)):
            print(f"skipped: alloy rows ({data / 'endf'} is absent and no library is built in {args.cache})")
        else:
            build_alloy_libraries(data, pathlib.Path(args.cache), args.jobs)
            if rows & {"alloy", "five"}:
                alloy_rows(args, builds, rows)
            if "length" in rows:
                length_rows(args, builds)
    if rows & {"estimate", "ensemble"}:
        if not endf and not replica_ensemble.cached(args.pu_cache):
            print(f"skipped: Pu-241 rows ({data / 'endf'} is absent and no library is cached in {args.pu_cache})")
        else:
            replica_ensemble.build_library(data, args.pu_cache)
            estimate_rows(args, builds, rows)


if __name__ == "__main__":
    main()
