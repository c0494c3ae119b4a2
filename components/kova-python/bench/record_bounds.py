"""What a record of many small values costs a read.

Writes a nuclide directory whose version.json is a JSON array of N empty objects (`[{},{},...]`, depth 2,
the shape that made a reader which looks over the whole parent at every object's end take time growing as
N squared), for N from 25,000 to the 5.5 million that 16 MiB holds, then 16 MiB of empty arrays, of
numbers and of members of one object; reads each in a child interpreter (kova._core.read_nuclide_from_arrow)
and prints the seconds the read took, how far the child's peak resident set grew, how the read ended, and
between successive widths of the objects the growth exponent of the time (log t2/t1 over log N2/N1: 1 is
linear, 2 quadratic).  With --baseline, the python folder of an earlier build is timed beside this one and
the ratio of the two times is printed:

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-python/bench/record_bounds.py [--baseline DIR] [--limit S] [--repeat R]

A read still running after --limit seconds (default 60) is stopped and shown as "> S".
"""
import argparse
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests"))
from _fixtures import crowded_json, write_nuclide_dir  # noqa: E402

OBJECTS = [25_000, 50_000, 100_000, 200_000, 1_000_000, 5_592_405]
SHAPES = ["arrays", "numbers", "members"]

# The peak resident set is reset before the read (writing 5 to /proc/self/clear_refs resets VmHWM), so that
# the pages the import touched and gave back do not hide what the read takes.
CHILD = """
import json
import re
import sys
import time
import kova._core as core


def status(key):
    with open("/proc/self/status") as f:
        return int(re.search(key + r":\\s+(\\d+)", f.read()).group(1)) / 1024.0


with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
start = time.perf_counter()
try:
    core.read_nuclide_from_arrow(sys.argv[1])
    outcome = "read"
except Exception as e:
    outcome = str(e).splitlines()[0]
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "grown": status("VmHWM") - before, "outcome": outcome}))
"""


def read_once(python_path, directory, limit):
    """(seconds or None when stopped at the limit, MiB grown, outcome) of one read in a child."""
    env = dict(os.environ, PYTHONPATH=str(python_path))
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, str(directory)], capture_output=True, text=True,
                               env=env, timeout=limit)
    except subprocess.TimeoutExpired:
        return None, None, f"still running after {limit:g} s"
    if child.returncode != 0:
        return None, None, f"exit {child.returncode}: {child.stderr.strip().splitlines()[-1:]}"
    out = json.loads(child.stdout.strip().splitlines()[-1])
    return out["seconds"], out["grown"], out["outcome"]


def measure(python_path, directory, limit, repeat):
    """Median seconds (None past the limit: not tried again), largest MiB grown and the last outcome."""
    runs = []
    for _ in range(repeat):
        runs.append(read_once(python_path, directory, limit))
        if runs[-1][0] is None:
            break
    times = [t for t, _, _ in runs if t is not None]
    grown = [g for _, g, _ in runs if g is not None]
    seconds = statistics.median(times) if len(times) == len(runs) else None
    return seconds, max(grown) if grown else None, runs[-1][2]


def shown(seconds, limit):
    return f"> {limit:g}" if seconds is None else f"{seconds:.3f}"


def short(outcome):
    """The end of a refusal (the reason, not the path)."""
    return outcome if len(outcome) <= 70 else "..." + outcome[-67:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", type=pathlib.Path, help="the python folder of an earlier build")
    parser.add_argument("--limit", type=float, default=60.0)
    parser.add_argument("--repeat", type=int, default=3)
    a = parser.parse_args()
    this = pathlib.Path(os.environ.get("PYTHONPATH", str(ROOT / "build" / "release" / "python"))).resolve()
    builds = [("this build", this)] + ([("baseline", a.baseline.resolve())] if a.baseline else [])

    cases = [(f"{n:,} objects", "[" + ",".join(["{}"] * n) + "]") for n in OBJECTS]
    cases += [(f"16 MiB of {shape}", crowded_json(shape)) for shape in SHAPES]
    header = f"{'version.json':24}{'bytes':>10}"
    for name, _ in builds:
        header += f"{name + ' s':>16}{'MiB grown':>11}{'exponent':>10}"
    if a.baseline:
        header += f"{'baseline / this':>17}"
    print(header + "  outcome (this build)")
    previous = {}
    with tempfile.TemporaryDirectory(prefix="kova-records-") as tmp:
        for label, text in cases:
            directory = write_nuclide_dir(pathlib.Path(tmp) / label.replace(" ", "_").replace(",", "") / "Li6.arrow")
            (directory / "version.json").write_text(text)
            count = int(label.split()[0].replace(",", "")) if label.endswith("objects") else None
            row = f"{label:24}{len(text):>10,}"
            figures = {}
            for name, path in builds:
                seconds, grown, outcome = measure(path, directory, a.limit, a.repeat)
                figures[name] = (seconds, outcome)
                exponent = ""
                if count is not None and seconds and previous.get(name):
                    last_count, last_seconds = previous[name]
                    exponent = f"{math.log(seconds / last_seconds) / math.log(count / last_count):.2f}"
                if count is not None:
                    previous[name] = (count, seconds) if seconds else None
                row += f"{shown(seconds, a.limit):>16}{'-' if grown is None else f'{grown:.0f}':>11}{exponent:>10}"
            if a.baseline:
                mine, theirs = figures["this build"][0], figures["baseline"][0]
                ratio = f"{theirs / mine:.1f}" if mine and theirs else (f"> {a.limit / mine:.0f}" if mine else "-")
                row += f"{ratio:>17}"
            print(row + "  " + short(figures["this build"][1]), flush=True)


if __name__ == "__main__":
    main()
