"""The debug application "WiFi PER Test" on the real simulator (see debug_board.py and
debug_per.py): the settings chosen with the bench's keys arriving in the order "set_power",
"set_rate", "set_channel", "set_mode", then the start; the co-processor model's statistics and
lines the test has it print, against references; a shell opened and closed for each run."""

import time
import unittest

from debug_board import DebugAppsTest, DebugBoard
from debug_per import choose, cli, counter, long_start, per, printed, shows, statistics


def settled(read, timeout=30):
    """What `read` gives once two reads a second apart agree (bounded)."""
    deadline = time.monotonic() + timeout
    last = read()
    while True:
        time.sleep(1)
        now = read()
        if now == last:
            return now
        if time.monotonic() > deadline:
            raise AssertionError("never settled: %r" % now)
        last = now


class DebugWifiPer(DebugAppsTest):
    def test_wifi_per_test_opens_and_closes_a_shell_for_each_run(self):
        with DebugBoard(self, time_mode="real") as board:
            board.start_app("WiFi PER Test", one_step=True)
            board.compare("wifi-per-settings")
            # Channel 2437 MHz (6), 12 dBm
            log = choose(board, "WifiPerTest", 2, "Channel", 5)
            self.assertRegex(log, r"\[I\]\[WifiPerTest\] Channel set: 2437\r\n\d+ "
                                  r"\[I\]\[WifiPerTest\] Channel value: 6\r\n")
            log = choose(board, "WifiPerTest", 3, "Power", -7)  # from Max Power
            self.assertRegex(log, r"Power set: 12dBm\r\n\d+ \[I\]\[WifiPerTest\] Power value: 12")

            # A transmit run: the parameters in their order, then "tx_start"; lines the test has
            # the co-processor print (its model quiet) for the reference
            self.assertEqual(board.bench("coproc per packets 0"), "ok")
            since = self.run_starts(board, 1, "tx_start")
            printed(board, "\r\n> crc_pass_cnt: 100\r\n> crc_fail_cnt: 10\r\n> rssi: -47\r\n")
            shows(board, "WifiPerTest", since, {"CrcPassCnt": 100, "CrcFallCnt": 10, "Rssi": -47})
            board.compare("wifi-per-statistics")
            self.run_stops(board, 1)

            # A receive run in a shell of its own: the model's figures, 5 of 20 failing a report
            log = choose(board, "WifiPerTest", 1, "Mode", 1)
            self.assertIn("[I][WifiPerTest] Mode set: Rx\r\n", log)
            for setting in ("rate 25", "rssi -55", "packets 20"):
                self.assertEqual(board.bench("coproc per " + setting), "ok")
            since = self.run_starts(board, 2, "rx 1000")
            board.until(lambda: statistics(board, "WifiPerTest", since),
                        lambda s: s is not None and s["CrcPassCnt"] >= 30)
            # The model quiet, the last report's lines (pass, fail, rssi: each shown as it
            # comes) are all taken once two reads a second apart agree
            self.assertEqual(board.bench("coproc per packets 0"), "ok")
            shown = settled(lambda: statistics(board, "WifiPerTest", since))
            self.assertEqual((shown["Rssi"], shown["CrcFallCnt"] * 3),
                             (-55, shown["CrcPassCnt"]))
            self.run_stops(board, 2)
            since = board.mark()
            self.assertEqual(board.bench("button back click"), "ok")
            board.ended(since)
            self.assertEqual(counter(cli(board), "spawns"), 2)

    def run_starts(self, board, run, start):
        """A long Start: a new shell (the run's), the parameters and `start`."""
        since = long_start(board)
        board.wait(r"\[I\]\[WifiPerTest\] Start test\r\n", since)
        board.until(lambda: per(board)["lines"], lambda lines: start in lines)
        self.assertEqual(per(board)["lines"], ["set_power 12", "set_rate 6", "set_channel 6",
                                               "set_mode burst", start])
        answer = cli(board)
        self.assertIn("session open", answer)
        self.assertEqual(counter(answer, "spawns"), run)
        return since

    def run_stops(self, board, run):
        """A long Start stops the run and closes its shell."""
        since = long_start(board)
        board.wait(r"\[D\]\[WifiPerTest\] Ready for a new test", since)
        self.assertEqual(per(board)["lines"][-2:], ["tx_stop", "exit"])
        answer = cli(board)
        self.assertIn("session closed", answer)
        self.assertEqual(counter(answer, "disconnects-in"), run)


if __name__ == "__main__":
    unittest.main()
