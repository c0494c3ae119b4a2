"""docs/architecture.md against the tree it maps.

Every name the page writes in backticks resolves: a file or folder name is a
file or folder of the repository (in the component its table row names, for
the "where" cells), an identifier occurs in the sources, a test name is a
test.  The component link table states the dependencies each component's
CMakeLists.txt declares, and the sources throw only the kinds the page lists.
Runs on the source tree alone, without the module.
"""

import fnmatch
import os
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PAGE = ROOT / "docs" / "architecture.md"
COMPONENTS = ROOT / "components"
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".py", ".pyi", ".txt", ".cmake", ".sh", ".toml", ".json", ".md", ".in"}
FILE_SUFFIXES = ("hpp", "cpp", "py", "pyi", "txt", "md", "json", "arrow", "cmake", "sh", "toml", "typed")
SKIPPED_DIRS = {".git", "node_modules", "__pycache__"}


def tracked_files():
    """The repository's files, build trees and hidden folders left out."""
    out = []
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames
                       if d not in SKIPPED_DIRS and not d.startswith(".") and not d.startswith("build")]
        for name in filenames:
            out.append(Path(dirpath, name).relative_to(ROOT).as_posix())
    return out


FILES = tracked_files()
FOLDERS = sorted({str(Path(f).parent.as_posix()) for f in FILES} | {
    p for f in FILES for p in (Path(f).parents[i].as_posix() for i in range(len(Path(f).parents)))})
CORPUS = "\n".join(
    (ROOT / f).read_text(encoding="utf-8", errors="replace") for f in FILES
    if Path(f).suffix in SOURCE_SUFFIXES and f != "docs/architecture.md" and (ROOT / f).stat().st_size < 2_000_000)


def page_text():
    """The page without its fenced code blocks (an illustration, not a map)."""
    return re.sub(r"```.*?```", "", PAGE.read_text(encoding="utf-8"), flags=re.S)


def spans(text):
    """The inline code spans of `text`, white space folded."""
    return [" ".join(s.split()) for s in re.findall(r"`([^`]+)`", text)]


def glob_of(name):
    """A file-name pattern: placeholders (<name>, …) match anything."""
    return re.sub(r"<[^>]*>|…", "*", name).rstrip("/")


def is_path(name):
    return "/" in name or re.search(r"\.(%s)\*?$" % "|".join(FILE_SUFFIXES), name) is not None


def path_exists(name, under=""):
    """A file or folder whose path ends with `name` (below `under` when given)."""
    pattern = glob_of(name)
    prefix = under.rstrip("/") + "/" if under else ""
    for candidate in FILES + FOLDERS:
        if not candidate.startswith(prefix):
            continue
        if fnmatch.fnmatch(candidate, pattern) or fnmatch.fnmatch(candidate, "*/" + pattern):
            return True
    return False


WORDS = set(re.findall(r"[\w-]+", CORPUS))


def occurs(word):
    """`word` stands in the sources as a whole word (placeholders match any name part)."""
    if re.fullmatch(r"[\w-]+", word):
        return word in WORDS
    parts = [re.escape(p) for p in re.split(r"<[^>]*>|…|\*", word)]
    body = r"[\w.-]*".join(parts)
    return re.search(r"(?<![\w-])" + body + r"(?![\w-])", CORPUS) is not None


def leading_name(fragment):
    """The name a code fragment starts with (`KOVA_TRY(auto x, expr);` -> KOVA_TRY)."""
    fragment = re.sub(r"^-D", "", fragment)
    m = re.match(r"[A-Za-z_%][\w:.%-]*", fragment)
    return m.group(0).rstrip(".:") if m else None


