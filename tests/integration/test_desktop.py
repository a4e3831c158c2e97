"""The desktop on the booted board, whose application tables are still empty: at start-up it asks
the loader for the switch position's application, the refusal ends in one logged failure (the
"message" application that would show it is missing too), and the next move of the switch asks
again, once, with no retry loop in between. The board runs in debug mode, so that the desktop's
own debug lines show what it asks for; on virtual time, so that a loop would spin at once."""

import re
import shutil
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
            sim.wait_for(rb"Error starting app: Application \"message\" not found\r\n")
            sim.read_console(2.0)
            text = sim.console.decode(errors="replace")
            self.assertEqual(ASKED.findall(text), ["dolv", "message"], text)
            self.assertIn('[E][Loader] Status [3]: Application "dolv" not found\r\n', text)
            self.assertIn("[D][Desktop] Error starting app: Application \"dolv\" not found\r\n", text)
            self.assertEqual(FAILED.findall(text), ['Application "message" not found'], text)

            self.assertEqual(sim.bench("switch status"), "ok")
            sim.wait_for(rb"Starting application 'custom'.*"
                         rb"Error starting app: Application \"message\" not found\r\n")
            sim.read_console(2.0)
            text = sim.console.decode(errors="replace")
            self.assertEqual(ASKED.findall(text), ["dolv", "message", "custom", "message"], text)
            self.assertEqual(len(FAILED.findall(text)), 2, text)
            self.assertEqual(text.count("[D][Desktop] Switch interaction started"), 2, text)
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
