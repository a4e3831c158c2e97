"""The simulated board's co-processor answers the link's synchronisation: the link comes up at
start without a failed attempt or an error."""

import unittest

from simulator import Simulator


class CoprocessorLink(unittest.TestCase):
    def test_link_synchronises_at_start(self):
        with Simulator() as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            # One synchronisation attempt fails only after a whole second: look well past that.
            text = sim.read_console(2.5).decode(errors="replace")
            self.assertNotIn("Initial sync failed", text, text)
            self.assertNotIn("[IntercomSrv]", text, text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
