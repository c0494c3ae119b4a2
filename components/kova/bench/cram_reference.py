"""One CRAM48 step on the burn-up matrix of a whole decay sublibrary: Kova
next to its peers, on a free machine and on a busy one.

The peers, each run on the same matrix, N0 and step length:

- SciPy: the incomplete partial-fraction form of CRAM48 (M. Pusa, Nucl. Sci.
  Eng. 182 (2016)) with one SciPy sparse LU (SuperLU) per pole:

      y_0 = N0,  y_i = y_{i-1} + 2 Re(alpha_i (A dt - theta_i I)^-1 y_{i-1}),
      N(dt) = alpha_0 y_24;

- OpenMC: openmc.deplete.cram.CRAM48(A, N0, dt), where the module can be
  imported (it is skipped, and said so, where it cannot).

Everything is timed in alternation within each round, so the ratios see the
same machine load: Kova on one thread, on all cores and on one thread again
(the two one-core processes show how much the same step varies from one
process to the next), the peers on one thread (SuperLU factorises on one
thread; the script runs with the BLAS libraries on one thread too), each
where the system puts it.  Each round is run
twice: with the machine as it is ("free"), and with one spinning process per
core started beside it ("busy"), stopped at the end of the round.  Kova's
figures are the median step of one process that steps `--repeats` times
after a first step; the first step, which also makes what later steps with
the same pattern reuse (the split into blocks, the orders of elimination, the
compiled eliminations), is shown apart, next to the peers' step (they have
no such first step).  The context switches are those of the whole Kova
process (voluntary and not), per step.

With `--baseline PROGRAM` an earlier build of kova-cram-decay-bench is timed
beside the current one, in the same rounds, so a change can be shown before
and after.

The kernel line times the factorisation and the solves of the largest block
on one core against that core's own fused multiply-add peak (the complex
multiply-adds of 24 factorisations and 24 solves, four real multiply-adds
each, at the measured peak).

Usage: cram_reference.py <kova-cram-decay-bench> <decay directory> [work directory]
           [--rounds R] [--repeats K] [--cache] [--baseline PROGRAM] [--no-busy]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy
import scipy.sparse as sp
import scipy.sparse.linalg as spla

ALPHA_0 = 2.258038182743983e-47
# (Re alpha, Im alpha, Re theta, Im theta), Pusa (2016), order 48.
COEFFICIENTS = [
    (638.7380733878774, -674.3912502859256, -44.65731934165702, 62.33225190695437),
    (190.989617906573, -397.3203432721332, -5.284616241568964, 40.57499381311059),
    (423.6195226571914, -2041.233768918671, -8.867715667624458, 43.25515754166724),
    (464.5770595258726, -1652.917287299683, 3.493013124279215, 32.81615453173585),
    (776.5163276752432, -17836.17639907328, 15.64102508858634, 15.58061616372237),
    (1907.115136768522, -58870.68595142284, 17.42097597385893, 10.7662930571442),
    (2909.892685603256, -9953.25534551456, -28.34466755180654, 54.92841024648724),
    (194.477220662045, -1427.131226068449, 16.61569367939544, 13.16994930024688),
    (138279.9786972332, -3256885.197214938, 8.011836167974721, 27.8023211130941),
    (5628.442079602433, -29242.84515884309, -2.056267541998229, 37.94824788914354),
    (215.168128379422, -1121.774011188224, 14.49208170441839, 17.99988210051809),
    (1324.72024051442, -63700.88443140973, 18.53807176907916, 5.974332563100539),
    (16175.48476343347, -1008798.413156542, 9.932562704505182, 25.32823409972962),
    (111.2729040439685, -88.37109731680418, -22.44223871767187, 51.79633600312162),
    (107.4624783191125, -145.724611640818, 0.8590014121680897, 35.3645619429435),
    (88.35727765158191, -63.8828618841936, -12.86192925744479, 46.00304902833652),
    (93.54078136054179, -219.5424319460237, 11.64596909542055, 22.87153304140217),
    (94.18142823531574, -671.9055740098034, 18.06076684783089, 8.36820058009982),
    (104.0012390717851, -169.3747595553868, 5.870672154659249, 30.29700159040121),
    (68.61882624343235, -11.77598523430493, -35.42938819659747, 58.34381701800013),
    (87.66654491283722, -4596.464999363902, 19.0132348906025, 1.194282058271408),
    (105.600761938965, -1738.294585524067, 18.85508331552577, 3.583428564427879),
    (77.38987569039419, -43.11715386228984, -17.34689708174982, 48.83941101108207),
    (104.1366366475571, -277.7743732451969, 13.1628423712519, 20.42951874827759),
]


def read_matrix(path):
    with open(path) as f:
        lines = [line for line in f if not line.startswith("%")]
    n, count, dt = lines[0].split()
    n, count, dt = int(n), int(count), float(dt)
    trip = np.loadtxt(lines[1 : 1 + count], dtype=np.float64, ndmin=2)
    n0 = np.array([float(v) for v in lines[1 + count : 1 + count + n]])
    rows = trip[:, 0].astype(np.int64)
    cols = trip[:, 1].astype(np.int64)
    a = sp.csc_matrix((trip[:, 2], (rows, cols)), shape=(n, n))  # duplicates add up
    a.sum_duplicates()
    return a, n0, dt


def scipy_cram48(a, n0, dt):
    adt = (a * dt).tocsc().astype(np.complex128)
    eye = sp.identity(a.shape[0], dtype=np.complex128, format="csc")
    y = n0.astype(np.float64).copy()
    for alpha_re, alpha_im, theta_re, theta_im in COEFFICIENTS:
        # Diagonal pivots on a symmetric fill-reducing order, no equilibration:
        # the shifted burn-up matrix is nearly column diagonally dominant, and
        # diagonal pivoting keeps each small density's relative accuracy
        # (SuperLU's default partial pivoting on COLAMD costs both accuracy
        # below 1e-19 of the total and a factor of about six in time).
        lu = spla.splu(
            (adt - complex(theta_re, theta_im) * eye).tocsc(),
            permc_spec="MMD_AT_PLUS_A",
            diag_pivot_thresh=0.0,
            options=dict(Equil=False, SymmetricMode=True),
        )
        x = lu.solve(y.astype(np.complex128))
        y = y + 2.0 * (alpha_re * x.real - alpha_im * x.imag)
    return ALPHA_0 * y


def openmc_solver():
    """OpenMC's CRAM48 as a callable (A, n0, dt), or the reason it is absent."""
    try:
        from openmc.deplete.cram import CRAM48  # noqa: PLC0415
    except Exception as e:  # any failure to import means the peer is absent
        return None, f"{type(e).__name__}: {e}"
    return (lambda a, n0, dt: CRAM48(a.tocsr(), n0, dt)), None


