#!/usr/bin/env bash
# Builds kvdbx and runs its checks, with warnings as errors in every build:
# - each fuzz target for a bounded time (clang, build-fuzz);
# - the plain build (GCC, RelWithDebInfo, build): the library's units checked from their objects'
#   symbols and their sources' includes for cycles and calls upward (scripts/unit-layers.py), the
#   unit and end-to-end tests under valgrind, and the binary interface against abi/libkvdbx.abi;
# - the library and the tools built with clang (build-clang);
# - the unit tests under ThreadSanitizer (build-tsan);
# - then the whole suite with ctest three times: a Release build (GCC -O3, build-release), the
#   plain build, and a build with AddressSanitizer and UndefinedBehaviorSanitizer that halts on
#   the first error (build-asan).
# Each build is a configure preset of CMakePresets.json (plain, release, asan, tsan, clang, fuzz:
# `cmake --preset asan` gives a contributor the same build). Installs what is missing first.
# JOBS sets the number of parallel jobs (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS
jobs=$JOBS
current_step="set-up"
step() {
  current_step=$*
  echo "== $* ($((SECONDS / 60))m$((SECONDS % 60))s)"
}
# A failure names the step it ended in; the step's own output above it says what failed there.
trap 'status=$?; [ $status -eq 0 ] || echo "== FAILED in step: $current_step (exit $status)" >&2' EXIT

# Each fuzz target for a bounded time (about a minute in all; FUZZ_SECONDS sets the time per
# target).
step "fuzz targets"
bash scripts/fuzz.sh

# The plain build, which valgrind's runs and the interface check reuse. Valgrind runs the unit and
# end-to-end tests, the C host and the corpus replays; these and the other builds come first, so
# that the suite's own summaries close the output.
step "plain build (GCC, RelWithDebInfo)"
cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs"
step "units call only downward"
python3 scripts/unit-layers.py build/src/CMakeFiles/kvdbx_objects.dir
step "valgrind"
VALGRIND_BUILD=build bash scripts/valgrind.sh
step "binary interface"
bash scripts/abi-check.sh build/src/libkvdbx.so

step "library and tools with clang"
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"

step "unit tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target kvdbx_unit_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/kvdbx_unit_tests --gtest_brief=1

step "suite: Release build (GCC -O3)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
# The benchmarks' own programs, which no test runs, are built too, so that they keep building.
if cmake --build --preset release --target help | grep -q kvdbx_unfiltered_bench; then
  cmake --build --preset release -j "$jobs" --target kvdbx_unfiltered_bench
fi
ctest --preset release -j "$jobs"

step "suite: plain build"
ctest --preset plain -j "$jobs"

step "suite: AddressSanitizer and UndefinedBehaviorSanitizer"
# The test preset sets ASAN_OPTIONS and UBSAN_OPTIONS (halt on the first error, leaks included).
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
step "done"
