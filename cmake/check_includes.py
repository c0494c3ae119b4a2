#!/usr/bin/env python3
"""Checks that every component includes only the headers it may use.

Usage: check_includes.py <layering file>

The layering file is written by CMake (kova_record_layering): one line per
library, tab-separated:

    name  root  public-deps  private-deps  test-deps  floors

with the lists separated by ';'.  Under <root>, include/ holds the library's
public headers, src/ its sources and tests/ its tests.  A file may include

  * from include/: headers of the library itself and of its public deps,
  * from src/:     also those of its private deps,
  * from tests/:   also those of its test deps,

and its own folder's files.  Headers of any other library, and any file
inside another library's tests/ folder, are refused.  Headers that belong to
no library (the standard library, Arrow, fmt, ...) are not looked at.

A library that names floors (its own folders, from the bottom up) keeps
every header under include/<namespace>/<floor>/ and every source under
src/<floor>/; a header or source includes files of its own library only from
its own floor and the floors below it.  Its tests include any floor.

Prints one line per refused include and exits 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


class Unit:
    def __init__(self, fields):
        self.name, root, public, private, test, floors = (fields + [""] * 6)[:6]
        self.root = os.path.realpath(root)
        self.public = {d for d in public.split(";") if d}
        self.private = {d for d in private.split(";") if d}
        self.test = {d for d in test.split(";") if d}
        self.floors = [d for d in floors.split(";") if d]

    def floor_of(self, path):
        """The floor of a file of include/ or src/, or None (outside every floor,
        or not such a file)."""
        for role, skip in (("include", 1), ("src", 0)):
            folder = os.path.join(self.root, role)
            if inside(path, folder):
                parts = os.path.relpath(path, folder).split(os.sep)
                if len(parts) > skip + 1 and parts[skip] in self.floors:
                    return parts[skip]
                return None
        return None

    def allowed(self, role):
        allowed = {self.name} | self.public
        if role in ("src", "tests"):
            allowed |= self.private
        if role == "tests":
            allowed |= self.test
        return allowed


def read_units(path):
    units = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                units.append(Unit(line.split("\t")))
    return units


def files_under(folder):
    for dirpath, _, names in os.walk(folder):
        for n in sorted(names):
            if n.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, n)


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


def check(units):
    # Public header path (as written after #include) -> owning library.
    owner = {}
    for u in units:
        inc = os.path.join(u.root, "include")
        for f in files_under(inc):
            owner[os.path.relpath(f, inc)] = u.name
    test_dirs = {u.name: os.path.join(u.root, "tests") for u in units}
    include_dirs = {u.name: os.path.join(u.root, "include") for u in units}

    faults = []
    for u in units:
        for role in ("include", "src", "tests"):
            folder = os.path.join(u.root, role)
            allowed = u.allowed(role)
            for f in files_under(folder):
                floor = u.floor_of(os.path.realpath(f)) if u.floors and role != "tests" else None
                if u.floors and role != "tests" and floor is None:
                    faults.append(f"{os.path.relpath(f)}: a file of {u.name} outside its floors "
                                  f"({', '.join(u.floors)})")

                def check_floor(where, written, target):
                    # An include of the library's own file `target`.
                    higher = u.floor_of(target) if floor is not None else None
                    if higher is not None and u.floors.index(higher) > u.floors.index(floor):
                        faults.append(f"{where}: {u.name} includes {written} of the floor {higher} "
                                      f"from the floor {floor} below it")

                with open(f, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quote, written = m.groups()
                        where = f"{os.path.relpath(f)}:{number}"
                        local = os.path.realpath(os.path.join(os.path.dirname(f), written))
                        if quote == '"' and os.path.isfile(local):
                            # A file named relative to the includer: fine inside
                            # the same library, refused in another's tests/.
                            for other, tests in test_dirs.items():
                                if other != u.name and inside(local, tests):
                                    faults.append(f"{where}: {u.name} includes {written}, a test file of {other}")
                            for other, inc in include_dirs.items():
                                if inside(local, inc) and other not in allowed:
                                    faults.append(f"{where}: {u.name} includes {written} of {other}, "
                                                  f"which it does not declare for {role}/")
                            check_floor(where, written, local)
                            continue
                        lib = owner.get(written)
                        if lib is not None:
                            if lib not in allowed:
                                faults.append(f"{where}: {u.name} includes {written} of {lib}, "
                                              f"which it does not declare for {role}/")
                            elif lib == u.name:
                                check_floor(where, written, os.path.realpath(os.path.join(include_dirs[lib], written)))
                            continue
                        own_tests = test_dirs[u.name]
                        if os.path.isfile(os.path.join(own_tests, written)):
                            continue
                        for other, tests in test_dirs.items():
                            if other != u.name and os.path.isfile(os.path.join(tests, written)):
                                faults.append(f"{where}: {u.name} includes {written}, a test file of {other}")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    units = read_units(argv[1])
    faults = check(units)
    for line in faults:
        print(line)
    if faults:
        print(f"{len(faults)} include(s) of undeclared components or higher floors")
        return 1
    print(f"{len(units)} libraries: every include is of a declared component and a floor at or below its own")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
