#!/usr/bin/env bash
# Installs the dependencies, then runs every test: the C++ engine suite (plain, under
# AddressSanitizer + UndefinedBehaviorSanitizer, and its threaded suites under
# ThreadSanitizer), a short run of every fuzz harness, the R tests against the installed
# package, R CMD check --as-cran of the built tarball, and the SLURM check (tools/slurm-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
run_prefix=()
build_and_test() {  # name, ctest arguments..., -- cmake arguments...
  local name=$1; shift
  local ctest_args=()
  while (($#)) && [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
  shift || true
  echo "== C++ tests: ${name}"
  cmake -S . -B "build-${name}" -DLOOMWISE_WERROR=ON -DLOOMWISE_BENCH=OFF "$@" >/dev/null
  cmake --build "build-${name}" -j "${jobs}"
  (cd "build-${name}" && "${run_prefix[@]}" ctest --output-on-failure -j "${jobs}" "${ctest_args[@]}")
}

build_and_test release -LE threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The zlib inflate that builds without ISA-L use: the suites that read files.
build_and_test zlib -LE threads -R 'LineReader|GfaReader|SourceIndex|InputFaults|Engine' \
  -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOOMWISE_FORCE_ZLIB=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test asan-ubsan -LE threads -- -DCMAKE_BUILD_TYPE=Debug -DLOOMWISE_SANITIZE=address,undefined
# ThreadSanitizer cannot map its shadow memory under the address randomisation of some kernels;
# setarch -R runs the tests without it.
if setarch "$(uname -m)" -R true 2>/dev/null; then run_prefix=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build_and_test tsan -L threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOOMWISE_SANITIZE=thread
run_prefix=()

# A fixed, short time per harness keeps the run bounded; tools/fuzz.sh runs longer on request.
echo "== fuzz harnesses"
bash tools/fuzz.sh "${LOOMWISE_FUZZ_SECONDS:-60}"

echo "== R tests"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
(cd "${work}" && R CMD build --no-manual "${root}" >/dev/null)
R CMD INSTALL --no-multiarch "${work}"/loomwiseAudit_*.tar.gz >/dev/null
(cd tests/testthat && Rscript -e '
  options(warn = 1)
  testthat::test_dir(".", package = "loomwiseAudit", load_package = "installed",
                     reporter = "summary",
                     stop_on_failure = TRUE)')

# The built tarball as CRAN would check it, tests and vignette included (without the PDF manual,
# which needs LaTeX; and without the checks that need the network). A WARNING fails as an ERROR.
echo "== R CMD check --as-cran --no-manual"
check_start=$SECONDS
(cd "${work}" && _R_CHECK_CRAN_INCOMING_REMOTE_=false \
  R CMD check --as-cran --no-manual loomwiseAudit_*.tar.gz >/dev/null) || true
check_log="${work}/loomwiseAudit.Rcheck/00check.log"
grep -E '^\* .*\.\.\. *(NOTE|WARNING|ERROR)' -A 6 "${check_log}" || true
status=$(grep '^Status:' "${check_log}" || echo "Status: no result")
echo "R CMD check: ${status} ($((SECONDS - check_start)) s)"
if [[ ${status} == *ERROR* || ${status} == *WARNING* || ${status} == "Status: no result" ]]; then
  tail -n 40 "${work}"/loomwiseAudit.Rcheck/tests/testthat.Rout.fail 2>/dev/null || true
  exit 1
fi

echo "== SLURM: the documented cluster examples through a one-node cluster on this machine"
bash tools/slurm-check.sh
echo "== all tests passed"
