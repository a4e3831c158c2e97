"""The status lights and the Matter switches on the booted board, seen from the co-processor's
side through the bench: both services start, nothing has been sent to the lights yet, a change
on the Matter side and raw frames on the Matter channel leave the board running, and the bench
refuses what a frame or a switch cannot be."""

import re
import unittest

from simulator import Simulator


class LightsAndMatter(unittest.TestCase):
    def test_services_and_the_coprocessor_side(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            self.assertRegex(sim.bench("coproc"), r"^ok state linked ")
            self.assertEqual(
                sim.bench("lights"),
                "ok off red 0 green 0 blue 0 bytes 00 00 00 00 commands 0 ignored 0")
            self.assertEqual(
                sim.bench("matter"),
                "ok switch1 off switch2 off requests 0 resets 0 ignored 0 last 00 00 00")

            # A change on the Matter side, and frames the Matter service must drop
            for command in ("matter set 1 on", "matter set 2 off", "coproc send 7 00 00 02",
                            "coproc send 7 00 00", "coproc send 7 03 00 00 00",
                            "coproc send 7 00 02 01", "coproc send 3 01 02 03 04",
                            "coproc send 15"):
                self.assertEqual(sim.bench(command), "ok", command)
            self.assertRegex(sim.bench("matter"), r"^ok switch1 on switch2 off ")

            # Link faults switched on and off again
            for command in ("coproc stall on", "coproc stall off", "coproc sync-answers off",
                            "coproc sync-answers on"):
                self.assertEqual(sim.bench(command), "ok", command)

            for command, reason in (
                    ("coproc send 16 00", "usage: coproc send CHANNEL"),
                    ("coproc send 7 0G", 'not a byte: "0G"'),
                    ("coproc send 7 123", 'not a byte: "123"'),
                    ("coproc stall maybe", "usage: coproc"),
                    ("matter set 3 on", "usage: matter"),
                    ("matter set 1", "usage: matter"),
                    ("lights now", "usage: lights")):
                answer = sim.bench(command)
                self.assertTrue(answer.startswith("error " + reason), (command, answer))

            sim.read_console(1.0)
            text = sim.console.decode(errors="replace")
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
