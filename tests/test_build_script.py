"""scripts/build.sh: when it runs the CMake configure step.

The script is run from a scratch copy of the checkout whose `.venv/bin/cmake`
is a stand-in that records its calls and keeps a CMakeCache.txt of the -D
settings it was given, so no compiler runs.
"""

import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]

FAKE_CMAKE = """#!{python}
import json, sys
from pathlib import Path
argv = sys.argv[1:]
with open({log!r}, "a") as log:
    log.write(json.dumps(argv) + "\\n")
if "--build" in argv:
    sys.exit(0)
build = Path(argv[argv.index("-B") + 1])
build.mkdir(parents=True, exist_ok=True)
cache = build / "CMakeCache.txt"
entries = {{}}
if cache.exists():
    for line in cache.read_text().splitlines():
        key, _, value = line.partition("=")
        entries[key.split(":")[0]] = (key, value)
for a in argv:
    if a.startswith("-D") and "=" in a:
        key, _, value = a[2:].partition("=")
        name = key.split(":")[0]
        entries[name] = (key if ":" in key else name + ":STRING", value)
cache.write_text("".join(f"{{k}}={{v}}\\n" for k, v in entries.values()))
(build / "build.ninja").write_text("")
"""


@pytest.fixture
def checkout(tmp_path):
    (tmp_path / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "build.sh", tmp_path / "scripts" / "build.sh")
    bin_dir = tmp_path / ".venv" / "bin"
    bin_dir.mkdir(parents=True)
    log = tmp_path / "cmake.log"
    cmake = bin_dir / "cmake"
    cmake.write_text(FAKE_CMAKE.format(python=sys.executable, log=str(log)))
    cmake.chmod(cmake.stat().st_mode | stat.S_IXUSR)
    return tmp_path


def run_build(checkout, *args, config="release"):
    """Runs the script; gives 'configure' and/or 'build' for each cmake call."""
    log = checkout / "cmake.log"
    log.write_text("")
    env = dict(os.environ, KOVA_CONFIG=config)
    subprocess.run(["bash", str(checkout / "scripts" / "build.sh"), *args], check=True, env=env,
                   capture_output=True, text=True)
    calls = [line for line in log.read_text().splitlines() if line]
    return ["build" if '"--build"' in c else "configure" for c in calls], calls


def set_cached(checkout, config, name, value):
    cache = checkout / "build" / config / "CMakeCache.txt"
    lines = [l for l in cache.read_text().splitlines() if not l.startswith(name + ":")]
    lines.append(f"{name}:STRING={value}")
    cache.write_text("\n".join(lines) + "\n")


def test_configures_only_when_needed(checkout):
    # (what happens before the run, arguments, expected cmake calls)
    steps = [
        ("fresh tree", None, (), ["configure", "build"]),
        ("nothing changed", None, (), ["build"]),
        ("a -D flag on the command line", None, ("-DKOVA_BUILD_BENCHMARKS=ON",), ["configure", "build"]),
        ("the flag's value is now cached", None, (), ["build"]),
        ("build type changed in the cache", ("CMAKE_BUILD_TYPE", "Debug"), (), ["configure", "build"]),
        ("build type restored", None, (), ["build"]),
        ("another interpreter in the cache", ("Python_EXECUTABLE", "/usr/bin/python3"), (), ["configure", "build"]),
    ]
    for what, edit, args, expected in steps:
        if edit:
            set_cached(checkout, "release", *edit)
        kinds, calls = run_build(checkout, *args)
        assert kinds == expected, (what, calls)
    # The argument reached the configure step.
    assert "KOVA_BUILD_BENCHMARKS:STRING=ON" in (checkout / "build/release/CMakeCache.txt").read_text()


def test_sanitizer_tree_is_configured_on_its_own(checkout):
    assert run_build(checkout)[0] == ["configure", "build"]
    kinds, calls = run_build(checkout, config="asan")
    assert kinds == ["configure", "build"]
    assert "-DKOVA_SANITIZE=address,undefined" in calls[0]
    assert run_build(checkout, config="asan")[0] == ["build"]
    assert run_build(checkout)[0] == ["build"]
