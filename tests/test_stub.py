"""The type stubs written at build time beside kova._core.

The stubs are parsed with the ast module and compared with the live module:
every public name is declared, and every function, method and constructor has
the parameters (names, kinds, defaults) of its `__text_signature__` and the
annotations of its declaration (the module's private `_declarations`).
"""

import ast
import builtins
import importlib.util
import inspect
import subprocess
import types
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
NO_DEFAULT = object()
OPAQUE = object()  # a default the stub writes as "..."


def load_generator():
    spec = importlib.util.spec_from_file_location(
        "make_stub", ROOT / "components" / "kova-python" / "stub" / "make_stub.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# ---- the parameter lists the generator writes (no module needed) -------------------

P = inspect.Parameter


def sig(*params):
    return inspect.Signature(list(params))


@pytest.mark.parametrize(
    "signature, receiver, expected",
    [
        (sig(), None, ""),
        (sig(), "self", "self"),
        (sig(P("x", P.POSITIONAL_OR_KEYWORD)), None, "x"),
        (sig(P("self", P.POSITIONAL_ONLY), P("x", P.POSITIONAL_OR_KEYWORD)), "self", "self, x"),
        (sig(P("self", P.POSITIONAL_OR_KEYWORD), P("x", P.POSITIONAL_OR_KEYWORD)), "self", "self, x"),
        (sig(P("a", P.POSITIONAL_ONLY), P("b", P.POSITIONAL_OR_KEYWORD, default=1)), None, "a, /, b=1"),
        (sig(P("a", P.POSITIONAL_OR_KEYWORD), P("b", P.KEYWORD_ONLY, default=None),
             P("c", P.KEYWORD_ONLY)), None, "a, *, b=None, c"),
        (sig(P("units", P.KEYWORD_ONLY, default="g/cm3"), P("on", P.KEYWORD_ONLY, default=True)), None,
         "*, units='g/cm3', on=True"),
        (sig(P("tol", P.POSITIONAL_OR_KEYWORD, default=...)), None, "tol=..."),
        (sig(P("tol", P.POSITIONAL_OR_KEYWORD, default=[1])), None, "tol=..."),
        (sig(P("args", P.VAR_POSITIONAL), P("k", P.KEYWORD_ONLY), P("kw", P.VAR_KEYWORD)), None,
         "*args, k, **kw"),
        (sig(P("x", P.POSITIONAL_OR_KEYWORD)), "cls", "cls, x"),
    ],
)
def test_parameter_lists(signature, receiver, expected):
    gen = load_generator()
    assert gen.parameters_text(signature, receiver) == expected
    # What it writes is a valid parameter list.
    ast.parse(f"def f({expected}): ...")


@pytest.mark.parametrize(
    "declaration, params, returns",
    [
        ("f()", {}, None),
        ("f(x: int, y=1, *, z: str = 'a') -> list[float] | None", {"x": "int", "z": "str"}, "list[float] | None"),
        ("get($self, key: str, default: float = 0.0) -> float", {"key": "str", "default": "float"}, "float"),
        ("m(self, /) -> dict[str, tuple[str | None, int]]", {}, "dict[str, tuple[str | None, int]]"),
        ("Material(name: str, density: float | None = None)", {"name": "str", "density": "float | None"}, None),
        ("f(x: 'Material') -> 'Chain'", {"x": "'Material'"}, "'Chain'"),
    ],
)
def test_declarations_are_read(declaration, params, returns):
    gen = load_generator()
    declared = gen.parse_declaration(declaration)
    assert (declared.params, declared.returns) == (params, returns)


@pytest.mark.parametrize("declaration", ["f(x: int", "not a declaration", "f(x: int) -> ", "f(x) = 1"])
def test_unreadable_declarations_give_none(declaration):
    assert load_generator().parse_declaration(declaration) is None


def test_functions_carry_their_declared_annotations():
    gen = load_generator()

    def scale(values, factor=1.0, *, unit=None):
        """Scales."""

    scale.__text_signature__ = "(values, factor=1.0, *, unit=None)"
    lines = gen.function_lines(
        "scale", scale, declaration="scale(values: list[float], factor: float = 1.0, *, unit=None) -> list[float]")
    fn = ast.parse("\n".join(lines)).body[0]
    assert [ast.unparse(a.annotation) if a.annotation else None for a in fn.args.args + fn.args.kwonlyargs] == [
        "list[float]", "float", None]
    assert ast.unparse(fn.returns) == "list[float]"
    assert [ast.literal_eval(d) for d in fn.args.defaults] == [1.0]
    # Without a declaration the parameters stay bare, as before.
    fn = ast.parse("\n".join(gen.function_lines("scale", scale))).body[0]
    assert fn.returns is None and all(a.annotation is None for a in fn.args.args)


@pytest.mark.parametrize("declaration, expected", [("unit: str", "str"), ("values: list[float] | None", "list[float] | None"),
                                                   ("", None), ("unit", None), (None, None)])
def test_property_annotations_are_read(declaration, expected):
    assert load_generator().property_annotation(declaration) == expected


class Documented:
    def __init__(self, doc):
        self.__doc__ = doc


@pytest.mark.parametrize(
    "doc, expected",
    [
        ("One line.", "One line."),
        ('Ends in a "quote"', 'Ends in a "quote"'),
        ('Holds """ and a \\ backslash', 'Holds """ and a \\ backslash'),
        ("f(x)\n--\n\nAfter the text signature.", "After the text signature."),
        ("Two\nlines.\n\nAnd a paragraph.", "Two\nlines.\n\nAnd a paragraph."),
        ("", None),
    ],
)
def test_docstrings_survive_quoting(doc, expected):
    gen = load_generator()
    lines = gen.docstring_lines(Documented(doc), "    ")
    tree = ast.parse("\n".join(["def f():", *(lines or ["    ..."])]))
    assert ast.get_docstring(tree.body[0]) == expected


# ---- the stubs of the built module ------------------------------------------------------


@pytest.fixture(scope="module")
def core(build_dir):
    import kova._core

    return kova._core


def stub_tree(build_dir, name):
    path = build_dir / "python" / "kova" / f"{name}.pyi"
    assert path.is_file(), f"{path} was not written by the build"
    return ast.parse(path.read_text(encoding="utf-8"), filename=str(path))


def literal_default(node):
    if isinstance(node, ast.Constant) and node.value is ...:
        return OPAQUE
    return ast.literal_eval(node)


def stub_params(fn: ast.FunctionDef, drop_receiver: bool):
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [NO_DEFAULT] * (len(positional) - len(a.defaults)) + [literal_default(d) for d in a.defaults]
    out = []
    for i, (arg, default) in enumerate(zip(positional, defaults)):
        kind = P.POSITIONAL_ONLY if i < len(a.posonlyargs) else P.POSITIONAL_OR_KEYWORD
        out.append((arg.arg, kind, default))
    if a.vararg:
        out.append((a.vararg.arg, P.VAR_POSITIONAL, NO_DEFAULT))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, P.KEYWORD_ONLY, NO_DEFAULT if default is None else literal_default(default)))
    if a.kwarg:
        out.append((a.kwarg.arg, P.VAR_KEYWORD, NO_DEFAULT))
    if drop_receiver:
        assert out and out[0][0] in ("self", "cls"), fn.name
        out = out[1:]
    return out


