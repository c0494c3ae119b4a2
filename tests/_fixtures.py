"""Writers of small nuclide library directories (Arrow IPC files) shared by the tests, and the libraries and
settings several test files build alike."""
import json
from pathlib import Path

import pyarrow as pa
import pyarrow.ipc as ipc

F64 = pa.float64()
I32 = pa.int32()
UTF8 = pa.utf8()
GRID = [1.0, 10.0, 100.0, 1000.0, 1.0e4, 2.0e7]

NUCLIDE_FIELDS = [("name", UTF8), ("Z", I32), ("A", I32), ("atomic_weight_ratio", F64), ("temperatures", pa.list_(UTF8))]
ENERGY_FIELDS = [("temperature", UTF8), ("energy_values", pa.list_(F64))]
REACTION_FIELDS = [
    ("mt", I32), ("label", UTF8), ("Q_value", F64), ("center_of_mass", pa.bool_()), ("redundant", pa.bool_()),
    ("xs_temperatures", pa.list_(UTF8)), ("xs_values", pa.list_(pa.list_(F64))), ("xs_threshold_idx", pa.list_(I32)),
]

PRODUCT_FIELDS = [
    ("reaction_mt", I32), ("product_idx", I32), ("particle", UTF8), ("emission_mode", UTF8), ("decay_rate", F64),
    ("n_distribution", I32), ("yield_type", UTF8), ("yield_data", pa.list_(F64)), ("yield_shape", pa.list_(I32)),
    ("yield_breakpoints", pa.list_(I32)), ("yield_interpolation", pa.list_(I32)),
]
DISTRIBUTION_FIELDS = [
    ("reaction_mt", I32), ("product_idx", I32), ("dist_idx", I32), ("type", UTF8),
    ("applicability_data", pa.list_(F64)), ("applicability_shape", pa.list_(I32)),
    ("angle_energies", pa.list_(F64)), ("angle_mu_data", pa.list_(F64)), ("angle_mu_offsets", pa.list_(I32)),
    ("angle_mu_interpolation", pa.list_(I32)),
    ("energy_dist_type", UTF8), ("energy_threshold", F64), ("energy_mass_ratio", F64),
]


def write_table(path, fields, rows, metadata=None):
    schema = pa.schema([pa.field(n, t, True) for n, t in fields], metadata=metadata)
    columns = {n: [r.get(n) for r in rows] for n, _ in fields}
    batch = pa.RecordBatch.from_pydict(columns, schema=schema)
    with ipc.new_file(str(path), schema) as w:
        w.write_batch(batch)


def reaction(mt, xs_by_temperature, threshold=0, q=0.0, redundant=False):
    """One reactions.arrow row: {label: xs values}, one threshold index for every label."""
    labels = list(xs_by_temperature)
    return {
        "mt": mt,
        "label": f"MT{mt}",
        "Q_value": q,
        "center_of_mass": mt == 2,
        "redundant": redundant,
        "xs_temperatures": labels,
        "xs_values": [list(xs_by_temperature[t]) for t in labels],
        "xs_threshold_idx": [threshold] * len(labels),
    }


def write_nuclide_dir(path, name="Li6", z=3, a=6, awr=5.9634, temperatures=("294",), reactions=(),
                      grid=GRID, version=2, extra=None, products=None, distributions=None):
    """A cross-section library directory; `products` and `distributions` (rows) write the transport
    sections when given (an empty list writes an empty file); `extra` maps further file names to
    (fields, rows)."""
    path.mkdir(parents=True, exist_ok=True)
    write_table(path / "nuclide.arrow", NUCLIDE_FIELDS,
                [{"name": name, "Z": z, "A": a, "atomic_weight_ratio": awr, "temperatures": list(temperatures)}],
                {"filetype": "data_neutron", "version": "5.0"})
    write_table(path / "energy.arrow", ENERGY_FIELDS,
                [{"temperature": t, "energy_values": list(grid)} for t in temperatures],
                {"filetype": "data_neutron_energy", "version": "1.0"})
    write_table(path / "reactions.arrow", REACTION_FIELDS, list(reactions))
    if products is not None:
        write_table(path / "products.arrow", PRODUCT_FIELDS, products)
    if distributions is not None:
        write_table(path / "distributions.arrow", DISTRIBUTION_FIELDS, distributions)
    for file_name, (fields, rows) in (extra or {}).items():
        write_table(path / file_name, fields, rows)
    (path / "version.json").write_text(json.dumps({"format_version": version}))
    return path


