#!/usr/bin/env bash
# Builds kvdbx and runs its test suite twice: a plain build, then a build with AddressSanitizer
# and UndefinedBehaviorSanitizer that halts on the first error. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DKVDBX_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-asan -DKVDBX_BUILD_TESTS=ON -DKVDBX_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitize
