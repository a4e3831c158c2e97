"""KiB/s of the "storage" command's raw transfers, as a host tool drives them: write_chunk (the
count sent at once, the device taking it in pieces of 1024 bytes) and read_chunks (one
go-ahead byte per chunk) of one file, dolv-sim on a new board in real time, its TCP shell
reached over the USB network on a TAP device in a network namespace of this script's own.
Every transfer is checked against the data sent. Reports only; traffic stays in the namespace.

    DOLV_SIM=build/host/platform/simulator/dolv-sim \\
    DOLV_CARD_ASSETS_MANIFEST=build/host/card_assets.manifest \\
        python3 tests/integration/storage_bench.py [--kib N] [--repeats R]

Each transfer runs twice: with the client's acknowledgements as the system sends them
(delayed) and with TCP_QUICKACK set before every read, which shows what the device's
one-write-in-flight output path waits for."""

import argparse
import hashlib
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulator import Simulator  # noqa: E402
from storage_shell import (DEVICE, IFACE, enter_network_namespace, read_chunks,  # noqa: E402
                           write_chunk)
from tcp_shell import TcpShell  # noqa: E402


class QuickAckShell(TcpShell):
    """A client that acknowledges every segment at once (TCP_QUICKACK before each read) instead
    of delaying its acknowledgements."""

    def _read(self, limit):
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        return super()._read(limit)


def measure(shell, label, data, args, rows):
    kib = len(data) / 1024
    for i in range(args.repeats):
        path = "/ext/bench%d.bin" % i
        shell.run("storage remove " + path, 120)
        start = time.monotonic()
        write_chunk(shell, path, data, timeout=600)
        rows.append((label, "write_chunk", "-", kib / (time.monotonic() - start)))
        md5 = shell.run("storage md5 " + path, 120).strip().decode()
        if md5 != hashlib.md5(data).hexdigest():
            raise SystemExit("write_chunk: the file's MD5 is %s" % md5)
        for chunk in (4096, 16384, 65536):
            start = time.monotonic()
            _, content, _ = read_chunks(shell, path, chunk, timeout=600)
            elapsed = time.monotonic() - start
            if content != data:
                raise SystemExit("read_chunks %d: the content differs" % chunk)
            rows.append((label, "read_chunks", str(chunk), kib / elapsed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kib", type=int, default=256, help="size of the file (KiB)")
    parser.add_argument("--repeats", type=int, default=2)
    args = parser.parse_args()
    enter_network_namespace()
    data = random.Random(1).randbytes(args.kib * 1024)
    rows = []
    with Simulator(extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"]) as sim:
        sim.start(fresh=True)
        sim.wait_for(rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n", timeout=90)
        for label, client in (("delayed (the system's default)", TcpShell),
                              ("at once (TCP_QUICKACK)", QuickAckShell)):
            with client.session(DEVICE, 23, timeout=120) as shell:
                measure(shell, label, data, args, rows)
        sim.stop()
    print("| transfer (%d KiB file, %d runs) | client's acknowledgements | chunk bytes | "
          "KiB/s (slowest to fastest) |" % (args.kib, args.repeats))
    print("|---|---|---|---|")
    keys = []
    for label, name, chunk, _ in rows:
        if (label, name, chunk) not in keys:
            keys.append((label, name, chunk))
    for label, name, chunk in keys:
        rates = sorted(r for la, n, c, r in rows if (la, n, c) == (label, name, chunk))
        print("| %s | %s | %s | %s |" % (name, label, chunk, " / ".join("%.0f" % r for r in rates)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
