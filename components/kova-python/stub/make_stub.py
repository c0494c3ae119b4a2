"""Writes the type stubs of kova._core from the module's own declarations.

Every callable of the module carries its declaration's text signature in its
docstring (``name(a, b=1, *, c=None)\\n--\\n\\n...``), which the interpreter
exposes as ``__text_signature__``; classes carry their constructor's.  This
script imports the freshly built extension module, walks its public names
(``__all__``) and writes ``_core.pyi`` with the same parameters, kinds and
defaults.  The text signatures drop the declarations' annotations, so those
are read from each module's private dict ``_declarations``, which holds the
declarations as written ("f" -> "f(x: float) -> float", "C" -> the
constructor's, "C.m" -> a method's, "C.p" -> "p: <annotation>" for a
property); parameters, returns and properties carry them in the stub.  The
public submodules of kova._core, which the package also serves as
``kova.<name>``, get a stub of their own, ``<name>.pyi``, beside it.

    python make_stub.py <folder holding the kova package> <output folder>
"""

from __future__ import annotations

import ast
import builtins
import importlib
import inspect
import sys
import types
from pathlib import Path

HEADER = '''"""Type stub of {name}, generated from the binding declarations of kova._core when it is built."""

from typing import {typing_names}
'''

# Names of the typing module an annotation may use; the stub imports those it
# needs (and Any, which it always uses).
TYPING_NAMES = ("Any", "Callable", "Iterable", "Iterator", "Mapping", "Sequence")

# Literal defaults are written as they are; anything else becomes "...".
LITERAL_TYPES = (type(None), bool, int, float, str)


def default_text(value) -> str:
    if isinstance(value, LITERAL_TYPES):
        return repr(value)
    return "..."


def parameters_text(sig: inspect.Signature, receiver: str | None,
                    annotations: dict[str, str] | None = None) -> str:
    """The parameter list of a stub `def`, with `receiver` first when given
    and the parameters' `annotations` (name -> expression) where known."""
    annotations = annotations or {}

    def named(p) -> str:
        return f"{p.name}: {annotations[p.name]}" if p.name in annotations else p.name

    params = list(sig.parameters.values())
    # A declared receiver ("$self" or "self") is replaced by the stub's own.
    if receiver and params and params[0].name in ("self", "cls"):
        params = params[1:]
    out: list[str] = [receiver] if receiver else []
    positional_only = any(p.kind is p.POSITIONAL_ONLY for p in params)
    star_written = False
    for i, p in enumerate(params):
        if p.kind is p.KEYWORD_ONLY and not star_written:
            out.append("*")
            star_written = True
        if p.kind is p.VAR_POSITIONAL:
            out.append("*" + named(p))
            star_written = True
        elif p.kind is p.VAR_KEYWORD:
            out.append("**" + named(p))
        elif p.default is p.empty:
            out.append(named(p))
        elif p.name in annotations:
            out.append(f"{named(p)} = {default_text(p.default)}")
        else:
            out.append(f"{p.name}={default_text(p.default)}")
        if positional_only and p.kind is p.POSITIONAL_ONLY and (
            i + 1 == len(params) or params[i + 1].kind is not p.POSITIONAL_ONLY
        ):
            out.append("/")
    return ", ".join(out)


class Declaration:
    """The annotations of one declaration: its parameters' (name ->
    expression) and its return's (None when it declares none)."""

    def __init__(self, params: dict[str, str], returns: str | None):
        self.params = params
        self.returns = returns


def parse_declaration(text: str) -> Declaration | None:
    """The annotations of a callable's declaration, e.g.
    "get($self, key: str, default: float = 0.0) -> float"; None when the text
    is not a declaration Python can read."""
    # The receiver marker "$self" is the one thing that is not Python.
    source = "def " + text.strip().replace("($self", "(self", 1) + ": ..."
    try:
        tree = ast.parse(source)
    except SyntaxError:
        return None
    if len(tree.body) != 1 or not isinstance(tree.body[0], ast.FunctionDef):
        return None
    fn = tree.body[0]
    a = fn.args
    params = {}
    for arg in a.posonlyargs + a.args + a.kwonlyargs + [a.vararg, a.kwarg]:
        if arg is not None and arg.annotation is not None:
            params[arg.arg] = ast.unparse(arg.annotation)
    return Declaration(params, ast.unparse(fn.returns) if fn.returns is not None else None)


