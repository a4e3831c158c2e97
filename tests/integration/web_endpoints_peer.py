"""The computer's side of the input, audio, status and Bluetooth endpoint tests, run inside a
network namespace of its own (test_web_endpoints.py starts it with unshare): a TAP device "usb0"
bridged to the device's USB network, holding the pool address 10.0.4.21. curl and python
websockets are the clients, the bench reads the keys (the firmware's "InputLog" lines in debug
mode), the sound the amplifier played, the battery and USB figures and the co-processor's
Bluetooth host. Prints one JSON object of what they saw."""

import asyncio
import base64
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import wave

import websockets

from simulator import Simulator
from namespace_peer import tap_up

IFACE = "usb0"
DEVICE = "10.0.4.20"
COMPUTER = "10.0.4.21"
APP = "webtest"
RAW = ["-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "1", "-L"]
CHARGING = ("trickle", "pre-charge", "fast", "taper", "top-off")
KEY_LINE = re.compile(r"\[InputLog\][^k\r\n]*key: (InputKey\w+) type: (InputType\w+)")


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def curl(path, *args):
    """[status, body] of one request (None and curl's exit code when it got no answer)."""
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "15", "--interface", COMPUTER, *args,
                        "http://%s%s" % (DEVICE, path)], capture_output=True, timeout=30)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    first = head.decode("latin-1").split("\r\n")[0]
    if r.returncode != 0 or not first.startswith("HTTP/"):
        return [None, "curl %d" % r.returncode]
    return [int(first.split()[1]), body.decode("latin-1")]