def resolves(name):
    if is_path(name):
        # Library files (version.json, <Nuclide>.arrow/) are named by the code that writes them.
        return path_exists(name) or occurs(glob_of(name).replace("*", "…"))
    if " " in name or "(" in name or '"' in name or "'" in name or "=" in name or "&" in name:
        lead = leading_name(name)
        if lead is None or lead.startswith("std::") or lead in {"shared_ptr", "while"}:
            return True  # standard-library types and quoted message fragments
        return resolves(lead)
    if name.startswith("std::") or name in {"%g"}:
        return True
    suite_test = re.fullmatch(r"([A-Z]\w*)\.([A-Z]\w*|\*)", name)
    if suite_test:
        test = r"\w+" if suite_test.group(2) == "*" else suite_test.group(2)
        return re.search(r"TEST(_F|_P)?\(\s*%s,\s*%s\)" % (suite_test.group(1), test), CORPUS) is not None
    name = re.sub(r"<[^<>]*>$", "", name).rstrip("*&")  # template arguments, pointer and reference marks
    if "::" in name:
        return all(occurs(part) for part in name.split("::") if part)
    if "." in name and "*" not in name:
        return occurs(name) or all(occurs(part) for part in name.split("."))
    return occurs(name)


def test_every_backticked_name_resolves():
    missing = sorted({s for s in spans(page_text()) if not resolves(s)})
    assert missing == []


def table_rows(section):
    """The body rows of the tables under the heading `section`, as lists of cells."""
    text = page_text()
    start = text.index(section)
    nxt = re.search(r"^#{2,3} ", text[start + len(section):], flags=re.M)
    body = text[start:start + len(section) + (nxt.start() if nxt else len(text))]
    rows = []
    for line in body.splitlines():
        if not line.startswith("|") or re.match(r"^\|[-| ]+\|$", line):
            continue
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows


def test_where_cells_name_files_of_their_component():
    """Each row of the "where" column names files or folders, and they are its row's component's (rows
    without a component name continue the one above)."""
    component = None
    wrong = []
    rows = table_rows("## What each component owns")
    for cells in rows[1:]:
        if len(cells) != 4:
            continue
        if cells[0]:
            component = spans(cells[0])[0]
        if not spans(cells[3]) and "layout below" not in cells[3]:
            wrong.append(f"{component}: {cells[2]}: no file named")
        for name in spans(cells[3]):
            if name.startswith("<") or "layout below" in cells[3]:
                continue
            if not path_exists(name, under=f"components/{component}"):
                wrong.append(f"{component}: {name}")
    assert component is not None and wrong == []


@pytest.mark.parametrize("folder", ["solve", "uncertainty", "run"])
def test_transmute_stems_are_files(folder):
    """The stems of the kova-transmute tables have their header or source in the folder they are listed in."""
    base = COMPONENTS / "kova-transmute"
    text = page_text()
    start = text.index(f"`{folder}/`, ")
    table = re.search(r"((?:^\|.*\n)+)", text[start:], flags=re.M).group(1)
    stems = [spans(line.split("|")[1])[0] for line in table.splitlines()[2:]]
    assert stems
    missing = [s for s in stems
               if not (base / "include" / "kova_transmute" / folder / f"{s}.hpp").is_file()
               and not (base / "src" / folder / f"{s}.hpp").is_file()]
    assert missing == []


TRANSMUTE_FLOORS = ("solve", "uncertainty", "run")


def second_sources():
    """File name -> the stem it is another source of, from the table of "Inside `kova-transmute`"."""
    text = page_text()
    start = text.index("### Inside `kova-transmute`")
    table = re.search(r"((?:^\|.*\n)+)", text[start:], flags=re.M).group(1)
    out = {}
    for line in table.splitlines()[2:]:
        cells = line.strip().strip("|").split("|")
        stem = spans(cells[0])[0]
        for name in spans(cells[1]):
            if is_path(name):
                out[Path(name).name] = stem
    return out


