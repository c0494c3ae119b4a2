#!/usr/bin/env bash
# The slow tests (full NJOY processing of a fissile evaluation, minutes each),
# left out of scripts/test.sh: builds like the test command, then runs the
# C++ tests with KOVA_SLOW_TESTS=1 and the Python test files that read it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh
build="$root/build/${KOVA_CONFIG:-release}"
(cd "$build" && KOVA_SLOW_TESTS=1 ctest -j"$(nproc)" --output-on-failure -R "${1:-.}")
mapfile -t slow_py < <(grep -l KOVA_SLOW_TESTS tests/test_*.py || true)
if [ "${#slow_py[@]}" -gt 0 ]; then
  KOVA_SLOW_TESTS=1 KOVA_BUILD_DIR="$build" PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" \
    .venv/bin/python -m pytest -q -p no:cacheprovider "${slow_py[@]}"
fi
