"""The conversion functions of kova._core: transmutation library (decay,
reactions, fission yields, branching, production channels) and transport
library (neutron cross sections and transport data, photoatomic elements)."""

import hashlib
import inspect
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys

import pyarrow as pa
import pyarrow.ipc
import pytest

import kova
import kova._core as core
from _fixtures import HANG_GUARD, njoy_program

NJOY = njoy_program()
needs_njoy = pytest.mark.skipif(NJOY is None, reason="no NJOY2016 program found")

SIGNATURES = {
    "convert_transmutation": "(decay_files, fpy_files, neutron_files, output_path, library='', decay_library='', "
    "data_version='', created_utc=None, reactions=None, branch_ratios=None, subsections=None, "
    "decay_fill_files=Ellipsis, decay_fill_library='')",
    "convert_branching": "(neutron_files, decay_files, output_path, library='', decay_library='', data_version='', "
    "created_utc=None, tol_ev=3000.0, linearize_tol=Ellipsis)",
    "radionuclide_production": "(neutron_files)",
    "convert_neutron_xs": "(input_path, output_dir, source_format='endf', njoy_exec='njoy', temperatures=None, "
    "library='', data_version='', created_utc=None, covariance=False)",
    "convert_neutron_transport": "(input_path, output_dir, njoy_exec='njoy', temperatures=None, library='', "
    "data_version='', created_utc=None, covariance=False)",
    "convert_photon": "(photoatomic_path, output_dir, relaxation_path=None, compton_profiles=None, "
    "density_effect=None, bremsstrahlung=None, library='', data_version='', created_utc=None)",
}

TEXT_SIGNATURES = {
    "convert_transmutation": "convert_transmutation(decay_files, fpy_files, neutron_files, output_path, "
    'library="", decay_library="", data_version="", created_utc=None, reactions=None, branch_ratios=None, '
    'subsections=None, decay_fill_files=..., decay_fill_library="")',
    "convert_branching": "convert_branching(neutron_files, decay_files, output_path, library=\"\", "
    'decay_library="", data_version="", created_utc=None, tol_ev=3000.0, linearize_tol=...)',
    "radionuclide_production": "radionuclide_production(neutron_files)",
    "convert_neutron_xs": 'convert_neutron_xs(input_path, output_dir, source_format="endf", njoy_exec="njoy", '
    'temperatures=None, library="", data_version="", created_utc=None, covariance=False)',
    "convert_neutron_transport": 'convert_neutron_transport(input_path, output_dir, njoy_exec="njoy", '
    'temperatures=None, library="", data_version="", created_utc=None, covariance=False)',
    "convert_photon": "convert_photon(photoatomic_path, output_dir, relaxation_path=None, compton_profiles=None, "
    'density_effect=None, bremsstrahlung=None, library="", data_version="", created_utc=None)',
}

# Points of the Al-27 (n,2n) Al-26 log-log yield linearised at the default
# tolerance (None) and at a tighter one.
LOG_LAW_POINTS = {None: 10, 1e-6: 199}

STATS_KEYS = [
    "parents", "parents_with_data", "linearized_curves", "merged_duplicate_groups", "metastable_targets",
    "level_routes", "flagged_levels", "partial_sum_mismatches", "skipped_states", "list_facts", "list_counts",
    "mf40_sections", "mf40_blocks", "mf40_blocks_by_lb", "mf40_nc_blocks", "mf40_unmatched_states",
    "mf40_states_without_chain_kind", "mf40_on_yield_channels", "mf40_mat1_naming_itself",
    "mf40_cross_state_blocks", "mf40_without_blocks", "mf40_blocks_outside_mf10", "mf40_partner_unresolved",
    "mf40_states_placed_by_excitation",
]

DECAY_MSG = ("decay_files is required: the decay data is what says which nuclides exist, so without it every "
             "reaction target is unknown")
NEUTRON_MSG = "neutron_files is required to write the reactions subsection"
FPY_MSG = ("fpy_files is required to write the fission_yields subsection; pass subsections=[...] without it to "
           "skip that subsection")
FILL_MSG = ("decay_fill_files were given without decay_fill_library; the replacements are recorded per nuclide "
            "under that name, so it cannot be left blank")
BRANCHING_MSG = "branching needs neutron_files for the production data and decay_files for the isomer table"
PRODUCTION_MSG = ("neutron_files is required: the production data is in the neutron evaluations, so there is "
                  "nothing to read without them")
AUX_MSG = ("compton_profiles, density_effect and bremsstrahlung must be given together or not at all: the three "
           "are read as one set, and a partial set would silently drop a section")
ACE_COV_MSG = ("covariance must be converted from an ENDF evaluation: MF=33 is not carried through ACER, so an "
               "ACE table has none")


def names_unreadable(message, path):
    """Whether a conversion's error names `path` as a file that cannot be read: the whole message for one
    such file, or one line of the list when every list holds some (all are named at once)."""
    return message.startswith(path + ": ") or f"\n  {path}: " in message


# ---- fixtures ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def nb_decay(endf):
    """Decay evaluations around Nb-93, with its isomers."""
    names = ["041_Nb_092", "041_Nb_092m1", "041_Nb_093", "041_Nb_093m1", "041_Nb_094", "041_Nb_094m1"]
    return [str(endf / "decay" / f"dec-{n}.endf") for n in names]


@pytest.fixture(scope="module")
def nb_neutron(endf):
    return str(endf / "neutron" / "endf-b8.1" / "n-041_Nb_093.endf")


def read_table(path):
    with pa.memory_map(str(path)) as source:
        return pa.ipc.open_file(source).read_all()


# ---- signatures -------------------------------------------------------------------------

@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_signature(name):
    f = getattr(core, name)
    assert str(inspect.signature(f)) == SIGNATURES[name]
    assert name + f.__text_signature__ == TEXT_SIGNATURES[name]
    assert f.__doc__ and not f.__doc__.startswith(name + "(")


