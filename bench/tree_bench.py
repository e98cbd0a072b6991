#!/usr/bin/env python3
"""kvdbx ls -R of a tree of 500 folders of 200 files (100,501 entries) from the local HTTPS service:
one recursive listing, so the requests are its pages (51 of 2000), not its folders. Wall time,
CPU, peak memory and requests, with no delay and with a fixed delay before every reply, against
the round-trip floor (requests x delay).

  tree_bench.py --kvdbx build-bench/tools/kvdbx [--reps 3] [--delay-ms 50] [--chain PROGRAM]

With --chain (kvdbx_chain_bench), the same recursive listing with the delay through the library
and the curl transport alone, nothing printed: its pages hold random-looking ids and content
hashes, and so compress as the real service's do.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_bench import SERVICE, best, chain_run, one_run, start_service  # noqa: E402

TREE = "/tree/500x200"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kvdbx", required=True)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=50)
    parser.add_argument("--chain")
    args = parser.parse_args()
    service_dir, port = start_service("kvdbx-tree-bench-")
    try:
        one_run(args.kvdbx, service_dir, port, TREE, "tree-warm-up", ["-R"])
        print("kvdbx ls -R %s (100,501 entries) from the local HTTPS service, best of %d"
              % (TREE, args.reps))
        for delay in (0, args.delay_ms):
            plan = "~delay=%d" % delay if delay else ""
            runs = [one_run(args.kvdbx, service_dir, port, TREE, "tree-%d-%d%s" % (delay, i, plan),
                            ["-R"]) for i in range(args.reps)]
            requests = runs[0]["requests"]
            line = ("  delay %3d ms: wall %.3f s  cpu %.3f s  peak memory %.1f MiB  %d requests"
                    % (delay, best(runs, "wall"), best(runs, "cpu"), best(runs, "rss_mib"),
                       requests))
            if delay:
                line += "  (floor %d x %d ms = %.2f s)" % (requests, delay,
                                                          requests * delay / 1000.0)
            print(line)
        if args.chain:
            chain = chain_run(args.chain, service_dir, port, TREE, args.reps,
                              "tree-chain~delay=%d" % args.delay_ms, recursive=True)
            print("  the page chain alone, nothing printed, %d ms a reply: wall %.3f s  "
                  "%d requests; wall / floor %.3f"
                  % (args.delay_ms, chain["wall"], chain["requests"],
                     chain["wall"] / (chain["requests"] * args.delay_ms / 1000.0)))
    finally:
        subprocess.run([sys.executable, SERVICE, "stop", "--dir", service_dir],
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(service_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
