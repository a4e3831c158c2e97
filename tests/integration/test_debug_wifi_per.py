"""The debug application "WiFi PER Test" on the real simulator (see debug_board.py and
debug_per.py): the settings chosen with the bench's keys arriving in the order "set_power",
"set_rate", "set_channel", "set_mode", then the start; the co-processor model's statistics and
lines the test has it print, against references; a shell opened and closed for each run."""

import unittest

from debug_board import DebugAppsTest, DebugBoard
from debug_per import choose, cli, counter, long_start, per, printed, shows, statistics


class DebugWifiPer(DebugAppsTest):
    def test_wifi_per_test_opens_and_closes_a_shell_for_each_run(self):
        with DebugBoard(self, time_mode="real") as board:
            board.start_app("WiFi PER Test", one_step=True)
            board.compare("wifi-per-settings")
            # Channel 2437 MHz (6), 12 dBm, receive
            log = choose(board, "WifiPerTest", 2, "Channel", 5)
            self.assertRegex(log, r"\[I\]\[WifiPerTest\] Channel set: 2437\r\n\d+ "
                                  r"\[I\]\[WifiPerTest\] Channel value: 6\r\n")
            log = choose(board, "WifiPerTest", 3, "Power", -7)  # from Max Power
            self.assertRegex(log, r"Power set: 12dBm\r\n\d+ \[I\]\[WifiPerTest\] Power value: 12")
            log = choose(board, "WifiPerTest", 1, "Mode", 1)
            self.assertIn("[I][WifiPerTest] Mode set: Rx\r\n", log)

            for setting in ("rate 25", "rssi -55", "packets 20"):
                self.assertEqual(board.bench("coproc per " + setting), "ok")
            for run in (1, 2):
                since = long_start(board)
                board.wait(r"\[I\]\[WifiPerTest\] Start test\r\n", since)
                self.assertEqual(per(board)["lines"][:5], ["set_power 12", "set_rate 6",
                                                           "set_channel 6", "set_mode burst",
                                                           "rx 1000"])
                answer = cli(board)
                self.assertIn("session open", answer)
                self.assertEqual(counter(answer, "spawns"), run)
                # 5 of 20 fail each report
                shown = board.until(lambda: statistics(board, "WifiPerTest", since),
                                    lambda s: s is not None and s["CrcPassCnt"] >= 30)
                self.assertEqual((shown["Rssi"], shown["CrcFallCnt"] * 3), (-55, shown["CrcPassCnt"]))
                if run == 1:
                    # Lines of its own while the model stays quiet, for the reference
                    self.assertEqual(board.bench("coproc per packets 0"), "ok")
                    board.sim.read_console(1.0)
                    base = statistics(board, "WifiPerTest", since)
                    printed(board, "\r\n> crc_pass_cnt: %d\r\n> crc_fail_cnt: %d\r\n"
                                   "> rssi: -47\r\n" % (100 - base["CrcPassCnt"],
                                                        10 - base["CrcFallCnt"]))
                    shows(board, "WifiPerTest", since,
                          {"CrcPassCnt": 100, "CrcFallCnt": 10, "Rssi": -47})
                    board.compare("wifi-per-statistics")
                    self.assertEqual(board.bench("coproc per packets 20"), "ok")
                # A long Start stops the run: its shell is closed
                since = long_start(board)
                board.wait(r"\[D\]\[WifiPerTest\] Ready for a new test", since)
                self.assertEqual(per(board)["lines"][-2:], ["tx_stop", "exit"])
                answer = cli(board)
                self.assertIn("session closed", answer)
                self.assertEqual(counter(answer, "disconnects-in"), run)
            since = board.mark()
            self.assertEqual(board.bench("button back click"), "ok")
            board.ended(since)
            self.assertEqual(counter(cli(board), "spawns"), 2)


if __name__ == "__main__":
    unittest.main()


if __name__ == "__main__":
    unittest.main()