def live_params(obj, drop_receiver: bool):
    assert obj.__text_signature__, obj
    params = list(inspect.signature(obj).parameters.values())
    if drop_receiver and params and params[0].name in ("self", "cls"):
        params = params[1:]
    out = []
    for p in params:
        if p.default is p.empty:
            default = NO_DEFAULT
        elif isinstance(p.default, (type(None), bool, int, float, str)):
            default = p.default
        else:
            default = OPAQUE
        out.append((p.name, p.kind, default))
    return out


def top_level(tree):
    """Name -> node of the stub's top-level declarations."""
    out = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            out[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            out[node.target.id] = node
        elif isinstance(node, ast.ImportFrom):
            for alias in node.names:
                out[alias.asname or alias.name] = node
    return out


def declared_all(tree):
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            return ast.literal_eval(node.value)
    return None


def check_class(cls, node: ast.ClassDef):
    members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
    attributes = {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
    problems = []
    if cls.__text_signature__:
        if "__init__" not in members:
            problems.append(f"{cls.__name__}: no __init__")
        elif stub_params(members["__init__"], True) != live_params(cls, False):
            problems.append(f"{cls.__name__}.__init__")
    for name, member in vars(cls).items():
        if name.startswith("__"):
            continue
        if isinstance(member, types.GetSetDescriptorType):
            if name not in attributes:
                problems.append(f"{cls.__name__}.{name}: property missing")
            continue
        fn = getattr(cls, name)
        if name not in members:
            problems.append(f"{cls.__name__}.{name}: missing")
            continue
        decorators = {d.id for d in members[name].decorator_list if isinstance(d, ast.Name)}
        static = isinstance(member, staticmethod)
        if static != ("staticmethod" in decorators):
            problems.append(f"{cls.__name__}.{name}: static or not")
        receiver = not static
        target = member.__func__ if static else (fn if "classmethod" in decorators else member)
        if stub_params(members[name], receiver) != live_params(target, receiver):
            problems.append(f"{cls.__name__}.{name}")
    return problems


def check_module(module, tree):
    names = list(module.__all__)
    assert declared_all(tree) == names
    declared = top_level(tree)
    problems = [f"{n}: not declared" for n in names if n not in declared]
    for name in names:
        obj, node = getattr(module, name), declared.get(name)
        if isinstance(node, ast.FunctionDef):
            if stub_params(node, False) != live_params(obj, False):
                problems.append(name)
        elif isinstance(node, ast.ClassDef):
            assert isinstance(obj, type), name
            problems += check_class(obj, node)
    return problems


def test_core_stub_matches_the_module(build_dir, core):
    tree = stub_tree(build_dir, "_core")
    assert check_module(core, tree) == []
    # Every callable of the module has a text signature to take the stub from.
    functions = [getattr(core, n) for n in core.__all__ if isinstance(getattr(core, n), types.BuiltinFunctionType)]
    assert functions and all(f.__text_signature__ for f in functions)


def test_a_warning_category_keeps_its_base(build_dir, core):
    # A type checker must see kova.PlausibilityWarning as a UserWarning (warnings.filterwarnings takes
    # a Warning subclass as its category); the bound classes derive from object alone.
    gen = load_generator()

    class Category(UserWarning):
        """A category."""

    class Plain:
        """Plain."""

    assert gen.class_lines(Category)[0] == "class Category(UserWarning):"
    assert gen.class_lines(Plain)[0] == "class Plain:"
    node = top_level(stub_tree(build_dir, "_core"))["PlausibilityWarning"]
    assert [ast.unparse(b) for b in node.bases] == ["UserWarning"]
    assert issubclass(core.PlausibilityWarning, UserWarning)


def test_submodule_stubs_match_the_modules(build_dir, core):
    subs = [n for n in core.__all__ if not n.startswith("_") and isinstance(getattr(core, n), types.ModuleType)]
    assert subs, "kova._core has public submodules"
    imports = {alias.name for node in stub_tree(build_dir, "_core").body if isinstance(node, ast.ImportFrom)
               for alias in node.names}
    for name in subs:
        assert name in imports, name
        assert check_module(getattr(core, name), stub_tree(build_dir, name)) == [], name


# ---- annotations: the declarations' types reach the stubs -----------------------------

def public_modules(core):
    """(stub name, module) of kova._core and its public submodules."""
    subs = [n for n in core.__all__ if not n.startswith("_") and isinstance(getattr(core, n), types.ModuleType)]
    return [("_core", core)] + [(n, getattr(core, n)) for n in subs]


def declared_callables(module):
    """(key in `_declarations`, live object, stub node finder) of every public
    function, constructor and method of `module`."""
    out = []
    for name in module.__all__:
        obj = getattr(module, name)
        if isinstance(obj, types.BuiltinFunctionType):
            out.append((name, (name,)))
        elif isinstance(obj, type):
            if obj.__text_signature__:
                out.append((name, (name, "__init__")))
            for member_name, member in vars(obj).items():
                if member_name.startswith("__") or isinstance(member, types.GetSetDescriptorType):
                    continue
                out.append((f"{name}.{member_name}", (name, member_name)))
    return out


def stub_node(tree, path):
    body = tree.body
    node = None
    for part in path:
        node = next((n for n in body if isinstance(n, (ast.FunctionDef, ast.ClassDef)) and n.name == part), None)
        assert node is not None, path
        body = node.body
    return node


def declaration_tree(text):
    return ast.parse("def " + text.replace("($self", "(self", 1) + ": ...").body[0]


def all_args(fn):
    a = fn.args
    return [x for x in a.posonlyargs + a.args + a.kwonlyargs + [a.vararg, a.kwarg]
            if x is not None and x.arg not in ("self", "cls")]


def test_every_public_callable_has_a_declaration(core):
    missing = [f"{mod}.{key}" for mod, module in public_modules(core)
               for key, _ in declared_callables(module) if key not in module._declarations]
    assert missing == []
    # The dict is private: not a public name of any module.
    assert all("_declarations" not in module.__all__ for _, module in public_modules(core))


def test_stub_annotations_are_the_declared_ones(build_dir, core):
    problems = []
    counted = 0
    for mod, module in public_modules(core):
        tree = stub_tree(build_dir, mod)
        for key, path in declared_callables(module):
            declared = declaration_tree(module._declarations[key])
            stub = stub_node(tree, path)
            written = {a.arg: ast.unparse(a.annotation) for a in all_args(stub) if a.annotation is not None}
            wanted = {a.arg: ast.unparse(a.annotation) for a in all_args(declared) if a.annotation is not None}
            if written != wanted:
                problems.append(f"{mod}.{key}: parameters {written} != {wanted}")
            if path[-1] != "__init__":
                want_return = ast.unparse(declared.returns) if declared.returns else None
                got_return = ast.unparse(stub.returns) if stub.returns else None
                if got_return != want_return:
                    problems.append(f"{mod}.{key}: returns {got_return} != {want_return}")
            counted += 1
    assert problems == []
    assert counted > 100


def test_properties_carry_their_annotations(build_dir, core):
    problems = []
    for mod, module in public_modules(core):
        tree = stub_tree(build_dir, mod)
        for name in module.__all__:
            cls = getattr(module, name)
            if not isinstance(cls, type):
                continue
            node = stub_node(tree, (name,))
            written = {n.target.id: ast.unparse(n.annotation) for n in node.body if isinstance(n, ast.AnnAssign)}
            for prop, member in vars(cls).items():
                if not isinstance(member, types.GetSetDescriptorType) or prop.startswith("__"):
                    continue
                declared = module._declarations.get(f"{name}.{prop}")
                want = ast.unparse(ast.parse(declared).body[0].annotation) if declared else "Any"
                if written.get(prop) != want:
                    problems.append(f"{mod}.{name}.{prop}: {written.get(prop)} != {want}")
    assert problems == []


# Declarations that still leave some parameters (or the return) without a
# type: the callable -> exactly those names.  A new untyped parameter, or one
# of these typed at last, shows up as a difference.
UNTYPED: dict[str, set[str]] = {
    "_core.Material.transmute": {"self_shielding_shape"},
    "_core.transmute": {"schedules", "self_shielding_shape"},
}


def test_every_declaration_is_typed(core):
    untyped, without_types = {}, []
    for mod, module in public_modules(core):
        for key, path in declared_callables(module):
            declared = declaration_tree(module._declarations[key])
            args = all_args(declared)
            bare = {a.arg for a in args if a.annotation is None}
            has_return = path[-1] != "__init__"
            if has_return and declared.returns is None:
                bare.add("return")
            if bare:
                untyped[f"{mod}.{key}"] = bare
            # No declaration goes without types altogether.
            if (args or has_return) and len(bare) == len(args) + has_return:
                without_types.append(f"{mod}.{key}")
    assert without_types == []
    assert untyped == UNTYPED


def test_annotation_names_resolve(build_dir, core):
    unresolved = []
    for mod, _ in public_modules(core):
        tree = stub_tree(build_dir, mod)
        known = set(top_level(tree)) | set(dir(builtins))
        for node in tree.body:
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                known |= {(a.asname or a.name).split(".")[0] for a in node.names}
            elif isinstance(node, ast.Assign):
                known |= {t.id for t in node.targets if isinstance(t, ast.Name)}
        classes = [n for n in tree.body if isinstance(n, ast.ClassDef)]
        for node in ast.walk(tree):
            annotation = None
            if isinstance(node, ast.arg):
                annotation = node.annotation
            elif isinstance(node, ast.FunctionDef):
                annotation = node.returns
            elif isinstance(node, ast.AnnAssign):
                annotation = node.annotation
            if annotation is None:
                continue
            for name in ast.walk(annotation):
                if isinstance(name, ast.Name) and name.id not in known:
                    unresolved.append(f"{mod}: {name.id}")
                elif isinstance(name, ast.Constant) and isinstance(name.value, str):
                    unresolved.append(f"{mod}: quoted {name.value!r}")
        assert classes or mod != "_core"
    assert unresolved == []


def test_stubs_are_installed_with_the_package(build_dir, tmp_path):
    # The install step the wheel is made from puts the stubs beside the module.
    cache = (build_dir / "CMakeCache.txt").read_text()
    cmake = next(l.split("=", 1)[1] for l in cache.splitlines() if l.startswith("CMAKE_COMMAND:"))
    subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(tmp_path)],
                   check=True, capture_output=True)
    built = sorted(p.name for p in (build_dir / "python" / "kova").glob("*.pyi"))
    assert "_core.pyi" in built
    assert sorted(p.name for p in (tmp_path / "kova").glob("*.pyi")) == built
    for name in built:
        assert (tmp_path / "kova" / name).read_bytes() == (build_dir / "python" / "kova" / name).read_bytes()
    # The package declares itself typed.
    assert (ROOT / "python" / "kova" / "py.typed").is_file()
