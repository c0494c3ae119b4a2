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
    import kova._core as core
    from _decay_chain import SETTERS
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    yield
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


COBALT_DECAY = ["027_Co_059", "027_Co_060", "027_Co_060m1", "027_Co_058", "027_Co_058m1", "027_Co_057",
                "026_Fe_059", "026_Fe_058", "026_Fe_056", "025_Mn_056", "025_Mn_055", "028_Ni_060"]


@pytest.fixture(scope="session")
def cobalt_library(shared_data, tmp_path_factory):
    """Co-59's cross sections (ENDF/B-VIII.1) with their MF=33 covariances and a chain around it, as (chain
    library folder, cross-section file); NJOY takes about half a minute, so this runs with the slow tests only."""
    import kova._core as core
    from _fixtures import njoy_program
    if not os.environ.get("KOVA_SLOW_TESTS"):
        pytest.skip("set KOVA_SLOW_TESTS=1 to run (NJOY processing of Co-59)")
    njoy = njoy_program()
    if njoy is None:
        pytest.skip("no NJOY2016 program found")
    endf = shared_data / "endf"
    neutron = endf / "neutron" / "endf-b8.1" / "n-027_Co_059.endf"
    decay = [endf / "decay" / f"dec-{n}.endf" for n in COBALT_DECAY]
    if not neutron.is_file() or not all(f.is_file() for f in decay):
        pytest.skip("the Co-59 evaluation or the decay files around it are absent")
    root = tmp_path_factory.mktemp("cobalt")
    xs = core.convert_neutron_xs(str(neutron), str(root / "xs"), njoy_exec=njoy, temperatures=[293.6],
                                 covariance=True)
    core.convert_transmutation([str(f) for f in decay], [], [str(neutron)], str(root / "lib"),
                               subsections=["decay", "reactions"])
    return root / "lib", xs


@pytest.fixture
def cobalt_settings(cobalt_library, tmp_path, monkeypatch):
    """The Co-59 library of `cobalt_library` set as the transmutation data (no fission yields, no branching
    ratios), with a download cache of the test's own; the settings are cleared afterwards."""
    import kova._core as core
    lib, xs = cobalt_library
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(str(lib))
    core.set_transmutation_fission_yields(False)  # the library has no yields subsection
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Co59": str(xs)})
    yield
    for setter in ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
                   "set_transmutation_branch_ratios", "set_cross_section_data"):
        getattr(core, setter)(None)


def pytest_terminal_summary(terminalreporter):
    """The skips summed up by cause, one line each: above all, what is missing of the shared data."""
    from _skip_summary import reason_of, shared_folder, summary_lines
    skipped = terminalreporter.stats.get("skipped", [])
    if not skipped:
        return
    shared, shown = shared_folder()
    for line in summary_lines([reason_of(r) for r in skipped], shared, shown):
        terminalreporter.write_line(line)
