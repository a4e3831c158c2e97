"""The computer's side of the TCP command line tests, run inside a network namespace of their
own (test_tcp_shell_namespace.py starts it with unshare): a TAP device "usb0" bridged to the
device's USB network, holding the computer's address 10.0.4.21 and a second one, 10.0.4.99,
that no DHCP server of the device hands out (a client from elsewhere, as a Wi-Fi peer is).
Real clients (telnet, socat, python) talk to 10.0.4.20:23. Prints one JSON object."""

import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pexpect

from simulator import Simulator
from tcp_shell import PROMPT, TcpShell, plain
from test_storage import write_fat32_card

IFACE = "usb0"
DEVICE = "10.0.4.20"
COMPUTER = "10.0.4.21"
ELSEWHERE = "10.0.4.99"
KEY = "s3cret-key"


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def reachable(timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if run("ping", "-c", "1", "-W", "1", DEVICE).returncode == 0:
            return True
    return False


def telnet_transcript(result):
    """Everything telnet printed for a session that types one line."""
    child = pexpect.spawn("telnet", [DEVICE], timeout=20, env=dict(os.environ, TERM="xterm"))
    seen = []
    try:
        child.expect_exact(PROMPT.decode())
        seen.append(child.before + child.after)
        child.send("echo over-telnet\r")
        child.expect_exact(PROMPT.decode())
        seen.append(child.before + child.after)
    finally:
        child.close(force=True)
    result["telnet"] = plain(b"".join(seen)).decode(errors="replace")


def socat_session(result):
    child = pexpect.spawn("socat", ["-,raw,echo=0", "TCP:%s:23" % DEVICE], timeout=20)
    try:
        child.expect_exact(PROMPT.decode())
        child.send("echo over-socat\r")
        child.expect_exact(PROMPT.decode())
        result["socat"] = plain(child.before).decode(errors="replace")
    finally:
        child.close(force=True)


def slow_banner(result):
    """The banner as a reader taking a byte every 10 ms sees it, with a small receive buffer (so
    the device's output waits for the reader's window), against a fast reader's."""
    with TcpShell.session(DEVICE, 23) as fast:
        banner = fast.received
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    sock.settimeout(5)
    sock.connect((DEVICE, 23))
    got = b""
    deadline = time.monotonic() + 120
    try:
        while not got.endswith(PROMPT) and time.monotonic() < deadline:
            byte = sock.recv(1)
            if not byte:
                break
            got += byte
            time.sleep(0.01)
    finally:
        sock.close()
    result["slow_banner_whole"] = got == banner and len(banner) > 500
    result["slow_banner_bytes"] = [len(got), len(banner)]


def refused_elsewhere(result):
    shell = TcpShell.open(DEVICE, 23, source=ELSEWHERE)
    with shell:
        result["elsewhere_closed"] = shell.wait_closed(10)
        result["elsewhere"] = shell.received.decode(errors="replace")


def parallel_connects(result, count=200, window=25):
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.bind((COMPUTER, 0))
        s.setblocking(False)
        s.connect_ex((DEVICE, 23))
        socks.append(s)
    received = {s: b"" for s in socks}
    deadline = time.monotonic() + window
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    while time.monotonic() < deadline:
        for key, _ in sel.select(0.2):
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if data:
                received[key.fileobj] += data
            else:
                sel.unregister(key.fileobj)
    result["parallel_served"] = sum(1 for d in received.values() if d.endswith(PROMPT))
    result["parallel_refused"] = sum(1 for d in received.values() if b"Too many connections" in d)
    for s in socks:
        s.close()
    # Once they have gone, the next one is served
    time.sleep(1)
    with TcpShell.session(DEVICE, 23) as shell:
        result["after_parallel"] = shell.run("echo alive").decode(errors="replace")
    result["ping_after_parallel"] = run("ping", "-c", "2", "-W", "2", DEVICE).returncode == 0


def flood_during_top(result, sim):
    busy = TcpShell.session(DEVICE, 23)
    busy.send("top 60000\r")
    busy.read_until(b"Heap: total")
    sent = [0]
    data = (b"abcdefghijklmnopqrstuvwxyz0123456789" * 2000)[:65536]

    def flood():
        busy.sock.settimeout(15)
        try:
            for at in range(0, len(data), 4096):
                busy.sock.sendall(data[at:at + 4096])
                sent[0] += 4096
        except OSError:
            pass

    sender = threading.Thread(target=flood)
    sender.start()
    time.sleep(3)  # the pipe and the window fill: the stack must go on answering others
    result["flood_sent_before_checks"] = sent[0]
    result["flood_ping"] = run("ping", "-c", "3", "-W", "2", DEVICE).returncode == 0
    with TcpShell.session(DEVICE, 23) as other:
        result["flood_other_shell"] = other.run("echo meanwhile").decode(errors="replace")
    sender.join(20)
    busy.close()
    with TcpShell.session(DEVICE, 23) as shell:
        result["after_flood"] = shell.run("echo still-here").decode(errors="replace")


def key_mode(result):
    wrong = TcpShell.open(DEVICE, 23, source=ELSEWHERE)
    with wrong:
        wrong.read_until(b"Key: ")
        wrong.send("not-the-key\r")
        result["wrong_key_closed"] = wrong.wait_closed(10)
        result["wrong_key"] = wrong.received.decode(errors="replace")
    right = TcpShell.open(DEVICE, 23, source=ELSEWHERE)
    with right:
        right.read_until(b"Key: ")
        right.send(KEY + "\r")
        right.read_until(PROMPT)
        result["right_key"] = right.run("echo with-key").decode(errors="replace")
        result["key_echoed"] = KEY.encode() in right.received
    with TcpShell.session(DEVICE, 23) as usb:
        result["usb_in_key_mode"] = usb.received.decode(errors="replace")


def board(scratch, files=()):
    sim = Simulator(extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"])
    if files:
        first = Simulator()
        first.start(fresh=True)
        first.wait_for(rb"Startup complete\r\n", timeout=60)
        first.stop()
        write_fat32_card(os.path.join(first.state_dir, "card.img"), scratch, files)
        sim = Simulator(state_dir=first.state_dir,
                        extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"])
        sim._own_state = True
        sim.start()
    else:
        sim.start(fresh=True)
    sim.wait_for(rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n", timeout=60)
    return sim


def step(result, name, function, *args):
    # Each step's start and end go to the standard error at once: a test that gives up on the
    # peer shows where it was
    started = time.monotonic()
    print("step %s: started" % name, file=sys.stderr, flush=True)
    try:
        function(result, *args)
    except Exception as e:  # noqa: BLE001 - reported to the test, which names the step
        result.setdefault("errors", []).append("%s: %s: %s" % (name, type(e).__name__, e))
    print("step %s: ended after %.1f s" % (name, time.monotonic() - started), file=sys.stderr,
          flush=True)


def main():
    result = {}
    for args in (["ip", "link", "set", "lo", "up"],
                 ["ip", "tuntap", "add", "dev", IFACE, "mode", "tap"],
                 ["ip", "addr", "add", COMPUTER + "/24", "dev", IFACE],
                 ["ip", "addr", "add", ELSEWHERE + "/24", "dev", IFACE],
                 ["ip", "link", "set", IFACE, "up"]):
        r = run(*args)
        if r.returncode != 0:
            print(json.dumps({"setup_error": " ".join(args) + ": " + r.stderr}))
            return
    scratch = tempfile.mkdtemp(prefix="dolv-tcp-shell-")
    try:
        with board(scratch) as sim:
            result["reachable"] = reachable()
            step(result, "telnet", telnet_transcript)
            step(result, "socat", socat_session)
            step(result, "slow banner", slow_banner)
            step(result, "elsewhere", refused_elsewhere)
            step(result, "parallel", parallel_connects)
            step(result, "flood", flood_during_top, sim)
            result["board_alive"] = sim.process.poll() is None
        access = os.path.join(scratch, "access.json")
        with open(access, "w") as f:
            json.dump({"access_mode": 2, "access_key": KEY}, f)
        with board(scratch, [("/apps_data/web_server/access.json", access)]) as sim:
            result["reachable_key_mode"] = reachable()
            step(result, "key", key_mode)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
