#!/usr/bin/env bash
# End-to-end audit benchmark on synthetic pangenomes shaped like real ones: haplotypes of about
# 10 Mbp as gzip FASTA sources (one file each, PanSN names) and a gzip GFA whose mean segment
# length is about 5, 20 or 100 bases, with W walks or P paths; 3 haplotypes carry one injected
# divergence each. Every audit runs through the R API (audit_graph(), call to return), pinned
# with taskset: T threads on the cores CORES<T> (1 on CORES1 "0", 2 on CORES2 "0-1"). Beside it,
# the floors measured in the same round on the same cores: `zcat` and `igzip -dc` of all sources
# once, one after another, and the physical floor of T cores (bench/timing.sh, floor_physical:
# `igzip -dc` of the graph and every source in parallel on the T cores, plus SHA-256 of every base
# at the rate measured then). Rounds alternate floors and audits; the table gives medians over
# ROUNDS (3) rounds, never the best. Peak RSS is the whole R process's.
#
#   bench/audit_e2e.sh [DATA_DIR]            # shapes table
#   SCALING=1 bench/audit_e2e.sh [DATA_DIR]  # 5, 10, 20, 40 haplotypes at 20-base segments
#   SHAPES="20 100" bench/audit_e2e.sh       # only these mean segment lengths
#   LIBS="before=LIB_A after=LIB_B" bench/audit_e2e.sh  # two builds, alternating in each round
#   FAIDX=1 bench/audit_e2e.sh [DATA_DIR]    # BGZF copies of the sources with faidx indexes
#   CORES2=4,5 bench/audit_e2e.sh            # other cores (taskset lists)
#   BGZF=1 bench/audit_e2e.sh                # the graph as BGZF (bgzip's output of the same text)
#   WALK_CONFIGS="basic:2" PATHS=0 bench/audit_e2e.sh  # only these LEVEL:THREADS, walks only
#
# FAIDX=1 audits each graph (2 threads) against BGZF copies of its sources (`bgzip`, indexed by
# `samtools faidx`: .fai and .gzi, made once under DIR/faidx); there "igzip s" and "zcat s" are
# those of the indexed copies, the files the audit reads.
#
# Needs the package installed (R_LIBS as usual), the generator built in BUILD (build-bench),
# igzip (Debian isal), openssl, taskset and GNU time; bgzip and samtools for FAIDX=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${1:-/tmp/loomwise-e2e}
build=${BUILD:-build-bench}
rounds=${ROUNDS:-3}
declare -A cores=([1]=${CORES1:-0} [2]=${CORES2:-0-1} [4]=${CORES4:-0-3} [8]=${CORES8:-0-7})
mkdir -p "$data"

# generate NAME SEGMENTS MAX_LENGTH HAPLOTYPES [--walks]
generate() {
  generated "$data/$1" --segments "$2" --min-length 1 --max-length "$3" --haplotypes "$4" \
    --split-fasta --gzip --divergences 3 --seed 7 "${@:5}"
}

# Builds to compare, as LABEL=LIBRARY; by default the one R_LIBS finds, unlabelled.
read -r -a libs <<< "${LIBS:-=${R_LIBS:-}}"

# indexed DIR HAPLOTYPES: DIR/faidx, BGZF copies of DIR's sources with faidx indexes, made once.
indexed() {
  local dir=$1 n=$2
  if [ ! -f "$dir/faidx/complete" ]; then
    rm -rf "$dir/faidx"
    mkdir -p "$dir/faidx"
    for h in $(seq 1 "$n"); do
      igzip -dc "$dir/pg.sample$h.fa.gz" | bgzip -@2 -c > "$dir/faidx/pg.sample$h.fa.gz"
      samtools faidx "$dir/faidx/pg.sample$h.fa.gz"
    done
    touch "$dir/faidx/complete"
  fi
  echo "$dir/faidx"
}

# The graph file of DIR: the generator's gzip, or with BGZF=1 its BGZF copy, made once.
graph_file() {
  if [ "${BGZF:-0}" = 1 ]; then
    [ -f "$1/pg.bgzf.gz" ] || { zcat "$1/pg.gfa.gz" | bgzip -c > "$1/pg.bgzf.tmp" &&
                                  mv "$1/pg.bgzf.tmp" "$1/pg.bgzf.gz"; }
    echo "$1/pg.bgzf.gz"
  else
    echo "$1/pg.gfa.gz"
  fi
}

