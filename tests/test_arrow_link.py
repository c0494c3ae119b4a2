"""Files written by Kova's Arrow C++ (linked from the pyarrow wheel) read in pyarrow."""

import subprocess

import pyarrow as pa
import pyarrow.ipc


def test_kova_written_file_reads_in_pyarrow(build_dir, tmp_path):
    path = tmp_path / "fixture.arrow"
    subprocess.run([str(build_dir / "components/kova-common/kova-arrow-fixture"), str(path)], check=True)
    with pa.ipc.open_file(path) as reader:
        assert reader.num_record_batches == 1
        schema = reader.schema
        table = reader.read_all()
    assert schema.metadata == {b"file_type": b"kova-test", b"format_version": b"2"}
    assert schema.field("blocks").type == pa.list_(pa.list_(pa.float64()))
    assert table.column("flag").to_pylist() == [True, None, False]
    assert table.column("mt").to_pylist() == [102, -7, None]
    assert table.column("q_value").to_pylist() == [6.8e6, None, -0.5]
    assert table.column("name").to_pylist() == ["Fe56", "Ta180_m1", None]
    assert table.column("xs").to_pylist() == [[1.0, 2.5, 1e-7], None, []]
    assert table.column("blocks").to_pylist() == [[[1.0, 2.0], None, [3.0]], [], None]
    with open(path, "rb") as f:
        assert f.read(6) == b"ARROW1"
