"""The interval timer's scenes on the real simulator (dolv-sim) in virtual time and debug mode,
acted on through the bench's keys: the screens as the front matrix shows them, the status lights
and Matter switch 1 as the co-processor takes them, the sounds as the amplifier records them,
and the settings file on the card. The board's own times come from the log (key events and the
model's lines carry them)."""

import array
import base64
import io
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
import wave

from simulator import Simulator, set_debug_flag
from test_card_assets import MANIFEST, manifest_entries
from test_dolv_app import board_card, until
from test_storage import read_card_file

SETTINGS = "/apps_data/dolv/settings.json"
STARTED = rb"\[I\]\[Loader\] Starting Dolv"
LIGHTS_WORK = "bytes 01 00 00 96"
LIGHTS_REST = "bytes 01 05 96 0A"
LIGHTS_OFF = "bytes 00 00 00 00"
LINE = re.compile(r"^(\d+) \[(\w)\]\[(\w+)\] (.*)$")


def settings(mode, **timer):
    values = {"mode": mode, "time": 5, "work_time": 5, "rest_time": 5, "cycle_count": 2,
              "enable_autostart": False, "enable_demo_mode": True}
    values.update(timer)
    return json.dumps({"version": 0, "timer": values}).encode()


class Board:
    """A board in debug mode whose card holds the build's files and a settings file."""

    def __init__(self, test, stored, time_mode="virtual"):
        self.test = test
        state = os.path.join(test.scratch, "state")
        with Simulator(state_dir=state, console="stdout", time_mode="virtual",
                       colour=False) as first:
            first.start(fresh=True)
            first.wait_for(STARTED, timeout=120)
            first.stop()
        set_debug_flag(state)
        self.image = os.path.join(state, "card.img")
        board_card(self.image, test.scratch, [(SETTINGS, stored)])
        self.sim = Simulator(state_dir=state, console="stdout", time_mode=time_mode,
                             colour=False)

    def __enter__(self):
        self.sim.__enter__()
        self.sim.start()
        self.sim.wait_for(rb"\[D\]\[DolvTimer\]|\[I\]\[Loader\] Starting Dolv", timeout=120)
        self.wait_picture(lambda rows: lit(rows) > 0)
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:  # what the board said, for the failure's report
            self.sim.read_console(0.5)
            sys.stderr.write(self.text()[-6000:] + "\n" + self.sim.stderr_text()[-2000:])
        return self.sim.__exit__(*exc)

    def bench(self, command):
        try:
            return self.sim.bench(command)
        except (BrokenPipeError, ConnectionError):
            # The bench drops a connection left idle for long (real time): a new one
            self.test.assertIsNone(self.sim.process.poll(), self.text())
            self.sim._bench = None
            return self.sim.bench(command)

    def key(self, command):
        self.test.assertEqual(self.bench(command), "ok")

    def mark(self):
        """A place in the console: lines after it are what came later."""
        self.sim.read_console(0.05)
        return len(self.sim.console)

    def lines(self, since=0):
        text = self.sim.console[since:].decode(errors="replace")
        return [m.groups() for m in map(LINE.match, text.splitlines()) if m]

    def wait(self, pattern, timeout=120):
        """The board time (ms) of the first log line after the last wait matching `pattern`."""
        m = self.sim.wait_for(pattern.encode() if isinstance(pattern, str) else pattern,
                              timeout=timeout)
        return m

    def wait_line(self, since, tag, text, timeout=120):
        """The board time of the first line of `tag` holding `text` after `since`."""
        deadline = time.monotonic() + timeout
        while True:
            for ms, _, line_tag, message in self.lines(since):
                if line_tag == tag and text in message:
                    return int(ms)
            self.test.assertLess(time.monotonic(), deadline,
                                 "no [%s] %s in:\n%s" % (tag, text, self.text(since)))
            self.sim.read_console(0.1)
            self.test.assertIsNone(self.sim.process.poll(), self.text(since))

    def wait_keys(self, since, key, count, timeout=60):
        """Waits until `count` Short presses of `key` have been logged after `since`."""
        pattern = "key: InputKey%s type: InputTypeShort" % key
        deadline = time.monotonic() + timeout
        while self.text(since).count(pattern) < count:
            self.test.assertLess(time.monotonic(), deadline, self.text(since))
            self.sim.read_console(0.1)

    def text(self, since=0):
        return self.sim.console[since:].decode(errors="replace")

    def matrix(self):
        self.test.assertEqual(self.bench("matrix text"), "ok 16 lines")
        return list(self.sim._bench.block)

    def wait_picture(self, check, timeout=20):
        """The front once `check(rows)` holds (bounded). A failure shows the last pictures seen
        with their host times, and the matrix's and its chips' state read twice a second apart
        (frames that stop counting show a front that no longer gets new frames)."""
        deadline = time.monotonic() + timeout
        rows = self.matrix()
        seen = [(0.0, rows)]
        while not check(rows) and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = self.matrix()
            if rows != seen[-1][1]:
                seen.append((timeout - (deadline - time.monotonic()), rows))
        if not check(rows):
            report = []
            for at, picture in seen[-3:]:
                report += ["after %.2f s:" % at] + picture
            for _ in range(2):
                report += [self.bench("matrix"), self.bench("matrix chips")]
                report += list(self.sim._bench.block) + [self.bench("oled counts")]
                time.sleep(1)
            self.test.fail("\n".join(report))
        return rows

    def shot(self, name):
        """Keeps both displays as PNG files in the tests' output folder (when one is given):
        the pictures a person looks at to see the screens."""
        folder = os.environ.get("DOLV_TEST_OUTPUT")
        if not folder:
            return
        folder = os.path.join(folder, "dolv_scenes")
        os.makedirs(folder, exist_ok=True)
        for display, command in (("front", "matrix png 8"), ("back", "oled png")):
            answer = self.bench(command)
            self.test.assertTrue(answer.startswith("ok png "), answer[:80])
            path = os.path.join(folder, "%s-%s-%s.png" % (self.test.id().split(".")[-1][5:],
                                                          name, display))
            with open(path, "wb") as f:
                f.write(base64.b64decode(answer[len("ok png "):]))

    def oled(self):
        self.test.assertEqual(self.bench("oled text"), "ok 80 lines")
        return list(self.sim._bench.block)

    def wait_oled(self, check, timeout=20):
        deadline = time.monotonic() + timeout
        rows = self.oled()
        while not check(rows) and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = self.oled()
        self.test.assertTrue(check(rows), "\n".join(rows))
        return rows

    def settled(self):
        """The front once its logo has stopped moving (the logo plays once on each entry)."""
        previous, deadline = self.matrix(), time.monotonic() + 30
        while time.monotonic() < deadline:
            time.sleep(0.3)
            rows = self.matrix()
            if logo(rows) == logo(previous) and lit(rows) > 0:
                return rows
            previous = rows
        self.test.fail("the front never settled:\n" + "\n".join(previous))

    def lights(self, expected):
        answer = until(lambda: self.bench("lights"), re.escape(expected))
        self.test.assertIn(expected, answer)

    def matter(self, on):
        expected = "last 01 00 0%d" % (1 if on else 0)
        answer = until(lambda: self.bench("matter"), re.escape(expected) + "$")
        self.test.assertTrue(answer.endswith(expected), answer)