def property_annotation(text: str | None) -> str | None:
    """The annotation of a property's declaration "name: <annotation>"."""
    if not text:
        return None
    try:
        tree = ast.parse(text.strip())
    except SyntaxError:
        return None
    if len(tree.body) != 1 or not isinstance(tree.body[0], ast.AnnAssign):
        return None
    return ast.unparse(tree.body[0].annotation)


def declarations_of(module: types.ModuleType) -> dict[str, str]:
    found = getattr(module, "_declarations", None)
    return dict(found) if isinstance(found, dict) else {}


def signature_of(obj) -> inspect.Signature | None:
    if getattr(obj, "__text_signature__", None) is None:
        return None
    try:
        return inspect.signature(obj)
    except (TypeError, ValueError):
        return None


def doc_text(obj) -> str:
    """The description part of a docstring (after the text signature)."""
    doc = getattr(obj, "__doc__", None) or ""
    _, sep, rest = doc.partition("\n--\n\n")
    return (rest if sep else doc).strip()


def docstring_lines(obj, indent: str) -> list[str]:
    doc = doc_text(obj)
    if not doc:
        return []
    # Escaped so that no quote can end the docstring early.
    doc = doc.replace("\\", "\\\\").replace('"', '\\"')
    lines = doc.splitlines()
    if len(lines) == 1:
        return [f'{indent}"""{lines[0]}"""']
    return [f'{indent}"""{lines[0]}'] + [f"{indent}{l}" if l else "" for l in lines[1:]] + [f'{indent}"""']


def function_lines(name: str, obj, indent: str = "", receiver: str | None = None,
                   decorator: str | None = None, declaration: str | None = None) -> list[str]:
    sig = signature_of(obj)
    declared = parse_declaration(declaration) if declaration else None
    if sig is None:
        params = ", ".join(filter(None, [receiver, "*args: Any", "**kwargs: Any"]))
    else:
        params = parameters_text(sig, receiver, declared.params if declared else None)
    returns = f" -> {declared.returns}" if declared and declared.returns else ""
    out = [f"{indent}@{decorator}"] if decorator else []
    body = docstring_lines(obj, indent + "    ")
    if body:
        out.append(f"{indent}def {name}({params}){returns}:")
        out += body
    else:
        out.append(f"{indent}def {name}({params}){returns}: ...")
    return out


# Special methods a class gets from the binding layer's slots.
SPECIAL = {
    "__repr__": "def __repr__(self) -> str: ...",
    "__str__": "def __str__(self) -> str: ...",
    "__len__": "def __len__(self) -> int: ...",
    "__float__": "def __float__(self) -> float: ...",
    "__getitem__": "def __getitem__(self, key: Any) -> Any: ...",
    "__contains__": "def __contains__(self, item: Any) -> bool: ...",
    "__iter__": "def __iter__(self) -> Any: ...",
    "__next__": "def __next__(self) -> Any: ...",
    "__eq__": "def __eq__(self, other: object) -> bool: ...",
    "__ne__": "def __ne__(self, other: object) -> bool: ...",
}


def bases_text(cls: type) -> str:
    """The bases a stub class names: the builtin ones (a warning category
    derives from UserWarning); object, the base of every bound class, is
    left implicit."""
    bases = [b.__name__ for b in cls.__bases__ if b is not object and b.__module__ == "builtins"]
    return f"({', '.join(bases)})" if bases else ""


def class_lines(cls: type, declarations: dict[str, str] | None = None) -> list[str]:
    declarations = declarations or {}
    out = [f"class {cls.__name__}{bases_text(cls)}:"]
    body: list[str] = docstring_lines(cls, "    ")
    sig = signature_of(cls)
    if sig is not None:
        ctor = parse_declaration(declarations.get(cls.__name__, ""))
        params = parameters_text(sig, "self", ctor.params if ctor else None)
        body.append(f"    def __init__({params}) -> None: ...")
    for name, member in cls.__dict__.items():
        if name.startswith("__"):
            continue
        declared = declarations.get(f"{cls.__name__}.{name}")
        if isinstance(member, staticmethod):
            body += function_lines(name, member.__func__, "    ", None, "staticmethod", declared)
        elif isinstance(member, (classmethod, types.ClassMethodDescriptorType)):
            fn = getattr(cls, name)
            body += function_lines(name, fn, "    ", "cls", "classmethod", declared)
        elif isinstance(member, types.MethodDescriptorType):
            body += function_lines(name, member, "    ", "self", None, declared)
        elif isinstance(member, types.GetSetDescriptorType):
            body.append(f"    {name}: {property_annotation(declared) or 'Any'}")
            body += docstring_lines(member, "    ")
    for name, line in SPECIAL.items():
        if name in cls.__dict__:
            body.append("    " + line)
    if "__eq__" in cls.__dict__ and cls.__dict__.get("__hash__", 0) is None:
        body.append("    __hash__: None  # type: ignore[assignment]")
    return out + (body or ["    ..."])


