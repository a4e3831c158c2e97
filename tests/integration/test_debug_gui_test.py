"""The debug application Gui Test on the real simulator (see debug_board.py): the variable item
list on the front display, each item edited with the encoder and logged at every step and when
Back leaves its edit mode; the timebox's infinity sign at 0 and 5 m one step up; a Back while an
item is edited only leaving edit mode, a second ending the application; the loader's stop at a
switch move ending it too."""

import re
import unittest

from debug_board import STARTED, DebugAppsTest, DebugBoard

LOGGED = r"\[I\]\[GuiTest\] %s\r\n"


class DebugGuiTest(DebugAppsTest):
    def step(self, board, command, key, line):
        """A key that steps the edited item: its one log line follows it."""
        since = board.keys(command, key)
        board.wait(LOGGED % re.escape(line), since)
        return since

    def still(self, board, command, key):
        """A key that changes nothing (a step past the item's end): nothing is logged."""
        since = board.keys(command, key)
        board.sim.read_console(0.5)
        self.assertNotIn("[GuiTest]", board.text(since))

    def test_every_item_logs_its_changes_and_back_leaves_edit_mode_first(self):
        with DebugBoard(self) as board:
            board.start_app("Gui Test")
            board.compare("gui-test")  # "Mode" focused, "Rx"

            # Each item in turn (Up focuses the next one), edited between two Ok presses; the
            # log follows each step with the item's own line, and a step past the top of the
            # range changes nothing. Ok leaves without a line.
            items = [  # the item, the lines of its Up steps up to the top (or not), a Down's
                ("Mode", ["Mode set: Tx", "Mode set: Hopping"], True, None),
                ("Channel", ["Channel set: 2440", "Channel set: 2480"], True, None),
                ("Power", ["Power set: 2", "Power set: 4", "Power set: 6"], True, None),
                ("Data Rate", ["Data rate set: 2 Mbps"], True, "Data rate set: 1 Mbps"),
                ("Time", ["Time set: 0:05", "Time set: 0:10"], False, "Time set: 0:05"),
                ("Value", ["Value set: %d" % v for v in range(1, 12)], True, "Value set: 10"),
                ("Switch", ["Switch set: ON"], True, "Switch set: OFF"),
            ]
            for index, (name, ups, top, down) in enumerate(items):
                if index:
                    board.keys("encoder +1", "Up")
                if name == "Time":
                    board.compare("gui-test-time-infinity")  # 0 shows the infinity sign
                board.keys("button ok click", "Ok")
                for n, line in enumerate(ups):
                    self.step(board, "encoder +1", "Up", line)
                    if name == "Time" and n == 0:
                        board.compare("gui-test-time-5m")
                if top:
                    self.still(board, "encoder +1", "Up")
                if name == "Value":
                    board.compare("gui-test-value-infinity")  # 11 shows the infinity sign
                if down:
                    self.step(board, "encoder -1", "Down", down)
                board.keys("button ok click", "Ok")
                board.sim.read_console(0.3)
            # Not editing, Up at the last item moves nothing and changes nothing
            self.still(board, "encoder +1", "Up")

            # Back to "Power" (at 6): a Back while it is edited leaves edit mode and logs its
            # value once more; the application stays
            board.keys("encoder -4", "Down", 4)
            board.keys("button ok click", "Ok")
            self.step(board, "encoder -1", "Down", "Power set: 4")
            since = self.step(board, "button back click", "Back", "Power set: 4")
            board.sim.read_console(0.5)
            self.assertNotIn("App returned", board.text(since))
            board.compare("gui-test-power")  # "Power" focused, 4, not edited
            # The second Back ends it
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)

    def test_the_loaders_stop_at_a_switch_move_ends_it_while_an_item_is_edited(self):
        with DebugBoard(self) as board:
            board.start_app("Gui Test")
            board.keys("button ok click", "Ok")
            self.step(board, "encoder +1", "Up", "Mode set: Tx")
            since = board.mark()
            self.assertEqual(board.bench("switch dolv"), "ok")
            board.wait(r"(?s)\[I\]\[Loader\] App returned: 0\r\n.*" + STARTED % "Dolv", since)


if __name__ == "__main__":
    unittest.main()
