"""The computer's side of the display endpoint tests, run inside a network namespace of its own
(test_display_api.py starts it with `unshare --user --map-root-user --net`): a TAP device "usb0"
bridged to the device's USB network at 10.0.4.21, curl as the client, the bench to move the
switch, press Back and read both panels. The board runs in virtual time, at debug level, on a
card made with the test's PNG files below "/ext/assets/demo/" (a new card from the build's
assets manifest and these files).
Prints one JSON object of what it saw. Nothing leaves the namespace."""

import base64
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from simulator import Simulator, set_debug_flag
from namespace_peer import tap_up

IFACE = "usb0"
DEVICE = "10.0.4.20"
COMPUTER = "10.0.4.21"
APP = "demo"


def curl(path, *args, data=None, timeout=15):
    """[status, body] of one request (status None when curl got no answer in time)."""
    extra = []
    if data is not None:
        extra = ["-H", "Content-Type: application/json", "--data-binary",
                 data if isinstance(data, str) else json.dumps(data)]
    r = subprocess.run(["curl", "-s", "-i", "--max-time", str(timeout), "--interface", COMPUTER,
                        *extra, *args, "http://%s%s" % (DEVICE, path)],
                       capture_output=True, timeout=timeout + 15)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    first = head.decode("latin-1").split("\r\n")[0]
    if r.returncode != 0 or not first.startswith("HTTP/"):
        return [None, "curl %d" % r.returncode]
    return [int(first.split()[1]), body.decode("latin-1")]


def draw(elements, app_id=APP, timeout=15):
    return curl("/api/display/draw", "-X", "POST",
                data={"app_id": app_id, "elements": elements}, timeout=timeout)


def png(width, height, rgb):
    """A PNG file of one colour (or, given bytes of width x height x 3, of those pixels, row by
    row): our own writer, or a header alone when rgb is None (a picture that declares its size
    and holds no pixels)."""
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    if isinstance(rgb, bytes):
        rows = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    else:
        rows = b"" if rgb is None else (b"\x00" + bytes(rgb) * width) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def card_manifest(workdir, files=None, app=APP):
    """The build's card assets, and the test's pictures (by default this test's own) in an
    application's asset folder."""
    if files is None:
        files = {"red.png": png(8, 8, (255, 0, 0)), "white.png": png(8, 8, (255, 255, 255)),
                 "huge.png": png(30000, 30000, None)}
    lines = open(os.environ["DOLV_CARD_ASSETS_MANIFEST"]).read().splitlines()
    for name, content in files.items():
        path = os.path.join(workdir, name)
        with open(path, "wb") as f:
            f.write(content)
        lines.append("/ext/assets/%s/%s\t%s" % (app, name, path))
    manifest = os.path.join(workdir, "card.manifest")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    return manifest


def front(sim):
    """The front matrix as text: 16 rows of 72 characters."""
    answer = sim.bench("matrix text")
    assert answer == "ok 16 lines", answer
    return list(sim._bench.block)


def back(sim):
    answer = sim.bench("oled text")
    assert answer == "ok 80 lines", answer
    return list(sim._bench.block)


def back_left(rows):
    """The back display without the status bar's column at its right edge (its clock moves)."""
    return [row[:140] for row in rows]


def region(rows, x, y, w, h):
    return "".join(row[x:x + w] for row in rows[y:y + h])


def lit(text):
    return sum(1 for ch in text if ch not in ".0")


def wait_panels(sim, test, timeout=20):
    """Both panels once `test(front, back)` holds (bounded); the last seen otherwise."""
    deadline = time.monotonic() + timeout
    while True:
        f, b = front(sim), back(sim)
        if test(f, b) or time.monotonic() > deadline:
            return f, b
        time.sleep(0.1)


def screenshot(sim, out_dir, name):
    """Keeps both panels as PNG files for a person to look at."""
    for command, suffix in (("matrix png 8", "front"), ("oled png", "back")):
        answer = sim.bench(command)
        if answer.startswith("ok png "):
            with open(os.path.join(out_dir, "%s_%s.png" % (name, suffix)), "wb") as f:
                f.write(base64.b64decode(answer[len("ok png "):]))


def wait_log(sim, pattern, start, timeout=30):
    """The first match of pattern in the console after offset start (bounded), or None."""
    regex = re.compile(pattern.encode(), re.S)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        m = regex.search(sim.console, start)
        if m:
            return m
        sim.read_console(timeout=0.2)
    return None


