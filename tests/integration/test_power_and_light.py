"""The power service and the light sensor service on the running board, acted on only through the
bench, on virtual time.

The board runs in debug mode (the Debug flag of the persistent record), so that the light sensor
service's level changes, logged at debug level, reach the console."""

import re
import shutil
import unittest

from simulator import Simulator, booted_state, set_debug_flag

LEVEL = re.compile(rb"\[LightSensor\] Light level changed: (\d+) -> (\d+)\r\n")


class PowerAndLight(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = booted_state()
        set_debug_flag(cls.state)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.state, ignore_errors=True)

    def setUp(self):
        self.sim = Simulator(state_dir=self.state, time_mode="virtual", colour=False)
        self.sim.start()
        self.sim.wait_for(rb"\[Power\] Running event loop\r\n")

    def tearDown(self):
        self.assertIsNone(self.sim.process.poll(), "the board keeps running")
        self.assertEqual(self.sim.stop(), 0)

    def test_a_steady_light_walks_the_level_up_one_reading_at_a_time(self):
        # In the dark the level stays 0; 1000 lux then fills the mean of five readings
        # (208, 406, 604, 802, 1000 lux): levels 4, 5, 6, 6, 7.
        self.assertEqual(self.sim.bench("light 0"), "ok")
        start = len(self.sim.console)
        self.assertEqual(self.sim.bench("light 1000"), "ok")
        self.sim.wait_for(rb"Light level changed: 6 -> 7\r\n", timeout=60)
        levels = [int(m.group(2)) for m in LEVEL.finditer(self.sim.console, start)]
        self.assertEqual(levels, [4, 5, 6, 7])

    def test_usb_power_starts_charging_and_the_sink_takes_the_type_c_current(self):
        start = len(self.sim.console)
        self.assertEqual(self.sim.bench("usb plug 1.5a"), "ok")
        # The charger charges, so the power service starts its USB PD sink; a Type-C source
        # without USB PD leaves it at the current its pull-up advertises.
        self.sim.wait_for(rb"\[Power\] Initializing USB PD\r\n", timeout=60)
        self.sim.wait_for(rb"USB PD Mode: 5\.000V 1\.500A\r\n", timeout=60)
        self.assertRegex(self.sim.bench("charger"), r"^ok state (fast|taper|trickle|pre)")
        self.assertEqual(self.sim.bench("usb unplug"), "ok")
        self.assertIn(b"Initializing USB PD", self.sim.console[start:])


if __name__ == "__main__":
    unittest.main()
