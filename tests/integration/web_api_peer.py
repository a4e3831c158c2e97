"""The computer's side of the web API access tests, run inside a network namespace of its own
(test_web_api.py starts it with unshare): a TAP device "usb0" bridged to the device's USB
network, holding a pool address (10.0.4.21, leased from the device's DHCP server or set by hand)
and 10.0.4.50, which no DHCP server of the device hands out (a client from elsewhere, as a
Wi-Fi peer is). curl, python websockets and a plain socket on port 23 are the clients; every
request names its source address. Prints one JSON object of what they saw."""

import asyncio
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

import websockets

from simulator import Simulator
from namespace_peer import tap_up

IFACE = "usb0"
DEVICE = "10.0.4.20"
POOL = "10.0.4.21"
ELSEWHERE = "10.0.4.50"
KEY = "abcdefghij"
# The key of the run at debug level: a text no other log line holds
DEBUG_KEY = "Zq7wK2pX9v"
ACCESS_FILE = "/ext/apps_data/web_server/access.json"


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def curl(source, path, *args):
    """(status, body, headers) of one request from the source address."""
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "15", "--interface", source, *args,
                        "http://%s%s" % (DEVICE, path)], capture_output=True, timeout=30)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if r.returncode != 0 or not lines[0].startswith("HTTP/"):
        return {"status": None, "body": "curl %d" % r.returncode, "headers": {}}
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return {"status": int(lines[0].split()[1]), "body": body.decode("latin-1"),
            "headers": headers}


def short(reply):
    return [reply["status"], reply["body"]]


async def ws_status_async(source, path, headers):
    try:
        async with websockets.connect("ws://%s%s" % (DEVICE, path), extra_headers=headers,
                                      local_addr=(source, 0), open_timeout=15):
            return 101
    except websockets.exceptions.InvalidStatusCode as e:
        return e.status_code


def ws_status(source, path, headers=None):
    """The status a WebSocket upgrade from the source gets (101 once upgraded)."""
    try:
        return asyncio.run(ws_status_async(source, path, headers or {}))
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as e:
        return "%s: %s" % (type(e).__name__, e)


def shell_greeting(source):
    """What the TCP command line says first to a client from the source."""
    with socket.socket() as s:
        s.settimeout(10)
        s.bind((source, 0))
        s.connect((DEVICE, 23))
        got = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"\r\n" not in got and not got.endswith(b"Key: "):
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        return got.decode(errors="replace")


def wait_for_api(source=POOL, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if curl(source, "/api/version")["status"] is not None:
            return True
        time.sleep(0.25)
    return False


def set_addresses(*addresses):
    run("ip", "addr", "flush", "dev", IFACE)
    for a in addresses:
        run("ip", "addr", "add", a + "/24", "dev", IFACE)


def lease(workdir):
    """Takes a lease from the device's DHCP server: the address udhcpc was given."""
    run("ip", "addr", "flush", "dev", IFACE)
    events = os.path.join(workdir, "events")
    script = os.path.join(workdir, "script")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                "case \"$1\" in bound) ip addr replace $ip/24 dev $interface;"
                " echo $ip > " + events + " ;; esac\n")
    os.chmod(script, 0o755)
    run("udhcpc", "-i", IFACE, "-f", "-n", "-q", "-t", "30", "-T", "1", "-s", script, timeout=60)
    if not os.path.exists(events):
        return None
    with open(events) as f:
        return f.read().strip()


def board(state_dir, fresh=True, card_assets=None):
    """A started board whose state folder (the caller's) is kept when it stops."""
    os.makedirs(state_dir, exist_ok=True)
    args = ["--usb-net", "tap:" + IFACE, "--usb", "default"]
    if card_assets:
        args += ["--card-assets", card_assets]
    sim = Simulator(state_dir=state_dir, extra_args=args)
    try:
        sim.start(fresh=fresh)
        sim.wait_for(rb"Startup complete\r\n", timeout=60)
    except BaseException:
        sim.cleanup()
        raise
    return sim


def card_with_access(workdir, name, setting):
    """A card assets manifest: the build's, and the access file holding the setting."""
    access = os.path.join(workdir, name + ".json")
    with open(access, "w") as f:
        json.dump(setting, f)
    manifest = os.path.join(workdir, name + ".manifest")
    with open(os.environ["DOLV_CARD_ASSETS_MANIFEST"]) as f:
        lines = [line for line in f.read().splitlines() if not line.startswith(ACCESS_FILE + "\t")]
    with open(manifest, "w") as f:
        f.write("\n".join(lines + [ACCESS_FILE + "\t" + access]) + "\n")
    return manifest


GATED = ["/api/version", "/api/access", "/api/nothing"]


