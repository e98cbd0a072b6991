#!/usr/bin/env bash
# Installs every build and test dependency of kvdbx that is missing, from Debian's packages.
# Returns at once when everything is already there.
#
# yyjson 0.12 is not in Debian's stable suite; the unstable suite carries it with no dependency
# beyond libc. This script adds that suite as an extra source, derived from the machine's own
# Debian source entry (same mirror and key, suite changed), pinned so low that nothing but the
# two yyjson packages is ever taken from it.
set -euo pipefail

# libdeflate-dev inflates the curl transport's compressed replies; zlib1g-dev is what the benchmark
# compares it with.
packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          libcurl4-openssl-dev libdeflate-dev zlib1g-dev openssl python3 valgrind doxygen pkgconf
          help2man abigail-tools)
yyjson_packages=(libyyjson-dev libyyjson0)

missing=()
for p in "${packages[@]}" "${yyjson_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

add_unstable_source() {
  local out=/etc/apt/sources.list.d/kvdbx-unstable.sources
  local pin=/etc/apt/preferences.d/kvdbx-unstable
  [ -f "$out" ] && [ -f "$pin" ] && return 0
  local stanza=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # First deb822 stanza of the main archive (not the security archive).
    stanza=$(awk -v RS= '/(^|\n)Types:[^\n]*deb/ && !/debian-security/ && /URIs:/ {print; exit}' \
             /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -n "$stanza" ]; then
    printf '%s\n' "$stanza" | grep -v '^#' \
      | sed -E 's/^Suites:.*/Suites: unstable/; s/^Components:.*/Components: main/' \
      | $sudo tee "$out" >/dev/null
  else
    # One-line format: take the first main-archive line and change its suite.
    local line
    line=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
           | grep -v security | head -n 1)
    [ -n "$line" ] || { echo "setup: no Debian source entry to derive the unstable suite from" >&2; exit 1; }
    printf '%s\n' "$line" | awk '{ $3 = "unstable"; NF = 3; print $0 " main" }' \
      | $sudo tee "${out%.sources}.list" >/dev/null
    out="${out%.sources}.list"
  fi
  $sudo tee "$pin" >/dev/null <<'PIN'
Package: *
Pin: release a=unstable
Pin-Priority: 1

Package: libyyjson-dev libyyjson0
Pin: release a=unstable
Pin-Priority: 500
PIN
}

need_yyjson=0
for p in "${missing[@]}"; do
  case "$p" in libyyjson*) need_yyjson=1 ;; esac
done
[ $need_yyjson -eq 1 ] && add_unstable_source

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
