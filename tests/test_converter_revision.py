"""Libraries say which converter revision wrote them.  A reader meeting a library of an older revision, or
one without the digests of its files, loads it and warns once per library, naming the revision, what the
current converter writes differently and that reconverting brings the library up to date; a library of the
current revision loads without a word."""
import json
import shutil
import warnings

import pytest

import kova
import kova._core as core
from _decay_chain import build_chain
from _fixtures import write_nuclide_dir

KOVA_CONVERT_REVISION = 4
PELM_CONVERT_REVISION = 4
FILE_SIZES = ("file sizes (the size of every file beside its digest, so that a download from a data server takes "
              "no more of a file than the library holds)")
ISOMER_PRODUCTION = ("isomer production (the reactions whose evaluations list a final state on an isomer are "
                     "recorded, so that a run without isomeric branching names the channels whose isomers it leaves "
                     "out)")
RECONVERT = "Reconverting it with this version's converter brings it up to date; until then it is used as it is."
SUBSECTIONS = ("decay", "reactions", "fission_yields")


def user_warnings(call):
    """The texts of the UserWarnings `call` gives (every one, even if an equal one was given before)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    return [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


def as_previous_revision(lib, subsections=SUBSECTIONS):
    """Rewrites the records of a transmutation library as the previous converter revision wrote them: no
    revision, no digests of the files, no digest of each provenance.json in the manifest."""
    for sub in subsections:
        (lib / sub / "provenance.json").write_text(json.dumps(
            {"converter_version": "kova-convert 0.1.0", "created_utc": "", "data_version": "", "decay_library": "",
             "library": "old", "source": "endf", "subsection": sub}, indent=2, sort_keys=True))
    (lib / "manifest.json").write_text(json.dumps(
        {"converter_version": "kova-convert 0.1.0", "created_utc": "", "data_version": "", "format_version": 2,
         "library": "old", "subsections": {s: {"parents": [], "path": s} for s in subsections}},
        indent=2, sort_keys=True))
    return lib


@pytest.fixture(scope="module")
def exported_chain(build_dir, tmp_path_factory):
    return build_chain(build_dir, tmp_path_factory.mktemp("chain") / "chain")


def test_a_transmutation_library_of_the_previous_revision_loads_with_one_warning(tmp_path, exported_chain):
    lib = as_previous_revision(shutil.copytree(exported_chain, tmp_path / "old"))
    [message] = user_warnings(lambda: kova.TransmutationChain(str(lib)))
    assert message == (
        f"The transmutation library {lib} was written by kova-convert revision 1; the current converter "
        f"(revision {KOVA_CONVERT_REVISION}) writes it differently: positron intensities (the positron rows of "
        "EC/beta+ decay carry the beta+ intensity alone, so a nuclide that decays by electron capture only, such "
        "as Fe-55, emits no positrons); borrowed yields (a nuclide whose fission yields others borrow has its "
        "yields written even without a fission path of its own, so the borrowers no longer have empty yields); "
        "digests (the SHA-256 of every file, so that a file of another conversion is refused); " + FILE_SIZES +
        "; " + ISOMER_PRODUCTION + ". " + RECONVERT)
    # Once per library: the chain still loads, without a second warning.
    assert user_warnings(lambda: kova.TransmutationChain(str(lib))) == []
    # Another library of that revision is told about on its own.
    other = as_previous_revision(shutil.copytree(exported_chain, tmp_path / "other"))
    assert len(user_warnings(lambda: kova.TransmutationChain(str(other)))) == 1


def test_an_exported_chain_is_not_judged(tmp_path, exported_chain):
    """The chain export writes no converter records: nothing to say about its revision."""
    lib = shutil.copytree(exported_chain, tmp_path / "exported")
    assert user_warnings(lambda: kova.TransmutationChain(str(lib))) == []


def nuclide_record(revision=None, files=None):
    record = {"converter_version": "pelm-convert 0.1.0", "created_utc": "", "data_version": "", "format_version": 2,
              "library": "old"}
    if revision is not None:
        record["converter_revision"] = revision
    if files is not None:
        record["files"] = files
    return record


@pytest.mark.parametrize("record, said", [
    (nuclide_record(), f"was written by pelm-convert revision 1; the current converter (revision "
                       f"{PELM_CONVERT_REVISION}) writes it differently: lumped-photon heating (where the evaluation "
                       "lumps fission photons into MF=13 MT=3, the fission heating MT 301 removes their energy once); "
                       "digests (the SHA-256 of every file, so that a damaged file or one of another conversion is "
                       "refused); range digests (the SHA-256 of every reaction span a download fetches by byte "
                       "range, so that a damaged range is refused before it is cached); " + FILE_SIZES + ". "),
    (nuclide_record(3, {}), f"was written by pelm-convert revision 3; the current converter (revision "
                            f"{PELM_CONVERT_REVISION}) writes it differently: " + FILE_SIZES + ". "),
    (nuclide_record(PELM_CONVERT_REVISION), f"was written by pelm-convert revision {PELM_CONVERT_REVISION} without the "
                                            "SHA-256 digests of its files, so a damaged file or one of another "
                                            "conversion cannot be told from its own. "),
])
def test_a_nuclide_library_of_an_older_revision_or_without_digests_warns_once(tmp_path, record, said):
    xs = tmp_path / "xs"
    for name, z, a in (("Li6", 3, 6), ("Li7", 3, 7)):
        write_nuclide_dir(xs / f"{name}.arrow", name=name, z=z, a=a)
        (xs / f"{name}.arrow" / "version.json").write_text(json.dumps(record))
    [message] = user_warnings(lambda: core.read_nuclide_from_arrow(str(xs / "Li6.arrow")))
    assert message == f"The nuclide library {xs} (first met at Li6.arrow) {said}{RECONVERT}"
    # The library's other nuclides load without a second warning.
    info = {}
    assert user_warnings(lambda: info.update(core.read_nuclide_from_arrow(str(xs / "Li7.arrow")))) == []
    assert info["name"] == "Li7"


@pytest.mark.parametrize("record", [
    {"format_version": 2},  # written by hand: no converter to judge
    nuclide_record(PELM_CONVERT_REVISION, {}),
    nuclide_record(PELM_CONVERT_REVISION + 1, {}),  # a later converter's
])
def test_a_nuclide_library_of_the_current_revision_loads_silently(tmp_path, record):
    d = write_nuclide_dir(tmp_path / "xs" / "Li6.arrow")
    (d / "version.json").write_text(json.dumps(record))
    assert user_warnings(lambda: core.read_nuclide_from_arrow(str(d))) == []


def test_a_warning_turned_into_an_error_fails_the_call(tmp_path):
    d = write_nuclide_dir(tmp_path / "xs" / "Li6.arrow")
    (d / "version.json").write_text(json.dumps(nuclide_record()))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="pelm-convert revision 1"):
            core.read_nuclide_from_arrow(str(d))


# ---- libraries the converters write -------------------------------------------------------------------------

def test_a_converted_transmutation_library_loads_silently_and_its_older_copy_warns(tmp_path, endf):
    names = ["026_Fe_055", "027_Co_058", "027_Co_058m1"]
    lib = tmp_path / "lib"
    core.convert_transmutation([str(endf / "decay" / f"dec-{n}.endf") for n in names], [], [], str(lib),
                               subsections=["decay"])
    for record in (lib / "decay" / "provenance.json", lib / "manifest.json"):
        assert json.loads(record.read_text())["converter_revision"] == KOVA_CONVERT_REVISION
    assert user_warnings(lambda: kova.TransmutationChain(str(lib))) == []
    old = as_previous_revision(shutil.copytree(lib, tmp_path / "old"), ["decay"])
    [message] = user_warnings(lambda: kova.TransmutationChain(str(old)))
    assert message.startswith(f"The transmutation library {old} was written by kova-convert revision 1; ")
    assert "positron intensities" in message and "borrowed yields" in message and message.endswith(RECONVERT)


def test_a_converted_nuclide_library_loads_silently(tmp_path, endf):
    d = core.convert_neutron_xs(str(endf / "ace" / "4009.10c.ace"), str(tmp_path / "xs"), "ace")
    assert json.loads((tmp_path / "xs" / "Be9.arrow" / "version.json").read_text())["converter_revision"] == \
        PELM_CONVERT_REVISION
    assert user_warnings(lambda: core.read_nuclide_from_arrow(d, "xs")) == []


def test_a_converted_element_library_loads_silently_and_its_older_copy_warns(tmp_path, endf):
    [d] = core.convert_photon(str(endf / "photoat" / "photoat-001_H_000-ENDF8.0.endf"), str(tmp_path / "new"))
    assert user_warnings(lambda: core.read_element_from_arrow(d)) == []
    old = shutil.copytree(d, tmp_path / "old" / "H.arrow")
    record = json.loads((old / "version.json").read_text())
    del record["converter_revision"], record["files"]
    (old / "version.json").write_text(json.dumps(record))
    [message] = user_warnings(lambda: core.read_element_from_arrow(str(old)))
    assert message == (
        f"The element library {tmp_path / 'old'} (first met at H.arrow) was written by pelm-convert revision 1; "
        f"the current converter (revision {PELM_CONVERT_REVISION}) writes it differently: photon edges (the energy "
        "grid keeps both sides of every absorption edge, where an older grid smears each edge over an interval); "
        "photoelectric below threshold (a cross section is zero outside its tabulated range, where an older "
        "library extrapolates the photoelectric cross section below its threshold); digests (the SHA-256 of every "
        "file, so that a damaged file or one of another conversion is refused); " + FILE_SIZES + ". " + RECONVERT)
