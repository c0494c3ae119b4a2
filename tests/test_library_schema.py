"""The library's section files across the Arrow implementations: files that pyarrow
writes with the declared schemas read back through Kova's reader (with its declared
check), and the files Kova writes read in pyarrow."""

import json
import subprocess

import pyarrow as pa
import pyarrow.ipc
import pytest

item = lambda t: pa.list_(pa.field("item", t, nullable=True))  # noqa: E731

# A few declarations written out by hand, as the converters' users know them.
REACTIONS = pa.schema(
    [
        ("mt", pa.int32()),
        ("label", pa.utf8()),
        ("Q_value", pa.float64()),
        ("center_of_mass", pa.bool_()),
        ("redundant", pa.bool_()),
        ("xs_temperatures", item(pa.utf8())),
        ("xs_values", item(item(pa.float64()))),
        ("xs_threshold_idx", item(pa.int32())),
    ]
)
NUCLIDE = pa.schema(
    [
        ("name", pa.utf8()),
        ("Z", pa.int32()),
        ("A", pa.int32()),
        ("atomic_weight_ratio", pa.float64()),
        ("temperatures", item(pa.utf8())),
        ("kTs", item(pa.float64())),
    ],
    metadata={"filetype": "data_neutron", "version": "5.0"},
)
DECAY_NUCLIDES_NAMES = [
    "name", "half_life", "decay_energy", "half_life_uncertainty", "decay_energy_uncertainty",
    "decay_energy_beta", "decay_energy_beta_uncertainty", "decay_energy_gamma",
    "decay_energy_gamma_uncertainty", "decay_energy_alpha", "decay_energy_alpha_uncertainty",
]


@pytest.fixture(scope="module")
def tool(build_dir):
    path = build_dir / "components/pelm-nuclide/pelm-nuclide-arrow-tool"
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


def kova_read(tool, path):
    run = subprocess.run([str(tool), "read", str(path)], capture_output=True, text=True)
    return run.returncode, (json.loads(run.stdout) if run.returncode == 0 else run.stderr.strip())


def reactions_table():
    return pa.table(
        {
            "mt": pa.array([2, 102], pa.int32()),
            "label": ["(n,elastic)", None],
            "Q_value": [0.0, 7.6e6],
            "center_of_mass": [True, False],
            "redundant": [False, None],
            "xs_temperatures": [["294K", "600K"], ["294K"]],
            "xs_values": [[[1.0, 2.5], [3.0]], None],
            "xs_threshold_idx": pa.array([[0, 4], []], item(pa.int32())),
        },
        schema=REACTIONS,
    )


