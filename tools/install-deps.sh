#!/usr/bin/env bash
# Installs everything the package, its tests and its benchmarks need on Debian 12 (as root).
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  r-base-dev r-cran-rcpp r-cran-testthat
  r-cran-cli r-cran-rlang r-cran-jsonlite r-cran-optparse r-cran-future r-cran-future.apply r-cran-parallelly r-cran-progressr
  r-cran-future.batchtools slurm-wlm munge psmisc   # tools/slurm-check.sh: a one-node SLURM
  libisal-dev zlib1g-dev librust-blake3-dev libhts-dev libwfa2-dev pkg-config
  tabix   # bgzip, for the indexed-source fixtures of the tests
  samtools bcftools   # real clients of the indexes and the VCF the tests write
  cmake make g++ libgtest-dev libbenchmark-dev
  r-cran-knitr r-cran-rmarkdown pandoc
  qpdf devscripts   # R CMD check --as-cran: qpdf sizes any PDF, checkbashisms reads configure
  clang libfuzzer-14-dev
  multiqc   # a client of our outputs: test-multiqc.R reads --multiqc files with it (skips without)
)
# Tools the benchmarks compare against; not needed by the package or the tests.
if [[ "${LOOMWISE_BENCH_DEPS:-0}" == 1 ]]; then
  packages+=(b3sum openssl hyperfine bc python3 isal time samtools)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: these Debian packages are missing and need root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
