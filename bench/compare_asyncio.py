#!/usr/bin/env python3
"""proxychecker-cli beside a small asyncio checker, on a loopback farm.

Starts bench_farm (fake proxies and a site on 127.0.0.1, one epoll loop),
then runs both checkers on the same definitions, at the same concurrency and
with the same time-outs, in alternating runs, and prints the median wall time
of each (the whole program, start-up included) and their ratio:

  - 2,000 open ports, port mode, 100 threads;
  - 1,000 tunnelling proxies (20 ms delay), public mode against the farm's
    site, 100 threads;
  - 10,000 definitions over 2,000 tunnelling proxies, public mode, 1,000 threads;
  - a list without any definition.

    bench/compare_asyncio.py [--build build/release] [--runs 5]

Every run must report every proxy as working; a run that does not is shown.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start_farm(farm, proxies, delay):
    process = subprocess.Popen([farm, "--proxies", str(proxies), "--delay", str(delay)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    site, ports = None, []
    for line in process.stdout:
        kind, _, value = line.strip().partition(" ")
        if kind == "site":
            site = int(value)
        elif kind == "proxy":
            ports.append(int(value))
        elif kind == "ready":
            break
    return process, site, ports


def timed_run(command, expected):
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    working = len(result.stdout.split())
    if result.returncode != 0 or working != expected:
        print(f"    {os.path.basename(command[0])}: exit {result.returncode}, {working} of {expected} working",
              file=sys.stderr)
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    cli = os.path.join(args.build, "proxychecker-cli")
    farm_program = os.path.join(args.build, "bench", "bench_farm")
    checker = [sys.executable, os.path.join(HERE, "asyncio_checker.py")]

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    farm, site, ports = start_farm(farm_program, 2000, 20)
    site_url = f"http://127.0.0.1:{site}/"
    folder = tempfile.mkdtemp(prefix="compare_asyncio-")
    try:
        def write_list(name, definitions):
            path = os.path.join(folder, name)
            with open(path, "w") as file:
                file.write("".join(d + "\n" for d in definitions))
            return path, len(definitions)

        cases = [
            ("2,000 open ports, port mode, 100 threads", "port", 100,
             write_list("ports.txt", [f"127.0.0.1:{p}" for p in ports[:2000]])),
            ("1,000 tunnelling proxies, public mode, 100 threads", "public", 100,
             write_list("tunnels.txt", [f"127.0.0.1:{p}" for p in ports[:1000]])),
            ("10,000 definitions, public mode, 1,000 threads", "public", 1000,
             write_list("many.txt", [f"127.0.0.1:{ports[i % len(ports)]}" for i in range(10000)])),
            ("no definition at all, port mode, 100 threads", "port", 100, write_list("empty.txt", [])),
        ]
        print(f"farm: {len(ports)} fake proxies (CONNECT answered after 20 ms), site {site_url}")
        print(f"{args.runs} alternating runs each; median wall time of the whole program\n")
        print(f"{'case':52} {'proxychecker-cli':>17} {'asyncio':>9} {'ratio':>7}")
        for title, mode, threads, (path, count) in cases:
            common = ["--list", path, "--mode", mode, "--threads", str(threads), "--port-timeout", "500",
                      "--read-timeout", "1000", "--check-site", site_url]
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(timed_run([cli] + common, count))
                theirs.append(timed_run(checker + common, count))
            a, b = statistics.median(ours), statistics.median(theirs)
            print(f"{title:52} {a * 1000:14.1f} ms {b * 1000:6.1f} ms {b / a:6.2f}x")
            sys.stdout.flush()
    finally:
        farm.stdin.close()
        farm.wait()
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
