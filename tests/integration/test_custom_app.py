"""The custom status screen on the real simulator (dolv-sim, real time), at the switch's status
position, acted on through the bench: the screens as both displays show them, the status lights
and Matter switch 2 as the co-processor takes them (the link's frames, byte for byte), the
slides of its start screen by the direction of the switch's last move, its set-up branch, a
burst of keys, moves while it is being built and a stalled co-processor."""

import re
import time
import unittest

from simulator import Simulator

STARTED_DOLV = rb"\[I\]\[Loader\] Starting Dolv"
STARTED = rb"\[I\]\[Loader\] Starting Custom"
STOPPED = rb"\[I\]\[Loader\] Application stopped"
LIGHTS_RED = "bytes 01 00 00 96"
LIGHTS_OFF = "bytes 00 00 00 00"
SWITCH2_ON = "last 01 01 01"
SWITCH2_OFF = "last 01 01 00"
DARK = ["." * 72] * 16

# The start screen's menu lies right of its logo (columns 0 to 40): the LEDs from MENU_X on show
# the menu alone however far the front slides (8 columns at most)
MENU_X = 44
SLIDE = 8


class Board:
    """A new board in real time whose desktop has started the interval timer."""

    def __init__(self, test):
        self.test = test
        self.sim = Simulator(time_mode="real", console="stdout", colour=False)

    def __enter__(self):
        self.sim.__enter__()
        self.sim.start(fresh=True)
        self.sim.wait_for(STARTED_DOLV, timeout=120)
        self.bench = self.sim.bench()
        # The timer's start screen is drawn (so that what the next screen shows is told apart)
        self.wait_screen(self.matrix, lambda rows: lit(rows, MENU_X))
        return self

    def __exit__(self, *exc):
        self.bench.close()
        if exc[0] is not None:
            self.sim.read_console(0.5)
            print(self.text()[-6000:])
        return self.sim.__exit__(*exc)

    def text(self):
        return self.sim.console.decode(errors="replace")

    def ok(self, command):
        self.test.assertEqual(self.bench(command), "ok", command)

    def matrix(self):
        self.test.assertEqual(self.bench("matrix text"), "ok 16 lines")
        return list(self.bench.block)

    def oled(self):
        self.test.assertEqual(self.bench("oled text"), "ok 80 lines")
        return list(self.bench.block)

    def wait_screen(self, read, check, timeout=20):
        """What `read` gives once `check` holds for it (bounded)."""
        deadline = time.monotonic() + timeout
        rows = read()
        while not check(rows) and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = read()
        self.test.assertTrue(check(rows), "\n".join(rows))
        return rows

    def frames(self, seconds, since_dark=False, until_menu=False):
        """The front read again and again for `seconds`; with `since_dark`, only from the first
        dark picture on, or from the first one after the log says the application starts,
        should the reads miss the dark between the two (what the application that goes shows
        before is left out); with `until_menu`, also until 1.5 s after the start screen's menu
        and logo first show (a loaded host may take longer than `seconds` to start the
        application), at most 60 s."""
        start = time.monotonic()
        frames, deadline, menu_seen = [], start + seconds, None
        mark = len(self.sim.console)
        while time.monotonic() < deadline or (until_menu and menu_seen is None):
            self.test.assertLess(time.monotonic(), start + 60, "the start screen never showed")
            started = since_dark and not frames and \
                re.search(STARTED, self.sim.read_console(0.001)[mark:]) is not None
            rows = self.matrix()
            if since_dark and not frames and rows != DARK and not started:
                continue
            frames.append(rows)
            if until_menu and menu_seen is None and lit(rows, MENU_X) and lit(rows, 0, 36):
                menu_seen = time.monotonic()
                deadline = max(deadline, menu_seen + 1.5)
        return frames

    def settled_menu(self):
        """The LEDs of the start screen's menu that light at some time over 1.5 s (its arrows
        breathe), once the logo has been played."""
        self.wait_screen(self.matrix, lambda rows: lit(rows, MENU_X) and lit(rows, 0, 36))
        time.sleep(1.2)
        union = set()
        for rows in self.frames(1.5):
            union |= lit(rows, MENU_X - SLIDE)
        return union

    def enter_custom(self):
        self.ok("switch status")
        self.sim.wait_for(STARTED, timeout=60)
        return self.settled_menu()

    def choose_start(self):
        """From the start screen, whichever of its items is selected, to the status screen."""
        for _ in range(3):
            since = self.outputs()
            self.ok("button ok click")
            deadline = time.monotonic() + 5
            while not self.lights_red_since(since) and time.monotonic() < deadline:
                time.sleep(0.1)
            if self.lights_red_since(since):
                break
            # That was the set-up item: back, and down to the start item (the menu does not
            # wrap, so another up would stay on the set-up item)
            self.ok("button back click")
            time.sleep(0.5)
            self.ok("encoder -1")
            time.sleep(0.5)
        self.await_new("lights", "commands", since[0], LIGHTS_RED)
        self.await_new("matter", "requests", since[1], SWITCH2_ON)

    def lights_red_since(self, since):
        answer = self.bench("lights")
        return (int(re.search(r"commands (\d+)", answer).group(1)) > since[0]
                and LIGHTS_RED in answer)

    def counter(self, command, name):
        return int(re.search(name + r" (\d+)", self.bench(command)).group(1))

    def await_new(self, command, name, since, expected, timeout=10):
        """The answer of `command` once its counter `name` has passed `since` and the answer
        holds `expected` (the frame the co-processor took last)."""
        deadline = time.monotonic() + timeout
        answer = self.bench(command)
        while not (int(re.search(name + r" (\d+)", answer).group(1)) > since
                   and expected in answer) and time.monotonic() < deadline:
            time.sleep(0.05)
            answer = self.bench(command)
        self.test.assertIn(expected, answer)
        self.test.assertGreater(int(re.search(name + r" (\d+)", answer).group(1)), since)
        return answer

    def outputs(self):
        return self.counter("lights", "commands"), self.counter("matter", "requests")

    def await_outputs(self, since, lights, matter):
        self.await_new("lights", "commands", since[0], lights)
        self.await_new("matter", "requests", since[1], matter)