def lit(rows, y0=0, y1=16, x0=0, x1=72):
    """The LEDs lit in rows y0 to y1 - 1, columns x0 to x1 - 1."""
    return sum(ch != "." for row in rows[y0:y1] for ch in row[x0:x1])


def item(rows, index):
    """The rows of the back list's item `index` (1 the first) below the navigation bar, left of
    the status bar."""
    first, last = {1: (20, 46), 2: (48, 64), 3: (66, 80)}[index]
    return [row[:140] for row in rows[first:last]]


def lit_oled(rows):
    return any(ch != "0" for row in rows for ch in row)


def logo(rows):
    """The start screen's logo (its menu beside it moves all the time)."""
    return [row[:41] for row in rows]


def waiting(rows):
    """The next screen's waiting look: a lit border around a dark middle."""
    return lit(rows, 0, 1) > 0 and lit(rows, 3, 13, 3, 69) == 0


class DolvScenesBase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-scenes-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class DolvScenes(DolvScenesBase):
    def test_a_simple_countdown_in_demo_mode(self):
        with Board(self, settings("simple")) as board:
            start_screen = board.settled()
            since = board.mark()
            board.key("button start click")
            pressed = board.wait_line(since, "InputLog", "InputKeyStart type: InputTypeShort")
            # Simple mode goes straight to the timer: the model starts at once, no overview
            self.assertLess(board.wait_line(since, "DolvTimer", "Started") - pressed, 200)
            board.lights(LIGHTS_WORK)
            board.matter(True)
            # OK (a skip) does nothing outside Interval mode
            mark = board.mark()
            board.key("button ok click")
            board.wait_line(mark, "InputLog", "InputKeyOk type: InputTypeShort")
            # Start pauses: lights and Matter off; OK while paused does nothing either
            board.key("button start click")
            board.wait_line(mark, "DolvTimer", "Paused")
            board.lights(LIGHTS_OFF)
            board.matter(False)
            board.sim.read_console(0.5)
            board.shot("paused")
            board.key("button ok click")
            # Back while paused resumes and stays on the timer
            board.key("button back click")
            board.wait_line(mark, "DolvTimer", "Resumed")
            board.lights(LIGHTS_WORK)
            board.matter(True)
            self.assertEqual(board.bench("audio record"), "ok")
            ended = board.wait_line(mark, "DolvTimer", "Interval ended: Idle")
            log = board.text(mark)
            self.assertNotIn("Current state: Work", log.split("Interval ended")[0][:-60])
            self.assertNotIn("Stopped", log)
            self.assertEqual(log.count("[I][DolvTimer] Paused"), 1)

            # One second later the next screen, its completion sound once; the countdown's
            # ticks and finish came before
            board.shot("next")
            board.wait_picture(waiting)
            board.lights(LIGHTS_OFF)
            board.matter(False)
            self.assertEqual(sounds(board), ["tick", "tick", "tick", "finish", "completed"])

            # Start held: the pressed look (the border drawn one pixel in) and no change of
            # screen until the release, which returns to the start screen
            hold = board.mark()
            board.key("button start press")
            board.wait_picture(lambda rows: rows[0] == "." * 72 and lit(rows, 1, 2) > 0)
            board.sim.read_console(0.5)
            self.assertEqual(board.matrix()[0], "." * 72)
            board.shot("next-pressed")
            board.key("button start release")
            board.wait_picture(lambda rows: logo(rows) == logo(start_screen))
            self.assertNotIn("Starting", board.text(hold))
            self.assertGreater(ended, pressed)

            # Back on the start screen does nothing
            back = board.mark()
            board.key("button back click")
            board.wait_line(back, "InputLog", "InputKeyBack type: InputTypeShort")
            board.sim.read_console(0.5)
            self.assertEqual(logo(board.matrix()), logo(start_screen))
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)

    def test_infinite_mode_becomes_a_countdown_on_up_only(self):
        with Board(self, settings("infinite")) as board:
            since = board.mark()
            board.key("button start click")
            board.wait_line(since, "DolvTimer", "Started")
            board.lights(LIGHTS_WORK)
            board.matter(True)
            # The big label alone: no countdown, no progress bar (the bottom row stays dark)
            infinite = board.wait_picture(lambda rows: lit(rows, 2, 13) > 0 and lit(rows, 15) == 0)
            board.shot("infinite")
            for key in ("encoder -1", "button ok click"):
                board.key(key)
            board.wait_line(since, "InputLog", "InputKeyOk type: InputTypeShort")
            board.sim.read_console(0.5)
            self.assertNotIn("Mode changed: Simple", board.text(since))
            self.assertNotIn("Interval override", board.text(since))
            self.assertEqual(lit(board.matrix(), 15), 0)
            # Up: a five-minute countdown with the small label and the bar
            board.key("encoder +1")
            board.wait_line(since, "DolvTimer", "Mode changed: Simple")
            countdown = board.wait_picture(lambda rows: lit(rows, 15) > 0)
            board.shot("countdown")
            self.assertNotEqual(countdown, infinite)
            # Back stops the model and returns to the start screen
            board.key("button back click")
            board.wait_line(since, "DolvTimer", "Stopped")
            board.lights(LIGHTS_OFF)
            board.matter(False)
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)

    def test_the_timer_setup_shows_the_items_of_its_mode(self):
        with Board(self, settings("interval")) as board:
            start_screen = board.settled()
            mark = board.mark()
            board.key("encoder +1")
            board.key("button ok click")
            menu = board.wait_picture(lambda rows: logo(rows) != logo(start_screen))
            board.sim.read_console(0.3)
            menu = board.matrix()
            board.key("button ok click")
            board.wait_picture(lambda rows: rows != menu)
            board.sim.read_console(0.5)
            # The back list: the mode selector, then the items its mode shows (the second item's
            # rows, and whether a third follows)
            shown = {"interval": board.oled()}
            board.key("button ok click")  # edit the mode
            for mode in ("simple", "infinite"):
                board.key("encoder -1")
                before = shown[list(shown)[-1]]
                shown[mode] = board.wait_oled(lambda rows: item(rows, 2) != item(before, 2))
                board.shot("setup-" + mode)
            self.assertEqual(len({tuple(item(rows, 2)) for rows in shown.values()}), 3)
            self.assertTrue(lit_oled(item(shown["interval"], 3)))
            self.assertTrue(lit_oled(item(shown["simple"], 3)))
            self.assertFalse(lit_oled(item(shown["infinite"], 3)))  # mode and demo switch only
            board.key("button back click")  # ends the editing
            board.wait_keys(mark, "Back", 1)
            board.key("button back click")
            board.wait_keys(mark, "Back", 2)
            board.wait_picture(lambda rows: rows != shown["infinite"] and lit(rows) > 0)
            deadline = time.monotonic() + 20
            while card_settings(board)["timer"]["mode"] != "infinite":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)


