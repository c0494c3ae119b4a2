import os
from pathlib import Path

import pytest


@pytest.fixture(scope="session")
def build_dir():
    """The CMake build folder of the module under test (set by scripts/test.sh)."""
    d = os.environ.get("KOVA_BUILD_DIR")
    if not d:
        pytest.skip("KOVA_BUILD_DIR is not set: run through scripts/test.sh")
    return Path(d)


@pytest.fixture(scope="session")
def shared_data():
    """The folder of public evaluations, when present beside the checkout."""
    d = Path(os.environ.get("KOVA_SHARED_DATA_DIR", Path(__file__).resolve().parents[1] / ".." / "shared" / "data"))
    if not d.is_dir():
        pytest.skip(f"shared data folder {d} is absent")
    return d


@pytest.fixture(scope="session")
def endf(shared_data):
    """The ENDF-6 evaluations of the shared data folder."""
    d = shared_data / "endf"
    if not d.is_dir():
        pytest.skip(f"{d} is absent")
    return d