def wait_for_api(timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if curl("/api/version")[0] is not None:
            return True
        time.sleep(0.25)
    return False


class Keys:
    """The key events the firmware logged since the last call."""

    def __init__(self, sim):
        self.sim = sim
        self.seen = len(sim.read_console(0.1))

    def wait(self, until, timeout=15):
        """The events [key, type] logged from the last call on, once `until` (one of them) has
        come or the timeout passed; a short settling read catches what follows it."""
        deadline = time.monotonic() + timeout
        while True:
            events = self.events()
            if until in events or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.sim.read_console(0.5)
        events = self.events()
        self.seen = len(self.sim.console)
        return events

    def events(self):
        text = self.sim.read_console(0.1)[self.seen:].decode(errors="replace")
        return [list(m.groups()) for m in KEY_LINE.finditer(text)]


def presses_and_releases(events, key):
    return [t for k, t in events if k == key and t in ("InputTypePress", "InputTypeRelease")]


async def ws_session(messages, close=True, ping=False, timeout=30, ping_data=None):
    """Sends the text messages on /api/input; then a ping, or a close. What the socket saw:
    "closed by the device" when it ended without this side's close, else "open"."""
    async with websockets.connect("ws://%s/api/input" % DEVICE, ping_interval=None,
                                  open_timeout=15, close_timeout=5) as ws:
        for m in messages:
            await ws.send(m)
            await asyncio.sleep(0.3)
        if ping:
            try:
                await ws.ping(ping_data)
            except websockets.exceptions.ConnectionClosed:
                return "closed by the device"
        if not close:
            try:
                await asyncio.wait_for(ws.recv(), timeout)
                return "a message came"
            except websockets.exceptions.ConnectionClosed:
                return "closed by the device"
            except asyncio.TimeoutError:
                return "open"
        return "open"


def ws(*args, **kwargs):
    try:
        return asyncio.run(ws_session(*args, **kwargs))
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as e:
        return "%s: %s" % (type(e).__name__, e)


def inputs(out, sim):
    keys = Keys(sim)
    clicks = {}
    for name, key in (("up", "InputKeyDown"), ("down", "InputKeyUp"), ("s", "InputKeyStart"),
                      ("se", "InputKeySettings")):
        reply = curl("/api/input?key=" + name, "-X", "POST")
        events = keys.wait([key, "InputTypeRelease"])
        clicks[name] = [reply, events]
    out["clicks"] = clicks
    out["refused"] = {q: curl("/api/input" + q, "-X", "POST")
                      for q in ("?key=upx", "?key=", "?key", "", "?key=settingsxy")}
    out["get_without_upgrade"] = curl("/api/input")
    out["delete"] = curl("/api/input", "-X", "DELETE")
    out["refused_keys"] = keys.wait(None, timeout=1)
    # Press and hold over the socket: a repeated 1 presses once, 0 releases
    out["ws_ok"] = ws(['{"ok":1}', '{"ok":1}', '{"ok":0}'])
    out["ws_ok_keys"] = presses_and_releases(keys.wait(["InputKeyOk", "InputTypeRelease"]),
                                             "InputKeyOk")
    # A close while a key is held releases it
    out["ws_back"] = ws(['{"back":1}'])
    out["ws_back_keys"] = presses_and_releases(keys.wait(["InputKeyBack", "InputTypeRelease"]),
                                               "InputKeyBack")
    # Text that is not JSON, and a ping, end the socket from the device's side
    out["ws_not_json"] = ws(["hello"], close=False)
    # A JSON value with more after it is no JSON message: text, and a ping's payload (a ping's
    # own payload is four random bytes, which begin with a digit one time in 25)
    out["ws_json_and_more"] = ws(['5 and more'], close=False)
    out["ws_ping_json_and_more"] = ws([], close=False, ping=True, ping_data=b"7\xff\x00\x01")
    before_ping = len(sim.read_console(0.1))
    out["ws_ping"] = ws([], close=False, ping=True)
    time.sleep(0.5)
    console = sim.read_console(0.3).decode(errors="replace")
    if out["ws_ping"] != "closed by the device":
        # What the board logged meanwhile, for the report of the failure
        out["ws_ping_console"] = sim.console[before_ping:].decode(errors="replace")[-4000:]
    out["ws_close_lines"] = len(re.findall(r"\[HttpInput\][^W\r\n]*WS close", console))


def tone(workdir, name, seconds):
    path = os.path.join(workdir, name)
    run("sox", "-n", *RAW, path, "synth", str(seconds), "sine", "997", "vol", "0.6")
    return path


def samples_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return [int.from_bytes(data[i:i + 2], "little", signed=True)
            for i in range(0, len(data) - 1, 2)]


def recording(sim):
    answer = sim.bench("audio wav")
    if not answer.startswith("ok wav "):
        return None, answer
    with wave.open(io.BytesIO(base64.b64decode(answer[len("ok wav "):])), "rb") as w:
        frames = w.readframes(w.getnframes())
    return [int.from_bytes(frames[i:i + 2], "little", signed=True)
            for i in range(0, len(frames), 2)], "ok"


def scaled(sample, volume):
    v = sample * volume
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


def wait_amplifier_off(sim, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = sim.bench("audio")
        if "amplifier off" in state:
            return state
        time.sleep(0.2)
    return sim.bench("audio")


def audio(out, sim, short_sound):
    out["volume_set"] = {v: curl("/api/audio/volume?volume=" + v, "-X", "POST")
                         for v in ("101", "-1", "abc", "", "1000", "100")}
    out["volume_100"] = curl("/api/audio/volume")
    out["volume_53"] = [curl("/api/audio/volume?volume=53", "-X", "POST"),
                        curl("/api/audio/volume")]
    out["volume_set_50"] = curl("/api/audio/volume?volume=50", "-X", "POST")
    out["volume_50"] = curl("/api/audio/volume")
    # The uploaded sound, played at half volume, as the amplifier played it
    sim.bench("audio record")
    out["play"] = curl("/api/audio/play?app_id=%s&path=tone.snd" % APP, "-X", "POST")
    out["after_play"] = wait_amplifier_off(sim)
    played, status = recording(sim)
    expected = [scaled(s, 0.5) for s in samples_of(short_sound)]
    out["recording"] = status
    if played is not None:
        first = next((i for i, s in enumerate(played) if s != 0), None)
        lead = next(i for i, s in enumerate(expected) if s != 0)
        start = first - lead if first is not None else 0
        got = played[start:start + len(expected)]
        out["played"] = {"expected": len(expected), "compared": len(got),
                         "mismatches": sum(1 for a, b in zip(got, expected) if a != b),
                         "peak": max(abs(s) for s in played) if played else 0,
                         "expected_peak": max(abs(s) for s in expected),
                         "after": [s for s in played[start + len(expected):] if s != 0][:8]}
    # Names that would leave the application's folder, or are none
    out["play_refused"] = {q: curl("/api/audio/play" + q, "-X", "POST") for q in (
        "?app_id=..&path=tone.snd", "?app_id=&path=tone.snd", "?app_id=%s&path=../x" % APP,
        "?app_id=%s&path=%%2e%%2e" % APP, "?app_id=%s" % APP, "?path=tone.snd", "",
        "?app_id=%s&path=none.snd" % APP, "?app_id=%s&path=%s" % (APP, "x" * 32))}
    # A long sound stops at DELETE
    sim.bench("audio record")
    out["play_long"] = curl("/api/audio/play?app_id=%s&path=long.snd" % APP, "-X", "POST")
    time.sleep(0.5)
    out["stop"] = curl("/api/audio/play", "-X", "DELETE")
    out["after_stop"] = wait_amplifier_off(sim, timeout=15)
    out["stop_idle"] = curl("/api/audio/play", "-X", "DELETE")


def bench_numbers(answer, *names):
    """The numbers before the given unit words of a bench answer ("voltage 3912 mV")."""
    values = {}
    for name in names:
        m = re.search(r"%s (-?[\d.]+)" % name, answer)
        values[name] = float(m.group(1)) if m else None
    return values


def status(out, sim):
    out["status"] = curl("/api/status")
    out["status_parts"] = {p: curl("/api/status/" + p) for p in ("system", "power", "ble")}
    out["status_foo"] = curl("/api/status/foo")
    out["status_post"] = curl("/api/status", "-X", "POST")


def power(out, sim, soc):
    """The power object beside the bench's battery, USB and charger figures, the battery at soc
    percent. The service reads the charger about once a second and filters the battery's
    voltage (a tenth of a step a reading): the figures are taken once they agree and the
    charger's state held over the reading, or as they are after 45 s."""
    deadline = time.monotonic() + 45
    while True:
        before = sim.bench("charger")
        got = {"api": curl("/api/status/power"), "battery": sim.bench("battery"),
               "usb": sim.bench("usb"), "charger": sim.bench("charger")}
        if (charger_state(before) == charger_state(got["charger"]) and power_agrees(got)) or \
                time.monotonic() > deadline:
            break
        time.sleep(0.5)
    out["power_" + soc] = got


def charger_state(answer):
    m = re.search(r"state (\S+)", answer)
    return m.group(1) if m else None


def power_agrees(got):
    """Whether the API's power object matches the bench's figures (the test's own check)."""
    try:
        power = json.loads(got["api"][1])
        volts = float(re.search(r"voltage (-?\d+) mV", got["battery"]).group(1))
        usb = float(re.search(r"plugged (\d+) mV", got["usb"]).group(1))
    except (ValueError, TypeError, AttributeError):
        return False
    state = charger_state(got["charger"])
    wanted = "charged" if state == "done" else "charging" if state in CHARGING else "discharging"
    return power["state"] == wanted and \
        abs(power["battery_voltage"] - volts) <= 60 and abs(power["usb_voltage"] - usb) <= 150


def ble(out, sim):
    out["ble_enable"] = curl("/api/ble/enable", "-X", "POST")
    out["ble_after_enable"] = sim.bench("ble")
    out["ble_disable"] = curl("/api/ble/disable", "-X", "POST")
    out["ble_after_disable"] = sim.bench("ble")
    out["ble_get"] = curl("/api/ble/enable")
    sim.bench("ble answers off")
    started = time.monotonic()
    out["ble_silent_enable"] = curl("/api/ble/enable", "-X", "POST")
    out["ble_silent_seconds"] = time.monotonic() - started
    out["ble_silent_disable"] = curl("/api/ble/disable", "-X", "POST")
    sim.bench("ble answers on")
    out["ble_again"] = curl("/api/ble/enable", "-X", "POST")


def board(state_dir, fresh, card_assets=None):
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


def main():
    result = {}
    error = tap_up(IFACE, COMPUTER + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-web-endpoints-")
    try:
        short_sound = tone(workdir, "tone.snd", 0.25)
        long_sound = tone(workdir, "long.snd", 4)
        # The sounds go on the new card through the card image's manifest
        manifest = os.path.join(workdir, "card.manifest")
        with open(os.environ["DOLV_CARD_ASSETS_MANIFEST"]) as f:
            lines = f.read().splitlines()
        lines += ["/ext/assets/%s/tone.snd\t%s" % (APP, short_sound),
                  "/ext/assets/%s/long.snd\t%s" % (APP, long_sound)]
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        state = os.path.join(workdir, "state")
        os.makedirs(state)
        with board(state, True, manifest) as sim:
            result["debug_on"] = sim.bench("debug on")
        with board(state, False) as sim:
            if not wait_for_api():
                result["error"] = "no answer on port 80"
            else:
                # Half charged (the new board's battery) the charger charges; then the battery
                # is made full, and its filtered voltage has the other steps' time to follow
                result["battery_soc_50"] = sim.bench("battery soc 50")
                power(result, sim, "50")
                result["battery_soc_100"] = sim.bench("battery soc 100")
                inputs(result, sim)
                audio(result, sim, short_sound)
                status(result, sim)
                power(result, sim, "100")
                ble(result, sim)
            time.sleep(0.3)
            result["crashed"] = b"[CRASH]" in sim.read_console(0.3)
            result["running"] = sim.process.poll() is None
    except Exception as e:  # noqa: BLE001 - reported to the test
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
