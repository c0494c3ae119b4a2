"""Conventions of the Python boundary, checked on the probe module's callables."""

import inspect
import os
import pathlib

import pytest

probe = pytest.importorskip("kova_boundary_probe", reason="the probe module is built only with the tests")
Cell = probe.Cell


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


# ---- text signatures ---------------------------------------------------------------


@pytest.mark.parametrize(
    "obj, text, shown",
    [
        (probe.echo, '(x, count=1, *, label="x", tag=None)', "(x, count=1, *, label='x', tag=None)"),
        (probe.positional, "(a, b=2, /, c=3)", "(a, b=2, /, c=3)"),
        (probe.no_args, "()", "()"),
        (probe.opaque, "(mode=...)", "(mode=Ellipsis)"),
        (Cell, "(value=0.0, *, label=None)", "(value=0.0, *, label=None)"),
        (Cell.get, "($self)", "(self, /)"),
        (Cell(1).get, "($self)", "()"),
        (Cell.set, "($self, value)", "(self, /, value)"),
        (Cell.release, "(self)", "(self)"),
        (Cell(1).release, "(self)", "(self)"),
        (Cell(1).material, "(key, *, name=None)", "(key, *, name=None)"),
        (Cell.make, "(value)", "(value)"),
        (Cell.kind, "()", "()"),
    ],
)
def test_text_signatures(obj, text, shown):
    assert obj.__text_signature__ == text
    assert str(inspect.signature(obj)) == shown


def test_docstrings_follow_the_signature_line():
    assert probe.echo.__doc__ == "Returns its arguments."
    assert Cell.__doc__ == "A number with an optional label."
    assert Cell.get.__doc__ == "The value."
    # A class without a constructor carries only its description.
    assert probe.Frozen.__doc__ == "A value without a constructor."
    assert probe.Frozen.__text_signature__ is None
    assert Cell.value.__doc__ == "The stored value."
    assert Cell.doubled.__doc__ is None


# ---- argument binding -----------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: probe.echo(), "echo() missing 1 required positional argument: 'x'"),
        (lambda: probe.echo(1, 2, 3), "echo() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: probe.echo(1, x=2), "echo() got multiple values for argument 'x'"),
        (lambda: probe.echo(1, bogus=2), "echo() got an unexpected keyword argument 'bogus'"),
        (lambda: probe.echo(1, 2, "y"), "echo() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: probe.pair(), "pair() missing 1 required positional argument: 'v'"),
        (lambda: probe.flag(True, False), "flag() takes 1 positional argument but 2 were given"),
        (lambda: probe.no_args(1), "no_args() takes 0 positional arguments but 1 was given"),
        (lambda: probe.fail(), "fail() missing 2 required positional arguments: 'kind' and 'message'"),
        (lambda: probe.positional(a=1), "positional() got some positional-only arguments passed as keyword arguments: 'a'"),
        (lambda: Cell(1, 2), "Cell() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: Cell(bogus=1), "Cell() got an unexpected keyword argument 'bogus'"),
        (lambda: Cell(1).set(), "Cell.set() missing 1 required positional argument: 'value'"),
        (lambda: Cell(1).get(1), "Cell.get() takes 0 positional arguments but 1 was given"),
        (lambda: Cell(1).material("k", "n"), "Cell.material() takes 1 positional argument but 2 were given"),
        (lambda: Cell.make(value=1, other=2), "Cell.make() got an unexpected keyword argument 'other'"),
    ],
)
def test_binding_errors_use_the_interpreters_wording(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_arguments_bind_by_position_and_keyword():
    assert probe.echo(1) == (1.0, 1, "x", None)
    assert probe.echo(count=4, x=2.5, tag="t", label="l") == (2.5, 4, "l", "t")
    assert probe.positional(1, 5, c=6) == (1, 5, 6)
    assert Cell(label="a").label == "a"
    assert Cell(1).material("k", name="n") == ("k", "n")


def test_none_counts_as_omitted_only_for_a_none_default():
    assert probe.echo(1, tag=None) == (1.0, 1, "x", None)
    assert probe.texts(None) is None and probe.texts() is None
    assert Cell(2, label=None).label is None
    for call, name in [(lambda: probe.echo(1, label=None), "label"), (lambda: probe.echo(1, None), "count"),
                       (lambda: probe.echo(None), "x"), (lambda: Cell(None), "value")]:
        with pytest.raises(TypeError) as e:
            call()
        assert notes(e) == [f"while processing '{name}'"]


def test_literal_and_opaque_defaults():
    assert probe.defaults() == (-3, 2.5, "a'b", True)
    assert probe.defaults(i=0, b=False) == (0, 2.5, "a'b", False)
    assert probe.opaque() == "atom" and probe.opaque("mass") == "mass"


# ---- conversions ----------------------------------------------------------------------


class FloatLike:
    def __float__(self):
        return 4.5


class IndexLike:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: probe.echo(3)[0], 3.0),
        (lambda: probe.echo(FloatLike())[0], 4.5),
        (lambda: probe.echo(IndexLike())[0], 7.0),
        (lambda: probe.echo(1, IndexLike())[1], 7),
        (lambda: probe.signed(-2**31), -2**31),
        (lambda: probe.signed(True), 1),
        (lambda: probe.unsigned(2**64 - 1, 2**32 - 1), (2**64 - 1, 2**32 - 1)),
        (lambda: probe.flag(False), False),
        (lambda: probe.floats((1, 2.5)), [1.0, 2.5]),
        (lambda: probe.floats([]), []),
        (lambda: probe.texts(["a", "b"]), ["a", "b"]),
        (lambda: probe.triple((0, 0, 2)), [0.0, 0.0, 2.0]),
        (lambda: probe.pair(["s", 3]), ("s", 3)),
        (lambda: probe.mapping({"b": 2, "a": 1}), [("b", 2.0), ("a", 1.0)]),
        (lambda: list(probe.as_dict({"z": 1, "a": 2}).items()), [("z", 1.0), ("a", 2.0)]),
        (lambda: probe.path(pathlib.Path("/tmp/x")), "/tmp/x"),
        (lambda: probe.path("rel"), "rel"),
        (lambda: probe.cell_value(Cell(6)), 6.0),
    ],
)
def test_conversions_accept(call, expected):
    assert call() == expected


