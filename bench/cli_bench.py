#!/usr/bin/env python3
"""Lists a generated folder from the local HTTPS stand-in of the service through the `kvdbx`
program, the way a user runs it, and reports what each listing cost.

  cli_bench.py --kvdbx build-bench/tools/kvdbx [--entries 100000] [--reps 3] [--delay-ms 50]

For each run: wall time, CPU time (user + system) and peak resident memory of the program, and
the requests the service answered. Then the same listing with a fixed delay before every reply,
against its round-trip floor (requests x delay). Where the curl program is found, the same pages
fetched by one curl process over one connection give the service's own floor: the time the
stand-in takes to serve them, which no client can beat.

Then a download of --download-mib MiB (1 GiB by default; 0 leaves it out) through `kvdbx get`,
which checks the content hash as the bytes arrive, against curl fetching the same link into a
file in the same run, the two taking turns.

With --unfiltered (the program built with its output filter off, kvdbx_unfiltered_bench), the
folder is also listed as `ls --json` at 10,000 and 100,000 entries by both programs in turns,
under a credential of the length the service issues: the median of the runs of each, and what
the filter costs against the same build without it; once from the service, once from a fixture
document of the same pages (--fixtures), where nothing but the program itself takes time.

The service is tests/e2e/e2e_service.py, started in a directory of its own for the benchmark
and stopped again at the end.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = os.path.join(ROOT, "tests", "e2e", "e2e_service.py")


def requests_of(log, token):
    with open(log, encoding="utf-8") as f:
        return sum(1 for line in f if ("Bearer " + token + "\t") in line)


def measured(args, env):
    """Runs args with its output thrown away: wall time, exit status, resource usage and
    standard error."""
    started = time.monotonic()
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(args, env=env, stdout=sink, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - started
        error = process.stderr.read().decode(errors="replace")
    return wall, os.waitstatus_to_exitcode(status), usage, error


def one_run(kvdbx, service_dir, port, folder, token, ls_options=()):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVDBX_")}
    env.update({"KVDBX_ACCESS_TOKEN": token, "KVDBX_API_ORIGIN": "https://127.0.0.1:%d" % port,
                "NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1"})
    args = [kvdbx, "--ca-file", os.path.join(service_dir, "server.pem"), "--retries", "0", "ls",
            *ls_options, folder]
    wall, code, usage, error = measured(args, env)
    if code != 0:
        sys.exit("cli_bench: kvdbx failed with status %d:\n%s" % (code, error))
    requests = requests_of(os.path.join(service_dir, "requests.log"), token)
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
            "rss_mib": usage.ru_maxrss / 1024.0, "requests": requests}


def curl_floor(service_dir, port, count, token):
    """Wall time of one curl process fetching the folder's pages in turn, or None without curl."""
    curl = shutil.which("curl")
    if curl is None:
        return None
    base = "https://127.0.0.1:%d/2/files/list_folder" % port
    # --compressed: asks for gzip and decodes it, as kvdbx does.
    common = ["-s", "--compressed", "-o", os.devnull, "--cacert",
              os.path.join(service_dir, "server.pem"),
              "-H", "Authorization: Bearer " + token, "-H", "Content-Type: application/json"]
    args = [curl] + common + ["-d", '{"path":"/generated/%d","limit":2000}' % count, base]
    for offset in range(2000, count, 2000):
        args += ["--next"] + common + ["-d", '{"cursor":"AAGgen-%d-%d-2000"}' % (count, offset),
                                       base + "/continue"]
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("https_proxy", "all_proxy")}
    started = time.monotonic()
    subprocess.run(args, check=True, env=env)
    return time.monotonic() - started


