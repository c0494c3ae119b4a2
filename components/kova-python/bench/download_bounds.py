"""What a data server that never ends its answers costs a download.

Serves the example library's cross sections from a loopback data server (tests/test_download_checks.py)
whose whole-file answers of a file run on without end (a Content-Length of 2^40, no length, or chunked),
and runs in a child interpreter a transmutation of a cobalt-aluminium alloy whose two nuclides download
in parallel.  Prints, per fault, the seconds the call took, the child's peak resident memory and how the
call ended (refused, or the results of a healthy server):

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-python/bench/download_bounds.py [--repeat R]
"""
import argparse
import importlib.util
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests"))
_spec = importlib.util.spec_from_file_location("test_download_checks", ROOT / "tests" / "test_download_checks.py")
checks = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checks)

CHILD = """
import sys
import warnings
import kova
from kova.sources import Histogram

root, chain = sys.argv[1:3]
kova.set_data_server(root)
for setter in (kova.set_transmutation_decay_data, kova.set_transmutation_reactions,
               kova.set_transmutation_fission_yields):
    setter(chain)
kova.set_transmutation_branch_ratios(None)
kova.set_cross_section_data("endf-b8.1")
field = kova.NeutronSource(energy=Histogram([1e-5, 1.0, 1e5, 2e7], [0.3, 0.3, 0.4]))
material = kova.Material({"Co59": 0.5, "Al27": 0.5}, density=5.0, id=1, volume=1.0)
schedule = kova.PulseSchedule([kova.Pulse(1e14, (1, "d"), field), kova.Cooldown((1, "d"))])
try:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        material.transmute(schedule)
    print("results")
except Exception as e:
    print("refused:", str(e).splitlines()[0][:160])
"""

FAULTS = {
    "healthy server": {},
    "energy.arrow, Content-Length 2^40": {"endless": {"energy.arrow": "announced"}},
    "energy.arrow, no length": {"endless": {"energy.arrow": "unannounced"}},
    "energy.arrow, chunked": {"endless": {"energy.arrow": "chunked"}},
    "version.json, no length": {"endless": {"version.json": "unannounced"}},
}


def run_once(server, fault, work):
    server.healthy()
    for name, value in fault.items():
        setattr(server, name, value)
    env = dict(os.environ, PELM_CACHE_DIR=str(work / "cache"))
    start = time.monotonic()
    child = subprocess.Popen([sys.executable, "-c", CHILD, server.root(), str(checks.LIBRARY / "chain")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    out = child.stdout.read().strip().splitlines()
    child.stdout.close()
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss / 1024.0, out[-1] if out else f"exit {child.returncode}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    a = parser.parse_args()
    server = checks.DataServer()
    try:
        print(f"{'fault':38}{'seconds (median, largest)':>28}{'peak RSS MiB (largest)':>25}  outcome")
        for name, fault in FAULTS.items():
            times, peaks, outcome = [], [], ""
            for _ in range(a.repeat):
                with tempfile.TemporaryDirectory(prefix="kova-bounds-") as tmp:
                    seconds, peak, outcome = run_once(server, fault, pathlib.Path(tmp))
                times.append(seconds)
                peaks.append(peak)
            print(f"{name:38}{statistics.median(times):14.2f}{max(times):14.2f}{max(peaks):25.0f}  {outcome[:90]}")
    finally:
        server.close()


if __name__ == "__main__":
    main()
