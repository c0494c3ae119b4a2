"""Cross sections fetched from a data server that answers wrongly: a range answer with a flipped bit or
a body shifted by 8 bytes, a 404 for a file the library's version.json lists.  Nothing damaged or
incomplete is cached, and once the server answers right the results equal those of the local library.

The server (127.0.0.1 only) serves the example library's cross-section directories as the 'endf-b8.1'
library of a data server, its version.json stamped with the data release this build expects, and the
example chain's subsections as that library's transmutation directories.  A served record of millions of
values is refused in bounded memory."""

import hashlib
import http.server
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
import warnings

import pytest

from kova import _core as core
from kova._core import Cooldown, DataUncertainty, Material, Pulse, PulseSchedule
from kova.sources import Histogram

from _fixtures import COBALT_CHILD, HANG_GUARD, HELD_MEMORY_MEASURED, crowded_json

LIBRARY = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "library"
XS = LIBRARY / "xs"
CHAIN = LIBRARY / "chain"
MAX_REQUESTS = 300
RELEASE = "2026-09-18"
PREFIX = "/endf-b8.1/neutron/"
# The chain's subsections are served as the library's transmutation directories ("decay.arrow", ...).
CHAIN_PREFIX = "/endf-b8.1/transmutation/"


def served_provenance(subsection):
    """The provenance.json a data server holds for a chain subsection: its files' digests and sizes,
    stamped with the data release this build expects."""
    files = sorted(f for f in subsection.iterdir() if f.name != "provenance.json")
    return json.dumps({"subsection": subsection.name, "data_version": RELEASE,
                       "files": {f.name: hashlib.sha256(f.read_bytes()).hexdigest() for f in files},
                       "sizes": {f.name: f.stat().st_size for f in files}}).encode()


# Bytes an endless answer sends at most before it gives up on the client.
ENDLESS_BYTES = 256 << 20
ANNOUNCED_BYTES = 1 << 40


class DataServer:
    """The example library's `xs/` folder over HTTP with byte ranges, and scripted faults: `flip` (a bit
    of every range answer's body flipped at that position), `shift` (range bodies taken 8 bytes early,
    under the right headers), `missing` (file names answered 404), `endless` (file name -> how the
    whole-file answer of that file runs on without end: "announced" with a Content-Length of 2^40, "unannounced"
    without one, "chunked"), `record_bit` (one bit of the served version.json flipped, so that its "files"
    names "covaria~ce.arrow"), `named_twice` (the served version.json's "files" names energy.arrow twice,
    a wrong digest first) and `records` (file name -> the bytes served for every record of that name,
    version.json or provenance.json).  The example chain's subsections are served too, under
    CHAIN_PREFIX, each with its provenance.json (served_provenance)."""

    def __init__(self):
        self.flip = None
        self.shift = False
        self.missing = set()
        self.endless = {}
        self.record_bit = False
        self.named_twice = False
        self.records = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body=b"", headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def run_on(self, how):
                """An answer whose body never ends (until ENDLESS_BYTES, or the client hangs up)."""
                self.send_response(200)
                if how == "announced":
                    self.send_header("Content-Length", str(ANNOUNCED_BYTES))
                elif how == "chunked":
                    self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                chunk = b"x" * (1 << 16)
                if how == "chunked":
                    chunk = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
                try:
                    for _ in range(ENDLESS_BYTES // len(chunk)):
                        self.wfile.write(chunk)
                except OSError:
                    pass  # the client hung up, as it should

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Range")))
                if len(server.requests) > MAX_REQUESTS:
                    return self.answer(503)
                if self.path.startswith(CHAIN_PREFIX):
                    # "decay.arrow/nuclides.arrow" is chain/decay/nuclides.arrow.
                    directory, _, name = self.path.removeprefix(CHAIN_PREFIX).partition("/")
                    subsection = CHAIN / directory.removesuffix(".arrow")
                    if not directory.endswith(".arrow") or subsection.parent != CHAIN or not subsection.is_dir():
                        return self.answer(404)
                    if name in server.records:
                        return self.answer(200, server.records[name])
                    if name == "provenance.json":
                        return self.answer(200, served_provenance(subsection))
                    path = subsection / name
                    if "/" in name or not path.is_file():
                        return self.answer(404)
                    return self.answer(200, path.read_bytes())
                path = (XS / self.path.removeprefix(PREFIX)).resolve()
                if (not self.path.startswith(PREFIX) or XS.resolve() not in path.parents or path.name in server.missing
                        or not path.is_file()):
                    return self.answer(404)
                if path.name in server.records:
                    return self.answer(200, server.records[path.name])
                data = path.read_bytes()
                if path.name == "version.json":
                    data = json.dumps(dict(json.loads(data), data_version=RELEASE)).encode()
                    if server.record_bit:
                        at = data.index(b'"files": {"covariance.arrow"') + len(b'"files": {"covaria')
                        data = data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]
                    if server.named_twice:
                        right = json.loads(data)["files"]["energy.arrow"]
                        data = data.replace(b'"files": {', b'"files": {"energy.arrow": "%s", ' % (b"0" * 64), 1)
                        assert right.encode() in data
                asked = self.headers.get("Range")
                if path.name in server.endless:
                    return self.run_on(server.endless[path.name])
                if not asked:
                    return self.answer(200, data)
                first, last = (int(x) for x in asked.removeprefix("bytes=").split("-"))
                last = min(last, len(data) - 1)
                body = bytearray(data[first:last + 1])
                if server.shift:
                    start = max(first - 8, 0)
                    body = bytearray(data[start:start + len(body)])
                if server.flip is not None and server.flip < len(body):
                    body[server.flip] ^= 0x10
                self.answer(206, bytes(body), [("Content-Range", f"bytes {first}-{last}/{len(data)}")])

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def root(self):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def healthy(self):
        self.flip, self.shift, self.missing, self.endless = None, False, set(), {}
        self.record_bit = self.named_twice = False
        self.records = {}

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


