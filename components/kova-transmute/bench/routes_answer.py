"""The production-route answer of a chain of wide fan-out, as Python gets it, beside an earlier build of Kova.

The chain of tests/test_production_routes.py with Co-60 decaying to Co-58 by 995 modes and Co-58 to Fe-58
by 1,000 (`--modes`), after a day's irradiation of Co-59 and Li-6: get_production_routes(1, "Fe58", 0,
decay_depth=3) answers 996,000 routes (995 x 1,000 through Co-60, 1,000 through Co-58 alone).  Rows, each
measured in fresh child processes:

  answer   the call's wall time and CPU, and how far it raised the peak resident set (ru_maxrss) above the
           process's own before it: medians over `--repeat` runs;
  ctrl-c   SIGINT sent at a quarter, a half, three quarters and nine tenths of the quickest run's time:
           the seconds until KeyboardInterrupt was raised, the largest over those moments (the later ones
           fall while the answer is made into Python objects, after the search).

  KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python .venv/bin/python \\
      components/kova-transmute/bench/routes_answer.py [--baseline PYTHONPATH] [--repeat R] [--modes 995,1000]

The earlier build is `--baseline`, else $KOVA_ROUTES_BASELINE: the folder holding its `kova` package (a
build tree's `python` folder).  The chain comes from this build's kova-chain-fixture ($KOVA_BUILD_DIR,
else build/release).
"""
import argparse
import importlib.util
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
TESTS = ROOT / "tests"
# When SIGINT is sent, as shares of the call's median time.
MOMENTS = (0.25, 0.5, 0.75, 0.9)


def ask(res):
    """The user's call: the routes of Fe58 in the step, up to three decays deep."""
    return res.get_production_routes(1, "Fe58", 0, decay_depth=3)


def prepared(library, work):
    """In a child: the fanned library's transmutation results, its first answer's start-up done."""
    sys.path.insert(0, str(TESTS))
    from test_production_routes import run, use_library

    work = pathlib.Path(work)
    os.environ["PELM_CACHE_DIR"] = str(work / "cache")
    use_library(pathlib.Path(library), work / "xs")
    res = run(1.0)
    res.get_production_routes(1, "Fe58", 0, decay_depth=1)
    return res


def child(args):
    """In a child: the call's wall time, CPU and the peak resident set it raised, as a JSON line."""
    res = prepared(args.library, args.work)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start, cpu = time.perf_counter(), time.process_time()
    routes = ask(res)
    print(json.dumps({"routes": len(routes), "seconds": time.perf_counter() - start, "cpu": time.process_time() - cpu,
                      "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before}))


def answer(pythonpath, library, work):
    done = subprocess.run([sys.executable, __file__, "--child", "answer", "--library", str(library), "--work",
                           str(work)], capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=pythonpath))
    if done.returncode != 0 or not done.stdout.strip():
        raise SystemExit(f"the child failed: {done.stderr[-3000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def sigint_latency():
    """components/kova-python/bench/sigint_latency.py, whose children are interrupted as these are."""
    spec = importlib.util.spec_from_file_location("sigint_latency", ROOT / "components/kova-python/bench/sigint_latency.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def interrupted(latency, pythonpath, library, work, delay):
    """Seconds from SIGINT, sent `delay` seconds after the call started, to KeyboardInterrupt; None when the
    call finished first."""
    setup = f"""
import sys
sys.path.insert(0, {str(HERE)!r})
from routes_answer import ask, prepared
res = prepared(sys.argv[1], sys.argv[2])
"""
    try:
        raised, _ = latency.run_once(latency.child_code(setup, "ask(res)"), [library, work],
                                     {"PYTHONPATH": pythonpath}, delay)
    except SystemExit as e:
        if "not interrupted" in str(e):
            return None
        raise
    return raised


def report(row, figure, peer, ratio):
    print(f"{row}: {figure}; {peer}; {ratio}", flush=True)
    print(f"summary: {row} | {figure} | {peer} | {ratio}", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--baseline", default=os.environ.get("KOVA_ROUTES_BASELINE"),
                   help="PYTHONPATH of an earlier build (default $KOVA_ROUTES_BASELINE)")
    p.add_argument("--repeat", type=int, default=3, help="runs of each build; medians are reported")
    p.add_argument("--modes", default="995,1000", help="Co-60's and Co-58's decay modes")
    p.add_argument("--child", choices=["answer"], help=argparse.SUPPRESS)
    p.add_argument("--library", help=argparse.SUPPRESS)
    p.add_argument("--work", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        return child(args)
    builds = {"this build": os.environ.get("PYTHONPATH", "")}
    if args.baseline:
        if not (pathlib.Path(args.baseline) / "kova").is_dir():
            raise SystemExit(f"--baseline {args.baseline} holds no kova package")
        builds["earlier build"] = args.baseline
    fixture = pathlib.Path(os.environ.get("KOVA_BUILD_DIR", ROOT / "build" / "release")) / "components/kova/kova-chain-fixture"
    if not fixture.is_file():
        print(f"skipped: {fixture} is not built (scripts/build.sh builds it with the tests)")
        return
    sys.path.insert(0, str(TESTS))
    from test_production_routes import fan, fanned_decays, write_template

    co60, co58 = (int(m) for m in args.modes.split(","))
    latency = sigint_latency()
    figures = {}
    with tempfile.TemporaryDirectory(prefix="kova-routes-") as tmp:
        work = pathlib.Path(tmp)
        library = fan(write_template(fixture, work / "lib"), fanned_decays(co60, co58))
        for label, pythonpath in builds.items():
            runs = [answer(pythonpath, library, work / f"{label}-{i}") for i in range(max(1, args.repeat))]
            seconds = statistics.median(r["seconds"] for r in runs)
            # The moments are shares of the quickest run, so that on a busy machine, where one run may take
            # twice as long as the next, the signal still falls within the call.
            quickest = min(r["seconds"] for r in runs)
            latencies = [interrupted(latency, pythonpath, library, work / f"{label}-sigint-{m}", m * quickest)
                         for m in MOMENTS]
            figures[label] = {"routes": runs[0]["routes"], "seconds": seconds,
                              "cpu": statistics.median(r["cpu"] for r in runs),
                              "peak_mb": statistics.median(r["peak_kib"] for r in runs) / 1024,
                              "latencies": latencies}
            moments = ", ".join(f"{m:.0%}" for m in MOMENTS)
            waits = ", ".join("none (the call finished first)" if s is None else f"{s:.2f}" for s in latencies)
            print(f"{label}: {runs[0]['routes']} routes in {seconds:.2f} s ({figures[label]['cpu']:.2f} s CPU), "
                  f"peak resident set +{figures[label]['peak_mb']:.0f} MB; Ctrl-C sent at {moments} of the quickest run "
                  f"answered in {waits} s", flush=True)
    now, earlier = figures["this build"], figures.get("earlier build")
    row = f"production routes, {now['routes']} of them"

    def latest(f):
        return max((s for s in f["latencies"] if s is not None), default=float("nan"))

    for name, figure, of in (("time", "{:.2f} s", lambda f: f["seconds"]),
                             ("peak memory", "+{:.0f} MB", lambda f: f["peak_mb"]),
                             ("Ctrl-C, largest wait", "{:.2f} s", latest)):
        peer = f"earlier build {figure.format(of(earlier))}" if earlier else "-"
        ratio = f"{of(now) / of(earlier):.2f}" if earlier and of(earlier) else "-"
        report(f"{row}: {name}", figure.format(of(now)), peer, ratio)


if __name__ == "__main__":
    main()
