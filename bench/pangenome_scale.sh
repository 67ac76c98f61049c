#!/usr/bin/env bash
# A human-scale chromosome: HAPLOTYPES (200) haplotypes of about LENGTH (45 Mbp) bases at 10-base
# mean segments (1-19 bases), W walks, 3 haplotypes divergent: 9 Gbp of sources and about 897
# million steps at full size. Generated once (seeded, gzip level 1 to keep generation short, a
# marker written last) under DATA_DIR, never stored in the repository; the same graph also as
# BGZF (`bgzip -@BGZF_THREADS`, its default level). Each audit runs through the R API
# (bench/audit_e2e.R, basic level, call to return), pinned with taskset to the cores of its
# thread count: T threads on the cores CORES<T> (2 on CORES2, 3 on CORES3, 8 on CORES8). Every
# audit follows, in the same round, the physical floor on the same cores (bench/timing.sh,
# floor_physical: `igzip -dc` of the graph and every source in parallel, plus SHA-256 of every
# base at the rate measured then). Rounds alternate floors and audits; the table gives medians
# over ROUNDS (3) rounds, never the best. Wall, CPU (user + system) and peak RSS are GNU time's,
# of the whole R process; "total" is the audit call to its return and the ratio is total/floor;
# the graph and audit stages are the result's run record's (they overlap the sources' indexing).
#
#   bench/pangenome_scale.sh                        # 200 x 45 Mbp in /tmp/loomwise-pangenome
#   HAPLOTYPES=20 LENGTH=4500000 bench/pangenome_scale.sh   # a quick check of the script
#   THREADS="3" GRAPHS="gzip" ROUNDS=1 bench/pangenome_scale.sh
#   CORES3=4-6 bench/pangenome_scale.sh             # other cores (taskset lists)
#
# Segments: LENGTH x 23/150 (6.9 million at 45 Mbp): a site is a shared segment and a bubble of
# two alleles, 19.5 bases of a haplotype on average, each haplotype 1.95 steps a site.
#
# Needs the package installed (R_LIBS as usual), graph_gen_tool built in BUILD (build-bench), igzip
# (isal), bgzip (tabix), openssl, taskset and GNU time. Free space in DATA_DIR is checked first:
# about 1.1 bytes per source base plus 30 per segment (at full size 9.0 Gbp and 897 million steps:
# gzip sources 3.0 GB, gzip graph 2.3 GB, BGZF graph 1.6 GB, the audit's temporary store up to
# about 2.2 GB). Full-size generation took 140 s on the 15-core machine, the BGZF copy 28 s more.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${DATA_DIR:-/tmp/loomwise-pangenome}
build=${BUILD:-build-bench}
rounds=${ROUNDS:-3}
haplotypes=${HAPLOTYPES:-200}
length=${LENGTH:-45000000}
threads_list=${THREADS:-2 3 8}
graphs=${GRAPHS:-gzip bgzf}
bgzf_threads=${BGZF_THREADS:-8}
declare -A cores=([1]=${CORES1:-0} [2]=${CORES2:-0-1} [3]=${CORES3:-0-2} [4]=${CORES4:-0-3}
                  [8]=${CORES8:-0-7})
segments=$((length * 23 / 150))
dir=$data/h${haplotypes}x$length
mkdir -p "$data"

for t in $threads_list; do
  [ -n "${cores[$t]:-}" ] || { echo "no cores for $t threads: set CORES$t" >&2; exit 2; }
  [ "$(cores_in "${cores[$t]}")" = "$t" ] || { echo "CORES$t must list $t cores" >&2; exit 2; }
done

# ---- disk: what the data and the audit's store need, checked before anything is written ---
# Bytes per source base: gzip sources 0.36, gzip graph 0.25 (its segments 15 per segment more),
# the BGZF graph as much again, the audit's store 0.24 (2.4 per step, a step per 10 bases).
bases_estimate=$((haplotypes * length))
need=$((bases_estimate * 24 / 100))
[ -f "$dir/complete" ] || need=$((need + bases_estimate * 61 / 100 + segments * 15))
if [[ " $graphs " == *" bgzf "* ]] && [ ! -f "$dir/bgzf.complete" ]; then
  need=$((need + bases_estimate * 25 / 100 + segments * 15))
fi
avail=$(($(df --output=avail -B1 "$data" | tail -n 1)))
printf "DATA_DIR %s: needs about %.1f GB, %.1f GB free\n" "$data" \
  "$(echo "$need / 10^9" | bc -l)" "$(echo "$avail / 10^9" | bc -l)" >&2
