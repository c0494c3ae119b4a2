import sys

import kova
import kova._core as core


def test_module_imports_once():
    import importlib

    again = importlib.import_module("kova._core")
    assert again is core
    assert sys.modules["kova._core"] is core
    assert isinstance(core.__all__, list)
    assert core.__doc__.startswith("Activation and transmutation")
