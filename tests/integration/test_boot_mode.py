"""The boot mode in the persistent record decides between the normal start and the update path:
with Update the firmware never starts "Init", waits 200 ms, sets the mode back to Normal and
resets the chip (no update package here), so the next boot is a normal one.

The update boot is run alone (the simulator stops at its first chip reset): the backup domain it
saved at the reset already shows the mode Normal, and the run lasts the wait (a run of the
update path without it ends within a few tens of milliseconds of starting)."""

import os
import re
import shutil
import time
import unittest

from simulator import (RECORD_BOOT_MODE_OFFSET, Simulator, booted_state,
                       edit_backup_sram)

def read_state(state_dir):
    """(boot mode, calendar nanoseconds, host time of the write) of the backup domain file."""
    with open(os.path.join(state_dir, "backup_domain")) as f:
        text = f.read()
    mode = calendar = written = None
    for line in text.split("\n"):
        if line.startswith("bkpsram "):
            mode = bytearray.fromhex(line.split(" ", 1)[1].strip())[RECORD_BOOT_MODE_OFFSET]
        elif line.startswith("calendar "):
            calendar = int(line.split()[1])
        elif line.startswith("host_realtime_ns "):
            written = int(line.split()[1])
    return mode, calendar, written


def set_boot_mode(state_dir, mode):
    def edit(data):
        data[RECORD_BOOT_MODE_OFFSET] = mode
    edit_backup_sram(state_dir, edit)


class BootMode(unittest.TestCase):
    def test_update_mode_waits_clears_the_mode_and_resets_once(self):
        state = booted_state()
        try:
            self.assertEqual(read_state(state)[0], 0)
            set_boot_mode(state, 1)

            # The update boot alone: the simulator stops at its first chip reset.
            with Simulator(state_dir=state, console="stdout",
                           extra_args=["--max-resets", "0"]) as sim:
                started = time.monotonic()
                sim.start()
                sim.process.wait(timeout=30)
                elapsed = time.monotonic() - started
                sim.read_console(0.1)
                self.assertEqual(sim.stderr_text().splitlines().count("dolv-sim: chip reset"), 1,
                                 sim.stderr_text())
                self.assertNotIn(b"Startup complete", sim.console, "Init never starts")
            self.assertEqual(read_state(state)[0], 0, "the mode is Normal when the chip resets")
            self.assertGreaterEqual(elapsed, 0.2, "the update path waits 200 ms before the reset")

            # The next boot is a normal one.
            with Simulator(state_dir=state, console="stdout") as sim:
                sim.start()
                sim.wait_for(rb"Startup complete\r\n")
                text = sim.console.decode(errors="replace")
                self.assertEqual(text.count("Firmware version:"), 1, text)
                self.assertIn("Boot mode 0", text)
                self.assertEqual(sim.stop(), 0)
            self.assertEqual(read_state(state)[0], 0)
        finally:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
