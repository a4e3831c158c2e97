"""The network side of the SNTP tests, run inside a network namespace of its own (test_sntp.py
starts it with unshare): a TAP device "wl0" that the simulator bridges the co-processor's Wi-Fi
to, dnsmasq as its DHCP and DNS server (the SNTP client's default server, time.google.com, names
192.168.50.1), and an NTP responder written here on 192.168.50.1:123 that answers each request
with the next reply of its script. The board, on virtual time and at debug level, joins the
network of its card's settings. Prints one JSON object of what it saw."""

import json
import multiprocessing
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import traceback

from namespace_peer import WIFI_PSK, WIFI_SSID, tap_up, wifi_board
from simulator import Simulator, set_debug_flag

IFACE = "wl0"
HOST = "192.168.50.1"
SERVER_NAME = "time.google.com"

NTP_UNIX_OFFSET = 2208988800
# The server's time: 2023-11-14 22:13:20.123 UTC
SERVER_UNIX = 1700000000
SERVER_FRACTION = 528280978  # just above 0.123 s in 2^-32 s

# 2099-12-31 22:00:00 UTC: past the NTP era's wrap, and in local time (UTC plus 4 hours) a date
# beyond the clock's last year
BEYOND_UNIX = 4102437600

# One reply per request, in order: the refused ones first (five minutes apart, as every check
# until a success), one the clock cannot take, one left unanswered, the good one, then a check
# three hours later that gets no answer and the one three hours after that, refused
SCRIPT = ["client-mode", "stratum-0", "leap-3", "zero-transmit", "wrong-originate", "short-20",
          "beyond-2099", "silent", "good", "silent", "stratum-16"]


def reply_for(kind, request):
    """The reply datagram of this kind to a request, or None for no answer."""
    if kind == "silent":
        return None
    first, stratum = 0x24, 2  # no leap warning, version 4, server
    originate = request[40:48]
    seconds, fraction = SERVER_UNIX + NTP_UNIX_OFFSET, SERVER_FRACTION
    if kind == "client-mode":
        first = 0x23
    elif kind == "stratum-0":
        stratum = 0
    elif kind == "stratum-16":
        stratum = 16
    elif kind == "leap-3":
        first = 0xe4
    elif kind == "zero-transmit":
        seconds, fraction = 0, 0
    elif kind == "wrong-originate":
        originate = originate[:7] + bytes([originate[7] ^ 1])
    elif kind == "beyond-2099":
        seconds, fraction = (BEYOND_UNIX + NTP_UNIX_OFFSET) % (1 << 32), 0
    reference = struct.pack("!II", SERVER_UNIX + NTP_UNIX_OFFSET - 60, 0)
    receive = struct.pack("!II", seconds, fraction)
    packet = (struct.pack("!BBbb", first, stratum, 6, -20) + struct.pack("!II", 0, 0) +
              (b"RATE" if stratum == 0 else b"GPS\0") + reference + originate + receive +
              struct.pack("!II", seconds, fraction))
    return packet[:20] if kind == "short-20" else packet


def serve(sock, stopping, report):
    """Answers the datagrams on the socket by the script until `stopping` is set (or 64 came),
    then sends what came (bounded) through `report`."""
    requests = []
    while not stopping.is_set() and len(requests) < 64:
        try:
            data, peer = sock.recvfrom(2048)
        except socket.timeout:
            continue
        kind = SCRIPT[len(requests)] if len(requests) < len(SCRIPT) else "silent"
        requests.append({"length": len(data), "first": data[0] if data else None,
                         "kind": kind, "peer": peer[0]})
        reply = reply_for(kind, data)
        if reply is not None:
            sock.sendto(reply, peer)
    report.send(requests)


class Responder:
    """The NTP responder on HOST:123, in a process of its own: an answer must cross the bridge
    within the 200 ms for which the board's virtual time waits for it, whatever this process's
    threads do meanwhile (the console's regular expressions hold the interpreter's lock)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST, 123))
        self.sock.settimeout(0.5)
        self.stopping = multiprocessing.Event()
        self.report, child_end = multiprocessing.Pipe(duplex=False)
        self.process = multiprocessing.Process(target=serve,
                                               args=(self.sock, self.stopping, child_end),
                                               daemon=True)
        self.process.start()
        self.requests = []

    def stop(self):
        if self.stopping.is_set():
            return
        self.stopping.set()
        if self.report.poll(10):
            self.requests = self.report.recv()
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()
        self.sock.close()


def rtc(sim):
    """The bench's reading of the real-time clock: (date and time text, ms since reset)."""
    answer = sim.bench("rtc")
    m = re.fullmatch(r"ok (\S+ \S+) weekday \d running since-reset (\d+)", answer)
    return (m.group(1), int(m.group(2))) if m else (answer, None)