@pytest.fixture
def server():
    s = DataServer()
    core.set_data_server(s.root())
    yield s
    core.set_data_server(None)
    s.close()


@pytest.fixture
def cache(monkeypatch, tmp_path):
    """The example chain, and a fresh download cache."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    chain = str(LIBRARY / "chain")
    core.set_transmutation_decay_data(chain)
    core.set_transmutation_reactions(chain)
    core.set_transmutation_fission_yields(chain)
    core.set_transmutation_branch_ratios(None)
    yield tmp_path / "cache"
    for name in ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
                 "set_transmutation_branch_ratios"):
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def irradiate(source, uncertainty=False):
    """Activities (by nuclide) of 1 cm3 of cobalt a day after a day at 1e14 n/cm2/s, with Co-59's cross
    sections from `source`; with `uncertainty`, also the share of the reaction rate the covariances cover."""
    core.set_cross_section_data(source)
    field = core.NeutronSource(energy=Histogram([1e-5, 1.0, 1e5, 2e7], [0.3, 0.3, 0.4]))
    material = Material({"Co59": 1.0}, density=8.9, id=1, volume=1.0)
    schedule = PulseSchedule([Pulse(1e14, (1, "d"), field), Cooldown((1, "d"))])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        results = material.transmute(
            schedule, data_uncertainty=DataUncertainty(seed=7, samples=4) if uncertainty else None)
    activities = results.get_material(1, results.num_steps).activity(by_nuclide=True)
    if not uncertainty:
        return activities
    return activities, results.get_data_uncertainty_info(1)["rate_fraction_covered_total"]


@pytest.mark.parametrize("fault", [("flip", 3), ("flip", 1000), ("flip", 20000), ("shift", None)],
                         ids=["flip-3", "flip-1000", "flip-20000", "shift-8"])
def test_damaged_range_answers_are_never_cached(server, cache, fault):
    local = irradiate(str(XS / "Co59.arrow"))
    kind, at = fault
    server.flip, server.shift = (at, False) if kind == "flip" else (None, True)
    with pytest.raises(ValueError, match=r"reactions\.arrow: the download is damaged: the \d+ bytes at \d+ "):
        irradiate("endf-b8.1")
    assert not (cache / "endf-b8.1-Co59.arrow" / "subset").exists()
    assert any(r is not None for _, r in server.requests)  # the subset was asked for by byte ranges

    server.healthy()
    assert irradiate("endf-b8.1") == local
    assert (cache / "endf-b8.1-Co59.arrow" / "subset" / "reactions.arrow").is_file()


def test_a_listed_file_answered_404_once_is_fetched_later(server, cache):
    local = irradiate(str(XS / "Co59.arrow"), uncertainty=True)
    assert local[1] > 0.0
    server.missing = {"covariance.arrow"}
    with pytest.raises(ValueError, match=r"covariance\.arrow: 404 Not Found, though the library's version\.json "
                                           r"lists covariance\.arrow"):
        irradiate("endf-b8.1", uncertainty=True)
    assert not (cache / "endf-b8.1-Co59.arrow" / "covariance.arrow.absent").exists()

    server.healthy()
    assert irradiate("endf-b8.1", uncertainty=True) == local


@pytest.mark.parametrize("fault, expected", [
    (dict(endless={"energy.arrow": "announced"}),
     r"energy\.arrow: the server announced 1099511627776 bytes, more than the 258026 bytes the "
     r"library's version\.json records for it; the body was not read"),
    (dict(endless={"energy.arrow": "unannounced"}),
     r"energy\.arrow: the server sent more than the 258026 bytes the library's version\.json "
     r"records for it; the transfer was stopped"),
    (dict(endless={"energy.arrow": "chunked"}),
     r"energy\.arrow: the server sent more than the 258026 bytes the library's version\.json "
     r"records for it; the transfer was stopped"),
    (dict(endless={"version.json": "unannounced"}),
     r"version\.json: the server sent more than the 16777216 bytes a library record may hold"),
    (dict(named_twice=True),
     r"version\.json: the download is damaged: \d+ bytes of a record in which the member \"energy\.arrow\" is "
     r"named twice in one object"),
], ids=["endless announced", "endless unannounced", "endless chunked", "endless record", "a file named twice"])
def test_answers_beyond_what_the_record_says_are_refused(server, cache, fault, expected):
    """Whole-file answers longer than the size the library's version.json records (or than a record may be)
    are refused, the body not read into memory and the file not asked for again, and a record naming a file
    twice is refused; nothing is cached, and a healthy server afterwards gives the local library's results."""
    local = irradiate(str(XS / "Co59.arrow"))
    for name, value in fault.items():
        setattr(server, name, value)
    asked = len(server.requests)
    with pytest.raises(Exception, match=expected):
        irradiate("endf-b8.1")
    for name in fault.get("endless", {}):
        assert [path for path, _ in server.requests[asked:]].count(PREFIX + "Co59.arrow/" + name) == 1
    assert not (cache / "endf-b8.1-Co59.arrow").exists()
    assert not [p for p in cache.iterdir() if p.name.startswith(".staging-")]

    server.healthy()
    assert irradiate("endf-b8.1") == local


