"""kova.TransmutationChain: a chain read from a chain directory."""

import inspect
import json
import shutil
import subprocess

import pyarrow as pa
import pyarrow.ipc
import pytest

import kova._core as core

NAMES = ["Co60", "Ni60", "Ta180_m1", "U233", "U235"]


@pytest.fixture(scope="module")
def library(build_dir, tmp_path_factory):
    """The exporter's test chain (every optional field in use)."""
    root = tmp_path_factory.mktemp("chain") / "lib"
    subprocess.run([str(build_dir / "components/kova/kova-chain-fixture"), str(root)], check=True)
    return root


@pytest.fixture
def copy(library, tmp_path):
    """A private copy of the test chain that a test may change."""
    return shutil.copytree(library, tmp_path / "lib")


def rewrite_sources(root, change):
    """Rewrites decay/sources.arrow with change(rows) applied to its rows."""
    path = root / "decay/sources.arrow"
    with pa.ipc.open_file(path) as reader:
        schema = reader.schema
        rows = reader.read_all().to_pylist()
    change(rows)
    table = pa.Table.from_pylist(rows, schema=schema)
    with pa.ipc.new_file(path, schema) as writer:
        writer.write_table(table)


def manifest_library(root):
    return json.loads((root / "manifest.json").read_text())["library"]


def test_signatures():
    cls = core.TransmutationChain
    assert cls.__module__ == "kova._core"
    assert cls.__text_signature__ == "(path)" and str(inspect.signature(cls)) == "(path)"
    assert str(inspect.signature(cls.reduce)) == "(self, /, nuclides, level=None)"
    assert str(inspect.signature(cls.export_to_arrow)) == "(self, /, path)"


def test_contents(library):
    chain = core.TransmutationChain(str(library))
    assert chain.nuclide_names == NAMES
    assert len(chain) == 5 and repr(chain) == "TransmutationChain(5 nuclides)"
    assert chain.half_lives == {"U235": 2.2210238e16, "U233": 5.02e12, "Co60": 1.6634e8}
    # Zero and negative zero are not decay energies.
    assert chain.decay_energies == {"U235": 4.6787e6, "U233": 4.9e6, "Co60": 2.6e6}
    reactions = chain.reactions
    assert sorted(reactions) == NAMES  # stable and reaction-less nuclides included
    assert reactions["Ni60"] == []
    assert reactions["U235"] == [("(n,gamma)", "U236", 1.0), ("(n,fission)", None, 1.0), ("(n,2n)", "U234", 0.0)]
    assert reactions["Co60"] == [("(n,gamma)", "Co61", 1.0), ("(n,p)", "Fe60", 0.5), ("(n,p)", "Fe60", 0.5)]
    assert chain.decays == {
        "U235": [("alpha", "Th231", 1.0), ("sf", None, 7.2e-11)],
        "U233": [("alpha", "Th229", 1.0)],
        "Co60": [("beta-", "Ni60", 1.0)],
        "Ta180_m1": [("beta-,n", "W179", 1.0)],
    }
    photons = chain.photon_sources
    assert sorted(photons) == ["Co60", "U235"]  # U235's electron and alpha sources left out
    assert photons["Co60"] == [("discrete", [1.173228e6, 1.332492e6], [0.9985, 0.999826], None)]
    assert photons["U235"] == [
        ("discrete", [1.857e5, 1.4376e5, 2.0513e5], [0.57, 0.1096, 0.0501], None),
        ("tabular", [0.0, 1e4, 5e4, 1e5], [2e-6, 1e-6, 5e-7, 0.0], "linear-linear"),
    ]


def test_each_read_is_a_new_object(library):
    chain = core.TransmutationChain(str(library))
    a, b = chain.reactions, chain.reactions
    assert a == b and a is not b
    a["U235"].clear()
    assert chain.reactions["U235"]


def test_photon_sources_laws_and_non_photons(copy):
    def change(rows):
        for row in rows:
            if row["nuclide"] == "U235" and row["type"] == "tabular" and row["particle"] == "photon":
                row["interpolation"] = None
            if row["nuclide"] == "Co60":
                row["particle"] = "electron"

    rewrite_sources(copy, change)
    photons = core.TransmutationChain(str(copy)).photon_sources
    assert "Co60" not in photons
    assert photons["U235"][1] == ("tabular", [0.0, 1e4, 5e4, 1e5], [2e-6, 1e-6, 5e-7, 0.0], None)


@pytest.mark.parametrize("code, name", [(1, "histogram"), (3, "linear-log"), (4, "log-linear"), (5, "log-log")])
def test_photon_source_law_names(copy, code, name):
    def change(rows):
        for row in rows:
            if row["type"] == "tabular" and row["particle"] == "photon":
                row["interpolation"] = code

    rewrite_sources(copy, change)
    assert core.TransmutationChain(str(copy)).photon_sources["U235"][1][3] == name


