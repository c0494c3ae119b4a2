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
started=$SECONDS

stage() { echo "demo: [$1/4] $2"; }
elapsed() {
  local s=$((SECONDS - started))
  if ((s < 120)); then echo "${s} s"; else echo "$((s / 60)) min"; fi
}

stage 1 "system packages: the C++ compiler and libraries through apt-get (only what is missing)"
scripts/install-deps.sh system
stage 2 "Python environment in .venv: pyarrow, numpy, pytest, scikit-build-core, cmake, ninja, njoy (only what is missing)"
scripts/install-deps.sh python

stage 3 "building the extension module and installing kova into .venv (the first time 10 to 20 minutes)"
mkdir -p build
log="$root/build/demo-install.log"
# The build's steps counted by Ninja ("[k/n] ..." lines, which pip indents)
# become a line at every tenth of the way, with the time since the stage
# began; everything goes to the log.
progress='
  function now(   t) { "date +%s" | getline t; close("date +%s"); return t }
  function since(   s) { s = now() - began; return s < 120 ? s " s" : int(s / 60) " min" }
  BEGIN { began = now() }
  /^[ \t]*-- / && !configuring { configuring = 1; print "demo:   configuring with CMake (all the build says goes to build/demo-install.log)"; fflush() }
  /^[ \t]*\[[0-9]+\/[0-9]+\]/ {
    split(substr($1, 2), kn, "/"); k = kn[1] + 0; n = kn[2] + 0
    if (n > 0) {
      p = int(10 * k / n) * 10
      if (p > shown) { shown = p; printf "demo:   build %d%% (%d of %d steps, %s)\n", p, k, n, since(); fflush() }
    }
  }'
if ! PYTHONUNBUFFERED=1 .venv/bin/python -m pip install -v --disable-pip-version-check --no-build-isolation \
    --no-deps "$root" 2>&1 | tee "$log" | awk "$progress"; then
  echo "demo: the build or the installation failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "demo:   installed ($(elapsed) so far)"

stage 4 "running examples/demo.py on the example library"
cd /tmp && "$root/.venv/bin/python" "$root/examples/demo.py" "$@"
echo "demo: done in $(elapsed)"