# audit DIR SOURCES HAPLOTYPES LEVEL THREADS LIBRARY: the R script's line with the peak RSS (MB)
# appended; the graph of DIR (graph_file), the sources in SOURCES.
audit() {
  local out rss
  out=$( { R_LIBS="$6" taskset -c "${cores[$5]}" /usr/bin/time -f "%M" \
             Rscript "$here/audit_e2e.R" "$(graph_file "$1")" "$4" "$5" "$2" "$3" 2> "$2/time.txt"; } )
  rss=$(tail -n 1 "$2/time.txt")
  printf "%s\t%.0f\n" "$out" "$(echo "$rss / 1024" | bc -l)"
}

# bench LABEL DIR SOURCES HAPLOTYPES CONFIG... where CONFIG is LEVEL:THREADS
bench() {
  local label=$1 dir=$2 src=$3 n=$4; shift 4
  local configs=() zc=() ig=() bases files=() one=${cores[1]}
  declare -A phys
  bases=$(bases_of "$dir" "$n")
  mapfile -t files < <(sources_of "$src" "$n")
  for c in "$@"; do for l in "${libs[@]}"; do configs+=("$c:$l"); done; done
  declare -A lines
  for _ in $(seq "$rounds"); do
    zc+=("$(timed taskset -c "$one" bash -c "source '$here/timing.sh'; floor_zcat '$src' $n")")
    ig+=("$(timed taskset -c "$one" bash -c "source '$here/timing.sh'; floor_igzip '$src' $n")")
    for t in $(printf "%s\n" "$@" | cut -d : -f 2 | sort -u); do
      phys[$t]+="$(floor_physical "${cores[$t]}" "$bases" "$(graph_file "$dir")" "${files[@]}" |
                     cut -d ' ' -f 3)"$'\n'
    done
    for c in "${configs[@]}"; do
      IFS=: read -r level threads lib <<< "$c"
      lines[$c]+="$(audit "$dir" "$src" "$n" "$level" "$threads" "${lib#*=}")"$'\n'
    done
  done
  local z i
  z=$(printf "%s\n" "${zc[@]}" | median)
  i=$(printf "%s\n" "${ig[@]}" | median)
  for c in "${configs[@]}"; do
    local col total sources graph auditing rss div level threads lib name f
    IFS=: read -r level threads lib <<< "$c"
    name=${lib%%=*}
    col() { printf "%s" "${lines[$c]}" | sed '/^$/d' | cut -f"$1" | median; }
    total=$(col 1); sources=$(col 2); graph=$(col 3); auditing=$(col 4); div=$(col 6); rss=$(col 9)
    f=$(printf "%s" "${phys[$threads]}" | sed '/^$/d' | median)
    printf "| %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %s |\n" \
      "$label${name:+ ($name)}" "$level" "$threads" "${cores[$threads]}" "$sources" "$graph" \
      "$auditing" "$total" "$z" "$i" "$f" \
      "$(echo "$total / $z" | bc -l)" "$(echo "$total / $i" | bc -l)" \
      "$(echo "$total / $f" | bc -l)" "$rss" "$div"
  done
}

echo "| graph | level | threads | cores | sources s | graph s | audit s | total s | zcat s | igzip s | floor s | total/zcat | total/igzip | total/floor | peak RSS MB | divergent |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
if [ "${SCALING:-0}" = 1 ]; then
  for n in 5 10 20 40; do
    d=$(generate "scale$n" 720000 41 "$n" --walks)
    bench "W, 20 bp, $n x 10 Mbp" "$d" "$d" "$n" basic:2
  done
else
  for shape in "5 3000000 9" "10 1500000 19" "20 720000 41" "100 150000 199"; do
    read -r mean segments max <<< "$shape"
    [[ -z ${SHAPES:-} || " $SHAPES " == *" $mean "* ]] || continue
    read -r -a walk_configs <<< "${WALK_CONFIGS:-basic:2 comprehensive:2 basic:1}"
    for kind in W P; do
      [ "$kind" = W ] || [ "${PATHS:-1}" = 1 ] || continue
      if [ "$kind" = W ]; then d=$(generate "w$mean" "$segments" "$max" 20 --walks)
      else d=$(generate "p$mean" "$segments" "$max" 20); fi
      if [ "${FAIDX:-0}" = 1 ]; then
        bench "$kind, $mean bp, indexed" "$d" "$(indexed "$d" 20)" 20 basic:2
      elif [ "$kind" = W ]; then
        bench "W, $mean bp" "$d" "$d" 20 "${walk_configs[@]}"
      else
        bench "P, $mean bp" "$d" "$d" 20 basic:2
      fi
    done
  done
fi
