#!/usr/bin/env bash
# Builds the fuzz targets with the sanitizers in build/fuzz and runs each for
# a short while (seconds per target: first argument, default 60).  Not part of
# the test run.  Each target prints the seed of its mutations; FUZZ_SEED=N
# replays a run with that seed.  A second argument runs only the targets whose
# name contains it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
only="${2:-}"
scripts/install-deps.sh
export PATH="$root/.venv/bin:$PATH"
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
  -DCMAKE_BUILD_TYPE=Debug -DKOVA_SANITIZE=address,undefined -DKOVA_BUILD_FUZZERS=ON -DKOVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export ASAN_OPTIONS="detect_leaks=0"
for f in $(find "$build/components" -maxdepth 2 -type f -executable -name '*-fuzz' | sort); do
  name="$(basename "$f")"
  [ -n "$only" ] && [[ "$name" != *"$only"* ]] && continue
  seeds_dir="$root/components/$(basename "$(dirname "$f")")/fuzz/seeds/$name"
  seeds=()
  [ -d "$seeds_dir" ] && mapfile -t seeds < <(find "$seeds_dir" -type f | sort)
  echo "== $name ($seconds s)"
  "$f" "$seconds" ${FUZZ_SEED:+"-seed=$FUZZ_SEED"} "${seeds[@]}"
done
