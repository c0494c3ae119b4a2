"""ENDF-6 parsing speed on one thread: Kova next to endf-parserpy.

Both sides start from the text of each file in memory, read and decoded
beforehand: Kova's figure is `endf::material::materials_from_str` of it, the
split into materials and sections and the parse of every section
(`endf-decay-bench serve`, which holds the texts and times passes on
request; `endf-decay-bench` alone prints the UTF-8 check of the bytes apart);
the reference's is endf-parserpy's compiled C++ parser, `EndfParserCpp.parse`
of the same text as a str, which also parses every section.

The two are timed in alternation, input by input and round by round, so that
both see the same load of the machine.  Each side first reads an input once
untimed (so that its heap and caches hold what a pass needs), then times
enough passes to read about `--megabytes` MB (Kova: `--kova-megabytes`, so
that its passes, many times faster, span a time of the same order; at least
`--repeats` either way) and keeps the median.  Printed per input: the
minimum, median and maximum MB/s of each side over the rounds, and of the
ratio within a round, in wall-clock time and, on a line of its own, in the
processor time of the timing thread (which a busy machine disturbs less).  `--before` times an earlier build of the program in
the same rounds.  A missing reference (endf-parserpy not importable, or
without its C++ parser) prints "skipped: ..." and Kova's figures alone; a
missing input prints "skipped: ..." and goes on with the others.

Lines starting with "summary:" carry "goal | figure | peer | ratio" for the
closing table of scripts/bench.sh.

Usage: parse_reference.py <endf-decay-bench> LABEL=PATH... [--rounds R] [--repeats K]
           [--megabytes M] [--kova-megabytes M] [--tag TEXT] [--before PROGRAM]
Run it with the Python that has endf-parserpy (scripts/bench.sh picks it).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time


def load_reference():
    """endf-parserpy's C++ parser, or the reason it cannot be had."""
    try:
        import endf_parserpy
    except ImportError as e:
        return None, f"endf-parserpy is not importable from {sys.executable} ({e})"
    try:
        parser = endf_parserpy.EndfParserCpp()
    except Exception as e:  # the compiled module is missing or does not load
        return None, f"endf-parserpy {getattr(endf_parserpy, '__version__', '?')} has no working C++ parser ({e})"
    version = getattr(endf_parserpy, "__version__", "?")
    return (parser, f"endf-parserpy {version} C++"), None


def texts_of(path):
    if os.path.isdir(path):
        names = sorted(n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n)))
        files = [os.path.join(path, n) for n in names]
    else:
        files = [path]
    texts = []
    for f in files:
        with open(f, encoding="utf-8") as fh:
            texts.append(fh.read())
    return texts


def time_reference(parser, texts, repeats):
    """Median seconds of `repeats` passes over the texts (after one untimed
    pass), and the failures."""
    times = []
    failures = 0
    cpu = []
    for _ in range(repeats + 1):
        failures = 0
        start, start_cpu = time.perf_counter(), time.thread_time()
        for t in texts:
            try:
                parser.parse(t)
            except Exception:
                failures += 1
        times.append(time.perf_counter() - start)
        cpu.append(time.thread_time() - start_cpu)
    return statistics.median(times[1:]), failures, statistics.median(cpu[1:])


class Kova:
    """An `endf-decay-bench serve` process holding the inputs' texts, timing
    passes on request, so that its passes and the reference's follow each
    other closely."""

    def __init__(self, program, paths):
        self.process = subprocess.Popen([program, "serve"] + paths, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        if not words or words[0] != "ready":
            raise RuntimeError(f"{program} did not start: {' '.join(words)}")
        numbers = [int(w) for w in words[1:]]
        self.sizes = {path: (numbers[2 * i], numbers[2 * i + 1]) for i, path in enumerate(paths)}
        self.index = {path: i for i, path in enumerate(paths)}

    def time(self, path, repeats):
        """(bytes, files, failed, median seconds, median thread processor seconds) of
        `repeats` passes over `path`."""
        self.process.stdin.write(f"{self.index[path]} {repeats}\n")
        self.process.stdin.flush()
        words = self.process.stdout.readline().split()
        if not words or words[0] != "failed":
            raise RuntimeError(f"no timing for {path}")
        seconds = [float(w) for w in words[words.index("seconds") + 1:words.index("cpu")]]
        cpu = [float(w) for w in words[words.index("cpu") + 1:]]
        return self.sizes[path] + (int(words[1]), statistics.median(seconds), statistics.median(cpu))

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def size_of(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(path, n)) for n in os.listdir(path)
                   if os.path.isfile(os.path.join(path, n)))
    return os.path.getsize(path)