def lit(rows, x0=0, x1=72):
    return {(x, y) for y, row in enumerate(rows) for x in range(x0, x1) if row[x] != "."}


def slide_offsets(frames, menu):
    """The horizontal offsets of the menu that the frames show: for each frame whose LEDs from
    MENU_X on all lie on the settled menu moved by exactly one offset, that offset. A mask or a
    fade over the picture only darkens LEDs, so a frame half hidden still tells its offset."""
    found = []
    for rows in frames:
        shown = lit(rows, MENU_X)
        if len(shown) < 3:
            continue
        fits = [dx for dx in range(-SLIDE, SLIDE + 1)
                if all((x - dx, y) in menu for x, y in shown)]
        if len(fits) == 1:
            found.append(fits[0])
    return found


def status_screen(rows):
    """The keep-out label: stripes on the two top and bottom rows, the words between."""
    return (lit(rows, 0, 72) and all(set(row) <= {".", "Y"} for row in rows)
            and lit(rows[:2]) and lit(rows[14:]) and lit(rows[4:11]))


def card_header(oled):
    """The dark pixels of the timer card's header: the rows above the mirror's black box (the
    first row whose middle is mostly black), inside the card."""
    box = next((y for y, row in enumerate(oled) if row[10:140].count("0") > 120 and
                y > 0 and oled[y - 1][10:140].count("F") > 100), None)
    if box is None:
        return 0
    return sum(row[10:140].count("0") for row in oled[max(0, box - 12):box])


