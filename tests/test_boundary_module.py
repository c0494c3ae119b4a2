"""add_submodule, rehome and the exec step, driven directly through the probe module."""

import sys
import types

import pytest

probe = pytest.importorskip("kova_boundary_probe", reason="the probe module is built only with the tests")


def make_module(name, **items):
    m = types.ModuleType(name)
    for k, v in items.items():
        setattr(m, k, v)
    return m


def test_rehome_relabels_classes_only():
    Plain = type("Plain", (), {})
    Other = type("Other", (), {})
    Other.__module__ = "elsewhere"

    def func():
        pass

    m = make_module("scratch", Plain=Plain, Other=Other, func=func, number=3, cls_int=int)
    probe.rehome(m)
    assert Plain.__module__ == "kova._core"
    assert Other.__module__ == "kova._core"
    assert func.__module__ == __name__  # functions are left alone
    assert int.__module__ == "builtins"  # a class that refuses the new label is skipped
    assert m.__name__ == "scratch"


def test_rehome_reads_every_key_before_changing_anything():
    Plain = type("Plain", (), {})
    m = make_module("scratch", Plain=Plain)
    vars(m)[1] = "not a name"
    with pytest.raises(TypeError):
        probe.rehome(m)
    assert Plain.__module__ == __name__


def test_rehome_refuses_a_non_module():
    with pytest.raises(TypeError, match="needs a module"):
        probe.rehome({})


def test_add_submodule_attaches_under_both_names():
    parent = make_module("parent")
    Plain = type("Plain", (), {})
    child = make_module("pkg.probe_child", Plain=Plain)
    try:
        probe.add_submodule(parent, child, "probe_child")
        assert parent.probe_child is child
        assert parent.__all__ == ["probe_child"]
        assert sys.modules["kova._core.probe_child"] is child
        assert sys.modules["kova.probe_child"] is child
        assert Plain.__module__ == "kova._core"
    finally:
        sys.modules.pop("kova._core.probe_child", None)
        sys.modules.pop("kova.probe_child", None)


def test_exec_step_refuses_a_non_module():
    with pytest.raises(TypeError, match="needs a module, not int"):
        probe.exec_core(5)


def test_exec_step_on_a_fresh_module_fills_it_again():
    import kova._core as core

    saved = {k: sys.modules[k] for k in list(sys.modules) if k.startswith(("kova.", "kova._core."))}
    try:
        first, second = types.ModuleType("kova._core"), types.ModuleType("kova._core")
        assert probe.exec_core(first) == 0
        assert probe.exec_core(second) == 0
        assert first.__all__ == second.__all__ == core.__all__
        assert sys.modules["kova.data"] is second.data
        # A class's type is made once per process (here: per copy of the
        # layer, the probe carrying its own) and shared by every execution.
        for name in first.__all__:
            value = getattr(first, name)
            if isinstance(value, type):
                assert value is getattr(second, name)
    finally:
        sys.modules.update(saved)