def test_functions_listed_in_module_order():
    names = list(core.__all__)
    six = ["convert_transmutation", "convert_branching", "radionuclide_production",
           "convert_neutron_xs", "convert_neutron_transport", "convert_photon"]
    positions = [names.index(n) for n in six]
    assert positions == sorted(positions) and positions[-1] - positions[0] == 5
    assert names.index("group_structure_names") < positions[0] < names.index("read_nuclide_from_arrow")


# ---- convert_transmutation: argument checks ----------------------------------------------

@pytest.mark.parametrize(
    "decay, fpy, neutron, subsections, message",
    [
        ([], ["f"], ["n"], None, DECAY_MSG),
        ([], ["f"], ["n"], ["reactions"], DECAY_MSG),
        ([], [], [], ["decay"], DECAY_MSG),
        (["d"], ["f"], [], None, NEUTRON_MSG),
        (["d"], [], [], None, NEUTRON_MSG),
        (["d"], ["f"], [], ["decay", "reactions"], NEUTRON_MSG),
        (["d"], [], ["n"], None, FPY_MSG),
        (["d"], [], ["n"], ["fission_yields"], FPY_MSG),
    ],
)
def test_transmutation_checks(tmp_path, decay, fpy, neutron, subsections, message):
    with pytest.raises(ValueError) as e:
        core.convert_transmutation(decay, fpy, neutron, str(tmp_path / "lib"), subsections=subsections)
    assert e.value.args == (message,)
    assert not (tmp_path / "lib").exists()


@pytest.mark.parametrize(
    "fpy, neutron, subsections",
    [([], [], ["decay"]), (["f"], [], ["decay", "fission_yields"]), ([], ["n"], ["decay", "reactions"])],
)
def test_transmutation_checks_pass_without_unneeded_lists(tmp_path, fpy, neutron, subsections):
    missing = str(tmp_path / "no-such-decay.endf")
    with pytest.raises(RuntimeError) as e:
        core.convert_transmutation([missing], fpy, neutron, str(tmp_path / "lib"), subsections=subsections)
    assert names_unreadable(str(e.value), missing)
    assert not (tmp_path / "lib").exists()


def test_fill_files_without_fill_library_is_a_runtime_error(tmp_path):
    with pytest.raises(RuntimeError) as e:
        core.convert_transmutation([str(tmp_path / "missing")], ["f"], ["n"], str(tmp_path / "lib"),
                                   decay_fill_files=[str(tmp_path / "also-missing")])
    assert e.value.args == (FILL_MSG,)