def test_a_damaged_record_cached_by_an_earlier_run_is_fetched_again(server, cache):
    """One bit flipped in a served version.json makes its "files" name "covaria~ce.arrow": a nominal run
    needs nothing of that entry, succeeds and caches the record.  A later uncertainty run against a healthy
    server finds covariance.arrow without a digest in the cached record, which differs from the server's:
    the directory is fetched once more with the server's record, and the results are the local library's."""
    local = irradiate(str(XS / "Co59.arrow"), uncertainty=True)
    server.record_bit = True
    irradiate("endf-b8.1")
    assert b'"covaria~ce.arrow"' in (cache / "endf-b8.1-Co59.arrow" / "version.json").read_bytes()

    server.healthy()
    assert irradiate("endf-b8.1", uncertainty=True) == local
    assert b'"covaria~ce.arrow"' not in (cache / "endf-b8.1-Co59.arrow" / "version.json").read_bytes()


def within(seconds, call):
    """The result of `call`, or the exception it raised; fails the test when it has not returned after
    `seconds` (a read that blocks, on a pipe, never returns)."""
    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except BaseException as e:  # noqa: BLE001 - handed back to the test
            outcome["error"] = e

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(seconds)
    if worker.is_alive():
        pytest.fail(f"the call had not returned after {seconds} s")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


