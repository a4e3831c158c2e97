"""The debug application Sound on the real simulator (see debug_board.py) with the build's
sounds: each button plays its selector's sound (the first of its folder), whole, and a Long Back
ends it."""

import unittest

from debug_board import DebugAppsTest, DebugBoard, card_files


class DebugSound(DebugAppsTest):
    def test_sound_plays_each_buttons_selection_and_ends_on_a_long_back(self):
        files = card_files()
        with DebugBoard(self) as board:
            since = board.start_app("Sound").start()
            board.wait(r"Add sound: tick", since)
            board.compare("sound")
            # Each button plays the first of its folder (directory order: the card's order)
            for key, path in (("start", "/sound/START/double.snd"),
                              ("back", "/sound/BACK/fall.snd"),
                              ("ok", "/sound/OK/ding.snd")):
                with self.subTest(key):
                    board.plays("button %s click" % key, "/ext" + path, files[path])
            since = board.mark()
            self.assertEqual(board.bench("button back hold 600"), "ok")
            board.ended(since)


if __name__ == "__main__":
    unittest.main()