@pytest.mark.parametrize(
    "kwargs, argument",
    [
        ({"library": None}, "library"),
        ({"decay_library": 3}, "decay_library"),
        ({"data_version": None}, "data_version"),
        ({"decay_fill_files": None}, "decay_fill_files"),
        ({"decay_fill_library": None}, "decay_fill_library"),
        ({"reactions": "(n,gamma)"}, "reactions"),
        ({"subsections": "decay"}, "subsections"),
        ({"branch_ratios": 1}, "branch_ratios"),
    ],
)
def test_transmutation_wrong_kinds(tmp_path, kwargs, argument):
    with pytest.raises(TypeError) as e:
        core.convert_transmutation([], [], [], str(tmp_path), **kwargs)
    assert any(argument in note for note in getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("position", [0, 1, 2])
def test_transmutation_refuses_str_for_file_list(tmp_path, position):
    args = [["d"], ["f"], ["n"], str(tmp_path)]
    args[position] = "a-single-path.endf"
    with pytest.raises(TypeError):
        core.convert_transmutation(*args)


def test_transmutation_binding_errors(tmp_path):
    with pytest.raises(TypeError, match="unexpected keyword argument 'decay'"):
        core.convert_transmutation(decay=[], fpy_files=[], neutron_files=[], output_path=str(tmp_path))
    with pytest.raises(TypeError, match="missing"):
        core.convert_transmutation([], [], [])
    with pytest.raises(TypeError, match="takes from 4 to 13 positional arguments but 14 were given"):
        core.convert_transmutation(*([[]] * 3), str(tmp_path), *([""] * 10))


def test_unknown_subsection_is_a_runtime_error(tmp_path, nb_decay):
    out = tmp_path / "lib"
    with pytest.raises(RuntimeError) as e:
        core.convert_transmutation(nb_decay[:1], [], [], str(out), subsections=["branching"])
    assert e.value.args == ('unknown subsection "branching"; expected decay, reactions or fission_yields. '
                            "Branching is written by convert_branching, not here",)
    assert not out.exists()


def test_unreadable_decay_file(tmp_path, endf):
    bad = str(tmp_path / "missing.endf")
    with pytest.raises(RuntimeError) as e:
        core.convert_transmutation([bad], [str(endf / "nfy" / "u235.nfy")], ["n"], str(tmp_path / "lib"))
    assert names_unreadable(str(e.value), bad)
    assert not (tmp_path / "lib").exists()


# A conversion in a child interpreter, so that one that blocks (on a pipe) or reads without end (from a
# device) fails the test instead of hanging it or filling the memory; prints what it raised.
CONVERT_IN_CHILD = """
import json
import sys
import kova._core as core
decay, neutron, output = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
try:
    core.convert_transmutation(decay, [], neutron, output, subsections=["decay", "reactions"])
    print(json.dumps({}))
except Exception as e:
    print(json.dumps({"error": type(e).__name__, "message": str(e)}))
"""


@pytest.mark.parametrize("kind", ["pipe", "/dev/zero", "/dev/urandom"])
@pytest.mark.parametrize("where", ["decay_files", "neutron_files"])
def test_an_input_that_is_not_a_regular_file_is_refused_by_name(tmp_path, where, kind):
    """A FIFO, /dev/zero or /dev/urandom among the inputs is refused at once, naming it, as a file that cannot
    be read (RuntimeError): never waited on for a writer nor read until memory runs out; nothing is written."""
    text = tmp_path / "text.endf"
    text.write_text("not an evaluation\n")
    special = pathlib.Path(kind)
    if kind == "pipe":
        special = tmp_path / "pipe.endf"
        os.mkfifo(special)
    decay, neutron = ([str(special)], [str(text)]) if where == "decay_files" else ([str(text)], [str(special)])
    child = subprocess.run([sys.executable, "-c", CONVERT_IN_CHILD, json.dumps(decay), json.dumps(neutron),
                            str(tmp_path / "lib")], capture_output=True, text=True, timeout=HANG_GUARD)
    assert child.returncode == 0, child.stderr[-2000:]
    out = json.loads(child.stdout.strip().splitlines()[-1])
    assert out.get("error") == "RuntimeError", out
    said = "a pipe" if kind == "pipe" else "a device"
    assert f"\n  {special}: not a regular file ({said})" in out["message"], out["message"]
    assert not (tmp_path / "lib").exists()


# Every input of every converter, given a sparse file of 1 TiB: each call takes the file in one slot and
# evaluations of the shared folder (a decay file, the Nb-93 neutron evaluation, the hydrogen photoatomic tape)
# in the slots it reads first.
TIB = 1 << 40
HUGE_INPUTS = {
    "convert_transmutation decay_files":
        lambda huge, d, out: core.convert_transmutation([huge], [], [], out, subsections=["decay"]),
    "convert_transmutation fpy_files": lambda huge, d, out: core.convert_transmutation(
        [d["decay"]], [huge], [], out, subsections=["decay", "fission_yields"]),
    "convert_transmutation neutron_files": lambda huge, d, out: core.convert_transmutation(
        [d["decay"]], [], [huge], out, subsections=["decay", "reactions"]),
    "convert_transmutation decay_fill_files": lambda huge, d, out: core.convert_transmutation(
        [d["decay"]], [], [], out, subsections=["decay"], decay_fill_files=[huge], decay_fill_library="fill"),
    "convert_transmutation branch_ratios": lambda huge, d, out: core.convert_transmutation(
        [d["decay"]], [], [], out, subsections=["decay"], branch_ratios=huge),
    "convert_branching neutron_files": lambda huge, d, out: core.convert_branching([huge], [d["decay"]], out),
    "convert_branching decay_files": lambda huge, d, out: core.convert_branching([d["neutron"]], [huge], out),
    "radionuclide_production": lambda huge, d, out: core.radionuclide_production([huge]),
    "convert_neutron_xs ENDF-6": lambda huge, d, out: core.convert_neutron_xs(huge, out, njoy_exec=d["njoy"]),
    "convert_neutron_xs ACE": lambda huge, d, out: core.convert_neutron_xs(huge, out, source_format="ace"),
    "convert_neutron_transport": lambda huge, d, out: core.convert_neutron_transport(huge, out, njoy_exec=d["njoy"]),
    "convert_photon photoatomic_path": lambda huge, d, out: core.convert_photon(huge, out),
    "convert_photon relaxation_path": lambda huge, d, out: core.convert_photon(d["photoatomic"], out,
                                                                                 relaxation_path=huge),
    "convert_photon compton_profiles": lambda huge, d, out: core.convert_photon(
        d["photoatomic"], out, compton_profiles=huge, density_effect=huge, bremsstrahlung=huge),
}


@pytest.mark.parametrize("where", list(HUGE_INPUTS))
def test_an_input_too_large_to_read_is_refused_by_name(tmp_path, endf, where):
    """A converter input larger than the memory the process may take (a sparse file of 1 TiB) is refused
    before it is read, naming the file and its size, as a file that cannot be read (RuntimeError); nothing
    is written.  The stand-in NJOY program would fail loudly if it ever ran."""
    huge = tmp_path / "huge.endf"
    with open(huge, "wb") as f:
        f.truncate(TIB)
    program = tmp_path / "fake-njoy"
    ran = tmp_path / "ran"
    program.write_text(f"#!/bin/sh\ntouch '{ran}'\nexit 3\n")
    program.chmod(0o755)
    data = {"decay": str(endf / "decay" / "dec-041_Nb_093.endf"),
            "neutron": str(endf / "neutron" / "endf-b8.1" / "n-041_Nb_093.endf"),
            "photoatomic": str(endf / "photoat" / "photoat-001_H_000-ENDF8.0.endf"), "njoy": str(program)}
    for path in data.values():
        if not pathlib.Path(path).is_file():
            pytest.skip(f"{path} is absent")
    out = tmp_path / "out"
    with pytest.raises(RuntimeError) as e:
        HUGE_INPUTS[where](str(huge), data, str(out))
    assert f"{huge}: {TIB} bytes, more than the " in str(e.value), str(e.value)
    assert "bytes of memory this process may still take" in str(e.value), str(e.value)
    assert not out.exists()
    assert not ran.exists()


# ---- convert_transmutation: end to end -----------------------------------------------------

def test_convert_transmutation_writes_a_loadable_library(tmp_path, endf, nb_decay, nb_neutron):
    decay = nb_decay + [str(endf / "decay" / "dec-092_U_235.endf")]
    out = tmp_path / "lib"
    n = core.convert_transmutation(decay, [str(endf / "nfy" / "u235.nfy")], [nb_neutron], str(out),
                                   library="test-lib", decay_library="endf-b7.1", data_version="v1")
    assert isinstance(n, int) and n >= len(decay)
    for sub in ("decay", "reactions", "fission_yields"):
        provenance = json.loads((out / sub / "provenance.json").read_text())
        assert provenance["subsection"] == sub
        assert provenance["library"] == "test-lib"
        assert provenance["decay_library"] == "endf-b7.1"
        assert provenance["created_utc"] == ""
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["library"] == "test-lib" and manifest["created_utc"] == ""
    assert sorted(manifest["subsections"]) == ["decay", "fission_yields", "reactions"]
    chain = kova.TransmutationChain(str(out)) if hasattr(kova, "TransmutationChain") \
        else core.TransmutationChain(str(out))
    assert len(chain) == n


def test_convert_transmutation_subset_and_created_utc(tmp_path, nb_decay):
    out = tmp_path / "lib"
    n = core.convert_transmutation(nb_decay, [], [], str(out), subsections=["decay"], created_utc="2026-01-01T00:00:00Z")
    assert n >= len(nb_decay)
    assert sorted(p.name for p in out.iterdir()) == ["decay", "manifest.json"]
    assert json.loads((out / "decay" / "provenance.json").read_text())["created_utc"] == "2026-01-01T00:00:00Z"


# ---- input lists: one evaluation per nuclide, each of the list's kind --------------------------

ONE_EACH = ": pass one evaluation per nuclide, as nothing is summed or chosen across files"
DECAY_KIND = "radioactive decay evaluations (NSUB=4, with MF=8 MT=457)"
SWAPPED = "; are the neutron and decay file lists swapped?"


@pytest.fixture(scope="module")
def aluminium(endf):
    """The two Al-27 neutron evaluations of the shared folder and Al decay data."""
    neutron = [str(endf / "neutron" / "n-013_Al_027-ENDF8.0.endf"), str(endf / "neutron" / "endf-b8.1" / "n-013_Al_027.endf")]
    decay = [str(endf / "decay" / f"dec-013_Al_{a}.endf") for a in ("026", "026m1", "027", "028", "029")]
    return neutron, decay


def test_input_lists_refuse_duplicates_and_wrong_kinds(tmp_path, endf, aluminium, nb_decay, nb_neutron):
    al_neutron, al_decay = aluminium
    co60 = str(endf / "decay" / "dec-027_Co_060.endf")
    nfy = str(endf / "nfy" / "u235.nfy")
    out = str(tmp_path / "lib")
    cases = [
        # Al-27 evaluated twice, as one glob over the neutron folder gives it.
        (lambda: core.convert_branching(al_neutron, al_decay, out),
         f"{al_neutron[0]} and {al_neutron[1]} both evaluate Al27 in neutron_files" + ONE_EACH),
        (lambda: core.convert_transmutation(al_decay, [nfy], al_neutron, out),
         f"{al_neutron[0]} and {al_neutron[1]} both evaluate Al27 in neutron_files" + ONE_EACH),
        # The same decay evaluation twice would double its sources.
        (lambda: core.convert_transmutation([co60] + al_decay + [co60], [], [], out, subsections=["decay"]),
         f"{co60} and {co60} both evaluate Co60 in decay_files" + ONE_EACH),
        # The lists of convert_branching in the order convert_transmutation takes them.
        (lambda: core.convert_branching(nb_decay, [nb_neutron], out),
         f"{nb_neutron}: an incident-neutron evaluation (NSUB=10) in decay_files, which takes {DECAY_KIND}{SWAPPED}"),
        (lambda: core.convert_transmutation([nb_neutron], [], [], out, subsections=["decay"]),
         f"{nb_neutron}: an incident-neutron evaluation (NSUB=10) in decay_files, which takes {DECAY_KIND}{SWAPPED}"),
        (lambda: core.convert_transmutation(nb_decay, [nfy], nb_decay[:1], out),
         f"{nb_decay[0]}: a radioactive decay evaluation (NSUB=4) in neutron_files, which takes incident-neutron "
         f"evaluations (NSUB=10){SWAPPED}"),
        (lambda: core.convert_transmutation(nb_decay, nb_decay[:1], [nb_neutron], out),
         f"{nb_decay[0]}: a radioactive decay evaluation (NSUB=4) in fpy_files, which takes neutron-induced fission "
         "yield evaluations (NSUB=11)"),
        (lambda: core.convert_transmutation([nfy], [], [], out, subsections=["decay"]),
         f"{nfy}: a neutron-induced fission yield evaluation (NSUB=11) in decay_files, which takes {DECAY_KIND}"),
    ]
    for call, message in cases:
        # The caller's lists are refused before any file is converted: a ValueError, like every other
        # refusal of a value the caller passed.
        with pytest.raises(ValueError) as e:
            call()
        assert type(e.value) is ValueError
        assert e.value.args == (message,)
        assert not (tmp_path / "lib").exists()


def test_every_malformed_file_of_a_published_sublibrary_is_named_in_one_error(tmp_path, endf):
    """The ENDF/B-VIII.1 decay sublibrary holds two files whose MF=8 lines left their columns (Li-8 and
    Li-9): both are named in one error with the line, before anything is converted, so that one edit of the
    list suffices; the good file beside them changes nothing."""
    folder = endf / "decay-viii1-full"
    if not folder.is_dir():
        pytest.skip(f"{folder} is absent")
    li7, li8, li9 = (str(folder / f"dec-003_Li_00{a}.endf") for a in (7, 8, 9))
    with pytest.raises(RuntimeError) as e:
        core.convert_transmutation([li8, li7, li9], [], [], str(tmp_path / "lib"), subsections=["decay"])
    assert type(e.value) is RuntimeError
    assert e.value.args == (
        "2 input files cannot be read; mend them or leave them out of the file lists, then convert again:\n"
        f'  {li8}: line 51: columns 67-75 read "   2  21 " where the MAT, MF and MT numbers (MAT 21) stand; the '
        "line (79 characters) has its fields out of the 11-column slots of ENDF-6\n"
        f'  {li9}: line 58: columns 67-75 read "1  22 845" where the MAT, MF and MT numbers (MAT 22) stand; the '
        "line (76 characters) has its fields out of the 11-column slots of ENDF-6",)
    assert not (tmp_path / "lib").exists()
    # Without them the rest converts.
    assert core.convert_transmutation([li7], [], [], str(tmp_path / "lib"), subsections=["decay"]) == 1


def test_positron_sources_carry_the_beta_plus_intensity(tmp_path, endf):
    """Fe-55 decays by electron capture alone; Co-58 emits a positron in 14.9 % of its decays."""
    names = ["026_Fe_055", "027_Co_058", "027_Co_058m1"]
    out = tmp_path / "lib"
    core.convert_transmutation([str(endf / "decay" / f"dec-{n}.endf") for n in names], [], [], str(out),
                               subsections=["decay"])
    rows = read_table(out / "decay" / "sources.arrow").to_pylist()
    half_life = {r["name"]: r["half_life"] for r in read_table(out / "decay" / "nuclides.arrow").to_pylist()}
    per_decay = {}
    for r in rows:
        if r["particle"] == "positron" and r["type"] == "discrete":
            per_decay[r["nuclide"]] = sum(r["intensities"]) * half_life[r["nuclide"]] / math.log(2)
    assert per_decay.get("Fe55", 0.0) == pytest.approx(0.0, abs=1e-12)
    assert per_decay["Co58"] == pytest.approx(0.149, abs=2e-3)


# ---- convert_branching ----------------------------------------------------------------------

@pytest.mark.parametrize("neutron, decay", [([], ["d"]), (["n"], []), ([], [])])
def test_branching_needs_both_lists(tmp_path, neutron, decay):
    with pytest.raises(ValueError) as e:
        core.convert_branching(neutron, decay, str(tmp_path / "lib"))
    assert e.value.args == (BRANCHING_MSG,)


@pytest.mark.parametrize("value, shown", [(-1e-3, "-0.001"), (-math.inf, "-inf"), (math.nan, "NaN"), (-5, "-5"),
                                          (math.inf, "inf"), (0, "0"), (0.0, "0"), (-0.0, "-0")])
def test_branching_refuses_linearize_tol_not_above_zero(tmp_path, value, shown):
    with pytest.raises(ValueError) as e:
        core.convert_branching(["n"], ["d"], str(tmp_path / "lib"), linearize_tol=value)
    assert e.value.args == (
        f"linearize_tol must be a finite relative tolerance greater than 0, not {shown}: a zero, negative or "
        "not-a-number tolerance is never met, so every curve interval would be refined to the depth cap",)
    assert not (tmp_path / "lib").exists()


@pytest.mark.parametrize(
    "kwargs, argument",
    [({"tol_ev": None}, "tol_ev"), ({"linearize_tol": None}, "linearize_tol"), ({"tol_ev": "1"}, "tol_ev"),
     ({"library": None}, "library"), ({"created_utc": 5}, "created_utc")],
)
def test_branching_wrong_kinds(tmp_path, kwargs, argument):
    with pytest.raises(TypeError) as e:
        core.convert_branching(["n"], ["d"], str(tmp_path), **kwargs)
    assert any(argument in note for note in getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("tol_ev", [3000, -1.0, math.nan])
def test_branching_tol_ev_is_passed_on(tmp_path, tol_ev):
    missing = str(tmp_path / "no-such-decay.endf")
    with pytest.raises(RuntimeError) as e:
        core.convert_branching(["n"], [missing], str(tmp_path / "lib"), tol_ev=tol_ev)
    assert names_unreadable(str(e.value), missing)


def test_branching_str_for_list(tmp_path):
    with pytest.raises(TypeError):
        core.convert_branching("n.endf", ["d"], str(tmp_path))


def test_convert_branching_nb93(tmp_path, nb_decay, nb_neutron):
    out = tmp_path / "lib"
    stats = core.convert_branching([nb_neutron], nb_decay, str(out), library="branch-lib", data_version="v2")
    assert list(stats) == STATS_KEYS
    assert stats["parents"] == 1 and stats["parents_with_data"] == 1
    assert "Nb93_m1" in stats["metastable_targets"]
    assert all(isinstance(stats[k], int) for k in STATS_KEYS
               if k not in ("metastable_targets", "level_routes", "list_counts", "mf40_blocks_by_lb")
               and not isinstance(stats[k], list))
    assert list(stats["level_routes"]) == sorted(stats["level_routes"])
    assert list(stats["mf40_blocks_by_lb"]) == sorted(stats["mf40_blocks_by_lb"])
    assert stats["mf40_sections"] >= 1  # the Nb-93 evaluation carries MF=40
    rows = read_table(out / "branching" / "branching.arrow")
    assert rows.num_rows >= 1
    assert set(rows.column("nuclide").to_pylist()) == {"Nb93"}
    provenance = json.loads((out / "branching" / "provenance.json").read_text())
    assert provenance["subsection"] == "branching" and provenance["library"] == "branch-lib"
    assert provenance["created_utc"] == ""
    assert provenance["mf40_unmatched_states"] == stats["mf40_unmatched_states"]
    manifest = json.loads((out / "manifest.json").read_text())
    digest = hashlib.sha256((out / "branching" / "provenance.json").read_bytes()).hexdigest()
    assert manifest["subsections"] == {"branching": {"path": "branching", "parents": ["Nb93"],
                                                     "provenance_sha256": digest}}
    # The provenance records the digest of every file of the subsection.
    assert provenance["files"] == {
        f.name: hashlib.sha256(f.read_bytes()).hexdigest()
        for f in (out / "branching").iterdir() if f.name != "provenance.json"}


@pytest.fixture
def al27_log_law(tmp_path, endf):
    """The ENDF/B-VIII.1 Al-27 evaluation with its 8-point MF=9 MT=16 yield of
    Al-26 (ground state) under the log-log law (INT 5) instead of lin-lin."""
    source = endf / "neutron" / "endf-b8.1" / "n-013_Al_027.endf"
    if not source.is_file():
        pytest.skip(f"{source} is absent")
    lines = source.read_text().splitlines(keepends=True)
    start = next(i for i, line in enumerate(lines) if line[70:75] == " 9 16")
    assert lines[start + 2][:22] == "          8          2"
    lines[start + 2] = lines[start + 2][:21] + "5" + lines[start + 2][22:]
    path = tmp_path / "n-013_Al_027-log.endf"
    path.write_text("".join(lines))
    return str(path)


def test_convert_branching_linearises_a_log_law_curve(tmp_path, al27_log_law, aluminium):
    _, al_decay = aluminium
    # The ENDF/B-VIII.1 points of the curve.
    nodes = [(1.354634e7, 1.0), (1.37833e7, 1.0), (1.4e7, 9.977344e-1), (1.5e7, 9.721273e-1), (1.6e7, 9.395245e-1),
             (1.8e7, 8.391358e-1), (2e7, 7.488966e-1), (1.5e8, 7.488966e-1)]
    for tol, points in LOG_LAW_POINTS.items():
        out = tmp_path / f"lib-{tol}"
        kwargs = {} if tol is None else {"linearize_tol": tol}
        stats = core.convert_branching([al27_log_law], al_decay, str(out), **kwargs)
        assert stats["linearized_curves"] == 1
        rows = [r for r in read_table(out / "branching" / "branching.arrow").to_pylist()
                if r["reaction"] == "(n,2n)" and r["target"] == "Al26"]
        assert len(rows) == 1
        energy, values = rows[0]["energy"], rows[0]["values"]
        assert len(energy) == points
        assert {(e, v) for e, v in nodes} <= set(zip(energy, values))
        # Every added point lies on the log-log curve of its interval.
        for e, v in zip(energy, values):
            (x0, y0), (x1, y1) = next((a, b) for a, b in zip(nodes, nodes[1:]) if a[0] <= e <= b[0])
            exact = y0 * math.exp(math.log(y1 / y0) * math.log(e / x0) / math.log(x1 / x0))
            assert v == pytest.approx(exact, rel=1e-12)

    # A tolerance no curve can meet stops at the point cap, naming the file and MT.
    with pytest.raises(RuntimeError) as e:
        core.convert_branching([al27_log_law], al_decay, str(tmp_path / "tight"), linearize_tol=1e-300)
    assert e.value.args == (
        f"{al27_log_law}: Al27 MT=16: the MF=9 curve of Al26 needs more than 1000000 points to be linearised within "
        "linearize_tol 1e-300; use a larger tolerance",)
    assert not (tmp_path / "tight").exists()


def test_branching_after_transmutation_keeps_manifest_of_same_library(tmp_path, nb_decay, nb_neutron):
    out = tmp_path / "lib"
    core.convert_transmutation(nb_decay, [], [nb_neutron], str(out), library="same",
                               subsections=["decay", "reactions"])
    core.convert_branching([nb_neutron], nb_decay, str(out), library="same")
    manifest = json.loads((out / "manifest.json").read_text())
    assert sorted(manifest["subsections"]) == ["branching", "decay", "reactions"]
    core.convert_branching([nb_neutron], nb_decay, str(out), library="other")
    manifest = json.loads((out / "manifest.json").read_text())
    assert sorted(manifest["subsections"]) == ["branching"] and manifest["library"] == "other"


def test_branching_unparsable_neutron_file(tmp_path, nb_decay):
    bad = tmp_path / "bad.endf"
    bad.write_text("not an evaluation\nat all\n")
    with pytest.raises(RuntimeError) as e:
        core.convert_branching([str(bad)], nb_decay, str(tmp_path / "lib"))
    assert str(e.value).startswith(str(bad) + ": ")
    assert not (tmp_path / "lib").exists()


# ---- radionuclide_production ----------------------------------------------------------------

def test_production_checks(tmp_path):
    with pytest.raises(ValueError) as e:
        core.radionuclide_production([])
    assert e.value.args == (PRODUCTION_MSG,)
    with pytest.raises(TypeError):
        core.radionuclide_production("n.endf")
    with pytest.raises(TypeError):
        core.radionuclide_production(None)
    missing = str(tmp_path / "missing.endf")
    with pytest.raises(RuntimeError) as e:
        core.radionuclide_production([missing])
    assert names_unreadable(str(e.value), missing)


def test_production_nb93(nb_neutron):
    channels = core.radionuclide_production([nb_neutron])
    assert isinstance(channels, list) and channels
    for c in channels:
        assert list(c) == ["parent", "mt", "reaction", "states"]
        assert c["parent"] == "Nb93" and isinstance(c["mt"], int)
        for s in c["states"]:
            assert list(s) == ["excitation_energy_eV", "level_index", "product", "source"]
            assert s["source"] in ("cross_section", "yield")
    mt4 = [c for c in channels if c["mt"] == 4]
    assert mt4 and mt4[0]["reaction"] == "(n,n')"
    state = mt4[0]["states"][0]
    assert state["level_index"] == 1 and state["product"] == "Nb93"
    assert state["excitation_energy_eV"] == pytest.approx(30730.0)
    assert [c["mt"] for c in channels] == sorted(c["mt"] for c in channels)


def test_production_files_in_order_and_failure_discards(tmp_path, nb_neutron):
    twice = core.radionuclide_production([nb_neutron, nb_neutron])
    once = core.radionuclide_production([nb_neutron])
    assert twice == once + once
    missing = str(tmp_path / "missing.endf")
    with pytest.raises(RuntimeError, match="^" + missing.replace(".", r"\.") + ": "):
        core.radionuclide_production([nb_neutron, missing])


# ---- transport: argument checks ---------------------------------------------------------------

@pytest.mark.parametrize(
    "aux",
    [{"compton_profiles": "c"}, {"density_effect": "d"}, {"bremsstrahlung": "b"},
     {"compton_profiles": "c", "density_effect": "d"}, {"density_effect": "d", "bremsstrahlung": "b"}],
)
def test_photon_partial_auxiliary_set(tmp_path, aux):
    with pytest.raises(ValueError) as e:
        core.convert_photon("p.endf", str(tmp_path / "out"), **aux)
    assert e.value.args == (AUX_MSG,)
    assert not (tmp_path / "out").exists()


def test_photon_full_or_no_auxiliary_set_is_attempted(tmp_path):
    missing = str(tmp_path / "missing.endf")
    for aux in ({}, {"compton_profiles": "c", "density_effect": "d", "bremsstrahlung": "b"}):
        with pytest.raises(RuntimeError):
            core.convert_photon(missing, str(tmp_path / "out"), relaxation_path=None, created_utc=None, **aux)


@pytest.mark.parametrize(
    "kwargs, argument",
    [({"library": None}, "library"), ({"data_version": None}, "data_version"),
     ({"relaxation_path": 3}, "relaxation_path"), ({"compton_profiles": 1}, "compton_profiles")],
)
def test_photon_wrong_kinds(tmp_path, kwargs, argument):
    with pytest.raises(TypeError) as e:
        core.convert_photon("p.endf", str(tmp_path), **kwargs)
    assert any(argument in note for note in getattr(e.value, "__notes__", []))


def test_photon_wrong_kind_before_partial_set(tmp_path):
    with pytest.raises(TypeError):
        core.convert_photon("p.endf", str(tmp_path), compton_profiles="c", library=None)


@pytest.mark.parametrize("fmt", ["ACE", "Endf", "", 'a"b\\c'])
def test_unknown_source_format(tmp_path, fmt):
    with pytest.raises(ValueError) as e:
        core.convert_neutron_xs("x", str(tmp_path / "out"), source_format=fmt)
    quoted = '"' + fmt.replace("\\", "\\\\").replace('"', '\\"') + '"'
    assert e.value.args == (f'unknown source_format {quoted}; expected "endf" or "ace"',)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "kwargs, argument",
    [
        ({"covariance": 1}, "covariance"),
        ({"covariance": None}, "covariance"),
        ({"source_format": None}, "source_format"),
        ({"njoy_exec": None}, "njoy_exec"),
        ({"temperatures": "293.6"}, "temperatures"),
        ({"temperatures": [293.6, "hot"]}, "temperatures"),
        ({"library": None}, "library"),
        ({"source_format": "bogus", "covariance": "yes"}, "covariance"),
        ({"source_format": "ace", "njoy_exec": 5}, "njoy_exec"),
        ({"source_format": "ace", "temperatures": "x"}, "temperatures"),
    ],
)
def test_neutron_xs_wrong_kinds(tmp_path, kwargs, argument):
    with pytest.raises(TypeError) as e:
        core.convert_neutron_xs("x", str(tmp_path), **kwargs)
    assert any(argument in note for note in getattr(e.value, "__notes__", []))


@pytest.mark.parametrize(
    "kwargs, argument",
    [({"covariance": 1}, "covariance"), ({"njoy_exec": None}, "njoy_exec"), ({"temperatures": "1"}, "temperatures"),
     ({"created_utc": 1}, "created_utc")],
)
def test_neutron_transport_wrong_kinds(tmp_path, kwargs, argument):
    with pytest.raises(TypeError) as e:
        core.convert_neutron_transport("x", str(tmp_path), **kwargs)
    assert any(argument in note for note in getattr(e.value, "__notes__", []))


def test_neutron_transport_has_no_source_format(tmp_path):
    with pytest.raises(TypeError, match="unexpected keyword argument 'source_format'"):
        core.convert_neutron_transport("x", str(tmp_path), source_format="ace")


@pytest.mark.parametrize("fn", [core.convert_neutron_xs, core.convert_neutron_transport])
def test_missing_njoy_program_is_a_runtime_error(tmp_path, endf, fn):
    evaluation = str(endf / "neutron" / "n-004_Be_009-ENDF8.0.endf")
    with pytest.raises(RuntimeError):
        fn(evaluation, str(tmp_path / "out"), njoy_exec=str(tmp_path / "no-such-njoy"), temperatures=(293.6, 600))


def test_missing_ace_file_is_a_runtime_error(tmp_path):
    with pytest.raises(RuntimeError):
        core.convert_neutron_xs(str(tmp_path / "missing.ace"), str(tmp_path / "out"), source_format="ace")


# ---- transport: end to end ----------------------------------------------------------------------

def test_neutron_xs_from_ace(tmp_path, endf):
    out = tmp_path / "xs" / "deeper"
    d = core.convert_neutron_xs(str(endf / "ace" / "4009.10c.ace"), str(out), "ace",
                                njoy_exec="unused", temperatures=[1.0], library="lib-x", data_version="v3")
    assert isinstance(d, str) and d.endswith("Be9.arrow")
    names = sorted(p.name for p in (out / "Be9.arrow").iterdir())
    assert {"nuclide.arrow", "energy.arrow", "reactions.arrow", "version.json"} <= set(names)
    assert "covariance.arrow" not in names
    version = json.loads((out / "Be9.arrow" / "version.json").read_text())
    assert version["library"] == "lib-x" and version["data_version"] == "v3" and version["created_utc"] == ""
    info = core.read_nuclide_from_arrow(d, "xs")
    assert info["name"] == "Be9" and info["atomic_number"] == 4 and info["mass_number"] == 9
    assert 102 in info["mts"]


def test_neutron_xs_from_ace_with_covariance_fails_and_writes_nothing(tmp_path, endf):
    out = tmp_path / "xs"
    with pytest.raises(RuntimeError) as e:
        core.convert_neutron_xs(str(endf / "ace" / "4009.10c.ace"), str(out), source_format="ace", covariance=True)
    assert e.value.args == (ACE_COV_MSG,)
    # The sections written before the failure were staged and are gone with it.
    assert list(out.iterdir()) == []


def test_convert_photon_uranium(tmp_path, endf):
    out = tmp_path / "photon"
    dirs = core.convert_photon(str(endf / "photoat" / "photoat-092_U_000-ENDF8.0.endf"), str(out),
                               relaxation_path=str(endf / "atom" / "atrelax-092_U_000-ENDF8.0.endf"),
                               library="phot", created_utc="2026-12-12T00:00:00Z")
    assert dirs == [str(out / "U.arrow")]
    version = json.loads((out / "U.arrow" / "version.json").read_text())
    assert version["library"] == "phot" and version["created_utc"] == "2026-12-12T00:00:00Z"
    info = core.read_element_from_arrow(dirs[0])
    assert info["name"] == "U" and info["atomic_number"] == 92
    assert info["has_atomic_relaxation"] is True and info["n_subshells"] > 0


@needs_njoy
def test_neutron_xs_through_njoy(tmp_path, endf):
    d = core.convert_neutron_xs(str(endf / "neutron" / "n-004_Be_009-ENDF8.0.endf"), str(tmp_path / "xs"),
                                njoy_exec=NJOY, temperatures=(293.6,))
    info = core.read_nuclide_from_arrow(d, "xs")
    assert info["name"] == "Be9"


@needs_njoy
def test_neutron_transport_through_njoy(tmp_path, endf):
    d = core.convert_neutron_transport(str(endf / "neutron" / "n-004_Be_009-ENDF8.0.endf"),
                                       str(tmp_path / "tr"), njoy_exec=NJOY)
    info = core.read_nuclide_from_arrow(d)
    assert info["name"] == "Be9" and info["scope_loaded"] == "full"
    assert json.loads((tmp_path / "tr" / "Be9.arrow" / "version.json").read_text())["created_utc"] == ""


# ---- paths with an embedded NUL -------------------------------------------------------------------
# The operating system would read such a path only up to the NUL, so another
# file would be read or written without a word: refused before anything runs.

@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda t: core.convert_transmutation(["d", "e\0f"], ["f"], ["n"], t), "decay_files[1]"),
        (lambda t: core.convert_transmutation(["d"], ["f"], ["n"], t + "\0x"), "output_path"),
        (lambda t: core.convert_transmutation(["d"], ["f"], ["n"], t, branch_ratios="b\0"), "branch_ratios"),
        (lambda t: core.convert_branching(["n\0"], ["d"], t), "neutron_files[0]"),
        (lambda t: core.radionuclide_production(["n\0.endf"]), "neutron_files[0]"),
        (lambda t: core.convert_neutron_xs("x\0", t, "ace"), "input_path"),
        (lambda t: core.convert_neutron_xs("x", t, njoy_exec="nj\0oy"), "njoy_exec"),
        (lambda t: core.convert_neutron_transport("x", t + "\0"), "output_dir"),
        (lambda t: core.convert_photon("p", t, relaxation_path="r\0"), "relaxation_path"),
    ],
)
def test_embedded_null_byte_in_a_path(tmp_path, call, argument):
    out = str(tmp_path / "out")
    with pytest.raises(ValueError) as e:
        call(out)
    assert e.value.args == (f"{argument}: embedded null byte",)
    assert not (tmp_path / "out").exists()