@pytest.mark.parametrize("kind", ["pipe", "link to /dev/zero", "sparse file of 4 GiB"])
def test_a_cache_entry_holding_a_pipe_or_a_device_is_evicted(server, cache, kind):
    """A cached energy.arrow replaced by a pipe (which would block its reader), by a link to /dev/zero or by a
    sparse file of 4 GiB (which would be read whole, then hashed): the load refuses it by name at once (the
    sparse file by the size the cached version.json records), the entry is removed, and the next call
    downloads it again."""
    local = irradiate(str(XS / "Co59.arrow"))
    assert irradiate("endf-b8.1") == local
    energy = cache / "endf-b8.1-Co59.arrow" / "energy.arrow"
    size = energy.stat().st_size
    energy.unlink()
    if kind == "pipe":
        os.mkfifo(energy)
        said = r"not a regular file \(a pipe\)"
    elif kind == "link to /dev/zero":
        energy.symlink_to("/dev/zero")
        said = r"not a regular file \(a device\)"
    else:
        energy.touch()
        os.truncate(energy, 4 << 30)
        said = rf"{4 << 30} bytes, where the library records {size} bytes for it"
    with pytest.raises(Exception, match=rf"energy\.arrow: {said}[\s\S]* was removed, so the "
                                        r"next call downloads it again"):
        within(HANG_GUARD, lambda: irradiate("endf-b8.1"))
    assert not os.path.lexists(cache / "endf-b8.1-Co59.arrow")
    assert irradiate("endf-b8.1") == local


def transmute_served(server, cache, chain, xs):
    """COBALT_CHILD's outcome with `server` as the data server and `cache` as the download cache; a child that
    hangs fails the test."""
    child = subprocess.run([sys.executable, "-c", COBALT_CHILD, chain, xs, server.root()], capture_output=True,
                           text=True, timeout=HANG_GUARD, env=dict(os.environ, PELM_CACHE_DIR=str(cache)))
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout.strip().splitlines()[-1])


def test_a_served_chain_gives_the_local_results(server, tmp_path):
    """The server's chain subsections, each with its provenance.json, are the example chain's."""
    local = transmute_served(server, tmp_path / "cache", str(CHAIN), str(XS))
    assert "error" not in local, local
    assert transmute_served(server, tmp_path / "cache", "endf-b8.1", str(XS)) == local


@pytest.mark.parametrize("shape", ["objects", "arrays", "numbers", "members"])
@pytest.mark.parametrize("record", ["version.json", "provenance.json"])
def test_a_served_record_of_millions_of_values_is_refused_in_bounded_memory(server, tmp_path, record, shape):
    """A served record of 16 MiB holding millions of values (the cross sections' version.json, a chain
    subsection's provenance.json) is refused once it passes the million values a record may hold, naming
    its address and the bound, without the time or the hundreds of megabytes a whole parse of it takes;
    nothing is cached from it."""
    server.records = {record: crowded_json(shape).encode()}
    chain, xs = ("endf-b8.1", str(XS)) if record == "provenance.json" else (str(CHAIN), "endf-b8.1")
    out = transmute_served(server, tmp_path / "cache", chain, xs)
    said = (rf"/{re.escape(record)}: the download is damaged: \d+ bytes of JSON of which its arrays and objects "
            r"hold more than 1000000 values, more than such a file may hold")
    assert re.search(said, out.get("error", "")), out
    assert out["grown"] < 256 << 20 or not HELD_MEMORY_MEASURED
    cache = tmp_path / "cache"
    assert not cache.exists() or [p.name for p in cache.iterdir()] == []
