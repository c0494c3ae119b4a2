"""Long calls answer Ctrl-C.

Each case runs a long call in a child interpreter and sends it SIGINT about a
second after the call has started.  The call must end with KeyboardInterrupt
raised from inside it (its traceback on standard error, a non-zero exit) soon
after the signal, not run on to its end or to an error of its own, leave the
library it read, rewrote or downloaded into byte for byte as it was, with no
staging directory beside it and no work directory in its temporary folder, and
leave no process it started running.

Each workload, uninterrupted, runs for minutes (hours where it is cheap), so
that no machine, however fast, runs it to its end before the signal comes.
Where the call reads its work (the records, the evaluations), a call that went
on with it after the signal is told by the bytes it read after it, which no
machine's load changes."""

import ast
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from _fixtures import HANG_GUARD, njoy_program, rewrite_arrow, write_nuclide_dir

ROOT = Path(__file__).resolve().parents[1]
EXAMPLE_LIBRARY = ROOT / "examples" / "data" / "library"

# The transmutation cases read the example library (a copy the test owns):
# its chain and the cross sections of Al27 and Co59.
TRANSMUTE_PRELUDE = """
import sys
import kova
from kova.sources import Histogram

library = sys.argv[1]
for setter in (kova.set_transmutation_decay_data, kova.set_transmutation_reactions,
               kova.set_transmutation_fission_yields):
    setter(library + "/chain")
kova.set_transmutation_branch_ratios(None)
kova.set_cross_section_data({n: f"{library}/xs/{n}.arrow" for n in ("Al27", "Co59")})


def spectrum(groups):
    edges = [1e-5 * (2e7 / 1e-5) ** (k / groups) for k in range(groups + 1)]
    return kova.NeutronSource(energy=Histogram(edges, [1.0 / groups] * groups))


def alloy(i=0):
    return kova.Material({"Al27": 0.995 - 1e-7 * i, "Co59": 0.005 + 1e-7 * i}, density=2.7,
                         fraction_type="mass", id=i + 1, volume=1.0)
"""


# A data server that takes every request and never answers; prints its port.
SILENT_SERVER = """
import http.server
import threading


class Silent(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        threading.Event().wait()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Silent)
print(server.server_address[1], flush=True)
server.serve_forever()
"""

# A data server whose every answer announces a megabyte and sends it a byte a second; prints its port.
TRICKLE_SERVER = """
import http.server
import time


class Trickle(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        try:
            for _ in range(1 << 20):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1.0)
        except OSError:
            pass  # the client hung up


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Trickle)
print(server.server_address[1], flush=True)
server.serve_forever()
"""


# The decay loop of the production-routes case: Co60 decays to Co58, and Co58 to Co60, by LOOP_MODES modes each
# (write_decay_loop); the nominal case's has NOMINAL_LOOP_MODES, which every step of its matrix holds.
LOOP_MODES = 1000
NOMINAL_LOOP_MODES = 25_000

# The temperatures (kelvin) at which NJOY processes Cu-65 in the conversion case: each takes NJOY seconds to
# tens of seconds in release here, minutes in all.
NJOY_TEMPERATURES = [293.6, 600.0, 900.0, 1200.0, 1500.0, 1800.0]


class Case:
    """A call to interrupt: `kind` says what it reads or writes ("transmute": the example library, with the
    decay loop of write_decay_loop of `decay_loop` modes when given; "njoy" and "chain": a library it
    replaces; "download": the download cache, from the data server the program `server` runs; "records": a
    library of large records, write_crowded_library); `setup` runs
    before the child says the call has started, `call` is the call; SIGINT follows `delay` seconds after the
    start.  `reads`, given the child's arguments, is what the call reads uninterrupted (bytes): one that
    answers reads next to nothing after the signal, and one that read half of it or more went on with its
    work."""

    def __init__(self, kind, setup, call, delay=1.0, server=None, decay_loop=0, reads=None):
        self.kind, self.setup, self.call, self.delay = kind, setup, call, delay
        self.server = server or SILENT_SERVER
        self.decay_loop, self.reads = decay_loop, reads


