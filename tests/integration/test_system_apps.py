"""The system applications of the mode switch on the real simulator (dolv-sim) in debug mode,
acted on through the bench: the software power-off screen (the back display asleep while the
turn-off animation plays once on the front, no key doing anything, the display awake again
when the switch leaves), the applications menu (its title card, the placeholder page behind OK
or Start, Back back to the card without the entry slide and nothing on the card itself, the
slide's side by the move's direction, a burst of keys without a freeze) and the message screen
with a text given through the loader command. Moves of the switch while each of them starts
end in the next application, without a halt."""

import re
import shutil
import time
import unittest

from simulator import Simulator, booted_state, set_debug_flag
from tcp_shell import TcpShell, free_port
from test_dolv_app import until

STARTED = r"\[I\]\[Loader\] Starting %s\r\n"
STOPPED = "[I][Loader] Application stopped"
DARK = ["." * 72] * 16


def lit(rows):
    return sum(ch != "." for row in rows for ch in row)


class Board:
    """A run of the class's board, its console and bench, with bounded waits."""

    def __init__(self, test, time_mode, extra_args=()):
        self.test = test
        self.sim = Simulator(state_dir=test.state, time_mode=time_mode, colour=False,
                             extra_args=extra_args)

    def __enter__(self):
        self.sim.start()
        self.sim.wait_for(STARTED % "Dolv", timeout=120)
        return self

    def __exit__(self, *exc):
        try:
            if exc[0] is None:
                self.sim.read_console(0.5)
                self.test.assertNotIn("[CRASH]", self.text())
                self.test.assertEqual(self.sim.stop(), 0)
        finally:
            self.sim.cleanup()

    def bench(self, command):
        return self.sim.bench(command)

    def key(self, command):
        self.test.assertEqual(self.bench(command), "ok")

    def text(self, since=0):
        self.sim.read_console(0.05)
        return self.sim.console[since:].decode(errors="replace")

    def mark(self):
        self.sim.read_console(0.05)
        return len(self.sim.console)

    def wait(self, pattern, since=0, timeout=60):
        """Waits for `pattern` (a regex) in the console after `since`; returns the match."""
        regex, deadline = re.compile(pattern, re.S), time.monotonic() + timeout
        while True:
            m = regex.search(self.text(since))
            if m:
                return m
            self.test.assertLess(time.monotonic(), deadline,
                                 "no %r in:\n%s" % (pattern, self.text(since)[-6000:]))
            self.test.assertIsNone(self.sim.process.poll(), self.text(since)[-6000:])
            time.sleep(0.05)

    def move(self, position, name):
        """Moves the switch; returns the console's place once `name` has started."""
        since = self.mark()
        self.key("switch " + position)
        self.wait(STARTED % re.escape(name), since)
        return since

    def matrix(self):
        self.test.assertEqual(self.bench("matrix text"), "ok 16 lines")
        return list(self.sim._bench.block)

    def oled(self):
        """The back display left of the status bar's column (whose clock moves on)."""
        self.test.assertEqual(self.bench("oled text"), "ok 80 lines")
        return [row[:148] for row in self.sim._bench.block]

    def settled(self, read, seconds=0.5, timeout=20):
        """What `read` shows once it has stayed the same for `seconds` (bounded)."""
        previous, since, deadline = read(), time.monotonic(), time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = read()
            if now != previous:
                previous, since = now, time.monotonic()
            elif time.monotonic() - since >= seconds:
                return now
        self.test.fail("never settled:\n" + "\n".join(previous))

    def display_state(self):
        answer = self.bench("oled")
        self.test.assertTrue(answer.startswith("ok display "), answer)
        return answer.split()[2]


