"""The computer's side of the update upload tests, run inside a network namespace of its own
(test_update_api.py starts it with unshare): a TAP device "usb0" bridged to the device's USB
network at the pool address 10.0.4.21, curl uploading packages made with GNU tar, a raw socket
for an upload held half-way, the device's TCP command line. The board's card has FAT32 volumes,
read with mtools once the board has ended. Prints one JSON object of what it saw; with --bench,
the time of a 40 MiB package's upload and of its unpacking instead:

    DOLV_SIM=build/host/platform/simulator/dolv-sim PYTHONPATH=tests/integration \\
        unshare --user --map-root-user --net python3 tests/integration/update_api_peer.py --bench
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import traceback

from namespace_peer import tap_up
from simulator import Simulator
from storage_api_peer import DEVICE, IFACE, POOL, call, listing, wait_for_api
from tcp_shell import TcpShell, plain
from test_storage import partitions, write_fat32_card
from update_package import gnu_tar, handover_record, package, stage_image

MIB = 1 << 20
LIMIT = 40 * MIB
EXIT_JUMP = 72


def upload(local, query="", *args, timeout=120):
    """[status, body] of POST /api/update with the file as the raw body."""
    return call("/api/update" + query, "--data-binary", "@" + local, "-H", "Expect:", *args,
                timeout=timeout)


def board(workdir, card_size=320 * MIB, files=()):
    """A board whose card has FAT32 volumes (made after its first start) with `files` ((path on
    "/ext", local file) pairs) on the second, its console on the simulator's standard output
    (kept across chip resets)."""
    state = os.path.join(workdir, "state")
    args = ["--usb-net", "tap:" + IFACE, "--usb", "default", "--card-assets", "none"]
    first = Simulator(state_dir=state, console="stdout", extra_args=args)
    first.start(fresh=True)
    first.wait_for(rb"Startup complete\r\n", timeout=120)
    first.stop()
    first.cleanup()
    write_fat32_card(os.path.join(state, "card.img"), workdir, files=files, size=card_size)
    sim = Simulator(state_dir=state, console="stdout", extra_args=args)
    sim.start()
    sim.wait_for(rb"Startup complete\r\n", timeout=120)
    return sim


def card_file(sim, workdir, path):
    """The bytes of `path` on "/ext" as mtools reads them off the card image, or None."""
    image = os.path.join(sim.state_dir, "card.img")
    start, _ = partitions(image)[1]
    local = os.path.join(workdir, "from-card")
    if os.path.exists(local):
        os.remove(local)
    r = subprocess.run(["mcopy", "-n", "-i", "%s@@%d" % (image, start * 512), "::" + path, local],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if r.returncode != 0:
        return None
    with open(local, "rb") as f:
        return f.read()


def update_listing():
    status, body = listing("/ext/update")
    return sorted(e["name"] for e in body["list"]) if status == 200 else status


def wait_after(sim, pattern, since, timeout=60):
    """Waits until what the console showed after offset `since` matches `pattern`."""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, sim.console[since:]):
        if time.monotonic() > deadline:
            raise AssertionError("the console never showed %r" % pattern)
        sim.read_console(0.2)


def log_lines(sim):
    text = re.sub(r"\x1b\[[0-9;]*m", "", sim.console.decode(errors="replace"))
    return [line for line in text.splitlines() if "[HttpApiUpdate]" in line or "[Updater]" in line]


class HeldUpload:
    """An upload over a raw socket that sends its head and part of its body, then waits."""

    def __init__(self, data, query):
        self.data = data
        self.sock = socket.create_connection((DEVICE, 80), timeout=60, source_address=(POOL, 0))
        head = ("POST /api/update%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % (query, DEVICE, len(data)))
        self.sock.sendall(head.encode() + data[:len(data) // 2])

    def abort(self):
        self.sock.close()

    def finish(self):
        """Sends the rest; returns the reply (status line to the end of the body)."""
        self.sock.sendall(self.data[len(self.data) // 2:])
        reply = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            reply += chunk
        self.sock.close()
        return reply.decode("latin-1")


def shell_line(line, timeout=60):
    with TcpShell.session(DEVICE, 23) as shell:
        return plain(shell.run(line, timeout)).decode(errors="replace")


def exercise(out, sim, workdir):
    small = stage_image(1024, seed=11)
    good = package(os.path.join(workdir, "good.tar"), stage_image(MIB - 4096, seed=12))
    other_target = package(os.path.join(workdir, "other.tar"), small, target=9)
    no_manifest = gnu_tar(os.path.join(workdir, "none.tar"), {"stage.bin": small,
                                                              "readme.txt": b"no manifest\n"})
    too_large = os.path.join(workdir, "large.bin")
    with open(too_large, "wb") as f:
        f.truncate(LIMIT + 1)

    # Refused before anything is stored: nothing under /ext is made
    out["too_large"] = upload(too_large, "?name=big", timeout=60)
    out["chunked"] = upload(good, "?name=chunk", "-H", "Transfer-Encoding: chunked")
    out["empty"] = call("/api/update?name=empty", "-X", "POST", "--data-binary", "", "-H",
                        "Expect:")
    names = ["%2F", "/", "%20", "%20%20", ".", "..", "../x", "..x", "a%5Cb", "a%2Fb", "a%01b",
             "a%00b", "%09"]
    out["refused_names"] = {n: upload(good, "?name=" + n) for n in names}
    out["after_refusals"] = update_listing()
    out["ext_after_refusals"] = sorted(e["name"] for e in listing("/ext")[1]["list"])

    # Refused after the body came: the temporary archive and the staging folder go at the close
    out["no_manifest"] = upload(no_manifest, "?name=nomanifest")
    out["after_no_manifest"] = update_listing()
    out["target"] = upload(other_target, "?name=spring")
    out["default_name"] = upload(other_target)
    out["long_name"] = upload(other_target, "?name=" + "n" * 40)
    out["after_target"] = update_listing()

    # A client that leaves half-way: its close removes its temporary archive and frees the way
    data = open(good, "rb").read()
    since = len(sim.read_console(0.1))
    HeldUpload(data, "?name=gone").abort()
    wait_after(sim, rb"Cleaning up temp file", since)
    out["after_abort"] = update_listing()

    # Two at once: the second is refused while the first's body is on its way, the API and the
    # command line still answer, then the first is accepted and the chip resets
    since = len(sim.read_console(0.1))
    held = HeldUpload(data, "?name=spring")
    wait_after(sim, rb"Opened temp TAR file for writing", since)
    out["second"] = upload(other_target, "?name=second")
    out["version_meanwhile"] = call("/api/version")
    out["command_meanwhile"] = shell_line("update install_tar /ext/x.tar")
    out["first"] = held.finish()
    out["exit"] = sim.wait_exit(timeout=120)
    out["stderr"] = sim.stderr_text()
    out["handover"] = handover_record(package_stage(good))
    pointer = card_file(sim, workdir, "/.sys_update.txt")
    out["pointer"] = pointer.decode("latin-1") if pointer is not None else None
    out["temp_left"] = card_file(sim, workdir, "/update/upload.tar") is not None
    out["staged_stage_same"] = card_file(sim, workdir, "/update/spring/stage.bin") == \
        package_stage(good)


def package_stage(path):
    """The stage file inside a package made by `package`."""
    with tarfile.open(path) as t:
        return t.extractfile("stage.bin").read()


def timed_upload(sim, path, name):
    """One upload of the package at `path` over a raw socket, with a version query from another
    client once the board has begun to unpack it: the reply's status line, the client's time to
    the reply, the version query's status and time, and the board's own times (its log's
    milliseconds) of the body's arrival and of the unpacking and validation to the reply."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        data = f.read()
    since = len(sim.read_console(0.1))
    sock = socket.create_connection((DEVICE, 80), timeout=600, source_address=(POOL, 0))
    head = "POST /api/update?name=%s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (
        name, size)
    start = time.monotonic()
    sock.sendall(head.encode() + data)
    wait_after(sim, rb"Processing update package", since, timeout=120)
    probe = {}

    def ask_version():
        t = time.monotonic()
        probe["status"] = call("/api/version", timeout=120)[0]
        probe["s"] = round(time.monotonic() - t, 2)
    asker = threading.Thread(target=ask_version)
    asker.start()
    reply = sock.recv(65536).decode("latin-1")
    replied = time.monotonic()
    sock.close()
    asker.join(130)
    sim.read_console(0.5)
    log = re.sub(r"\x1b\[[0-9;]*m", "", sim.console[since:].decode(errors="replace"))
    stamps = {}
    for key, text in (("opened", "Opened temp TAR file"), ("received", "All data received"),
                      ("replied", "(Reboot pending|Update package validation failed)")):
        m = re.search(r"(\d+) \[[IE]\]\[HttpApiUpdate\] (on_headers: |on_data: )?" + text, log)
        stamps[key] = int(m.group(1)) if m else None
    board = {}
    if None not in stamps.values():
        upload = (stamps["received"] - stamps["opened"]) / 1000
        board = {"upload_s": upload, "upload_mb_s": round(size / upload / 1e6, 2),
                 "unpack_and_validate_s": (stamps["replied"] - stamps["received"]) / 1000}
    return {"size": size, "status": reply.split("\r\n", 1)[0],
            "client_s": round(replied - start, 2), "board": board, "version_meanwhile": probe}


