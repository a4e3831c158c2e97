"""The debug application Input Test on the real simulator (see debug_board.py): the counts of
Ok, Start and the encoder and the switch's position with the desktop pinned, a Short Back
clearing them, a burst of 100 encoder steps after which the GUI answers and the clicks shown
plus those logged as dropped make all the input service made of them, and a Long Back ending
it."""

import re
import unittest

from debug_board import STARTED, DebugAppsTest, DebugBoard


class DebugInput(DebugAppsTest):
    def test_input_test_counts_keys_and_the_switch_with_the_desktop_pinned(self):
        with DebugBoard(self) as board:
            board.start_app("Input Test")
            board.compare("input-test")
            board.keys("encoder +5", "Up", 5)
            board.keys("encoder -2", "Down", 2)
            for _ in range(2):
                board.keys("button ok click", "Ok")
            board.keys("button start click", "Start")
            since = board.mark()
            board.act("switch dolv", r"key: InputKeyDolv type: InputTypeShort")
            board.compare("input-test-counted")  # Ok 2, Start 1, Encoder 3, InputKeyDolv
            board.act("switch status", r"key: InputKeyStatus type: InputTypeShort")
            board.act("switch settings", r"key: InputKeySettings type: InputTypeShort")
            # The application stays: the desktop is pinned
            board.sim.read_console(0.5)
            self.assertNotRegex(board.text(since), STARTED % r"\w+")
            # A Short Back clears the counts and the switch shows "--" again
            board.keys("button back click", "Back")
            board.compare("input-test")

            # 100 steps at once: the GUI answers on, and every click the input service made of
            # them is shown or logged as dropped. Steps that reach the service before its thread
            # runs make one click (its event bits coalesce), so the clicks are counted by the
            # press numbers: those of the Back clicks before and after the burst.
            back = r"key: InputKeyBack type: InputTypeShort sequence: (\d+)"
            before = int(re.findall(back, board.text())[-1])
            since = board.mark()
            self.assertEqual(board.bench("encoder +100"), "ok")

            def shown_and_dropped():
                board.sim.read_console(0.05)
                log = board.text(since)
                shown = re.findall(r"\[D\]\[InputTest\] OK 0, Start 0, Encoder (\d+), "
                                   r"Switch --", log)
                drops = re.findall(r"\[W\]\[InputTest\] Event queue full: \d+ key events "
                                   r"dropped \((\d+) in all\)", log)
                return (max(map(int, shown), default=0), max(map(int, drops), default=0))

            # Until the counts have stayed the same over a second of reads
            history = []
            board.until(lambda: history.append(shown_and_dropped()) or history[-20:],
                        lambda h: len(h) == 20 and h[0] == h[-1] and sum(h[0]) > 0, timeout=60)
            board.settled_pictures()
            board.keys("button back click", "Back")
            after = int(re.findall(back, board.text(since))[-1])
            clicks = after - before - 1
            self.assertTrue(0 < clicks <= 100, (before, after))
            self.assertEqual(sum(shown_and_dropped()), clicks, (before, after))
            board.keys("button start click", "Start")
            board.compare("input-test-start")  # the GUI still answers
            since = board.mark()
            self.assertEqual(board.bench("button back hold 600"), "ok")
            board.ended(since)



if __name__ == "__main__":
    unittest.main()