def wait_count(sim, text, count, timeout):
    """Waits (bounded) until the console holds `text` `count` times."""
    deadline = time.monotonic() + timeout
    while sim.console.count(text) < count:
        if time.monotonic() > deadline:
            raise AssertionError("%r came %d times of %d" % (text, sim.console.count(text), count))
        sim.read_console(0.5)


def start_dnsmasq(workdir):
    return subprocess.Popen(
        ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--no-resolv",
         "--no-hosts", "--interface=" + IFACE, "--bind-interfaces", "--dhcp-authoritative",
         # No ping of an address before it is offered: the board's time does not wait for the
         # seconds that takes, and its DHCP would give up meanwhile
         "--no-ping",
         # A lease longer than the test's board time: no renewals meanwhile
         "--dhcp-range=192.168.50.100,192.168.50.120,255.255.255.0,12h",
         "--dhcp-option=option:dns-server," + HOST, "--address=/%s/%s" % (SERVER_NAME, HOST),
         "--dhcp-leasefile=" + os.path.join(workdir, "leases"),
         "--pid-file=" + os.path.join(workdir, "pid"), "--log-queries", "--log-facility=-"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def stop(proc):
    proc.terminate()
    try:
        return proc.communicate(timeout=10)[0]
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.communicate()[0]


def main():
    result = {}
    error = tap_up(IFACE, HOST + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-sntp-")
    dnsmasq = responder = sim = None
    try:
        # A board whose card joins the network, at debug level from its next start
        state = wifi_board(workdir)
        set_debug_flag(state)
        dnsmasq = start_dnsmasq(workdir)
        responder = Responder()

        # USB power: the battery alone would not last the board's hours
        sim = Simulator(state_dir=state, time_mode="virtual",
                        extra_args=["--wifi-net", "tap:" + IFACE, "--usb", "default"])
        sim._own_state = True
        with sim:
            sim.start()
            # The network around the co-processor, set before the start-up's connect comes
            result["network_set"] = sim.bench("wifi network %s wpa2 200 %s" %
                                              (WIFI_SSID, WIFI_PSK))
            # The Wi-Fi service's own line of the lease's address (the USB network's settings
            # print an "IP: " line of their own early in the start)
            sim.wait_for(rb"\[I\]\[WifiSrv\] (?:\x1b\[0m)?IP: 192\.168\.50\.\d+\r?\n", timeout=90)
            # The status screen stands still: the idle board's time runs ahead quickly
            result["switch"] = sim.bench("switch status")
            result["rtc_start"] = rtc(sim)
            began = time.monotonic()
            sim.wait_for(rb"SNTP time update successful", timeout=120)
            result["rtc_set"] = rtc(sim)
            # The two checks after the success, three hours apart, each to its end
            wait_count(sim, b"[SntpSvc] \x1b[0mStop\r\n", len(SCRIPT), 200)
            # What the board's 6 h 40 min cost the host (a figure, not a check)
            result["host_seconds"] = round(time.monotonic() - began, 1)
            sim.read_console(0.5)
            responder.stop()
            result["requests"] = responder.requests
            result["history_tail"] = sim.bench("wifi history")
            result["log"] = [line for line in sim.console.decode(errors="replace").splitlines()
                             if re.search(r"SntpSvc|SntpTimeUpdate|Mongoose|TovuHalRtc|Service "
                                          r"started|\[WifiSrv\]", line)]
            result["crash"] = "[CRASH]" in sim.console.decode(errors="replace")
    except Exception:  # the result says what failed
        result["error"] = traceback.format_exc()
        if sim is not None:
            result["console_tail"] = sim.console.decode(errors="replace")[-6000:]
    finally:
        if responder is not None:
            responder.stop()
        if dnsmasq is not None:
            result["dnsmasq"] = stop(dnsmasq)[-3000:]
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
