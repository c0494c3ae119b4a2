"""The data-source settings functions of kova._core."""

import inspect
import os
import subprocess
import sys
import threading

import pytest

import kova._core as core

ROUND_TRIP_SETTERS = [
    ("get_transmutation_decay_data", "set_transmutation_decay_data"),
    ("get_transmutation_reactions", "set_transmutation_reactions"),
    ("get_transmutation_fission_yields", "set_transmutation_fission_yields"),
    ("get_transmutation_branch_ratios", "set_transmutation_branch_ratios"),
]
INVALID_SOURCE = ("Invalid cross section source: '{}'. Must be a keyword (tendl-2025, fendl-3.2d, endf-b8.1) "
                  "or a directory path.")
MISSING_FILE = "Cross section file for '{}' does not exist at path: {}"


def reset():
    core.set_cross_section_data(None)
    for _, setter in ROUND_TRIP_SETTERS:
        getattr(core, setter)(None)


@pytest.fixture(autouse=True)
def clean_settings(tmp_path, monkeypatch):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    reset()
    yield
    reset()


def expect_refusal(exc, fn, *args):
    """Runs fn(*args), which must raise exactly `exc` (an ordinary exception, so
    `except Exception` catches it); returns its message."""
    try:
        fn(*args)
    except Exception as e:  # noqa: BLE001
        assert type(e) is exc, f"{type(e).__name__}: {e}"
        return e.args[0]
    pytest.fail("nothing raised")