CASES = {
    # One material over 200,000 steps of lengths that never repeat, so that every step factorises its own
    # matrix, through a chain whose Co60 and Co58 decay into each other by NOMINAL_LOOP_MODES modes each:
    # every step's matrix holds them all, milliseconds of work a step that add nothing to the results (a
    # quarter of an hour in release here, where the results of as many steps without the loop take four
    # seconds).  The chain is read before the call starts.
    "nominal": Case("transmute", """
field = spectrum(3)
alloy().transmute(kova.PulseSchedule([kova.Cooldown(1.0)]))
steps = []
for k in range(100_000):
    steps += [kova.Pulse(1e14, 400.0 + k, field), kova.Cooldown(1400.0 + k)]
material, schedule = alloy(), kova.PulseSchedule(steps)
""", "material.transmute(schedule)", decay_loop=NOMINAL_LOOP_MODES),
    # 200,000 sampled replicas of one pulse and its cooldown, the pulse's field on 200,000 groups whose every
    # flux is uncertain: each replica draws and collapses a field of its own, milliseconds of work that add
    # nothing to its results (many minutes in release here, two seconds on three groups).
    "replicas": Case("transmute", """
groups = 20_000
material = alloy()
pulse = kova.Pulse(1e14, 400.0, spectrum(groups), flux_std_dev=[0.1 / groups] * groups)
schedule = kova.PulseSchedule([pulse, kova.Cooldown(1400.0)])
uncertainty = kova.DataUncertainty(seed=1, samples=400_000)
""", "material.transmute(schedule, data_uncertainty=uncertainty)"),
    # 10,000 self-shielded materials of distinct compositions: each needs a
    # collapse of its own.
    "many materials": Case("transmute", """
materials = [alloy(i) for i in range(10_000)]
schedule = kova.PulseSchedule([kova.Pulse(1e14, 400.0, spectrum(100)), kova.Cooldown(1400.0)])
""", "kova.transmute(materials, schedule, self_shielding_chord=1.0)"),
    # 400 materials over two years of pulses of lengths that never repeat (70,000 steps each, every one
    # factorising its own matrix), their results beyond a small resident budget and so in temporary files:
    # gigabytes written by the time of the signal, and given back to the system after the stop rather than
    # before it.
    "many materials, results on disk": Case("transmute", """
import os
os.environ["KOVA_MEMORY_BUDGET"] = "16MB"
materials = [alloy(i) for i in range(400)]
field = spectrum(3)
steps = []
for k in range(35_000):
    steps += [kova.Pulse(1e14, 400.0 + k, field), kova.Cooldown(1400.0 + k)]
schedule = kova.PulseSchedule(steps)
""", "kova.transmute(materials, schedule)"),
    # The production routes through a chain whose Co60 and Co58 decay into each other by a thousand modes
    # each: paths without end that never reach Ni60, walked until the search's bound, minutes away.
    "production routes": Case("transmute", """
material = alloy()
results = material.transmute(kova.PulseSchedule([kova.Pulse(1e14, 400.0, spectrum(3))]))
""", "results.get_production_routes(1, 'Ni60', 0, reaction_depth=1, decay_depth=63)", decay_loop=LOOP_MODES),
    # NJOY processing Cu-65 at NJOY_TEMPERATURES into a directory that already holds a Cu65 library.
    "conversion through NJOY": Case("njoy", """
import sys
import kova
evaluation, library, njoy = sys.argv[1:4]
""", f"kova.convert_neutron_xs(evaluation, library, njoy_exec=njoy, temperatures={NJOY_TEMPERATURES})"),
    # The decay and reactions subsections of the whole ENDF/B-VII.1 decay sublibrary over an existing
    # library.  Its input is what it is: about a second in release here, so SIGINT comes a tenth of a
    # second after the start, and a call that went on after it is told by the evaluations it read then
    # (more than half of them; one that answers reads the one it is in).
    "transmutation library conversion": Case("chain", """
import glob
import sys
import kova
endf, library = sys.argv[1:3]
decay = sorted(glob.glob(endf + "/decay/dec-*.endf"))
neutron = sorted(glob.glob(endf + "/neutron/endf-b8.1/*.endf"))
""", "kova.convert_transmutation(decay, [], neutron, library, subsections=['decay', 'reactions'])", delay=0.1,
        reads=lambda endf, library: sum(f.stat().st_size for f in (*(endf / "decay").glob("dec-*.endf"),
                                                                     *(endf / "neutron" / "endf-b8.1").glob("*.endf")))),
    # The cross sections of CROWDED_NUCLIDES, whose version.json each holds a million numbers (a third of a
    # second each in release here, one after another: a minute in all).
    "reading many large records": Case("records", """
import pathlib
import sys
import kova
library = sys.argv[1]
names = sorted(p.name.removesuffix(".arrow") for p in pathlib.Path(library).glob("*.arrow"))
material = kova.Material({n: 1.0 / len(names) for n in names}, density=1.0)
""", "material.read_nuclear_data(library)",
        reads=lambda library: (library / "record.json").stat().st_size * len(CROWDED_NUCLIDES)),
    # Nuclear data of a material from a data server that never answers.
    "download from a data server": Case("download", """
import sys
import kova
kova.set_data_server(sys.argv[1])
material = kova.Material({"Fe56": 1.0}, density=7.8)
""", "material.read_nuclear_data('endf-b8.1')"),
    "nuclide download": Case("download", """
import sys
import kova
kova.set_data_server(sys.argv[1])
nuclide = kova.Nuclide("Fe56")
""", "nuclide.read_nuclear_data('endf-b8.1')"),
    # The transmutation chain of a transmutation, from that server.
    "chain download of a transmutation": Case("download", """
import sys
import kova
from kova.sources import Histogram
kova.set_data_server(sys.argv[1])
for setter in (kova.set_transmutation_decay_data, kova.set_transmutation_reactions,
               kova.set_transmutation_fission_yields):
    setter("endf-b8.1")
material = kova.Material({"Co59": 1.0}, density=8.9, volume=1.0)
field = kova.NeutronSource(energy=Histogram([1e-5, 2e7], [1.0]))
schedule = kova.PulseSchedule([kova.Pulse(1e14, 400.0, field)])
""", "material.transmute(schedule)"),
    # Nuclear data from a server that sends a byte a second.
    "download stalled at a byte a second": Case("download", """
import sys
import kova
kova.set_data_server(sys.argv[1])
material = kova.Material({"Fe56": 1.0}, density=7.8)
""", "material.read_nuclear_data('endf-b8.1')", server=TRICKLE_SERVER),
}


