"""Writers of small nuclide library directories (Arrow IPC files) shared by the tests, and the libraries and
settings several test files build alike."""
import functools
import json
import os
from pathlib import Path

import pyarrow as pa
import pyarrow.ipc as ipc

GRID = [1.0, 10.0, 100.0, 1000.0, 1.0e4, 2.0e7]

# The columns the fixtures fill of each section; their types come from the library's one declaration.
NUCLIDE_COLUMNS = ["name", "Z", "A", "atomic_weight_ratio", "temperatures"]
ENERGY_COLUMNS = ["temperature", "energy_values"]
REACTION_COLUMNS = ["mt", "label", "Q_value", "center_of_mass", "redundant", "xs_temperatures", "xs_values",
                    "xs_threshold_idx"]
PRODUCT_COLUMNS = ["reaction_mt", "product_idx", "particle", "emission_mode", "decay_rate", "n_distribution",
                   "yield_type", "yield_data", "yield_shape", "yield_breakpoints", "yield_interpolation"]
DISTRIBUTION_COLUMNS = ["reaction_mt", "product_idx", "dist_idx", "type", "applicability_data", "applicability_shape",
                        "angle_energies", "angle_mu_data", "angle_mu_offsets", "angle_mu_interpolation",
                        "energy_dist_type", "energy_threshold", "energy_mass_ratio"]


@functools.cache
def section_schema(section):
    """The declared schema of a library section ("reactions.arrow", ...), from the one declaration of the
    library's schemas (nuclear-data-schema, through the private kova._core._section_schema)."""
    import kova._core as core
    return ipc.read_schema(pa.py_buffer(core._section_schema(section)))


def declared(section, columns):
    """The `columns` of a library section as (name, Arrow type) pairs, typed as the section declares them."""
    schema = section_schema(section)
    return [(name, schema.field(name).type) for name in columns]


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
    write_table(path / "nuclide.arrow", declared("nuclide.arrow", NUCLIDE_COLUMNS),
                [{"name": name, "Z": z, "A": a, "atomic_weight_ratio": awr, "temperatures": list(temperatures)}],
                section_schema("nuclide.arrow").metadata)
    write_table(path / "energy.arrow", declared("energy.arrow", ENERGY_COLUMNS),
                [{"temperature": t, "energy_values": list(grid)} for t in temperatures],
                section_schema("energy.arrow").metadata)
    write_table(path / "reactions.arrow", declared("reactions.arrow", REACTION_COLUMNS), list(reactions))
    if products is not None:
        write_table(path / "products.arrow", declared("products.arrow", PRODUCT_COLUMNS), products)
    if distributions is not None:
        write_table(path / "distributions.arrow", declared("distributions.arrow", DISTRIBUTION_COLUMNS),
                    distributions)
    for file_name, (fields, rows) in (extra or {}).items():
        write_table(path / file_name, fields, rows)
    (path / "version.json").write_text(json.dumps({"format_version": version}))
    return path


# Seconds a test gives a child process, or a wait, before it takes it for hung and fails: only a call that
# never ends (a read blocked on a pipe, a call that does not answer Ctrl-C) comes near it.  A child's or a
# wait's outcome is decided by what it does, never by this bound, which is far above what the slowest build
# (the sanitizer one) takes on a fully loaded machine.
HANG_GUARD = 1800

# A time as scripts/progress.sh prints it (`elapsed`): seconds, or minutes from two minutes on, which a loaded
# machine may take even for the stand-in programs of the scripts' tests.
ELAPSED = r"\d+ (?:s|min)"

# Whether a child's peak resident set tells what a call held: the sanitizer runtime (preloaded into the
# interpreter, which is not instrumented) keeps freed blocks resident in its quarantine, so under it the peak
# counts every byte ever allocated.
HELD_MEMORY_MEASURED = "libasan" not in os.environ.get("LD_PRELOAD", "")

# A transmutation of 1 cm3 of cobalt, a day at 1e14 n/cm2/s and a day of cooling, as a child program: its chain
# and cross sections from the sources given as its first two arguments (directories or library keywords),
# from the data server at the third when there is one.  It prints one JSON line: the activities by nuclide at
# the end, or what was raised and how far the peak resident set grew during the call (bytes).
COBALT_CHILD = """
import json
import resource
import sys
import warnings
import kova
from kova.sources import Histogram

chain, xs = sys.argv[1:3]
if len(sys.argv) > 3:
    kova.set_data_server(sys.argv[3])
for setter in (kova.set_transmutation_decay_data, kova.set_transmutation_reactions,
               kova.set_transmutation_fission_yields):
    setter(chain)
kova.set_transmutation_branch_ratios(None)
kova.set_cross_section_data(xs)
field = kova.NeutronSource(energy=Histogram([1e-5, 1.0, 1e5, 2e7], [0.3, 0.3, 0.4]))
material = kova.Material({"Co59": 1.0}, density=8.9, id=1, volume=1.0)
schedule = kova.PulseSchedule([kova.Pulse(1e14, (1, "d"), field), kova.Cooldown((1, "d"))])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        results = material.transmute(schedule)
    print(json.dumps(results.get_material(1, results.num_steps).activity(by_nuclide=True)))
except Exception as e:
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    print(json.dumps({"error": f"{type(e).__name__}: {e}", "grown": grown}))
"""


def crowded_json(shape, size=16 << 20):
    """JSON text of about `size` bytes (at most) holding millions of values of one shape: "objects" (empty
    objects in an array), "arrays" (empty arrays in an array), "numbers" (zeros in an array) or "members" (of
    one object)."""
    if shape == "members":
        count = size // len('"k1000000":0,')
        return "{" + ",".join(f'"k{i}":0' for i in range(count)) + "}"
    element = {"objects": "{}", "arrays": "[]", "numbers": "0"}[shape]
    return "[" + ",".join([element] * ((size - 1) // (len(element) + 1))) + "]"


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


def fusion_field(kova):
    """The fusion-like neutron field of examples/demo.py (CCFE-709 groups) as a NeutronSource."""
    edges, values = demo_module().fusion_like_spectrum()
    return kova.NeutronSource(energy=kova.sources.Histogram(edges, values))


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
