"""scripts/demo.sh: a line per stage, and the build's progress, so that a newcomer can tell a slow
build from a hung one.

The script runs in a scratch copy of the checkout whose scripts/install-deps.sh records the part it
was asked for and whose .venv/bin/python stands in for pip (printing what a verbose build prints:
CMake's lines and Ninja's "[k/n]" steps) and for the example script, so nothing is installed or
compiled.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from _fixtures import ELAPSED, HANG_GUARD

ROOT = Path(__file__).resolve().parents[1]
STEPS = 40

# pip -v indents what the build prints by two spaces.
FAKE_PYTHON = """#!{python}
import os, sys
args = sys.argv[1:]
if args[:3] == ["-m", "pip", "install"]:
    print("Using pip 24.0")
    print("Running command Building wheel for kova (pyproject.toml)")
    print("  -- The CXX compiler identification is GNU 12.2.0")
    print("  -- Configuring done")
    failing = os.environ.get("FAKE_BUILD_FAILS")
    for k in range(1, {steps} + 1):
        print(f"  [{{k}}/{steps}] Building CXX object components/x/src/file{{k}}.cpp.o")
        if failing and k == 7:
            print("  FAILED: components/x/src/file7.cpp.o")
            print("  file7.cpp:3:1: error: boom")
            sys.exit(1)
    print("Successfully installed kova-0.1.0")
else:
    print("example:", " ".join(args[1:]))
"""

FAKE_INSTALL_DEPS = """#!/usr/bin/env bash
echo "$1" >> "$(dirname "$0")/../install-deps.calls"
"""


@pytest.fixture
def checkout(tmp_path):
    (tmp_path / "scripts").mkdir()
    for script in ("demo.sh", "progress.sh"):
        shutil.copy(ROOT / "scripts" / script, tmp_path / "scripts" / script)
    for path, text in [(tmp_path / "scripts" / "install-deps.sh", FAKE_INSTALL_DEPS),
                       (tmp_path / ".venv" / "bin" / "python", FAKE_PYTHON.format(python=sys.executable,
                                                                                 steps=STEPS))]:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return tmp_path


def run_demo(checkout, *args, fail=False):
    env = {k: v for k, v in os.environ.items() if k != "FAKE_BUILD_FAILS"}
    if fail:
        env["FAKE_BUILD_FAILS"] = "1"
    return subprocess.run(["bash", str(checkout / "scripts" / "demo.sh"), *args], capture_output=True, text=True,
                          env=env, timeout=HANG_GUARD)


def test_every_stage_says_what_it_does(checkout):
    r = run_demo(checkout, "--shared-data", "/data")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    stages = [line for line in lines if re.match(r"demo: \[\d/4\] ", line)]
    assert [s[:10] for s in stages] == ["demo: [1/4", "demo: [2/4", "demo: [3/4", "demo: [4/4"]
    assert "system packages" in stages[0] and "Python environment in .venv" in stages[1]
    assert "building the extension module" in stages[2] and "minutes" in stages[2]
    assert "examples/demo.py" in stages[3]
    assert (checkout / "install-deps.calls").read_text().split() == ["system", "python"]
    # The build: one line as CMake starts, then one at every tenth of Ninja's steps, in place of the
    # hundreds of lines a verbose build prints (they are kept in the log).
    build = lines[lines.index(stages[2]) + 1:lines.index(stages[3])]
    assert build[0] == "demo:   configuring with CMake (all the build says goes to build/demo-install.log)"
    assert len(build) == 12
    for p, line in zip(range(10, 101, 10), build[1:-1]):
        assert re.fullmatch(rf"demo:   build {p}% \({p * STEPS // 100} of {STEPS} steps, {ELAPSED}\)", line)
    assert re.fullmatch(rf"demo:   installed \({ELAPSED} so far\)", build[-1])
    log = (checkout / "build" / "demo-install.log").read_text()
    assert f"[{STEPS}/{STEPS}] Building CXX object" in log and "Successfully installed" in log
    # Then the example, with the script's arguments, and the time it all took.
    assert lines[lines.index(stages[3]) + 1] == "example: --shared-data /data"
    assert re.fullmatch(rf"demo: done in {ELAPSED}", lines[-1])


def test_a_failed_build_shows_the_end_of_its_log(checkout):
    r = run_demo(checkout, fail=True)
    assert r.returncode == 1
    assert "demo:   build 10% (4 of 40 steps, " in r.stdout
    assert "[4/4]" not in r.stdout
    assert "the build or the installation failed; the end of " in r.stderr
    assert "file7.cpp:3:1: error: boom" in r.stderr


def test_readme_says_how_long_the_demo_takes():
    section = (ROOT / "README.md").read_text().split("## Two commands", 1)[1].split("\n## ", 1)[0]
    text = " ".join(section.split())
    assert re.search(r"the demo takes about (a quarter of an hour|\d+ minutes) on \d+ cores", text)
    assert "build/demo-install.log" in text
