"""The computer's side of the USB network tests, run inside a network namespace of their own
(test_usb_network.py starts it with unshare): a TAP device "usb0" that the simulator bridges the
device's USB network to, and real peers on it (udhcpc, ping, iperf 2) and crafted DHCP
datagrams from a raw socket. The boards run in virtual time: each frame across the bridge paces
it to the host's clock for a moment, so the peers' answers come in time. Prints one JSON object
of what it saw."""

import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from simulator import Simulator

IFACE = "usb0"
ETH_P_ALL = 0x0003


def run(*args, timeout=30, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, env=env)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def dhcp_frame(mac, xid, options, ciaddr=b"\0\0\0\0", raw=None):
    """A DHCP request from 0.0.0.0:68 to 255.255.255.255:67 in an Ethernet frame; raw: the UDP
    payload as given."""
    if raw is None:
        body = struct.pack("!BBBBIHH4s4s4s4s16s192s4s", 1, 1, 6, 0, xid, 0, 0, ciaddr,
                           b"\0" * 4, b"\0" * 4, b"\0" * 4, mac + b"\0" * 10, b"\0" * 192,
                           bytes([99, 130, 83, 99])) + bytes(options)
    else:
        body = raw
    udp = struct.pack("!HHHH", 68, 67, 8 + len(body), 0) + body
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, b"\0" * 4,
                     b"\xff" * 4)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\xff" * 6 + mac + b"\x08\x00" + ip + udp


def parse_reply(frame):
    """(xid, chaddr, yiaddr, [(option, value)]) of a DHCP reply to port 68, or None."""
    if len(frame) < 42 + 240 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
        return None
    sport, dport = struct.unpack("!HH", frame[34:38])
    if sport != 67 or dport != 68:
        return None
    m = frame[42:]
    if m[0] != 2:
        return None
    xid = struct.unpack("!I", m[4:8])[0]
    options = []
    i = 240
    while i < len(m) and m[i] != 255:
        if m[i] == 0:
            i += 1
            continue
        options.append((m[i], list(m[i + 2:i + 2 + m[i + 1]])))
        i += 2 + m[i + 1]
    options.append((255, []))
    return xid, m[28:34].hex(), socket.inet_ntoa(m[16:20]), options


class Raw:
    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((IFACE, 0))

    def ask(self, frame, xid, timeout=3.0):
        """Sends the frame; the reply with this xid, or None after the timeout."""
        self.sock.send(frame)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            data = self.sock.recv(65536)
            reply = parse_reply(data)
            if reply and reply[0] == xid:
                return reply


def crafted(result):
    raw = Raw()
    macs = [bytes([2, 0, 0, 0, 0, n]) for n in range(1, 5)]
    # Until the computer has configured the device, nothing crosses: wait for a first answer
    # (an offer reserves nothing)
    for attempt in range(20):
        if raw.ask(dhcp_frame(macs[0], 50 + attempt, [53, 1, 1, 255]), 50 + attempt, 0.5):
            break
    leased = []
    for n, mac in enumerate(macs[:3]):
        offer = raw.ask(dhcp_frame(mac, 100 + n, [53, 1, 1, 255]), 100 + n)
        if offer is None:
            leased.append(None)
            continue
        ack = raw.ask(dhcp_frame(mac, 200 + n, [53, 1, 3, 50, 4] +
                                 list(socket.inet_aton(offer[2])) + [255]), 200 + n)
        leased.append(ack[2] if ack else None)
    result["crafted_leases"] = leased
    result["fourth_offer"] = raw.ask(dhcp_frame(macs[3], 300, [53, 1, 1, 255]), 300) is not None
    # Another's address, 10 bytes, no option 53: nothing; the next DISCOVER is answered right
    another = raw.ask(dhcp_frame(macs[3], 301, [53, 1, 3, 50, 4, 10, 0, 4, 21, 255]), 301, 1.5)
    short = raw.ask(dhcp_frame(macs[3], 302, [], raw=b"\x01" * 10), 302, 1.5)
    no_type = raw.ask(dhcp_frame(macs[3], 303, [255]), 303, 1.5)
    result["malformed_replies"] = [another is not None, short is not None, no_type is not None]
    offer = raw.ask(dhcp_frame(macs[0], 304, [53, 1, 1, 255]), 304)
    result["next_discover"] = [offer[1], offer[2]] if offer else None


