"""Many-material transmutation benchmark.

Builds a small synthetic steel chain (capture, (n,p) and (n,2n) on fifteen
stable isotopes of Cr, Mn, Fe, Co, Ni and Mo, with the decay of every product)
and cross sections for its targets, then transmutes N distinct steel-like
materials (every one with its own densities) over a shared schedule of S
steps with `kova.transmute`, once on one core and once on every core.

Prints the time per material, the scaling ratio and the peak memory (resident
set, from getrusage) of each run, the memory grown per material-step, and the
memory the results object holds per material-step (the bytes malloc has
handed out with and without it).
"cores busy" is the CPU time over the wall time of the call: on a machine
shared with other work it shows how many cores the run actually had.

  python many_materials.py [--materials N] [--steps S] [--threads T] [--points P] [--alloy rich] [--repeat R]

`--alloy rich` adds titanium, vanadium, copper, zirconium, niobium and the
other molybdenum isotopes to the steel (thirty-two targets, about seventy
nuclides reached), to show how the stored results grow with the nuclides.

`--outside` adds a nuclide the chain does not hold (Cs-137, one atom in a
hundred) to every material: every step carries it unchanged, and the run
shows what that costs beside the same steel without it.

Each run is a fresh child process: the thread pool is sized from the CPU
affinity mask when Kova first runs in parallel, so the one-core run pins
itself to one CPU before importing Kova.

`--repeat R` alternates the one-core and all-core runs R times and reports
medians: on a shared or virtual machine the speed of the cores drifts from
one second to the next.  Beside the scaling it prints what the machine
itself gives at that moment: the same one-core run in as many separate
processes as there are cores, all at once, each on its own core.  Nothing
is shared between them, so threads in one process cannot scale further
than that.
"""
import argparse
import json
import math
import os
import pathlib
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import heap

ROOT = pathlib.Path(__file__).resolve().parents[3]

SYMBOL = {20: "Ca", 21: "Sc", 22: "Ti", 30: "Zn", 39: "Y", 40: "Zr", 23: "V", 24: "Cr", 25: "Mn", 26: "Fe", 27: "Co", 28: "Ni", 29: "Cu", 41: "Nb", 42: "Mo", 43: "Tc", 44: "Ru"}
Z_OF = {s: z for z, s in SYMBOL.items()}

# Stable targets with a steel-like atom share.
TARGETS = {
    "Cr50": 0.0075, "Cr52": 0.145, "Cr53": 0.0165, "Cr54": 0.004, "Mn55": 0.018,
    "Fe54": 0.04, "Fe56": 0.63, "Fe57": 0.015, "Fe58": 0.002, "Co59": 0.001,
    "Ni58": 0.068, "Ni60": 0.026, "Ni61": 0.0011, "Ni62": 0.0036, "Mo98": 0.006,
}
# Further alloying targets of the rich alloy.
RICH = {
    "Ti46": 0.0008, "Ti47": 0.0007, "Ti48": 0.007, "Ti49": 0.0005, "Ti50": 0.0005, "V51": 0.002,
    "Cu63": 0.002, "Cu65": 0.001, "Zr90": 0.0005, "Zr91": 0.0001, "Zr92": 0.0002, "Nb93": 0.001,
    "Mo92": 0.0009, "Mo94": 0.0006, "Mo95": 0.001, "Mo96": 0.001, "Mo97": 0.0006,
}
# Half-lives (s) of the radioactive products; anything else is stable here.
HALF_LIFE = {
    "V52": 224.6, "V53": 96.6, "V54": 49.8, "Cr49": 2538.0, "Cr51": 2.3935e6, "Cr55": 209.8,
    "Mn54": 2.6961e7, "Mn56": 9284.0, "Mn57": 85.4, "Mn58": 3.0, "Fe53": 510.6, "Fe55": 8.6379e7,
    "Fe59": 3.8443e6, "Co57": 2.3480e7, "Co58": 6.1223e6, "Co60": 1.6634e8, "Co61": 5940.0, "Co62": 90.0,
    "Ni57": 1.2816e5, "Ni59": 2.4e12, "Ni63": 3.194e9, "Nb98": 2.86, "Mo99": 2.3749e5, "Tc99": 6.66e12,
    "Sc46": 7.2394e6, "Sc47": 2.8934e5, "Sc48": 1.5721e5, "Sc49": 3430.8, "Sc50": 102.5, "Ti45": 11088.0,
    "Ti51": 345.6, "V50": 4.7e24, "Ni65": 9063.0, "Cu62": 580.2, "Cu64": 45721.0, "Cu66": 307.2,
    "Zn63": 2308.2, "Y90": 2.3058e5, "Y91": 5.0553e6, "Y92": 12744.0, "Y94": 1122.0, "Zr89": 2.8224e5,
    "Zr93": 5.08e13, "Zr95": 5.5319e6, "Nb91": 2.14e10, "Nb92": 1.095e15, "Nb94": 6.4e11, "Nb95": 3.0231e6,
    "Nb96": 84060.0, "Nb97": 4326.0, "Nb100": 1.5, "Mo91": 929.4, "Mo93": 1.26e11, "Mo101": 876.6,
    "Tc101": 853.2, "Tc95": 72000.0, "Tc97": 1.3e14,
}


