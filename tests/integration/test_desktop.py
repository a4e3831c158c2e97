"""The desktop on the booted board, whose application tables hold the interval timer and the
custom status screen but no applications menu, power-off or message screen: at start-up it asks
the loader for the switch position's application, "dolv", which starts; a move to a position
whose application is missing ends in one logged failure (the "message"
application that would show it is missing too), with no retry loop, and the next move asks
again. The board runs in debug mode, so that the desktop's
own debug lines show what it asks for; on virtual time, so that a loop would spin at once. The
front matrix, read through the bench again and again, shows each move's transition: the switch
effect's bar running in the move's direction over black, then the black again."""

import re
import shutil
import time
import unittest

from simulator import Simulator, booted_state, set_debug_flag

ASKED = re.compile(r"\[D\]\[Desktop\] Starting application '(\w+)' with (?:no args|args '[^']*')\r\n")
FAILED = re.compile(r"\[E\]\[Desktop\] Error starting app: (.*)\r\n")


class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = booted_state()
        set_debug_flag(cls.state)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.state, ignore_errors=True)

    def test_refusals_are_logged_once_and_the_next_move_asks_again(self):
        with Simulator(state_dir=self.state, time_mode="virtual", colour=False) as sim:
            sim.start()
            sim.wait_for(rb"\[I\]\[Loader\] Starting Dolv\r\n")
            sim.read_console(1.0)
            self.assertEqual(ASKED.findall(sim.console.decode(errors="replace")), ["dolv"])

            self.assertEqual(sim.bench("switch apps"), "ok")
            sim.wait_for(rb"Starting application 'apps_menu'.*"
                         rb"Error starting app: Application \"message\" not found\r\n")
            sim.read_console(2.0)
            text = sim.console.decode(errors="replace")
            self.assertEqual(ASKED.findall(text), ["dolv", "apps_menu", "message"], text)
            self.assertIn('[E][Loader] Status [3]: Application "apps_menu" not found\r\n', text)
            self.assertEqual(FAILED.findall(text), ['Application "message" not found'], text)

            self.assertEqual(sim.bench("switch off"), "ok")
            sim.wait_for(rb"Starting application 'soft_off'.*"
                         rb"Error starting app: Application \"message\" not found\r\n")
            sim.read_console(2.0)
            text = sim.console.decode(errors="replace")
            self.assertEqual(ASKED.findall(text),
                             ["dolv", "apps_menu", "message", "soft_off", "message"], text)
            self.assertEqual(len(FAILED.findall(text)), 2, text)
            self.assertEqual(text.count("[D][Desktop] Switch interaction started"), 2, text)
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)

    def test_each_move_plays_the_switch_effect_of_its_direction_on_the_matrix(self):
        with Simulator(state_dir=self.state, time_mode="virtual", colour=False) as sim:
            sim.start()
            sim.wait_for(rb"\[I\]\[Loader\] Starting Dolv\r\n")
            sim.read_console(1.0)
            bench = sim.bench()
            # The interval timer's start screen is lit: a first move (to "off", whose application
            # is missing) leaves the front dark for the two moves looked at, between positions
            # without an application
            self.assertEqual(bench("switch off"), "ok")
            self.assertEqual(pictures_until_dark(bench)[-1], DARK)
            self.wait_for_failures(sim, 1)
            for count, (position, downwards) in enumerate((("apps", True), ("off", False)), 2):
                self.assertEqual(bench("matrix text"), "ok 16 lines")
                self.assertEqual(bench.block, DARK, position)
                self.assertEqual(bench("switch " + position), "ok")
                pictures = pictures_until_dark(bench)
                lit = [rows for rows in map(lit_rows, pictures) if rows]
                # the bar's head: the lowest lit row going down, the highest going up
                heads = [rows[-1] if downwards else rows[0] for rows in lit]
                self.assertGreater(len(set(heads)), 1, (position, heads))
                self.assertEqual(heads, sorted(heads, reverse=not downwards), (position, heads))
                self.assertEqual(pictures[-1], DARK, position)
                self.wait_for_failures(sim, count)
            bench.close()
            self.assertEqual(sim.stop(), 0)

    def wait_for_failures(self, sim, count, seconds=30.0):
        deadline = time.monotonic() + seconds
        while len(FAILED.findall(sim.console.decode(errors="replace"))) < count:
            self.assertLess(time.monotonic(), deadline, sim.console.decode(errors="replace"))
            sim.read_console(0.1)


def pictures_until_dark(bench, seconds=5.0):
    """The matrix read again and again from the move until, after something was lit, it is dark
    again (bounded)."""
    pictures, deadline = [], time.monotonic() + seconds
    while time.monotonic() < deadline:
        if bench("matrix text") != "ok 16 lines":
            break
        pictures.append(list(bench.block))
        if pictures[-1] == DARK and any(map(lit_rows, pictures)):
            break
    return pictures


DARK = ["." * 72] * 16


def lit_rows(picture):
    return [y for y, row in enumerate(picture) if row.strip(".")]


if __name__ == "__main__":
    unittest.main()
