"""The interval timer's scenes on the real simulator, as in test_dolv_scenes: an Interval
sequence walked through with the set-up on the way (the pending interval kept by Back on the
progress screen, the cycle count lowered mid-sequence, a changed mode stopping the model)."""

import json
import unittest

from test_dolv_scenes import (LIGHTS_OFF, LIGHTS_REST, LIGHTS_WORK, Board, DolvScenesBase,
                              card_settings, logo, settings, waiting)


class DolvSequence(DolvScenesBase):
    def test_an_interval_sequence_with_the_setup_on_the_way(self):
        stored = json.loads(settings("interval", cycle_count=5))
        stored["extra"] = 1  # dropped by the first write
        with Board(self, json.dumps(stored).encode()) as board:
            start_screen = board.settled()

            def to_timer_setup():
                # Each screen is awaited: a key that comes before its screen is built goes to
                # the one before
                board.key("encoder +1")
                board.key("button ok click")  # the start menu's set-up item
                menu = board.wait_picture(lambda rows: logo(rows) != logo(start_screen))
                board.sim.read_console(0.3)
                menu = board.matrix()
                board.key("button ok click")  # the set-up menu's timer item
                board.wait_picture(lambda rows: rows != menu)

            def leave_setup(mark, editing=False):
                if editing:  # the first Back only ends the editing
                    board.key("button back click")
                    board.wait_keys(mark, "Back", 1)
                    mark = board.mark()
                board.key("button back click")
                board.wait_line(mark, "InputLog", "InputKeyBack type: InputTypeShort")
                board.key("button back click")
                board.wait_picture(lambda rows: logo(rows) == logo(start_screen))

            # Leaving the timer set-up writes the file, also when nothing changed
            mark = board.mark()
            to_timer_setup()
            board.wait_keys(mark, "Ok", 2)
            leave_setup(mark)
            self.assertEqual(card_settings(board), json.loads(settings("interval", cycle_count=5)))

            # Start: the overview for 2.25 s, then the first work interval
            since = board.mark()
            board.key("button start click")
            chosen = board.wait_line(since, "InputLog", "InputKeyStart type: InputTypeShort")
            started = board.wait_line(since, "DolvTimer", "Started")
            self.assertGreaterEqual(started - chosen, 2250)
            self.assertLess(started - chosen, 2450)
            board.lights(LIGHTS_WORK)
            board.matter(True)
            ended = board.wait_line(since, "DolvTimer", "Interval ended: Rest")
            # The progress screen keeps the work colour; Back there leaves the rest pending
            board.lights(LIGHTS_WORK)
            board.matter(False)
            progress = board.mark()
            board.key("button back click")
            board.wait_picture(lambda rows: logo(rows) == logo(start_screen))
            board.lights(LIGHTS_OFF)
            self.assertNotIn("Stopped", board.text(progress))

            # The cycle count lowered from 5 to 2 meanwhile: the sequence goes on, no halt
            mark = board.mark()
            to_timer_setup()
            for key in ("encoder +1", "encoder +1", "encoder +1", "button ok click",
                        "encoder -1", "encoder -1", "encoder -1"):
                board.key(key)
            board.wait_keys(mark, "Down", 3)
            leave_setup(mark, editing=True)
            self.assertEqual(card_settings(board)["timer"]["cycle_count"], 2)
            self.assertNotIn("Stopped", board.text(mark))

            # Start resumes the rest (Start skips the overview)
            mark = board.mark()
            board.key("button start click")
            board.wait_keys(mark, "Start", 1)
            board.key("button start click")
            board.wait_line(mark, "DolvTimer", "Resumed")
            self.assertIn("State changed: Rest", board.text(mark))
            board.lights(LIGHTS_REST)
            board.matter(False)
            board.wait_line(mark, "DolvTimer", "Interval ended: Work")
            board.lights(LIGHTS_REST)  # the rest-done screen
            # then the next screen (red: work comes next); Start on release begins it
            board.wait_picture(waiting)
            board.lights(LIGHTS_OFF)
            work = board.mark()
            board.key("button start click")
            board.wait_line(work, "DolvTimer", "State changed: Work")
            board.lights(LIGHTS_WORK)
            board.matter(True)
            board.wait_line(work, "DolvTimer", "Interval ended: Idle")
            # The sequence is over after two work intervals: progress, then the finish screen;
            # Back there stops the model and returns to the start screen
            board.wait_picture(waiting)
            back = board.mark()
            board.key("button back click")
            board.wait_line(back, "DolvTimer", "Stopped")
            board.wait_picture(lambda rows: logo(rows) == logo(start_screen))

            # The halt path: a rest pending, the set-up switches to Simple, Start
            mark = board.mark()
            board.key("button start click")
            board.wait_keys(mark, "Start", 1)
            board.key("button start click")
            board.wait_line(mark, "DolvTimer", "Interval ended: Rest")
            board.matter(False)  # the timer has given way to the progress screen
            board.key("button back click")
            board.wait_picture(lambda rows: logo(rows) == logo(start_screen))
            setup = board.mark()
            to_timer_setup()
            for key in ("button ok click", "encoder -1"):
                board.key(key)
            board.wait_keys(setup, "Down", 1)
            leave_setup(setup, editing=True)
            board.wait_line(setup, "DolvTimer", "Stopped")
            self.assertEqual(card_settings(board)["timer"]["mode"], "simple")
            again = board.mark()
            board.key("button start click")
            board.wait_line(again, "DolvTimer", "Started")
            self.assertIn("Mode changed: Simple", board.text(again))
            board.lights(LIGHTS_WORK)
            self.assertGreater(ended, chosen)
            self.assertNotIn("[CRASH]", board.text())
            self.assertEqual(board.sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