def spread(values, fmt):
    return f"{fmt(min(values))} / {fmt(statistics.median(values))} / {fmt(max(values))}"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("inputs", nargs="+", help="LABEL=PATH: a file, or a folder whose files are read together")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--repeats", type=int, default=3, help="least timed passes per round and side")
    p.add_argument("--megabytes", type=float, default=30.0, help="about this much text per round for the reference")
    p.add_argument("--kova-megabytes", type=float, default=300.0, help="about this much text per round for Kova")
    p.add_argument("--tag", default="", help="text added to each summary goal (e.g. 'busy machine')")
    p.add_argument("--before", help="a second endf-decay-bench (an earlier build), timed in the same "
                   "rounds and shown beside this one")
    args = p.parse_args()

    inputs = []
    for item in args.inputs:
        label, _, path = item.partition("=")
        if not path:
            label, path = os.path.basename(item), item
        if not os.path.exists(path):
            print(f"skipped: {label}: {path} not found")
            continue
        inputs.append((label, path))
    if not inputs:
        return 0

    reference, why = load_reference()
    if reference is None:
        print(f"skipped: the endf-parserpy reference: {why}")
    texts = {path: texts_of(path) for _, path in inputs} if reference else {}

    def passes(megabytes, path):
        return max(args.repeats, min(2000, round(megabytes * 1e6 / max(size_of(path), 1))))
    repeats = {path: passes(args.megabytes, path) for _, path in inputs}
    kova_repeats = {path: passes(args.kova_megabytes, path) for _, path in inputs}
    print(f"one thread; {args.rounds} alternating rounds, each the median of {args.repeats} or more passes "
          f"(about {args.kova_megabytes:g} MB for Kova, {args.megabytes:g} MB for the reference) "
          f"after one untimed pass"
          + (f"; reference {reference[1]}" if reference else ""))
    kova_rates = {path: [] for _, path in inputs}
    before_rates = {path: [] for _, path in inputs}
    before_ratios = {path: [] for _, path in inputs}
    peer_rates = {path: [] for _, path in inputs}
    ratios = {path: [] for _, path in inputs}
    cpu_ratios = {path: [] for _, path in inputs}
    sizes, failed, peer_failed = {}, {}, {}
    paths = [path for _, path in inputs]
    kova = Kova(args.program, paths)
    before = Kova(args.before, paths) if args.before else None
    for _ in range(args.rounds):
        for path in paths:
            size, files, fails, seconds, cpu_seconds = kova.time(path, kova_repeats[path])
            sizes[path] = (size, files)
            failed[path] = fails
            kova_rates[path].append(size / 1e6 / seconds)
            if before:
                before_seconds = before.time(path, kova_repeats[path])[3]
                before_rates[path].append(size / 1e6 / before_seconds)
            if reference:
                peer_seconds, peer_failed[path], peer_cpu = time_reference(reference[0], texts[path],
                                                                           repeats[path])
                peer_rates[path].append(size / 1e6 / peer_seconds)
                ratios[path].append(peer_seconds / seconds)
                cpu_ratios[path].append(peer_cpu / cpu_seconds)
                if before:
                    before_ratios[path].append(peer_seconds / before_seconds)
    kova.close()
    if before:
        before.close()

    mbs = lambda v: f"{v:.0f}"
    times = lambda v: f"{v:.1f}x"
    print(f"{'input':<28} {'MB':>6} {'files':>5}   {'Kova MB/s min / median / max':>30}   "
          f"{'reference MB/s':>22}   {'ratio min / median / max':>26}")
    tag = f", {args.tag}" if args.tag else ""
    for label, path in inputs:
        size, files = sizes[path]
        row = f"{label:<28} {size / 1e6:>6.1f} {files:>5}   {spread(kova_rates[path], mbs):>30}"
        if reference:
            row += f"   {spread(peer_rates[path], mbs):>22}   {spread(ratios[path], times):>26}"
        print(row)
        notes = []
        if failed[path]:
            notes.append(f"{failed[path]} file(s) Kova does not read")
        if reference and peer_failed.get(path):
            notes.append(f"{peer_failed[path]} file(s) the reference does not read")
        if reference:
            print(f"{'  in thread processor time':<28} {'':>6} {'':>5}   {'':>30}   {'':>22}   "
                  f"{spread(cpu_ratios[path], times):>26}")
        if args.before:
            row = f"{'  the earlier build':<28} {'':>6} {'':>5}   {spread(before_rates[path], mbs):>30}"
            if reference:
                row += f"   {'':>22}   {spread(before_ratios[path], times):>26}"
            print(row)
        if notes:
            print(f"{'':<28} ({'; '.join(notes)})")
        goal = f"ENDF-6 parse, {label}, one thread{tag}"
        figure = f"{statistics.median(kova_rates[path]):.0f} MB/s"
        if reference:
            print(f"summary: {goal} | {figure} | {reference[1]} {statistics.median(peer_rates[path]):.0f} MB/s"
                  f" | {statistics.median(ratios[path]):.1f}x (goal 15x; in processor time"
                  f" {statistics.median(cpu_ratios[path]):.1f}x)")
        else:
            print(f"summary: {goal} | {figure} | skipped: endf-parserpy absent | -")
    return 0


if __name__ == "__main__":
    sys.exit(main())
