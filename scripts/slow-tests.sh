#!/usr/bin/env bash
# The slow tests, left out of scripts/test.sh (minutes each): NJOY processing
# of a fissile evaluation, of cobalt and aluminium at several temperatures, of
# Pu-241 for a fission-product check and of iron for collision sampling; the
# kill loops that stop the transmutation and cross-section converters at
# random moments over an earlier library.  Builds like the test command, then
# runs the C++ and the Python tests with KOVA_SLOW_TESTS=1.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh
build="$root/build/${KOVA_CONFIG:-release}"
status=0
(cd "$build" && KOVA_SLOW_TESTS=1 ctest -j"$(nproc)" --output-on-failure -R "${1:-.}") || status=1
KOVA_SLOW_TESTS=1 KOVA_BUILD_DIR="$build" PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests || status=1
exit $status
