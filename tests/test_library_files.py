"""Every file a library reads is opened as a regular file.  A FIFO or a link to a device in place of a
section file (in a nuclide directory or a chain subsection) is refused at once with an error naming the
file, instead of blocking the call (a pipe waits for a writer, and then not even Ctrl-C ends it) or feeding
it without end; a link to a regular file reads as the file, in nuclide directories and chain subsections
alike.  A file of another size than its library records (a sparse file of 4 GiB) is refused by its size
before it is read or hashed, and a record (version.json, the chain's manifest.json) is read within the
bounds of a record: 16 MiB, arrays and objects nested 64 deep, a million values.  Each case runs in a child interpreter, so
that a call that blocks fails the test instead of hanging it."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from _fixtures import COBALT_CHILD, HANG_GUARD, HELD_MEMORY_MEASURED, crowded_json

ROOT = pathlib.Path(__file__).resolve().parents[1]
LIBRARY = ROOT / "examples" / "data" / "library"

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


def transmute(library):
    """COBALT_CHILD's outcome on the chain and cross sections of `library`."""
    return run(COBALT_CHILD, library / "chain", library / "xs")


def run(code, *args):
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                           text=True, timeout=HANG_GUARD)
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
    out = transmute(LIBRARY)
    assert "error" not in out, out
    return out


@pytest.mark.parametrize("kind", ["pipe", "link to /dev/zero", "link to a copy"])
@pytest.mark.parametrize("where", ["xs/Co59.arrow/energy.arrow", "xs/Co59.arrow/reactions.arrow",
                                   "chain/decay/sources.arrow", "chain/reactions/reactions.arrow"])
def test_a_file_that_is_not_regular_is_refused_by_name(tmp_path, untouched, where, kind):
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    said = replace(library / where, kind)
    out = transmute(library)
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
    out = transmute(library)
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
    out = transmute(library)
    assert f"{library / where}: {said}" in out.get("error", ""), out
    assert out["grown"] < 100 << 20


@pytest.mark.parametrize("shape", ["objects", "arrays", "numbers", "members"])
@pytest.mark.parametrize("where", ["xs/Co59.arrow/version.json", "chain/manifest.json",
                                   "chain/decay/provenance.json"])
def test_a_record_of_millions_of_values_is_refused_by_name(tmp_path, where, shape):
    """A record of 16 MiB that holds millions of values (five million empty objects, eight million numbers)
    is refused once it passes the million values a record may hold, naming the file and the bound: read
    in one pass, not parsed whole into hundreds of megabytes first nor for hours."""
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    (library / where).write_text(crowded_json(shape))
    out = transmute(library)
    said = "its arrays and objects hold more than 1000000 values, more than such a file may hold"
    assert f"{library / where}: {said}" in out.get("error", ""), out
    assert out["grown"] < 256 << 20 or not HELD_MEMORY_MEASURED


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


CEILING = 1 << 30


def strip_sizes(record):
    """Rewrites the record at `record` without its "sizes", as an older converter revision wrote it."""
    doc = json.loads(record.read_text())
    doc.pop("sizes", None)
    record.write_text(json.dumps(doc))


def record_digests(subsection, sized):
    """Writes a provenance.json for `subsection` recording the digest (and, with `sized`, the size) of each of
    its files."""
    import hashlib
    files = sorted(p for p in subsection.iterdir() if p.name != "provenance.json")
    doc = {"subsection": subsection.name,
           "files": {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in files}}
    if sized:
        doc["sizes"] = {p.name: p.stat().st_size for p in files}
    (subsection / "provenance.json").write_text(json.dumps(doc))


@pytest.mark.parametrize("where, record", [
    ("xs/Co59.arrow/energy.arrow", "version.json without sizes"),
    ("chain/decay/decay_modes.arrow", "no provenance.json"),
    ("chain/decay/decay_modes.arrow", "provenance.json without sizes"),
])
def test_a_file_whose_record_gives_no_size_is_bounded_by_the_file_ceiling(tmp_path, where, record):
    """A file whose record gives it no size (a record of an older converter revision, or none at all) is held to
    the 1 GiB ceiling of a library file, as a download of it is: a sparse file of 4 GiB in its place is refused
    at once by name, neither read whole into memory nor hashed."""
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    path = library / where
    if record == "version.json without sizes":
        strip_sizes(path.parent / "version.json")
    elif record == "provenance.json without sizes":
        record_digests(path.parent, sized=False)
    path.unlink()
    path.touch()
    os.truncate(path, SPARSE)
    out = transmute(library)
    assert f"{path}: {SPARSE} bytes, more than the {CEILING} bytes a library file may hold" in out.get("error", ""), out
    assert out["grown"] < 100 << 20


