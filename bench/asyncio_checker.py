#!/usr/bin/env python3
"""A small asyncio proxy checker, written only to compare against.

It does what proxychecker-cli does for each definition, at the same
concurrency and with the same time-outs: a TCP connect to the proxy (port
mode ends here), and in public mode, on a second connection, a CONNECT to the
check site followed by a GET of its root page through the tunnel; the check
works when the site answers with a page.

    asyncio_checker.py --list FILE --mode port|public --threads N
                       [--port-timeout MS] [--read-timeout MS] [--check-site URL]

Working proxies go to standard output, one a line.
"""

import argparse
import asyncio
import sys
from urllib.parse import urlsplit


async def read_head(reader, timeout):
    """The status line and headers up to the empty line, or None."""
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), timeout)
    return head.decode("latin-1")


async def check(definition, args, site):
    host, _, port = definition.strip().partition(":")
    connect_timeout = args.port_timeout / 1000 or None
    read_timeout = args.read_timeout / 1000 or None
    try:
        _, probe = await asyncio.wait_for(asyncio.open_connection(host, int(port)), connect_timeout)
    except (OSError, asyncio.TimeoutError, ValueError):
        return False
    try:
        if args.mode == "port":
            return True
        reader, writer = await asyncio.wait_for(asyncio.open_connection(host, int(port)), connect_timeout)
        try:
            target = f"{site.hostname}:{site.port or 80}"
            writer.write(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
            status = await read_head(reader, read_timeout)
            if status.split(" ", 2)[1:2] != ["200"]:
                return False
            writer.write(f"GET {site.path or '/'} HTTP/1.1\r\nHost: {site.netloc}\r\n"
                         "Connection: close\r\n\r\n".encode())
            head = await read_head(reader, read_timeout)
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            body = await asyncio.wait_for(reader.readexactly(length), read_timeout)
            return head.split(" ", 2)[1:2] == ["200"] and len(body) > 0
        finally:
            writer.close()
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError):
        return False
    finally:
        probe.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", required=True)
    parser.add_argument("--mode", choices=["port", "public"], default="port")
    parser.add_argument("--threads", type=int, default=10)
    parser.add_argument("--port-timeout", type=int, default=500)
    parser.add_argument("--read-timeout", type=int, default=1000)
    parser.add_argument("--check-site", default="http://example.com/")
    args = parser.parse_args()
    site = urlsplit(args.check_site)
    with open(args.list) as file:
        definitions = [line for line in file if line.strip()]

    queue = asyncio.Queue()
    for definition in definitions:
        queue.put_nowait(definition)
    working = []

    async def worker():
        while not queue.empty():
            definition = queue.get_nowait()
            if await check(definition, args, site):
                working.append(definition.strip())

    await asyncio.gather(*(worker() for _ in range(args.threads)))
    sys.stdout.write("".join(line + "\n" for line in working))
    print(f"working {len(working)} of {len(definitions)}", file=sys.stderr)


if __name__ == "__main__":
    asyncio.run(main())
