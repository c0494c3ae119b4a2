"""scripts/test.sh: a line per stage, the build's and the C++ tests' progress at every tenth of their
steps in place of their raw lines (kept in build/test-<config>.log), and in full what goes wrong.

The script runs in a scratch copy of the checkout whose scripts/install-deps.sh records the part it was
asked for, whose scripts/build.sh prints what Ninja prints (and can fail), and with a `ctest` and a
.venv/bin/python that print what CTest and pytest print, so nothing is installed, compiled or tested.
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
from _skip_summary import summary_lines

ROOT = Path(__file__).resolve().parents[1]
STEPS = 50
TESTS = 20

FAKE_BUILD = """#!/usr/bin/env bash
mkdir -p "build/${{KOVA_CONFIG:-release}}"
echo "[1/2] Re-checking globbed directories..."
for k in $(seq 1 {steps}); do
  echo "[$k/{steps}] Building CXX object components/x/src/file$k.cpp.o"
  if [ -n "${{FAKE_BUILD_FAILS:-}}" ] && [ "$k" = 7 ]; then
    echo "FAILED: components/x/src/file7.cpp.o"
    echo "file7.cpp:3:1: error: boom"
    echo "ninja: build stopped: subcommand failed."
    exit 1
  fi
done
"""

# CTest's lines as --output-on-failure prints them with -j: the "Start" lines, one status line per test,
# the output of a test that fails right after its status line, then the summary.
FAKE_CTEST = """#!{python}
import os
n = {tests}
failing = os.environ.get("FAKE_CTEST_FAILS")
print("Test project " + os.getcwd())
for k in range(1, n + 1):
    print(f"      Start {{k:2d}}: suite.case{{k}}")
    if failing and k == 13:
        print(f"{{k:2d}}/{{n}} Test {{'#' + str(k):>3}}: suite.case{{k}} ..........***Failed    0.10 sec")
        print("Running main() from gtest_main.cc")
        print("case_test.cpp:42: Failure")
        print("Expected equality of these values: 1 and 2")
    else:
        print(f"{{k:2d}}/{{n}} Test {{'#' + str(k):>3}}: suite.case{{k}} ..........   Passed    0.01 sec")
print()
log = os.path.join("Testing", "Temporary")
os.makedirs(log, exist_ok=True)
with open(os.path.join(log, "LastTest.log"), "w") as f:
    for k in (3, 4):
        f.write(f"case_test.cpp:{{k}}: Skipped\\nshared data not available: /nowhere/shared/data/endf\\n"
                f"[  SKIPPED ] suite.case{{k}} (0 ms)\\n")
    f.write("case_test.cpp:5: Skipped\\n[  SKIPPED ] suite.case5 (0 ms)\\n")
if failing:
    print(f"95% tests passed, 1 tests failed out of {{n}}")
    print()
    print("The following tests FAILED:")
    print("\\t 13 - suite.case13 (Failed)")
    raise SystemExit(8)
print(f"100% tests passed out of {{n}}")
print()
print("Total Test time (real) =   0.20 sec")
print()
print("The following tests did not run:")
for k in (3, 4, 5):
    print(f"\\t  {{k}} - suite.case{{k}} (Skipped)")
"""

FAKE_PYTHON = """#!{python}
import os, sys
if sys.argv[1].endswith("_skip_summary.py"):
    os.execv(sys.executable, [sys.executable] + sys.argv[1:])
