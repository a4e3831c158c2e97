"""The settings application on the real simulator (dolv-sim) in debug mode, at the switch's
settings position, acted on through the bench's keys: the volume page (the value shown, the
limit, the audio service's file and the change sound as the amplifier played it) and a burst of
keys on the sliders. Pictures of the pages go to the tests' output folder; the other pages are
in test_settings_pages.py and test_settings_language.py."""

import re
import shutil
import tempfile
import unittest

from settings_board import AUDIO, SettingsBoard, f32, right_arrow_level

PAGE = r"\[D\]\[Settings\] "


class SettingsApp(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-settings-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_volume_page_stops_at_100_and_steps_down_with_the_change_sound(self):
        with SettingsBoard(self) as board:
            board.shot("start")
            board.act("button ok click", PAGE + r"Main page: sound 100%, brightness Auto")
            board.shot("main")
            board.act("button ok click", PAGE + r"Sound page: 100%")
            rows = board.until(board.oled, lambda rows: right_arrow_level(rows) < 8)
            self.assertEqual(right_arrow_level(rows), 4, "the right arrow shows disabled")
            board.shot("sound-100")

            # Up at the limit is not taken: nothing is set and nothing plays; Down is 95 %
            self.assertEqual(board.bench("audio record"), "ok")
            since = board.keys("encoder +1", "Up")
            board.act("encoder -1", PAGE + r"Volume 95%")
            self.assertEqual(re.findall(PAGE + r"Volume \d+%", board.text(since)),
                             ["[D][Settings] Volume 95%"])
            self.assertEqual(board.card_json(AUDIO, lambda v: v.get("volume") != 1)["volume"],
                             0.95)
            board.until(lambda: board.played_change_sound(0.95), bool)
            rows = board.until(board.oled, lambda rows: right_arrow_level(rows) > 8)
            self.assertEqual(right_arrow_level(rows), 15)
            board.shot("sound-95")

            # Back (and Ok, which goes back as Back does) to the menu, which shows the new value
            board.act("button back click", PAGE + r"Main page: sound 95%")
            board.act("button ok click", PAGE + r"Sound page: 95%")
            board.act("button ok click", PAGE + r"Main page: sound 95%")
            self.assertNotIn("[CRASH]", board.text())

    def test_a_burst_of_keys_on_the_sliders_leaves_them_running(self):
        with SettingsBoard(self, time_mode="real") as board:
            board.act("button ok click", PAGE + r"Main page")
            board.act("button ok click", PAGE + r"Sound page: 100%")
            # 30 steps down as fast as the bench sends them, while each change the application
            # takes writes the volume and plays the sound: changes that find the queue full are
            # dropped, never the last value. (The input service merges encoder steps that come
            # while it is busy, and its key log drops lines, so the steps are not counted.)
            since = board.mark()
            for _ in range(30):
                self.assertEqual(board.bench("encoder -1"), "ok")
            board.wait(PAGE + r"Volume \d+%", since)
            volumes = board.until(lambda: quiet_volumes(board, since), bool, timeout=60)
            self.assertEqual(sorted(volumes, reverse=True), volumes)
            last = volumes[-1]
            self.assertLess(last, 100)
            board.card_json(AUDIO, lambda v: v == {"volume": round(f32(last / 100), 7)})
            # Still answering, both displays too
            before = board.oled()
            board.act("encoder +1", PAGE + r"Volume %d%%" % (last + 5))
            board.until(board.oled, lambda rows: rows != before)
            board.card_json(AUDIO, lambda v: v == {"volume": round(f32((last + 5) / 100), 7)})
            self.assertNotIn("[CRASH]", board.text())


def quiet_volumes(board, since, quiet_s=3.0):
    """The volumes set after `since` once none has come for `quiet_s` seconds; [] before."""
    volumes = re.findall(PAGE + r"Volume (\d+)%", board.text(since))
    board.sim.read_console(quiet_s)
    again = re.findall(PAGE + r"Volume (\d+)%", board.text(since))
    return [int(v) for v in again] if again == volumes else []


if __name__ == "__main__":
    unittest.main()
