#!/usr/bin/env bash
# Configures and builds the C++ components, their tests and the extension
# module in build/<config>.  KOVA_CONFIG=asan builds the Debug configuration
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
config="${KOVA_CONFIG:-release}"
build="build/$config"
case "$config" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DKOVA_SANITIZE=address,undefined) ;;
  *) echo "unknown KOVA_CONFIG '$config' (release or asan)" >&2; exit 2 ;;
esac
export PATH="$root/.venv/bin:$PATH"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" "${args[@]}" "$@" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
