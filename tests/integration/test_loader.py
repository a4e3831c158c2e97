"""The loader runs as a service of the booted board: it runs the start hooks and then serves."""

import re
import unittest

from simulator import Simulator


class Loader(unittest.TestCase):
    def test_loader_service_runs_the_start_hooks_at_boot(self):
        with Simulator() as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"All start hooks returned\r\n")
            sim.wait_for(rb"Startup complete\r\n")
            text = sim.console.decode(errors="replace")
            services = text.find("Starting ", text.find("[SvcStartup]"))
            executing = re.search(r"\[I\]\[Loader\] \x1b\[0mExecuting system start hooks\r\n", text)
            returned = re.search(r"\[I\]\[Loader\] \x1b\[0mAll start hooks returned\r\n", text)
            self.assertTrue(executing and returned, text)
            self.assertTrue(0 <= services < executing.start() < returned.start(), text)
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
