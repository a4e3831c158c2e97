"""The interval timer's timer scene on the real simulator, as in test_dolv_scenes, in real time:
Start, OK, Up and Down in the second after an interval has ended wait for the next screen (the
model is not counting then, and a toggle would set it counting behind that screen)."""

import unittest

from test_dolv_scenes import Board, DolvScenesBase, settings, waiting


class DolvTimerSecond(DolvScenesBase):
    def test_start_in_the_second_after_an_interval_ends_waits_for_the_next_screen(self):
        # Real time: the key has to land inside the second the timer waits
        with Board(self, settings("simple"), time_mode="real") as board:
            since = board.mark()
            board.key("button start click")
            board.wait_line(since, "DolvTimer", "Started")
            ended = board.wait_line(since, "DolvTimer", "Interval ended: Idle", timeout=180)
            board.key("button start click")
            board.key("encoder +1")
            pressed = board.wait_line(since, "InputLog", "InputKeyUp type: InputTypeShort")
            self.assertLess(pressed, ended + 1000, "the keys came too late to tell")
            board.wait_picture(waiting)
            board.sim.read_console(0.5)
            after = board.text(since).split("Interval ended: Idle", 1)[1]
            for line in ("Paused", "Resumed", "Interval override", "Current state"):
                self.assertNotIn(line, after)
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
