#!/usr/bin/env bash
# Runs the unit tests (the library's and the command-line host's), the C host, the fuzz replay
# drivers and the end-to-end tests of the curl transport under valgrind's memcheck: any invalid access, use of an uninitialised value, or
# definitely or indirectly lost block fails. Builds them first in build-vg (RelWithDebInfo, no
# sanitizers: valgrind and AddressSanitizer do not mix), or in the build directory VALGRIND_BUILD
# names (scripts/test.sh shares its plain build, which has the same configuration). The
# allocation-failure sweeps are not run here: they replace malloc themselves.
#
# The end-to-end tests need their local HTTPS service: it is started here the way the ctest
# fixture starts it (tests/e2e/e2e_service.py start) and stopped again when the script exits.
# They are left out, with a note, where the curl transport is not built (no libcurl, or
# -DKVDBX_WITH_CURL=OFF).
#
#   bash scripts/valgrind.sh [GTEST_FILTER]
#
# GTEST_FILTER (default: every test) narrows the unit tests, for example 'Parse*'. JOBS sets the
# number of parallel builds and runs (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! command -v valgrind >/dev/null; then
  echo "valgrind: not found (scripts/setup-deps.sh installs it)" >&2
  exit 2
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${VALGRIND_BUILD:-build-vg}
# The plain build's configuration (CMakePresets.json), in the directory chosen here.
cmake --preset plain -B "$build" >/dev/null
# Only what runs here, so that the rest of the tree has no say in it.
targets=(kvdbx kvdbx_unit_tests kvdbx_tool_unit_tests)
[ -f tests/abi/CMakeLists.txt ] && targets+=(kvdbx_abi_c_host)
# The fuzz targets: fuzz/targets.txt, the list the build reads too.
mapfile -t fuzz_targets < <(sed -e 's/#.*//' fuzz/targets.txt | awk 'NF { print $1 }')
for t in "${fuzz_targets[@]}"; do targets+=("fuzz_replay_$t"); done
# The end-to-end program exists where the configuration found libcurl.
e2e=no
if [ -d "$build/tests/e2e/CMakeFiles/kvdbx_e2e_tests.dir" ]; then
  e2e=yes
  targets+=(kvdbx_e2e_tests)
fi
# The curl transport's inflater, where it inflates with libdeflate.
inflate=no
if [ -d "$build/tests/curl_inflate/CMakeFiles/kvdbx_curl_inflate_tests.dir" ]; then
  inflate=yes
  targets+=(kvdbx_curl_inflate_tests)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

filter=${1:-*}
logs=$(mktemp -d "${TMPDIR:-/tmp}/kvdbx-valgrind.XXXXXX")
# memcheck's own exit code when it found something, distinct from a program's failure (a failing
# unit test exits with 1), so that the two are told apart below.
memcheck_exit=99
vg=(valgrind --tool=memcheck --error-exitcode=$memcheck_exit --leak-check=full
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
    --track-origins=yes --num-callers=30)
# Reports from outside the project's code, each explained in the file.
[ -f scripts/valgrind.supp ] && vg+=(--suppressions="$root/scripts/valgrind.supp")

# The runs: a name and a command line each.
runs=()
runs+=("unit_tests|$build/tests/kvdbx_unit_tests --gtest_filter=$filter --gtest_brief=1")
# The command-line host's own rules (options, retry policy, rerouting, rendering, ...).
runs+=("tool_unit_tests|$build/tests/tool/kvdbx_tool_unit_tests --gtest_filter=$filter --gtest_brief=1")
if [ -x "$build/tests/abi/kvdbx_abi_c_host" ]; then
  runs+=("abi_c_host|$build/tests/abi/kvdbx_abi_c_host $build/src/libkvdbx.so")
fi
for t in "${fuzz_targets[@]}"; do
  runs+=("fuzz_replay_$t|$build/fuzz/fuzz_replay_$t")