def nav_bar(oled):
    """The navigation bar's rows: the header and the trail of locations."""
    return [row[:148] for row in oled[:20]]


def text_line(shown, x0):
    """Whether the LEDs or pixels `shown` are one line of text starting at column `x0`."""
    if not shown:
        return False
    xs, ys = [x for x, _ in shown], [y for _, y in shown]
    return min(xs) <= x0 + 1 and max(ys) - min(ys) <= 12 and max(xs) - min(xs) > 30


class CustomApp(unittest.TestCase):
    def test_the_status_screen_lights_matter_and_both_ways_out(self):
        with Board(self) as board:
            board.enter_custom()
            start_bar = nav_bar(board.oled())
            self.assertTrue(any(ch != "0" for row in start_bar for ch in row))
            since = board.outputs()
            board.ok("button ok click")  # Start
            board.await_outputs(since, LIGHTS_RED, SWITCH2_ON)
            self.assertRegex(board.bench("matter"), r"switch1 off switch2 on ")
            # The keep-out label loops on the front; the back shows the card with its header
            first = board.wait_screen(board.matrix, status_screen)
            board.wait_screen(board.matrix, lambda rows: status_screen(rows) and rows != first)
            self.assertGreater(card_header(board.wait_screen(board.oled, card_header)), 20)

            # Back: both off, the start screen again; Start again turns both on
            since = board.outputs()
            board.ok("button back click")
            board.await_outputs(since, LIGHTS_OFF, SWITCH2_OFF)
            board.wait_screen(board.matrix, lambda rows: lit(rows, MENU_X) and
                              not status_screen(rows))
            board.wait_screen(lambda: nav_bar(board.oled()), lambda rows: rows == start_bar)
            since = board.outputs()
            board.ok("button ok click")
            board.await_outputs(since, LIGHTS_RED, SWITCH2_ON)
            board.wait_screen(board.matrix, status_screen)

            # A move of the switch: the application's exit turns both off
            since = board.outputs()
            board.ok("switch dolv")
            board.sim.wait_for(STOPPED + rb".*" + STARTED_DOLV, timeout=60)
            # The timer's own start turns switch 1 off right after, so its frame may be the last
            # one the co-processor took: the switches' state tells that switch 2 went off
            board.await_new("lights", "commands", since[0], LIGHTS_OFF)
            board.await_new("matter", "requests", since[1], "switch1 off switch2 off ")
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)

    def test_the_start_screen_slides_by_the_direction_of_the_move(self):
        with Board(self) as board:
            # From the timer's position down: in from the left
            board.ok("switch status")
            entering = board.frames(3.0, since_dark=True, until_menu=True)
            board.sim.wait_for(STARTED, timeout=60)
            menu = board.settled_menu()
            offsets = slide_offsets(entering, menu)
            self.assertTrue(offsets and min(offsets) < 0 and max(offsets) <= 0, offsets)

            # Down again, to the off position: out to the right on the about-to-exit signal
            board.ok("switch off")
            offsets = slide_offsets(board.frames(0.3), menu)
            self.assertTrue(max(offsets) > 0 and min(offsets) >= 0, offsets)
            board.sim.wait_for(STOPPED, timeout=60)
            time.sleep(1.0)

            # Up, back to the status position: in from the right
            board.ok("switch status")
            entering = board.frames(3.0, since_dark=True, until_menu=True)
            board.sim.wait_for(STARTED, timeout=60)
            self.assertEqual(board.settled_menu(), menu)
            offsets = slide_offsets(entering, menu)
            self.assertTrue(offsets and max(offsets) > 0 and min(offsets) >= 0, offsets)

            # Up again, to the timer: out to the left
            board.ok("switch dolv")
            offsets = slide_offsets(board.frames(0.3), menu)
            self.assertTrue(min(offsets) < 0 and max(offsets) <= 0, offsets)
            board.sim.wait_for(STOPPED + rb".*" + STARTED_DOLV, timeout=60)
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)

    def test_the_theme_page_is_not_implemented_and_back_walks_the_trail(self):
        with Board(self) as board:
            board.enter_custom()
            trail = [nav_bar(board.oled())]
            board.ok("encoder +1")  # the Set-up item
            time.sleep(0.5)
            board.ok("button ok click")
            trail.append(board.wait_screen(lambda: nav_bar(board.oled()),
                                           lambda rows: rows != trail[0]))
            time.sleep(1.0)
            setup = board.matrix()
            board.ok("button ok click")  # Theme, the menu's one item
            trail.append(board.wait_screen(lambda: nav_bar(board.oled()),
                                           lambda rows: rows != trail[1]))
            # "Not Implemented" on both displays: one line of text in the scene's window, at
            # its top left (a label as large as its text, the text centred within it), nothing
            # of the set-up menu left
            front = board.wait_screen(board.matrix, lambda rows: lit(rows) and rows != setup)
            board.sim.read_console(0.5)
            front = board.matrix()
            self.assertTrue(text_line(lit(front), x0=0), "\n".join(front))
            back = [row[:148] for row in board.oled()[20:]]
            shown = {(x, y) for y, row in enumerate(back) for x, ch in enumerate(row) if ch != "0"}
            self.assertTrue(text_line(shown, x0=0) and len(shown) > 60, "\n".join(back))

            # Back walks back through the trail: the set-up menu, then the start screen
            for expected in (trail[1], trail[0]):
                board.ok("button back click")
                board.wait_screen(lambda: nav_bar(board.oled()), lambda rows: rows == expected)
            board.wait_screen(board.matrix, lambda rows: lit(rows, MENU_X) and lit(rows, 0, 36))
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)

    def test_a_key_burst_and_moves_during_construction_neither_freeze_nor_halt(self):
        with Board(self) as board:
            board.enter_custom()
            # 30 keys as fast as the bench takes them: Start, Back and Set-up in turn, while
            # each choice runs its transition
            for i in range(30):
                board.ok(("button ok click", "button back click", "encoder +1")[i % 3])
            board.sim.read_console(1.0)
            # The screens still follow the keys: back to the start screen, then the status
            # screen with its lights
            for _ in range(3):
                board.ok("button back click")
                time.sleep(0.3)
            board.wait_screen(board.matrix, lambda rows: lit(rows, MENU_X) and
                              not status_screen(rows))
            board.choose_start()

            # Moves while the application is being built: each ends it at once
            for _ in range(3):
                board.sim.console = b""
                board.ok("switch dolv")
                board.sim.wait_for(STARTED_DOLV, timeout=60)
                board.ok("switch status")
                board.sim.wait_for(STARTED, timeout=60)
                board.ok("switch off")
                board.sim.wait_for(STOPPED, timeout=60)
                board.sim.read_console(0.5)
                self.assertNotIn("does not take the exit signal yet", board.text())
            self.assertNotIn("[CRASH]", board.text())
            self.assertIsNone(board.sim.process.poll())
            self.assertEqual(board.sim.stop(), 0)

    def test_with_the_coprocessor_stalled_a_move_still_leaves_the_status_screen(self):
        with Board(self) as board:
            board.enter_custom()
            since = board.outputs()
            board.ok("button ok click")
            board.await_outputs(since, LIGHTS_RED, SWITCH2_ON)
            board.wait_screen(board.matrix, status_screen)
            board.ok("coproc stall on")
            board.sim.console = b""
            board.ok("switch dolv")
            board.sim.wait_for(STOPPED + rb".*" + STARTED_DOLV, timeout=60)
            # The timer's start screen follows: the GUI did not wait for the link either
            board.wait_screen(board.matrix, lambda rows: lit(rows) and not status_screen(rows))
            self.assertNotIn("[CRASH]", board.text())
            self.assertIsNone(board.sim.process.poll())
            self.assertEqual(board.sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
