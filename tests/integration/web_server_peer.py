"""The computer's side of the web server tests, run inside a network namespace of their own
(test_web_server.py starts it with unshare): a TAP device "usb0" with the address 10.0.4.21
that the simulator bridges the device's USB network to, curl and plain sockets as clients.
Prints one JSON object of what the clients saw."""

import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

from simulator import Simulator

IFACE = "usb0"
DEVICE = "10.0.4.20"


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, timeout=timeout)


def parse_response(raw):
    """(status, {header: value}, body) of the last final response in raw (1xx skipped)."""
    while True:
        head, sep, rest = raw.partition(b"\r\n\r\n")
        if not sep:
            return None, {}, raw
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        if 100 <= status < 200:
            raw = rest
            continue
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return status, headers, rest


def curl(path, *args):
    r = run("curl", "-s", "-i", "--max-time", "15", *args, "http://%s%s" % (DEVICE, path))
    status, headers, body = parse_response(r.stdout)
    return {"rc": r.returncode, "status": status, "headers": headers,
            "body": body.decode("latin-1")}


def exchange(data, timeout=10):
    """Sends data on one connection and reads until the device closes it."""
    with socket.create_connection((DEVICE, 80), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
        return out.decode("latin-1")


def wait_for_server():
    for _ in range(80):
        if curl("/")["status"] is not None:
            return True
        time.sleep(0.25)
    return False


DISPATCH = {
    "leaf": ("/t/leaf",),
    "leaf_trailing_slash": ("/t/leaf/",),
    "leaf_with_rest": ("/t/leaf/x",),
    "leaf_with_rest_post": ("/t/leaf/x", "-X", "POST"),
    "leaf_wrong_method": ("/t/leaf", "-X", "POST"),
    "prefix_joined": ("/t/prefix",),
    "prefix_rest": ("/t/pre/a/b?q=1",),
    "prefix_delete": ("/t/pre", "-X", "DELETE"),
    "header_stage": ("/t/stage", "--data-binary", "abc"),
    "chunked_body": ("/t/pre/c", "-H", "Transfer-Encoding: chunked", "--data-binary", "hello"),
}


def dispatch(result, workdir):
    out = result["dispatch"] = {}
    for name, (path, *args) in DISPATCH.items():
        out[name] = curl(path, *args)
    upload = os.path.join(workdir, "upload.bin")
    with open(upload, "wb") as f:
        f.write(b"u" * 100000)
    out["upload"] = curl("/t/upload", "--data-binary", "@" + upload)
    out["upload_put"] = curl("/t/upload", "-X", "PUT", "-H", "Expect:", "--data-binary",
                             "@" + upload)
    # A file row, two clients at once: each gets the whole file, with the row's type
    sound = "/ext/apps_assets/dolv/sounds/session_completed.snd"
    with open(os.environ["DOLV_CARD_ASSETS_MANIFEST"]) as f:
        source = [line.split("\t")[1].strip() for line in f if line.startswith(sound + "\t")][0]
    with open(source, "rb") as f:
        out["file_md5"] = hashlib.md5(f.read()).hexdigest()
    downloads = [os.path.join(workdir, "d%d" % i) for i in range(2)]
    procs = [subprocess.Popen(["curl", "-s", "--max-time", "30", "-o", d, "-w",
                               "%{http_code} %{content_type}", "http://%s/t/file" % DEVICE],
                              stdout=subprocess.PIPE, text=True) for d in downloads]
    out["file_downloads"] = []
    for proc, d in zip(procs, downloads):
        status = proc.communicate(timeout=40)[0]
        with open(d, "rb") as f:
            out["file_downloads"].append([status, hashlib.md5(f.read()).hexdigest()])
    # Two requests in one segment, the second closing: both answered, in order
    out["pipelined"] = exchange(b"GET /t/pre/one HTTP/1.1\r\nHost: d\r\n\r\n"
                                b"GET /t/pre/two HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n")
    out["not_http"] = exchange(b"\x16\x03\x01\x00\xa5hello\r\n\r\n")


TRAVERSAL = [
    "/../../dolv/sounds/countdown_tick.snd",
    "/%2e%2e/%2e%2e/dolv/sounds/countdown_tick.snd",
    "/%2E%2E/%2E%2E/dolv/sounds/countdown_tick.snd",
    "/.%2e/.%2e/dolv/sounds/countdown_tick.snd",
    "/..%2f..%2fdolv%2fsounds%2fcountdown_tick.snd",
    "/%2e%2e%2f%2e%2e%2fdolv%2fsounds%2fcountdown_tick.snd",
    "/..\\..\\dolv\\sounds\\countdown_tick.snd",
    "/%5c..%5c..%5cdolv%5csounds%5ccountdown_tick.snd",
    "/x/../../../dolv/sounds/countdown_tick.snd",
    "/../../../apps_data/wifi/settings.json",
]


def drops(count):
    """count connections that end mid-request (in the head, in a body, or with a reset), as fast
    as the device takes them: (dropped, connection attempts the device refused meanwhile)."""
    kinds = [b"GET / HTTP/1.1\r\nHost: d\r\nUser-Ag",
             b"POST /nothing HTTP/1.1\r\nHost: d\r\nContent-Length: 1000\r\n\r\n0123456789",
             b"GET /index.html HTTP/1.1\r\n"]
    deadline = time.monotonic() + 120
    done = refused = 0
    while done < count and time.monotonic() < deadline:
        # The device resets connections it has no room for (its queue of connections not yet
        # accepted is full, or the stack ends its oldest connection for a new one)
        try:
            with socket.create_connection((DEVICE, 80), timeout=10) as s:
                s.sendall(kinds[done % len(kinds)])
                if done % 4 == 3:  # a reset rather than a close
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except (ConnectionResetError, ConnectionRefusedError, BrokenPipeError):
            refused += 1
            time.sleep(0.01)
            continue
        done += 1
    return done, refused


def connect_when_taken(deadline):
    """A connection, once the device takes one (it resets those it has no room for yet)."""
    while True:
        try:
            return socket.create_connection((DEVICE, 80), timeout=10)
        except (ConnectionResetError, ConnectionRefusedError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def concurrent_gets(count):
    """count connections open at once, each then asking for the index page: their statuses. The
    device may still be releasing earlier connections (it has room for few): a batch that it
    resets is tried again, until a deadline."""
    deadline = time.monotonic() + 30
    while True:
        socks = []
        statuses = []
        try:
            for _ in range(count):
                socks.append(connect_when_taken(deadline))
            for s in socks:
                s.sendall(b"GET / HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n")
            for s in socks:
                out = b""
                while time.monotonic() < deadline:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    out += chunk
                statuses.append(parse_response(out)[0])
            return statuses
        except OSError as e:
            if time.monotonic() > deadline:
                return statuses + [str(e)]
            time.sleep(0.2)
        finally:
            for s in socks:
                s.close()


def firmware(result, workdir):
    out = result["firmware"] = {}
    out["index"] = curl("/")
    # The file table's timestamp is its volume's last change: another service writing to the
    # card between the two requests changes the tag, so a few tries
    for _ in range(5):
        etag = curl("/index.html")["headers"].get("etag", "")
        out["index_etag"] = curl("/index.html", "-H", "If-None-Match: " + etag)
        if out["index_etag"]["status"] == 304:
            break
        time.sleep(0.5)
    out["get_unrouted"] = curl("/nothing")
    out["post_unrouted"] = curl("/nothing", "--data-binary", "x=1")
    out["traversal"] = {p: curl(p, "--path-as-is") for p in TRAVERSAL}
    big = os.path.join(workdir, "big.bin")
    with open(big, "wb") as f:
        f.write(b"b" * (1 << 20))
    out["big_post"] = curl("/nothing", "--data-binary", "@" + big)
    out["big_post_no_expect"] = curl("/nothing", "-H", "Expect:", "--data-binary", "@" + big)
    out["after_big_post"] = curl("/")
    out["dropped"] = drops(500)
    out["after_drops"] = curl("/")
    out["concurrent"] = concurrent_gets(10)


def main():
    result = {}
    for args in (["ip", "link", "set", "lo", "up"],
                 ["ip", "tuntap", "add", "dev", IFACE, "mode", "tap"],
                 ["ip", "link", "set", IFACE, "up"],
                 ["ip", "addr", "add", "10.0.4.21/24", "dev", IFACE]):
        r = run(*args)
        if r.returncode != 0:
            print(json.dumps({"setup_error": " ".join(args) + ": " + r.stderr.decode()}))
            return
    with tempfile.TemporaryDirectory(prefix="dolv-web-") as workdir:
        boards = (("dispatch", os.environ["DOLV_SIM_WEB"], dispatch),
                  ("firmware", os.environ["DOLV_SIM"], firmware))
        for name, binary, steps in boards:
            with Simulator(binary=binary, extra_args=["--usb-net", "tap:" + IFACE,
                                                      "--usb", "default"]) as sim:
                sim.start(fresh=True)
                sim.wait_for(rb"Startup complete\r\n", timeout=60)
                if not wait_for_server():
                    result[name + "_error"] = "no answer on port 80"
                    continue
                steps(result, workdir)
                time.sleep(0.5)
                console = sim.read_console(timeout=0.5)
                result[name + "_crashed"] = b"[CRASH]" in console
                result[name + "_running"] = sim.process.poll() is None
    print(json.dumps(result))


if __name__ == "__main__":
    main()
