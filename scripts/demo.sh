#!/usr/bin/env bash
# Installs the dependencies, installs Kova from this tree into .venv and runs
# the example script on the example library committed in examples/data
# (no other data needed).  Arguments go to the script: --shared-data [DIR]
# rebuilds the library from the public evaluations first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps "$root"
cd /tmp && "$root/.venv/bin/python" "$root/examples/demo.py" "$@"
