#!/usr/bin/env bash
# Builds the benchmark programs (Release, KOVA_BUILD_BENCHMARKS=ON) in
# build/bench and runs them, each performance goal beside its peer where it has
# one, then once more on a busy machine, and closes with a table
# "goal | figure | peer | ratio".  Not part of the test run.
#   scripts/bench.sh            every benchmark
#   scripts/bench.sh NAME...    only the named benchmark programs (kova-transmute-coverage-bench:
#                               the data-uncertainty coverage measure over two schedule lengths; many_materials:
#                               the many-material transmutation script;
#                               replica_ensemble: the 1,024-replica Pu-241 burn-up;
#                               replica_cost: replicas and their estimates beside an earlier build;
#                               results_memory: the memory of long schedules;
#                               routes_answer: the production-route answer of a chain of wide fan-out
#                               as Python gets it, beside an earlier build;
#                               busy: the busy-machine round)
#
# The peers (SciPy, endf-parserpy, OpenMC) are yardsticks, not dependencies:
# they live in a Python environment outside the project, named by
#   KOVA_PEER_VENV=/path/to/venv   (its bin/python is asked for each peer)
# Without it, ../peers beside the checkout when it exists, else .venv.  A peer that cannot be imported
# is skipped with a line saying so, and so is a goal whose shared data
# (KOVA_SHARED_DATA_DIR, default ../shared/data) is missing.
#   KOVA_BENCH_BUSY=0               leaves out the busy-machine round
#   KOVA_BENCH_SPINNERS=8           busy processes of that round
#   KOVA_CRAM_BASELINE=PROGRAM      an earlier kova-cram-decay-bench timed beside this one
#   KOVA_REPLICA_BASELINE=DIR       the python folder of an earlier build (its build/release/python)
#                                   whose replicas replica_cost.py runs beside this build's
#   KOVA_ROUTES_BASELINE=DIR        the python folder of an earlier build whose production-route answer
#                                   routes_answer.py runs beside this build's
#
# A benchmark that prints lines "summary: goal | figure | peer | ratio" puts
# them in the closing table as they are; for the others this script takes a
# line of their output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
export PATH="$root/.venv/bin:$PATH"
shared="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}"
build=build/bench
cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
  -DCMAKE_BUILD_TYPE=Release -DKOVA_BUILD_BENCHMARKS=ON -DKOVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

