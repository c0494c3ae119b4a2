"""The lines that sum up a test run's skips, one per cause: for the Python tests by the hook in
conftest.py, for the C++ tests by scripts/test.sh, which runs this file on CTest's log:

    python tests/_skip_summary.py <build>/Testing/Temporary/LastTest.log

Most skips have one cause: the folder of public evaluations beside the checkout (../shared/data) is
absent, or lacks a part a test reads.  Their reasons name the folder, so they are counted together
and said once, with what is missing.  Slow tests are counted together, and every other reason is
given with its count.
"""

import os
import re
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

# What the shared data folder holds, for the line that says it is absent.
SHARED_CONTENT = "public ENDF-6 evaluations, PNNL compositions, clearance and reference tables"


def shared_folder():
    """The shared data folder the tests read, and the name to print for it."""
    given = os.environ.get("KOVA_SHARED_DATA_DIR")
    if given:
        return Path(given), given
    return ROOT / ".." / "shared" / "data", "../shared/data"


def reason_of(report):
    """The reason text of a skipped test's report."""
    longrepr = report.longrepr
    text = longrepr[2] if isinstance(longrepr, tuple) and len(longrepr) == 3 else str(longrepr)
    return text.removeprefix("Skipped: ")


def gtest_reasons(log_text):
    """The reasons of the GoogleTest tests that skipped, from CTest's log: the line after each
    "<file>:<line>: Skipped" (empty when the test gave none)."""
    lines = log_text.splitlines()
    out = []
    for k, line in enumerate(lines):
        if line.endswith(": Skipped"):
            following = lines[k + 1] if k + 1 < len(lines) else ""
            out.append("" if following.startswith("[  SKIPPED ]") else following.strip())
    return out


def summary_lines(reasons, shared, shown, kind="test"):
    """One line per cause of the skips whose reasons are `reasons`.  `shared` is the shared data
    folder the tests look for and `shown` the name to print for it; `kind` names what skipped."""

    def _tests(n):
        return f"{n} {kind}{'s' if n != 1 else ''}"

    shared = Path(shared)
    spellings = {str(shared), str(shared.resolve()), str(Path(str(shared)).absolute())}
    lacking = Counter()  # part of the shared folder named by a reason -> tests
    in_shared = 0
    slow = 0
    other = Counter()
    for reason in reasons:
        named = [s for s in spellings if s in reason]
        if named or re.search(r"\bshared\b", reason):
            in_shared += 1
            for s in named:
                after = reason.split(s, 1)[1]
                part = re.match(r"/([^\s'\",:;)]+)", after)
                if part:
                    lacking[part.group(1).rstrip(".")] += 1
                    break
            continue
        if "KOVA_SLOW_TESTS" in reason:
            slow += 1
            continue
        other[reason or "no reason given"] += 1
    lines = []
    if in_shared:
        if not shared.is_dir():
            lines.append(f"{_tests(in_shared)} skipped: {shown} not found ({SHARED_CONTENT}; "
                         f"KOVA_SHARED_DATA_DIR names another folder)")
        else:
            parts = ", ".join(sorted(lacking)) or "files the tests read"
            lines.append(f"{_tests(in_shared)} skipped: {shown} lacks {parts}")
    if slow:
        lines.append(f"{_tests(slow)} skipped as slow (scripts/slow-tests.sh runs them)")
    for reason, n in sorted(other.items(), key=lambda kv: (-kv[1], kv[0])):
        lines.append(f"{_tests(n)} skipped: {reason}")
    return lines


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    reasons = gtest_reasons(Path(argv[1]).read_text(encoding="utf-8", errors="replace"))
    shared, shown = shared_folder()
    for line in summary_lines(reasons, shared, shown, kind="C++ test"):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
