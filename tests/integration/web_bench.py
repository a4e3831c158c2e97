"""Requests per second of the web server's index page: dolv-sim (real time, a new board) through
its lwIP stack over the USB network, on a TAP device in a network namespace of its own and over
libslirp on a 127.0.0.1 port, each beside `python3 -m http.server` serving the same file in the
same run (on 127.0.0.1, in the same namespace); over the TAP also the API's GET /api/status
(the firmware's, the battery's and Bluetooth's status, built for each request). Clients are
threads of this script, each making requests back to back for a fixed time; every answer is
checked (status 200, the whole page; for the status a JSON object of its three members).
Reports only; traffic stays in the namespace or on 127.0.0.1.

    DOLV_SIM=build/host/platform/simulator/dolv-sim \
    DOLV_CARD_ASSETS_MANIFEST=build/host/card_assets.manifest \
        python3 tests/integration/web_bench.py [--seconds S] [--clients N]"""

import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulator import Simulator  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "..", "applications", "services", "web_server", "www",
                    "index.html")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(host, port, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            c = http.client.HTTPConnection(host, port, timeout=2)
            c.request("GET", "/")
            if c.getresponse().status == 200:
                c.close()
                return True
        except OSError:
            time.sleep(0.2)
    return False


def is_status(body):
    try:
        return list(json.loads(body)) == ["system", "power", "ble"]
    except ValueError:
        return False


def load(host, port, seconds, clients, keep_alive, size, path="/index.html", check=None):
    """Requests of path answered per second, and the failures: an answer counts when it has
    status 200 and its body is size bytes long, or passes check when one is given."""
    counts = [0] * clients
    failures = [0] * clients
    deadline = time.monotonic() + seconds

    def client(i):
        conn = None
        while time.monotonic() < deadline:
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(host, port, timeout=5)
                conn.request("GET", path,
                             headers={} if keep_alive else {"Connection": "close"})
                r = conn.getresponse()
                body = r.read()
                if r.status == 200 and (check(body) if check else len(body) == size):
                    counts[i] += 1
                else:
                    failures[i] += 1
                if not keep_alive or r.will_close:
                    conn.close()
                    conn = None
            except OSError:
                failures[i] += 1
                if conn is not None:
                    conn.close()
                conn = None
        if conn is not None:
            conn.close()

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    return sum(counts) / elapsed, sum(failures)


def python_server(root):
    port = free_port()
    proc = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                             str(port), "--directory", root],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for("127.0.0.1", port):
        proc.kill()
        raise RuntimeError("python3 -m http.server did not answer")
    return proc, port


def measure(label, host, port, args, size, rows, python_port, status=False):
    for keep_alive in (False, True):
        rps, failed = load(host, port, args.seconds, args.clients, keep_alive, size)
        rows.append((label, "keep-alive" if keep_alive else "a connection per request",
                     rps, failed))
    if status:
        for keep_alive in (False, True):
            rps, failed = load(host, port, args.seconds, args.clients, keep_alive, size,
                               "/api/status", is_status)
            rows.append((label + ", GET /api/status",
                         "keep-alive" if keep_alive else "a connection per request", rps, failed))
    rps, failed = load("127.0.0.1", python_port, args.seconds, args.clients, False, size)
    rows.append(("`python3 -m http.server` beside it", "a connection per request (HTTP/1.0)",
                 rps, failed))


def run_board(extra_args, host, port, args, label, rows, status=False):
    size = os.path.getsize(PAGE)
    with tempfile.TemporaryDirectory(prefix="dolv-web-bench-") as root:
        shutil.copy(PAGE, os.path.join(root, "index.html"))
        server, python_port = python_server(root)
        try:
            with Simulator(extra_args=["--usb", "default"] + extra_args) as sim:
                sim.start(fresh=True)
                sim.wait_for(rb"Startup complete\r\n", timeout=60)
                if not wait_for(host, port):
                    raise RuntimeError("the device did not answer on port 80")
                measure(label, host, port, args, size, rows, python_port, status)
                sim.stop()
        finally:
            server.terminate()
            server.wait(timeout=10)


def inside_namespace(args):
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["ip", "tuntap", "add", "dev", "usb0", "mode", "tap"],
                ["ip", "link", "set", "usb0", "up"],
                ["ip", "addr", "add", "10.0.4.21/24", "dev", "usb0"]):
        subprocess.run(cmd, check=True, capture_output=True)
    rows = []
    run_board(["--usb-net", "tap:usb0"], "10.0.4.20", 80, args, "`dolv-sim` over TAP", rows,
              status=True)
    for row in rows:
        print("ROW\t" + "\t".join(str(x) for x in row))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--inside-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside_namespace:
        inside_namespace(args)
        return 0
    rows = []
    run = subprocess.run(["unshare", "--user", "--map-root-user", "--net", sys.executable,
                          os.path.abspath(__file__), "--inside-namespace",
                          "--seconds", str(args.seconds), "--clients", str(args.clients)],
                         capture_output=True, text=True, timeout=300)
    for line in run.stdout.splitlines():
        if line.startswith("ROW\t"):
            label, mode, rps, failed = line.split("\t")[1:]
            rows.append((label, mode, float(rps), int(failed)))
    if not rows:
        print(run.stdout + run.stderr, file=sys.stderr)
        return 1
    port = free_port()
    run_board(["--usb-net", "user,fwd=%d:80" % port], "127.0.0.1", port, args,
              "`dolv-sim` over libslirp", rows)
    print("| index page (%d bytes) or status, %d clients, %g s each | requests | requests/s |"
          " failed |"
          % (os.path.getsize(PAGE), args.clients, args.seconds))
    print("|---|---|---|---|")
    for label, mode, rps, failed in rows:
        print("| %s | %s | %.0f | %d |" % (label, mode, rps, failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
