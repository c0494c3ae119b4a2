"""The module kova._core: exec step, submodules, sys.modules entries, __all__, rehoming."""

import importlib
import subprocess
import sys
import types

import pytest

import kova
import kova._core as core

# Items of the exec step in table order (steps 1 to 18, then the warning
# category of implausible inputs); an item appears once the issue that builds
# it has landed, always in this order.
CORE_ITEMS = [
    "DoseCoefficients", "PhotonCoefficients", "Material", "ClearanceResult", "PhotonContinuum",
    "Enriched", "enriched", "Nuclide", "Reaction", "TransmutationChain", "Element",
    "TransmutationResults", "transmute", "Estimate", "LineEstimate", "DataUncertainty",
    "NeutronSource", "Pulse", "Cooldown", "PulseSchedule", "cooldown_steps", "DoseResult",
    "group_structure", "group_structure_names",
    "convert_transmutation", "convert_branching", "radionuclide_production",
    "convert_neutron_xs", "convert_neutron_transport", "convert_photon",
    "read_nuclide_from_arrow", "read_element_from_arrow",
    "get_cross_section_data", "set_cross_section_data", "lookup_cross_section_data",
    "set_cross_section_data_entry", "get_transmutation_decay_data", "set_transmutation_decay_data",
    "get_transmutation_reactions", "set_transmutation_reactions", "get_transmutation_fission_yields",
    "set_transmutation_fission_yields", "get_transmutation_branch_ratios",
    "set_transmutation_branch_ratios", "get_data_server", "set_data_server",
    "PlausibilityWarning",
]
SUBMODULES = ["sources", "shapes", "data", "materials", "_decay_photons"]


def test_table_has_the_47_core_items():
    assert len(CORE_ITEMS) == 47 and len(set(CORE_ITEMS)) == 47


def test_all_lists_registered_items_in_table_order_then_submodules():
    assert core.__all__ == CORE_ITEMS + SUBMODULES
    for name in core.__all__:
        assert hasattr(core, name)


def test_data_submodule_lists_its_functions_in_order():
    assert core.data.__all__ == [
        "dose_coefficients", "mass_attenuation_coefficient", "mass_energy_absorption_coefficient",
        "natural_abundance", "natural_abundance_records", "split_nuclide", "element_nuclides",
        "element_names", "reaction_names", "clear_nuclide_cache", "atomic_symbol", "atomic_number",
    ]


@pytest.mark.parametrize("name", SUBMODULES)
def test_submodule_is_one_object_under_three_names(name):
    sub = getattr(core, name)
    assert isinstance(sub, types.ModuleType)
    assert sub.__name__ == name
    assert sys.modules[f"kova._core.{name}"] is sub
    assert sys.modules[f"kova.{name}"] is sub
    assert importlib.import_module(f"kova.{name}") is sub
    assert importlib.import_module(f"kova._core.{name}") is sub


def test_submodule_all_matches_its_attributes():
    for name in SUBMODULES:
        sub = getattr(core, name)
        for item in getattr(sub, "__all__", []):
            assert hasattr(sub, item), (name, item)


def test_every_class_reports_the_core_module_and_functions_keep_theirs():
    for module in [core] + [getattr(core, n) for n in SUBMODULES]:
        for value in vars(module).values():
            if isinstance(value, type):
                assert value.__module__ == "kova._core", value
            elif isinstance(value, types.BuiltinFunctionType):
                # Functions keep the module they were added to; rehoming leaves them alone.
                assert value.__module__ == module.__name__, value


def test_importing_again_returns_the_cached_module():
    before = list(core.__all__)
    data = core.data
    again = importlib.import_module("kova._core")
    assert again is core and sys.modules["kova._core"] is core
    assert core.data is data and sys.modules["kova.data"] is data
    assert core.__all__ == before


def test_docstring():
    assert core.__doc__.startswith("The `kova` wheel's extension module.")
    assert kova._core is core


def test_import_starts_no_thread_and_package_reexports():
    # A fresh interpreter: the exec step must start no thread (the worker pool
    # and every cache are made on first use).  The Arrow library of the
    # pyarrow wheel starts its allocator's background thread when it is
    # loaded, so it is loaded first and only the import itself is measured.
    code = (
        "import ctypes, glob, importlib.util, os, threading\n"
        "folder = importlib.util.find_spec('pyarrow').submodule_search_locations[0]\n"
        "for lib in sorted(glob.glob(os.path.join(folder, 'libarrow.so.*'))):\n"
        "    ctypes.CDLL(lib)\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import kova, kova._core\n"
        "after = len(os.listdir('/proc/self/task'))\n"
        "assert after == before, (before, after)\n"
        "assert threading.active_count() == 1\n"
        "assert kova.data is kova._core.data\n"
        "print('ok')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_the_package_carries_its_version():
    # kova.__version__ was absent.  The build records the version of pyproject.toml beside the
    # module; an installed wheel's metadata says the same.
    import pathlib
    import tomllib
    from importlib import metadata
    pyproject = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
    version = tomllib.loads(pyproject.read_text())["project"]["version"]
    assert kova.__version__ == version
    try:
        installed = metadata.distribution("kova")
    except metadata.PackageNotFoundError:
        return
    if pathlib.Path(installed.locate_file("kova")).resolve() == pathlib.Path(kova.__file__).resolve().parent:
        assert installed.version == kova.__version__
