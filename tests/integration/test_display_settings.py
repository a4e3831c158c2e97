"""The display services keep "brightness" in their own settings files on the card: a value of a
user's file is taken and kept, and a missing file is written with the automatic setting (255)."""

import json
import os
import shutil
import tempfile
import unittest

from simulator import Simulator
from test_storage import read_card_file, write_fat32_card

FRONT = "/apps_data/front_display/config.json"
BACK = "/apps_data/back_display/config.json"


class DisplaySettings(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-display-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_each_display_keeps_its_brightness_in_its_own_file(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            sim.stop()
            front = os.path.join(self.scratch, "front.json")
            with open(front, "w") as f:
                f.write('{"brightness": 40}')
            image = os.path.join(sim.state_dir, "card.img")
            write_fat32_card(image, self.scratch, [(FRONT, front)])

            sim.console = b""
            sim.start()
            sim.wait_for(rb"Front Display Service started\r\n")
            sim.wait_for(rb"Startup complete\r\n")
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)

            self.assertEqual(json.loads(read_card_file(image, self.scratch, FRONT)),
                             {"brightness": 40})
            self.assertEqual(json.loads(read_card_file(image, self.scratch, BACK)),
                             {"brightness": 255})


if __name__ == "__main__":
    unittest.main()
