"""The example library under examples/data/library is what examples/data/build.py makes from the public
evaluations: rebuilt into a fresh folder, every file is byte for byte the committed one."""

import os
import pathlib
import subprocess
import sys

import pytest

from test_conversion import NJOY

ROOT = pathlib.Path(__file__).resolve().parents[1]
LIBRARY = ROOT / "examples" / "data" / "library"


def files(folder):
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


@pytest.mark.skipif(NJOY is None, reason="no NJOY2016 program found")
def test_build_script_rebuilds_the_committed_library(shared_data, tmp_path):
    if not (shared_data / "endf" / "decay").is_dir():
        pytest.skip("no ENDF/B-VII.1 decay sublibrary in the shared data")
    out = tmp_path / "library"
    env = dict(os.environ, KOVA_NJOY=NJOY, PYTHONPATH=os.pathsep.join(sys.path))
    subprocess.run([sys.executable, str(ROOT / "examples" / "data" / "build.py"), "--data", str(shared_data),
                    "--output", str(out), "--jobs", "2"], check=True, env=env, capture_output=True)
    assert files(out) == files(LIBRARY)
    for name in files(LIBRARY):
        assert (out / name).read_bytes() == (LIBRARY / name).read_bytes(), name
