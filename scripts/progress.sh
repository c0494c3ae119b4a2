# Stage and progress lines shared by scripts/demo.sh and scripts/test.sh (sourced, not run).
#
#   progress_begin NAME TOTAL     the prefix of every line and the number of stages; starts the clock
#   stage K TEXT                  "NAME: [K/TOTAL] TEXT"
#   elapsed                       the time since progress_begin: "42 s", or "3 min" from two minutes on
#   with_build_progress LOG COMMAND...
#       runs COMMAND with all its output in LOG and prints, in its place, one line as CMake starts
#       configuring and one at every tenth of Ninja's steps ("[k/n] ..." lines, indented or not)
#       with the time since the call; returns COMMAND's status.
#
# A slow step can so be told from a hung one, and the whole output is still at hand in the log.

progress_begin() {
  PROGRESS_NAME="$1"
  PROGRESS_STAGES="$2"
  PROGRESS_STARTED=$SECONDS
}

stage() { echo "$PROGRESS_NAME: [$1/$PROGRESS_STAGES] $2"; }

# The time since `progress_begin` (or since the second argument, a value of $SECONDS).
elapsed() {
  local s=$((SECONDS - ${1:-$PROGRESS_STARTED}))
  if ((s < 120)); then echo "${s} s"; else echo "$((s / 60)) min"; fi
}

# The awk program of `with_build_progress`: the variables name and logname come from -v.
PROGRESS_AWK='
  function now(   t) { "date +%s" | getline t; close("date +%s"); return t }
  function since(   s) { s = now() - began; return s < 120 ? s " s" : int(s / 60) " min" }
  BEGIN { began = now() }
  /^[ \t]*-- / && !configuring {
    configuring = 1; print name ":   configuring with CMake (all the build says goes to " logname ")"; fflush()
  }
  /^[ \t]*\[[0-9]+\/[0-9]+\]/ {
    split(substr($1, 2), kn, "/"); k = kn[1] + 0; n = kn[2] + 0
    # A new count is a new Ninja run; one of a few steps (the re-check of globbed directories) is not shown.
    if (n != total) { total = n; shown = 0 }
    if (n >= 10) {
      p = int(10 * k / n) * 10
      if (p > shown) { shown = p; printf "%s:   build %d%% (%d of %d steps, %s)\n", name, p, k, n, since(); fflush() }
    }
  }'

with_build_progress() {
  local log="$1" shown
  shift
  shown="${log#"$PWD/"}"
  mkdir -p "$(dirname "$log")"
  "$@" 2>&1 | tee "$log" | awk -v name="$PROGRESS_NAME" -v logname="$shown" "$PROGRESS_AWK"
  return "${PIPESTATUS[0]}"
}
