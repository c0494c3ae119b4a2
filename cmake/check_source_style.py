#!/usr/bin/env python3
"""Checks the spelling rules every C++ source of the project keeps.

Usage: check_source_style.py <project root>

Looks at every .cpp, .hpp, .h and .inc file under components/ and cmake/:

  * A constant is spelled in capitals (MAX_STEPS), never as k followed by a
    capital (kMaxSteps).  Refused: a name kName declared const, constexpr or
    constinit (at namespace, class or block scope, each declarator of a list),
    and an enumerator kName of a plain enum.  Names kName only used (another
    library's, such as Arrow's ipc::Alignment::kDataTypeSpecificAlignment),
    variables that are not constant, functions, parameters, comments and
    string literals are not looked at.
  * Every source outside a component's tests/ folder opens with a comment
    (after a "#pragma once") that says what the file holds and what must hold
    for it.  Refused: a file whose first other line is not a comment.

Prints one line per fault (file:line: what) and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")
CHECKED_FOLDERS = ("components", "cmake")

# Folders whose files are not checked yet, relative to the project root (a
# folder brought under the rules in a pass of its own waits here meanwhile).
NOT_YET_CHECKED = ()
# Earlier spellings a checked header keeps beside the new name while files in
# NOT_YET_CHECKED still use them: (file, name).  Emptied with that list.
KEPT_FOR_NOT_YET_CHECKED = set()

K_NAME = re.compile(r"\bk[A-Z][A-Za-z0-9_]*\b")
CONST_WORD = re.compile(r"\b(?:const|constexpr|constinit)\b")
ENUM_HEAD = re.compile(r"\benum\b(?!\s+(?:class|struct)\b)[^;{}()]*\{")
RAW_STRING = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')
IDENTIFIER_CHARS = re.compile(r"[A-Za-z0-9_]")


def blank(text):
    """`text` with comments and string and character literals made spaces,
    newlines kept, so positions and line numbers stay."""
    out = list(text)
    i, n = 0, len(text)

    def clear(start, end):
        for j in range(start, min(end, n)):
            if out[j] != "\n":
                out[j] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            clear(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            clear(i, end)
            i = end
        elif c in "uULR" and (i == 0 or not IDENTIFIER_CHARS.match(text[i - 1])) and RAW_STRING.match(text, i):
            raw = RAW_STRING.match(text, i)
            closing = ")" + raw.group(1) + '"'
            end = text.find(closing, raw.end())
            end = n if end < 0 else end + len(closing)
            clear(i, end)
            i = end
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            clear(i, j + 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def digit_separator(text, i):
    """Whether the quote at `i` separates digits (100'000) rather than opens a
    character literal."""
    j = i
    while j > 0 and (IDENTIFIER_CHARS.match(text[j - 1]) or text[j - 1] in ".'"):
        j -= 1
    return j < i and text[j].isdigit()


def capitals(name):
    """kMaxSteps -> MAX_STEPS, kF64Texts -> F64_TEXTS."""
    words = re.findall(r"[A-Z]+[0-9]*(?![a-z])|[A-Z][a-z0-9]*", name[1:])
    return "_".join(words).upper()


def top_level_tail(prefix):
    """The part of `prefix` after its last comma outside brackets, with the
    number of round brackets left open; None when a bracket closes one never
    opened here."""
    depth = 0
    start = 0
    for j, c in enumerate(prefix):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == "," and depth == 0:
            start = j + 1
    return prefix[start:], prefix.count("(") - prefix.count(")")


def constant_declarations(code):
    """Positions and names of the kName constants declared in `code` (already
    blanked)."""
    found = []
    for m in K_NAME.finditer(code):
        name = m.group(0)
        before = code[: m.start()].rstrip()
        after = code[m.end():].lstrip()
        previous = before[-1:] if before else ""
        following = after[:1]
        if previous == ":" or previous == ".":
            continue  # a member or a qualified name, used
        statement_start = max(before.rfind(";"), before.rfind("{"), before.rfind("}")) + 1
        prefix = before[statement_start:]
        if enumerator(code, m.start(), previous, following):
            found.append((m.start(), name))
            continue
        if following not in ("=", "{", "[", ";", ","):
            continue
        if not CONST_WORD.search(prefix):
            continue
        tail, open_rounds = top_level_tail(prefix)
        if open_rounds > 0 or "=" in tail:
            continue  # a parameter, an argument, or inside an initializer
        if previous and not (IDENTIFIER_CHARS.match(previous) or previous in ">*&,"):
            continue
        found.append((m.start(), name))
    return found


def enumerator(code, at, previous, following):
    """Whether the name at `at` is an enumerator of a plain enum."""
    if previous not in ("{", ",") or following not in ("=", ",", "}"):
        return False
    for head in ENUM_HEAD.finditer(code, 0, at):
        body_start = head.end()
        depth, j = 1, body_start
        while j < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[j], 0)
            j += 1
        if body_start <= at < j:
            return True
    return False


def line_of(text, position):
    return text.count("\n", 0, position) + 1


def source_files(root):
    skipped = [os.path.join(root, p) for p in NOT_YET_CHECKED]
    for folder in CHECKED_FOLDERS:
        for dirpath, dirnames, names in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if os.path.join(dirpath, d) not in skipped)
            for n in sorted(names):
                if n.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, n)


def opens_with_comment(text):
    """Whether the first line that is neither blank nor "#pragma once" is a
    comment."""
    for line in text.splitlines():
        stripped = line.strip()
        if stripped and stripped != "#pragma once":
            return stripped.startswith(("//", "/*"))
    return False


def needs_opening_comment(shown):
    return "tests" not in shown.replace(os.sep, "/").split("/")[:-1]


def check_file(path, shown):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    faults = []
    if needs_opening_comment(shown) and not opens_with_comment(text):
        faults.append(f"{shown}:1: the file opens without a comment saying what it holds and what must hold for it")
    for position, name in constant_declarations(blank(text)):
        if (shown.replace(os.sep, "/"), name) in KEPT_FOR_NOT_YET_CHECKED:
            continue
        faults.append(f"{shown}:{line_of(text, position)}: constant {name} is spelled in capitals: {capitals(name)}")
    return faults


def check(root):
    faults = []
    for path in source_files(root):
        faults += check_file(path, os.path.relpath(path, root))
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
