#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer, the library's objects instrumented too) in build-fuzz and runs each for a bounded
# time over its seed corpus.
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS (or the environment variable FUZZ_SECONDS) is the time per target, 8 by default, so
# that the whole set takes about a minute; TARGETs (names of fuzz/targets.txt) pick some of them.
# New inputs go to a fresh temporary corpus, never into fuzz/corpus/. A crash, a leak, a timeout
# or a failed check stops that target; the script then exits non-zero and prints the artifact
# (the input that caused it), which belongs in fuzz/corpus/<target>/ once the fault is fixed.
# The targets that read JSON are also seeded from the JSON parsing conformance suite where it is
# beside the checkout (KVDBX_TESTDATA_DIR, by default ../shared/testdata); KVDBX_REQUIRE_TESTDATA=1
# makes its absence a failure. FUZZ_KEEP=1 keeps the temporary directory (new inputs, logs) after
# a clean run too; JOBS sets the number of parallel build jobs (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-${FUZZ_SECONDS:-8}}
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
# The targets and which of them read JSON: fuzz/targets.txt, the list the build reads too.
all_targets=()
json_targets=" "
while read -r name tag; do
  all_targets+=("$name")
  [ "$tag" = json ] && json_targets+="$name "
done < <(sed -e 's/#.*//' fuzz/targets.txt | awk 'NF')
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: no target '$t' (see fuzz/targets.txt)" >&2; exit 2; }
done

for tool in clang clang++; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz: $tool not found (scripts/setup-deps.sh installs it)" >&2
    exit 2
  fi
done

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-fuzz  # the fuzz preset's directory (CMakePresets.json), flags and all
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

# The JSON parsing conformance suite seeds the targets that read JSON. It lives beside the
# checkout, not in it: where it is missing those targets run on their own corpus, with a line
# saying so, unless KVDBX_REQUIRE_TESTDATA is set (CI sets it), which makes that a failure.
suite=${KVDBX_TESTDATA_DIR:-$root/../shared/testdata}/json-test-suite/test_parsing
needs_suite=no
for t in "${targets[@]}"; do [[ "$json_targets" == *" $t "* ]] && needs_suite=yes; done
if [ "$needs_suite" = yes ] && [ ! -d "$suite" ]; then
  missing="JSON conformance suite missing: $suite (the test_parsing folder of JSONTestSuite,"
  missing+=" https://github.com/nst/JSONTestSuite: put it there, or set KVDBX_TESTDATA_DIR to the"
  missing+=" directory holding json-test-suite/test_parsing)"
  if [ -n "${KVDBX_REQUIRE_TESTDATA:-}" ] && [ "${KVDBX_REQUIRE_TESTDATA}" != 0 ]; then
    echo "fuzz: $missing; KVDBX_REQUIRE_TESTDATA is set, so it must be there" >&2
    exit 2
  fi
  echo "fuzz: skipped seeding from the suite: $missing"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvdbx-fuzz.XXXXXX")
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
unset LSAN_OPTIONS

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  seeds=("fuzz/corpus/$t")
  if [[ "$json_targets" == *" $t "* ]] && [ -d "$suite" ]; then seeds+=("$suite"); fi
  log="$work/$t.log"
  # A target's own dictionary when it has one (fuzz/<target>.dict), else the JSON tokens.
  dict=fuzz/json.dict
  [ -f "fuzz/$t.dict" ] && dict=fuzz/$t.dict
  # The first directory receives the new inputs; the seed directories are only read.
  if "$build/fuzz/fuzz_$t" "$work/corpus/$t" "${seeds[@]}" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
       -dict="$dict" -artifact_prefix="$work/artifacts/$t/" -print_final_stats=1 \
       >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 || true)
    echo "fuzz: $t: ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}, no findings"
  else
    failed+=("$t")
    echo "fuzz: $t: FAILED; the end of its log ($log):" >&2
    tail -n 60 "$log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo >&2
  echo "fuzz: findings in: ${failed[*]}" >&2
  for t in "${failed[@]}"; do
    for a in "$work/artifacts/$t"/*; do
      [ -e "$a" ] && echo "fuzz: artifact: $a (replay: $build/fuzz/fuzz_$t $a)" >&2
    done
  done
  echo "fuzz: logs and new inputs kept in $work" >&2
  exit 1
fi
if [ "${FUZZ_KEEP:-0}" = 1 ]; then
  echo "fuzz: new inputs and logs in $work"
else
  rm -rf "$work"
fi
