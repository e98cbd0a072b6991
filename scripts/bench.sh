#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them:
# - the listing benchmark over folders of 2,000 to 400,000 entries; extra arguments go to it
#   (e.g. --sizes 2000,20000 --reps 3);
# - the hashing benchmark: SHA-256 and the content hash in MB/s, with each implementation;
# - the inflate benchmark: one gzip-compressed listing page inflated by the curl transport's
#   inflater (libdeflate) and by zlib's streaming inflate (libcurl's way), where it is built;
# - the command-line benchmark: `kvdbx ls` of a generated 100,000-entry folder from the local
#   HTTPS test service, without and with a fixed delay per reply, the page chain alone (the
#   library and the curl transport, nothing printed) with the delay, and a 1 GiB `kvdbx get`
#   against curl (bench/cli_bench.py; CLI_BENCH_ARGS passes it options, e.g. "--reps 5
#   --delay-ms 20"); then the same for a recursive listing of a tree (bench/tree_bench.py).
#   Then `kvdbx ls --json` and `ls -R` against the same program built with its output filter off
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
  cmake --build build-bench -j "$jobs" --target kvdbx_cli kvdbx_chain_bench kvdbx_unfiltered_bench
else
  cmake --build build-bench -j "$jobs" --target kvdbx_listing_bench kvdbx_hash_bench kvdbx_cli \
    kvdbx_chain_bench kvdbx_unfiltered_bench
  build-bench/bench/kvdbx_listing_bench "$@"
  echo
  build-bench/bench/kvdbx_hash_bench
  echo
  if cmake --build build-bench --target help | grep -q kvdbx_inflate_bench; then
    cmake --build build-bench -j "$jobs" --target kvdbx_inflate_bench
    build-bench/bench/kvdbx_inflate_bench --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true
    echo
  fi
fi
# shellcheck disable=SC2086 # CLI_BENCH_ARGS is split into words on purpose
unfiltered=build-bench/bench/kvdbx_unfiltered_bench
chain=build-bench/bench/kvdbx_chain_bench
python3 bench/cli_bench.py --kvdbx build-bench/tools/kvdbx --chain "$chain" --unfiltered "$unfiltered" \
  ${CLI_BENCH_ARGS:-}
echo
exec python3 bench/tree_bench.py --kvdbx build-bench/tools/kvdbx --chain "$chain" \
  --unfiltered "$unfiltered"
