#!/usr/bin/env bash
# Installs the dependencies and the package, then shows what the package does on its bundled
# example.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
(cd "${work}" && R CMD build --no-manual "${root}" >/dev/null)
R CMD INSTALL --no-multiarch "${work}"/loomwiseAudit_*.tar.gz >/dev/null
Rscript tools/example.R