def udhcpc(result, workdir):
    events = os.path.join(workdir, "events")
    script = os.path.join(workdir, "script")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                "echo \"$1 ip=$ip subnet=$subnet lease=$lease serverid=$serverid "
                "domain=$domain router=$router dns=$dns\" >> " + events + "\n"
                "case \"$1\" in bound|renew) ip addr replace $ip/24 dev $interface ;; esac\n")
    os.chmod(script, 0o755)
    # The sniffer sees the ACKs' options as sent
    raw = Raw()
    client = subprocess.Popen(["udhcpc", "-i", IFACE, "-f", "-n", "-t", "30", "-T", "1", "-s",
                               script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    acks = []

    def wait_event(name, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([raw.sock], [], [], 0.2)
            if ready:
                reply = parse_reply(raw.sock.recv(65536))
                if reply:
                    acks.append(reply)
            if os.path.exists(events):
                with open(events) as f:
                    lines = [line.strip() for line in f if line.startswith(name + " ")]
                if lines:
                    return lines[-1]
        return None

    try:
        result["bound"] = wait_event("bound", 45)
        client.send_signal(signal.SIGUSR1)
        result["renew"] = wait_event("renew", 15)
        result["reply_options"] = sorted({o for _, _, _, opts in acks for o, _ in opts})
        result["option_values"] = {str(o): v for _, _, _, opts in acks[-1:] for o, v in opts}
    finally:
        client.terminate()
        client.wait(timeout=10)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=computer
allow-interfaces=%s
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
""" % IFACE


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    return None


def avahi(result, workdir):
    """avahi-daemon on the computer's side with its own bus, config and runtime folder, and its
    clients resolving and browsing the device. The namespace's mounts are the test's own: /run
    is a fresh tmpfs, and as only root is mapped into the user namespace, the daemon's user
    "avahi" (which must own its runtime folder) is root in passwd and group files bound over
    /etc's for this namespace alone."""
    for name, path in (("passwd", "/etc/passwd"), ("group", "/etc/group")):
        with open(path) as f:
            lines = [line for line in f if not line.startswith("avahi:")]
        lines.append("avahi:x:0:0:mDNS:/run/avahi-daemon:/usr/sbin/nologin\n" if name == "passwd"
                     else "avahi:x:0:\n")
        own = os.path.join(workdir, name)
        with open(own, "w") as f:
            f.writelines(lines)
        r = run("mount", "--bind", own, path)
        if r.returncode != 0:
            result["avahi_error"] = "mount --bind %s: %s" % (path, r.stderr)
            return
    r = run("mount", "-t", "tmpfs", "tmpfs", "/run")
    if r.returncode != 0:
        result["avahi_error"] = "mount tmpfs /run: " + r.stderr
        return
    bus = os.path.join(workdir, "bus")
    with open(os.path.join(workdir, "bus.conf"), "w") as f:
        f.write(BUS_CONFIG % bus)
    with open(os.path.join(workdir, "avahi.conf"), "w") as f:
        f.write(AVAHI_CONFIG)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + bus)
    log = open(os.path.join(workdir, "avahi.log"), "w+")
    daemons = [subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(workdir, "bus.conf"),
                                 "--nofork", "--nopidfile"], stdout=log, stderr=log)]
    try:
        if not wait_until(lambda: os.path.exists(bus), 10):
            result["avahi_error"] = "dbus-daemon did not start"
            return
        daemons.append(subprocess.Popen(
            ["avahi-daemon", "-f", os.path.join(workdir, "avahi.conf"), "--no-drop-root",
             "--no-chroot", "--no-rlimits", "--no-proc-title"], stdout=log, stderr=log, env=env))

        def started():
            log.seek(0)
            return "Server startup complete" in log.read()
        if not wait_until(started, 15):
            log.seek(0)
            result["avahi_error"] = "avahi-daemon did not start: " + log.read()
            return
        # The device's answers may need a few tries while the daemon settles
        result["avahi_resolve"] = wait_until(lambda: run(
            "avahi-resolve", "-4", "-n", "dolvbar.local", timeout=15, env=env).stdout.strip(), 30)
        result["avahi_reverse"] = run("avahi-resolve", "-a", "10.0.4.20", timeout=15,
                                      env=env).stdout.strip()

        def browsed():
            out = run("avahi-browse", "-t", "-r", "-p", "_http._tcp", timeout=15, env=env).stdout
            return [line for line in out.splitlines() if line.startswith("=")]
        result["avahi_browse"] = wait_until(browsed, 30)
    finally:
        for d in reversed(daemons):
            d.terminate()
            try:
                d.wait(timeout=10)
            except subprocess.TimeoutExpired:
                d.kill()
                d.wait()
        log.close()


def main():
    result = {}
    for args in (["ip", "link", "set", "lo", "up"],
                 ["ip", "tuntap", "add", "dev", IFACE, "mode", "tap"],
                 ["ip", "link", "set", IFACE, "up"]):
        r = run(*args)
        if r.returncode != 0:
            print(json.dumps({"setup_error": " ".join(args) + ": " + r.stderr}))
            return
    workdir = tempfile.mkdtemp(prefix="dolv-usb-net-")
    try:
        # Two boards: crafted datagrams take the first one's pool, udhcpc gets a fresh one
        with Simulator(time_mode="virtual",
                       extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            crafted(result)
        with Simulator(time_mode="virtual",
                       extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            udhcpc(result, workdir)
            avahi(result, workdir)
            ping = run("ping", "-c", "3", "-W", "2", "10.0.4.20")
            result["ping"] = ping.returncode == 0
            iperf = run("iperf", "-c", "10.0.4.20", "-t", "3", "-f", "m", timeout=30)
            m = re.findall(r"([\d.]+) Mbits/sec", iperf.stdout)
            result["iperf_mbits"] = float(m[-1]) if m else None
            result["iperf_output"] = iperf.stdout + iperf.stderr
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