def test_embedded_null_byte_in_unused_njoy_exec_is_ignored(tmp_path):
    with pytest.raises(RuntimeError):
        core.convert_neutron_xs(str(tmp_path / "missing.ace"), str(tmp_path / "out"), "ace", njoy_exec="a\0b")


# ---- temperatures reach NJOY ------------------------------------------------------------------------

def test_temperatures_reach_the_njoy_deck(tmp_path, endf):
    """A stand-in njoy that keeps its input deck and fails: the temperatures
    given as a tuple of a float and an int arrive as 293.6 and 600.0."""
    program = tmp_path / "fake-njoy"
    deck = tmp_path / "deck.txt"
    program.write_text(f"#!/bin/sh\ncat > '{deck}'\nexit 3\n")
    program.chmod(0o755)
    for fn in (core.convert_neutron_xs, core.convert_neutron_transport):
        with pytest.raises(RuntimeError):
            fn(str(endf / "neutron" / "n-004_Be_009-ENDF8.0.endf"), str(tmp_path / "out"),
               njoy_exec=str(program), temperatures=(293.6, 600))
        assert "293.6 600.0" in deck.read_text()
        deck.unlink()


# ---- whole-library replacement and mixed libraries -------------------------------------------

def _transmutation_sources(lib):
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(str(lib))
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)


