"""Benchmark of the fetch command: an 8 MiB download from python3's http.server to "/ext" over
the USB network, beside curl's download of the same file from the same server. It runs in a
network namespace of its own, made with `unshare --user --map-root-user --net`:

    unshare --user --map-root-user --net python3 tests/integration/fetch_bench.py

(DOLV_SIM names the simulator, as for the tests). A TAP device "usb0" holds the computer's
address 10.0.4.21; the board is at 10.0.4.20. Prints the figures as one JSON object."""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simulator import Simulator  # noqa: E402
from tcp_shell import PROMPT, TcpShell, plain  # noqa: E402

IFACE = "usb0"
DEVICE = "10.0.4.20"
COMPUTER = "10.0.4.21"
SIZE = 8 << 20


def run(*args, timeout=60):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def main():
    for args in (["ip", "link", "set", "lo", "up"],
                 ["ip", "tuntap", "add", "dev", IFACE, "mode", "tap"],
                 ["ip", "addr", "add", COMPUTER + "/24", "dev", IFACE],
                 ["ip", "link", "set", IFACE, "up"]):
        r = run(*args)
        if r.returncode != 0:
            sys.exit("setup: %s: %s" % (" ".join(args), r.stderr))
    workdir = tempfile.mkdtemp(prefix="dolv-fetch-bench-")
    server = None
    result = {"bytes": SIZE}
    try:
        data = os.urandom(SIZE)
        with open(os.path.join(workdir, "big.bin"), "wb") as f:
            f.write(data)
        server = subprocess.Popen(
            ["python3", "-m", "http.server", "8080", "--bind", COMPUTER, "--directory", workdir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            with socket.socket() as probe:
                if probe.connect_ex((COMPUTER, 8080)) == 0:
                    break
            if time.monotonic() > deadline:
                sys.exit("the HTTP server did not start")
            time.sleep(0.1)
        url = "http://%s:8080/big.bin" % COMPUTER
        start = time.monotonic()
        curl = run("curl", "-s", "-o", os.path.join(workdir, "curl.bin"), url)
        result["curl_s"] = round(time.monotonic() - start, 3)
        result["curl_ok"] = curl.returncode == 0
        with Simulator(extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n", timeout=60)
            with TcpShell.session(DEVICE, 23, timeout=60) as shell:
                line = "fetch %s /ext/big.bin" % url
                begin = len(shell.received)
                start = time.monotonic()
                shell.send(line + "\r")
                out = shell.read_until(PROMPT, 600, begin)
                result["fetch_s"] = round(time.monotonic() - start, 3)
                text = plain(out).decode(errors="replace")
                result["saved"] = "File successfully saved to /ext/big.bin" in text
                speeds = re.findall(r"([\d.]+) kB/s", text)
                result["fetch_reported_kBps"] = float(speeds[-1]) if speeds else None
                md5 = plain(shell.run("storage md5 /ext/big.bin", 120)).decode().strip()
                result["md5_ok"] = md5 == hashlib.md5(data).hexdigest()
        for tool in ("curl", "fetch"):
            result[tool + "_MBps"] = round(SIZE / result[tool + "_s"] / 1e6, 2)
    finally:
        if server is not None:
            server.terminate()
            server.wait(10)
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