def split(name):
    i = next(k for k, c in enumerate(name) if c.isdigit())
    return Z_OF[name[:i]], int(name[i:])


def named(z, a):
    return f"{SYMBOL[z]}{a}"


def reactions_of(target):
    z, a = split(target)
    return [("(n,gamma)", 102, named(z, a + 1), 7.0e6), ("(n,p)", 103, named(z - 1, a), -1.0e6),
            ("(n,2n)", 16, named(z, a - 1), -9.0e6)]


def decay_of(name):
    """(mode, daughter): beta- above the targets' neutron richness, electron capture below."""
    z, a = split(name)
    stable_a = [split(t)[1] for t in TARGETS if split(t)[0] == z]
    rich = not stable_a or a > max(stable_a) or (z <= 25 and a > 55)
    return ("beta-", named(z + 1, a)) if rich else ("ec/beta+", named(z - 1, a))


def build_library(folder, points):
    sys.path.insert(0, str(ROOT / "tests"))
    from _fixtures import reaction, rewrite_arrow, write_nuclide_dir

    chain = shutil.copytree(ROOT / "examples/data/library/chain", folder / "chain")
    names, modes, rows = set(TARGETS), [], []
    for target in TARGETS:
        for kind, _, product, q in reactions_of(target):
            rows.append({"nuclide": target, "type": kind, "target": product, "Q": q, "branching_ratio": 1.0})
            names.add(product)
    pending = [n for n in names if n in HALF_LIFE]
    while pending:
        parent = pending.pop()
        mode, daughter = decay_of(parent)
        modes.append({"nuclide": parent, "type": mode, "target": daughter, "branching_ratio": 1.0})
        if daughter not in names:
            names.add(daughter)
            if daughter in HALF_LIFE:
                pending.append(daughter)
    decay = [{"name": n, "half_life": HALF_LIFE.get(n), "decay_energy": 1.0e6 if n in HALF_LIFE else 0.0}
             for n in sorted(names)]
    rewrite_arrow(chain / "decay/nuclides.arrow", lambda _: decay)
    rewrite_arrow(chain / "decay/decay_modes.arrow", lambda _: modes)
    rewrite_arrow(chain / "decay/sources.arrow", lambda _: [])
    rewrite_arrow(chain / "reactions/reactions.arrow", lambda _: rows)

    # Evaluated cross sections carry thousands of points through the
    # resonances; the collapse walks all of them, so the grid is that fine.
    grid = [10.0 ** (-5.0 + 12.3 * k / (points - 1)) for k in range(points)]
    xs = {}
    rng = random.Random(7)
    for target in TARGETS:
        z, a = split(target)
        peaks = [rng.uniform(1.0, 5.0) for _ in range(4)]
        capture = [(1.0 / max(e, 1e-5) ** 0.5 + sum(1e3 / (1.0 + (60.0 * (math.log10(e) - p)) ** 2) for p in peaks))
                   for e in grid]
        charged = [0.0 if e < 2.0e6 else 0.05 * (1.0 - 2.0e6 / e) for e in grid]
        two = [0.0 if e < 1.0e7 else 0.4 * (1.0 - 1.0e7 / e) for e in grid]
        xs[target] = str(write_nuclide_dir(
            folder / "xs" / f"{target}.arrow", name=target, z=z, a=a, awr=a * 0.99, grid=grid,
            reactions=[reaction(102, {"294": capture}), reaction(103, {"294": charged}),
                       reaction(16, {"294": two})]))
    return chain, xs


