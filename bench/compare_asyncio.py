#!/usr/bin/env python3
"""proxychecker-cli beside a small asyncio checker, a small Go checker and a
bare C connect loop, on a loopback farm.

Starts two bench_farm processes (fake HTTP and SOCKS5 proxies and a site on
127.0.0.1, one epoll loop each: one answers after 20 ms, one at once) and
holds silent proxies of its own (listening sockets that never accept, so a
connect succeeds and nothing is ever answered). Then it runs every checker on
the same definitions, at the same concurrency and with the same time-outs
(port 500 ms, read 1000 ms), in alternating runs, and prints the median wall
time of each (the whole program, start-up included) and the project's time
over each of the others':

  ports        2,000 open ports, port mode, 100 threads
  tunnels      1,000 tunnelling proxies (20 ms delay), public mode, 100 threads
  many         10,000 definitions over 2,000 tunnelling proxies, public mode,
               1,000 threads
  empty        a list without any definition
  socks5       1,000 fast SOCKS5 proxies, public mode, 100 threads
  socks5-silent  800 fast SOCKS5 and 200 silent proxies, public mode,
               100 threads
  silent-wave  100 silent SOCKS5 proxies in one wave, public mode, 100 threads
  refused      2,000 refused ports, port mode, 100 threads
  ports-100k   100,000 ports, half open (the farm's, each listed ten times)
               and half refused (on other 127.x.y.z addresses), port mode,
               1,000 threads

The Go checker (bench/go_checker/main.go) runs when `go` is installed and the
C loop (bench/connect_loop.c: non-blocking connects on epoll, the floor under
any port check) on the port workloads when `cc` is; both are built once into
a temporary folder. The asyncio checker has no SOCKS5, so its column shows
"—" there. All of them are pointed at 127.0.0.0/8 only.

    bench/compare_asyncio.py [--build build/release] [--runs 5] [--only NAME[,NAME]]
                             [--wrap "perf record -g -o /tmp/perf.data --"]

--wrap puts a command in front of the project's (a profiler, say); the
figures then include its cost.

Every checker must report the expected number of working proxies; a run that
does not is shown.
"""

