#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each in turn for SECONDS_PER_HARNESS seconds (default 60).
#
#   tools/fuzz.sh [SECONDS_PER_HARNESS] [HARNESS...]
#
# Each harness grows its own corpus in build-fuzz/corpus/NAME, seeded every run from
# tests/fixtures and tests/fuzz/seeds. An input that crashes, hangs (more than 10 s), runs out
# of memory or breaks a harness's expectation is kept in build-fuzz/findings/, named after its
# harness; reproduce it with build-fuzz/tests/fuzz/NAME_fuzz FILE. Exits non-zero when any
# harness found something; prints the executions of every harness at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
if ! [[ ${seconds} =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: tools/fuzz.sh [SECONDS_PER_HARNESS] [HARNESS...]" >&2
  exit 2
fi
all=(gfa_reader fasta_reader engine source_audit source_index)
if (($#)); then harnesses=("$@"); else harnesses=("${all[@]}"); fi
for h in "${harnesses[@]}"; do
  [[ " ${all[*]} " == *" ${h} "* ]] || { echo "fuzz: unknown harness ${h} (${all[*]})" >&2; exit 2; }
done

build=${root}/build-fuzz
cmake -S . -B "${build}" -DLOOMWISE_FUZZ=ON -DLOOMWISE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("${h}_fuzz"); done
cmake --build "${build}" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >/dev/null

# The harnesses keep their files in a directory of their own under TMPDIR; a harness stopped by
# a finding cannot remove it, so all of them run under this one, removed on the way out.
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
findings=${build}/findings
mkdir -p "${findings}"

seed() {  # harness, corpus directory
  local files=()
  case $1 in
    gfa_reader | engine) files=(tests/fixtures/gfa/*.gfa tests/fuzz/seeds/*.gfa) ;;
    fasta_reader) files=(tests/fixtures/fasta/*.fa tests/fuzz/seeds/*.fa) ;;
    source_audit) files=(tests/fuzz/seeds/source_audit.fa tests/fixtures/fasta/*.fa) ;;
    source_index) files=(tests/fuzz/seeds/source_index/*) ;;
  esac
  local f
  for f in "${files[@]}"; do
    cp "${f}" "$2/seed-$(basename "$(dirname "${f}")")-$(basename "${f}")"
  done
}

status=0
summary=()
for h in "${harnesses[@]}"; do
  corpus=${build}/corpus/${h}
  mkdir -p "${corpus}" "${work}/tmp-${h}"
  seed "${h}" "${corpus}"
  log=${work}/${h}.log
  echo "== fuzz ${h}: ${seconds} s"
  rc=0
  TMPDIR=${work}/tmp-${h} \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_abort=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${build}/tests/fuzz/${h}_fuzz" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="${findings}/${h}-" "${corpus}" >"${log}" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -1)
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "${log}" | tail -1)
  if ((rc != 0)); then
    status=1
    grep -E "FUZZ FINDING|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error|Test unit written" \
      "${log}" | head -20 >&2 || true
    cp "${log}" "${findings}/${h}.log"
    summary+=("${h}: FINDING after ${execs:-?} executions (log: ${findings}/${h}.log)")
  else
    summary+=("${h}: ${execs:-?} executions, slowest input ${slowest:-?} s, no finding")
  fi
done
echo "== fuzz summary (${seconds} s per harness)"
printf '%s\n' "${summary[@]}"
exit "${status}"