print("pytest", " ".join(sys.argv[1:]))
print("....s.... [100%]")
print("1 test skipped: ../shared/data not found")
"""

FAKE_INSTALL_DEPS = """#!/usr/bin/env bash
echo "$1" >> "$(dirname "$0")/../install-deps.calls"
"""


@pytest.fixture
def checkout(tmp_path):
    (tmp_path / "scripts").mkdir()
    for script in ("test.sh", "progress.sh"):
        shutil.copy(ROOT / "scripts" / script, tmp_path / "scripts" / script)
    (tmp_path / "tests").mkdir()
    shutil.copy(ROOT / "tests" / "_skip_summary.py", tmp_path / "tests" / "_skip_summary.py")
    for path, text in [(tmp_path / "scripts" / "install-deps.sh", FAKE_INSTALL_DEPS),
                       (tmp_path / "scripts" / "build.sh", FAKE_BUILD.format(steps=STEPS)),
                       (tmp_path / "bin" / "ctest", FAKE_CTEST.format(python=sys.executable, tests=TESTS)),
                       (tmp_path / ".venv" / "bin" / "python", FAKE_PYTHON.format(python=sys.executable))]:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return tmp_path


def run_tests(checkout, *fail):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("FAKE_") and k not in ("KOVA_CONFIG", "KOVA_SHARED_DATA_DIR")}
    env["PATH"] = f"{checkout / 'bin'}{os.pathsep}{env['PATH']}"
    for what in fail:
        env[f"FAKE_{what}_FAILS"] = "1"
    return subprocess.run(["bash", str(checkout / "scripts" / "test.sh")], capture_output=True, text=True, env=env,
                          timeout=HANG_GUARD)


def test_every_stage_says_what_it_does(checkout):
    r = run_tests(checkout)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    stages = [line for line in lines if re.match(r"test: \[\d/5\] ", line)]
    assert [s[:10] for s in stages] == [f"test: [{k}/5" for k in range(1, 6)]
    assert "system packages" in stages[0] and "Python environment in .venv" in stages[1]
    assert "building build/release" in stages[2] and "minutes" in stages[2]
    assert "CTest" in stages[3] and "pytest" in stages[4]
    assert (checkout / "install-deps.calls").read_text().split() == ["system", "python"]
    # The build: a line at every tenth of Ninja's steps instead of a line per step (the re-check of the
    # globbed directories before it counts its own steps and does not take the place of the build's).
    build = lines[lines.index(stages[2]) + 1:lines.index(stages[3])]
    assert len(build) == 11
    for p, line in zip(range(10, 101, 10), build):
        assert re.fullmatch(rf"test:   build {p}% \({p * STEPS // 100} of {STEPS} steps, {ELAPSED}\)", line)
    assert re.fullmatch(rf"test:   built \({ELAPSED} so far\)", build[-1])
    # The C++ tests: a line at every tenth, then CTest's summary.
    ctest = lines[lines.index(stages[3]) + 1:lines.index(stages[4])]
    progress = [line for line in ctest if line.startswith("test:   C++ tests")]
    assert len(progress) == 10
    for p, line in zip(range(10, 101, 10), progress):
        assert re.fullmatch(rf"test:   C\+\+ tests {p}% \({p * TESTS // 100} of {TESTS}, {ELAPSED}\)", line)
    # CTest's summary, with its list of the tests that skipped made a line per cause.
    assert ctest[-6:] == [
        f"100% tests passed out of {TESTS}", "", "Total Test time (real) =   0.20 sec", "",
        "2 C++ tests skipped: ../shared/data not found (public ENDF-6 evaluations, PNNL compositions, "
        "clearance and reference tables; KOVA_SHARED_DATA_DIR names another folder)",
        "1 C++ test skipped: no reason given"]
    assert "did not run" not in r.stdout and "(Skipped)" not in r.stdout
    assert "Start" not in r.stdout and "Passed" not in r.stdout and "Building CXX" not in r.stdout
    # pytest prints its own report, with the module just built.
    python = lines[lines.index(stages[4]) + 1:]
    assert python[0] == "pytest -m pytest -q -p no:cacheprovider tests"
    assert re.fullmatch(rf"test: every test passed, in {ELAPSED}", python[-1])
    # Everything the build and CTest said is in the log.
    log = (checkout / "build" / "test-release.log").read_text()
    assert f"[{STEPS}/{STEPS}] Building CXX object" in log and "Test #20: suite.case20" in log


def test_a_failing_cxx_test_is_shown_in_full(checkout):
    r = run_tests(checkout, "CTEST")
    assert r.returncode == 1
    shown = r.stdout.splitlines()
    at = next(i for i, line in enumerate(shown) if "***Failed" in line)
    assert shown[at + 1:at + 4] == ["Running main() from gtest_main.cc", "case_test.cpp:42: Failure",
                                    "Expected equality of these values: 1 and 2"]
    assert shown[at + 4].startswith("test:   C++ tests 70%")  # the next test's line ends the output
    assert "The following tests FAILED:" in shown and "\t 13 - suite.case13 (Failed)" in shown
    # The Python tests still run; the end says that something failed.
    assert "test: [5/5] Python tests with pytest" in shown
    assert re.search(rf"test: some tests failed \(above\), after {ELAPSED}", r.stderr)


def test_a_failed_build_shows_where_it_failed(checkout):
    r = run_tests(checkout, "BUILD")
    assert r.returncode == 1
    assert "test:   build 10% (5 of 50 steps, " in r.stdout
    assert "[4/5]" not in r.stdout
    assert "the build failed; from " in r.stderr
    assert r.stderr.splitlines()[1:4] == ["FAILED: components/x/src/file7.cpp.o", "file7.cpp:3:1: error: boom",
                                          "ninja: build stopped: subcommand failed."]


def test_readme_says_how_long_the_tests_take():
    section = (ROOT / "README.md").read_text().split("## Two commands", 1)[1].split("\n## ", 1)[0]
    text = " ".join(section.split())
    assert re.search(r"`scripts/test\.sh` takes about \d+ minutes", text)
    assert "build/test-release.log" in text


# ---- the summary of the skips ------------------------------------------------------------------

def test_skips_for_want_of_the_shared_data_are_one_line(tmp_path):
    absent = tmp_path / "shared" / "data"
    reasons = ([f"shared data folder {absent} is absent"] * 70 + [f"{absent / 'endf'} is absent"] * 9
               + ["no ENDF/B-VII.1 decay sublibrary in the shared data"] * 2
               + ["set KOVA_SLOW_TESTS=1 to run (NJOY takes minutes)"] * 3 + ["no NJOY2016 program found"])
    assert summary_lines(reasons, absent, "../shared/data") == [
        "81 tests skipped: ../shared/data not found (public ENDF-6 evaluations, PNNL compositions, clearance "
        "and reference tables; KOVA_SHARED_DATA_DIR names another folder)",
        "3 tests skipped as slow (scripts/slow-tests.sh runs them)",
        "1 test skipped: no NJOY2016 program found",
    ]


def test_skips_for_parts_of_the_shared_data_name_the_parts(tmp_path):
    shared = tmp_path / "data"
    shared.mkdir()
    reasons = [f"{shared / 'endf' / 'decay-viii1-full'} is absent", f"{shared}/pnnl is absent",
               f"the thorium-series decay files are absent from {shared / 'endf' / 'decay'}"]
    assert summary_lines(reasons, shared, str(shared)) == [
        f"3 tests skipped: {shared} lacks endf/decay, endf/decay-viii1-full, pnnl"]
    assert summary_lines([], shared, str(shared)) == []