if [ "$avail" -lt "$need" ]; then
  echo "not enough space in $data" >&2
  exit 1
fi

# ---- data ------------------------------------------------------------------------------------
if [ ! -f "$dir/complete" ]; then
  start=$(now)
  generated "$dir" --segments "$segments" --min-length 1 --max-length 19 \
    --haplotypes "$haplotypes" --split-fasta --gzip --level 1 --walks --divergences 3 \
    --seed 11 > /dev/null
  printf "generated in %.0f s\n" "$(echo "$(now) - $start" | bc -l)" >&2
fi
if [[ " $graphs " == *" bgzf "* ]] && [ ! -f "$dir/bgzf.complete" ]; then
  start=$(now)
  igzip -dc "$dir/pg.gfa.gz" | bgzip -@"$bgzf_threads" -c > "$dir/pg.bgzf.gfa.gz"
  touch "$dir/bgzf.complete"
  printf "BGZF copy in %.0f s\n" "$(echo "$(now) - $start" | bc -l)" >&2
fi
bases=$(bases_of "$dir" "$haplotypes")
if [ ! -f "$dir/steps" ] || [ "$dir/steps" -ot "$dir/complete" ]; then
  igzip -dc "$dir/pg.gfa.gz" | grep '^W' | cut -f 7 | tr -cd '<>' | wc -c > "$dir/steps"
fi
steps=$(cat "$dir/steps")
mapfile -t sources < <(sources_of "$dir" "$haplotypes")
printf "data: %s, %s bases, %s steps, %s\n" "$dir" "$bases" "$steps" \
  "$(du -sh "$dir" | cut -f 1)" >&2

graph_file() { if [ "$1" = bgzf ]; then echo "$dir/pg.bgzf.gfa.gz"; else echo "$dir/pg.gfa.gz"; fi; }

# audit GRAPH THREADS: audit_e2e.R's line, then wall s, user s, system s, peak RSS KB (GNU time)
audit() {
  local out
  out=$( { taskset -c "${cores[$2]}" /usr/bin/time -o "$dir/time.txt" -f "%e\t%U\t%S\t%M" \
             Rscript "$here/audit_e2e.R" "$(graph_file "$1")" basic "$2" "$dir" "$haplotypes"; } )
  printf "%s\t%s\n" "$out" "$(tail -n 1 "$dir/time.txt")"
}

declare -A lines floors
for r in $(seq "$rounds"); do
  for g in $graphs; do
    for t in $threads_list; do
      floors[$g:$t]+="$(floor_physical "${cores[$t]}" "$bases" "$(graph_file "$g")" \
                          "${sources[@]}")"$'\n'
      lines[$g:$t]+="$(audit "$g" "$t")"$'\n'
      echo "round $r, $g graph, $t threads done ($(uptime | sed 's/.*load/load/'))" >&2
    done
  done
done

echo "| graph | threads | cores | graph s | audit s | total s | wall s | CPU s | peak RSS MB | inflate s | hash s | floor s | total/floor | divergent |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
declare -A totals
for g in $graphs; do
  for t in $threads_list; do
    col() { printf "%s" "${lines[$g:$t]}" | sed '/^$/d' | cut -f "$1" | median; }
    fcol() { printf "%s" "${floors[$g:$t]}" | sed '/^$/d' | cut -d ' ' -f "$1" | median; }
    cpu=$(printf "%s" "${lines[$g:$t]}" | sed '/^$/d' | awk -F '\t' '{print $10 + $11}' | median)
    total=$(col 1)
    floor=$(fcol 3)
    totals[$g:$t]=$total
    printf "| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.2f | %.2f | %.2f | %.2f | %s |\n" \
      "$g" "$t" "${cores[$t]}" "$(col 3)" "$(col 4)" "$total" "$(col 9)" "$cpu" \
      "$(echo "$(col 12) / 1024" | bc -l)" \
      "$(fcol 1)" "$(fcol 2)" "$floor" "$(echo "$total / $floor" | bc -l)" "$(col 6)"
  done
done
for g in $graphs; do
  if [ -n "${totals[$g:2]:-}" ] && [ -n "${totals[$g:8]:-}" ]; then
    printf "\n%s graph: 8 threads on 8 cores %.2fx faster than 2 threads on 2 cores\n" "$g" \
      "$(echo "${totals[$g:2]} / ${totals[$g:8]}" | bc -l)"
  fi
done
