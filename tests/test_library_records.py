"""A library's records (provenance.json) are data: a file name recorded in
them is checked before it becomes a path, so a damaged or hostile record is
refused by name instead of sending the load outside the library."""

import hashlib
import json
import pathlib
import shutil

import pytest

import kova._core as core

LIBRARY = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "library" / "chain"


@pytest.mark.parametrize("entry", ["../../../../../../../../dev/zero", "/dev/zero"])
def test_a_recorded_name_outside_the_subsection_is_refused(tmp_path, entry):
    lib = tmp_path / "lib"
    shutil.copytree(LIBRARY, lib)
    decay = lib / "decay"
    files = {f.name: hashlib.sha256(f.read_bytes()).hexdigest() for f in decay.iterdir()}
    files[entry] = hashlib.sha256(b"").hexdigest()
    (decay / "provenance.json").write_text(json.dumps({"subsection": "decay", "files": files}))
    # Without the check the load hashes /dev/zero and never returns.
    with pytest.raises(OSError, match=r"records a SHA-256 for " + json.dumps(entry)):
        core.TransmutationChain(str(lib))
