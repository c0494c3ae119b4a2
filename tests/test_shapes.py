"""kova.shapes: the lump shapes of self-shielding requests."""

import math
import sys

import pytest

import kova.shapes as shapes


def test_module_holds_the_five_classes_in_order():
    assert shapes.__all__ == ["SphereLump", "CubeLump", "FoilLump", "CylinderLump", "WireLump"]
    for name in shapes.__all__:
        cls = getattr(shapes, name)
        assert cls.__module__ == "kova._core"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize(
    "make, text, attr, value",
    [
        (lambda: shapes.SphereLump(), "SphereLump()", None, None),
        (lambda: shapes.CubeLump(), "CubeLump()", None, None),
        (lambda: shapes.FoilLump(0.1), "FoilLump(thickness=0.1)", "thickness", 0.1),
        (lambda: shapes.CylinderLump(2), "CylinderLump(radius=2)", "radius", 2.0),
        (lambda: shapes.WireLump(radius=0.05), "WireLump(radius=0.05)", "radius", 0.05),
        (lambda: shapes.WireLump(5e-324), None, "radius", 5e-324),
    ],
)
def test_construction_repr_and_length(make, text, attr, value):
    shape = make()
    if text is not None:
        assert repr(shape) == text
    if attr:
        assert getattr(shape, attr) == value
        with pytest.raises(AttributeError):
            setattr(shape, attr, 1.0)


@pytest.mark.parametrize(
    "cls, name, value, shown",
    [
        (shapes.FoilLump, "thickness", 0, "0"),
        (shapes.FoilLump, "thickness", -0.0, "-0"),
        (shapes.WireLump, "radius", -1, "-1"),
        (shapes.CylinderLump, "radius", math.nan, "NaN"),
        (shapes.WireLump, "radius", math.inf, "inf"),
    ],
)
def test_non_positive_or_non_finite_lengths_are_refused(cls, name, value, shown):
    with pytest.raises(ValueError) as e:
        cls(value)
    assert str(e.value) == f"{name} must be a positive length in cm, got {shown}"


def test_argument_errors():
    with pytest.raises(TypeError):
        shapes.SphereLump(1.0)
    with pytest.raises(TypeError):
        shapes.CubeLump(1.0)
    with pytest.raises(TypeError):
        shapes.FoilLump()
    with pytest.raises(TypeError) as e:
        shapes.FoilLump("thick")
    assert "while processing 'thickness'" in getattr(e.value, "__notes__", [])
    assert shapes.SphereLump() != shapes.SphereLump()  # identity semantics
