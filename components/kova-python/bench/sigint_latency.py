"""How fast long calls answer Ctrl-C.

Runs each long call of tests/test_interrupt.py in a child interpreter, sends it
SIGINT `--delay` seconds after the call has started (the case's own delay by
default) and prints, per case, the seconds from SIGINT until the child raised
KeyboardInterrupt and until it had exited (interpreter teardown included):
median and largest over `--repeat` runs.

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-python/bench/sigint_latency.py [--repeat R] [--delay S] [CASE...]

The NJOY and the transmutation-library cases need the shared evaluations
(KOVA_SHARED_DATA_DIR, default ../shared/data beside the checkout) and NJOY.
"""
import argparse
import importlib.util
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests"))
_spec = importlib.util.spec_from_file_location("test_interrupt", ROOT / "tests" / "test_interrupt.py")
cases = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(cases)


def child_code(setup, call):
    return cases.DEFAULT_SIGINT + textwrap.dedent(setup) + textwrap.dedent(f"""
import time
print("started", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("raised", time.time(), flush=True)
    raise
print("finished", flush=True)
""")


def data_server(program):
    server = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True)
    return server, f"http://127.0.0.1:{int(server.stdout.readline())}"


def prepare(case, work, endf):
    """(code, args, extra environment) of one run of `case`, or None when its data is missing."""
    if case.kind == "transmute":
        library = work / "library"
        shutil.copytree(cases.EXAMPLE_LIBRARY, library)
        return child_code(cases.TRANSMUTE_PRELUDE + case.setup, case.call), [library], {}
    if case.kind == "download":
        return child_code(case.setup, case.call), [], {"PELM_CACHE_DIR": str(work / "cache")}
    if not endf.is_dir():
        return None
    if case.kind == "njoy":
        njoy = cases.njoy_program()
        if njoy is None or not (endf / cases.COPPER_65).is_file():
            return None
        library = work / "xs"
        cases.write_nuclide_dir(library / "Cu65.arrow", name="Cu65", z=29, a=65, awr=64.45)
        return child_code(case.setup, case.call), [endf / cases.COPPER_65, library, njoy], {}
    shutil.copytree(cases.EXAMPLE_LIBRARY / "chain", work / "chain")
    return child_code(case.setup, case.call), [endf, work / "chain"], {}


def run_once(code, args, env, delay):
    """Seconds from SIGINT to KeyboardInterrupt in the child, and to its exit."""
    child = subprocess.Popen([sys.executable, "-c", code, *map(str, args)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, **env),
                             start_new_session=True)
    try:
        if child.stdout.readline().strip() != "started":
            raise SystemExit(f"the child did not start: {child.communicate()[1][-2000:]}")
        time.sleep(delay)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=600)
        exited = time.time() - sent
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
    raised = [float(line.split()[1]) - sent for line in out.splitlines() if line.startswith("raised")]
    if not raised:
        raise SystemExit("the call was not interrupted (it ran to its end)")
    return raised[0], exited


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--delay", type=float, default=None, help="seconds before SIGINT (default: the case's)")
    parser.add_argument("case", nargs="*", help="cases to run (default: all)")
    a = parser.parse_args()
    shared = pathlib.Path(os.environ.get("KOVA_SHARED_DATA_DIR", ROOT.parent / "shared" / "data"))
    endf = shared / "endf"
    print(f"{'case':36}{'to KeyboardInterrupt (s)':>28}{'to exit (s)':>24}")
    print(f"{'':36}{'median':>14}{'largest':>14}{'median':>12}{'largest':>12}")
    for name, case in cases.CASES.items():
        if a.case and name not in a.case:
            continue
        raised, exited = [], []
        for _ in range(a.repeat):
            with tempfile.TemporaryDirectory(prefix="kova-sigint-") as tmp:
                server = None
                prepared = prepare(case, pathlib.Path(tmp), endf)
                if prepared is None:
                    break
                code, args, env = prepared
                if case.kind == "download":
                    server, address = data_server(case.server)
                    args = [address]
                try:
                    r, e = run_once(code, args, env, case.delay if a.delay is None else a.delay)
                finally:
                    if server:
                        server.kill()
                        server.communicate()
            raised.append(r)
            exited.append(e)
        if not raised:
            print(f"{name:36}  skipped: its data or NJOY is missing")
            continue
        print(f"{name:36}{statistics.median(raised):14.3f}{max(raised):14.3f}"
              f"{statistics.median(exited):12.3f}{max(exited):12.3f}")


if __name__ == "__main__":
    main()