def namespace_blocks(code):
    """(full name, body) of every named namespace block of blanked C++ code, nested names joined."""
    blocks, stack = [], []  # stack: (full name or None for other braces, body start)
    for m in re.finditer(r"\bnamespace\s+([A-Za-z_][\w:]*)\s*\{|\{|\}", code):
        if m.group(0) == "}":
            name, begin = stack.pop()
            if name is not None:
                blocks.append((name, code[begin:m.start()]))
        elif m.group(1):
            outer = next((n for n, _ in reversed(stack) if n is not None), None)
            stack.append((f"{outer}::{m.group(1)}" if outer else m.group(1), m.end()))
        else:
            stack.append((None, m.end()))
    return blocks


@pytest.mark.parametrize("folder", TRANSMUTE_FLOORS)
def test_transmute_files_declare_the_namespace_of_their_stem(folder):
    """Every header and source of a kova-transmute floor declares `kova_transmute::<stem>` (its stem, or the
    stem the page names it another source of) and nothing else: besides blocks that only offer the stem's
    own names elsewhere with using-declarations (`using collapse::replica_steps;`), no other namespace and
    nothing outside one."""
    base = COMPONENTS / "kova-transmute"
    others = second_sources()
    assert "covariance_fold_nuclide.cpp" in others
    files = sorted((base / "include" / "kova_transmute" / folder).glob("*.hpp"))
    files += sorted((base / "src" / folder).glob("*.[ch]pp"))
    assert files
    wrong = []
    for f in files:
        where = f.relative_to(ROOT).as_posix()
        stem = others.get(f.name, f.stem)
        own = f"kova_transmute::{stem}"
        code = "\n".join(line for line in code_of(f.read_text(encoding="utf-8")).splitlines()
                         if not line.lstrip().startswith("#"))
        blocks = namespace_blocks(code)
        if not any(name == own or name.startswith(own + "::") for name, _ in blocks):
            wrong.append(f"{where}: declares no namespace {own}")
        for name, body in blocks:
            if name == own or name.startswith(own + "::"):
                continue
            if not re.fullmatch(r"\s*(?:using\s+%s::\w+\s*;\s*)+" % re.escape(stem), body):
                wrong.append(f"{where}: declares namespace {name}")
        outside = top_level(code).split()
        if outside:
            wrong.append(f"{where}: declares something outside a namespace: {' '.join(outside[:8])}")
    assert wrong == []


def top_level(code):
    """The blanked code outside every brace, namespace openings left out."""
    code = re.sub(r"\bnamespace(?:\s+[A-Za-z_][\w:]*)?\s*(?=\{)", "", code)
    out, depth = [], 0
    for c in code:
        depth += (c == "{") - (c == "}")
        if depth == 0 and c not in "{}":
            out.append(c)
    return "".join(out)


@pytest.mark.parametrize("folder", TRANSMUTE_FLOORS)
def test_transmute_tests_mirror_the_floors(folder):
    """Every C++ test file of a kova-transmute floor is named for a header or source of that floor, and
    none stands outside the floors."""
    base = COMPONENTS / "kova-transmute"
    stems = {f.stem for f in (base / "include" / "kova_transmute" / folder).glob("*.hpp")}
    stems |= {f.stem for f in (base / "src" / folder).glob("*.[ch]pp")}
    tests = sorted((base / "tests" / folder).glob("*.cpp"))
    assert tests
    assert [t.name for t in tests if not t.name.endswith("_test.cpp") or t.name[:-len("_test.cpp")] not in stems] == []
    assert sorted(f.name for f in (base / "tests").glob("*.cpp")) == []