def time_peer(solve, a, n0, dt, repeats):
    """Median seconds of `repeats` steps after one untimed step, and the result."""
    result = solve(a, n0, dt)
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = solve(a, n0, dt)
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def children_switches():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_nvcsw + r.ru_nivcsw


def time_kova(program, matrix, threads, repeats, result_file, cache):
    """Median and first step in seconds, and context switches per step."""
    cmd = [program, "time", matrix, str(threads), str(repeats), result_file]
    if cache:
        cmd.append("cache")
    before = children_switches()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    switches = (children_switches() - before) / (repeats + 1)
    first = float(out[out.index("first_us") + 1]) if "first_us" in out else float("nan")
    return float(out[out.index("median_us") + 1]) / 1e6, first / 1e6, switches


class Spinners:
    """One busy-looping process per core while the context is open."""

    def __init__(self, count):
        self.count = count
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(
                subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(0.5)  # let them start spinning
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()
        self.processes = []
        return False


def largest_relative_difference(result, reference):
    floor = 1e-20 * np.sum(np.abs(reference))
    mask = np.abs(reference) > floor
    return float(np.max(np.abs(result[mask] - reference[mask]) / np.abs(reference[mask])))


def spread(values, scale=1.0, digits=1):
    """min/median/max of a list, scaled."""
    if not values:
        return "-"
    v = [x * scale for x in values]
    return f"{min(v):.{digits}f}/{statistics.median(v):.{digits}f}/{max(v):.{digits}f}"


def kernel_line(program, matrix, core):
    """The kernel against the peak, from `program kernel` pinned to one core."""
    cmd = ["taskset", "-c", str(core), program, "kernel", matrix, "30"]
    try:
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        return None, f"kernel figures unavailable: {e}"
    return out, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("decay")
    parser.add_argument("work", nargs="?", default=".")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=40,
                        help="Kova's steps after the first in each timed process")
    parser.add_argument("--peer-repeats", type=int, default=3,
                        help="the peers' timed steps in each round")
    parser.add_argument("--cache", action="store_true",
                        help="Kova keeps its factorisations between the repeated steps")
    parser.add_argument("--baseline", help="an earlier kova-cram-decay-bench to time beside")
    parser.add_argument("--no-busy", action="store_true", help="skip the busy-machine rounds")
    parser.add_argument("--tag", default="", help="text added to each summary goal (e.g. 'busy machine')")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    matrix = os.path.join(args.work, "burnup_decay.txt")
    kova_result = os.path.join(args.work, "burnup_decay_result.txt")
    scratch_result = os.path.join(args.work, "burnup_decay_result_other.txt")
    subprocess.run([args.program, "build", args.decay, matrix], check=True)
    a, n0, dt = read_matrix(matrix)

    cores = sorted(os.sched_getaffinity(0))
    one_core = cores[-1]
    openmc, openmc_absent = openmc_solver()
    print(f"{a.shape[0]} nuclides, {a.nnz} non-zeros, dt {dt:g} s; {len(cores)} cores; "
          f"{args.rounds} rounds; Kova: median of {args.repeats} steps after the first in one "
          f"process; peers: median of {args.peer_repeats} steps")
    print(f"peers: SciPy {scipy.__version__} (SuperLU per pole); "
          + ("OpenMC openmc.deplete.cram.CRAM48" if openmc else f"OpenMC absent ({openmc_absent})"))
    if args.cache:
        print("Kova keeps its factorisations between the repeated steps (factorisation cache); "
              "the peers factorise every step")

    kovas = [("Kova", args.program)]
    if args.baseline:
        kovas.append(("baseline", args.baseline))
    peers = [("SciPy", scipy_cram48)]
    if openmc:
        peers.append(("OpenMC", openmc))
    machines = ["free"] if args.no_busy else ["free", "busy"]

    # figures[(machine, name, cores)] -> list over rounds; name is a Kova
    # build or a peer; for Kova builds also the first step and the switches.
    # again[(machine, name)]: the second one-core step of each round.
    figures, firsts, switches, again = {}, {}, {}, {}
    reference = None

    def kova_round(machine, name, program, threads, repeat=False):
        result = kova_result if name == "Kova" else scratch_result
        step, first, per_step = time_kova(program, matrix, threads, args.repeats, result,
                                          args.cache)
        if repeat:
            again.setdefault((machine, name), []).append(step)
            return
        key = (machine, name, "1" if threads == 1 else "all")
        figures.setdefault(key, []).append(step)
        firsts.setdefault(key, []).append(first)
        switches.setdefault(key, []).append(per_step)

    def peer_round(machine, name, solve):
        nonlocal reference
        step, result = time_peer(solve, a, n0, dt, args.peer_repeats)
        if name == "SciPy":
            reference = result
        # One thread: the same figure stands beside Kova on one and on all.
        figures.setdefault((machine, name, "1"), []).append(step)
        figures.setdefault((machine, name, "all"), []).append(step)

    for r in range(args.rounds):
        for machine in machines:
            spinners = Spinners(len(cores)) if machine == "busy" else None
            if spinners:
                spinners.__enter__()
            try:
                # The builds take turns at going first: the first after the
                # peers meets the memory they have just freed (fragmented, so
                # that fresh huge pages cost compaction in a first step).
                # One core before and after all cores: how far two one-core
                # processes of the same round differ is the noise a
                # difference between one core and all cores is judged by.
                for name, program in (kovas if r % 2 == 0 else kovas[::-1]):
                    kova_round(machine, name, program, 1)
                    kova_round(machine, name, program, 0)
                    kova_round(machine, name, program, 1, repeat=True)
                for name, solve in peers:
                    peer_round(machine, name, solve)
            finally:
                if spinners:
                    spinners.__exit__(None, None, None)
        line = [f"round {r + 1}:"]
        for machine in machines:
            for name, _ in kovas:
                one = figures[(machine, name, "1")][-1]
                every = figures[(machine, name, "all")][-1]
                later = again[(machine, name)][-1]
                line.append(f"{machine} {name} 1 core {one * 1e3:.2f} ms, all {every * 1e3:.2f} ms, "
                            f"1 core again {later * 1e3:.2f} ms;")
        print(" ".join(line), flush=True)

    def ratios(machine, peer, kova, width):
        p, k = figures.get((machine, peer, width)), figures.get((machine, kova, width))
        if not p or not k:
            return []
        return [x / y for x, y in zip(p, k)]

    print()
    print("per step, min/median/max over the rounds")
    header = f"{'':26}" + "".join(f"{m + ' 1 core':>22}{m + ' all cores':>22}" for m in machines)
    print(header)
    print(f"{'':26}" + "".join(f"{'Kova 1 thread':>22}{'Kova all':>22}" for m in machines))

    def row(label, cells):
        print(f"{label:26}" + "".join(f"{c:>22}" for c in cells))

    for name, _ in kovas:
        row(f"{name} step [ms]",
            [spread(figures.get((m, name, w), []), 1e3, 2) for m in machines for w in ("1", "all")])
        row(f"{name} first step [ms]",
            [spread(firsts.get((m, name, w), []), 1e3, 1) for m in machines for w in ("1", "all")])
        row(f"{name} context switches",
            [spread(switches.get((m, name, w), []), 1.0, 0) for m in machines for w in ("1", "all")])
    for peer, _ in peers:
        row(f"{peer} step [ms], 1 thread",
            [spread(figures.get((m, peer, "1"), []), 1e3, 0) for m in machines for w in ("1", "all")])
    for peer, _ in peers + ([("OpenMC", None)] if not openmc else []):
        for name, _ in kovas:
            if peer == "OpenMC" and not openmc:
                row(f"{peer}/{name}", ["OpenMC absent"] * (2 * len(machines)))
                continue
            row(f"{peer}/{name}", [spread(ratios(m, peer, name, w)) for m in machines for w in ("1", "all")])
            first_ratios = []
            for m in machines:
                for w in ("1", "all"):
                    p, f = figures.get((m, peer, w)), firsts.get((m, name, w))
                    first_ratios.append(spread([x / y for x, y in zip(p, f)]) if p and f else "-")
            row(f"{peer}/{name} first step", first_ratios)
    def slower_than_both(m, name):
        """The rounds where all cores was slower than both one-core processes of the round: a
        difference beyond the one the same one-core step shows from one process to the next."""
        k1, kall = figures.get((m, name, "1"), []), figures.get((m, name, "all"), [])
        return sum(1 for one, every, later in zip(k1, kall, again.get((m, name), [])) if every > max(one, later))

    for name, _ in kovas:
        for m in machines:
            k1, kall = figures.get((m, name, "1"), []), figures.get((m, name, "all"), [])
            k1b = again.get((m, name), [])
            slower = sum(1 for one, every in zip(k1, kall) if every > one)
            beyond = slower_than_both(m, name)
            noise = [abs(a - b) / min(a, b) for a, b in zip(k1, k1b)]
            print(f"{name}, {m} machine: all cores slower than one core in {slower} of "
                  f"{len(k1)} rounds, slower than both one-core processes of the round in {beyond}; "
                  f"two one-core processes of a round differ by {spread([100 * x for x in noise])} %")

    out, missing = kernel_line(args.program, matrix, one_core)
    print()
    if out is None:
        print(missing)
    else:
        print("kernel, largest block, one core pinned:")
        print("".join("  " + line + "\n" for line in out.strip().splitlines()))
        words = out.split()
        if "peak_ms" in words:
            peak = float(words[words.index("peak_ms") + 1]) / 1e3
            steps = figures[("free", "Kova", "1")]
            print(f"  Kova one-core step / the block's peak time: {spread([s / peak for s in steps])}")

    result = np.loadtxt(kova_result)
    if reference is not None:
        diff = largest_relative_difference(result, reference)
        print(f"largest relative difference to SciPy (entries above 1e-20 of the total): {diff:.3e}")

    # The closing table of scripts/bench.sh: "summary: goal | figure | peer | ratio", this build's
    # medians over the rounds.
    print()
    label = "CRAM48 step, whole decay sublibrary" + (", factorisations kept" if args.cache else "")
    for m in machines:
        tag = ", ".join(t for t in (args.tag, "busy machine" if m == "busy" else "") if t)
        tag = f", {tag}" if tag else ""
        for width, cores_label in (("1", "one core"), ("all", "all cores")):
            steps = figures.get((m, "Kova", width), [])
            peer = figures.get((m, "SciPy", width), [])
            if not steps or not peer:
                continue
            ratio = statistics.median(ratios(m, "SciPy", "Kova", width))
            print(f"summary: {label}, {cores_label}{tag} | {statistics.median(steps) * 1e3:.2f} ms median step "
                  f"({spread(steps, 1e3, 2)} ms over {len(steps)} rounds) | SciPy sparse LU "
                  f"{statistics.median(peer) * 1e3:.0f} ms | {ratio:.1f}x")
            if not args.cache:
                first = firsts.get((m, "Kova", width), [])
                first_ratio = statistics.median([x / y for x, y in zip(peer, first)])
                print(f"summary: CRAM48 first step of a new pattern, {cores_label}{tag} | "
                      f"{statistics.median(first) * 1e3:.1f} ms median | SciPy sparse LU "
                      f"{statistics.median(peer) * 1e3:.0f} ms (OpenMC {'timed above' if openmc else 'absent'}) | "
                      f"{first_ratio:.1f}x")
        k1, kall = figures.get((m, "Kova", "1"), []), figures.get((m, "Kova", "all"), [])
        if k1 and kall and again.get((m, "Kova")):
            print(f"summary: CRAM48 all cores against one core{(', factorisations kept' if args.cache else '')}{tag} | "
                  f"slower than both one-core processes of the round in {slower_than_both(m, 'Kova')} of {len(k1)} rounds | "
                  f"Kova on one core | {statistics.median([o / e for o, e in zip(k1, kall)]):.2f}x median")
    if out is not None and not args.cache:
        words = out.split()
        if "peak_ms" in words:
            peak = float(words[words.index("peak_ms") + 1])
            kernels = float(words[words.index("factor_ms") + 1]) + float(words[words.index("solve_ms") + 1])
            print(f"summary: CRAM48 factorisations and solves, largest block, one core{(', ' + args.tag) if args.tag else ''} | "
                  f"{kernels:.2f} ms | the core's fused multiply-add peak {peak:.2f} ms | "
                  f"{kernels / peak:.1f}x the peak (goal within 4x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