@pytest.mark.parametrize(
    "name, signature",
    [
        ("get_cross_section_data", "()"),
        ("set_cross_section_data", "(value)"),
        ("lookup_cross_section_data", "(nuclide)"),
        ("set_cross_section_data_entry", "(nuclide_or_keyword, path=None)"),
        ("get_transmutation_decay_data", "()"),
        ("set_transmutation_decay_data", "(value)"),
        ("get_transmutation_reactions", "()"),
        ("set_transmutation_reactions", "(value)"),
        ("get_transmutation_fission_yields", "()"),
        ("set_transmutation_fission_yields", "(value)"),
        ("get_transmutation_branch_ratios", "()"),
        ("set_transmutation_branch_ratios", "(value)"),
    ],
)
def test_signatures(name, signature):
    fn = getattr(core, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__text_signature__ == signature and fn.__doc__


def test_fresh_process_defaults():
    code = (
        "import kova._core as c; import sys\n"
        "print(repr((c.get_cross_section_data(), c.lookup_cross_section_data('Fe56'),"
        " c.get_transmutation_decay_data(), c.get_transmutation_reactions(),"
        " c.get_transmutation_fission_yields(), c.get_transmutation_branch_ratios())))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True,
                         env=dict(os.environ)).stdout
    assert out.strip() == "(None, None, None, 'endf-b8.1', 'endf-b8.1', None)"


def test_keyword_then_entry(tmp_path):
    core.set_cross_section_data("endf-b8.1")
    assert core.get_cross_section_data() == "endf-b8.1"
    assert core.lookup_cross_section_data("Fe56") == "endf-b8.1"
    data = tmp_path / "Fe56.arrow"
    data.mkdir()
    core.set_cross_section_data_entry("Fe56", str(data))
    # Once an entry exists the default no longer shows, but still serves the others.
    assert core.get_cross_section_data() == {"Fe56": str(data)}
    assert core.lookup_cross_section_data("Fe56") == str(data)
    assert core.lookup_cross_section_data("Fe54") == "endf-b8.1"
    assert core.lookup_cross_section_data("fe56") == "endf-b8.1"  # exact names only


def test_directory_default_and_dict_entries(tmp_path):
    core.set_cross_section_data(str(tmp_path))
    assert core.get_cross_section_data() == str(tmp_path)
    f = tmp_path / "Li6.arrow"
    f.mkdir()
    core.set_cross_section_data({"Li6": str(f)})
    core.set_cross_section_data({"Li7": "tendl-2025"})
    assert core.get_cross_section_data() == {"Li6": str(f), "Li7": "tendl-2025"}
    # A keyword value also becomes the default.
    assert core.lookup_cross_section_data("Be9") == "tendl-2025"
    core.set_cross_section_data({"Li7": "jeff-4.0"})  # replaces the entry
    assert core.get_cross_section_data() == {"Li6": str(f), "Li7": "jeff-4.0"}
    assert core.lookup_cross_section_data("Be9") == "jeff-4.0"


@pytest.mark.parametrize("clear", [None, {}])
def test_clear(clear):
    core.set_cross_section_data({"Fe56": "endf-b8.1"})
    core.set_cross_section_data(clear)
    assert core.get_cross_section_data() is None
    assert core.lookup_cross_section_data("Fe56") is None
    assert core.lookup_cross_section_data("Fe54") is None


def test_dict_subclass_is_a_dict():
    class Sources(dict):
        pass

    core.set_cross_section_data(Sources(Fe56="fendl-3.2d"))
    assert core.get_cross_section_data() == {"Fe56": "fendl-3.2d"}


@pytest.mark.parametrize("source, reason", [
    ("ENDF-B8.1", ""), ("Endf-b8.1", ""), ("endf-b8.1 ", ""), ("", ""),
    # A path says which directory is missing, as the transmutation settings do.
    ("no/such/dir", " The directory 'no/such/dir' does not exist."),
    ("/nonexistent", " The directory '/nonexistent' does not exist."),
])
def test_refused_default_is_a_value_error_and_changes_nothing(source, reason, capfd):
    core.set_cross_section_data("fendl-3.2d")
    message = INVALID_SOURCE.format(source) + reason
    assert expect_refusal(ValueError, core.set_cross_section_data, source) == message
    assert capfd.readouterr().err == ""
    assert expect_refusal(ValueError, core.set_cross_section_data_entry, source) == message
    assert core.get_cross_section_data() == "fendl-3.2d"
    # The mutex was released: the settings still work.
    core.set_cross_section_data("jendl-5.0")
    assert core.get_cross_section_data() == "jendl-5.0"


def test_regular_file_is_an_entry_but_not_a_default(tmp_path):
    f = tmp_path / "Fe56.h5"
    f.write_bytes(b"")
    assert expect_refusal(ValueError, core.set_cross_section_data, str(f)) == INVALID_SOURCE.format(f) + (
        f" '{f}' is a file, not a directory: a file serves one nuclide, as in set_cross_section_data({{'Fe56': path}}).")
    assert core.get_cross_section_data() is None
    core.set_cross_section_data_entry("Fe56", str(f))
    core.set_cross_section_data({"Fe57": str(f)})
    assert core.get_cross_section_data() == {"Fe56": str(f), "Fe57": str(f)}


def test_entry_with_missing_path_is_refused(tmp_path):
    missing = str(tmp_path / "nothing")
    message = expect_refusal(FileNotFoundError, core.set_cross_section_data_entry, "Fe56", missing)
    assert message == MISSING_FILE.format("Fe56", missing)
    assert core.get_cross_section_data() is None
    core.set_cross_section_data_entry("Fe56", "tendl-2017")  # a keyword is a valid entry
    assert core.get_cross_section_data() == {"Fe56": "tendl-2017"}
    assert core.lookup_cross_section_data("Fe54") is None  # an entry keyword sets no default


def test_refused_dict_changes_nothing(tmp_path):
    core.set_cross_section_data({"H1": str(tmp_path)})
    missing = str(tmp_path / "nothing")
    # Every entry is checked before any is stored, so a refused dict leaves
    # the settings as they were, keyword defaults included.
    message = expect_refusal(FileNotFoundError, core.set_cross_section_data, {"Al27": "jeff-4.0", "Zr90": missing})
    assert message == MISSING_FILE.format("Zr90", missing)
    assert core.get_cross_section_data() == {"H1": str(tmp_path)}
    assert core.lookup_cross_section_data("Al27") is None


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (42, TypeError, "^cross_section_data must be None, a string, or a dict$"),
        (["endf-b8.1"], TypeError, "^cross_section_data must be None, a string, or a dict$"),
        (b"endf-b8.1", TypeError, "^cross_section_data must be None, a string, or a dict$"),
        ({"Fe56": 1}, TypeError, None),
        ({1: "endf-b8.1"}, TypeError, None),
    ],
)
def test_set_cross_section_data_wrong_kinds(value, exc, message):
    core.set_cross_section_data("endf-b8.1")
    with pytest.raises(exc, match=message):
        core.set_cross_section_data(value)
    assert core.get_cross_section_data() == "endf-b8.1"


@pytest.mark.parametrize("name", ["lookup_cross_section_data", "set_cross_section_data_entry"])
def test_text_arguments_are_strict(name):
    with pytest.raises(TypeError) as info:
        getattr(core, name)(56)
    assert any("while processing '" in note for note in info.value.__notes__)


