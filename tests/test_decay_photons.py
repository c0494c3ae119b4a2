"""The configured chain for the Python classes: kova._decay_photons.get_radionuclides_from_chain."""

import inspect
import shutil
import subprocess

import pyarrow as pa
import pyarrow.ipc
import pytest

import kova._core as core
from kova._core import _decay_photons as dp


@pytest.fixture(scope="module")
def fixture_chain(build_dir, tmp_path_factory):
    """The exporter's test chain, with a few edges added so that Ni60 activates:
    Ni60 (n,p) Co60 (a photon emitter), Ni60 (n,2n) U233 (no photons) whose decay
    now leads to Co60, and Ni60 (n,gamma) Ni60 (the nuclide itself)."""
    root = tmp_path_factory.mktemp("chain") / "lib"
    subprocess.run([str(build_dir / "components/kova/kova-chain-fixture"), str(root)], check=True)

    def rewrite(section, change):
        path = root / section
        with pa.ipc.open_file(path) as reader:
            schema = reader.schema
            rows = reader.read_all().to_pylist()
        change(rows)
        with pa.ipc.new_file(path, schema) as writer:
            writer.write_table(pa.Table.from_pylist(rows, schema=schema))

    def add_reactions(rows):
        for kind, target in [("(n,p)", "Co60"), ("(n,2n)", "U233"), ("(n,gamma)", "Ni60")]:
            rows.append({"nuclide": "Ni60", "type": kind, "target": target, "Q": 0.0, "branching_ratio": 1.0})

    def redirect_u233(rows):
        for row in rows:
            if row["nuclide"] == "U233":
                row["target"] = "Co60"

    rewrite("reactions/reactions.arrow", add_reactions)
    rewrite("decay/decay_modes.arrow", redirect_u233)
    return root


@pytest.fixture
def configured(fixture_chain, tmp_path, monkeypatch):
    """Points every transmutation subsection at a private copy of the test
    chain (never at a library keyword: nothing may be downloaded)."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    lib = shutil.copytree(fixture_chain, tmp_path / "lib")
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(str(lib))
    core.set_transmutation_fission_yields(str(lib))
    core.set_transmutation_branch_ratios(None)
    yield lib
    for setter in (core.set_transmutation_decay_data, core.set_transmutation_reactions,
                   core.set_transmutation_fission_yields, core.set_transmutation_branch_ratios):
        setter(None)


def test_submodule_and_signature():
    import kova._decay_photons as direct

    assert direct is dp and core._decay_photons is dp
    assert dp.__all__ == ["get_radionuclides_from_chain"]
    fn = dp.get_radionuclides_from_chain
    assert str(inspect.signature(fn)) == "(nuclide_names)"
    assert fn.__doc__.startswith("Find unstable activation products from a list of nuclide names.")


@pytest.mark.parametrize(
    "names, expected",
    [
        (["Ni60"], ["Co60"]),  # reached twice (directly and through U233), listed once
        (["Ni60", "Ni60", "Xx1"], ["Co60"]),
        (("Ni60",), ["Co60"]),  # any sequence
        (["Co60"], []),  # its products are not in the chain
        (["Xx1", "Fe56"], []),
        ([], []),
    ],
)
def test_radionuclides(configured, names, expected):
    assert dp.get_radionuclides_from_chain(names) == expected


def test_chain_is_cached_for_unchanged_settings(configured, tmp_path):
    assert dp.get_radionuclides_from_chain(["Ni60"]) == ["Co60"]
    # The second call shares the chain already loaded for these locations,
    # so files changed on disk are not read again.
    (configured / "reactions/reactions.arrow").write_bytes(b"broken")
    assert dp.get_radionuclides_from_chain(["Ni60"]) == ["Co60"]
    # Other settings are other locations: read afresh.
    core.set_transmutation_reactions(False)
    assert dp.get_radionuclides_from_chain(["Ni60"]) == []


@pytest.mark.parametrize("subsection", ["decay", "reactions", "fission_yields", "branch_ratios"])
def test_unloadable_chain_is_an_oserror(configured, tmp_path, subsection):
    missing = tmp_path / "nowhere"
    getattr(core, f"set_transmutation_{subsection.replace('decay', 'decay_data')}")(str(missing))
    if subsection in ("reactions", "fission_yields", "branch_ratios"):
        # An optional subsection at a missing path reads as absent; make the
        # decay subsection unreadable instead so that every case fails.
        (configured / "decay/nuclides.arrow").write_bytes(b"broken")
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        dp.get_radionuclides_from_chain(["Ni60"])


def test_argument_is_converted_first(configured, tmp_path):
    core.set_transmutation_decay_data(str(tmp_path / "nowhere"))
    for wrong in ("Ni60", [1], None):
        with pytest.raises(TypeError) as info:
            dp.get_radionuclides_from_chain(wrong)
        assert info.value.__notes__ == ["while processing 'nuclide_names'"]


@pytest.mark.parametrize("setter, what, subsection", [
    ("set_transmutation_branch_ratios", "branch ratios", "branching"),
    ("set_transmutation_reactions", "reactions", "reactions"),
    ("set_transmutation_fission_yields", "fission yields", "fission_yields"),
])
def test_a_configured_directory_without_its_subsection_is_an_error(configured, tmp_path, setter, what, subsection):
    (tmp_path / "empty").mkdir()
    for path, fault in ((tmp_path / "nonexistent", "does not exist"),
                        (tmp_path / "empty", f"holds none of the '{subsection}' subsection's files")):
        getattr(core, setter)(str(path))
        with pytest.raises(OSError) as e:
            dp.get_radionuclides_from_chain(["Ni60"])
        assert e.value.args[0].startswith(
            f"Failed to load transmutation chain: The transmutation {what} source {path} {fault}")


def test_the_default_source_without_a_data_server_says_none_is_set(configured, monkeypatch):
    monkeypatch.delenv("KOVA_DATA_SERVER", raising=False)
    core.set_data_server(None)
    core.set_transmutation_fission_yields(None)
    with pytest.raises(OSError) as e:
        dp.get_radionuclides_from_chain(["Ni60"])
    message = e.value.args[0]
    assert "No fission-yield source is set" in message
    assert "kova.set_transmutation_fission_yields('/path/to/library')" in message
    assert "KOVA_DATA_SERVER" in message
