"""Activation of a batch of materials spread over worker processes: a Dask cluster, or a local pool.

A machine model activated voxel by voxel means one material per voxel, 1e5 to 1e6 of them.  The
materials are independent, so the batch is cut into chunks and each chunk is one task: the task
sends its Materials and the PulseSchedule to a worker (Kova's value classes pickle), the worker points
Kova at the nuclear-data library, transmutes the chunk in one kova.transmute call (which itself runs
the materials in parallel on the worker's cores) and sends back the numbers asked for.  Results are
reduced on the worker: only plain numbers travel back.

    .venv/bin/python examples/batch.py                      # a local process pool
    .venv/bin/python examples/batch.py --engine dask        # a Dask LocalCluster (pip install "dask[distributed]")
    .venv/bin/python examples/batch.py --engine dask --scheduler tcp://host:8786   # an existing cluster

Dask is an optional extra of this example only (examples/requirements-dask.txt), not a dependency of
Kova.  On a cluster every worker needs Kova installed and the library at the same path (a shared file
system, or copy it to each node first).
"""

import argparse
import concurrent.futures
import multiprocessing
import pathlib
import sys

import kova

HERE = pathlib.Path(__file__).resolve().parent
LIBRARY = HERE / "data" / "library"
sys.path.insert(0, str(HERE))
CROSS_SECTIONS = ("Co59", "Al27")


def use_library(library):
    chain = str(pathlib.Path(library) / "chain")
    kova.set_transmutation_decay_data(chain)
    kova.set_transmutation_reactions(chain)
    kova.set_transmutation_fission_yields(chain)
    kova.set_transmutation_branch_ratios(chain)
    kova.set_cross_section_data({n: str(pathlib.Path(library) / "xs" / f"{n}.arrow") for n in CROSS_SECTIONS})


def materials(n):
    """n aluminium voxels whose cobalt impurity rises from 0.01 % to 1 % by mass."""
    out = []
    for i in range(n):
        cobalt = 1e-4 * 100 ** (i / max(n - 1, 1))
        out.append(kova.Material({"Al27": 1 - cobalt, "Co59": cobalt}, density=2.70, fraction_type="mass",
                                 id=i + 1, volume=1.0))
    return out


def schedule():
    from demo import fusion_like_spectrum  # examples/demo.py

    field = kova.NeutronSource(energy=kova.sources.Histogram(*fusion_like_spectrum()))
    return kova.PulseSchedule([kova.Pulse(1e13, (30, "d"), field), kova.Cooldown((1, "a"))])


def activate_chunk(library, chunk, steps):
    """One task: {material id: (activity in Bq, decay heat in W)} at the end of the schedule."""
    use_library(library)
    results = kova.transmute(chunk, steps)
    out = {}
    for m in chunk:
        final = results.get_final_material(m.id)
        out[m.id] = (final.activity(), final.decay_heat())
    return out


def chunks(items, size):
    return [items[i:i + size] for i in range(0, len(items), size)]


def run_batch(batch, steps, library=LIBRARY, engine="processes", workers=2, chunk_size=16, scheduler=None):
    tasks = chunks(batch, chunk_size)
    merged = {}
    if engine == "dask":
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            raise SystemExit('the dask engine needs Dask: pip install "dask[distributed]"') from None
        cluster = None if scheduler else LocalCluster(n_workers=workers, threads_per_worker=1, processes=True)
        with Client(scheduler or cluster) as client:
            futures = client.map(activate_chunk, [str(library)] * len(tasks), tasks, [steps] * len(tasks), pure=False)
            for part in client.gather(futures):
                merged.update(part)
        if cluster is not None:
            cluster.close()
    else:
        # Fresh interpreters ("spawn"): forking a process whose native thread pools run is not safe.
        spawn = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=spawn) as pool:
            for part in pool.map(activate_chunk, [str(library)] * len(tasks), tasks, [steps] * len(tasks)):
                merged.update(part)
    return merged


def main(argv=None):
    parser = argparse.ArgumentParser(description="Activate a batch of materials over worker processes.")
    parser.add_argument("--engine", choices=["processes", "dask"], default="processes")
    parser.add_argument("--scheduler", default=None, help="address of a running Dask scheduler")
    parser.add_argument("--materials", type=int, default=64)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--library", default=str(LIBRARY))
    args = parser.parse_args(argv)
    activity = run_batch(materials(args.materials), schedule(), args.library, args.engine, args.workers,
                         scheduler=args.scheduler)
    for mid in sorted(activity)[:: max(len(activity) // 8, 1)]:
        print(f"material {mid:4d}: {activity[mid][0]:.4g} Bq, {activity[mid][1]:.4g} W after a year of cooling")
    return 0


if __name__ == "__main__":
    sys.exit(main())
