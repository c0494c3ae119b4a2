#!/usr/bin/env bash
# The slow tests (full NJOY processing of a fissile evaluation, minutes each),
# left out of scripts/test.sh: builds like the test command, then runs the
# C++ tests and the Python tests that have slow cases with KOVA_SLOW_TESTS=1.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh
build="$root/build/${KOVA_CONFIG:-release}"
(cd "$build" && KOVA_SLOW_TESTS=1 ctest -j"$(nproc)" --output-on-failure -R "${1:-.}")
# The Python tests that process a further evaluation through NJOY.
KOVA_SLOW_TESTS=1 KOVA_BUILD_DIR="$build" PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests/test_cobalt_evaluation.py
