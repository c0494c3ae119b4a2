"""Transmutation jobs for the memory tests, run in child processes under resource limits.

A job transmutes aluminium with a cobalt trace (the example library: ENDF/B-VIII.1 Al-27 and Co-59)
over a pulsed schedule in a fusion-like field on CCFE-709.  Run as a script, it prints one JSON line
(the outcome of the steps named on the command line); `answers` digests everything the results
answer, so that a run on disk and one in memory can be compared from two processes.

  python _memory_job.py [--data-room BYTES] [--as-room BYTES] STEP...

STEP is `call:MATERIALS:STEPS` (a call; a MemoryError is reported, not raised), `advised:STEPS`
(a call of as many materials as the last refusal's batch advice allows) or `pickle` (the last
results through pickle).  The room options lower the soft RLIMIT_DATA / RLIMIT_AS to what the process
uses after a warm-up call plus BYTES.
"""
import argparse
import array
import hashlib
import json
import math
import pathlib
import pickle
import re
import resource
import sys
import time

import kova
from _fixtures import use_example_library


def field():
    """A thermal Maxwellian, a 1/E part and a 14 MeV peak on CCFE-709 (shares of the flux per group)."""
    edges = kova.group_structure("CCFE-709")
    kt = 0.0253

    def share(lo, hi):
        thermal = (1.0 + lo / kt) * math.exp(-lo / kt) - (1.0 + hi / kt) * math.exp(-hi / kt)
        lo_e, hi_e = max(lo, 5 * kt), min(hi, 1.2e7)
        slowing = math.log(hi_e / lo_e) if hi_e > lo_e else 0.0
        peak = 1.0 if lo <= 1.41e7 < hi else 0.0
        return 0.1 * thermal + 0.45 * slowing / math.log(1.2e7 / (5 * kt)) + 0.45 * peak

    values = [share(lo, hi) for lo, hi in zip(edges[:-1], edges[1:])]
    return kova.NeutronSource(energy=kova.sources.Histogram(edges, values))


def schedule(steps):
    """400 s pulses at 1e14 n/cm2/s every 1,800 s."""
    pair = [kova.Pulse(1.0e14, 400.0, field()), kova.Cooldown(1400.0)]
    return kova.PulseSchedule((pair * (steps // 2 + 1))[:steps])


def materials(count):
    return [kova.Material({"Al27": 0.995, "Co59": 0.005 * (1.0 + 1e-4 * i)}, density=2.70, fraction_type="mass",
                          id=i + 1, volume=1.0) for i in range(count)]


def answers(results):
    """A digest of what every getter of the stepped compositions answers, for every material."""
    h = hashlib.sha256()
    last = results.num_steps
    for mid in sorted(results.material_ids):
        names = sorted(set(results.get_material_nuclides(mid, 0)) | set(results.get_material_nuclides(mid, last)))
        for name in names:
            h.update(array.array("d", results.get_nuclide_evolution(mid, name)).tobytes())
            h.update(repr([results.get_nuclide_density(mid, name, k) for k in (0, 1, last // 2, last)]).encode())
        for k in (0, 1, 2, last // 3, last):
            h.update(repr(sorted(results.get_material(mid, k).get_atoms_per_barn_cm().items())).encode())
            h.update(repr(results.get_material_nuclides(mid, k)).encode())
        h.update(repr(results.get_production_routes(mid, "Co60", last - 1)).encode())
        h.update(repr(results.get_reaction_rates(mid, 0)).encode())
    return h.hexdigest()


def status(key):
    return int(re.search(key + r":\s+(\d+)", pathlib.Path("/proc/self/status").read_text()).group(1)) * 1024


def mapped_from(folder):
    """Lines of this process's memory map that map a file of `folder`."""
    return [line for line in pathlib.Path("/proc/self/maps").read_text().splitlines() if str(folder) in line]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--data-room", type=int)
    p.add_argument("--as-room", type=int)
    p.add_argument("--tmp")
    p.add_argument("steps", nargs="+")
    args = p.parse_args()
    use_example_library(kova)
    # The data loaded and every thread of the pool started, as in a session.
    kova.transmute(materials(64), schedule(20))
    if args.data_room is not None:
        resource.setrlimit(resource.RLIMIT_DATA, (status("VmData") + args.data_room, resource.RLIM_INFINITY))
    if args.as_room is not None:
        resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + args.as_room, resource.RLIM_INFINITY))
    out = []
    results = refusal = None
    for step in args.steps:
        kind, *numbers = step.split(":")
        if kind == "advised":
            numbers = [re.search(r"batches of at most (\d+)", refusal).group(1)] + numbers
            kind = "call"
        if kind == "call":
            count, steps = int(numbers[0]), int(numbers[1])
            start = time.perf_counter()
            try:
                results = kova.transmute(materials(count), schedule(steps))
                out.append({"ran": len(results.material_ids), "answers": answers(results),
                            "mapped": len(mapped_from(args.tmp)) if args.tmp else 0})
            except MemoryError as e:
                refusal = str(e)
                out.append({"refused": refusal})
            out[-1]["seconds"] = time.perf_counter() - start
            out[-1]["address_space"] = status("VmSize")
        elif kind == "pickle" and results is not None:
            start = time.perf_counter()
            resource.setrlimit(resource.RLIMIT_DATA, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            copy = pickle.loads(pickle.dumps(results))
            out.append({"answers": answers(copy), "seconds": time.perf_counter() - start})
        elif kind == "release":
            results = None
            out.append({"mapped": len(mapped_from(args.tmp))})
    print(json.dumps(out))


if __name__ == "__main__":
    main()