def download_runs(kvdbx, service_dir, port, size, reps):
    """`kvdbx get` of the service's /large/SIZE.bin and curl fetching its link, in turns, each
    into a new file; gives the wall times of both (lists of reps)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("KVDBX_") and k.lower() not in ("https_proxy", "all_proxy")}
    env.update({"KVDBX_ACCESS_TOKEN": "bench-get", "NO_PROXY": "127.0.0.1",
                "KVDBX_API_ORIGIN": "https://127.0.0.1:%d" % port, "no_proxy": "127.0.0.1"})
    ca_file = os.path.join(service_dir, "server.pem")
    out_dir = tempfile.mkdtemp(prefix="kvdbx-cli-bench-get-")
    target = os.path.join(out_dir, "large.bin")
    get = [kvdbx, "--ca-file", ca_file, "--retries", "0", "get", "/large/%d.bin" % size,
           "-o", target]
    curl = shutil.which("curl")
    fetch = None if curl is None else [
        curl, "-s", "-f", "--cacert", ca_file, "-o", target,
        "https://127.0.0.1:%d/content/large/%d.bin" % (port, size)]

    def timed(args):
        if os.path.exists(target):
            os.unlink(target)
        started = time.monotonic()
        result = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - started
        if result.returncode != 0:
            sys.exit("cli_bench: %s failed with status %d:\n%s"
                     % (os.path.basename(args[0]), result.returncode,
                        result.stderr.decode(errors="replace")))
        if os.path.getsize(target) != size:
            sys.exit("cli_bench: %s wrote %d bytes, not %d" % (
                os.path.basename(args[0]), os.path.getsize(target), size))
        return wall

    try:
        timed(get)  # the service computes the file's content hash once, not counted
        gets, curls = [], []
        for _ in range(reps):
            gets.append(timed(get))
            if fetch is not None:
                curls.append(timed(fetch))
        return gets, curls
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def report_download(kvdbx, service_dir, port, mib, reps):
    gets, curls = download_runs(kvdbx, service_dir, port, mib << 20, reps)
    print("kvdbx get of %d MiB from the local HTTPS service (content hash checked), best of %d"
          % (mib, reps))
    print("  kvdbx get: wall %.3f s (%.0f MB/s)" % (min(gets), (mib << 20) / min(gets) / 1e6))
    if curls:
        print("  curl, the same link into a file: wall %.3f s; kvdbx / curl %.2f"
              % (min(curls), min(gets) / min(curls)))


def chain_run(chain, service_dir, port, folder, reps, token, recursive=False):
    """The best of `reps` listings of the folder by the page-chain program."""
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("https_proxy", "all_proxy")}
    env.update({"NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1"})
    args = [chain, "--origin", "https://127.0.0.1:%d" % port,
            "--ca-file", os.path.join(service_dir, "server.pem"), "--token", token,
            "--folder", folder, "--reps", str(reps)] + (["--recursive"] if recursive else [])
    out = subprocess.run(args, check=True, env=env, capture_output=True, text=True).stdout.split()
    return {"wall": float(out[1]), "requests": int(out[3]), "entries": int(out[5])}


def report_chain(chain, service_dir, port, folder, reps, token, delay_ms, recursive=False):
    """Prints the best page-chain listing of the folder with the delay, against its floor."""
    run = chain_run(chain, service_dir, port, folder, reps, "%s~delay=%d" % (token, delay_ms),
                    recursive=recursive)
    print("  the page chain alone, nothing printed, %d ms a reply: wall %.3f s  "
          "%d requests; wall / floor %.3f"
          % (delay_ms, run["wall"], run["requests"],
             run["wall"] / (run["requests"] * delay_ms / 1000.0)))


def start_service(prefix):
    """Starts the local HTTPS service in a new directory; gives the directory and its port."""
    service_dir = tempfile.mkdtemp(prefix=prefix)
    openssl = shutil.which("openssl") or "openssl"
    subprocess.run([sys.executable, SERVICE, "start", "--dir", service_dir, "--openssl", openssl],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(service_dir, "ports")) as f:
        port = int(dict(line.split("=", 1) for line in f.read().split())["port"])
    return service_dir, port


def best(runs, key):
    return min(r[key] for r in runs)


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def long_token(tag):
    """A bearer token as long and as random as the service's short-lived ones, different for
    each tag: the output filter looks for every run of 16 bytes of it in what the program
    prints. (A token that shares runs of 4 with the listing, as one naming the folder would, is
    looked up in full where they occur.)"""
    rng = random.Random(tag)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    return "sl.u." + "".join(rng.choice(alphabet) for _ in range(150))


def fixture_document(path, count):
    """Writes a fixture document that answers the listing of /generated/COUNT with the pages the
    service gives."""
    sys.path.insert(0, os.path.dirname(SERVICE))
    import e2e_service  # noqa: E402 (the service's own pages)
    fixtures = [{"match": "/2/files/list_folder?", "status": 200,
                 "body_match": '"path":"/generated/%d"' % count,
                 "body": e2e_service.generated_page(count, 0, 2000).decode("utf-8")}]
    for offset in range(2000, count, 2000):
        fixtures.append({"match": "/2/files/list_folder/continue?", "status": 200,
                         "body_match": '"cursor":"AAGgen-%d-%d-2000"' % (count, offset),
                         "body": e2e_service.generated_page(count, offset, 2000).decode("utf-8")})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fixtures, f, ensure_ascii=False)


def fixture_run(kvdbx, fixtures, folder, token):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVDBX_")}
    env["KVDBX_ACCESS_TOKEN"] = token
    args = [kvdbx, "--fixtures", fixtures, "ls", "--json", folder]
    wall, code, usage, error = measured(args, env)
    if code != 0:
        sys.exit("cli_bench: kvdbx failed on fixtures:\n%s" % error)
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
            "rss_mib": usage.ru_maxrss / 1024.0}


def report_json_fixtures(kvdbx, unfiltered, service_dir, reps):
    """ls --json of 100,000 entries from fixtures, with and without the output filter."""
    fixtures = os.path.join(service_dir, "generated-100000.json")
    fixture_document(fixtures, 100000)
    programs = [("filtered", kvdbx), ("unfiltered", unfiltered)]
    runs = {name: [] for name, _ in programs}
    for i in range(reps + 1):
        for name, program in programs:
            run = fixture_run(program, fixtures, "/generated/100000", long_token("fx-%d" % i))
            if i:  # the first round only warms the file cache
                runs[name].append(run)
    print("kvdbx ls --json of 100000 entries from a fixture document of the same pages, "
          "median of %d" % reps)
    for name, _ in programs:
        r = runs[name]
        print("  %-10s  wall %.3f s  cpu %.3f s  peak memory %.1f MiB (the fixtures included)"
              % (name, median(r, "wall"), median(r, "cpu"), median(r, "rss_mib")))
    print("  filter on / off: wall %.2f  cpu %.2f" % (
        median(runs["filtered"], "wall") / median(runs["unfiltered"], "wall"),
        median(runs["filtered"], "cpu") / median(runs["unfiltered"], "cpu")))


def json_listing_runs(programs, service_dir, port, sizes, reps):
    """ls --json of /generated/N for each size, each program in turn per repetition; gives
    {(name, size): [run, ...]}."""
    runs = {}
    for size in sizes:
        folder = "/generated/%d" % size
        for name, program in programs:
            one_run(program, service_dir, port, folder, long_token("warm-%s-%d" % (name, size)),
                    ["--json"])
        for i in range(reps):
            for name, program in programs:
                token = long_token("json-%s-%d-%d" % (name, size, i))
                runs.setdefault((name, size), []).append(
                    one_run(program, service_dir, port, folder, token, ["--json"]))
    return runs


def report_json_listing(kvdbx, unfiltered, service_dir, port, reps):
    """ls --json with the output filter and without it: medians of `reps` runs."""
    sizes = (10000, 100000)
    runs = json_listing_runs([("filtered", kvdbx), ("unfiltered", unfiltered)], service_dir,
                             port, sizes, reps)
    print("kvdbx ls --json from the local HTTPS service, with and without the output filter, "
          "median of %d" % reps)
    for size in sizes:
        for name in ("filtered", "unfiltered"):
            r = runs[(name, size)]
            print("  %6d entries, %-10s  wall %.3f s  cpu %.3f s  peak memory %.1f MiB  "
                  "%d requests" % (size, name, median(r, "wall"), median(r, "cpu"),
                                   median(r, "rss_mib"), r[0]["requests"]))
        on, off = runs[("filtered", size)], runs[("unfiltered", size)]
        print("  %6d entries, filter on / off: wall %.2f  cpu %.2f" % (
            size, median(on, "wall") / median(off, "wall"), median(on, "cpu") / median(off, "cpu")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kvdbx", required=True, help="the kvdbx program to measure")
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=50,
                        help="the fixed delay before every reply in the second set of runs")
    parser.add_argument("--download-mib", type=int, default=1024,
                        help="the size of the download measured against curl (0: none)")
    parser.add_argument("--chain", help="the page-chain program (kvdbx_chain_bench): the same "
                        "listing with the delay through the library alone, nothing printed")
    parser.add_argument("--unfiltered",
                        help="the same program built with the output filter off, for ls --json")
    args = parser.parse_args()

    service_dir, port = start_service("kvdbx-cli-bench-")
    try:
        folder = "/generated/%d" % args.entries
        # One run to let the service build its pages, not counted.
        one_run(args.kvdbx, service_dir, port, folder, "bench-warm-up")

        print("kvdbx ls of a folder of %d entries from the local HTTPS service, best of %d"
              % (args.entries, args.reps))
        plain = [one_run(args.kvdbx, service_dir, port, folder, "bench-plain-%d" % i)
                 for i in range(args.reps)]
        print("  no delay:      wall %.3f s  cpu %.3f s  peak memory %.1f MiB  %d requests"
              % (best(plain, "wall"), best(plain, "cpu"), best(plain, "rss_mib"),
                 plain[0]["requests"]))
        floors = [curl_floor(service_dir, port, args.entries, "bench-curl-%d" % i)
                  for i in range(args.reps)]
        if floors[0] is not None:
            print("  the same pages by curl, one connection: wall %.3f s; kvdbx / curl %.2f"
                  % (min(floors), best(plain, "wall") / min(floors)))

        delayed = [one_run(args.kvdbx, service_dir, port, folder,
                           "bench-delay-%d~delay=%d" % (i, args.delay_ms))
                   for i in range(args.reps)]
        requests = delayed[0]["requests"]
        floor = requests * args.delay_ms / 1000.0
        wall = best(delayed, "wall")
        print("  %d ms a reply: wall %.3f s  cpu %.3f s  peak memory %.1f MiB  %d requests"
              % (args.delay_ms, wall, best(delayed, "cpu"), best(delayed, "rss_mib"), requests))
        print("  round-trip floor %d x %d ms = %.3f s; wall / floor %.2f; above the floor %.3f s"
              % (requests, args.delay_ms, floor, wall / floor if floor else 0.0, wall - floor))
        if floors[0] is not None:
            delayed_floor = min(curl_floor(service_dir, port, args.entries,
                                           "bench-curl-delay-%d~delay=%d" % (i, args.delay_ms))
                                for i in range(args.reps))
            print("  the same pages by curl with the delay: wall %.3f s; kvdbx / curl %.2f"
                  % (delayed_floor, wall / delayed_floor))
        if args.chain:
            report_chain(args.chain, service_dir, port, folder, args.reps, "bench-chain",
                         args.delay_ms)
        if args.unfiltered:
            report_json_listing(args.kvdbx, args.unfiltered, service_dir, port, args.reps)
            report_json_fixtures(args.kvdbx, args.unfiltered, service_dir, args.reps)

        if args.download_mib > 0:
            print()
            report_download(args.kvdbx, service_dir, port, args.download_mib, args.reps)
    finally:
        subprocess.run([sys.executable, SERVICE, "stop", "--dir", service_dir],
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(service_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
