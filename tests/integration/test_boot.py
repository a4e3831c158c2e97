"""The simulated board boots the firmware: the console shows the start-up in order."""

import re
import unittest

from simulator import Simulator


class Boot(unittest.TestCase):
    def test_console_shows_the_start_up_in_order(self):
        with Simulator() as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            text = sim.console.decode(errors="replace")
            version = text.find("Firmware version:")
            boot_mode = text.find("Boot mode 0")
            services = re.search(r"\[SvcStartup\] \x1b\[0m(Starting \d+ services)", text)
            complete = text.find("Startup complete")
            self.assertGreaterEqual(version, 0, text)
            self.assertTrue(services, text)
            self.assertTrue(version < boot_mode < services.start() < complete, text)
            # Nothing logged before the console was attached reaches it.
            self.assertNotIn("Init OK", text[:complete], text)
            # The first line on the console is the version block.
            first = text.split("\r\n", 1)[0]
            self.assertRegex(first, r"^\d+ \x1b\[0;32m\[I\]\[Glimmet\] \x1b\[0m$", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
