"""One CRAM48 step on the burn-up matrix of a whole decay sublibrary: Kova
next to a SciPy reference of the same method.

The reference is the incomplete partial-fraction form of CRAM48 (M. Pusa,
Nucl. Sci. Eng. 182 (2016)) with one SciPy sparse LU (SuperLU) per pole:

    y_0 = N0,  y_i = y_{i-1} + 2 Re(alpha_i (A dt - theta_i I)^-1 y_{i-1}),
    N(dt) = alpha_0 y_24.

Kova and the reference are timed in alternation in the same run, with all
cores and pinned to one core, so the ratios see the same machine load.  The
ratios compare repeated steps; Kova's first step, which also makes what the
later steps with the same pattern reuse (the split into blocks, the order of
elimination, the compiled elimination), is shown apart.

Usage: cram_reference.py <kova-cram-decay-bench> <decay directory> [work directory]
           [--rounds R] [--repeats K] [--cache]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import numpy as np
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


def cram48(a, n0, dt):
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


def time_reference(a, n0, dt, repeats):
    cram48(a, n0, dt)  # warm up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = cram48(a, n0, dt)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e6, result


def time_kova(program, matrix, threads, repeats, result_file, cache, core=None):
    cmd = [program, "time", matrix, str(threads), str(repeats), result_file]
    if cache:
        cmd.append("cache")
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    first = float(out[out.index("first_us") + 1]) if "first_us" in out else float("nan")
    return float(out[out.index("median_us") + 1]), first


def largest_relative_difference(result, reference):
    floor = 1e-20 * np.sum(np.abs(reference))
    mask = np.abs(reference) > floor
    return float(np.max(np.abs(result[mask] - reference[mask]) / np.abs(reference[mask])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("decay")
    parser.add_argument("work", nargs="?", default=".")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--cache", action="store_true",
                        help="Kova keeps its factorisations between the repeated steps")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    matrix = os.path.join(args.work, "burnup_decay.txt")
    kova_result = os.path.join(args.work, "burnup_decay_result.txt")
    subprocess.run([args.program, "build", args.decay, matrix], check=True)
    a, n0, dt = read_matrix(matrix)

    cores = sorted(os.sched_getaffinity(0))
    one_core = cores[-1]
    print(f"{a.shape[0]} nuclides, {a.nnz} non-zeros, dt {dt:g} s; {len(cores)} cores; "
          f"{args.rounds} rounds of {args.repeats} steps each side (medians)")
    if args.cache:
        print("Kova keeps its factorisations between the repeated steps (factorisation cache); "
              "the SciPy reference factorises every step")
    print(f"{'round':>5} {'Kova all [ms]':>14} {'SciPy [ms]':>11} {'ratio':>7}   "
          f"{'Kova 1 core [ms]':>16} {'SciPy 1 core [ms]':>17} {'ratio':>7}   "
          f"{'Kova first step, all / 1 core [ms]':>34}")
    ratios_all, ratios_one = [], []
    reference = None
    for r in range(args.rounds):
        k_all, first_all = time_kova(args.program, matrix, 0, args.repeats, kova_result, args.cache)
        s_all, reference = time_reference(a, n0, dt, args.repeats)
        k_one, first_one = time_kova(args.program, matrix, 1, args.repeats, kova_result, args.cache,
                                     one_core)
        os.sched_setaffinity(0, {one_core})
        try:
            s_one, _ = time_reference(a, n0, dt, args.repeats)
        finally:
            os.sched_setaffinity(0, cores)
        ratios_all.append(s_all / k_all)
        ratios_one.append(s_one / k_one)
        print(f"{r + 1:>5} {k_all / 1e3:>14.2f} {s_all / 1e3:>11.2f} {s_all / k_all:>7.1f}   "
              f"{k_one / 1e3:>16.2f} {s_one / 1e3:>17.2f} {s_one / k_one:>7.1f}   "
              f"{first_all / 1e3:>16.2f} / {first_one / 1e3:>15.2f}")
    result = np.loadtxt(kova_result)
    diff = largest_relative_difference(result, reference)
    print(f"ratio SciPy/Kova, median of rounds: all cores {statistics.median(ratios_all):.1f}, "
          f"one core {statistics.median(ratios_one):.1f}")
    print(f"largest relative difference (entries above 1e-20 of the total): {diff:.3e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
