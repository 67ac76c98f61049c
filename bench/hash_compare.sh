#!/usr/bin/env bash
# Sets the hashing benchmark against the command-line hashers on the same bytes, in one run:
#   1. hash_input_tool writes the benchmark's 256 MiB of bases to a file and prints this
#      library's digests of it, which must equal those of sha256sum, openssl and b3sum;
#   2. RUNS rounds, each timing sha256sum, openssl dgst -sha256, b3sum --num-threads 1 and cat
#      (the floor: reading the file from the page cache) once and then running hash_bench once,
#      so tools and library meet the same load; the best round of each counts. Times are CPU
#      times (user + system of the tool's process; the benchmark's rates are per CPU second),
#      so a run that only waited for a core on a shared machine does not count against it;
#   3. a table of MB/s (10^6 bytes per second) and the ratios is printed.
# Usage: bench/hash_compare.sh [BUILD_DIR]   (default build-rel; RUNS defaults to 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
runs=${RUNS:-5}
tool="${build}/bench/hash_input_tool"
bench="${build}/bench/hash_bench"
for program in "${tool}" "${bench}"; do
  if [[ ! -x "${program}" ]]; then
    echo "hash_compare: ${program} is missing; build with cmake --build ${build}" >&2
    exit 1
  fi
done
for command in sha256sum openssl b3sum python3; do
  command -v "${command}" >/dev/null || { echo "hash_compare: ${command} not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
input="${work}/bases.raw"
"${tool}" "${input}" >"${work}/ours.txt"
cat "${input}" >/dev/null  # into the page cache

ours_sha256=$(awk '$2 == "sha256" {print $1}' "${work}/ours.txt")
ours_blake3=$(awk '$2 == "blake3" {print $1}' "${work}/ours.txt")
check() {  # name, expected, actual
  if [[ "$2" != "$3" ]]; then
    echo "hash_compare: digest mismatch with $1: ours $2, theirs $3" >&2
    exit 1
  fi
}
check sha256sum "${ours_sha256}" "$(sha256sum "${input}" | awk '{print $1}')"
check openssl "${ours_sha256}" "$(openssl dgst -sha256 -r "${input}" | awk '{print $1}')"
check b3sum "${ours_blake3}" "$(b3sum --num-threads 1 "${input}" | awk '{print $1}')"
echo "digests agree with sha256sum, openssl and b3sum"

python3 - "${input}" "${runs}" "${bench}" "${work}/bench.json" <<'PY'
import json, os, resource, subprocess, sys

path, runs, bench, bench_json = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
size = os.path.getsize(path)

def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

tools = {
    "cat": ["cat", path],
    "sha256sum": ["sha256sum", path],
    "openssl dgst -sha256": ["openssl", "dgst", "-sha256", path],
    "b3sum --num-threads 1": ["b3sum", "--num-threads", "1", path],
}
tool_mbs = {name: 0.0 for name in tools}
ours = {}
for _ in range(runs):
    for name, command in tools.items():
        tool_mbs[name] = max(tool_mbs[name], size / cpu_seconds(command) / 1e6)
    subprocess.run([bench, "--benchmark_out=" + bench_json, "--benchmark_out_format=json"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    for run in json.load(open(bench_json))["benchmarks"]:
        name = run["run_name"]
        ours[name] = max(ours.get(name, 0.0), run["bytes_per_second"] / 1e6)

def show(name, mbs):
    print(f"  {name:<48} {mbs:8.0f} MB/s")

print(f"\ninput: {size} bytes of bases, best of {runs} rounds, "
      f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
print("command-line tools (CPU time of the whole process, file in the page cache):")
for name, mbs in tool_mbs.items():
    show(name, mbs)
print("this library (CPU time, input in memory):")
for name, mbs in ours.items():
    show(name, mbs)

def ratio(label, value):
    print(f"  {label:<64} {value:5.2f}")

sha_portable = ours["BM_Sha256/dispatched:0"]
sha_dispatched = ours["BM_Sha256/dispatched:1"]
blake3 = ours["BM_Blake3/update:0"]
hasher = ours["BM_SequenceHasher/piece:0/portable:0"]
print("ratios (above 1: this library is faster):")
ratio("SHA-256 portable / sha256sum", sha_portable / tool_mbs["sha256sum"])
ratio("SHA-256 dispatched / openssl dgst -sha256", sha_dispatched / tool_mbs["openssl dgst -sha256"])
ratio("BLAKE3 (library, one update) / b3sum --num-threads 1",
      blake3 / tool_mbs["b3sum --num-threads 1"])
both = 1 / (1 / tool_mbs["openssl dgst -sha256"] + 1 / tool_mbs["b3sum --num-threads 1"])
ratio("SequenceHasher (both digests) / openssl then b3sum", hasher / both)
ratio("SequenceHasher, 100-byte updates / one update",
      ours["BM_SequenceHasher/piece:100/portable:0"] / hasher)
PY
