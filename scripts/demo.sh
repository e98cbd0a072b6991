#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds kvdbx and its command-line host, and
# lists the demo folder tree that is built into the program with --demo (no network, no account
# needed).
#
#   bash scripts/demo.sh            # the root folder, then /Photos as the items document
#   bash scripts/demo.sh stat /Café.txt
#
# Any arguments are handed to `kvdbx --demo` instead of the two default listings. The build goes to
# build-demo, so that it never disturbs the test builds in build and build-asan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

mkdir -p build-demo
log=build-demo/build.log
if ! { cmake -S . -B build-demo -DKVDBX_BUILD_TESTS=OFF &&
       cmake --build build-demo -j "$jobs" --target kvdbx_cli; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (log above, also in $log)" >&2
  exit 1
fi

# Credentials in the environment would send the requests to the service; the demo ignores them.
kvdbx() { env -u KVDBX_ACCESS_TOKEN -u KVDBX_REFRESH_TOKEN -u KVDBX_APP_KEY \
              build-demo/tools/kvdbx "$@"; }

# Where the program is, and how to put it on the PATH; on standard error, so that the listings
# on standard output stay as the program prints them.
where() {
  cat >&2 <<EOF

kvdbx is built: $root/build-demo/tools/kvdbx
To put it on your PATH (with its manual page and bash completion), install it, for instance
into ~/.local (its bin/ is on the PATH of most desktop systems):
  cmake --build build-demo -j $jobs && cmake --install build-demo --prefix ~/.local --component runtime
EOF
}

if [ $# -gt 0 ]; then
  status=0
  kvdbx --demo "$@" || status=$?
  where
  exit $status
fi
echo "\$ kvdbx --demo ls"
kvdbx --demo ls
echo
echo "\$ kvdbx --demo ls /Photos --json"
kvdbx --demo ls /Photos --json
where
