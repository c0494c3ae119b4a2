"""Every file a library reads is opened as a regular file.  A FIFO or a link to a device in place of a
section file (in a nuclide directory or a chain subsection) is refused at once with an error naming the
file, instead of blocking the call (a pipe waits for a writer, and then not even Ctrl-C ends it) or feeding
it without end; a link to a regular file reads as the file, in nuclide directories and chain subsections
alike.  A file of another size than its library records (a sparse file of 4 GiB) is refused by its size
before it is read or hashed, and a record (version.json, the chain's manifest.json) is read within the
bounds of a record: 16 MiB, arrays and objects nested 64 deep.  Each case runs in a child interpreter, so
that a call that blocks fails the test instead of hanging it."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
LIBRARY = ROOT / "examples" / "data" / "library"
# Seconds a child may take; every case ends in about one.
GUARD = 120

# A failed call also says how far the child's peak resident set grew during it (bytes).
TRANSMUTE = """
import json
import resource
import sys
import warnings
import kova
from kova.sources import Histogram

library = sys.argv[1]
for setter in (kova.set_transmutation_decay_data, kova.set_transmutation_reactions,
               kova.set_transmutation_fission_yields):
    setter(library + "/chain")
kova.set_transmutation_branch_ratios(None)
kova.set_cross_section_data(library + "/xs")
field = kova.NeutronSource(energy=Histogram([1e-5, 1.0, 1e5, 2e7], [0.3, 0.3, 0.4]))
material = kova.Material({"Co59": 1.0}, density=8.9, id=1, volume=1.0)
schedule = kova.PulseSchedule([kova.Pulse(1e14, (1, "d"), field), kova.Cooldown((1, "d"))])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        results = material.transmute(schedule)
    print(json.dumps(results.get_material(1, results.num_steps).activity(by_nuclide=True)))
except Exception as e:
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    print(json.dumps({"error": f"{type(e).__name__}: {e}", "grown": grown}))
"""

LOAD_CHAIN = """
import json
import sys
import kova
try:
    chain = kova.TransmutationChain(sys.argv[1])
    print(json.dumps({"nuclides": chain.nuclide_names, "half_lives": chain.half_lives}))
except Exception as e:
    print(json.dumps({"error": f"{type(e).__name__}: {e}"}))
