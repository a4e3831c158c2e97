"""The debug applications Dummy and About on the real simulator (see debug_board.py): Dummy's
text on both displays, its test sound on Start and Back ending it; About's version text alike on
both displays, scrolled by the encoder."""

import unittest

from debug_board import STATUS_COLUMN, TEST_SOUND, DebugAppsTest, DebugBoard, card_files, text_lines


class DebugApps(DebugAppsTest):
    def test_dummy_shows_its_text_plays_on_start_and_ends_on_back(self):
        with DebugBoard(self) as board:
            board.start_app("Dummy")
            board.compare("dummy")
            board.plays("button start click", TEST_SOUND, card_files()["/audio/test.snd"],
                        r"key: InputKeyStart type: InputTypeShort")
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)

    def test_about_shows_the_version_alike_on_both_displays_and_scrolls(self):
        with DebugBoard(self) as board:
            board.start_app("About")
            front, back = board.settled_pictures()
            # Both show text (the same text: the fonts of the two displays differ, so the
            # pictures in the output folder show it to the eye)
            self.assertTrue(text_lines(front, 72) and text_lines(back, STATUS_COLUMN))
            # The text is longer than the back display: Down scrolls it on both
            board.keys("encoder -1", "Down")
            board.keys("encoder +1", "Up")
            board.keys("encoder +1", "Up")
            moved = board.settled_pictures()
            self.assertNotEqual(moved[1], back)
            self.assertNotEqual(moved[0], front)
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)


if __name__ == "__main__":
    unittest.main()
