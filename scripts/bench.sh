#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs the listing benchmark over folders of 2,000 to
# 400,000 entries. Extra arguments go to the benchmark (e.g. --sizes 2000,20000 --reps 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKVDBX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target kvdbx_listing_bench
exec build-bench/bench/kvdbx_listing_bench "$@"
