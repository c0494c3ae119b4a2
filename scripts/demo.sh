#!/usr/bin/env bash
# Installs the dependencies, installs Kova from this tree into .venv and runs
# the example script on the example library committed in examples/data
# (no other data needed).  Arguments go to the script: --shared-data [DIR]
# rebuilds the library from the public evaluations first.
#
# Each stage says what it does when it starts, and the build of the extension
# module (most of the time on a fresh clone) says how far it has come, so a
# slow step can be told from a hung one.  The build's whole output is kept in
# build/demo-install.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/progress.sh
progress_begin demo 4

stage 1 "system packages: the C++ compiler and libraries through apt-get (only what is missing)"
scripts/install-deps.sh system
stage 2 "Python environment in .venv: pyarrow, numpy, pytest, scikit-build-core, cmake, ninja, njoy (only what is missing)"
scripts/install-deps.sh python

stage 3 "building the extension module and installing kova into .venv (the first time 10 to 20 minutes)"
log="$root/build/demo-install.log"
# Everything pip's verbose build prints goes to the log; in its place a line
# as CMake starts and one at every tenth of Ninja's steps.
if ! with_build_progress "$log" env PYTHONUNBUFFERED=1 .venv/bin/python -m pip install -v \
    --disable-pip-version-check --no-build-isolation --no-deps "$root"; then
  echo "demo: the build or the installation failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "demo:   installed ($(elapsed) so far)"

stage 4 "running examples/demo.py on the example library"
cd /tmp && "$root/.venv/bin/python" "$root/examples/demo.py" "$@"
echo "demo: done in $(elapsed)"