COPPER_65 = Path("neutron") / "endf-b8.1" / "n-029_Cu_065.endf"


def isotopes_from(names, count):
    """(name, Z, A) of `count` isotopes of each element of `names` (a nuclide of each of the elements from
    hydrogen on, in order), from the one named up."""
    nuclides = []
    for z, name in enumerate(names, start=1):
        symbol, first = re.fullmatch(r"([A-Z][a-z]?)(\d+)", name).groups()
        nuclides += [(f"{symbol}{a}", z, a) for a in range(int(first), int(first) + count)]
    return nuclides


# The nuclides of the large-records case: three isotopes of each of the first sixty elements.
CROWDED_NUCLIDES = isotopes_from(("H1 He4 Li7 Be9 B11 C12 N14 O16 F19 Ne20 Na23 Mg24 Al27 Si28 P31 S32 Cl35 Ar40 K39 "
                                  "Ca40 Sc45 Ti48 V51 Cr52 Mn55 Fe56 Co59 Ni58 Cu63 Zn64 Ga69 Ge74 As75 Se80 Br79 Kr84 "
                                  "Rb85 Sr88 Y89 Zr90 Nb93 Mo98 Tc99 Ru102 Rh103 Pd106 Ag107 Cd114 In115 Sn120 Sb121 "
                                  "Te130 I127 Xe132 Cs133 Ba138 La139 Ce140 Pr141 Nd142").split(), 3)
