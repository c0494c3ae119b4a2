#!/usr/bin/env bash
# Builds the benchmark programs (Release, KOVA_BUILD_BENCHMARKS=ON) in
# build/bench and runs them.  Not part of the test run.
#   scripts/bench.sh            every benchmark
#   scripts/bench.sh NAME...    only the named benchmark programs (many_materials:
#                               the many-material transmutation script;
#                               replica_ensemble: the 1,024-replica Pu-241 burn-up;
#                               results_memory: the memory of long schedules)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
export PATH="$root/.venv/bin:$PATH"
# SciPy is only the reference of the CRAM48 benchmark, not a dependency.
if ! .venv/bin/python -c "import scipy" 2>/dev/null; then
  echo "bench: installing scipy into .venv for the CRAM48 reference"
  .venv/bin/python -m pip install -q scipy
fi
build=build/bench
cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
  -DCMAKE_BUILD_TYPE=Release -DKOVA_BUILD_BENCHMARKS=ON -DKOVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
mapfile -t all < <(find "$build/components" -maxdepth 2 -type f -executable -name '*-bench' | sort)
want=("$@")
for b in "${all[@]}"; do
  name="$(basename "$b")"
  if ((${#want[@]})) && [[ ! " ${want[*]} " =~ " $name " ]]; then continue; fi
  echo "== $name"
  # Run inside the build folder: the CRAM48 benchmark writes its matrices
  # (burnup_<n>.txt) to the current directory.
  if [[ "$name" == kova-cram-decay-bench ]]; then
    # CRAM48 on the whole decay sublibrary, timed next to its peers (SciPy,
    # and OpenMC where it can be imported) on the machine as it is and with
    # one spinning process per core beside it.  The peers run in the scratch
    # venv KOVA_PEERS_VENV (default ../peers) where it has SciPy, else in
    # .venv.  KOVA_CRAM_BASELINE names an earlier kova-cram-decay-bench to
    # time beside this one (before and after a change).
    decay="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}/endf/decay-viii1-full"
    peers="${KOVA_PEERS_VENV:-$root/../peers}"
    peer_python=.venv/bin/python
    if [[ -x "$peers/bin/python" ]] && "$peers/bin/python" -c "import scipy" 2>/dev/null; then
      peer_python="$peers/bin/python"
    fi
    baseline=()
    if [[ -n "${KOVA_CRAM_BASELINE:-}" ]]; then baseline=(--baseline "$KOVA_CRAM_BASELINE"); fi
    if [[ -d "$decay" ]]; then
      OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$peer_python" \
        components/kova/bench/cram_reference.py "$b" "$decay" "$build/cram-decay" --rounds 5 "${baseline[@]}"
      OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$peer_python" \
        components/kova/bench/cram_reference.py "$b" "$decay" "$build/cram-decay" --rounds 3 --no-busy --cache
    else
      echo "skipped: $decay not found"
    fi
    continue
  fi
  if [[ "$name" == endf-decay-bench ]]; then
    # The whole ENDF/B-VIII.1 decay sublibrary, one thread with the plain and
    # the fast field readers side by side, then the worker pool.
    decay="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}/endf/decay-viii1-full"
    if [[ -d "$decay" ]]; then
      "$root/$b" "$decay" 7
    else
      echo "skipped: $decay not found"
    fi
    continue
  fi
  (cd "$build" && KOVA_SHARED_DATA_DIR="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}" "$root/$b")
done
# Many materials through kova.transmute, on one core and on every core.
if ((${#want[@]} == 0)) || [[ " ${want[*]} " =~ " many_materials " ]]; then
  echo "== many_materials"
  PYTHONPATH="$root/$build/python" .venv/bin/python components/kova-transmute/bench/many_materials.py --repeat 5
  echo "== many_materials (rich alloy, about seventy nuclides)"
  PYTHONPATH="$root/$build/python" .venv/bin/python components/kova-transmute/bench/many_materials.py --alloy rich --repeat 5
fi
# 1,024 replicas of a Pu-241 burn-up with its fission products under every
# uncertainty source.  Its library is converted (NJOY for Pu-241 takes about
# ten minutes) once and kept under build/bench-data.
if ((${#want[@]} == 0)) || [[ " ${want[*]} " =~ " replica_ensemble " ]]; then
  echo "== replica_ensemble"
  KOVA_SHARED_DATA_DIR="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}" PYTHONPATH="$root/$build/python" \
    .venv/bin/python components/kova-transmute/bench/replica_ensemble.py --repeat 3
  # 8,192 replicas: peak memory and time beside their goals, where the replicas live, the pickle's size.
  KOVA_SHARED_DATA_DIR="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}" PYTHONPATH="$root/$build/python" \
    .venv/bin/python components/kova-transmute/bench/replica_ensemble.py --samples 8192
fi
# The memory of long schedules: the refusal of what cannot fit, a two-year campaign of 200 alloy
# variants (peak memory beside its goal, where the results live under the resident budget, one
# nuclide's history of every variant read beside its goal), the largest batch that fits in 8 GB and
# how soon Ctrl-C ends the campaign.
if ((${#want[@]} == 0)) || [[ " ${want[*]} " =~ " results_memory " ]]; then
  echo "== results_memory"
  PYTHONPATH="$root/$build/python" .venv/bin/python components/kova-transmute/bench/results_memory.py
fi
