"""A board for the settings application's tests: the real simulator (dolv-sim) in debug mode,
its card a user's card holding the build's files and the test's own, acted on through the
bench's keys. The application logs each page it opens and each value it hands to a service at
debug level; the tests wait for those lines and read the services' files on the card and both
panels through the bench."""

import array
import base64
import io
import json
import os
import re
import struct
import sys
import time
import wave

from simulator import Simulator, set_debug_flag
from test_card_assets import MANIFEST, manifest_entries
from test_dolv_app import board_card
from test_storage import read_card_file

AUDIO = "/apps_data/audio/audio.json"
FRONT = "/apps_data/front_display/config.json"
BACK = "/apps_data/back_display/config.json"
LOCALE = "/apps_data/l10n/config.json"
CHANGE_SOUND = "/ext/apps_assets/settings/sounds/volume_change.snd"


class SettingsBoard:
    """A started board at the switch's settings position, its start page shown."""

    def __init__(self, test, files=(), time_mode="virtual"):
        self.test = test
        state = os.path.join(test.scratch, "state")
        with Simulator(state_dir=state, console="stdout", time_mode="virtual",
                       colour=False) as first:
            first.start(fresh=True)
            first.wait_for(rb"Startup complete", timeout=120)
            first.stop()
        set_debug_flag(state)
        self.image = os.path.join(state, "card.img")
        board_card(self.image, test.scratch, list(files))
        self.sim = Simulator(state_dir=state, console="stdout", time_mode=time_mode,
                             colour=False)

    def __enter__(self):
        self.sim.__enter__()
        self.sim.start()
        self.sim.wait_for(rb"Startup complete", timeout=120)
        self.open()
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:  # what the board said, for the failure's report
            self.sim.read_console(0.5)
            sys.stderr.write(self.text()[-6000:] + "\n" + self.sim.stderr_text()[-2000:])
        return self.sim.__exit__(*exc)

    def restart(self, files=()):
        """Stops the board, gives it a new card of the build's files and `files`, and starts it
        again at the start page."""
        self.test.assertEqual(self.sim.stop(), 0)
        board_card(self.image, self.test.scratch, list(files))
        self.sim.console = b""
        self.sim._bench = None
        self.sim.start()
        self.sim.wait_for(rb"Startup complete", timeout=120)
        self.open()

    def open(self):
        """Moves the switch to the settings position and waits for the start page."""
        self.act("switch settings", r"\[D\]\[Settings\] Start page")

    def text(self, since=0):
        return self.sim.console[since:].decode(errors="replace")

    def mark(self):
        self.sim.read_console(0.05)
        return len(self.sim.console)

    def wait(self, pattern, since=0, timeout=60):
        """The first match of `pattern` in the log after `since`."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.text(since))
            if m:
                return m
            self.test.assertIsNone(self.sim.process.poll(), self.text(since)[-3000:])
            self.test.assertLess(time.monotonic(), deadline,
                                 "no %r in:\n%s" % (pattern, self.text(since)[-3000:]))
            self.sim.read_console(0.1)

    def bench(self, command):
        try:
            return self.sim.bench(command)
        except (BrokenPipeError, ConnectionError):
            # A chip reset (or a long silence) closes the bench's connection: a new one
            self.test.assertIsNone(self.sim.process.poll(), self.text()[-3000:])
            self.sim._bench.close()
            self.sim._bench = None
            return self.sim.bench(command)

    def act(self, command, pattern, timeout=60):
        """A bench command, then the first log line after it that matches `pattern`."""
        since = self.mark()
        self.test.assertEqual(self.bench(command), "ok")
        return self.wait(pattern, since, timeout)

    def keys(self, command, key, count=1):
        """A bench command that gives `count` Short presses of `key`, awaited in the log. Encoder
        steps go one at a time, each awaited: steps that reach the input service before its
        thread runs make one click (its event bits coalesce)."""
        step = re.fullmatch(r"encoder ([+-])(\d+)", command)
        if step and int(step.group(2)) == count and count > 1:
            since = self.mark()
            for _ in range(count):
                self.keys("encoder %s1" % step.group(1), key)
            return since
        since = self.mark()
        self.test.assertEqual(self.bench(command), "ok")
        pattern = "key: InputKey%s type: InputTypeShort" % key
        deadline = time.monotonic() + 60
        while self.text(since).count(pattern) < count:
            self.test.assertLess(time.monotonic(), deadline, self.text(since)[-3000:])
            self.sim.read_console(0.1)
        return since

    def card_json(self, path, check, timeout=30):
        """The card's JSON file once `check` holds for it (read from a copy of the running
        board's image; the services write it a moment after they take a value)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = json.loads(read_card_file(self.image, self.test.scratch, path))
            except (AssertionError, ValueError):
                value = None
            if value is not None and check(value):
                return value
            self.test.assertLess(time.monotonic(), deadline, "%s: %r" % (path, value))
            time.sleep(0.2)

    def oled(self):
        self.test.assertEqual(self.bench("oled text"), "ok 80 lines")
        return list(self.sim._bench.block)

    def matrix(self):
        self.test.assertEqual(self.bench("matrix text"), "ok 16 lines")
        return list(self.sim._bench.block)

    def until(self, read, check, timeout=20):
        """`read()` once `check` holds for it (bounded)."""
        deadline = time.monotonic() + timeout
        value = read()
        while not check(value):
            self.test.assertLess(time.monotonic(), deadline, repr(value)[:3000])
            time.sleep(0.05)
            value = read()
        return value

    def contrast(self):
        return int(re.search(r"contrast (\d+)", self.bench("oled")).group(1))

    def white_level(self):
        """The level of the front matrix's white LEDs (the selected item's text), 0 to 65535."""
        rows = self.matrix()
        whites = [(x, y) for y, row in enumerate(rows) for x, ch in enumerate(row) if ch == "W"]
        self.test.assertTrue(whites, "\n".join(rows))
        levels = []
        for x, y in whites[:80]:
            answer = self.bench("matrix pixel %d %d" % (x, y))
            levels.append(max(int(v) for v in re.findall(r"\d+", answer)[-3:]))
        return max(levels)

    def shot(self, name):
        """Keeps both displays as PNG files in the tests' output folder (when one is given)."""
        folder = os.environ.get("DOLV_TEST_OUTPUT")
        if not folder:
            return
        folder = os.path.join(folder, "settings")
        os.makedirs(folder, exist_ok=True)
        for display, command in (("front", "matrix png 8"), ("back", "oled png")):
            answer = self.bench(command)
            self.test.assertTrue(answer.startswith("ok png "), answer[:80])
            with open(os.path.join(folder, "%s-%s.png" % (name, display)), "wb") as f:
                f.write(base64.b64decode(answer[len("ok png "):]))

    def played_change_sound(self, volume):
        """Whether the amplifier's recording holds the change sound whole, scaled as the audio
        service scales it at `volume` (a float of the service)."""
        answer = self.bench("audio wav")
        self.test.assertTrue(answer.startswith("ok wav "), answer[:80])
        with wave.open(io.BytesIO(base64.b64decode(answer[len("ok wav "):]))) as w:
            recorded = w.readframes(w.getnframes())
        expected = array.array("h", scaled(change_sound(), volume)).tobytes()
        at = recorded.find(expected)
        return at >= 0 and at % 2 == 0


