"""The clients' side of the Wi-Fi endpoint and WebSocket test route tests, run inside a network
namespace of their own (test_wifi_api.py starts it with unshare): a TAP device "usb0" bridged to
the device's USB network, where the computer holds the pool address 10.0.4.21 (set by hand) and
drives the API, and a TAP device "wl0" bridged to the co-processor's Wi-Fi, with dnsmasq as the
Wi-Fi network's DHCP server. curl and python websockets are the clients, the bench sets the
networks around the co-processor and its answers. A second board has no computer on USB and a
Wi-Fi network numbered like the USB network: a Wi-Fi host at 10.0.4.21 must not pass as the
computer. Prints one JSON object of what they saw."""

import asyncio
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

try:
    import websockets
except ImportError:  # the test module imports only the names below; the peer runs where it is
    websockets = None

from simulator import Simulator
from test_storage import write_fat32_card

USB_IFACE = "usb0"
WIFI_IFACE = "wl0"
DEVICE = "10.0.4.20"
POOL = "10.0.4.21"
SSID = "dolv-lab"
PSK = "lab-passphrase"
LONG_SSID = "".join(chr(ord("a") + i % 26) for i in range(40))
FULL_SSID = "F" * 34  # a name that fills its field


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def curl(path, *args, source=POOL, host=DEVICE, timeout=60):
    """[status, body] of one request from the source address."""
    r = subprocess.run(["curl", "-s", "-i", "--max-time", str(timeout), "--interface", source,
                        *args, "http://%s%s" % (host, path)], capture_output=True,
                       timeout=timeout + 15)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if r.returncode != 0 or not lines[0].startswith("HTTP/"):
        return [None, "curl %d" % r.returncode]
    return [int(lines[0].split()[1]), body.decode("latin-1")]


def post_json(path, document):
    text = document if isinstance(document, str) else json.dumps(document)
    return curl(path, "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", text)


def as_json(reply):
    try:
        return [reply[0], json.loads(reply[1])]
    except (TypeError, ValueError):
        return reply


def connect_body(ssid, password, security, ip_config):
    return {"ssid": ssid, "password": password, "security": security, "ip_config": ip_config}


def waits_for(sim, pattern, timeout=10):
    try:
        sim.wait_for(pattern, timeout=timeout)
        return True
    except AssertionError:
        return False