# The numbers of the record, fourteen characters each: near both bounds of a record (a million values, 16 MiB).
CROWDED_VALUES = 999_990


def write_crowded_library(library):
    """A cross-section library of a directory for each of CROWDED_NUCLIDES whose version.json is one record,
    linked from each, holding CROWDED_VALUES numbers beside its format version: within the bounds of a record."""
    library.mkdir(parents=True)
    record = library / "record.json"
    record.write_text('{"format_version": 2, "notes": [' + ",".join(["1.234567890123"] * CROWDED_VALUES) + "]}")
    for name, z, a in CROWDED_NUCLIDES:
        directory = write_nuclide_dir(library / f"{name}.arrow", name=name, z=z, a=a, awr=0.99 * a)
        (directory / "version.json").unlink()
        (directory / "version.json").symlink_to(record)


def write_decay_loop(library, modes):
    """Rewrites the example library copied to `library` so that Co60 and Co58 decay into each other by `modes`
    modes each, every mode an equal share."""
    loop = {"Co60": ("beta-", "Co58"), "Co58": ("ec/beta+", "Co60")}
    rewrite_arrow(library / "chain" / "decay" / "decay_modes.arrow", lambda rows: [
        r for r in rows if r["nuclide"] not in loop] + [
        {"nuclide": parent, "type": kind, "target": target, "branching_ratio": 1.0 / modes,
         "branching_ratio_uncertainty": 0.0, "evaluated_branching_ratio": 1.0 / modes}
        for parent, (kind, target) in loop.items() for _ in range(modes)])


def tree_digest(path):
    """Every entry under `path` (hidden ones too) with the bytes of each file and the target of each link."""
    digest = hashlib.sha256()
    for entry in sorted(path.rglob("*")):
        digest.update(str(entry.relative_to(path)).encode() + b"\0")
        if entry.is_symlink():
            digest.update(os.readlink(entry).encode() + b"\0")
        elif entry.is_file():
            digest.update(entry.read_bytes())
    return digest.hexdigest()


# The child answers SIGINT with KeyboardInterrupt even when it inherited the signal ignored (a test run
# started in the background of a non-interactive shell, `scripts/test.sh &`, ignores it, and so would every
# interpreter it starts).
DEFAULT_SIGINT = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
"""


def child_code(setup, call):
    """The child's program: `setup`, then the call `call` (the text of one call, "f(a, k=b)"), printing "started"
    before it, "finished" when it returned, and "read N" when it raised KeyboardInterrupt, N the bytes the
    process had read by then (bytes_read).

    Python runs a signal's handler between two of its own instructions, or where native code asks for it: a
    call that answers Ctrl-C has it run inside, and raises what it raises; a call that runs on to its end and
    returns has it run right after, before the next statement could print anything.  So the call is made, and
    its return answered, by functions written in C with no Python instruction between them
    (itertools.starmap calls it, map hands what it returned to print, the deque drives both): "finished" shows
    exactly when the call returned rather than raised, whenever the signal came."""
    made = ast.parse(call.strip(), mode="eval").body
    assert isinstance(made, ast.Call), call
    partial = ast.unparse(ast.Call(ast.Attribute(ast.Name("functools"), "partial"), [made.func, *made.args],
                                    made.keywords))
    return DEFAULT_SIGINT + textwrap.dedent(setup) + textwrap.dedent(f"""
