#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the C++ tests with
# CTest and the Python tests with pytest against the module just built.
#   scripts/test.sh                 release build
#   KOVA_CONFIG=asan scripts/test.sh   sanitizer build (C++ and Python tests)
#
# Each stage says what it does when it starts.  The build and the C++ tests
# say how far they have come at every tenth of their steps, with the time
# they have run; everything they print goes to build/test-<config>.log, and
# what goes wrong is shown here: the end of the build's log when it fails,
# the whole output of every C++ test that fails, and pytest's own report.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
config="${KOVA_CONFIG:-release}"
build="$root/build/$config"
log="$root/build/test-$config.log"
. scripts/progress.sh
progress_begin test 5

stage 1 "system packages: the C++ compiler and libraries through apt-get (only what is missing)"
scripts/install-deps.sh system
stage 2 "Python environment in .venv: pyarrow, numpy, pytest, scikit-build-core, cmake, ninja, njoy (only what is missing)"
scripts/install-deps.sh python

stage 3 "building build/$config: the C++ components, their tests and the extension module (a tree of its own beside the demo's; from a fresh clone 20 to 45 minutes)"
if ! with_build_progress "$log" scripts/build.sh; then
  echo "test: the build failed; from $log:" >&2
  first_error="$(grep -n -m1 -E '^FAILED: |CMake Error' "$log" | cut -d: -f1 || true)"
  if [ -n "$first_error" ]; then
    sed -n "${first_error},$((first_error + 60))p" "$log" >&2
  else
    tail -n 40 "$log" >&2
  fi
  exit 1
fi
echo "test:   built ($(elapsed) so far)"

status=0
stage 4 "C++ tests with CTest (the output of a failing test is shown in full)"
# CTest's lines go to the log; here a line at every tenth of the tests, every
# test that does not pass with its whole output, and CTest's summary without
# its list of the tests that skipped (they are summed up by cause below).
ctest_progress='
  function now(   t) { "date +%s" | getline t; close("date +%s"); return t }
  function since(   s) { s = now() - began; return s < 120 ? s " s" : int(s / 60) " min" }
  BEGIN { began = now() }
  /^The following tests did not run:/ { notrun = 1; next }
  notrun && /^\t/ { next }
  { notrun = 0 }
  summary { print; next }
  /% tests passed(, [0-9]+ tests? failed)? out of [0-9]+/ { summary = 1; print ""; print; next }
  /^ *Start +[0-9]+: / { failing = 0; next }
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    failing = 0
    split($1, kn, "/"); k = kn[1] + 0; n = kn[2] + 0
    if ($0 !~ / Passed +[0-9.]+ sec/ && $0 !~ /Skipped +[0-9.]+ sec/) { failing = 1; print; fflush() }
    p = n > 0 ? int(10 * k / n) * 10 : 0
    if (p > shown) { shown = p; printf "test:   C++ tests %d%% (%d of %d, %s)\n", p, k, n, since(); fflush() }
    next
  }
  failing { print; fflush() }'
set +e
(cd "$build" && ctest -j"$(nproc)" --output-on-failure --no-tests=error) 2>&1 | tee -a "$log" | awk "$ctest_progress"
ctest_status="${PIPESTATUS[0]}"
set -e
((ctest_status == 0)) || status=1
if [ -f "$build/Testing/Temporary/LastTest.log" ]; then
  .venv/bin/python tests/_skip_summary.py "$build/Testing/Temporary/LastTest.log" || true
fi

stage 5 "Python tests with pytest"
export KOVA_BUILD_DIR="$build"
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
if [ "$config" = asan ]; then
  # The interpreter is not instrumented: load the sanitizer runtime first.
  export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
fi
.venv/bin/python -m pytest -q -p no:cacheprovider tests || status=1

if ((status == 0)); then
  echo "test: every test passed, in $(elapsed)"
else
  echo "test: some tests failed (above), after $(elapsed)" >&2
fi
exit $status