@pytest.mark.parametrize("record, entry, size, shown", [
    ("xs/Co59.arrow/version.json", "energy.arrow", "-1", "-1"),
    ("chain/decay/provenance.json", "decay_modes.arrow", "18446744073709551616", "1.8446744073709552e+19"),
])
def test_a_recorded_size_that_is_no_byte_count_is_refused_naming_the_record(tmp_path, record, entry, size, shown):
    """A record whose "sizes" gives a file something that is no byte count (here -1, or 2^64, beyond what 64
    bits hold) is a damaged record: a nuclide directory and a chain subsection alike are refused naming the
    record, the file and the value, never read as if the record gave no sizes."""
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    path = library / record
    if not path.exists():
        record_digests(path.parent, sized=True)
    doc = json.loads(path.read_text())
    doc["sizes"][entry] = "@size@"
    path.write_text(json.dumps(doc).replace('"@size@"', size))
    out = transmute(library)
    said = f'{path}: its "sizes" gives {shown} for "{entry}", which is not a byte count'
    assert said in out.get("error", ""), out


# Loads a chain over and over while another process swaps a file of it (a link) between the true file and a
# sparse one; prints each load's outcome and how far the peak resident set grew.
LOAD_CHAIN_REPEATEDLY = """
import json
import resource
import sys
import kova
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
outcomes = []
for _ in range(int(sys.argv[2])):
    try:
        chain = kova.TransmutationChain(sys.argv[1])
        outcomes.append({"half_lives": chain.half_lives})
    except Exception as e:
        outcomes.append({"error": f"{type(e).__name__}: {e}"})
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps({"outcomes": outcomes, "grown": grown}))
"""

SWAP_LINK = """
import os
import sys
link, first, second, stop = sys.argv[1:5]
i = 0
while not os.path.exists(stop) and i < 10_000_000:
    os.symlink(first if i % 2 == 0 else second, link + ".next")
    os.replace(link + ".next", link)
    i += 1
"""


def test_a_chain_file_swapped_while_chains_load_is_read_true_or_refused(tmp_path):
    """decay_modes.arrow of a chain whose provenance.json records sizes and digests is a link swapped between
    the true file and a sparse file of 2 GiB while the chain loads: each load reads the true file or refuses the
    sparse one by name; none passes the checks and then reads the sparse file (2 GiB resident)."""
    library = shutil.copytree(LIBRARY, tmp_path / "library")
    decay = library / "chain" / "decay"
    record_digests(decay, sized=True)
    truth = run(LOAD_CHAIN, library / "chain")
    assert "error" not in truth, truth
    link = decay / "decay_modes.arrow"
    true_file, sparse = tmp_path / "true.arrow", tmp_path / "sparse.arrow"
    shutil.move(link, true_file)
    sparse.touch()
    os.truncate(sparse, 2 << 30)
    link.symlink_to(true_file)
    stop = tmp_path / "stop"
    swapper = subprocess.Popen([sys.executable, "-c", textwrap.dedent(SWAP_LINK), str(link), str(sparse),
                                str(true_file), str(stop)])
    try:
        out = run(LOAD_CHAIN_REPEATEDLY, library / "chain", 40)
    finally:
        stop.touch()
        swapper.wait(timeout=HANG_GUARD)
    refusal = f"{link}: {2 << 30} bytes, where the library records {true_file.stat().st_size} bytes for it"
    for i, outcome in enumerate(out["outcomes"]):
        if "error" in outcome:
            assert refusal in outcome["error"], (i, outcome)
        else:
            assert outcome["half_lives"] == truth["half_lives"], i
    assert out["grown"] < 512 << 20, out["grown"]