def child(args):
    if args.alloy == "rich":
        TARGETS.update(RICH)
    if args.threads == 1:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[max(args.cpu, 0)]})
    import kova._core as core
    from kova.sources import Histogram

    folder = pathlib.Path(args.folder)
    chain = folder / "chain"
    xs = json.loads((folder / "xs.json").read_text())
    os.environ["PELM_CACHE_DIR"] = str(folder / "cache")
    core.set_transmutation_decay_data(str(chain))
    core.set_transmutation_reactions(str(chain))
    core.set_transmutation_fission_yields(str(chain))
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data(xs)

    spectrum = core.NeutronSource(energy=Histogram(
        [10.0 ** (k / 2.0) for k in range(15)] + [2.0e7], [1.0 + 0.1 * k for k in range(15)]))
    steps = []
    for k in range(args.steps):
        steps.append(core.Pulse(1.0e14, 86400.0, spectrum) if k % 2 == 0 else core.Cooldown(3600.0 * (k + 1)))
    schedule = core.PulseSchedule(steps)
    rng = random.Random(11)

    def material(i):
        densities = {n: 0.085 * share * rng.uniform(0.8, 1.2) for n, share in TARGETS.items()}
        if args.outside:
            densities["Cs137"] = 0.01 * sum(densities.values())
        return core.Material.from_atom_densities(densities, id=i + 1)

    materials = [material(i) for i in range(args.materials)]
    # Warm-up on a handful of materials: nuclear data and chain load once.
    core.transmute(materials[:4], schedule)
    if args.go:
        # Runs started together wait for one another before the timed call.
        pathlib.Path(f"{args.go}.{args.cpu}.ready").touch()
        while not os.path.exists(args.go):
            time.sleep(0.001)
    usage = resource.getrusage(resource.RUSAGE_SELF)
    before = usage.ru_maxrss
    start = time.perf_counter()
    results = core.transmute(materials, schedule)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    peak = after.ru_maxrss
    cpu = after.ru_utime + after.ru_stime - usage.ru_utime - usage.ru_stime
    nuclides = len(results.get_material_nuclides(1, args.steps))
    # What the results object itself holds: the bytes malloc has handed out
    # with it and without it.
    with_results = heap.in_use()
    del results
    without = heap.in_use()
    held = None if with_results is None or without is None else with_results - without
    print(json.dumps({"seconds": elapsed, "cpu_seconds": cpu, "peak_kib": peak, "grown_kib": peak - before, "nuclides": nuclides,
                      "held_bytes": held, "cpus": len(os.sched_getaffinity(0))}))


def run_child(args, folder, threads, cpu=None, go=None):
    command = [sys.executable, __file__, "--materials", str(args.materials), "--steps", str(args.steps), "--threads",
               str(threads), "--alloy", args.alloy, "--folder", str(folder)] + (["--outside"] if args.outside else [])
    if cpu is not None:
        command += ["--cpu", str(cpu)]
    if go is not None:
        command += ["--go", str(go)]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def result_of(process):
    out, _ = process.communicate()
    if process.returncode != 0:
        raise SystemExit(f"benchmark child failed with exit code {process.returncode}")
    return json.loads(out.strip().splitlines()[-1])


