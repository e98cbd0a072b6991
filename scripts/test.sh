#!/usr/bin/env bash
# Builds kvdbx and runs its checks: each fuzz target for a bounded time, the unit and end-to-end
# tests under valgrind, then the whole suite twice with ctest: a plain build, and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer that halts on the first error.
# Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# Each fuzz target for a bounded time (about a minute in all; FUZZ_SECONDS sets the time per
# target), then the unit and end-to-end tests, the C host and the corpus replays under valgrind's
# memcheck.
# They run first so that the suite's own summaries close the output.
bash scripts/fuzz.sh
bash scripts/valgrind.sh

cmake -S . -B build -DKVDBX_BUILD_TESTS=ON -DKVDBX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-asan -DKVDBX_BUILD_TESTS=ON -DKVDBX_SANITIZE=ON -DKVDBX_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitize
