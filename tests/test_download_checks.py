"""Cross sections fetched from a data server that answers wrongly: a range answer with a flipped bit or
a body shifted by 8 bytes, a 404 for a file the library's version.json lists.  Nothing damaged or
incomplete is cached, and once the server answers right the results equal those of the local library.

The server (127.0.0.1 only) serves the example library's cross-section directories as the 'endf-b8.1'
library of a data server, its version.json stamped with the data release this build expects."""

import http.server
import json
import pathlib
import threading
import warnings

import pytest

from kova import _core as core
from kova._core import Cooldown, DataUncertainty, Material, Pulse, PulseSchedule
from kova.sources import Histogram

LIBRARY = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "library"
XS = LIBRARY / "xs"
MAX_REQUESTS = 300
RELEASE = "2026-09-18"
PREFIX = "/endf-b8.1/neutron/"


class DataServer:
    """The example library's `xs/` folder over HTTP with byte ranges, and scripted faults: `flip` (a bit
    of every range answer's body flipped at that position), `shift` (range bodies taken 8 bytes early,
    under the right headers) and `missing` (file names answered 404)."""

    def __init__(self):
        self.flip = None
        self.shift = False
        self.missing = set()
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

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Range")))
                if len(server.requests) > MAX_REQUESTS:
                    return self.answer(503)
                path = (XS / self.path.removeprefix(PREFIX)).resolve()
                if (not self.path.startswith(PREFIX) or XS.resolve() not in path.parents or path.name in server.missing
                        or not path.is_file()):
                    return self.answer(404)
                data = path.read_bytes()
                if path.name == "version.json":
                    data = json.dumps(dict(json.loads(data), data_version=RELEASE)).encode()
                asked = self.headers.get("Range")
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
        self.flip, self.shift, self.missing = None, False, set()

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