def annotation_names(lines: list[str]) -> set[str]:
    """The bare names the annotations of stub `lines` use."""
    tree = ast.parse("\n".join(lines))
    annotations = []
    for node in ast.walk(tree):
        if isinstance(node, ast.arg) and node.annotation is not None:
            annotations.append(node.annotation)
        elif isinstance(node, ast.FunctionDef) and node.returns is not None:
            annotations.append(node.returns)
        elif isinstance(node, ast.AnnAssign):
            annotations.append(node.annotation)
    return {n.id for a in annotations for n in ast.walk(a) if isinstance(n, ast.Name)}


def foreign_class_lines(wanted: set[str], module: types.ModuleType, home: types.ModuleType) -> list[str]:
    """Imports (or Any declarations) of the classes named `wanted` that the
    stub of `module` uses but does not define."""
    homes = [("_core", home)] + [(n, getattr(home, n)) for n in public_submodules(home)]
    imports, unknown = [], []
    for name in sorted(wanted):
        found = next((stub for stub, m in homes if m is not module and name in getattr(m, "__all__", ())
                      and isinstance(getattr(m, name), type)), None)
        if found:
            # Plain imports: the stub does not export them again.
            imports.append(f"from .{found} import {name}")
        else:
            unknown.append(f"{name} = Any  # returned by the module, not served by name")
    return imports + unknown


def module_stub(module: types.ModuleType, title: str, stubbed_submodules: set[str],
                home: types.ModuleType | None = None) -> str:
    """The stub of `module`.  An annotation may name a class that `module`
    does not define: one of `home` (kova._core) or of its public submodules
    is imported from that module's stub; one that no module serves by name
    (a type met only as a returned value) is declared as Any."""
    names = list(getattr(module, "__all__", []))
    declarations = declarations_of(module)
    body: list[str] = []
    for name in names:
        obj = getattr(module, name)
        if name in stubbed_submodules:
            continue
        body.append("")
        if isinstance(obj, type):
            body += class_lines(obj, declarations)
        elif isinstance(obj, types.ModuleType):
            body.append(f"{name}: types.ModuleType")
        elif callable(obj):
            body += function_lines(name, obj, declaration=declarations.get(name))
        else:
            kind = type(obj)
            # A value of a class of this module or a builtin type is
            # annotated with it, anything else as Any.
            named = kind.__module__ == "builtins" or getattr(module, kind.__name__, None) is kind
            ann = kind.__name__ if named else "Any"
            body.append(f"{name}: {ann}")
    used = annotation_names(body)
    typing_names = ", ".join(n for n in TYPING_NAMES if n == "Any" or n in used)
    lines = [HEADER.format(name=title, typing_names=typing_names), "import types", ""]
    lines += [f"from . import {n} as {n}" for n in names if n in stubbed_submodules]
    if home is not None:
        wanted = used - set(names) - set(dir(builtins)) - set(TYPING_NAMES) - {"types"}
        lines += foreign_class_lines(wanted, module, home)
    lines.append("")
    lines.append("__all__ = [")
    lines += [f"    {n!r}," for n in names]
    lines += ["]", ""]
    lines += body
    return "\n".join(lines).rstrip() + "\n"


def public_submodules(module: types.ModuleType) -> list[str]:
    return [n for n in getattr(module, "__all__", [])
            if not n.startswith("_") and isinstance(getattr(module, n), types.ModuleType)]


def write(path: Path, text: str) -> None:
    # Replaced in one step, so a reader never sees half a stub.
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(path)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    sys.path.insert(0, argv[1])
    core = importlib.import_module("kova._core")
    out = Path(argv[2])
    subs = public_submodules(core)
    for name in subs:
        write(out / f"{name}.pyi", module_stub(getattr(core, name), f"kova.{name}", set(), core))
    write(out / "_core.pyi", module_stub(core, "kova._core", set(subs), core))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
