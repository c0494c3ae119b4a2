"""What reading a library's files costs: the time of a healthy read, and what a sparse file in place of one
costs before it is refused.

Copies the example library into a temporary folder, gives its chain's decay subsection a provenance.json
that records every file's digest and size (so the subsection's files are checked against their digests as
a converted library's are), and times in a child interpreter:

- loading the chain (`TransmutationChain`, every subsection checked and read) and Co59's cross sections
  (`Nuclide.read_nuclear_data`), each the median of R reads;
- the refusal of a 4 GiB sparse file in place of decay_modes.arrow in a decay subsection without a record,
  and of energy.arrow under a version.json without sizes: the seconds until the call fails, the child's
  peak resident memory and the start of the message.

Run it on this build, and with --baseline on an earlier build's python folder for the figures beside it:

    KOVA_BUILD_DIR=build/release PYTHONPATH=build/release/python \\
        .venv/bin/python components/kova-python/bench/library_reads.py [--repeat R] [--baseline DIR]
"""
import argparse
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[3]
LIBRARY = ROOT / "examples" / "data" / "library"
SPARSE = 4 << 30

CHILD = """
import json
import resource
import statistics
import sys
import time
import kova
from kova import _core as core

kind, library, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = {}
if kind == "healthy":
    for what, read in (("chain", lambda: kova.TransmutationChain(library + "/chain")),
                       ("Co59", lambda: core.Nuclide("Co59").read_nuclear_data(library + "/xs/Co59.arrow", None))):
        times = []
        for _ in range(repeat):
            start = time.perf_counter()
            read()
            times.append(time.perf_counter() - start)
        out[what] = statistics.median(times)
else:
    start = time.perf_counter()
    try:
        if kind == "chain":
            kova.TransmutationChain(library + "/chain")
        else:
            core.Nuclide("Co59").read_nuclear_data(library + "/xs/Co59.arrow", None)
        out["said"] = "read"
    except Exception as e:
        out["said"] = str(e)[-110:]
    out["seconds"] = time.perf_counter() - start
out["peak"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps(out))
"""


def record_digests(subsection):
    files = sorted(p for p in subsection.iterdir() if p.name != "provenance.json")
    doc = {"subsection": subsection.name,
           "files": {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in files},
           "sizes": {p.name: p.stat().st_size for p in files}}
    (subsection / "provenance.json").write_text(json.dumps(doc))


def sparse_in_place(path):
    path.unlink()
    path.touch()
    os.truncate(path, SPARSE)


def run(python_dir, kind, library, repeat):
    env = dict(os.environ, PYTHONPATH=str(python_dir))
    child = subprocess.run([sys.executable, "-c", CHILD, kind, str(library), str(repeat)], capture_output=True,
                           text=True, env=env, timeout=600)
    if child.returncode != 0:
        raise SystemExit(child.stderr[-2000:])
    return json.loads(child.stdout.strip().splitlines()[-1])


def figures(python_dir, repeat, scratch):
    healthy = scratch / "healthy"
    shutil.copytree(LIBRARY, healthy)
    record_digests(healthy / "chain" / "decay")
    out = {"healthy": run(python_dir, "healthy", healthy, repeat)}
    chain = scratch / "sparse-chain"
    shutil.copytree(LIBRARY, chain)
    sparse_in_place(chain / "chain" / "decay" / "decay_modes.arrow")
    out["sparse decay_modes.arrow, no record"] = run(python_dir, "chain", chain, 1)
    xs = scratch / "sparse-xs"
    shutil.copytree(LIBRARY, xs)
    version = xs / "xs" / "Co59.arrow" / "version.json"
    doc = json.loads(version.read_text())
    doc.pop("sizes", None)
    version.write_text(json.dumps(doc))
    sparse_in_place(xs / "xs" / "Co59.arrow" / "energy.arrow")
    out["sparse energy.arrow, version.json without sizes"] = run(python_dir, "xs", xs, 1)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--baseline", type=pathlib.Path, help="the python folder of an earlier build")
    args = parser.parse_args()
    builds = {"this build": pathlib.Path(os.environ.get("PYTHONPATH", "").split(os.pathsep)[0] or ".")}
    if args.baseline:
        builds["baseline"] = args.baseline
    for name, python_dir in builds.items():
        with tempfile.TemporaryDirectory() as scratch:
            got = figures(python_dir.resolve(), args.repeat, pathlib.Path(scratch))
        healthy = got.pop("healthy")
        print(f"{name}: chain read {healthy['chain'] * 1e3:.1f} ms, Co59 read {healthy['Co59'] * 1e3:.1f} ms "
              f"(medians of {args.repeat}), peak {healthy['peak'] / 2**20:.0f} MiB")
        for case, r in got.items():
            print(f"  {case}: {r['seconds']:.2f} s, peak {r['peak'] / 2**20:.0f} MiB, said ...{r['said']}")


if __name__ == "__main__":
    main()
