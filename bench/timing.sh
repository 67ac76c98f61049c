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

# ---- The physical floor on N cores ---------------------------------------------------------------
# No audit can take less than inflating every input once and hashing every base once. On the N
# cores of a taskset list CORES:
#
#   floor   = inflate + hash
#   inflate = wall time of `igzip -dc` of the graph and of every source, N at a time (xargs -P N),
#             pinned to CORES, the files started in the order given (largest first)
#   hash    = BASES / (N x R), R the bytes per second of SHA-256 on one core of CORES (the first),
#             measured in the same call: `openssl speed -evp sha256` on 16 KiB buffers in memory for
#             a second, the size the audit's hasher is handed; every base hashed once, spread
#             evenly over the N cores
#
# floor_physical CORES BASES FILE... prints "inflate_s hash_s floor_s". Hashing a file from the
# page cache (`openssl dgst -sha256`) runs about 25% slower here, the reads included: a floor is
# the least an audit could take, so the rate in memory.

# The number of cores in a taskset list ("0-2" and "0,1,2" are 3).
cores_in() { taskset -c "$1" nproc; }

# The first core of a taskset list.
first_core() { local c=${1%%,*}; echo "${c%%-*}"; }

# sha256_rate CORE: bytes per second of SHA-256 on CORE (OpenSSL, 16 KiB buffers, one second).
sha256_rate() {
  taskset -c "$1" openssl speed -mr -evp sha256 -bytes 16384 -seconds 1 2> /dev/null |
    awk -F: '$1 == "+F" { print $4 }'
}

# inflate_parallel CORES FILE...: `igzip -dc` of every FILE, as many at a time as CORES has cores.
inflate_parallel() {
  local cores=$1
  shift
  printf '%s\n' "$@" | taskset -c "$cores" xargs -d '\n' -n 1 -P "$(cores_in "$cores")" igzip -dc
}

floor_physical() {
  local cores=$1 bases=$2
  shift 2
  local inflate rate hash
  inflate=$(timed inflate_parallel "$cores" "$@")
  rate=$(sha256_rate "$(first_core "$cores")")
  hash=$(echo "$bases / ($(cores_in "$cores") * $rate)" | bc -l)
  printf "%.3f %.3f %.3f\n" "$inflate" "$hash" "$(echo "$inflate + $hash" | bc -l)"
}

# bases_of DIR N: the bases in the generated sources DIR/pg.sampleH.fa.gz (H = 1..N), counted once
# and kept in DIR/bases (after the generation's marker, so a new generation counts again).
bases_of() {
  local d=$1 n=$2
  if [ ! -f "$d/bases" ] || [ "$d/bases" -ot "$d/complete" ]; then
    for h in $(seq 1 "$n"); do igzip -dc "$d/pg.sample$h.fa.gz"; done |
      grep -v '^>' | tr -d '\n' | wc -c > "$d/bases.part"
    mv "$d/bases.part" "$d/bases"
  fi
  cat "$d/bases"
}

# sources_of DIR N: the generated sources' paths, one argument each.
sources_of() { local d=$1 n=$2; for h in $(seq 1 "$n"); do echo "$d/pg.sample$h.fa.gz"; done; }
