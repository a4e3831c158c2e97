"""The front LED chain on a busy host: boots in real time, each with the simulator sharing one
processor with two busy processes, leave every driver chip with a clean command stream."""

import os
import re
import shutil
import subprocess
import time
import unittest

from simulator import Simulator, booted_state

BOOTS = 6
SECONDS = 150  # all the boots together, however slow the host


class FrontMatrixOnABusyHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = booted_state()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.state, ignore_errors=True)

    def setUp(self):
        # The simulator (and the firmware process it starts) inherits this process's processor;
        # two busy loops share it, so the host takes the board's thread away for milliseconds at
        # a time, anywhere in its work.
        self.saved = os.sched_getaffinity(0)
        cpu = sorted(self.saved)[-1]
        os.sched_setaffinity(0, {cpu})
        self.load = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]

    def tearDown(self):
        for p in self.load:
            p.kill()
            p.wait()
        os.sched_setaffinity(0, self.saved)

    def test_every_boot_leaves_the_chips_configured_with_nothing_refused(self):
        deadline = time.monotonic() + SECONDS
        boots = 0
        while boots < BOOTS and time.monotonic() < deadline:
            with Simulator(state_dir=self.state, console="stdout") as sim:
                sim.start()
                sim.wait_for(rb"Front Display Service started", timeout=60)
                state = ""
                wait = time.monotonic() + 60
                while not re.match(r"ok supply on power-good on chips on scan on ", state) and \
                        time.monotonic() < wait:
                    time.sleep(0.05)
                    state = sim.bench("matrix")
                self.assertRegex(state, r"^ok supply on power-good on chips on scan on ",
                                 "boot %d" % boots)
                self.assertEqual(sim.bench("matrix chips"), "ok 9 lines")
                chips = sim._bench.block
                self.assertEqual(len(chips), 9)
                for i, line in enumerate(chips):
                    self.assertRegex(line, r"^chip %d on refused 0 stray 0 vsyncs 10 frames \d+$" % i,
                                     "boot %d" % boots)
                sim.stop()
            boots += 1
        self.assertGreaterEqual(boots, 3, "too few boots in %d s" % SECONDS)


if __name__ == "__main__":
    unittest.main()
