#!/usr/bin/env python3
"""kvdbx ls -R of a tree of 500 folders of 200 files (100,501 entries) from the local HTTPS service:
one recursive listing, so the requests are its pages (51 of 2000), not its folders. Wall time,
CPU, peak memory and requests, with no delay and with a fixed delay before every reply, against
the round-trip floor (requests x delay). With --unfiltered (the program built with its output
filter off), both programs list the tree in turns under a credential of the service's length:
the median CPU time of each, and per page, the share of the filter and row printer.

  tree_bench.py --kvdbx build-bench/tools/kvdbx [--reps 3] [--delay-ms 50] [--chain PROGRAM]
                [--unfiltered build-bench/bench/kvdbx_unfiltered_bench]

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
from cli_bench import (SERVICE, best, long_token, median, one_run,  # noqa: E402
                       report_chain, start_service)

TREE = "/tree/500x200"


def report_filter(kvdbx, unfiltered, service_dir, port, reps):
    """ls -R with the output filter and without it, in turns: medians of `reps` runs."""
    programs = [("filtered", kvdbx), ("unfiltered", unfiltered)]
    runs = {name: [] for name, _ in programs}
    for i in range(reps):
        for name, program in programs:
            runs[name].append(one_run(program, service_dir, port, TREE,
                                      long_token("tree-%s-%d" % (name, i)), ["-R"]))
    print("kvdbx ls -R %s with and without the output filter, median of %d" % (TREE, reps))
    for name, _ in programs:
        r = runs[name]
        print("  %-10s  wall %.3f s  cpu %.3f s  (%.2f ms a page)  peak memory %.1f MiB" % (
            name, median(r, "wall"), median(r, "cpu"),
            1000.0 * median(r, "cpu") / r[0]["requests"], median(r, "rss_mib")))
    print("  filter on / off: cpu %.2f" % (median(runs["filtered"], "cpu") /
                                           median(runs["unfiltered"], "cpu")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kvdbx", required=True)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=50)
    parser.add_argument("--chain")
    parser.add_argument("--unfiltered",
                        help="the same program built with the output filter off")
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
            report_chain(args.chain, service_dir, port, TREE, args.reps, "tree-chain",
                         args.delay_ms, recursive=True)
        if args.unfiltered:
            report_filter(args.kvdbx, args.unfiltered, service_dir, port, args.reps)
    finally:
        subprocess.run([sys.executable, SERVICE, "stop", "--dir", service_dir],
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(service_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
