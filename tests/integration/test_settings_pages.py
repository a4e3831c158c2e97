"""The settings application's pages on the real simulator (dolv-sim) in debug mode: stored
volumes as the volume page shows them, and the brightness page in Auto and in Manual at both
ends, with the display services' files, the OLED's contrast and the front LEDs' level. (Apart
from test_settings_app.py so that each file stays well within its time limit.)"""

import json
import shutil
import tempfile
import unittest

from settings_board import AUDIO, BACK, FRONT, SettingsBoard, f32

PAGE = r"\[D\]\[Settings\] "


def volume_file(volume):
    return (AUDIO, json.dumps({"volume": volume}).encode())


class SettingsPages(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-settings-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_a_stored_volume_shows_on_the_next_step_of_5(self):
        cases = [(0.33, 35, 40), (-0.5, 0, 5), (0.96, 100, 100)]
        with SettingsBoard(self, [volume_file(cases[0][0])]) as board:
            for index, (stored, shown, after_up) in enumerate(cases):
                with self.subTest(stored=stored):
                    if index > 0:
                        board.restart([volume_file(stored)])
                    board.act("button ok click", PAGE + r"Main page: sound %d%%," % shown)
                    board.act("button ok click", PAGE + r"Sound page: %d%%" % shown)
                    if after_up == shown:
                        continue
                    board.act("encoder +1", PAGE + r"Volume %d%%" % after_up)
                    expected = round(f32(after_up / 100), 7)
                    self.assertEqual(board.card_json(AUDIO, lambda v: v["volume"] == expected),
                                     {"volume": expected})

    def test_brightness_page_auto_then_manual_at_both_ends(self):
        with SettingsBoard(self) as board:
            board.act("button ok click", PAGE + r"Main page: sound 100%, brightness Auto")
            board.keys("encoder +1", "Up")  # to the brightness item
            board.act("button ok click", PAGE + r"Brightness page: Auto, level 50% hidden")
            # Auto: the list holds the mode alone, on both displays
            below_first_item = lambda rows: sum(ch != "0" for row in rows[46:] for ch in row[:140])
            board.until(board.oled, lambda rows: below_first_item(rows) == 0)
            board.shot("brightness-auto")

            # Manual: the level appears with 50 %, which both displays take at once
            board.keys("button ok click", "Ok")  # edits the mode
            board.act("encoder -1", PAGE + r"Brightness 50%: back 47, front 60")
            board.keys("button ok click", "Ok")
            board.until(board.oled, lambda rows: below_first_item(rows) > 0)
            board.keys("encoder +1", "Up")  # to the level
            board.keys("button ok click", "Ok")

            # 5 %: the back display at 0, the front one at 25 (its lowest). One step at a time:
            # each one's change reaches both services before the next key
            for shown in range(45, 0, -5):
                board.act("encoder -1", PAGE + r"Brightness %d%%: " % shown)
            self.assertIn("Brightness 5%: back 0, front 25", board.text())
            board.card_json(BACK, lambda v: v == {"brightness": 0})
            board.card_json(FRONT, lambda v: v == {"brightness": 25})
            self.assertEqual(board.until(board.contrast, lambda c: c == 1), 1)
            self.assertEqual(board.until(board.white_level, lambda v: v == 16383), 16383)
            board.shot("brightness-5")

            # 100 %: both at 100
            for shown in range(10, 105, 5):
                board.act("encoder +1", PAGE + r"Brightness %d%%: " % shown)
            self.assertIn("Brightness 100%: back 100, front 100", board.text())
            board.card_json(BACK, lambda v: v == {"brightness": 100})
            board.card_json(FRONT, lambda v: v == {"brightness": 100})
            self.assertEqual(board.until(board.contrast, lambda c: c == 118), 118)
            self.assertEqual(board.until(board.white_level, lambda v: v == 65535), 65535)
            board.shot("brightness-100")

            board.keys("button ok click", "Ok")  # leaves the level's editing
            board.act("button back click", PAGE + r"Main page: sound 100%, brightness 100%")
            self.assertNotIn("[CRASH]", board.text())


if __name__ == "__main__":
    unittest.main()