def tick_of(match):
    """The log line's tick (ms) in front of the match."""
    line_start = match.string.rfind(b"\n", 0, match.start()) + 1
    m = re.match(rb"(\d+) ", match.string[line_start:])
    return int(m.group(1)) if m else None


def started(sim, app, start, timeout=40):
    return wait_log(sim, r"Starting application '%s'" % app, start, timeout) is not None


def screen(display):
    status, body = curl("/api/screen?display=%s" % display)
    if status != 200:
        return status, body
    return status, base64.b64decode(body.strip())


COLOURS = {".": "", "R": "r", "G": "g", "B": "b", "Y": "rg", "M": "rb", "C": "gb", "W": "rgb"}


def front_matches(frame, rows):
    """Whether each LED colour shows where the front frame (blue, green, red) has it: lit for a
    value of 64 and more, dark for 0 (the dimmest values go dark through the gamma curve)."""
    for y in range(16):
        for x in range(72):
            b, g, r = frame[(y * 72 + x) * 3:(y * 72 + x) * 3 + 3]
            shows = COLOURS.get(rows[y][x])
            if shows is None:
                return False
            for name, value in (("r", r), ("g", g), ("b", b)):
                if (value >= 64 and name not in shows) or (value == 0 and name in shows):
                    return False
    return True