def njoy_program():
    """The NJOY2016 program that reads its deck on standard input, found as the
    library builder (examples/build_library.py) finds it: $KOVA_NJOY, else the
    binary inside the `njoy` Python package, else an `njoy` on PATH."""
    import importlib.util
    from pathlib import Path
    script = Path(__file__).resolve().parents[1] / "examples" / "build_library.py"
    spec = importlib.util.spec_from_file_location("build_library", script)
    builder = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(builder)
    return builder.njoy_program()


def rewrite_arrow(path, rows_of):
    """Rewrites an Arrow IPC file in place with the rows `rows_of(rows)` returns, same schema."""
    with ipc.open_file(path) as reader:
        schema = reader.schema
        rows = reader.read_all().to_pylist()
    rows = rows_of(rows)
    with ipc.new_file(path, schema) as writer:
        writer.write_table(pa.Table.from_pylist(rows, schema=schema))


ROOT = Path(__file__).resolve().parents[1]
EXAMPLE_LIBRARY = ROOT / "examples" / "data" / "library"


def demo_module():
    """examples/demo.py loaded as a module, for its spectra."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("kova_demo", ROOT / "examples" / "demo.py")
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    return demo


def use_example_library(kova, nuclides=("Al27", "Co59")):
    """Sets the example library's chain (with its fission yields) and the cross sections of `nuclides` as
    the transmutation data."""
    chain = str(EXAMPLE_LIBRARY / "chain")
    kova.set_transmutation_decay_data(chain)
    kova.set_transmutation_reactions(chain)
    kova.set_transmutation_fission_yields(chain)
    kova.set_transmutation_branch_ratios(None)
    kova.set_cross_section_data({n: str(EXAMPLE_LIBRARY / "xs" / f"{n}.arrow") for n in nuclides})


def njoy_library(shared_data, tmp_path_factory, label, neutron, decay, covariance=False, branching=False):
    """One evaluation of the shared data processed by NJOY at 293.6 K and a chain around it from the decay
    files `decay` (names as in dec-<name>.endf), with the evaluation's isomeric branching when `branching`,
    as (chain library folder, cross-section file).  NJOY takes from seconds to minutes, so this runs with the
    slow tests only; it skips when NJOY or a file is absent."""
    import os
    import pytest
    import kova._core as core
    if not os.environ.get("KOVA_SLOW_TESTS"):
        pytest.skip(f"set KOVA_SLOW_TESTS=1 to run (NJOY processing of {label})")
    njoy = njoy_program()
    if njoy is None:
        pytest.skip("no NJOY2016 program found")
    endf = shared_data / "endf"
    neutron = endf / "neutron" / neutron
    decay = [endf / "decay" / f"dec-{n}.endf" for n in decay]
    if not neutron.is_file() or not decay or not all(f.is_file() for f in decay):
        pytest.skip(f"the {label} evaluation or the decay files around it are absent")
    root = tmp_path_factory.mktemp(label.replace("-", "").lower())
    options = {"covariance": True} if covariance else {}
    xs = core.convert_neutron_xs(str(neutron), str(root / "xs"), njoy_exec=njoy, temperatures=[293.6], **options)
    core.convert_transmutation([str(f) for f in decay], [], [str(neutron)], str(root / "lib"),
                               subsections=["decay", "reactions"])
    if branching:
        core.convert_branching([str(neutron)], [str(f) for f in decay], str(root / "lib"))
    return root / "lib", xs


def library_settings(library, nuclide, tmp_path, monkeypatch):
    """Generator for a fixture: the (chain folder, cross sections of `nuclide`) of `njoy_library` set as the
    transmutation data (no fission yields, no branching ratios) with a download cache of the test's own;
    every setting is cleared afterwards."""
    import kova._core as core
    lib, xs = library
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(str(lib))
    core.set_transmutation_fission_yields(False)  # the library has no yields subsection
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({nuclide: str(xs)})
    yield
    clear_transmutation_settings()


def clear_transmutation_settings():
    """Every transmutation data setting and the cross-section data back to unset."""
    import kova._core as core
    from _decay_chain import reset
    reset()
    core.set_cross_section_data(None)