@pytest.mark.parametrize(
    "call, exc, message, name",
    [
        (lambda: probe.echo("1"), TypeError, "must be real number, not str", "x"),
        (lambda: probe.echo(1, 1.5), TypeError, "'float' object cannot be interpreted as an integer", "count"),
        (lambda: probe.echo(1, label=3), TypeError, "'int' object cannot be converted to 'str'", "label"),
        (lambda: probe.signed(2**31), OverflowError, "out of range integral type conversion attempted", "value"),
        (lambda: probe.signed(2**64), OverflowError, "int too big to convert", "value"),
        (lambda: probe.unsigned(-1), OverflowError, "can't convert negative int to unsigned", "value"),
        (lambda: probe.unsigned(2**64), OverflowError, "int too big to convert", "value"),
        (lambda: probe.unsigned(0, 2**32), OverflowError, "out of range integral type conversion attempted", "small"),
        (lambda: probe.unsigned(0, -1), OverflowError, "out of range integral type conversion attempted", "small"),
        (lambda: probe.unsigned(0, 2**63), OverflowError, "int too big to convert", "small"),
        (lambda: probe.flag(1), TypeError, "'int' object cannot be converted to 'bool'", "value"),
        (lambda: probe.flag(None), TypeError, "'NoneType' object cannot be converted to 'bool'", "value"),
        (lambda: probe.floats("abc"), TypeError, "a str is not accepted where a list is expected", "values"),
        (lambda: probe.texts("abc"), TypeError, "a str is not accepted where a list is expected", "values"),
        (lambda: probe.floats(3), TypeError, "'int' object is not a sequence", "values"),
        (lambda: probe.floats({1: 2}), TypeError, "'dict' object is not a sequence", "values"),
        (lambda: probe.floats([1, "x"]), TypeError, "must be real number, not str", "values"),
        (lambda: probe.triple([1, 2]), ValueError, "expected a sequence of length 3 (got 2)", "v"),
        (lambda: probe.pair(("a", 1, 2)), ValueError, "expected a sequence of length 2 (got 3)", "v"),
        (lambda: probe.pair("ab"), TypeError, "a str is not accepted where a list is expected", "v"),
        (lambda: probe.mapping([("a", 1)]), TypeError, "'list' object cannot be converted to 'dict'", "d"),
        (lambda: probe.mapping({1: 1.0}), TypeError, "'int' object cannot be converted to 'str'", "d"),
        (lambda: probe.path(3), TypeError, "expected str, bytes or os.PathLike object, not int", "p"),
        (lambda: probe.path(b"x"), TypeError, "expected str or os.PathLike object, not bytes", "p"),
        (lambda: probe.cell_value(3), TypeError, "'int' object cannot be converted to 'Cell'", "cell"),
    ],
)
def test_conversion_errors_carry_the_argument_note(call, exc, message, name):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc
    assert str(e.value) == message
    assert notes(e) == [f"while processing '{name}'"]


def test_trying_kinds_in_turn():
    assert probe.number_or_text(600) == "float 600"
    assert probe.number_or_text(FloatLike()) == "float 4.5"
    assert probe.number_or_text("294K") == "str 294K"
    with pytest.raises(ValueError, match="^value must be a number or a text$"):
        probe.number_or_text([1])


def test_a_dict_changed_while_it_is_read_panics():
    grow = {"a": 1.0}

    class Grows:
        def __float__(self):
            grow["new"] = 1.0
            return 1.0

    grow["b"] = Grows()
    with pytest.raises(BaseException, match="dictionary changed size during iteration") as e:
        probe.mapping(grow)
    assert not isinstance(e.value, Exception)

    swap = {}

    class Swaps:
        def __float__(self):
            del swap["b"]
            swap["c"] = 1.0
            return 1.0

    swap["a"] = Swaps()
    swap["b"] = 2.0
    with pytest.raises(BaseException, match="dictionary keys changed during iteration"):
        probe.mapping(swap)


