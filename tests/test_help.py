"""help() shows the parameters of every public function, method and constructor of kova: what a user
reads first.  The interpreter takes them from the text signature at the head of each docstring, so
every callable must have one that inspect.signature can read, and pydoc must print it.  It also says
what is easily misread: what the dilute-run indicator is, and what fractions are read as by default."""

import inspect
import pydoc
import types

import pytest

import kova
import kova._core as core

PUBLIC_MODULES = [core] + [getattr(core, n) for n in core.__all__
                           if not n.startswith("_") and isinstance(getattr(core, n), types.ModuleType)]


def public_callables():
    """(name, object, name shown by help) of every function, constructor and method of the package."""
    out = []
    for module in PUBLIC_MODULES:
        for name in module.__all__:
            obj = getattr(module, name)
            if isinstance(obj, types.BuiltinFunctionType):
                out.append((f"{module.__name__}.{name}", obj, name))
            elif isinstance(obj, type):
                if obj.__text_signature__ is not None:
                    out.append((f"{module.__name__}.{name}()", obj, name))
                for member_name, member in vars(obj).items():
                    if member_name.startswith("__") or isinstance(member, types.GetSetDescriptorType):
                        continue
                    out.append((f"{module.__name__}.{name}.{member_name}", getattr(obj, member_name), member_name))
    return out


CALLABLES = public_callables()


def test_every_module_and_class_is_walked():
    names = {n for n, _, _ in CALLABLES}
    assert len(names) > 150
    for wanted in ("kova._core.transmute", "kova._core.Material()", "kova._core.Material.transmute",
                   "kova._core.TransmutationResults.get_production_routes", "kova._core.DataUncertainty()",
                   "data.dose_coefficients", "sources.Histogram()", "shapes.FoilLump()",
                   "materials.MaterialCollection.entry"):
        assert wanted in names, wanted


def test_help_shows_the_parameters():
    problems = []
    for name, obj, shown in CALLABLES:
        try:
            signature = inspect.signature(obj)
        except (TypeError, ValueError) as e:
            problems.append(f"{name}: {e}")
            continue
        if isinstance(obj, type) and not signature.parameters:
            continue  # pydoc leaves out the "()" of a class called without arguments, as for a Python class
        # The line help() prints for the callable: its name and the parameter list, as the signature reads.
        text = "".join(pydoc.render_doc(obj, renderer=pydoc.plaintext).split())
        if f"{shown}{signature}".replace(" ", "") not in text:
            problems.append(f"{name}: help() does not show {shown}{signature}")
    assert problems == []


def test_transmute_as_help_prints_it():
    text = pydoc.render_doc(kova.transmute, renderer=pydoc.plaintext)
    assert ("transmute(materials, schedules, data_uncertainty=None, self_shielding_chord=None, "
            "self_shielding_shape=None)") in " ".join(text.split()).replace("( ", "(").replace(" )", ")")


@pytest.mark.parametrize("name, phrases", [
    # The dilute-run indicator is read as a factor of the user's lump unless help() says it has no lump.
    ("TransmutationResults.get_self_shielding_info",
     ("would_shield", "dilute-run indicator", "fixed background of 1/cm", "knows no geometry",
      "the same for a lump of 1 mm3 and of 1 L")),
    ("Material.transmute", ("would_shield", "fixed background of 1/cm", "no geometry")),
    ("transmute", ("would_shield", "fixed background of 1/cm", "no geometry")),
    # Amounts are atom fractions unless told otherwise, which an alloy's mass fractions are not.
    ("Material", ("read as atom fractions unless `fraction_type` is 'mass'", "the default 'atom'")),
])
def test_help_says_what_is_easily_misread(name, phrases):
    obj = core
    for part in name.split("."):
        obj = getattr(obj, part)
    text = " ".join(pydoc.render_doc(obj, renderer=pydoc.plaintext).split())
    missing = [p for p in phrases if p not in text]
    assert missing == [], f"help({name}) does not say {missing}"