def machine_scaling(args, folder, cores, alone):
    """cores x (the one-core run alone) / (each of cores one-core runs at once, one per core)."""
    go = pathlib.Path(folder) / f"go-{time.monotonic_ns()}"
    processes = [run_child(args, folder, 1, cpu, go) for cpu in range(cores)]
    # Every process loads its data and warms up first; then all start at once.
    while not all(pathlib.Path(f"{go}.{cpu}.ready").exists() for cpu in range(cores)):
        if any(p.poll() not in (None, 0) for p in processes):
            break
        time.sleep(0.005)
    go.touch()
    together = [result_of(p) for p in processes]
    return cores * alone / statistics.median(r["seconds"] for r in together)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--materials", type=int, default=1000)
    p.add_argument("--steps", type=int, default=20)
    p.add_argument("--threads", type=int, default=0, help="1 for the one-core run; 0 runs both")
    p.add_argument("--points", type=int, default=20000, help="cross-section grid points per nuclide")
    p.add_argument("--alloy", choices=["steel", "rich"], default="steel")
    p.add_argument("--repeat", type=int, default=1, help="alternate the runs this many times; medians are reported")
    p.add_argument("--outside", action="store_true", help="add a nuclide the chain does not hold to every material")
    p.add_argument("--folder")
    p.add_argument("--cpu", type=int, default=-1, help=argparse.SUPPRESS)
    p.add_argument("--go", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.folder:
        child(args)
        return
    if args.alloy == "rich":
        TARGETS.update(RICH)
    with tempfile.TemporaryDirectory(prefix="kova-many-") as tmp:
        folder = pathlib.Path(tmp)
        chain, xs = build_library(folder, args.points)
        (folder / "xs.json").write_text(json.dumps(xs))
        counts = [1, len(os.sched_getaffinity(0))] if args.threads == 0 else [args.threads]
        runs = {t: [] for t in counts}
        machine = []
        for _ in range(max(1, args.repeat)):
            for threads in counts:
                runs[threads].append(result_of(run_child(args, folder, threads)))
            if len(counts) == 2:
                machine.append(machine_scaling(args, folder, max(counts), runs[1][-1]["seconds"]))
        for threads in counts:
            rs = sorted(runs[threads], key=lambda r: r["seconds"])
            r = rs[len(rs) // 2]
            per_step = r["grown_kib"] * 1024.0 / (args.materials * args.steps)
            spread = f" (of {len(rs)}: {rs[0]['seconds']:.3f} to {rs[-1]['seconds']:.3f} s)" if len(rs) > 1 else ""
            print(f"{threads} thread(s): {args.materials} materials x {args.steps} steps in {r['seconds']:.3f} s{spread}, "
                  f"{r['seconds'] / args.materials * 1e3:.3f} ms per material, "
                  f"{r['cpu_seconds'] / r['seconds']:.1f} cores busy, peak RSS {r['peak_kib'] / 1024:.0f} MiB "
                  f"({per_step:.0f} bytes per material-step grown"
                  + (f", {r['nuclides']} nuclides)" if r["nuclides"] else ")"))
            if r.get("held_bytes") is not None:
                print(f"  results hold {r['held_bytes'] / (args.materials * args.steps):.0f} bytes per material-step")
        if len(counts) == 2:
            cores = max(counts)
            ratios = sorted(a["seconds"] / b["seconds"] for a, b in zip(runs[1], runs[cores]))
            one = statistics.median(r["seconds"] for r in runs[1])
            many = statistics.median(r["seconds"] for r in runs[cores])
            print(f"scaling: {one / many:.2f}x on {cores} threads ({one / many / cores:.2f} x cores)"
                  + (f"; paired runs {ratios[0]:.2f} to {ratios[-1]:.2f}x" if len(ratios) > 1 else ""))
            print(f"machine: {cores} one-core runs in separate processes at once did {statistics.median(machine):.2f}x "
                  f"the work of one alone (of {len(machine)}: {min(machine):.2f} to {max(machine):.2f}x), "
                  f"the most any {cores} threads can reach here now")

if __name__ == "__main__":
    main()