def _reset_transmutation_sources():
    for setter in (core.set_transmutation_decay_data, core.set_transmutation_reactions,
                   core.set_transmutation_fission_yields, core.set_transmutation_branch_ratios):
        setter(None)


def test_a_library_mixing_two_conversions_is_refused(tmp_path, endf, nb_decay, nb_neutron):
    from kova._core import _decay_photons as dp

    one, two = tmp_path / "one", tmp_path / "two"
    core.convert_transmutation(nb_decay, [], [nb_neutron], str(one), subsections=["decay", "reactions"])
    core.convert_transmutation(nb_decay[:4], [], [nb_neutron], str(two), subsections=["decay", "reactions"])
    try:
        _transmutation_sources(one)
        assert dp.get_radionuclides_from_chain(["Nb93"]) is not None  # loads as written
        # A file of the other conversion beside those of the first (of another size: it holds fewer
        # nuclides, and is refused by its size before it is hashed).
        shutil.copyfile(two / "decay" / "nuclides.arrow", one / "decay" / "nuclides.arrow")
        by_size = r"nuclides.arrow: \d+ bytes, where the library records \d+ bytes for it"
        with pytest.raises(OSError, match=by_size + " .* mixes files of different conversions"):
            dp.get_radionuclides_from_chain(["Nb93"])
        with pytest.raises(OSError, match="^Failed to load chain: .*" + by_size):
            core.TransmutationChain(str(one))
        # A whole subsection of the other conversion under the first one's manifest.
        shutil.rmtree(one / "decay")
        shutil.copytree(two / "decay", one / "decay")
        with pytest.raises(OSError, match="transmutation subsection 'decay' at .* is not the one .*manifest.json"):
            dp.get_radionuclides_from_chain(["Nb93"])
        with pytest.raises(OSError, match="is not the one .*manifest.json"):
            core.TransmutationChain(str(one))
    finally:
        _reset_transmutation_sources()


def test_export_over_a_converted_library_drops_its_provenance(tmp_path, endf, nb_decay, nb_neutron):
    from kova._core import _decay_photons as dp

    lib = tmp_path / "lib"
    core.convert_transmutation(nb_decay, [], [nb_neutron], str(lib), subsections=["decay", "reactions"])
    chain = core.TransmutationChain(str(lib))
    chain.export_to_arrow(str(lib))
    assert not (lib / "decay" / "provenance.json").exists()
    assert not (lib / "reactions" / "provenance.json").exists()
    try:
        _transmutation_sources(lib)
        dp.get_radionuclides_from_chain(["Nb93"])  # the exported library loads
    finally:
        _reset_transmutation_sources()

