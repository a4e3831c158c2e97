"""The localisation service comes up on the real board, first of the services: with no settings
file it takes the locale from the persistent record of a fresh board (en-US)."""

import unittest

from simulator import Simulator


class Localisation(unittest.TestCase):
    def test_a_fresh_board_starts_in_english_from_the_persistent_record(self):
        with Simulator() as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            sim.wait_for(rb"\[L10nSrv\] \x1b\[0mLocale en-US\r\n")
            text = sim.console.decode(errors="replace")
            fallback = text.find("[W][L10nSrv] \x1b[0mFailed to read locale from storage,"
                                 " using backup RAM")
            self.assertGreaterEqual(fallback, 0, text)
            self.assertLess(fallback, text.find("Locale en-US"), text)
            self.assertNotIn("Failed to read locale backup RAM", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
