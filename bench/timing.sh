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

# Median of the numbers on standard input, one per line.
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# Wall seconds of a command, its output discarded.
timed() {
  local start end
  start=$(now)
  "$@" > /dev/null
  end=$(now)
  echo "$end - $start" | bc -l
}

# generated DIR ARGS...: DIR holding what graph_gen_tool (in $build) writes with ARGS, made once.
# A marker written last: an interrupted generation is started over, never used.
generated() {
  local dir=$1
  shift
  if [ ! -f "$dir/complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    "${build:?}/bench/graph_gen_tool" --out "$dir" --name pg "$@" > /dev/null
    touch "$dir/complete"
  fi
  echo "$dir"
}

# The floors: every generated haplotype file DIR/pg.sampleH.fa.gz (H = 1..N) inflated once.
floor_zcat() { local d=$1 n=$2; for h in $(seq 1 "$n"); do zcat "$d/pg.sample$h.fa.gz"; done; }
floor_igzip() { local d=$1 n=$2; for h in $(seq 1 "$n"); do igzip -dc "$d/pg.sample$h.fa.gz"; done; }
