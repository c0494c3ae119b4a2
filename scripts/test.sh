#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the C++ tests with
# CTest and the Python tests with pytest against the module just built.
#   scripts/test.sh                 release build
#   KOVA_CONFIG=asan scripts/test.sh   sanitizer build (C++ and Python tests)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
config="${KOVA_CONFIG:-release}"
build="$root/build/$config"

scripts/install-deps.sh
scripts/build.sh

status=0
(cd "$build" && ctest -j"$(nproc)" --output-on-failure --no-tests=error) || status=1

export KOVA_BUILD_DIR="$build"
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
if [ "$config" = asan ]; then
  # The interpreter is not instrumented: load the sanitizer runtime first.
  export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
fi
.venv/bin/python -m pytest -q -p no:cacheprovider tests || status=1
exit $status