@pytest.mark.parametrize("getter, setter", ROUND_TRIP_SETTERS[::3])
def test_unchecked_text_settings(getter, setter):
    getattr(core, setter)("no-such-library")
    assert getattr(core, getter)() == "no-such-library"
    getattr(core, setter)(None)
    assert getattr(core, getter)() is None
    with pytest.raises(TypeError) as info:
        getattr(core, setter)(1)
    assert info.value.__notes__ == ["while processing 'value'"]
    with pytest.raises(TypeError):
        getattr(core, setter)()  # value is required


@pytest.mark.parametrize("getter, setter", ROUND_TRIP_SETTERS[1:3])
def test_subsection_settings(getter, setter):
    get, set_ = getattr(core, getter), getattr(core, setter)
    set_(False)
    assert get() is None
    set_(None)
    assert get() == "endf-b8.1"
    set_("/some/where/reactions")
    assert get() == "/some/where/reactions"
    with pytest.raises(ValueError, match="^True is not a source: pass a library keyword or a path to choose one, "
                                         "None to use the default library, or False to turn the subsection off$"):
        set_(True)
    assert get() == "/some/where/reactions"
    for wrong in (0, 1.0, [False]):
        with pytest.raises(TypeError) as info:
            set_(wrong)
        text = str(info.value)
        assert text.startswith("failed to extract enum SubsectionArg ('Toggle | Source')\n- variant Toggle (Toggle): ")
        assert "\n- variant Source (Source): " in text
    assert get() == "/some/where/reactions"


def test_settings_are_independent():
    core.set_transmutation_reactions(False)
    core.set_transmutation_decay_data("jeff-4.0")
    assert core.get_transmutation_fission_yields() == "endf-b8.1"
    assert core.get_transmutation_branch_ratios() is None
    assert core.get_cross_section_data() is None
    core.set_cross_section_data(None)  # only the cross-section fields
    assert core.get_transmutation_reactions() is None
    assert core.get_transmutation_decay_data() == "jeff-4.0"


def test_concurrent_setters_and_getters():
    # The configuration mutex is never held while a thread waits for the
    # interpreter lock: many threads reading and writing must all finish.
    errors = []

    def work(i):
        try:
            for k in range(200):
                core.set_cross_section_data({f"Fe{i}": "endf-b8.1"})
                core.get_cross_section_data()
                core.set_transmutation_reactions(False if k % 2 else None)
                core.get_transmutation_reactions()
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert core.get_cross_section_data() == {f"Fe{i}": "endf-b8.1" for i in range(8)}


def test_data_server_setting(monkeypatch):
    monkeypatch.delenv("KOVA_DATA_SERVER", raising=False)
    assert core.get_data_server() is None
    try:
        for root in ("https://mirror.example/libraries/", "file:///srv/kova", "/srv/kova"):
            core.set_data_server(root)
            assert core.get_data_server() == root
        for bad in ("mirror.example", "relative/dir", "", "ftp://x/"):
            with pytest.raises(ValueError, match="^data server root must be "):
                core.set_data_server(bad)
            assert core.get_data_server() == "/srv/kova"  # unchanged
    finally:
        core.set_data_server(None)
    assert core.get_data_server() is None


def test_a_keyword_without_a_data_server_is_refused_naming_the_setting(monkeypatch, tmp_path):
    monkeypatch.delenv("KOVA_DATA_SERVER", raising=False)
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    core.set_data_server(None)
    with pytest.raises(ValueError) as e:
        core.Nuclide("Fe56").read_nuclear_data("endf-b8.1")
    message = str(e.value)
    assert "The library keyword 'endf-b8.1' needs a data server" in message
    assert "kova.set_data_server(root)" in message and "local library directory" in message
    assert not (tmp_path / "cache").exists()


def test_a_directory_serves_only_the_nuclide_it_holds(tmp_path):
    from _fixtures import write_nuclide_dir

    lib = tmp_path / "lib"
    write_nuclide_dir(lib / "Fe56.arrow", name="Fe56", z=26, a=56, awr=55.454)
    try:
        core.set_cross_section_data({"Al27": str(lib / "Fe56.arrow"), "Fe56": str(lib / "Fe56.arrow")})
        core.Nuclide("Fe56").read_nuclear_data()
        with pytest.raises(ValueError) as e:
            core.Nuclide("Al27").read_nuclear_data()
        assert "nuclide.arrow holds Fe56 (Z=26, A=56, ground state), not Al27 (Z=13, A=27, ground state)" \
            in str(e.value)
    finally:
        core.set_cross_section_data(None)