import argparse
import os
import resource
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start_farm(farm, proxies, socks5, delay):
    process = subprocess.Popen([farm, "--proxies", str(proxies), "--socks5", str(socks5), "--delay", str(delay)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    site, http_ports, socks5_ports = None, [], []
    for line in process.stdout:
        kind, _, value = line.strip().partition(" ")
        if kind == "site":
            site = int(value)
        elif kind == "proxy":
            http_ports.append(int(value))
        elif kind == "socks5":
            socks5_ports.append(int(value))
        elif kind == "ready":
            break
    return process, site, http_ports, socks5_ports


def silent_listeners(count):
    """Sockets that listen and never accept: the kernel completes the
    handshake, and whatever the checker sends goes unanswered."""
    listeners = []
    for _ in range(count):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4096)
        listener.setblocking(False)
        listeners.append(listener)
    return listeners


def drain(listeners):
    """Drops the connections queued on the silent listeners by earlier runs."""
    for listener in listeners:
        try:
            while True:
                listener.accept()[0].close()
        except BlockingIOError:
            pass


def listening_ports():
    ports = set()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as file:
                for line in file.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def refused_definitions(count):
    """host:port pairs on 127.1.0.0/16 and beyond at which nothing listens."""
    taken = listening_ports()
    ports = [p for p in range(1, 1024) if p not in taken][:40]
    result = []
    for i in range(count):
        host = f"127.{1 + i // 62500}.{i // 250 % 250 + 1}.{i % 250 + 1}"
        result.append(f"{host}:{ports[i % len(ports)]}")
    return result


def timed_run(label, command, expected):
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    working = len(result.stdout.split())
    if result.returncode != 0 or working != expected:
        print(f"    warning: {label}: exit {result.returncode}, {working} of {expected} working", file=sys.stderr)
    return elapsed


def build_peers(folder):
    """The Go checker and the C loop, built into folder when their compilers are here."""
    go_checker = connect_loop = None
    if shutil.which("go"):
        go_checker = os.path.join(folder, "go_checker")
        environment = dict(os.environ, GO111MODULE="off", GOFLAGS="")
        subprocess.run(["go", "build", "-o", go_checker, "main.go"], cwd=os.path.join(HERE, "go_checker"),
                       env=environment, check=True)
    if shutil.which("cc"):
        connect_loop = os.path.join(folder, "connect_loop")
        subprocess.run(["cc", "-O2", "-o", connect_loop, os.path.join(HERE, "connect_loop.c")], check=True)
    return go_checker, connect_loop


def cell(seconds):
    return f"{seconds * 1000:9.1f} ms" if seconds is not None else f"{'—':>12}"


def ratio(ours, theirs):
    return f"{ours / theirs:8.2f}x" if theirs else f"{'—':>9}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated workload names (see the top of this file)")
    parser.add_argument("--wrap", default="", help="a command to start the project's through")
    args = parser.parse_args()
    cli = os.path.join(args.build, "proxychecker-cli")
    farm_program = os.path.join(args.build, "bench", "bench_farm")
    asyncio_checker = [sys.executable, os.path.join(HERE, "asyncio_checker.py")]

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    folder = tempfile.mkdtemp(prefix="compare_asyncio-")
    farms = []
    silent = []
    try:
        go_checker, connect_loop = build_peers(folder)
        slow = start_farm(farm_program, 2000, 0, 20)
        fast = start_farm(farm_program, 5000, 1000, 0)
        farms = [slow[0], fast[0]]
        _, site, ports, _ = slow
        _, _, open_ports, socks5_ports = fast
        silent = silent_listeners(200)
        silent_ports = [listener.getsockname()[1] for listener in silent]
        site_url = f"http://127.0.0.1:{site}/"

        def write_list(name, definitions):
            path = os.path.join(folder, name)
            with open(path, "w") as file:
                file.write("".join(d + "\n" for d in definitions))
            return path, len(definitions)

        def local(port_list):
            return [f"127.0.0.1:{p}" for p in port_list]

        socks5_mix = local(socks5_ports[:800])
        for i, port in enumerate(silent_ports):
            socks5_mix.insert(i * 5 + 4, f"127.0.0.1:{port}")
        refused = refused_definitions(50000)
        mixed = []
        for i in range(50000):
            mixed.append(f"127.0.0.1:{open_ports[i % len(open_ports)]}")
            mixed.append(refused[i])

        # name, title, mode, protocol, threads, definitions, expected working
        cases = [
            ("ports", "2,000 open ports, port mode, 100 thr", "port", "http", 100, local(ports[:2000]), 2000),
            ("tunnels", "1,000 tunnels (20 ms), public, 100 thr", "public", "http", 100, local(ports[:1000]), 1000),
            ("many", "10,000 defs / 2,000 tunnels, public, 1,000 thr", "public", "http", 1000,
             [f"127.0.0.1:{ports[i % len(ports)]}" for i in range(10000)], 10000),
            ("empty", "no definition at all, port mode, 100 thr", "port", "http", 100, [], 0),
            ("socks5", "1,000 fast SOCKS5, public, 100 thr", "public", "socks5", 100, local(socks5_ports[:1000]),
             1000),
            ("socks5-silent", "800 SOCKS5 + 200 silent, public, 100 thr", "public", "socks5", 100, socks5_mix,
             800),
            ("silent-wave", "100 silent SOCKS5, one wave, 100 thr", "public", "socks5", 100,
             local(silent_ports[:100]), 0),
            ("refused", "2,000 refused ports, port mode, 100 thr", "port", "http", 100, refused[:2000], 0),
            ("ports-100k", "100,000 ports (half open), port, 1,000 thr", "port", "http", 1000, mixed, 50000),
        ]
        names = [case[0] for case in cases]
        chosen = args.only.split(",") if args.only else names
        unknown = [name for name in chosen if name not in names]
        if unknown:
            parser.error(f"unknown workload {', '.join(unknown)}; known: {', '.join(names)}")

        print(f"farms: {len(ports)} HTTP proxies answering after 20 ms; {len(open_ports)} HTTP and "
              f"{len(socks5_ports)} SOCKS5 proxies answering at once; {len(silent)} silent ones; site {site_url}")
        print(f"peers: asyncio (no SOCKS5), Go {'built' if go_checker else 'missing (no go)'}, "
              f"C connect loop {'built' if connect_loop else 'missing (no cc)'} (port mode only)")
        print(f"{args.runs} alternating runs each; median wall time of the whole program\n")
        print(f"{'workload':47} {'project':>12} {'asyncio':>12} {'Go':>12} {'C loop':>12} "
              f"{'proj/async':>9} {'proj/Go':>9} {'proj/C':>9}")
        for name, title, mode, protocol, threads, definitions, expected in cases:
            if name not in chosen:
                continue
            path, _ = write_list(name + ".txt", definitions)
            timeouts = ["--port-timeout", "500", "--read-timeout", "1000"]
            common = ["--list", path, "--mode", mode, "--threads", str(threads)] + timeouts + \
                ["--check-site", site_url]
            runners = [("project", shlex.split(args.wrap) + [cli, "--no-slot", "--protocol", protocol] + common)]
            if protocol == "http":
                runners.append(("asyncio", asyncio_checker + common))
            if go_checker:
                runners.append(("Go", [go_checker, "--protocol", protocol] + common))
            if connect_loop and mode == "port":
                runners.append(("C loop", [connect_loop, "--list", path, "--threads", str(threads),
                                           "--port-timeout", "500"]))
            times = {label: [] for label, _ in runners}
            for _ in range(args.runs):
                for label, command in runners:
                    drain(silent)
                    times[label].append(timed_run(f"{name}, {label}", command, expected))
            median = {label: statistics.median(values) for label, values in times.items()}
            ours = median["project"]
            print(f"{title:47} {cell(ours)} {cell(median.get('asyncio'))} {cell(median.get('Go'))} "
                  f"{cell(median.get('C loop'))} {ratio(ours, median.get('asyncio'))} "
                  f"{ratio(ours, median.get('Go'))} {ratio(ours, median.get('C loop'))}")
            sys.stdout.flush()
    finally:
        for farm in farms:
            farm.stdin.close()
            farm.wait()
        for listener in silent:
            listener.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