def write(path, table, fmt, compression=None, batch_rows=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    options = pa.ipc.IpcWriteOptions(compression=compression)
    opener = pa.ipc.new_file if fmt == "file" else pa.ipc.new_stream
    with opener(path, table.schema, options=options) as writer:
        for batch in table.to_batches(max_chunksize=batch_rows):
            writer.write_batch(batch)


@pytest.mark.parametrize(
    "fmt,compression,batch_rows",
    [("file", None, None), ("file", "lz4", None), ("file", "zstd", 1), ("stream", None, 1), ("stream", "lz4", None)],
)
def test_pyarrow_written_sections_read_in_kova(tool, tmp_path, fmt, compression, batch_rows):
    path = tmp_path / "Fe56.arrow" / "reactions.arrow"
    write(path, reactions_table(), fmt, compression, batch_rows)
    code, out = kova_read(tool, path)
    assert code == 0, out
    assert out["rows"] == 2
    assert out["values"]["mt"] == [2, 102]
    assert out["values"]["label"] == ["(n,elastic)", None]
    assert out["values"]["xs_values"] == [[[1.0, 2.5], [3.0]], None]
    assert out["values"]["xs_temperatures"] == [["294K", "600K"], ["294K"]]
    assert out["values"]["redundant"] == [False, None]

    nuclide = pa.table(
        {"name": ["Fe56"], "Z": pa.array([26], pa.int32()), "A": pa.array([56], pa.int32()),
         "atomic_weight_ratio": [55.454], "temperatures": [["294K"]], "kTs": [[2.53e-2]]},
        schema=NUCLIDE,
    )
    path = tmp_path / "Fe56.arrow" / "nuclide.arrow"
    write(path, nuclide, fmt, compression, batch_rows)
    code, out = kova_read(tool, path)
    assert code == 0, out
    assert out["metadata"] == {"filetype": "data_neutron", "version": "5.0"}
    assert out["values"]["kTs"] == [[2.53e-2]]


def test_pyarrow_written_sections_that_break_the_declaration(tool, tmp_path):
    # pyarrow's default list item name is "item"; a writer that names it
    # otherwise, or writes 64-bit integers, is refused with the file named.
    bad_item = reactions_table().cast(
        REACTIONS.set(REACTIONS.get_field_index("xs_threshold_idx"),
                      pa.field("xs_threshold_idx", pa.list_(pa.field("element", pa.int32()))))
    )
    path = tmp_path / "Fe56.arrow" / "reactions.arrow"
    write(path, bad_item, "file")
    code, err = kova_read(tool, path)
    assert code == 1
    assert err == (f'{path}: reactions.arrow column "xs_threshold_idx" is List(element: Int32), '
                   "the schema declares List(item: Int32)")

    wide = pa.table({"mt": pa.array([16], pa.int64())})
    write(path, wide, "file")
    code, err = kova_read(tool, path)
    assert code == 1 and err == f'{path}: reactions.arrow column "mt" is Int64, the schema declares Int32'

    extra = pa.table({"mt": pa.array([16], pa.int32()), "zz": [1], "aa": [2]})
    write(path, extra, "file")
    code, err = kova_read(tool, path)
    assert code == 1
    assert err.startswith(f'{path}: reactions.arrow has columns the schema does not declare: ["aa", "zz"]. ')

    # The same file in a transmutation subsection is not the nuclide section.
    chain = tmp_path / "lib" / "reactions" / "reactions.arrow"
    write(chain, extra, "file")
    assert kova_read(tool, chain)[0] == 0


@pytest.mark.parametrize("lz4", [False, True])
def test_kova_written_sections_read_in_pyarrow(tool, tmp_path, lz4):
    subprocess.run([str(tool), "write", str(tmp_path)] + (["lz4"] if lz4 else []), check=True)
    files = sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*.arrow"))
    assert len(files) == 22
    for rel in files:
        with pa.ipc.open_file(tmp_path / rel) as reader:
            schema = reader.schema
            table = reader.read_all()
        assert table.num_rows == 2, rel
        for field in schema:
            t = field.type
            while pa.types.is_list(t):
                assert t.value_field.name == "item" and t.value_field.nullable, (rel, field.name)
                t = t.value_type
        # ...and back through Kova's own reader, including its declared check.
        code, out = kova_read(tool, tmp_path / rel)
        assert code == 0, out
        assert [c["name"] for c in out["columns"]] == schema.names

    reactions = pa.ipc.open_file(tmp_path / "reactions.arrow").read_all()
    assert reactions.schema.equals(REACTIONS)
    assert reactions.column("xs_values").to_pylist() == [[[0.5, 1.5], [1.5, 2.5]], None]
    nuclide = pa.ipc.open_file(tmp_path / "nuclide.arrow").read_all()
    assert nuclide.schema.equals(NUCLIDE, check_metadata=True)
    decay = pa.ipc.open_file(tmp_path / "decay/nuclides.arrow").read_all()
    assert decay.schema.names == DECAY_NUCLIDES_NAMES
    assert not decay.schema.field("decay_energy").nullable and decay.schema.field("half_life").nullable
    assert decay.schema.metadata == {b"filetype": b"transmutation-decay", b"version": b"2.0"}
    bcov = pa.ipc.open_file(tmp_path / "branching/branching_covariance.arrow").read_all()
    assert bcov.num_columns == 54 and bcov.schema.names.count("mat") == 1



def test_section_schema_gives_the_declared_schema_of_every_section(tool, tmp_path):
    """The private kova._core._section_schema, from which the tests' fixture writers take their columns, gives
    each section the schema the files Kova writes from its declarations carry, metadata included."""
    import kova._core as core
    subprocess.run([str(tool), "write", str(tmp_path)], check=True)
    files = sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*.arrow"))
    assert len(files) == 22
    for rel in files:
        declared = pa.ipc.read_schema(pa.py_buffer(core._section_schema(rel)))
        with pa.ipc.open_file(tmp_path / rel) as reader:
            assert declared.equals(reader.schema, check_metadata=True), rel
    with pytest.raises(KeyError, match="no library section"):
        core._section_schema("reactions/nuclides.arrow")

def test_damaged_files_are_errors_naming_the_file(tool, tmp_path):
    path = tmp_path / "Fe56.arrow" / "reactions.arrow"
    write(path, reactions_table(), "file", "lz4")
    data = path.read_bytes()
    for content in [b"", b"ARR", data[: len(data) // 2], data[:-3], b"\x00" * 64]:
        path.write_bytes(content)
        code, err = kova_read(tool, path)
        assert code == 1
        assert err.startswith(f"{path}: ") or err == f"No record batches in {path}"