def test_python_bindings_name_files_of_the_binding():
    """The files of the Python names table are kova-python's (a path that starts with another component or
    a top-level folder is read from there); a bare file name is in the folder of the path before it in the
    same cell."""
    components = {p.name for p in COMPONENTS.iterdir()}
    wrong = []
    for cells in table_rows("## Python names and their bindings")[1:]:
        folder = ""
        for name in spans(cells[1]):
            if not is_path(name):
                continue  # identifiers: see test_every_backticked_name_resolves
            first = name.split("/")[0]
            if first in components:
                found = path_exists(name, under="components")
            elif (ROOT / first).is_dir() and "/" in name:
                found = path_exists(name, under=first)
            else:
                if "/" in name:
                    folder = str(Path(name).parent)
                path = name if "/" in name or not folder else f"{folder}/{name}"
                found = path_exists(path, under="components/kova-python")
            if not found:
                wrong.append(name)
    assert wrong == []


def declared_links():
    """Component -> (public, private) component dependencies of its CMakeLists.txt."""
    names = {p.name for p in COMPONENTS.iterdir() if (p / "CMakeLists.txt").is_file()}
    out = {}
    for name in names:
        cmake = (COMPONENTS / name / "CMakeLists.txt").read_text(encoding="utf-8")
        call = re.search(r"kova_component\((.*?)\)", cmake, flags=re.S)
        public, private = set(), set()
        if call:
            words = call.group(1).split()[1:]
            into = None
            for w in words:
                if w in ("PUBLIC_DEPS", "DEPS", "TEST_DEPS"):
                    into = {"PUBLIC_DEPS": public, "DEPS": private}.get(w)
                elif into is not None and w in names:
                    into.add(w)
        else:
            for var, into in (("KOVA_PYTHON_DEPS", public), ("KOVA_PYTHON_PRIVATE_DEPS", private)):
                m = re.search(r"set\(%s ([^)]*)\)" % var, cmake)
                if m:
                    into.update(w for w in m.group(1).split() if w in names)
        public.discard("kova-common")
        out[name] = (public, private)
    return out


def test_link_table_states_the_declared_dependencies():
    declared = declared_links()
    stated = {}
    for cells in table_rows("## Layers")[1:]:
        for component in spans(cells[0]):
            stated[component] = ({s for s in spans(cells[1]) if s in declared},
                                 {s for s in spans(cells[2]) if s in declared})
    assert sorted(stated) == sorted(declared)
    # kova-python's public list is "what its headers use": only its private list is stated.
    stated["kova-python"] = (declared["kova-python"][0], stated["kova-python"][1])
    assert stated == declared


# Folders of a component whose sources are the library (test programs, test-support libraries, probes,
# fuzz targets, benchmarks and tools throw what they like).
LIBRARY_FOLDERS = {"src", "include", "init"}


def code_of(text):
    """C++ text with comments and string and character literals blanked, line breaks kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def thrown_kinds(text):
    """(line, kind) of every `throw <kind>` in C++ text; a bare rethrow (`throw;`) names none."""
    code = code_of(text)
    return [(code.count("\n", 0, m.start()) + 1, m.group(1))
            for m in re.finditer(r"\bthrow\s+([A-Za-z_][\w:]*)", code)]


def allowed_throws():
    """The last name part of each kind the page's "Errors" section lets a source throw."""
    text = " ".join(page_text().split())
    listed = re.search(r"Besides (.*?), nothing throws", text)
    assert listed, 'the page no longer says what may be thrown ("Besides ..., nothing throws")'
    return {name.split("::")[-1] for name in spans(listed.group(1))}


def test_sources_throw_only_the_kinds_the_page_lists():
    allowed = allowed_throws()
    assert {"Panic", "Refusal", "Stopped", "OutOfMemory"} <= allowed
    wrong = []
    for f in FILES:
        parts = Path(f).parts
        if len(parts) < 4 or parts[0] != "components" or parts[2] not in LIBRARY_FOLDERS:
            continue
        if Path(f).suffix not in {".cpp", ".hpp", ".h"}:
            continue
        for line, kind in thrown_kinds((ROOT / f).read_text(encoding="utf-8", errors="replace")):
            if kind.split("::")[-1] not in allowed:
                wrong.append(f"{f}:{line}: throw {kind}")
    assert wrong == []