def default_mode(out, pool):
    """A new board in the default mode, the pool address leased."""
    out["elsewhere"] = {p: short(curl(ELSEWHERE, p)) for p in GATED}
    out["elsewhere_post"] = short(curl(ELSEWHERE, "/api/access?mode=enabled", "-X", "POST"))
    options = curl(ELSEWHERE, "/api/version", "-X", "OPTIONS")
    out["elsewhere_options"] = short(options)
    out["elsewhere_shell"] = shell_greeting(ELSEWHERE)
    out["pool_version"] = short(curl(pool, "/api/version"))
    out["pool_access"] = short(curl(pool, "/api/access"))
    options = curl(pool, "/api/anything", "-X", "OPTIONS")
    out["pool_options"] = short(options) + [options["headers"]]
    # The version gate, on an endpoint and on the version query
    out["semver"] = {v: curl(pool, "/api/access", "-H", "X-API-Sem-Ver: " + v)["status"]
                     for v in ("0.9.1", "0", "1.0.0", "abc", "300.1.1")}
    out["semver"][""] = curl(pool, "/api/access", "-H", "X-API-Sem-Ver;")["status"]
    out["semver_version"] = {v: curl(pool, "/api/version", "-H", "X-API-Sem-Ver: " + v)["status"]
                             for v in ("1.0.0", "abc", "300.1.1")}
    # Bad settings change nothing
    out["bad_sets"] = {q: short(curl(pool, "/api/access" + q, "-X", "POST"))
                       for q in ("?mode=key&key=abc", "?mode=key", "", "?mode=open",
                                 "?mode=enabled&key=abcdefghijk")}
    out["after_bad_sets"] = short(curl(pool, "/api/access"))
    # Key mode
    out["set_key"] = short(curl(pool, "/api/access?mode=key&key=" + KEY, "-X", "POST"))
    out["key_access"] = short(curl(pool, "/api/access"))
    out["key_tokens"] = {
        "right": short(curl(ELSEWHERE, "/api/version", "-H", "X-API-Token: " + KEY)),
        "wrong": short(curl(ELSEWHERE, "/api/version", "-H", "X-API-Token: abcdefghiJ")),
        "none": short(curl(ELSEWHERE, "/api/version")),
        "in_query_only": short(curl(ELSEWHERE, "/api/version?x-api-token=" + KEY)),
    }
    out["key_without_key"] = short(curl(pool, "/api/access?mode=key", "-X", "POST"))
    # Upgrades: only the query's token counts (there is no WebSocket route yet, so an upgrade
    # let through ends at the static files' not found)
    out["ws"] = {
        "header_only": ws_status(ELSEWHERE, "/api/screen/ws", {"X-API-Token": KEY}),
        "query": ws_status(ELSEWHERE, "/api/screen/ws?x-api-token=" + KEY),
        "query_wrong": ws_status(ELSEWHERE, "/api/screen/ws?x-api-token=abcdefghiJ"),
        "query_version_1": ws_status(ELSEWHERE,
                                     "/api/screen/ws?x-api-token=%s&x-api-sem-ver=1.0.0" % KEY),
    }
    # The command line shares the setting: in key mode it asks for the key at once
    out["key_mode_shell"] = shell_greeting(ELSEWHERE)
    out["set_enabled_with_key"] = short(curl(pool, "/api/access?mode=enabled&key=abcd", "-X",
                                             "POST"))
    out["enabled_access"] = short(curl(pool, "/api/access"))
    out["enabled_elsewhere"] = short(curl(ELSEWHERE, "/api/version"))
    out["enabled_old_token"] = short(curl(ELSEWHERE, "/api/access",
                                          "-H", "X-API-Token: " + KEY))
    # The file holds both: the new key replaced the old one
    out["enabled_stored"] = short(curl(pool, "/api/storage/read?path="
                                       "/ext/apps_data/web_server/access.json"))


def after_restart(out, sim):
    """The same board started again, its log at debug level."""
    out["restarted_access"] = short(curl(POOL, "/api/access"))
    out["restarted_elsewhere"] = short(curl(ELSEWHERE, "/api/version"))
    out["debug_set"] = short(curl(POOL, "/api/access?mode=key&key=" + DEBUG_KEY, "-X", "POST"))
    out["debug_token"] = short(curl(ELSEWHERE, "/api/version", "-H", "X-API-Token: " + DEBUG_KEY))
    out["debug_ws"] = ws_status(ELSEWHERE, "/api/screen/ws?x-api-token=" + DEBUG_KEY)
    out["debug_shell"] = shell_greeting(ELSEWHERE)
    time.sleep(0.5)
    console = sim.read_console(timeout=0.5).decode(errors="replace")
    out["debug_lines"] = [line for line in console.splitlines() if "HttpApi" in line]
    out["keys_in_log"] = [k for k in (KEY, DEBUG_KEY, "abcd\"", "key=abcd") if k in console]


def stored(out, name, workdir, setting):
    """A new card whose access file holds the setting."""
    manifest = card_with_access(workdir, name, setting)
    with board(os.path.join(workdir, name), card_assets=manifest):
        if not wait_for_api():
            out[name] = "no answer"
            return
        out[name] = {
            "access": short(curl(POOL, "/api/access")),
            "elsewhere_token": short(curl(ELSEWHERE, "/api/version",
                                          "-H", "X-API-Token: " + setting["access_key"])),
            "elsewhere": short(curl(ELSEWHERE, "/api/version")),
        }


def main():
    result = {}
    error = tap_up(IFACE)
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-web-api-")
    try:
        state = os.path.join(workdir, "state")
        with board(state) as sim:
            result["leased"] = lease(workdir)
            run("ip", "addr", "add", ELSEWHERE + "/24", "dev", IFACE)
            if wait_for_api(result["leased"] or POOL):
                default_mode(result, result["leased"] or POOL)
            else:
                result["error"] = "no answer on port 80"
            result["debug_on"] = sim.bench("debug on")
            result["crashed"] = b"[CRASH]" in sim.read_console(timeout=0.2)
        set_addresses(POOL, ELSEWHERE)  # by hand from here on
        with board(state, fresh=False) as sim:
            if wait_for_api():
                after_restart(result, sim)
            else:
                result["error"] = "no answer after the restart"
            result["crashed"] = result["crashed"] or b"[CRASH]" in sim.console
            result["running"] = sim.process.poll() is None
        stored(result, "mode_7", workdir, {"access_mode": 7, "access_key": KEY})
        stored(result, "short_key", workdir, {"access_mode": 2, "access_key": "abc"})
    except Exception as e:  # noqa: BLE001 - reported to the test
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
