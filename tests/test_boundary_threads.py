"""Borrow flags across threads, and reference-count hygiene of every kind of binding."""

import gc
import sys
import threading
import time

import pytest

from _fixtures import HANG_GUARD

probe = pytest.importorskip("kova_boundary_probe", reason="the probe module is built only with the tests")
Cell = probe.Cell


class Holder:
    """A thread that borrows a cell and waits, with the interpreter lock released, until let go."""

    def __init__(self, cell, exclusive):
        probe.arm()
        self.thread = threading.Thread(target=cell.hold, args=(exclusive,))
        self.thread.start()
        deadline = time.monotonic() + HANG_GUARD
        while probe.waiting() == 0:
            assert self.thread.is_alive() and time.monotonic() < deadline, "the holder never parked"
            time.sleep(0.001)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        probe.let_go()
        self.thread.join()


def borrow_error(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def test_exclusive_holder_blocks_readers_and_writers():
    c = Cell(1.0, label="a")
    with Holder(c, exclusive=True):
        assert borrow_error(c.get) == "Already mutably borrowed"
        assert borrow_error(lambda: c.value) == "Already mutably borrowed"
        assert borrow_error(lambda: repr(c)) == "Already mutably borrowed"
        assert borrow_error(lambda: c == c) == "Already mutably borrowed"
        assert borrow_error(lambda: probe.cell_value(c)) == "Already mutably borrowed"
        assert borrow_error(lambda: c.set(2.0)) == "Already borrowed"
        assert borrow_error(lambda: setattr(c, "value", 2.0)) == "Already borrowed"
        assert borrow_error(lambda: c.hold(False)) == "Already mutably borrowed"
    # Released: everything works again and nothing was changed.
    assert c.get() == 1.0
    c.set(3.0)
    assert c.value == 3.0


def test_shared_holder_admits_readers_only():
    c = Cell(1.0)
    with Holder(c, exclusive=False):
        assert c.get() == 1.0 and c.value == 1.0 and probe.cell_value(c) == 1.0
        assert borrow_error(lambda: c.set(2.0)) == "Already borrowed"
        assert borrow_error(lambda: setattr(c, "value", 2.0)) == "Already borrowed"
        assert borrow_error(c.release) == "Already borrowed"
    c.set(2.0)
    assert c.get() == 2.0


def test_other_objects_are_not_affected():
    held, free = Cell(1.0), Cell(5.0)
    with Holder(held, exclusive=True):
        free.set(6.0)
        assert free.get() == 6.0


# ---- reference counts ----------------------------------------------------------------


class FloatLike:
    def __float__(self):
        return 1.5


def exercise(sentinel, key):
    """One call of every kind of binding, successful and failing."""
    probe.echo(sentinel, 2, label=key, tag=None)
    probe.unsigned(7, 8)
    probe.floats([sentinel, 2.0])
    probe.texts([key])
    probe.triple((1, sentinel, 3))
    probe.pair((key, 1))
    probe.mapping({key: sentinel})
    probe.as_dict({key: 1.0})
    probe.path(key)
    probe.defaults()
    probe.opaque()
    c = Cell(sentinel, label=key)
    c.get()
    c.set(sentinel)
    c.value = 2
    c.label = key
    _ = (c.value, c.label, c.doubled, repr(c), len(c), float(c), c[key] if key == "value" else c["value"])
    _ = (key in c, list(c), list(c.items()), c == Cell(2), c.freeze().value, c.material(key, name=key))
    Cell.make(sentinel)
    Cell.kind()
    probe.cell_value(c)
    for failing in (
        lambda: probe.echo(),
        lambda: probe.echo(1, bogus=key),
        lambda: probe.echo(key),
        lambda: probe.unsigned(-1),
        lambda: probe.floats(key),
        lambda: probe.triple([sentinel]),
        lambda: probe.fail("value", key),
        lambda: probe.fail("key", key),
        lambda: c.fail(key),
        lambda: c["missing"],
        lambda: setattr(c, "value", key),
        lambda: probe.Frozen(),
        lambda: probe.cell_value(key),
    ):
        try:
            failing()
        except Exception:  # noqa: BLE001
            pass
    try:
        probe.fail("panic", key)
    except BaseException:  # noqa: BLE001
        pass


def test_no_reference_or_object_growth(capfd):
    sentinel = FloatLike()
    key = "".join(["val", "ue"])  # a fresh, non-interned str
    rounds = 2000
    growth = []
    # The first phase also fills the interpreter's own caches; a leak shows
    # in every phase as at least one block per round.
    for phase in range(2):
        gc.collect()
        refs_sentinel, refs_key = sys.getrefcount(sentinel), sys.getrefcount(key)
        cells = probe.live_cells()
        blocks = sys.getallocatedblocks()
        for _ in range(rounds):
            exercise(sentinel, key)
        gc.collect()
        assert sys.getrefcount(sentinel) == refs_sentinel
        assert sys.getrefcount(key) == refs_key
        assert probe.live_cells() == cells
        growth.append(sys.getallocatedblocks() - blocks)
    assert growth[-1] < rounds // 4, growth
    capfd.readouterr()  # the panics' messages on standard error