def bench(out, sim, workdir):
    """A package of 40 MiB less 40 KiB (a stage and ten 4 MiB files of random bytes, the last
    one 96 KiB short) for another target, refused once unpacked (no reset follows, so the
    version query made meanwhile is answered once the web thread is free), then the same files
    as an accepted package (the reset and the update boot follow)."""
    stage = stage_image(4096, seed=21)
    extra = {"res/part%d.bin" % i: os.urandom(4 * MIB) for i in range(9)}
    extra["res/rest.bin"] = os.urandom(4 * MIB - 96 * 1024)
    other = package(os.path.join(workdir, "other.tar"), stage, target=9, extra=extra)
    out["refused"] = timed_upload(sim, other, "other")
    os.remove(other)
    accepted = package(os.path.join(workdir, "bench.tar"), stage, extra=extra)
    out["accepted"] = timed_upload(sim, accepted, "bench")
    out["exit"] = sim.wait_exit(timeout=120)


def main():
    bench_mode = "--bench" in sys.argv
    result = {}
    error = tap_up(IFACE, POOL + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-update-api-")
    sim = None
    try:
        sim = board(workdir, (512 if bench_mode else 320) * MIB)
        if not wait_for_api():
            result["error"] = "no answer on port 80"
        elif bench_mode:
            bench(result, sim, workdir)
        else:
            exercise(result, sim, workdir)
            result["crashed"] = b"[CRASH]" in sim.console
        result["log"] = log_lines(sim)[:400]
    except Exception:  # noqa: BLE001 - reported to the test
        result["error"] = traceback.format_exc()
        if sim is not None:
            result["log"] = log_lines(sim)[-40:]
    finally:
        if sim is not None:
            sim.cleanup()
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
