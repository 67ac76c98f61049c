#!/usr/bin/env bash
# End-to-end audit benchmark on synthetic pangenomes shaped like real ones: haplotypes of about
# 10 Mbp as gzip FASTA sources (one file each, PanSN names) and a gzip GFA whose mean segment
# length is about 5, 20 or 100 bases, with W walks or P paths; 3 haplotypes carry one injected
# divergence each. Every audit runs through the R API (audit_graph(), call to return), beside
# the floors measured in the same round: `zcat` and `igzip -dc` of all sources once. Rounds
# alternate floors and audits; the table gives medians over ROUNDS (3) rounds, never the best.
# Peak RSS is the whole R process's.
#
#   bench/audit_e2e.sh [DATA_DIR]            # shapes table
#   SCALING=1 bench/audit_e2e.sh [DATA_DIR]  # 5, 10, 20, 40 haplotypes at 20-base segments
#   SHAPES="20 100" bench/audit_e2e.sh       # only these mean segment lengths
#   LIBS="before=LIB_A after=LIB_B" bench/audit_e2e.sh  # two builds, alternating in each round
#   BGZF=1 bench/audit_e2e.sh                # the graph as BGZF (bgzip's output of the same text)
#   WALK_CONFIGS="basic:2" PATHS=0 bench/audit_e2e.sh  # only these LEVEL:THREADS, walks only
#   INDEXED=1 bench/audit_e2e.sh             # 20-base W graph, sources BGZF with faidx indexes
#
# Needs the package installed (R_LIBS as usual), the generator built in BUILD (build-bench),
# igzip (Debian isal) and GNU time; INDEXED=1 also bgzip and samtools.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${1:-/tmp/loomwise-e2e}
build=${BUILD:-build-bench}
rounds=${ROUNDS:-3}
mkdir -p "$data"

# generate NAME SEGMENTS MAX_LENGTH HAPLOTYPES [--walks]
generate() {
  generated "$data/$1" --segments "$2" --min-length 1 --max-length "$3" --haplotypes "$4" \
    --split-fasta --gzip --divergences 3 --seed 7 "${@:5}"
}

# Builds to compare, as LABEL=LIBRARY; by default the one R_LIBS finds, unlabelled.
read -r -a libs <<< "${LIBS:-=${R_LIBS:-}}"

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

# audit DIR HAPLOTYPES LEVEL THREADS LIBRARY: the R script's line with the peak RSS (MB) appended
audit() {
  local out rss
  out=$( { R_LIBS="$5" /usr/bin/time -f "%M" \
             Rscript "$here/audit_e2e.R" "$(graph_file "$1")" "$3" "$4" "$1" "$2" 2> "$1/time.txt"; } )
  rss=$(tail -n 1 "$1/time.txt")
  printf "%s\t%.0f\n" "$out" "$(echo "$rss / 1024" | bc -l)"
}

# bench LABEL DIR HAPLOTYPES CONFIG... where CONFIG is LEVEL:THREADS
bench() {
  local label=$1 dir=$2 n=$3; shift 3
  local configs=() zc=() ig=()
  for c in "$@"; do for l in "${libs[@]}"; do configs+=("$c:$l"); done; done
  declare -A lines
  for _ in $(seq "$rounds"); do
    zc+=("$(timed floor_zcat "$dir" "$n")")
    ig+=("$(timed floor_igzip "$dir" "$n")")
    for c in "${configs[@]}"; do
      IFS=: read -r level threads lib <<< "$c"
      lines[$c]+="$(audit "$dir" "$n" "$level" "$threads" "${lib#*=}")"$'\n'
    done
  done
  local z i
  z=$(printf "%s\n" "${zc[@]}" | median)
  i=$(printf "%s\n" "${ig[@]}" | median)
  for c in "${configs[@]}"; do
    local col total sources graph auditing rss div level threads lib name
    IFS=: read -r level threads lib <<< "$c"
    name=${lib%%=*}
    col() { printf "%s" "${lines[$c]}" | sed '/^$/d' | cut -f"$1" | median; }
    total=$(col 1); sources=$(col 2); graph=$(col 3); auditing=$(col 4); div=$(col 6); rss=$(col 9)
    printf "| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %s |\n" \
      "$label${name:+ ($name)}" "$level" "$threads" "$sources" "$graph" "$auditing" "$total" \
      "$z" "$i" \
      "$(echo "$total / $z" | bc -l)" "$(echo "$total / $i" | bc -l)" "$rss" "$div"
  done
}

echo "| graph | level | threads | sources s | graph s | audit s | total s | zcat s | igzip s | total/zcat | total/igzip | peak RSS MB | divergent |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
# indexed DIR HAPLOTYPES: DIR's graph beside its sources recompressed as BGZF, each with its
# faidx index, in DIR-indexed (made once).
indexed() {
  local to="$1-indexed"
  if [ ! -f "$to/complete" ]; then
    rm -rf "$to" && mkdir -p "$to" && ln -s "$1/pg.gfa.gz" "$to/pg.gfa.gz"
    for h in $(seq 1 "$2"); do
      zcat "$1/pg.sample$h.fa.gz" | bgzip -c > "$to/pg.sample$h.fa.gz"
      samtools faidx "$to/pg.sample$h.fa.gz"
    done
    touch "$to/complete"
  fi
  echo "$to"
}

if [ "${INDEXED:-0}" = 1 ]; then
  d=$(indexed "$(generate w20 720000 41 20 --walks)" 20)
  bench "W, 20 bp, indexed" "$d" 20 basic:2 basic:1
elif [ "${SCALING:-0}" = 1 ]; then
  for n in 5 10 20 40; do
    d=$(generate "scale$n" 720000 41 "$n" --walks)
    bench "W, 20 bp, $n x 10 Mbp" "$d" "$n" basic:2
  done
else
  for shape in "5 3000000 9" "10 1500000 19" "20 720000 41" "100 150000 199"; do
    read -r mean segments max <<< "$shape"
    [[ -z ${SHAPES:-} || " $SHAPES " == *" $mean "* ]] || continue
    d=$(generate "w$mean" "$segments" "$max" 20 --walks)
    read -r -a walk_configs <<< "${WALK_CONFIGS:-basic:2 comprehensive:2 basic:1}"
    bench "W, $mean bp" "$d" 20 "${walk_configs[@]}"
    [ "${PATHS:-1}" = 1 ] || continue
    d=$(generate "p$mean" "$segments" "$max" 20)
    bench "P, $mean bp" "$d" 20 basic:2
  done
fi
