"""The desktop on the booted board: at start-up it asks the loader for the switch position's
application, "dolv", which starts; a request for an application that is not in the build (through
the loader command) ends in the "message" screen with the loader's text, once, with no retry
loop, and the next move asks again. The board runs in debug mode, so that the desktop's own debug lines show what it
asks for; on virtual time, so that a loop would spin at once. The front matrix, read through
the bench again and again, shows each move's transition: the switch effect's bar running in the
move's direction over black. The moves looked at go to the power-off position, whose screen
puts the back display to sleep as it starts: the pictures before that are the overlay's."""

import re
import shutil
import time
import unittest

from simulator import Simulator, booted_state, set_debug_flag
from tcp_shell import TcpShell, free_port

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

    def test_a_refusal_is_shown_once_and_the_next_move_asks_again(self):
        # Every position's application is in the build: the refusal is asked for through the
        # loader command, which goes through the desktop as a move does
        port = free_port()
        error = 'Application "Nowhere" not found'
        with Simulator(state_dir=self.state, time_mode="virtual", colour=False, extra_args=[
                "--usb", "default", "--usb-net", "user,fwd=%d:23" % port]) as sim:
            sim.start()
            sim.wait_for(rb"\[I\]\[Loader\] Starting Dolv\r\n")
            shell = TcpShell.session("127.0.0.1", port, timeout=60)
            try:
                sim.read_console(1.0)
                self.assertEqual(ASKED.findall(sim.console.decode(errors="replace")), ["dolv"])

                self.assertEqual(shell.run("loader open Nowhere", 60), b"\r\n")
                sim.wait_for(re.escape("Starting application 'message' with args '%s'" % error)
                             + r".*\[I\]\[Loader\] Starting Message\r\n")
                sim.read_console(2.0)
                text = sim.console.decode(errors="replace")
                self.assertEqual(ASKED.findall(text), ["dolv", "Nowhere", "message"], text)
                self.assertEqual(text.count("[E][Loader] Status [3]: %s\r\n" % error), 1, text)
                self.assertEqual(FAILED.findall(text), [], text)
                moves = text.count("[D][Desktop] Switch interaction started")

                self.assertEqual(sim.bench("switch off"), "ok")
                sim.wait_for(rb"Starting application 'soft_off'.*"
                             rb"\[I\]\[Loader\] Starting Software Power Off\r\n")
                sim.read_console(2.0)
                text = sim.console.decode(errors="replace")
                self.assertEqual(ASKED.findall(text), ["dolv", "Nowhere", "message", "soft_off"],
                                 text)
                self.assertEqual(text.count("[D][Desktop] Switch interaction started"), moves + 1,
                                 text)
                self.assertNotIn("[CRASH]", text)
                self.assertIsNone(sim.process.poll(), "the board keeps running")
            finally:
                shell.close()
            self.assertEqual(sim.stop(), 0)

    def test_each_move_plays_the_switch_effect_of_its_direction_on_the_matrix(self):
        # The bench samples the matrix in wall time, so the board runs in real time here: on
        # virtual time a busy host may see the whole effect pass between two reads.
        with Simulator(state_dir=self.state, time_mode="real", colour=False) as sim:
            sim.start()
            sim.wait_for(rb"\[I\]\[Loader\] Starting Dolv\r\n")
            sim.read_console(1.0)
            bench = sim.bench()
            # Down from dolv to off; then, once the applications menu runs, up from it to off
            for source, downwards in (("dolv", True), ("apps", False)):
                if source == "apps":
                    self.assertEqual(bench("switch apps"), "ok")
                    sim.wait_for(rb"\[I\]\[Loader\] Starting AppsMenu\r\n.*"
                                 rb"Switch interaction finished", timeout=60)
                    sim.read_console(1.0)
                self.assertEqual(bench("switch off"), "ok")
                heads = [rows[-1] if downwards else rows[0] for rows in
                         map(lit_rows, bar_pictures_until_asleep(bench))]
                # the bar's head: the lowest lit row going down, the highest going up
                self.assertGreater(len(set(heads)), 1, (source, heads))
                self.assertEqual(heads, sorted(heads, reverse=not downwards), (source, heads))
                sim.wait_for(rb"\[I\]\[Loader\] Starting Software Power Off\r\n", timeout=60)
                sim.console = b""
            bench.close()
            self.assertEqual(sim.stop(), 0)


def bar_pictures_until_asleep(bench, seconds=10.0):
    """The matrix read again and again from the move until the power-off screen has put the back
    display to sleep (bounded): the pictures of the bar, whose every lit row is lit across."""
    pictures, deadline = [], time.monotonic() + seconds
    while time.monotonic() < deadline:
        if bench("matrix text") != "ok 16 lines":
            break
        picture = list(bench.block)
        if bench("oled").startswith("ok display off"):
            break
        if lit_rows(picture) and all("." not in row for row in picture if row.strip(".")):
            pictures.append(picture)
    return pictures


def lit_rows(picture):
    return [y for y, row in enumerate(picture) if row.strip(".")]


if __name__ == "__main__":
    unittest.main()
