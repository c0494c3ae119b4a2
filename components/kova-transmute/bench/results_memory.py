"""Results memory benchmark: what long schedules of many materials take, and where their results live.

The job is a fusion campaign: two years of 400 s pulses every 1,800 s at 1e14 n/cm2/s in a fusion-like
field on CCFE-709 (a thermal Maxwellian, a 1/E part and the 14 MeV peak), then cooling to 100 years:
70,136 steps.  Its materials are variants of an alloy:

  --alloy example  aluminium with a cobalt trace, each variant its own cobalt share, on the example
                   library (ENDF/B-VII.1 decay data, ENDF/B-VIII.1 Al-27 and Co-59 processed by NJOY);
                   about 30 nuclides reached.
  --alloy rich     the synthetic rich steel of many_materials.py (thirty-two targets, about seventy
                   nuclides reached), each variant with its own densities.

Each case runs in a fresh child process (peak memory is a property of a process) and prints:

  refuse   2,000 materials x 100,000 steps under ulimit -v 4000000: the refusal and how long it took.
  job      --variants variants over the campaign: wall time, peak resident memory (getrusage) beside
           its goal (under 2 GB), peak address space, the resident budget in force (KOVA_MEMORY_BUDGET,
           else an eighth of the memory available, at most 1 GiB), whether the compositions went to a temporary file
           and how large it was, the time to read one nuclide's whole history (Co60) for every variant
           beside its goal (under 0.2 s) the first time and again, and a check that three variants answer every getter as the
           same variants run alone in memory.
  fit      the largest batch of variants over the campaign that the pre-flight accepts under
           ulimit -v --fit-kib (the batch a refusal of --variants proposes), run: its peak memory.
  sigint   --variants variants over the campaign, sent SIGINT --sigint-after seconds into the call:
           seconds from the signal to KeyboardInterrupt and to the child's exit.

  python results_memory.py [--alloy example|rich] [--variants N] [--cases refuse,job,fit,sigint] [--fit-kib K]
"""
import argparse
import json
import math
import os
import pathlib
import random
import re
import resource
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests"))

PULSES = 35_064  # two years of one pulse every 1,800 s
COOLING = [3600.0, 86400.0, 7 * 86400.0, 30 * 86400.0, 3.15576e7, 3.15576e8, 1.57788e9, 3.15576e9]  # cumulative


def status(key):
    import re
    return int(re.search(key + r":\s+(\d+)", pathlib.Path("/proc/self/status").read_text()).group(1)) * 1024


def campaign(kova, field, pulses):
    pair = [kova.Pulse(1.0e14, 400.0, field), kova.Cooldown(1400.0)]
    steps = pair * pulses
    previous = 0.0
    for t in COOLING:
        steps.append(kova.Cooldown(t - previous))
        previous = t
    return kova.PulseSchedule(steps)


def setup(alloy, folder):
    """The library, the field and a maker of variant i."""
    import kova
    import _memory_job as job
    if alloy == "example":
        job.use_example_library(kova)

        def variant(i):
            return kova.Material({"Al27": 0.995, "Co59": 0.005 * (1.0 + 0.5 * math.sin(i))}, density=2.70,
                                 fraction_type="mass", id=i + 1, volume=1.0)
    else:
        import many_materials as mm
        mm.TARGETS.update(mm.RICH)
        chain, xs = mm.build_library(pathlib.Path(folder), 2000)
        os.environ["PELM_CACHE_DIR"] = str(pathlib.Path(folder) / "cache")
        kova.set_transmutation_decay_data(str(chain))
        kova.set_transmutation_reactions(str(chain))
        kova.set_transmutation_fission_yields(str(chain))
        kova.set_transmutation_branch_ratios(None)
        kova.set_cross_section_data(xs)

        def variant(i):
            rng = random.Random(i)
            return kova.Material.from_atom_densities(
                {n: 0.085 * share * rng.uniform(0.8, 1.2) for n, share in mm.TARGETS.items()}, id=i + 1, volume=1.0)
    return kova, job.field(), variant, job