done
if [ "$inflate" = yes ]; then
  runs+=("curl_inflate_tests|$build/tests/curl_inflate/kvdbx_curl_inflate_tests --gtest_brief=1")
fi

if [ "$e2e" = yes ]; then
  for tool in python3 openssl; do
    if ! command -v "$tool" >/dev/null; then
      echo "valgrind: $tool not found, which the end-to-end tests' service needs" \
           "(scripts/setup-deps.sh installs it)" >&2
      exit 2
    fi
  done
  service_dir=$root/$build/tests/e2e/service
  export KVDBX_E2E_DIR=$service_dir
  python3 tests/e2e/e2e_service.py start --dir "$service_dir" --openssl "$(command -v openssl)" \
    >"$logs/e2e_service.out"
  trap 'python3 "$root/tests/e2e/e2e_service.py" stop --dir "$service_dir" >/dev/null 2>&1 || true' EXIT
  # The longest run: first, so that the others go alongside it.
  runs=("e2e_tests|$build/tests/e2e/kvdbx_e2e_tests --gtest_brief=1" "${runs[@]}")
else
  echo "valgrind: e2e_tests: not built (no curl transport in this configuration), left out"
fi

# Each run is a process of its own; they go side by side. A failed run says which of two things
# happened: memcheck found an error in it (its report follows), or the program itself failed
# under valgrind (its failing tests, or its exit status, and the end of its output follow). Its
# one-line verdict also goes to $logs/NAME.verdict for the summary at the end.
run_one() {
  local name=${1%%|*} cmd=${1#*|}
  local start=$SECONDS status=0
  set -f  # the command line is split into words, never globbed
  # shellcheck disable=SC2086
  "${vg[@]}" --log-file="$logs/$name.vg" $cmd >"$logs/$name.out" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    echo "valgrind: $name: clean ($((SECONDS - start))s)"
    return 0
  fi
  local failed_tests  # GoogleTest's "[  FAILED  ] Suite.Name ..." lines
  failed_tests=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\.[^ ,]*\).*/\1/p' "$logs/$name.out" | sort -u)
  if [ $status -eq $memcheck_exit ]; then
    echo "memcheck errors in $name${failed_tests:+; failed tests too: $(echo $failed_tests)}" \
      > "$logs/$name.verdict"
    echo "valgrind: $name: FAILED: memcheck found errors; its report ($logs/$name.vg):"
    grep -E '^==[0-9]+==' "$logs/$name.vg" | head -n 80
  elif [ -n "$failed_tests" ]; then
    echo "$name: tests failed under valgrind (no memcheck error): $(echo $failed_tests)" \
      > "$logs/$name.verdict"
    echo "valgrind: $name: FAILED: its tests failed, memcheck found no error:" $failed_tests
  else
    echo "$name: the program failed under valgrind (exit $status, no memcheck error)" \
      > "$logs/$name.verdict"
    echo "valgrind: $name: FAILED: the program exited with $status (memcheck found no error);" \
         "valgrind's log: $logs/$name.vg"
    grep -E '^==[0-9]+== (Process terminating|  ?at |Invalid|Conditional)' "$logs/$name.vg" \
      | head -n 20 || true
  fi
  echo "valgrind: $name: the end of its output ($logs/$name.out):"
  tail -n 30 "$logs/$name.out"
  return 1
}
status=0
pids=()
names=()
for r in "${runs[@]}"; do
  run_one "$r" > "$logs/${r%%|*}.summary" 2>&1 &
  pids+=($!)
  names+=("${r%%|*}")
  # At most $jobs valgrind processes at once.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
  cat "$logs/${names[$i]}.summary"
done

if [ $status -ne 0 ]; then
  for n in "${names[@]}"; do
    [ -f "$logs/$n.verdict" ] && echo "valgrind: FAILED: $(cat "$logs/$n.verdict")" >&2
  done
  echo "valgrind: logs kept in $logs" >&2
  exit 1
fi
rm -rf "$logs"
