# Shared by the benchmark scripts (sourced, not run).

now() { date +%s.%N; }

# Best wall time of RUNS (default 5) runs of a shell command, in seconds.
best_wall_time() {
  local best=""
  for _ in $(seq "${RUNS:-5}"); do
    local start end
    start=$(now)
    eval "$1" > /dev/null
    end=$(now)
    best=$(echo "$start $end ${best:-1e9}" | awk '{t=$2-$1; print (t<$3)?t:$3}')
  done
  echo "$best"
}