def back_matches(frame, rows):
    """Whether every pixel's four-bit grey equals the panel's digit."""
    for y in range(80):
        for x in range(160):
            byte = frame[(y * 160 + x) // 2]
            level = byte >> 4 if x % 2 else byte & 0x0F
            if int(rows[y][x], 16) != level:
                return False
    return True


def stable_panels(sim, read, timeout=5):
    """What read(sim) gives once two reads 0.3 s apart agree (bounded): nothing is still being
    drawn."""
    last = read(sim)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = read(sim)
        if now == last:
            break
        last = now
    return last


def front_frames(sim):
    """The frames the front matrix's first driver chip has shown since the reset."""
    answer = sim.bench("matrix chips")
    assert answer == "ok 9 lines", answer
    return int(re.search(r" frames (\d+)$", sim._bench.block[0]).group(1))


def after_front_frames(sim, count, timeout=20):
    """Waits (bounded) until the front has shown `count` more frames: the board's own time has
    passed, however little of the host's time it had."""
    until = front_frames(sim) + count
    deadline = time.monotonic() + timeout
    while front_frames(sim) < until and time.monotonic() < deadline:
        time.sleep(0.05)


def settled_back(sim, frames=30, timeout=30):
    """The back display (without the status bar) once it stays the same while the front, which
    the timer's start screen animates, shows `frames` frames (bounded): settled in the board's
    time, not only over host time in which a loaded host may have held the board still."""
    last = back_left(back(sim))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        after_front_frames(sim, frames)
        now = back_left(back(sim))
        if now == last:
            break
        last = now
    return last


def at_timer(out, sim):
    """The timer application runs: no canvas, nothing changes (its start screen animates the
    front display by itself, so the element goes to the back one, which stays as it is)."""
    before = settled_back(sim)
    out["timer_draw"] = draw([{"id": "t", "type": "text", "text": "XXXX", "x": 0, "y": 0,
                               "display": "back"}])
    sim.read_console(0.5)
    after_front_frames(sim, 30)
    out["timer_back_unchanged"] = back_left(back(sim)) == before
    out["timer_canvas_started"] = b"Starting application 'canvas'" in sim.console


def drawing(out, sim, out_dir):
    """A text and a picture on each panel, the screen pictures, the refusals."""
    mark = len(sim.console)
    out["draw"] = draw([
        {"id": "hi", "type": "text", "text": "HI", "x": 0, "y": 0},
        {"id": "red", "type": "image", "path": "red.png", "x": 60, "y": 4},
        {"id": "title", "type": "text", "text": "Canvas", "x": 0, "y": 0, "display": "back"},
        {"id": "white", "type": "image", "path": "white.png", "x": 100, "y": 40,
         "display": "back"},
        # wraps to x 10, y 8 on the back display
        {"id": "wrap", "type": "image", "path": "white.png", "x": 65546, "y": 65544,
         "display": "back", "timeout": 1e20},
    ])
    out["canvas_started"] = started(sim, "canvas", mark)
    f, b = wait_panels(sim, lambda f, b: region(f, 60, 4, 8, 8) == "R" * 64)
    out["front_red"] = region(f, 60, 4, 8, 8)
    out["front_text_lit"] = lit(region(f, 0, 0, 30, 16))
    out["back_white"] = region(b, 100, 40, 8, 8)
    out["back_wrapped"] = region(b, 10, 8, 8, 8)
    out["back_text_lit"] = lit(region(b, 0, 0, 60, 8))
    screenshot(sim, out_dir, "text_and_png")
    # The panel shows a frame a little after the GUI drew it (the status bar's clock moves):
    # the picture must be what the panel shows just before or just after it, within 10 tries
    for display, read, size, check in (("0", front, 3456, front_matches),
                                       ("1", back, 6400, back_matches)):
        for _ in range(10):
            before = read(sim)
            status, frame = screen(display)
            same = status == 200 and len(frame) == size and (check(frame, before) or
                                                             check(frame, read(sim)))
            if same or status != 200:
                break
        out["screen_" + display] = [status, len(frame) if status == 200 else frame, same]
    out["screen_01"] = curl("/api/screen?display=01")
    out["screen_none"] = curl("/api/screen")

    # Refusals: nothing of the batch shows, what was there stays
    def panels(sim):
        return front(sim), back_left(back(sim))
    before = stable_panels(sim, panels)
    out["other_app"] = draw([{"id": "o", "type": "text", "text": "O", "x": 40, "y": 8}],
                            app_id="other")
    out["image_as_text"] = draw([{"id": "red", "type": "text", "text": "T", "x": 40, "y": 8}])
    out["one_bad"] = draw([{"id": "ok", "type": "text", "text": "K", "x": 40, "y": 8},
                           {"id": "bad", "type": "text", "text": "B", "x": -1, "y": 0}])
    bad_bodies = {
        "no_app_id": {"elements": [{"id": "a", "type": "text", "text": "a", "x": 0, "y": 0}]},
        "no_elements": {"app_id": APP},
        "empty": {"app_id": APP, "elements": []},
        "not_an_array": {"app_id": APP, "elements": {"id": "a"}},
        "no_x": {"app_id": APP, "elements": [{"id": "a", "type": "text", "text": "a", "y": 0}]},
        "bad_display": {"app_id": APP, "elements": [{"id": "a", "type": "text", "text": "a",
                                                     "x": 0, "y": 0, "display": "side"}]},
        "bad_type": {"app_id": APP, "elements": [{"id": "a", "type": "gif", "x": 0, "y": 0}]},
        "no_text": {"app_id": APP, "elements": [{"id": "a", "type": "text", "x": 0, "y": 0}]},
        "path_up": {"app_id": APP, "elements": [{"id": "a", "type": "image", "path": "..",
                                                 "x": 0, "y": 0}]},
        "path_deeper": {"app_id": APP, "elements": [{"id": "a", "type": "image",
                                                     "path": "../../x.png", "x": 0, "y": 0}]},
        "app_id_path": {"app_id": "../demo", "elements": [{"id": "a", "type": "image",
                                                           "path": "red.png", "x": 0, "y": 0}]},
        "33_elements": {"app_id": APP, "elements": [
            {"id": "n%d" % i, "type": "text", "text": "n", "x": 0, "y": 0} for i in range(33)]},
    }
    out["bad_bodies"] = {name: curl("/api/display/draw", "-X", "POST", data=body)
                         for name, body in bad_bodies.items()}
    out["broken_json"] = curl("/api/display/draw", "-X", "POST", data='{"app_id":"demo",')
    sim.read_console(0.5)
    out["refusals_unchanged"] = panels(sim) == before

    # The canvas's bound: 30 elements fit beside the 5, two more batches of 30 do not
    many = [{"id": "m%d" % i, "type": "text", "text": ".", "x": 200, "y": 0} for i in range(30)]
    out["fill_30"] = draw(many)
    out["fill_60"] = draw([dict(e, id="k%d" % i) for i, e in enumerate(many)])
    out["fill_again_30"] = draw(many)  # the same ids: updates, no new widgets

    # A picture that declares 30000 x 30000 pixels is not decoded
    out["huge"] = draw([{"id": "huge", "type": "image", "path": "huge.png", "x": 0, "y": 40,
                         "display": "back"}])
    sim.read_console(0.5)
    out["huge_logged"] = b"30000x30000 pixels is too large" in sim.console

    # Back ends the canvas; the switch position's application returns
    mark = len(sim.console)
    out["back_press"] = sim.bench("button back click")
    out["back_returns"] = started(sim, "soft_off", mark)
    f, b = wait_panels(sim, lambda f, b: region(f, 60, 4, 8, 8) != "R" * 64)
    out["after_back_red"] = region(f, 60, 4, 8, 8)


def lifetimes(out, sim):
    """Lifetimes of 5 and 10 s end in turn, then the canvas; 20 lifetimes at once answer."""
    mark = len(sim.console)
    out["lifetimes"] = draw([
        {"id": "five", "type": "text", "text": "5", "x": 0, "y": 0, "timeout": 5},
        {"id": "ten", "type": "text", "text": "10", "x": 30, "y": 0, "timeout": 10},
    ])
    posted = wait_log(sim, r"Starting application 'canvas'", mark)
    five = wait_log(sim, r"\[Canvas\] \S*Element 'five' expired", mark, timeout=60)
    ten = wait_log(sim, r"\[Canvas\] \S*Element 'ten' expired", mark, timeout=60)
    out["expired"] = [None if m is None or posted is None else tick_of(m) - tick_of(posted)
                      for m in (five, ten)]
    back_again = wait_log(sim, r"Starting application 'soft_off'", mark, timeout=60)
    out["lifetimes_end"] = (back_again is not None and ten is not None and
                            back_again.start() > ten.start())

    # 20 lifetimes in one batch: the queue holds 16, the answer comes all the same; the
    # canvas then ends by delete
    mark = len(sim.console)
    twenty = [{"id": "l%d" % i, "type": "text", "text": "+", "x": 3 * i, "y": 8, "timeout": 60}
              for i in range(20)]
    out["twenty"] = draw(twenty, timeout=30)
    out["twenty_shown"] = lit(region(wait_panels(
        sim, lambda f, b: lit(region(f, 0, 8, 60, 8)) > 0)[0], 0, 8, 60, 8)) > 0
    out["delete"] = curl("/api/display/draw", "-X", "DELETE")
    out["delete_returns"] = started(sim, "soft_off", mark)


def brightness(out):
    out["brightness_before"] = curl("/api/display/brightness")
    out["front_50_back_abc"] = curl("/api/display/brightness?front=50&back=abc", "-X", "POST")
    out["brightness_after"] = curl("/api/display/brightness")
    out["bad_brightness"] = {q: curl("/api/display/brightness" + q, "-X", "POST")[0]
                             for q in ("", "?front=-1", "?front=101", "?back=12345", "?front=",
                                       "?other=1", "?front=5x")}
    out["back_auto"] = curl("/api/display/brightness?back=auto&front=100", "-X", "POST")
    out["brightness_auto"] = curl("/api/display/brightness")


def main():
    result = {}
    error = tap_up(IFACE, COMPUTER + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-display-api-")
    out_dir = os.environ.get("DOLV_DISPLAY_API_OUTPUT") or workdir
    os.makedirs(out_dir, exist_ok=True)
    try:
        state = os.path.join(workdir, "state")
        manifest = card_manifest(workdir)
        # A first start makes the card; the second runs at debug level (the lifetimes' ticks)
        with Simulator(state_dir=state, console="stdout", time_mode="virtual",
                       extra_args=["--card-assets", manifest]) as first:
            first.start(fresh=True)
            first.wait_for(rb"Startup complete\r\n", timeout=90)
            first.stop()
        set_debug_flag(state)
        sim = Simulator(state_dir=state, time_mode="virtual",
                        extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default"])
        with sim:
            sim.start()
            sim.wait_for(rb"Startup complete\r\n", timeout=90)
            result["switch"] = sim.bench("switch")
            if not started(sim, "dolv", 0, timeout=60):
                result["error"] = "the timer application did not start"
            else:
                at_timer(result, sim)
                mark = len(sim.console)
                result["to_off"] = sim.bench("switch off")
                result["off"] = started(sim, "soft_off", mark)
                result["delete_without_canvas"] = curl("/api/display/draw", "-X", "DELETE")
                drawing(result, sim, out_dir)
                lifetimes(result, sim)
                brightness(result)
            sim.read_console(0.3)
            result["crashed"] = b"[CRASH]" in sim.console
            result["running"] = sim.process.poll() is None
    except Exception as e:  # noqa: BLE001 - reported to the test
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
