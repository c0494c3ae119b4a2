#!/usr/bin/env bash
# Installs everything Kova needs to build and test on a fresh Debian machine:
# the C++ libraries through apt-get, and a virtual environment in .venv (inside
# the checkout) with the Python packages.  Quiet and quick when all is present.
#   scripts/install-deps.sh          both
#   scripts/install-deps.sh system   the apt-get packages only
#   scripts/install-deps.sh python   the virtual environment only
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
part="${1:-all}"
case "$part" in
  all | system | python) ;;
  *) echo "install-deps: unknown part '$part' (system or python, or nothing for both)" >&2; exit 2 ;;
esac

system_packages() {
  apt_packages=(g++ cmake ninja-build libtbb-dev libsuitesparse-dev libeigen3-dev nlohmann-json3-dev
                libcurl4-openssl-dev libfmt-dev libgtest-dev libbenchmark-dev)
  missing=()
  for p in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

python_packages() {
  python="${PYTHON:-python3}"
  if [ ! -x .venv/bin/python ]; then
    echo "install-deps: creating .venv"
    "$python" -m venv .venv
  fi
  # Pinned: Arrow C++ comes from this wheel, and the library files it writes
  # must stay readable by the same release.
  py_packages=(pyarrow==26.0.1 numpy pytest scikit-build-core cmake ninja njoy==2016.78)
  if ! .venv/bin/python - "${py_packages[@]}" <<'PY' 2>/dev/null
import sys
from importlib.metadata import version, PackageNotFoundError
for spec in sys.argv[1:]:
    name, _, want = spec.partition("==")
    try:
        have = version(name)
    except PackageNotFoundError:
        sys.exit(1)
    if want and have != want:
        sys.exit(1)
PY
  then
    echo "install-deps: installing Python packages into .venv"
    .venv/bin/python -m pip install -q --disable-pip-version-check "${py_packages[@]}"
  fi
}

[ "$part" = python ] || system_packages
[ "$part" = system ] || python_packages