def change_sound():
    for card_path, local in manifest_entries(MANIFEST):
        if card_path == CHANGE_SOUND:
            with open(local, "rb") as f:
                return array.array("h", f.read())
    raise AssertionError("no %s in the card's files" % CHANGE_SOUND)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def scaled(samples, volume):
    """The samples as the audio service plays them: each times the volume in single precision,
    rounded half away from zero."""
    v = f32(volume)
    out = []
    for s in samples:
        p = f32(s * v)
        r = int(abs(p) + 0.5)
        out.append(r if p >= 0 else -r)
    return out


def right_arrow_level(rows):
    """The back slider's right arrow: the grey level (0 to 15) of the rightmost lit column of
    the text row just above the bar, left of the status bar."""
    area = [row[:146] for row in rows[21:]]
    bar = next(i for i, row in enumerate(area) if sum(ch != "0" for ch in row) > 80)
    text_rows = []
    for i in range(bar - 1, -1, -1):  # the lit rows right above the bar, without a gap
        if any(ch != "0" for ch in area[i]):
            text_rows.append(area[i])
        elif text_rows:
            break
    x = max(max(j for j, ch in enumerate(row) if ch != "0") for row in text_rows
            if any(ch != "0" for ch in row))
    return max(int(row[x], 16) for row in text_rows)
