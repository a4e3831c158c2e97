"""Bluetooth LE on the booted board, seen from the co-processor's side through the bench: the
service starts without saying anything on its channel, declares the battery when the
co-processor asks for it, and drops frames it cannot use with the board running on."""

import unittest

from simulator import Simulator


class Ble(unittest.TestCase):
    def test_the_coprocessor_side(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            self.assertEqual(
                sim.bench("ble"),
                "ok state reset enabled off answers on inits 0 0 0 0 notifications 0 ignored 0")
            self.assertEqual(sim.bench("ble history"), "ok none")
            self.assertTrue(sim.bench("ble read battery-level").startswith(
                "error the firmware has not declared the Battery service"))

            # Asked for the battery's declaration, the service gives it with the power
            # service's values (a fresh board's battery, no USB: discharging)
            self.assertEqual(sim.bench("ble request-init 1"), "ok")
            for _ in range(100):
                if "inits 0 1 0 0" in sim.bench("ble"):
                    break
                sim.read_console(0.05)
            self.assertRegex(sim.bench("ble history"), r"^ok init:1( notify:1:[01])*$")
            self.assertRegex(sim.bench("ble read battery-level"), r"^ok \d+ % bytes [0-9A-F]{2}$")
            self.assertEqual(
                sim.bench("ble read battery-status"),
                "ok flags 0 battery-present 1 wired 0 wireless 0 charge-state 2 charge-level 1 "
                "charging-type 2 fault 0 bytes 00 C1 04")

            # Frames of 504 bytes, for service 4, with 63 data bytes or a wrong data_size
            for command in ("ble send 1 3 0 496 504", "ble send 1 3 4 0 8",
                            "ble send 1 3 0 63 71", "ble send 0 0 0 1000 8",
                            "coproc send 5 00 02"):
                self.assertEqual(sim.bench(command), "ok", command)
            sim.wait_for(rb"Frame of 2 bytes rejected: shorter than its header")

            for command, reason in (
                    ("ble state 256", "usage: ble"),
                    ("ble read name", "usage: ble"),
                    ("ble send 1 3 0 0 1020", "usage: ble send"),
                    ("ble send 1 3 0 0 8 0G", 'not a byte: "0G"'),
                    ("ble answers maybe", "usage: ble")):
                answer = sim.bench(command)
                self.assertTrue(answer.startswith("error " + reason), (command, answer))

            sim.read_console(1.0)
            text = sim.console.decode(errors="replace")
            for line in ("Frame of 504 bytes rejected: too large",
                         "Frame of 8 bytes rejected: no such service",
                         "Frame of 71 bytes rejected: too much data for a service",
                         "Frame of 8 bytes rejected: data_size does not match its length"):
                self.assertIn(line, text)
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
