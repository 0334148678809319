# The timing of the bench scripts; source it, do not run it.
#
#   best_time RUNS OUT ERR COMMAND [ARG...]
#
# Runs COMMAND RUNS times, its standard output into the file OUT and its
# standard error into ERR (the last run's stay there, for the caller to
# compare), and prints the shortest wall time in seconds. A run that fails
# still counts: what it wrote is what the caller checks.

best_time() {
  local runs=$1 out=$2 err=$3
  shift 3
  local i start end t best=""
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >"$out" 2>"$err" || true
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '%d.%06d\n' $((best / 1000000000)) $((best % 1000000000 / 1000))
}
