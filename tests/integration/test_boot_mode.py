"""The boot mode in the persistent record decides between the normal start and the update path:
with Update the firmware never starts "Init", waits 200 ms, sets the mode back to Normal and
resets the chip (no update package here), so the next boot is a normal one."""

import os
import re
import shutil
import time
import unittest

from simulator import Simulator

# The persistent record lies at the start of the backup SRAM; its boot mode is byte 12.
BOOT_MODE_OFFSET = 12


def set_boot_mode(state_dir, mode):
    path = os.path.join(state_dir, "backup_domain")
    with open(path) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("bkpsram "):
            data = bytearray.fromhex(line.split(" ", 1)[1])
            data[BOOT_MODE_OFFSET] = mode
            lines[i] = "bkpsram " + data.hex()
    with open(path, "w") as f:
        f.write("\n".join(lines))


def boot_mode(state_dir):
    with open(os.path.join(state_dir, "backup_domain")) as f:
        for line in f:
            if line.startswith("bkpsram "):
                return bytearray.fromhex(line.split(" ", 1)[1].strip())[BOOT_MODE_OFFSET]


class BootMode(unittest.TestCase):
    def test_update_mode_resets_once_then_boots_normally(self):
        with Simulator(console="stdout") as first:
            first.start(fresh=True)
            first.wait_for(rb"Startup complete\r\n")
            first.stop()
            state = first.state_dir
            first._own_state = False
        try:
            self.assertEqual(boot_mode(state), 0)
            set_boot_mode(state, 1)
            with Simulator(state_dir=state, console="stdout", extra_args=["--max-resets", "3"]) as sim:
                started = time.monotonic()
                sim.start()
                sim.wait_for(rb"Startup complete\r\n")
                elapsed = time.monotonic() - started
                text = sim.console.decode(errors="replace")
                self.assertEqual(len(re.findall("Firmware version:", text)), 1,
                                 "Init ran only after the reset:\n" + text)
                self.assertIn("Boot mode 0", text)
                self.assertGreaterEqual(elapsed, 0.2, "the update path waits 200 ms")
                self.assertEqual(sim.stop(), 0)
                self.assertEqual(sim.stderr_text().count("chip reset"), 1, sim.stderr_text())
            self.assertEqual(boot_mode(state), 0)
        finally:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
