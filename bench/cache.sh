#!/usr/bin/env bash
# The cache's benchmark (bench/cache.R) against the installed package in build/rlib; writes
# bench/CACHE_REPORT.md. Run `make install` first.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
R_LIBS=${R_LIBS:-$ROOT/build/rlib} Rscript "$ROOT/bench/cache.R" "$CORPUS/png/real" "$ROOT/bench/CACHE_REPORT.md"
