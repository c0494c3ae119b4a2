"""An exported transmutation chain reads in pyarrow with its declared schemas."""

import json
import subprocess

import pyarrow as pa
import pyarrow.ipc
import pytest

f64 = pa.float64()
text = pa.utf8()
i32 = pa.int32()
list_f64 = pa.list_(pa.field("item", f64, nullable=True))
list_text = pa.list_(pa.field("item", text, nullable=True))


def req(name, t):
    return pa.field(name, t, nullable=False)


def opt(name, t):
    return pa.field(name, t, nullable=True)


def tagged(fields, filetype):
    return pa.schema(fields, metadata={"filetype": filetype, "version": "2.0"})


DECLARED = {
    "decay/nuclides.arrow": tagged(
        [req("name", text), opt("half_life", f64), req("decay_energy", f64),
         opt("half_life_uncertainty", f64), opt("decay_energy_uncertainty", f64)]
        + [opt(f"decay_energy_{p}{s}", f64) for p in ("beta", "gamma", "alpha") for s in ("", "_uncertainty")],
        "transmutation-decay"),
    "decay/decay_modes.arrow": pa.schema(
        [req("nuclide", text), req("type", text), opt("target", text), req("branching_ratio", f64),
         opt("branching_ratio_uncertainty", f64), opt("evaluated_branching_ratio", f64)]),
    "decay/sources.arrow": pa.schema(
        [req("nuclide", text), req("particle", text), req("type", text), req("energies", list_f64),
         req("intensities", list_f64), opt("interpolation", i32), opt("radiation", text),
         opt("normalization", f64), opt("normalization_uncertainty", f64),
         opt("intensity_uncertainties", list_f64), opt("energy_uncertainties", list_f64),
         opt("covariance_ls", i32), opt("covariance_lb", i32), opt("covariance_energies", list_f64),
         opt("covariance_values", list_f64)]),
    "reactions/reactions.arrow": tagged(
        [req("nuclide", text), req("type", text), opt("target", text), req("Q", f64),
         req("branching_ratio", f64)],
        "transmutation-reactions"),
    "fission_yields/fission_yields.arrow": tagged(
        [req("nuclide", text), req("energy", f64), req("products", list_text), req("yields", list_f64)],
        "transmutation-fission_yields"),
    "fission_yields/evaluated_yields.arrow": tagged(
        [req("nuclide", text), req("energy", f64), req("kind", text), opt("interpolation", i32),
         req("products", list_text), req("yields", list_f64), opt("yield_uncertainties", list_f64)],
        "transmutation-fission_yields_evaluated"),
}


@pytest.fixture(scope="module")
def library(build_dir, tmp_path_factory):
    root = tmp_path_factory.mktemp("chain") / "lib"
    subprocess.run([str(build_dir / "components/kova/kova-chain-fixture"), str(root)], check=True)
    return root


@pytest.mark.parametrize("section", sorted(DECLARED))
def test_exported_file_has_declared_schema_and_one_batch(library, section):
    path = library / section
    with pa.ipc.open_file(path) as reader:
        assert reader.schema.equals(DECLARED[section], check_metadata=True), reader.schema
        assert reader.num_record_batches == 1
        assert not reader.metadata  # no custom footer metadata
        table = reader.read_all()
    table.validate(full=True)
    data = path.read_bytes()
    assert data[:6] == b"ARROW1" and data[-6:] == b"ARROW1"
    # The magic is padded with zeros to byte 64, where the schema message
    # starts (continuation marker, metadata length), the record batch after it.
    assert data[6:64] == bytes(58)
    assert data[64:68] == b"\xff\xff\xff\xff"
    stream = pa.BufferReader(pa.py_buffer(data[64:]))
    first = pa.ipc.read_message(stream)
    assert first.type == "schema"
    assert pa.ipc.read_message(stream).type == "record batch"
    # Non-nullable columns hold no null.
    for field in DECLARED[section]:
        if not field.nullable:
            assert table.column(field.name).null_count == 0, field.name


def test_exported_rows(library):
    nuclides = pa.ipc.open_file(library / "decay/nuclides.arrow").read_all()
    assert nuclides.column("name").to_pylist() == ["Co60", "Ni60", "Ta180_m1", "U233", "U235"]
    assert nuclides.column("half_life").to_pylist()[1] is None
    assert nuclides.column("decay_energy").to_pylist()[1] == 0.0

    sources = pa.ipc.open_file(library / "decay/sources.arrow").read_all().to_pylist()
    assert [(s["nuclide"], s["type"], s["interpolation"]) for s in sources] == [
        ("Co60", "discrete", None), ("U235", "discrete", None), ("U235", "tabular", 2),
        ("U235", "tabular", None), ("U235", "discrete", None)]
    assert sources[1]["covariance_lb"] == 5 and sources[1]["covariance_ls"] == 0
    assert sources[4]["intensity_uncertainties"] == [0.02] and sources[4]["covariance_lb"] is None

    reactions = pa.ipc.open_file(library / "reactions/reactions.arrow").read_all().to_pylist()
    u235 = [r for r in reactions if r["nuclide"] == "U235"]
    assert [(r["type"], r["target"], r["Q"]) for r in u235] == [
        ("(n,gamma)", "U236", 6.545e6), ("(n,fission)", None, 1.93e8), ("(n,2n)", "U234", 0.0)]

    yields = pa.ipc.open_file(library / "fission_yields/fission_yields.arrow").read_all().to_pylist()
    assert [(y["nuclide"], y["energy"]) for y in yields] == [
        ("U233", 0.0253), ("U233", 5e5), ("U235", 0.0253), ("U235", 5e5)]

    evaluated = pa.ipc.open_file(library / "fission_yields/evaluated_yields.arrow").read_all().to_pylist()
    assert evaluated[0]["yield_uncertainties"] == [0.0004, None]

    assert not (library / "fission_yields/aliases.arrow").exists()
    manifest = (library / "manifest.json").read_text()
    assert "\n" not in manifest
    assert json.loads(manifest) == {
        "format_version": 2, "library": 'fixture "lib"', "converter_version": "kova 0.1.0",
        "subsections": {"decay": {"path": "decay"}, "reactions": {"path": "reactions"},
                        "fission_yields": {"path": "fission_yields"}}}