def child(args):
    tmp = pathlib.Path(args.tmp)
    kova, field, variant, job = setup(args.alloy, tmp / "library")
    kova.transmute([variant(i) for i in range(16)], campaign(kova, field, 2))  # data loaded, threads started
    if args.limit_kib:
        resource.setrlimit(resource.RLIMIT_AS, (args.limit_kib * 1024, resource.RLIM_INFINITY))
    schedule = campaign(kova, field, args.pulses)
    out = {}
    count = args.variants
    if args.case == "sigint":
        materials = [variant(i) for i in range(count)]
        print("started", flush=True)
        try:
            kova.transmute(materials, schedule)
        except KeyboardInterrupt:
            print("raised", time.time(), flush=True)
            raise
        print("finished", flush=True)
        return
    if args.case == "fit":
        try:
            kova.transmute([variant(i) for i in range(count)], schedule)
            out["note"] = "the whole call fits"
        except MemoryError as e:
            count = int(re.search(r"batches of at most (\d+)", str(e)).group(1))
            out["refusal"] = str(e)
    start = time.perf_counter()
    try:
        results = kova.transmute([variant(i) for i in range(count)], schedule)
    except MemoryError as e:
        out.update(refused=str(e), seconds=time.perf_counter() - start)
        print(json.dumps(out))
        return
    out["seconds"] = time.perf_counter() - start
    out["variants"] = len(results.material_ids)
    mapped = [line.split() for line in pathlib.Path("/proc/self/maps").read_text().splitlines() if str(tmp) in line]
    out["file_bytes"] = sum(int(m[0].split("-")[1], 16) - int(m[0].split("-")[0], 16) for m in mapped)
    out["peak_rss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    out["peak_address_space"] = status("VmPeak")
    out["available"] = int(re.search(r"MemAvailable:\s+(\d+)", pathlib.Path("/proc/meminfo").read_text()).group(1)) * 1024
    if args.case == "job":
        # One nuclide's whole history, every variant.
        start = time.perf_counter()
        points = sum(len(results.get_nuclide_evolution(mid, "Co60")) for mid in results.material_ids)
        out["history_seconds"] = time.perf_counter() - start
        out["history_points"] = points
        start = time.perf_counter()  # again, the values and the interpreter's memory warm
        sum(len(results.get_nuclide_evolution(mid, "Co60")) for mid in results.material_ids)
        out["history_again_seconds"] = time.perf_counter() - start
        # The floor of any list of Python floats: as many made from a float64 array and let go.
        import array
        column = bytes(8 * (points // len(results.material_ids)))
        start = time.perf_counter()
        sum(len(array.array("d", column).tolist()) for _ in results.material_ids)
        out["floats_seconds"] = time.perf_counter() - start
        # Three variants answer as the same variants run alone, in memory.
        picks = [0, count // 2, count - 1]
        start = time.perf_counter()
        big = job.answers(_Only(results, {p + 1 for p in picks}))
        out["read_seconds"] = time.perf_counter() - start
        out["rss_after_reading"] = status("VmRSS")
        alone = kova.transmute([variant(p) for p in picks], schedule)
        out["same_answers"] = big == job.answers(alone)
    print(json.dumps(out))


class _Only:
    """Results seen through a subset of their material ids."""

    def __init__(self, results, ids):
        self._results, self.material_ids = results, sorted(ids)

    def __getattr__(self, name):
        return getattr(self._results, name)


def run(args, case, limit_kib=None):
    with tempfile.TemporaryDirectory(prefix="kova-results-memory-") as tmp:
        command = [sys.executable, __file__, "--child", case, "--alloy", args.alloy, "--variants", str(args.variants),
                   "--pulses", str(args.pulses), "--tmp", tmp]
        if limit_kib:
            command += ["--limit-kib", str(limit_kib)]
        env = {**os.environ, "TMPDIR": tmp}
        preexec = None
        if case == "refuse":
            command = [sys.executable, str(ROOT / "tests" / "_memory_job.py"), "call:2000:100000"]
            preexec = lambda: resource.setrlimit(resource.RLIMIT_AS, (4_000_000 * 1024, resource.RLIM_INFINITY))  # noqa: E731
        done = subprocess.run(command, capture_output=True, text=True, env=env, preexec_fn=preexec)
        if done.returncode != 0:
            return {"failed": done.returncode, "stderr": done.stderr[-2000:]}
        return json.loads(done.stdout.strip().splitlines()[-1])


def interrupt(args):
    """Seconds from SIGINT to KeyboardInterrupt and to exit of one campaign child."""
    import signal
    with tempfile.TemporaryDirectory(prefix="kova-results-memory-") as tmp:
        command = [sys.executable, __file__, "--child", "sigint", "--alloy", args.alloy, "--variants",
                   str(args.variants), "--pulses", str(args.pulses), "--tmp", tmp]
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env={**os.environ, "TMPDIR": tmp})
        assert child.stdout.readline().strip() == "started"
        time.sleep(args.sigint_after)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate()
        exited = time.time()
        raised = [float(line.split()[1]) for line in out.splitlines() if line.startswith("raised")]
        return {"raised": raised[0] - sent if raised else None, "exited": exited - sent,
                "keyboard_interrupt": "KeyboardInterrupt" in err, "returncode": child.returncode}


def gb(x):
    return f"{x / 1e9:.2f} GB"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--alloy", choices=["example", "rich"], default="example")
    p.add_argument("--variants", type=int, default=200)
    p.add_argument("--pulses", type=int, default=PULSES)
    p.add_argument("--cases", default="refuse,job,fit,sigint")
    p.add_argument("--fit-kib", type=int, default=8_000_000)
    p.add_argument("--sigint-after", type=float, default=3.0)
    p.add_argument("--child", choices=["job", "fit", "sigint"])
    p.add_argument("--tmp")
    p.add_argument("--limit-kib", type=int)
    args = p.parse_args()
    if args.child:
        args.case = args.child
        child(args)
        return
    steps = 2 * args.pulses + len(COOLING)
    for case in args.cases.split(","):
        if case == "refuse":
            [r] = run(args, "refuse")
            print(f"refuse: 2000 materials x 100000 steps under ulimit -v 4000000, refused in {r['seconds']:.3f} s:\n"
                  f"  MemoryError: {r.get('refused')}")
        elif case == "job":
            r = run(args, "job")
            if "failed" in r or "refused" in r:
                print(f"job: {r}")
                continue
            where = f"compositions in a temporary file of {gb(r['file_bytes'])}" if r["file_bytes"] else "in memory"
            budget = os.environ.get("KOVA_MEMORY_BUDGET") or (
                f"{gb(min(r['available'] / 8, 2**30))} (an eighth of the {gb(r['available'])} available, at most 1 GiB)")
            print(f"job ({args.alloy}): {r['variants']} variants x {steps} steps in {r['seconds']:.1f} s, {where} "
                  f"(budget {budget}); peak RSS {gb(r['peak_rss'])} (goal: under 2 GB), peak address space "
                  f"{gb(r['peak_address_space'])}")
            print(f"  one nuclide's history (Co60) of every variant read in {r['history_seconds']:.3f} s, "
                  f"{r['history_seconds'] / r['history_points'] * 1e9:.1f} ns a point over {r['history_points']} "
                  f"points (goal: under 0.2 s), {r['history_again_seconds']:.3f} s read again; CPython makes and drops as many floats from a float64 array in "
                  f"{r['floats_seconds']:.3f} s")
            print(f"  three variants read back in {r['read_seconds']:.1f} s (RSS after {gb(r['rss_after_reading'])}), "
                  f"{'the same answers as' if r['same_answers'] else 'OTHER ANSWERS THAN'} when run alone in memory")
        elif case == "fit":
            r = run(args, "fit", args.fit_kib)
            if "failed" in r or "refused" in r:
                print(f"fit: {r}")
                continue
            print(f"fit ({args.alloy}) under ulimit -v {args.fit_kib}: the refusal of {args.variants} variants proposed "
                  f"batches of {r['variants']}; that batch over {steps} steps ran in {r['seconds']:.1f} s with peak RSS "
                  f"{gb(r['peak_rss'])} and peak address space {gb(r['peak_address_space'])}")
            if r.get("refusal"):
                print(f"  MemoryError: {r['refusal']}")
        elif case == "sigint":
            r = interrupt(args)
            raised = "never raised" if r["raised"] is None else f"raised KeyboardInterrupt {r['raised']:.3f} s"
            print(f"sigint ({args.alloy}): {args.variants} variants x {steps} steps, SIGINT {args.sigint_after:g} s "
                  f"into the call: {raised} after it, the process exited after {r['exited']:.3f} s "
                  f"(exit status {r['returncode']}, KeyboardInterrupt in its stderr: {r['keyboard_interrupt']})")


if __name__ == "__main__":
    main()