import collections
import functools
import itertools
try:
    print("started", flush=True)
    collections.deque(map(functools.partial(print, "finished", flush=True),
                          map(type, itertools.starmap({partial}, [()]))), maxlen=0)
except KeyboardInterrupt:
    with open("/proc/self/io") as io:
        print("read", io.readline().split()[1], flush=True)
    raise
""")


def bytes_read(pid):
    """The bytes process `pid` has read so far: what all its read calls returned (`rchar`)."""
    with open(f"/proc/{pid}/io") as io:
        return int(io.readline().split()[1])


def run_and_interrupt(code, args, delay, tmp_path, env=None, reads=None):
    """Runs `code` in a child interpreter (with `env` added to its environment) and sends it SIGINT
    once its call has run for `delay` seconds; the child's exit code and standard error.  `reads`: what
    the call reads uninterrupted (bytes), of which it may read less than half after the signal."""
    temp = tmp_path / "child-tmp"  # the child's temporary folder (NJOY's work directories)
    temp.mkdir()
    env = dict(os.environ, TMPDIR=str(temp), **(env or {}))
    # A session of its own, so that whatever the child starts can be found
    # (and, should the test fail, ended) as one group.
    child = subprocess.Popen([sys.executable, "-c", code, *map(str, args)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
    try:
        if not select.select([child.stdout], [], [], HANG_GUARD)[0]:
            pytest.fail(f"the child did not start its call within {HANG_GUARD} s")
        line = child.stdout.readline()
        if line.strip() != "started":
            _, err = child.communicate(timeout=HANG_GUARD)
            pytest.fail(f"the child did not start its call: {line!r}\n{err}")
        time.sleep(delay)
        read_before = bytes_read(child.pid)
        child.send_signal(signal.SIGINT)  # to the interpreter only, not to what it started
        try:
            out, err = child.communicate(timeout=HANG_GUARD)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the call was still running {HANG_GUARD} s after SIGINT")
        # Nothing the child started outlives it.
        with pytest.raises(ProcessLookupError):
            os.killpg(child.pid, 0)
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.communicate()
    assert "finished" not in out, "the call ran to its end (before or after the signal came)"
    # The call ended on the signal, not on an error of its own (a download that timed out) on which the
    # signal came after.
    assert "During handling of the above exception" not in err, err[-2000:]
    if reads is not None:
        read = re.search(r"^read (\d+)$", out, re.M)
        assert read, f"the call did not end on KeyboardInterrupt: {err[-2000:]}"
        after = int(read.group(1)) - read_before
        assert after < reads / 2, f"the call read {after} of the {reads} bytes of its work after SIGINT: it went on"
    assert sorted(p.name for p in temp.iterdir()) == [], "the stopped call left work directories behind"
    return child.returncode, err


@pytest.fixture
def data_server():
    """data_server(program): the address of a data server that runs `program` (SILENT_SERVER,
    TRICKLE_SERVER), stopped after the test."""
    servers = []

    def start(program):
        servers.append(subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True))
        return f"http://127.0.0.1:{int(servers[-1].stdout.readline())}"

    yield start
    for server in servers:
        server.kill()
        server.communicate()


@pytest.mark.parametrize("name", list(CASES))
def test_sigint_stops_the_call_and_leaves_the_library(name, tmp_path, request):
    case = CASES[name]
    env = None
    if case.kind == "download":
        library = tmp_path / "cache"
        library.mkdir()
        env = {"PELM_CACHE_DIR": str(library)}
        code, args = child_code(case.setup, case.call), [request.getfixturevalue("data_server")(case.server)]
    elif case.kind == "records":
        library = tmp_path / "xs"
        write_crowded_library(library)
        code, args = child_code(case.setup, case.call), [library]
    elif case.kind == "transmute":
        library = tmp_path / "library"
        shutil.copytree(EXAMPLE_LIBRARY, library)
        if case.decay_loop:
            write_decay_loop(library, case.decay_loop)
        code, args = child_code(TRANSMUTE_PRELUDE + case.setup, case.call), [library]
    else:
        endf = request.getfixturevalue("endf")
        code = child_code(case.setup, case.call)
        if case.kind == "njoy":
            njoy = njoy_program()
            if njoy is None:
                pytest.skip("no NJOY2016 program found")
            evaluation = endf / COPPER_65
            if not evaluation.is_file():
                pytest.skip(f"{evaluation} is absent")
            library = tmp_path / "xs"
            # The library the conversion would replace: a Cu65 directory already there.
            write_nuclide_dir(library / "Cu65.arrow", name="Cu65", z=29, a=65, awr=64.45)
            args = [evaluation, library, njoy]
        else:
            if not (endf / "decay").is_dir():
                pytest.skip(f"{endf / 'decay'} is absent")
            # Watched from its parent, where a staging directory would sit.
            library = tmp_path / "libraries"
            shutil.copytree(EXAMPLE_LIBRARY / "chain", library / "chain")
            args = [endf, library / "chain"]
    before = tree_digest(library)

    returncode, err = run_and_interrupt(code, args, case.delay, tmp_path, env, case.reads and case.reads(*args))

    assert returncode != 0
    assert "Traceback" in err and "KeyboardInterrupt" in err, err[-2000:]
    assert tree_digest(library) == before


@pytest.mark.parametrize("call", ["kova.TransmutationChain(library)", "material.transmute(schedule)"])
def test_sigint_stops_the_digest_check_of_a_huge_chain_file(tmp_path, call):
    """A chain subsection whose provenance.json, of a converter revision before sizes were recorded, lists a
    file since replaced by a sparse file of 1 GiB, the most a library file may hold (a larger one is refused
    by its size at once): reading and hashing it takes seconds, and stops on SIGINT, whether the chain is
    read by itself or for a transmutation."""
    library = tmp_path / "chain"
    shutil.copytree(EXAMPLE_LIBRARY / "chain", library)
    decay = library / "decay"
    digests = {f.name: hashlib.sha256(f.read_bytes()).hexdigest() for f in sorted(decay.iterdir())}
    (decay / "provenance.json").write_text(json.dumps({"files": digests}))
    os.truncate(decay / "nuclides.arrow", 1 << 30)
    setup = """