def wait_for_api(source=POOL, host=DEVICE, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if curl("/api/version", source=source, host=host, timeout=5)[0] is not None:
            return True
        time.sleep(0.25)
    return False


def make_tap(name, address):
    for args in (["ip", "tuntap", "add", "dev", name, "mode", "tap"],
                 ["ip", "addr", "add", address, "dev", name],
                 ["ip", "link", "set", name, "up"]):
        r = run(*args)
        if r.returncode != 0:
            raise RuntimeError(" ".join(args) + ": " + r.stderr)


def start_dnsmasq(workdir, iface, first, last):
    leases = os.path.join(workdir, "leases-" + iface)
    proc = subprocess.Popen(
        ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--port=0",
         "--interface=" + iface, "--bind-interfaces", "--dhcp-authoritative",
         "--dhcp-range=%s,%s,255.255.255.0,1h" % (first, last), "--dhcp-leasefile=" + leases,
         "--pid-file=" + os.path.join(workdir, "pid-" + iface), "--log-facility=-"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return proc, leases


def stop(proc):
    if proc is None:
        return
    proc.terminate()
    try:
        proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()


def read_leases(path):
    try:
        with open(path) as f:
            return [line.split()[2] for line in f if line.strip()]
    except OSError:
        return []


# ---- Wi-Fi endpoints ---------------------------------------------------------------------

def wifi_endpoints(out, sim, leases):
    for args in ("wifi network %s wpa2 200 %s" % (SSID, PSK), "wifi network open-net open 31",
                 "wifi network %s wpa3 7 abcdefgh" % FULL_SSID):
        out.setdefault("bench_set", []).append(sim.bench(args))
    out["networks"] = as_json(curl("/api/wifi/networks"))
    out["status_idle"] = as_json(curl("/api/wifi/status"))
    dhcp = {"ip_method": "dhcp"}
    out["wpa2_lower"] = as_json(post_json("/api/wifi/connect",
                                          connect_body(SSID, PSK, "wpa2", dhcp)))
    static4 = {"ip_method": "static", "ip_type": "ipv4", "address": "192.168.50.9",
               "gateway": "192.168.50.1"}
    out["no_mask"] = as_json(post_json("/api/wifi/connect",
                                       connect_body(SSID, PSK, "WPA2", static4)))
    bad = dict(static4, address="192.168.50.300", mask="255.255.255.0")
    out["bad_address"] = as_json(post_json("/api/wifi/connect",
                                           connect_body(SSID, PSK, "WPA2", bad)))
    quoted = connect_body(SSID, PSK, "WPA2\"}", dhcp)
    out["quoted_security"] = as_json(post_json("/api/wifi/connect", quoted))
    out["history_before"] = sim.bench("wifi history")
    out["long_ssid"] = as_json(post_json("/api/wifi/connect",
                                         connect_body(LONG_SSID, PSK, "WPA2", dhcp)))
    out["history_long"] = sim.bench("wifi history")
    # Joining with DHCP: the reply comes once the lease is taken
    out["connect"] = as_json(post_json("/api/wifi/connect", connect_body(SSID, PSK, "WPA2", dhcp)))
    out["leases"] = read_leases(leases)
    out["status_connected"] = as_json(curl("/api/wifi/status"))
    # A status the co-processor does not define
    out["next_status"] = sim.bench("wifi next status 9")
    out["status_9"] = as_json(curl("/api/wifi/status"))
    out["status_9_warned"] = waits_for(sim, rb"\[W\]\[HttpWiFi\] \x1b\[0mUnknown wifi status: 9, "
                                       rb"return generic error\r\n")
    out["disconnect"] = as_json(curl("/api/wifi/disconnect", "-X", "POST"))
    out["status_after_disconnect"] = as_json(curl("/api/wifi/status"))
    # A static IPv6 configuration: the address as the co-processor reports it back
    static6 = {"ip_method": "static", "ip_type": "ipv6", "address": "ab::", "gateway": "::1"}
    out["connect_v6"] = as_json(post_json("/api/wifi/connect",
                                          connect_body("open-net", "", "Open", static6)))
    out["status_v6"] = as_json(curl("/api/wifi/status"))
    out["disconnect_v6"] = as_json(curl("/api/wifi/disconnect", "-X", "POST"))
    out["not_implemented"] = {name: as_json(curl("/api/wifi/" + name, "-X", "POST"))
                              for name in ("forget", "enable", "disable")}
    out["unrouted"] = {"get_connect": curl("/api/wifi/connect")[0],
                       "status_rest": curl("/api/wifi/status/x")[0],
                       "post_status": curl("/api/wifi/status", "-X", "POST")[0]}
    out["history_after"] = sim.bench("wifi history")


# ---- WebSocket test route ----------------------------------------------------------------

async def ticks_and_echo(out):
    async with websockets.connect("ws://%s/ws_test" % DEVICE, open_timeout=15,
                                  ping_interval=None) as ws:
        start = time.monotonic()
        times = []
        while len(times) < 4:
            message = await asyncio.wait_for(ws.recv(), timeout=10)
            if message == "Tick":
                times.append(time.monotonic() - start)
        out["tick_times"] = times
        await ws.send(b"\x01\x02binary")
        await ws.send("hello, device")
        others = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            message = await asyncio.wait_for(ws.recv(), timeout=10)
            if message != "Tick":
                others.append(message if isinstance(message, str) else repr(message))
                break
        out["echoed"] = others
        # A ping is answered with a pong and echoes nothing
        pong = await ws.ping(b"ping-data")
        await asyncio.wait_for(pong, timeout=10)
        await ws.send("after ping")
        while True:
            message = await asyncio.wait_for(ws.recv(), timeout=10)
            if message != "Tick":
                out["after_ping"] = message
                break
        # A long message in fragments comes back whole
        await ws.send(("chunk-%d " % i) * 50 for i in range(3))
        while True:
            message = await asyncio.wait_for(ws.recv(), timeout=10)
            if message != "Tick":
                out["fragmented_echo"] = message == "".join(("chunk-%d " % i) * 50
                                                             for i in range(3))
                break


async def client_limit(out):
    clients = []
    try:
        for _ in range(4):
            clients.append(await websockets.connect("ws://%s/ws_test" % DEVICE,
                                                    open_timeout=15, ping_interval=None))
        try:
            fifth = await websockets.connect("ws://%s/ws_test" % DEVICE, open_timeout=15,
                                             ping_interval=None)
            await fifth.close()
            out["fifth"] = 101
        except websockets.exceptions.InvalidStatusCode as e:
            out["fifth"] = e.status_code
        # Every one of the four ticks
        got = []
        for ws in clients:
            message = await asyncio.wait_for(ws.recv(), timeout=10)
            got.append(message)
        out["four_tick"] = got
    finally:
        for ws in clients:
            await ws.close()
    # A place is free again once a client has gone
    await asyncio.sleep(0.5)
    async with websockets.connect("ws://%s/ws_test" % DEVICE, open_timeout=15,
                                  ping_interval=None) as ws:
        out["after_limit"] = await asyncio.wait_for(ws.recv(), timeout=10)


def raw_upgrade(drop_after_upgrade):
    """Opens /ws_test with a plain socket and drops it (after the 101, or before the reply)."""
    # A loaded host may hold the board's answer up for several seconds: a generous bound.
    with socket.create_connection((DEVICE, 80), timeout=30) as s:
        s.sendall(b"GET /ws_test HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\n"
                  b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  b"Sec-WebSocket-Version: 13\r\n\r\n")
        if drop_after_upgrade:
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(1024)
                if not chunk:
                    break
                got += chunk
            return got.split(b"\r\n", 1)[0]
        return None


async def opened_and_dropped(out, sim, count):
    statuses = {}
    started = time.monotonic()
    for i in range(count):
        sim.read_console(0.01)  # the log is read as it comes
        if time.monotonic() - started > 240:
            break
        kind = i % 3
        if kind == 0:
            async with websockets.connect("ws://%s/ws_test" % DEVICE, open_timeout=15,
                                          ping_interval=None):
                pass
            key = "closed"
        elif kind == 1:
            line = raw_upgrade(True)
            key = "dropped:" + (line.decode("latin-1") if line else "none")
        else:
            raw_upgrade(False)
            key = "dropped_early"
        statuses[key] = statuses.get(key, 0) + 1
    out["opened_and_dropped"] = statuses
    await asyncio.sleep(2)  # every close reaches the device
    async with websockets.connect("ws://%s/ws_test" % DEVICE, open_timeout=15,
                                  ping_interval=None) as ws:
        await ws.send("still here")
        got = []
        while len(got) < 2:
            got.append(await asyncio.wait_for(ws.recv(), timeout=10))
        out["after_churn"] = sorted(got)


def websocket_route(out, sim):
    asyncio.run(ticks_and_echo(out))
    sim.read_console(0.1)
    out["without_upgrade"] = curl("/ws_test")
    out["missing_page"] = curl("/no-such-page")
    asyncio.run(client_limit(out))
    sim.read_console(0.1)
    asyncio.run(opened_and_dropped(out, sim, 200))
    waits_for(sim, rb"still here\r\n.*Close\r\n")
    log = sim.console.decode(errors="replace")
    out["ws_log"] = {word: len(re.findall(r"\[I\]\[WsTest\] \x1b\[0m" + word, log))
                     for word in ("Open", "Close", "Wakeup", "Msg flags: 81", "Msg flags: 82",
                                  "hello, device")}


# ---- A Wi-Fi network numbered like the USB network --------------------------------------

def same_numbers(out, workdir):
    """A board without a computer on USB joins a Wi-Fi network 10.0.4.0/24 (from its card's
    settings); a host there at 10.0.4.21 is not the computer."""
    run("ip", "link", "del", USB_IFACE)  # no computer: 10.0.4.0/24 is only the Wi-Fi's
    run("ip", "addr", "flush", "dev", WIFI_IFACE)
    run("ip", "addr", "add", POOL + "/24", "dev", WIFI_IFACE)
    first = Simulator()
    first.start(fresh=True)
    first.wait_for(rb"Startup complete\r\n", timeout=60)
    first.stop()
    settings = os.path.join(workdir, "settings.json")
    with open(settings, "w") as f:
        json.dump({"version": 0, "credentials": {"ssid": SSID, "psk": PSK, "security": "WPA2"},
                   "ip": {"type": "v4", "mgmt": "dhcp"}}, f)
    write_fat32_card(os.path.join(first.state_dir, "card.img"), workdir,
                     [("/apps_data/wifi/settings.json", settings)])
    dnsmasq, leases = start_dnsmasq(workdir, WIFI_IFACE, "10.0.4.100", "10.0.4.110")
    try:
        sim = Simulator(state_dir=first.state_dir, extra_args=["--wifi-net", "tap:" + WIFI_IFACE])
        sim._own_state = True
        with sim:
            sim.start()
            sim.bench("wifi network %s wpa2 200 %s" % (SSID, PSK))
            sim.wait_for(rb"IP: \d+\.\d+\.\d+\.\d+\r?\n", timeout=90)
            m = re.findall(r"IP: (\d+\.\d+\.\d+\.\d+)", sim.console.decode(errors="replace"))
            address = m[-1] if m else None
            out["same_numbers_address"] = address
            out["same_numbers_leases"] = read_leases(leases)
            out["same_numbers_answered"] = bool(address) and wait_for_api(host=address)
            if out["same_numbers_answered"]:
                out["same_numbers"] = {p: curl(p, host=address)
                                       for p in ("/api/version", "/api/wifi/status")}
    finally:
        stop(dnsmasq)


def main():
    result = {}
    workdir = tempfile.mkdtemp(prefix="dolv-wifi-api-")
    dnsmasq = None
    try:
        run("ip", "link", "set", "lo", "up")
        make_tap(USB_IFACE, POOL + "/24")
        make_tap(WIFI_IFACE, "192.168.50.1/24")
        dnsmasq, leases = start_dnsmasq(workdir, WIFI_IFACE, "192.168.50.100", "192.168.50.120")
        state = os.path.join(workdir, "state")
        sim = Simulator(state_dir=state, extra_args=["--usb-net", "tap:" + USB_IFACE, "--usb",
                                                     "default", "--wifi-net",
                                                     "tap:" + WIFI_IFACE])
        with sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            sim.wait_for(rb"Starting Dolv", timeout=30)
            sim.bench("switch off")
            if not wait_for_api():
                result["error"] = "no answer on port 80"
            else:
                wifi_endpoints(result, sim, leases)
                websocket_route(result, sim)
            result["crashed"] = b"[CRASH]" in sim.console
            result["running"] = sim.process.poll() is None
        stop(dnsmasq)
        dnsmasq = None
        same_numbers(result, workdir)
    except Exception as e:  # the result says what failed
        result["error"] = repr(e)
    finally:
        stop(dnsmasq)
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