"""


def run(code, *args):
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                           text=True, timeout=GUARD)
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout.strip().splitlines()[-1])


SPARSE = 4 << 30


def replace(path, kind):
    """Puts `kind` in place of the file at `path`: a FIFO, a link to /dev/zero, a link to a copy of the
    file elsewhere, or a sparse file of 4 GiB; what the error says of it (None: it reads as the file)."""
    if kind == "sparse file of 4 GiB":
        size = path.stat().st_size
        path.unlink()
        path.touch()
        os.truncate(path, SPARSE)
        return f"{SPARSE} bytes, where the library records {size} bytes for it"
    if kind == "link to a copy":
        copy = path.parent.parent / f".copy-of-{path.parent.name}-{path.name}"
        shutil.copyfile(path, copy)
        path.unlink()
        path.symlink_to(copy)
        return None
    path.unlink()
    if kind == "pipe":
        os.mkfifo(path)
        return "not a regular file (a pipe)"
    path.symlink_to("/dev/zero")
    return "not a regular file (a device)"


@pytest.fixture(scope="module")
def untouched():
    out = run(TRANSMUTE, LIBRARY)
    assert "error" not in out, out
    return out


@pytest.mark.parametrize("kind", ["pipe", "link to /dev/zero", "link to a copy"])
@pytest.mark.parametrize("where", ["xs/Co59.arrow/energy.arrow", "xs/Co59.arrow/reactions.arrow",
                                   "chain/decay/sources.arrow", "chain/reactions/reactions.arrow"])
def test_a_file_that_is_not_regular_is_refused_by_name(tmp_path, untouched, where, kind):
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    said = replace(library / where, kind)
    out = run(TRANSMUTE, library)
    if said is None:
        assert out == untouched
        return
    assert "error" in out, out
    assert f"{library / where}: {said}" in out["error"], out["error"]


@pytest.mark.parametrize("where", ["xs/Co59.arrow/energy.arrow", "xs/Co59.arrow/reactions.arrow"])
def test_a_nuclide_file_of_another_size_than_recorded_is_refused_before_it_is_read(tmp_path, where):
    """A section swapped for a sparse file of 4 GiB is refused by the size version.json records, before a
    byte of it is read (the reader takes a whole file into memory)."""
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    said = replace(library / where, "sparse file of 4 GiB")
    out = run(TRANSMUTE, library)
    assert f"{library / where}: {said}" in out.get("error", ""), out
    assert out["grown"] < 100 << 20


def spoil_record(path, kind):
    """Puts `kind` in place of the record at `path`; what the error says of it."""
    path.unlink()
    if kind == "pipe":
        os.mkfifo(path)
        return "not a regular file (a pipe)"
    if kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
        return "not a regular file (a device)"
    if kind == "link loop":
        path.symlink_to(path.name)
        return "Too many levels of symbolic links"
    if kind == "sparse file of 4 GiB":
        path.write_bytes(b"{")
        os.truncate(path, SPARSE)
        return f"{SPARSE} bytes, more than the 16777216 bytes such a file may hold"
    path.write_bytes(b"[" * (8 << 20))
    return "its arrays and objects nest deeper than 64 levels (at byte 64)"


@pytest.mark.parametrize("where, kind", [
    ("chain/manifest.json", "pipe"), ("chain/manifest.json", "link to /dev/zero"), ("chain/manifest.json", "link loop"),
    ("chain/manifest.json", "sparse file of 4 GiB"), ("chain/manifest.json", "8 MB of nested ["),
    ("xs/Co59.arrow/version.json", "sparse file of 4 GiB"), ("xs/Co59.arrow/version.json", "8 MB of nested ["),
])
def test_a_record_that_cannot_be_one_is_refused_by_name(tmp_path, where, kind):
    """A chain's manifest.json that is a pipe, a device, a link loop, larger than a record may be or nested
    deeper is refused naming it (not passed over as if the library had none); a nuclide's version.json too,
    neither read whole into memory nor parsed into a gigabyte of nested arrays."""
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    said = spoil_record(library / where, kind)
    out = run(TRANSMUTE, library)
    assert f"{library / where}: {said}" in out.get("error", ""), out
    assert out["grown"] < 100 << 20


@pytest.mark.parametrize("kind", ["pipe", "link to /dev/zero", "link to a copy", "sparse file of 4 GiB"])
def test_a_converted_subsection_treats_its_files_as_a_nuclide_directory_does(tmp_path, endf, kind):
    """A subsection whose provenance.json records digests and sizes: a link to a copy of the recorded file
    loads, as it does in a nuclide directory; a pipe or a device is named as what it is, not as a file of
    another conversion; a file of another size is named by its size, not hashed first."""
    names = ["026_Fe_055", "027_Co_058", "027_Co_058m1"]
    lib = tmp_path / "lib"
    kova = pytest.importorskip("kova")
    kova.convert_transmutation([str(endf / "decay" / f"dec-{n}.endf") for n in names], [], [], str(lib),
                               subsections=["decay"])
    loaded = run(LOAD_CHAIN, lib)
    assert "error" not in loaded, loaded
    said = replace(lib / "decay" / "nuclides.arrow", kind)
    out = run(LOAD_CHAIN, lib)
    if said is None:
        assert out == loaded
        return
    assert "error" in out, out
    assert f"{lib / 'decay' / 'nuclides.arrow'}: {said}" in out["error"], out["error"]
    if kind != "sparse file of 4 GiB":
        assert "mixes files of different conversions" not in out["error"]
