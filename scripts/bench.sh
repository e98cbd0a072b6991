#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them:
# - the listing benchmark over folders of 2,000 to 400,000 entries; extra arguments go to it
#   (e.g. --sizes 2000,20000 --reps 3);
# - the command-line benchmark: `kvdbx ls` of a generated 100,000-entry folder from the local
#   HTTPS test service, without and with a fixed delay per reply (bench/cli_bench.py;
#   CLI_BENCH_ARGS passes it options, e.g. "--reps 5 --delay-ms 50"); then `kvdbx ls --json`
#   and `ls -R` against the same program built with its output filter off
#   (kvdbx_unfiltered_bench), to show what the filter costs.
# `bash scripts/bench.sh cli` runs the command-line benchmark alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKVDBX_BUILD_TESTS=OFF >/dev/null
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}  # JOBS=2 on a shared machine
if [ "${1:-}" = cli ]; then
  shift
  cmake --build build-bench -j "$jobs" --target kvdbx_cli kvdbx_unfiltered_bench
else
  cmake --build build-bench -j "$jobs" --target kvdbx_listing_bench kvdbx_cli kvdbx_unfiltered_bench
  build-bench/bench/kvdbx_listing_bench "$@"
  echo
fi
# shellcheck disable=SC2086 # CLI_BENCH_ARGS is split into words on purpose
unfiltered=build-bench/bench/kvdbx_unfiltered_bench
python3 bench/cli_bench.py --kvdbx build-bench/tools/kvdbx --unfiltered "$unfiltered" \
  ${CLI_BENCH_ARGS:-}
echo
exec python3 bench/tree_bench.py --kvdbx build-bench/tools/kvdbx --unfiltered "$unfiltered"
