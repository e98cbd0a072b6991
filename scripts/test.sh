#!/usr/bin/env bash
# Builds kvdbx and runs its checks, with warnings as errors in every build:
# - each fuzz target for a bounded time (clang, build-fuzz);
# - the plain build (GCC, RelWithDebInfo, build): the unit and end-to-end tests under valgrind,
#   and the binary interface against abi/libkvdbx.abi;
# - the library and the tools built with clang (build-clang);
# - the unit tests under ThreadSanitizer (build-tsan);
# - then the whole suite with ctest three times: a Release build (GCC -O3, build-release), the
#   plain build, and a build with AddressSanitizer and UndefinedBehaviorSanitizer that halts on
#   the first error (build-asan).
# Installs what is missing first. JOBS sets the number of parallel jobs (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS
jobs=$JOBS
step() { echo "== $* ($((SECONDS / 60))m$((SECONDS % 60))s)"; }

# Each fuzz target for a bounded time (about a minute in all; FUZZ_SECONDS sets the time per
# target).
step "fuzz targets"
bash scripts/fuzz.sh

# The plain build, which valgrind's runs and the interface check reuse. Valgrind runs the unit and
# end-to-end tests, the C host and the corpus replays; these and the other builds come first, so
# that the suite's own summaries close the output.
step "plain build (GCC, RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVDBX_BUILD_TESTS=ON \
  -DKVDBX_SANITIZE=OFF -DKVDBX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
step "valgrind"
VALGRIND_BUILD=build bash scripts/valgrind.sh
step "binary interface"
bash scripts/abi-check.sh build/src/libkvdbx.so

step "library and tools with clang"
cmake -S . -B build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKVDBX_BUILD_TESTS=OFF -DKVDBX_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"

step "unit tests under ThreadSanitizer"
cmake -S . -B build-tsan -DKVDBX_BUILD_TESTS=ON -DKVDBX_SANITIZE_THREAD=ON \
  -DKVDBX_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target kvdbx_unit_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/kvdbx_unit_tests --gtest_brief=1

step "suite: Release build (GCC -O3)"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKVDBX_BUILD_TESTS=ON \
  -DKVDBX_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"
ctest --test-dir build-release --output-on-failure -j "$jobs"

step "suite: plain build"
ctest --test-dir build --output-on-failure -j "$jobs"

step "suite: AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-asan -DKVDBX_BUILD_TESTS=ON -DKVDBX_SANITIZE=ON -DKVDBX_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitize
step "done"