# ---- errors and panics ----------------------------------------------------------------


@pytest.mark.parametrize("kind, exc", [("value", ValueError), ("key", KeyError), ("os", OSError)])
def test_error_values_become_builtin_exceptions(kind, exc):
    with pytest.raises(exc) as e:
        probe.fail(kind, "what went wrong: naïve")
    assert type(e.value) is exc
    assert e.value.args == ("what went wrong: naïve",)


@pytest.mark.parametrize(
    "kind, exc",
    [("refused_value", ValueError), ("refused_path", FileNotFoundError), ("refused_key", KeyError),
     ("refused_index", IndexError), ("refused_released", ValueError)],
)
def test_refusals_of_a_callers_value_become_ordinary_exceptions(kind, exc, capfd):
    with pytest.raises(Exception) as e:
        probe.fail(kind, "no such thing: naïve")
    assert type(e.value) is exc
    assert e.value.args == ("no such thing: naïve",)
    # Unlike a panic, nothing is written to standard error.
    assert "aborted" not in capfd.readouterr().err


def test_method_and_setter_errors():
    c = Cell(1)
    with pytest.raises(ValueError, match="^boom$"):
        c.fail("boom")
    with pytest.raises(ValueError, match="^label must not be empty$"):
        c.label = ""
    assert c.label is None


@pytest.mark.parametrize(
    "kind, message",
    [("panic", "invariant broken"), ("panic_released", "invariant broken"), ("std", "invariant broken"),
     ("unknown", "unknown C++ exception")],
)
def test_panics_become_the_panic_exception(kind, message, capfd):
    try:
        probe.fail(kind, "invariant broken")
    except Exception:  # noqa: BLE001 - a panic must not be caught here
        pytest.fail("the panic exception was caught as an Exception")
    except BaseException as e:  # noqa: BLE001
        panic = e
    assert type(panic).__name__ == "PanicException"
    assert type(panic).__mro__[1:] == (BaseException, object)
    assert panic.args == (message,)
    assert message in capfd.readouterr().err
    # The process goes on.
    assert probe.echo(1) == (1.0, 1, "x", None)


# ---- classes --------------------------------------------------------------------------


def test_class_without_constructor_and_free_classes():
    with pytest.raises(TypeError, match="^cannot create 'Frozen' instances$"):
        probe.Frozen()
    frozen = Cell(2).freeze()
    assert type(frozen) is probe.Frozen and frozen.value == 2.0
    it = Cell(2).items()
    assert type(it).__name__ == "CellIter" and not hasattr(probe, "CellIter")
    assert type(it).__module__ == "kova._core"
    assert iter(it) is it and list(it) == [2.0, 4.0] and list(it) == []
    with pytest.raises(TypeError):
        type(it)()


def test_classes_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (Cell,), {})


def test_properties():
    c = Cell(3, label="a")
    assert (c.value, c.label, c.doubled) == (3.0, "a", 6.0)
    c.value = 4
    assert c.get() == 4.0
    with pytest.raises(AttributeError):
        c.doubled = 1.0
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del c.value
    with pytest.raises(TypeError) as e:
        c.value = "x"
    assert notes(e) == ["while processing 'value'"]
    with pytest.raises(TypeError) as e:
        c.label = None
    assert notes(e) == ["while processing 'label'"]
    assert c.value == 4.0 and c.label == "a"


def test_special_methods():
    c = Cell(3, label="a")
    assert repr(c) == "Cell(value=3)"
    assert len(c) == 3 and float(c) == 3.0
    assert c["value"] == 3.0
    with pytest.raises(KeyError):
        c["other"]
    with pytest.raises(TypeError) as e:
        c[1]
    assert notes(e) == ["while processing 'key'"]
    assert "a" in c and "b" not in c
    assert list(c) == [3.0, 6.0]
    assert c == Cell(3, label="a") and c != Cell(3) and not (c != Cell(3, label="a"))
    assert (c == 3) is False and (c != "x") is True
    with pytest.raises(TypeError):
        c < c  # noqa: B015
    assert Cell.make(2) == Cell(2) and Cell.kind() == "Cell"
    assert type(Cell.make(2)) is Cell


def test_arguments_borrowed_in_place():
    a, b = Cell(1), Cell(2)
    probe.swap_values(a, b)
    assert (a.get(), b.get()) == (2.0, 1.0)
    with pytest.raises(RuntimeError, match="^Already borrowed") as e:
        probe.swap_values(a, a)
    assert notes(e) == ["while processing 'b'"]
    with pytest.raises(TypeError, match="^'int' object cannot be converted to 'Cell'") as e:
        probe.swap_values(a, 1)
    assert notes(e) == ["while processing 'b'"]
    assert a.get() == 2.0  # the failed call released its first borrow
    a.set(5)


def test_len_that_does_not_fit_is_an_overflow():
    with pytest.raises(OverflowError):
        len(Cell(2.0**70))