def test_reduce(library):
    chain = core.TransmutationChain(str(library))
    assert chain.reduce(["Co60"], level=0).nuclide_names == ["Co60"]
    # Co61 and Fe60 have no record, so only Ni60 joins.
    assert chain.reduce(["Co60"]).nuclide_names == ["Co60", "Ni60"]
    assert chain.reduce(["Co60"], None).nuclide_names == ["Co60", "Ni60"]
    empty = chain.reduce(["W186"])  # a nuclide the chain does not hold adds nothing
    with pytest.raises(ValueError, match='"Xx999" is not a nuclide name'):
        chain.reduce(["Xx999"])  # a name no nuclide has is refused
    assert len(empty) == 0 and empty.nuclide_names == [] and repr(empty) == "TransmutationChain(0 nuclides)"
    assert chain.reduce([]).nuclide_names == []
    assert chain.reduce(["U235", "Co60"], level=1).nuclide_names == ["Co60", "Ni60", "U235"]
    assert len(chain) == 5  # the source is unchanged


@pytest.mark.parametrize(
    "kwargs, exc, note",
    [
        (dict(nuclides="Co60"), TypeError, "nuclides"),
        (dict(nuclides=[1]), TypeError, "nuclides"),
        (dict(nuclides=["Co60"], level=-1), OverflowError, "level"),
        (dict(nuclides=["Co60"], level=2**64), OverflowError, "level"),
        (dict(nuclides=["Co60"], level=1.0), TypeError, "level"),
    ],
)
def test_reduce_argument_errors(library, kwargs, exc, note):
    chain = core.TransmutationChain(str(library))
    with pytest.raises(exc) as info:
        chain.reduce(**kwargs)
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_reduce_keeps_library(library, tmp_path):
    out = tmp_path / "reduced"
    core.TransmutationChain(str(library)).reduce(["U235"], level=0).export_to_arrow(str(out))
    assert manifest_library(out) == 'fixture "lib"'
    assert core.TransmutationChain(str(out)).nuclide_names == ["U235"]


def test_export_round_trip(library, tmp_path):
    chain = core.TransmutationChain(str(library))
    out = tmp_path / "a" / "b"
    assert chain.export_to_arrow(str(out)) is None
    assert manifest_library(out) == 'fixture "lib"'
    assert not (out / "branching").exists()
    again = core.TransmutationChain(str(out))
    for prop in ("nuclide_names", "half_lives", "decay_energies", "reactions", "decays", "photon_sources"):
        assert getattr(again, prop) == getattr(chain, prop), prop


@pytest.mark.parametrize("manifest", [None, '{"library": "unknown"}', "not json", "[1, 2]", '{"library": 3}',
                                      '{"format_version": 2}'])
def test_manifest_without_library(copy, tmp_path, manifest):
    if manifest is None:
        (copy / "manifest.json").unlink()
    else:
        (copy / "manifest.json").write_text(manifest)
    chain = core.TransmutationChain(str(copy))
    assert len(chain) == 5
    out = tmp_path / "out"
    chain.export_to_arrow(str(out))
    assert manifest_library(out) == "unknown"


def test_manifest_with_trailing_blanks(copy, tmp_path):
    (copy / "manifest.json").write_text('{"library": "mine"}\n\t \n')
    core.TransmutationChain(str(copy)).export_to_arrow(str(tmp_path / "out"))
    assert manifest_library(tmp_path / "out") == "mine"


def test_missing_or_file_path(tmp_path):
    f = tmp_path / "file"
    f.write_text("x")
    for path in (str(tmp_path / "nothing"), str(f)):
        with pytest.raises(OSError, match="^chain directory not found: ") as info:
            core.TransmutationChain(path)
        assert str(info.value) == f"chain directory not found: {path}"


def test_unreadable_chain(tmp_path, copy):
    with pytest.raises(OSError, match="^Failed to load chain: "):
        core.TransmutationChain(str(tmp_path))  # no decay subsection
    (copy / "decay/nuclides.arrow").write_bytes(b"not an arrow file")
    with pytest.raises(OSError, match="^Failed to load chain: "):
        core.TransmutationChain(str(copy))


def test_optional_subsections(copy):
    shutil.rmtree(copy / "reactions")
    shutil.rmtree(copy / "fission_yields")
    chain = core.TransmutationChain(str(copy))
    assert chain.reactions["U235"] == [] and chain.decays["Co60"] == [("beta-", "Ni60", 1.0)]


def test_export_failure(library, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.write_text("a file where the directory should go")
    with pytest.raises(OSError, match="^Failed to export chain: "):
        core.TransmutationChain(str(library)).export_to_arrow(str(blocker))


def test_argument_kinds(library):
    with pytest.raises(TypeError) as info:
        core.TransmutationChain(1)
    assert info.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(TypeError):
        core.TransmutationChain(str(library)).export_to_arrow(None)
    with pytest.raises(AttributeError):
        core.TransmutationChain(str(library)).half_lives = {}
