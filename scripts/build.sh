#!/usr/bin/env bash
# Configures and builds the C++ components, their tests and the extension
# module in build/<config>.  KOVA_CONFIG=asan builds the Debug configuration
# with AddressSanitizer and UndefinedBehaviorSanitizer.  Extra arguments are
# passed to the CMake configure step:  scripts/build.sh -DKOVA_BUILD_BENCHMARKS=ON
#
# The configure step runs when the tree has not been configured yet, when
# arguments are given, or when a -D setting of this script differs from the
# value in the tree's CMakeCache.txt; otherwise only the build runs.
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
settings=(-DPython_EXECUTABLE="$root/.venv/bin/python" "${args[@]}")

# True when every -DNAME=VALUE (or -DNAME:TYPE=VALUE) setting is the value
# cached in the tree.
cache_matches() {
  local cache="$build/CMakeCache.txt" setting entry name value line
  [ -f "$cache" ] || return 1
  for setting in "$@"; do
    case "$setting" in
      -D*=*) ;;
      *) continue ;;
    esac
    entry="${setting#-D}"
    name="${entry%%=*}"
    name="${name%%:*}"
    value="${entry#*=}"
    line="$(grep -m1 -E "^${name}(:[A-Za-z_]+)?=" "$cache")" || return 1
    [ "${line#*=}" = "$value" ] || return 1
  done
}

if [ ! -f "$build/build.ninja" ] || [ "$#" -gt 0 ] || ! cache_matches "${settings[@]}"; then
  cmake -S . -B "$build" -G Ninja "${settings[@]}" "$@" >/dev/null
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