import sys
import kova
library = sys.argv[1]
kova.set_transmutation_decay_data(library)
kova.set_transmutation_reactions(False)
kova.set_transmutation_fission_yields(False)
material = kova.Material({"Co60": 1.0}, density=8.9, volume=1.0)
schedule = kova.PulseSchedule([kova.Cooldown((1, "d"))])
"""
    returncode, err = run_and_interrupt(child_code(setup, call), [library], 1.0, tmp_path)
    assert returncode != 0
    assert "Traceback" in err and "KeyboardInterrupt" in err, err[-2000:]


def test_a_child_stops_even_when_the_test_run_ignores_sigint(tmp_path):
    """A test run started as a background job of a non-interactive shell ignores SIGINT, and its children
    inherit that; they set SIGINT back to Python's own handler."""
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        returncode, err = run_and_interrupt(child_code("import time\n", "time.sleep(600)"), [], 0.2, tmp_path)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert returncode != 0
    assert "KeyboardInterrupt" in err, err[-2000:]


# ---- the boundary's interruptible calls, in process ----------------------------------------
# The probe's spin() works as a long call does: a signal whose Python handler
# raises stops it between its units of work, and the handler's exception is
# what the call raises.  SIGUSR1 stands in for Ctrl-C, so that pytest's own
# SIGINT handling stays out of the way.


class Stop(Exception):
    pass


@pytest.fixture
def probe():
    return pytest.importorskip("kova_boundary_probe", reason="the probe module is built only with the tests")


