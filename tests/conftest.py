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


@pytest.fixture
def transmutation_settings(tmp_path, monkeypatch):
    """A download cache of the test's own; every transmutation data setting and the cross-section data are
    cleared when the test ends."""
    from _fixtures import clear_transmutation_settings
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    yield
    clear_transmutation_settings()


@pytest.fixture
def example_library():
    """The example library's chain and the cross sections of Al-27 and Co-59 as the transmutation data,
    cleared when the test ends."""
    import kova
    from _fixtures import clear_transmutation_settings, use_example_library
    use_example_library(kova)
    yield
    clear_transmutation_settings()


COBALT_DECAY = ["027_Co_059", "027_Co_060", "027_Co_060m1", "027_Co_058", "027_Co_058m1", "027_Co_057",
                "026_Fe_059", "026_Fe_058", "026_Fe_056", "025_Mn_056", "025_Mn_055", "028_Ni_060"]


@pytest.fixture(scope="session")
def cobalt_library(shared_data, tmp_path_factory):
    """Co-59's cross sections (ENDF/B-VIII.1) with their MF=33 covariances and a chain around it, as (chain
    library folder, cross-section file); NJOY takes about half a minute, so this runs with the slow tests only."""
    from _fixtures import njoy_library
    return njoy_library(shared_data, tmp_path_factory, "Co-59", "endf-b8.1/n-027_Co_059.endf", COBALT_DECAY,
                        covariance=True)


@pytest.fixture(scope="session")
def niobium_library(shared_data, tmp_path_factory):
    """Nb-93's cross sections (ENDF/B-VIII.1, NJOY) and a chain of the H, He, Y, Zr, Nb and Mo decay files
    around it (H-3 among them, so the tritium of (n,t) and (n,nt) decays as it does in a full library) with
    the evaluation's isomeric branching, as (chain library folder, cross-section file); with the slow tests
    only.  The evaluation gives one isomer production list: Nb-93 (n,n') to Nb-93m, an MF=10 partial cross
    section; its (n,2n) names no final state, so Nb-92m is not made."""
    from _fixtures import njoy_library
    decay = sorted(p.name[len("dec-"):-len(".endf")]
                   for element in ("001_H", "002_He", "039_Y", "040_Zr", "041_Nb", "042_Mo")
                   for p in (shared_data / "endf" / "decay").glob(f"dec-{element}_*.endf"))
    return njoy_library(shared_data, tmp_path_factory, "Nb-93", "endf-b8.1/n-041_Nb_093.endf", decay,
                        branching=True)


@pytest.fixture
def cobalt_settings(cobalt_library, tmp_path, monkeypatch):
    """The Co-59 library of `cobalt_library` set as the transmutation data (no fission yields, no branching
    ratios), with a download cache of the test's own; the settings are cleared afterwards."""
    from _fixtures import library_settings
    yield from library_settings(cobalt_library, "Co59", tmp_path, monkeypatch)


def pytest_terminal_summary(terminalreporter):
    """The skips summed up by cause, one line each: above all, what is missing of the shared data."""
    from _skip_summary import reason_of, shared_folder, summary_lines
    skipped = terminalreporter.stats.get("skipped", [])
    if not skipped:
        return
    shared, shown = shared_folder()
    for line in summary_lines([reason_of(r) for r in skipped], shared, shown):
        terminalreporter.write_line(line)