def card_settings(board):
    """The settings file as the card holds it now (read from a copy of the running board's
    image: the application wrote it before the screen changed)."""
    return json.loads(read_card_file(board.image, board.test.scratch, SETTINGS))


SOUND_NAMES = {"countdown_tick.snd": "tick", "countdown_finish.snd": "finish",
               "session_completed.snd": "completed"}


def card_sounds():
    """{name: samples} of the application's sound files as the build made them."""
    found = {}
    for card_path, local in manifest_entries(MANIFEST):
        name = SOUND_NAMES.get(os.path.basename(card_path))
        if name and "/apps_assets/dolv/sounds/" in card_path:
            with open(local, "rb") as f:
                found[name] = array.array("h", f.read())
    assert len(found) == len(SOUND_NAMES), found.keys()
    return found


def sounds(board):
    """The sounds the amplifier played since the recording was cleared, in order: each file's
    samples found whole in the recording (the output is off between sounds, so they follow
    each other there)."""
    answer = board.bench("audio wav")
    board.test.assertTrue(answer.startswith("ok wav "), answer[:80])
    with wave.open(io.BytesIO(base64.b64decode(answer[len("ok wav "):]))) as w:
        recorded = array.array("h", w.readframes(w.getnframes())).tobytes()
    files = {name: samples.tobytes() for name, samples in card_sounds().items()}
    names, position = [], 0
    while True:
        found = [(recorded.find(data, position), name) for name, data in files.items()]
        found = [(at, name) for at, name in found if at >= 0 and at % 2 == 0]
        if not found:
            return names
        at, name = min(found)
        names.append(name)
        position = at + len(files[name])


if __name__ == "__main__":
    unittest.main()