@pytest.fixture
def signal_soon():
    """signal_soon(handler, probe): SIGUSR1 handled by `handler`, sent (from a native thread, since a
    call may hold the interpreter lock) once a spin() call is working."""
    previous = signal.getsignal(signal.SIGUSR1)

    def arm(handler, probe):
        signal.signal(signal.SIGUSR1, handler)
        probe.signal_when_spinning(signal.SIGUSR1)

    yield arm
    signal.signal(signal.SIGUSR1, previous)


@pytest.mark.parametrize("hold_gil", [False, True], ids=["lock released", "lock held"])
def test_a_raising_handler_stops_the_work_and_its_exception_is_raised(probe, signal_soon, hold_gil):
    def handler(signum, frame):
        raise Stop("stopped by the handler")

    stopped = probe.spins_stopped()
    signal_soon(handler, probe)
    # Work that only the signal ends, however late it comes.
    with pytest.raises(Stop, match="stopped by the handler"):
        probe.spin(HANG_GUARD, hold_gil)
    assert probe.spins_stopped() == stopped + 1  # the work itself stopped, not only the call
    assert probe.spinning() == 0


@pytest.mark.parametrize("hold_gil", [False, True], ids=["lock released", "lock held"])
def test_a_handler_that_does_not_raise_runs_while_the_work_goes_on(probe, signal_soon, hold_gil):
    seen = []

    def handler(signum, frame):
        seen.append(probe.spinning())
        probe.finish_spins()

    signal_soon(handler, probe)
    # Work that goes on until the handler has run, however late it comes, and then ends by itself.
    units = probe.spin(HANG_GUARD, hold_gil)
    assert units > 0
    assert seen == [1]  # run during the call, which then finished its work
    # What the work raises reaches the caller as without a signal.
    with pytest.raises(BaseException, match="no way on") as e:
        probe.spin(0.0, hold_gil, fail="no way on")
    assert type(e.value).__name__ == "PanicException"


@pytest.mark.parametrize("hold_gil", [False, True], ids=["lock released", "lock held"])
def test_a_call_from_another_thread_runs_to_its_end(probe, hold_gil):
    """Signals reach the main thread only: from another thread the call runs as any other."""
    done = []
    worker = threading.Thread(target=lambda: done.append(probe.spin(0.2, hold_gil)))
    worker.start()
    worker.join()
    assert len(done) == 1 and done[0] > 0


def test_pickling_a_results_store_stops_between_compositions():
    """Writing and reading the pickled state of a large store takes seconds: both stop between
    compositions once the call is asked to stop, rather than after the last one."""
    results_probe = pytest.importorskip("kova_results_probe", reason="the probe module is built only with the tests")
    assert results_probe.pickling_stops(results_probe.sample_results(replicas=2)) == (True, True)


def test_a_loop_making_a_large_answer_stops_between_items(probe):
    """A getter that makes a long list of Python objects, the interpreter lock held, runs the signal handlers
    between items: a handler that raises stops it within a thousand items of the signal, and nothing of the
    list is returned."""
    def handler(signum, frame):
        raise Stop("stopped by the handler")

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        with pytest.raises(Stop):
            probe.make_list(1_000_000, 5_000, signal.SIGUSR1)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert 5_000 <= probe.items_made() <= 5_000 + 1024
    assert len(probe.make_list(10_000, 10_000, signal.SIGUSR1)) == 10_000  # no signal: the whole list


def test_making_the_production_routes_into_python_objects_stops():
    """Once the search has found its routes (ninety thousand here), making them into Python objects takes a
    while too: that stops as the search does when the call is asked to stop, rather than after the whole
    answer is made."""
    results_probe = pytest.importorskip("kova_results_probe", reason="the probe module is built only with the tests")
    res = results_probe.fanned_routes(300, 300)

    def call():
        return res.get_production_routes(1, "Fe58", 0, reaction_depth=1, decay_depth=2)

    assert len(call()) == 90_000
    assert results_probe.stops_on_a_raised_token(call)
