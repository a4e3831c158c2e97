"""The bench's `debug on|off` on the real simulator: it sets the firmware's persistent Debug flag,
which the next start takes (the log at debug level, and the input service's log of every key
event), and clears it again."""

import re
import shutil
import tempfile
import unittest

from simulator import Simulator

STARTED = rb"Startup complete\r\n"
KEY_LOGGED = rb"\[D\]\[InputLog\] key: InputKeyOk type: InputTypeShort"


class DebugLog(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="dolv-debug-log-")

    def tearDown(self):
        shutil.rmtree(self.state, ignore_errors=True)

    def run_board(self, commands, fresh=False):
        """Starts the board on the state folder, runs bench commands once it has started and
        returns (their answers, the console after a click of the ok button)."""
        with Simulator(state_dir=self.state, time_mode="virtual", colour=False) as sim:
            sim.start(fresh=fresh)
            sim.wait_for(STARTED, timeout=60)
            answers = [sim.bench(c) for c in commands]
            self.assertEqual(sim.bench("button ok click"), "ok")
            sim.read_console(1.0)
            self.assertEqual(sim.stop(), 0)
            return answers, sim.console

    def test_debug_on_takes_effect_at_the_next_start_and_off_ends_it(self):
        answers, console = self.run_board(["debug", "debug on", "debug", "debug maybe"], fresh=True)
        self.assertEqual(answers, ["ok off", "ok", "ok on", "error usage: debug [on|off]"])
        self.assertNotIn(b"[D]", console, "this run started without the flag")
        answers, console = self.run_board(["debug", "debug off"])
        self.assertEqual(answers, ["ok on", "ok"])
        self.assertRegex(console, KEY_LOGGED)
        answers, console = self.run_board(["debug"])
        self.assertEqual(answers, ["ok off"])
        self.assertIsNone(re.search(rb"\[D\]", console))


if __name__ == "__main__":
    unittest.main()