class SystemApps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = booted_state()
        set_debug_flag(cls.state)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.state, ignore_errors=True)

    def test_power_off_sleeps_the_back_and_plays_the_animation_once(self):
        with Board(self, "real") as board:
            board.move("off", "Software Power Off")
            # The animation on the front, read as fast as the bench answers: lit frames of the
            # field closing, then dark, and dark it stays
            pictures, deadline = [], time.monotonic() + 10
            while time.monotonic() < deadline:
                pictures.append(board.matrix())
                if any(map(lit, pictures)) and pictures[-1] == DARK and len(pictures) > 20:
                    break
            frames = [p for p in pictures if lit(p)]
            self.assertGreater(len({"".join(p) for p in frames}), 3, "the animation was not seen")
            self.assertEqual(pictures[-1], DARK)
            self.assertEqual(board.display_state(), "off")

            # No key does anything: the screen runs on, dark, the back asleep
            since = board.mark()
            for key in ("ok", "back", "start"):
                board.key("button %s click" % key)
            board.key("encoder +2")
            board.key("button back hold 1500")
            end = time.monotonic() + 3
            while time.monotonic() < end:
                self.assertEqual(board.matrix(), DARK)
                time.sleep(0.2)
            self.assertEqual(board.display_state(), "off")
            self.assertNotIn(STOPPED, board.text(since))

            # The switch leaves: the back is awake for the next application's picture
            board.move("apps", "AppsMenu")
            self.assertEqual(board.display_state(), "on")
            self.assertTrue(any(ch != "0" for row in board.settled(board.oled) for ch in row))

    def test_apps_menu_title_card_and_placeholder_page(self):
        with Board(self, "virtual") as board:
            since = board.move("apps", "AppsMenu")  # from dolv: down
            board.wait(r"\[D\]\[AppsMenu\] Title card Enter, down: title -8 to 0", since)
            card = board.settled(board.oled)
            front_card = board.matrix()
            self.assertTrue(lit(front_card))

            for key in ("ok", "start"):
                since = board.mark()
                board.key("button %s click" % key)
                page = board.settled(board.oled)
                self.assertNotEqual(page, card, key)
                self.assertTrue(lit(board.matrix()), key)
                # Back: the title card again, without the entry slide
                board.key("button back click")
                self.assertEqual(board.settled(board.oled), card, key)
                board.wait(r"Title card None", since)
                self.assertNotIn("Title card Enter", board.text(since))

            # Back on the title card does nothing
            since = board.mark()
            board.key("button back click")
            time.sleep(1)
            self.assertEqual(board.settled(board.oled), card)
            self.assertNotIn(STOPPED, board.text(since))
            self.assertNotIn("Title card", board.text(since))

            # Leaving downwards slides out to that side; coming back up slides in from the other
            since = board.mark()
            board.key("switch settings")
            board.wait(r"Title card Exit, down: title 0 to 8.*" + re.escape(STOPPED), since)
            since = board.move("apps", "AppsMenu")
            board.wait(r"Title card Enter, up: title 8 to 0", since)
            since = board.move("dolv", "Dolv")
            self.assertIn("Title card Exit, up: title 0 to -8", board.text(since))

    def test_apps_menu_takes_a_burst_of_keys_without_a_freeze(self):
        with Board(self, "real") as board:
            board.move("apps", "AppsMenu")
            card = board.settled(board.oled)
            since = board.mark()
            for index in range(30):
                board.key("button %s click" % ("ok" if index % 2 == 0 else "back"))
            # Both threads go on: the last Back leaves the title card standing, the page opens
            # on OK again, and the switch still ends the application
            self.assertEqual(board.settled(board.oled), card)
            board.key("button ok click")
            self.assertNotEqual(board.settled(board.oled), card)
            board.key("button back click")
            self.assertEqual(board.settled(board.oled), card)
            self.assertNotIn(STOPPED, board.text(since))
            board.move("dolv", "Dolv")
            self.assertIn(STOPPED, board.text(since))

    def test_message_shows_the_loaders_text_and_back_asks_for_the_default_again(self):
        # Every position's application is in the build, so no move is refused here: the loader
        # command asks the desktop for the message screen itself (no text: "Hello There"), and
        # for an application the build lacks, whose refusal the desktop shows on it
        port = free_port()
        with Board(self, "virtual", ["--usb", "default", "--usb-net",
                                     "user,fwd=%d:23" % port]) as board:
            shell = TcpShell.session("127.0.0.1", port, timeout=60)
            try:
                pictures = {}
                refusal = 'Application "Nowhere" not found'
                for name, text in (("Message", "Hello There"), ("Nowhere", refusal)):
                    since = board.mark()
                    self.assertEqual(shell.run("loader open " + name, 60), b"\r\n")
                    board.wait(re.escape("[D][Message] Showing '%s'" % text), since)
                    pictures[text] = board.settled(board.matrix)
                    self.assertTrue(lit(pictures[text]), text)
                    # Other keys do nothing; Back ends it, and the position's default is
                    # asked for again
                    since = board.mark()
                    board.key("button ok click")
                    board.key("button start click")
                    time.sleep(0.5)
                    self.assertNotIn(STOPPED, board.text(since))
                    board.key("button back click")
                    board.wait(re.escape(STOPPED) + r".*" + STARTED % "Dolv", since)
                self.assertNotEqual(pictures["Hello There"], pictures[refusal])
            finally:
                shell.close()

    def test_moves_during_each_start_end_in_the_next_application(self):
        with Board(self, "real") as board:
            for position, name in (("off", "Software Power Off"), ("apps", "AppsMenu")):
                since = board.mark()
                board.key("switch " + position)
                board.wait(STARTED % re.escape(name), since)
                board.key("switch dolv")
                board.wait(STARTED % "Dolv", since)
                self.assertEqual(until(board.display_state, "on"), "on", position)
            self.assertNotIn("[CRASH]", board.text())


if __name__ == "__main__":
    unittest.main()