want=("$@")
wanted() { ((${#want[@]} == 0)) || [[ " ${want[*]} " =~ " $1 " ]]; }

# --- the peers ---------------------------------------------------------------
# A scratch environment of the peers outside the project: KOVA_PEER_VENV, else
# ../peers beside the checkout when it exists, else .venv.
peer_venv="${KOVA_PEER_VENV:-}"
if [[ -z "$peer_venv" && -x "$root/../peers/bin/python" ]]; then peer_venv="$root/../peers"; fi
if [[ -n "$peer_venv" && ! -x "$peer_venv/bin/python" ]]; then
  echo "bench: KOVA_PEER_VENV=$peer_venv has no bin/python; looking for the peers in .venv"
  peer_venv=""
fi
peer_python="${peer_venv:+$peer_venv/bin/python}"
peer_python="${peer_python:-$root/.venv/bin/python}"
# The Python that imports module $1 (the peers' environment), or nothing.
python_with() {
  if "$peer_python" -c "import $1" >/dev/null 2>&1; then echo "$peer_python"; fi
}
scipy_python="$(python_with scipy)"
parserpy_python="$(python_with endf_parserpy)"
openmc_python="$(python_with openmc.deplete)"
found() { if [[ -n "$1" ]]; then echo found; else echo absent; fi; }
echo "peers from $peer_python: SciPy $(found "$scipy_python"), endf-parserpy $(found "$parserpy_python")," \
  "OpenMC $(found "$openmc_python")"

# --- running a goal and keeping its summary ----------------------------------
summary="$root/$build/bench-summary.txt"
: >"$summary"
tag=""  # "busy machine" during the busy round
# run NAME FALLBACK CMD...: runs CMD with its output shown and kept; its
# "summary:" lines go to the closing table, or else what the function FALLBACK
# (given the kept output) prints as "goal | figure | peer | ratio" rows.  A
# failing command is reported and the run goes on.
run() {
  local name="$1" fallback="$2" log status=0
  shift 2
  log="$(mktemp)"
  "$@" 2>&1 | tee "$log" || status=$?
  if ((status != 0)); then
    echo "failed: $name (exit $status)"
    echo "$name${tag:+, $tag} | failed (exit $status) | - | -" >>"$summary"
  elif grep -q '^summary: ' "$log"; then
    sed -n 's/^summary: //p' "$log" >>"$summary"
  elif [[ -n "$fallback" ]]; then
    "$fallback" "$log" | sed "s/^\([^|]*[^ |]\) *|/\1${tag:+, $tag} |/" >>"$summary"
  fi
  rm -f "$log"
}
# skip NAME REASON: a goal that cannot run here.
skip() {
  echo "skipped: $2"
  echo "$1${tag:+, $tag} | skipped: $2 | - | -" >>"$summary"
}

# --- the goals ---------------------------------------------------------------
# ENDF-6 parsing on one thread: the decay sublibrary, Fe-56 (TENDL-2019) and
# Pu-241 (ENDF/B-VIII.0), timed in alternation with endf-parserpy's C++
# parser.  parse_reference.py prints its own summary lines and says so when
# endf-parserpy is absent (then Kova's figures alone).
goal_endf_parse() {
  local program="$root/$build/components/endf/endf-decay-bench" inputs=()
  local decay="$shared/endf/decay-viii1-full"
  local fe56="$shared/endf/neutron/n-026_Fe_056-TENDL19.endf"
  local pu241="$shared/endf/neutron/n-094_Pu_241-ENDF8.0.endf"
  [[ -d "$decay" ]] && inputs+=("decay sublibrary=$decay") || skip "ENDF-6 parse, decay sublibrary" "$decay not found"
  [[ -f "$fe56" ]] && inputs+=("Fe-56 TENDL-2019=$fe56") || skip "ENDF-6 parse, Fe-56" "$fe56 not found"
  [[ -f "$pu241" ]] && inputs+=("Pu-241 ENDF/B-VIII.0=$pu241") || skip "ENDF-6 parse, Pu-241" "$pu241 not found"
  ((${#inputs[@]})) || return 0
  local tagged=()
  [[ -z "$tag" ]] || tagged=(--tag "$tag")
  run "ENDF-6 parse" "" "${parserpy_python:-$root/.venv/bin/python}" \
    components/endf/bench/parse_reference.py "$program" "${inputs[@]}" "${tagged[@]}" "$@"
}

# CRAM48 on the burn-up matrix of the whole decay sublibrary, timed next to
# the SciPy reference (cram_reference.py).
goal_cram() {
  local program="$root/$build/components/kova/kova-cram-decay-bench"
  local decay="$shared/endf/decay-viii1-full"
  if [[ ! -x "$program" ]]; then skip "CRAM48 vs SciPy" "$program not built"; return 0; fi
  if [[ ! -d "$decay" ]]; then skip "CRAM48 vs SciPy" "$decay not found"; return 0; fi
  if [[ -z "$scipy_python" ]]; then skip "CRAM48 vs SciPy" "SciPy is not importable from $peer_python"; return 0; fi
  # The benchmark writes its matrices (burnup_<n>.txt) to build/bench/cram-decay.
  # Outside the busy round the script alternates its own rounds on the machine as it is and with
  # one spinning process per core beside it; KOVA_CRAM_BASELINE names an earlier
  # kova-cram-decay-bench to time in the same rounds (before and after a change).
  local rounds=(--rounds 5) baseline=()
  [[ -z "$tag" ]] || rounds=(--no-busy --tag "$tag")
  [[ -z "${KOVA_CRAM_BASELINE:-}" ]] || baseline=(--baseline "$KOVA_CRAM_BASELINE")
  run "CRAM48 vs SciPy" "" env OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$scipy_python" \
    components/kova/bench/cram_reference.py "$program" "$decay" "$build/cram-decay" "${rounds[@]}" \
    "${baseline[@]}" "$@"
  if [[ -z "$tag" ]]; then
    run "CRAM48 vs SciPy, factorisations kept" "" env OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 \
      "$scipy_python" components/kova/bench/cram_reference.py "$program" "$decay" "$build/cram-decay" \
      --rounds 3 --no-busy --cache
  fi
  if [[ -z "$openmc_python" ]]; then
    skip "CRAM48 vs OpenMC" "OpenMC is not importable from $peer_python"
  fi
}

# Many materials through kova.transmute, on one core and on every core.
many_label="many materials"
many_rows() {
  grep -E '^[0-9]+ thread\(s\):' "$1" |
    sed "s/^\\([0-9]*\\) thread(s): \\([^,(]*[^,( ]\\) *[^,]*,\\( [^,]* per material\\)\\{0,1\\}.*\$/$many_label, \\1 thread(s) | \\2,\\3 | - | -/"
}
goal_many_materials() {
  run "many materials" many_rows env PYTHONPATH="$root/$build/python" .venv/bin/python \
    components/kova-transmute/bench/many_materials.py "$@"
  if [[ -z "$openmc_python" ]]; then
    skip "many materials vs OpenMC, one material at a time" "OpenMC is not importable from $peer_python"
  fi
}

# --- the C++ benchmark programs ----------------------------------------------
mapfile -t all < <(find "$build/components" -maxdepth 2 -type f -executable -name '*-bench' | sort)
for b in "${all[@]}"; do
  name="$(basename "$b")"
  wanted "$name" || continue
  echo "== $name"
  if [[ "$name" == kova-cram-decay-bench ]]; then
    goal_cram
    continue
  fi
  if [[ "$name" == endf-decay-bench ]]; then
    # The whole ENDF/B-VIII.1 decay sublibrary, one thread with the plain and
    # the fast field readers side by side, then the worker pool; then the
    # parsing goals beside endf-parserpy.
    decay="$shared/endf/decay-viii1-full"
    if [[ -d "$decay" ]]; then
      "$root/$b" "$decay" 7 || echo "failed: $name (exit $?)"
    else
      echo "skipped: $decay not found"
    fi
    goal_endf_parse
    continue
  fi
  # A program that prints "summary:" lines puts them in the closing table.
  run "$name" "" env -C "$build" KOVA_SHARED_DATA_DIR="$shared" "$root/$b"
done

if wanted many_materials; then
  echo "== many_materials"
  goal_many_materials --repeat 5
  echo "== many_materials (rich alloy, about seventy nuclides)"
  many_label="many materials, rich alloy"
  goal_many_materials --alloy rich --repeat 5
  many_label="many materials"
fi

# 1,024 replicas of a Pu-241 burn-up with its fission products under every
# uncertainty source.  Its library is converted (NJOY for Pu-241 takes about
# ten minutes) once and kept under build/bench-data.
replica_rows() {
  grep -E '^[^ ].*replicas x .* steps in ' "$1" | head -1 | sed 's/^\([^:]*\): \(.*\)$/replica ensemble (\1) | \2 | - | -/'
}
if wanted replica_ensemble; then
  echo "== replica_ensemble"
  run "replica ensemble" replica_rows env KOVA_SHARED_DATA_DIR="$shared" PYTHONPATH="$root/$build/python" \
    .venv/bin/python components/kova-transmute/bench/replica_ensemble.py --repeat 3
  # 8,192 replicas: peak memory and time beside their goals, where the replicas live, the pickle's size.
  KOVA_SHARED_DATA_DIR="${KOVA_SHARED_DATA_DIR:-$root/../shared/data}" PYTHONPATH="$root/$build/python" \
    .venv/bin/python components/kova-transmute/bench/replica_ensemble.py --samples 8192
fi

# What data-uncertainty replicas cost (replica_cost.py): 100 replicas of a two-year pulsed alloy job
# on two libraries built by the README recipe (NJOY runs once per evaluation, kept under
# build/bench-data), and get_activity_uncertainty after 8,192 Pu-241 replicas; each row beside the
# build KOVA_REPLICA_BASELINE names, or beside this build's nominal run.
if wanted replica_cost; then
  echo "== replica_cost"
  run "replica cost" "" env KOVA_SHARED_DATA_DIR="$shared" PYTHONPATH="$root/$build/python" \
    .venv/bin/python components/kova-transmute/bench/replica_cost.py
fi

# The memory of long schedules: the refusal of what cannot fit, a two-year campaign of 200 alloy
# variants (peak memory beside its goal, where the results live under the resident budget, one
# nuclide's history of every variant read beside its goal), the largest batch that fits in 8 GB and
# how soon Ctrl-C ends the campaign.
memory_rows() {
  grep -E '^(refuse|job|fit|sigint)[ :(]' "$1" | sed 's/^\([a-z]*\)[^:]*: \(.*\)$/results memory: \1 | \2 | - | -/'
}
if wanted results_memory; then
  echo "== results_memory"
  run "results memory" memory_rows env PYTHONPATH="$root/$build/python" .venv/bin/python \
    components/kova-transmute/bench/results_memory.py
fi

# The production-route answer of a chain whose nuclides decay by a thousand modes (996,000 routes): its
# time, the peak memory it raises and how soon Ctrl-C ends it, beside KOVA_ROUTES_BASELINE's build.
if wanted routes_answer; then
  echo "== routes_answer"
  run "production routes" "" env KOVA_BUILD_DIR="$root/build/release" PYTHONPATH="$root/$build/python" \
    .venv/bin/python components/kova-transmute/bench/routes_answer.py
fi

# --- the busy machine --------------------------------------------------------
# The CPU goals once more while KOVA_BENCH_SPINNERS processes (default 8) spin
# on the machine's cores; the spinners are stopped however the round ends.
spinners=()
stop_spinners() {
  ((${#spinners[@]})) && kill "${spinners[@]}" 2>/dev/null || true
  wait "${spinners[@]}" 2>/dev/null || true
  spinners=()
}
if [[ "${KOVA_BENCH_BUSY:-1}" != 0 ]] && { ((${#want[@]} == 0)) || wanted busy; }; then
  count="${KOVA_BENCH_SPINNERS:-8}"
  echo "== busy machine: $count spinning processes"
  trap 'stop_spinners' EXIT
  trap 'stop_spinners; exit 130' INT TERM
  for ((i = 0; i < count; ++i)); do
    bash -c 'while :; do :; done' &
    spinners+=("$!")
  done
  tag="busy machine"
  goal_endf_parse --rounds 3
  goal_cram --rounds 1
  goal_many_materials --repeat 1
  tag=""
  stop_spinners
  trap - EXIT INT TERM
fi

# --- the closing table -------------------------------------------------------
echo
echo "== summary"
if [[ -s "$summary" ]]; then
  { echo "goal | figure | peer | ratio"; cat "$summary"; } | awk -F' *[|] *' '
    { for (i = 1; i <= 4; ++i) {
        c = length($i) > 72 ? substr($i, 1, 69) "..." : $i
        cell[NR, i] = c; if (length(c) > w[i]) w[i] = length(c) } }
    END {
      for (r = 1; r <= NR; ++r) {
        printf "%-*s | %-*s | %-*s | %s\n", w[1], cell[r, 1], w[2], cell[r, 2], w[3], cell[r, 3], cell[r, 4]
        if (r == 1) printf "%s\n", "----"
      }
    }'
else
  echo "no figures"
fi
