"""The GUI service on the booted board: after start-up both panels, read through the bench, show
the frames the GUI drew (once the desktop's overlay has come and gone, the interval timer's, whose
scenes are stand-ins yet: the front black, on the back its navigation bar and timer card beside
the status bar's column), key events from the bench's controls are routed and dropped
without harm, and a screenshot of both panels is saved for a person to look at (PNG files in the
folder of DOLV_TEST_OUTPUT)."""

import base64
import os
import re
import unittest

from simulator import Simulator


def save_png(name, answer):
    """Writes the PNG of an "ok png BASE64" answer to DOLV_TEST_OUTPUT/<name>; returns its bytes."""
    m = re.fullmatch(r"ok png ([A-Za-z0-9+/=]+)", answer)
    assert m, answer
    data = base64.b64decode(m.group(1))
    assert data.startswith(b"\x89PNG\r\n\x1a\n"), data[:8]
    out = os.environ.get("DOLV_TEST_OUTPUT")
    if out:
        os.makedirs(out, exist_ok=True)
        path = os.path.join(out, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return data


class Gui(unittest.TestCase):
    def test_panels_after_start_up(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            sim.wait_for(rb"\[BackDisplaySrv\]|\[FrontDisplaySrv\]")
            # the desktop starts the interval timer and its overlay comes and goes
            sim.wait_for(rb"\[Loader\] (\x1b\[0m)?Starting Dolv\r\n")
            sim.read_console(1.0)  # the first refreshes reach both panels

            # the back panel: on, the navigation bar's header in its top 20 rows and the timer
            # card below, and the status bar's column at its right edge
            self.assertRegex(sim.bench("oled"), r"^ok display on panel-supply on contrast \d+$")
            self.assertEqual(sim.bench("oled text"), "ok 80 lines")
            rows = sim._bench.block
            self.assertEqual(len(rows), 80)
            lit = [y for y, row in enumerate(rows) if row[:148].strip("0")]
            self.assertTrue(any(y < 20 for y in lit), rows)
            self.assertTrue(any(y >= 22 for y in lit), rows)
            self.assertNotEqual({row[148:] for row in rows}, {"0" * 12})
            save_png("gui_start_up_back.png", sim.bench("oled png"))

            # the front matrix: lit (its supply and chips on), showing the interval timer's start
            # screen
            self.assertRegex(sim.bench("matrix"), r"^ok supply on power-good on chips on scan on lines-shown \d+$")
            self.assertEqual(sim.bench("matrix text"), "ok 16 lines")
            self.assertNotEqual(sim._bench.block, ["." * 72] * 16)
            save_png("gui_start_up_front.png", sim.bench("matrix png 8"))

            # keys reach the GUI, which routes them through its layers without harm
            for command in ("button ok click", "button back click", "encoder +1", "encoder -1"):
                self.assertEqual(sim.bench(command), "ok", command)
            sim.read_console(0.5)
            text = sim.console.decode(errors="replace")
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
