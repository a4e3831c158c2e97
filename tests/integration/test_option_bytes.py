"""A new chip comes with the PA15 pull-up enabled in its option bytes: the first start clears
it and reloads the option bytes, which resets the chip once; every later start boots without a
reset. The option bytes live in the board's state folder (the file "flash")."""

import os
import shutil
import unittest

from simulator import Simulator

PA15_PUPEN = 1 << 28
FACTORY_OPTR = 0x1FEFF8AA


def programmed_optr(state_dir):
    with open(os.path.join(state_dir, "flash")) as f:
        lines = f.read().split("\n")
    assert lines[0] == "dolv-flash 1", lines[0]
    words = lines[1].split()
    assert words[0] == "optr", words
    return int(words[1])


def resets(sim):
    return sim.stderr_text().splitlines().count("dolv-sim: chip reset")


class OptionBytes(unittest.TestCase):
    def test_a_fresh_board_resets_once_for_the_option_byte_and_never_again(self):
        with Simulator(console="stdout") as first:
            first.start(fresh=True)
            first.wait_for(rb"Startup complete\r\n")
            self.assertEqual(first.stop(), 0)
            self.assertEqual(resets(first), 1, first.stderr_text())
            # The first boot reset before its log reached the console: one boot is shown.
            text = first.console.decode(errors="replace")
            self.assertEqual(text.count("Firmware version:"), 1, text)
            state = first.state_dir
            first._own_state = False
        try:
            optr = programmed_optr(state)
            self.assertEqual(optr & PA15_PUPEN, 0, "the pull-up option is cleared")
            self.assertEqual(optr, FACTORY_OPTR & ~PA15_PUPEN, "nothing else changed")

            for _ in range(2):
                with Simulator(state_dir=state, console="stdout") as sim:
                    sim.start()
                    sim.wait_for(rb"Startup complete\r\n")
                    self.assertEqual(sim.stop(), 0)
                    self.assertEqual(resets(sim), 0, sim.stderr_text())
            self.assertEqual(programmed_optr(state), optr)
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_the_reset_is_a_chip_reset_the_simulator_can_stop_at(self):
        # With no resets allowed, a fresh board stops at its option-byte reload.
        with Simulator(console="stdout", extra_args=["--max-resets", "0"]) as sim:
            sim.start(fresh=True)
            self.assertEqual(sim.wait_exit(), 71)
            self.assertEqual(resets(sim), 1, sim.stderr_text())
            self.assertNotIn(b"Startup complete", sim.console)
            self.assertEqual(programmed_optr(sim.state_dir) & PA15_PUPEN, 0)


if __name__ == "__main__":
    unittest.main()
