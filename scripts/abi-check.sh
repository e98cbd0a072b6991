#!/usr/bin/env bash
# Holds the binary interface of libkvdbx.so to its baseline, abi/libkvdbx.abi, with libabigail:
# abidw describes the built library (its exported functions and every type they reach, the
# shared records included) and abidiff compares that description with the baseline.
#
#   bash scripts/abi-check.sh [--update] [LIBRARY]
#
# LIBRARY is a libkvdbx.so built with debug info (-g: the RelWithDebInfo and Debug build types);
# without it, the library alone is built in build-abi (RelWithDebInfo) and checked.
#
# The check passes when the only differences are additions, which it lists; a removed or changed
# symbol, a function whose type changed, or a record whose size or layout changed fails it, with
# abidiff's report. --update writes the library's description over the baseline instead: do that
# in the commit that adds a function, so that the addition shows in the baseline's diff.
#
# The description leaves out what depends on the machine or the build directory (paths, source
# locations, the libraries the library needs) and names its types by hash, so that the same
# interface always gives the same file and an addition gives a small diff.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$root/abi/libkvdbx.abi

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
if [ $# -gt 1 ] || [[ "${1:-}" == -* ]]; then
  echo "usage: bash scripts/abi-check.sh [--update] [LIBRARY]" >&2
  exit 2
fi

for tool in abidw abidiff readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "abi: $tool not found (scripts/setup-deps.sh installs it)" >&2
    exit 2
  fi
done

lib=${1:-}
if [ -z "$lib" ]; then
  cd "$root"
  jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
  cmake -S . -B build-abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVDBX_BUILD_TESTS=OFF \
    -DKVDBX_BUILD_EXAMPLES=OFF -DKVDBX_WITH_CURL=OFF -DKVDBX_SANITIZE=OFF \
    -DKVDBX_SANITIZE_THREAD=OFF >/dev/null
  cmake --build build-abi -j "$jobs" --target kvdbx >/dev/null
  lib=$root/build-abi/src/libkvdbx.so
fi
if [ ! -f "$lib" ]; then
  echo "abi: no library at $lib" >&2
  exit 2
fi
if ! readelf -S --wide "$lib" | grep -q '\.debug_info'; then
  echo "abi: $lib has no debug info; build it with -g (the RelWithDebInfo build type)" >&2
  exit 2
fi

# The library's description on standard output. abidw names each translation unit by the path
# the compiler was given, which is absolute; the source tree's own prefix is taken off.
describe() {
  abidw --headers-dir "$root/include" --drop-private-types --exported-interfaces-only \
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --drop-undefined-syms \
    --type-id-style hash "$1" \
    | sed "s|path='$root/|path='|"
}

if [ $update -eq 1 ]; then
  describe "$lib" >"$baseline.new"
  mv "$baseline.new" "$baseline"
  echo "abi: baseline written to ${baseline#"$root"/}" \
       "($(grep -c '<elf-symbol ' "$baseline") function symbols)"
  exit 0
fi
if [ ! -f "$baseline" ]; then
  echo "abi: no baseline at $baseline (bash scripts/abi-check.sh --update writes it)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvdbx-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT
describe "$lib" >"$work/current.abi"

# abidiff's exit status is a bit set: 1 an error, 2 a usage error, 4 some change, 8 an
# incompatible change. Additions alone give 4; with --no-added-syms they are left out of the
# comparison, so that any status but 0 there is a change that is not an addition.
set +e
abidiff "$baseline" "$work/current.abi" >"$work/report.txt" 2>&1
full=$?
abidiff --no-added-syms "$baseline" "$work/current.abi" >"$work/changes.txt" 2>&1
changes=$?
set -e

if [ $((full & 3)) -ne 0 ] || [ $((changes & 3)) -ne 0 ]; then
  echo "abi: abidiff failed:" >&2
  cat "$work/report.txt" "$work/changes.txt" >&2
  exit 2
fi
if [ $changes -ne 0 ]; then
  echo "abi: $lib breaks the interface of ${baseline#"$root"/}:" >&2
  cat "$work/changes.txt" >&2
  exit 1
fi
if [ $full -eq 0 ]; then
  echo "abi: same interface as ${baseline#"$root"/}"
else
  echo "abi: compatible with ${baseline#"$root"/}; additions (bash scripts/abi-check.sh --update" \
       "records them):"
  cat "$work/report.txt"
fi
