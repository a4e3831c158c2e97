"""The debug application Clock on the real simulator (see debug_board.py): the clock set through
the TCP command line's "date", shown on the back display and followed across midnight into the
next year."""

import os
import unittest

from debug_board import STATUS_COLUMN, DebugAppsTest, DebugBoard, glyphs, text_lines
from tcp_shell import TcpShell


class DebugClock(DebugAppsTest):
    def shown(self, board, check, timeout=30):
        """The back display once `check` holds for it; what it showed last goes to the output
        folder when it never does."""
        seen = []

        def read():
            seen[:] = [board.pictures()[1]]
            return seen[0]

        try:
            return board.until(read, check, timeout)
        except AssertionError:
            folder = os.environ.get("DOLV_TEST_OUTPUT")
            if folder and seen:
                os.makedirs(os.path.join(folder, "debug_apps"), exist_ok=True)
                with open(os.path.join(folder, "debug_apps", "clock-last-back.txt"), "w") as f:
                    f.write("\n".join(seen[0]) + "\n")
            raise

    def test_clock_follows_the_real_time_clock_into_the_next_year(self):
        # On real time: on virtual time an idle board passes minutes between two reads
        with DebugBoard(self, shell=True, time_mode="real") as board:
            board.wait(r"\[CliSocketServer\] Started")
            with TcpShell.session("127.0.0.1", board.port) as shell:
                board.start_app("Clock")
                self.assertIn(b"New datetime is: ", shell.run("date 2026-12-31 23:59:30 4"))

                def lines_of(back):
                    bands = text_lines(back, STATUS_COLUMN)
                    return [glyphs(back, top, bottom, STATUS_COLUMN) for top, bottom in bands]

                def two_lines(back):
                    return [len(line) for line in lines_of(back)] == [8, 10]

                # "23:59:5S" over "31-12-2026": the 5 of the minutes is the tens of the seconds
                def before_midnight(back):
                    if not two_lines(back):
                        return False
                    t, d = lines_of(back)
                    return t[3] == t[6] and d[1] == d[3] and d[2] == d[5] and t[2] == t[5]

                before = self.shown(board, before_midnight)
                time_line, date_line = lines_of(before)
                zero, one, six = date_line[7], date_line[1], date_line[9]
                # "00:00:0S" over "01-01-2027" within half a minute (awaited by the first digits
                # of both lines: a read may fall between the redraws of the time and the date)
                after = self.shown(board, lambda back: two_lines(back) and
                                   lines_of(back)[0][0] == zero and lines_of(back)[1][0] == zero)
                time_after, date_after = lines_of(after)
                self.assertEqual(time_after[:2] + time_after[3:5], [zero] * 4)
                self.assertEqual(time_after[6], zero)
                self.assertEqual(date_after[:5:], [zero, one, date_line[2], zero, one])
                self.assertEqual(date_after[6:9], date_line[6:9])  # 202
                self.assertNotIn(date_after[9], (six, zero, one))  # 7
                self.assertIn(b"2027-01-01 00:00:", shell.run("date"))
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)


if __name__ == "__main__":
    unittest.main()
