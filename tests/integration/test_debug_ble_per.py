"""The debug application "Ble PER Test" on the real simulator (see debug_board.py and
debug_per.py), against the co-processor model's command line: the settings chosen with the
bench's keys arriving as the lines its program took, the statistics its packet-error model
prints (the model's figures, not a radio's) and lines the test has it print, both panels against
references, the reboot at the end; no answer within 5 s and the next start at once, the bridge
held by `sl_cli`, 1 MiB without a line end."""

import re
import unittest

from debug_board import DebugAppsTest, DebugBoard
from debug_per import (COPROC_PROMPT, choose, cli, counter, long_start, per, printed, shows,
                       statistics)
from tcp_shell import TcpShell


class DebugBlePer(DebugAppsTest):
    def test_ble_per_test_runs_with_the_keys_settings_and_reboots_at_its_end(self):
        with DebugBoard(self, time_mode="real") as board:
            board.start_app("Ble PER Test", one_step=True)
            board.compare("ble-per-settings")
            # Channel (the fourth item) 2440 MHz, then the payload length 32 -> 40
            log = choose(board, "BlePerTest", 3, "Channel", 19)
            self.assertRegex(log, r"\[I\]\[BlePerTest\] Channel set: 2440\r\n\d+ "
                                  r"\[I\]\[BlePerTest\] Channel value: 19\r\n")
            log = choose(board, "BlePerTest", 5, "Payload length", 8)
            self.assertRegex(log, r"\[I\]\[BlePerTest\] Payload length set: 40\r\n")

            # A first start: the program, then the parameters and "tx" in the keys' values
            self.assertEqual(board.bench("coproc per packets 0"), "ok")
            since = long_start(board)
            board.wait(r"\[I\]\[BlePerTest\] Init test\r\n", since)
            board.until(lambda: per(board)["lines"], lambda lines: "tx" in lines)
            self.assertEqual(per(board)["lines"],
                             ["channel 19", "phy_rate 1", "payload_len 40", "payload_type 0",
                              "mode 0", "hopping 0", "tx_power 127", "tx"])
            self.assertIn('typed "ble_per_test" "channel 19"', cli(board))

            # Lines of its own: sums, the last RSSI, a line without a space
            # (after the prompt, "\r\n917>: ", a line end as the co-processor's program gives)
            printed(board, "\r\n> tx_dones: 12\r\n> tx_dones: 3\r\n> rssi: -40\r\n> rssi: -42\r\n")
            shows(board, "BlePerTest", since, {"TxDones": 15, "Rssi": -42})
            board.compare("ble-per-statistics")
            printed(board, "rssi:\r\n")  # the key as the first word, with no value: 0
            shows(board, "BlePerTest", since, {"TxDones": 15, "Rssi": 0})

            # The model's figures: a receive run at 10 % errors and -61 dBm, shown as printed
            since = board.mark()
            board.act("button back click", r"\[D\]\[BlePerTest\] Ready for a new test")
            for setting in ("rate 10", "rssi -61", "packets 20"):
                self.assertEqual(board.bench("coproc per " + setting), "ok")
            log = choose(board, "BlePerTest", 1, "Mode", 1)
            self.assertIn("[I][BlePerTest] Mode set: Rx\r\n", log)
            since = long_start(board)
            board.wait(r"\[I\]\[BlePerTest\] Start test\r\n", since)
            shown = shows(board, "BlePerTest", since, {"Rssi": -61})
            shown = board.until(lambda: statistics(board, "BlePerTest", since),
                                lambda s: s["CrcPassCnt"] >= 54)
            board.act("button back click", r"\[D\]\[BlePerTest\] Ready for a new test")
            model = per(board)
            shown = statistics(board, "BlePerTest", since)
            self.assertEqual((shown["CrcPassCnt"], shown["CrcFallCnt"], shown["Rssi"]),
                             (int(model["crc-pass"]), int(model["crc-fail"]), -61))
            self.assertEqual(shown["CrcFallCnt"] * 9, shown["CrcPassCnt"])  # 2 of 20 a report
            self.assertEqual(model["lines"][-2:], ["rx", "stop"])
            self.assertEqual(counter(cli(board), "spawns"), 1)  # one shell for both runs

            # Leaving ends the program and reboots the device
            since = board.mark()
            self.assertEqual(board.bench("button back click"), "ok")
            board.wait(r"\[I\]\[BlePerTest\] Exit test\r\n", since)
            board.wait(r"(?s)\[D\]\[BlePerCli\] End APP\r\n.*\[I\]\[Glimmet\] Boot mode 0\r\n"
                       r".*Startup complete", since)
            self.assertNotIn("App returned", board.text(since))

    def test_ble_per_test_faults_no_answer_the_bridge_taken_and_a_flood(self):
        with DebugBoard(self, shell=True, time_mode="real") as board:
            board.start_app("Ble PER Test", one_step=True)
            # No answer within 5 s: the start fails and the client stays, so the next start
            # types the test's commands at once, without a new shell or program
            self.assertEqual(board.bench("coproc cli mute on"), "ok")
            since = long_start(board)
            failed = board.wait(r"(\d+) \[E\]\[BlePerTest\] Init test failed\r\n", since)
            started = re.search(r"(\d+) \[D\]\[BlePerCli\] ble_per_test\r\n", board.text(since))
            self.assertGreaterEqual(int(failed.group(1)) - int(started.group(1)), 4800)
            board.wait(r"\[D\]\[BlePerTest\] Ready for a new test", since)
            self.assertEqual(board.bench("coproc cli mute off"), "ok")
            since = long_start(board)
            board.wait(r"\[I\]\[BlePerTest\] Start test\r\n", since)
            board.until(lambda: cli(board), lambda a: '"tx"' in a)
            answer = cli(board)
            self.assertRegex(answer, r'typed "ble_per_test" "stop" "channel 0" "phy_rate 1" '
                                     r'"payload_len 32" "payload_type 0" "mode 0" "hopping 0" '
                                     r'"tx_power 127" "tx"$')
            self.assertEqual(counter(answer, "spawns"), 1)
            self.assertNotIn("Init test", board.text(since))
            since = board.mark()
            board.act("button back click", r"\[D\]\[BlePerTest\] Ready for a new test")
            board.act("button back click", r"(?s)\[I\]\[BlePerTest\] Exit test\r\n.*"
                                           r"\[I\]\[Glimmet\] Boot mode 0\r\n")
            board.open()  # the switch's position is read anew after the reboot

            # sl_cli holds the bridge: the start fails at once, with nothing sent and no halt
            board.wait(r"\[CliSocketServer\] Started", since)
            with TcpShell.session("127.0.0.1", board.port) as shell:
                board.start_app("Ble PER Test", one_step=True)
                start = len(shell.received)
                shell.send("sl_cli\r")
                shell.read_until(COPROC_PROMPT, start=start)
                spawns = counter(cli(board), "spawns")
                since = long_start(board)
                failed = board.wait(r"(\d+) \[E\]\[BlePerTest\] Init test failed\r\n", since)
                refused = board.wait(r"(\d+) \[E\]\[BlePerCli\] No shell on the co-processor: "
                                     r"its command line is in use by another session", since)
                self.assertLess(int(failed.group(1)) - int(refused.group(1)), 1000)
                board.wait(r"\[D\]\[BlePerTest\] Ready for a new test", since)
                self.assertNotIn("[D][BlePerCli] ble_per_test", board.text(since))
                self.assertEqual(counter(cli(board), "spawns"), spawns)
                shell.send("help\r")  # the session that holds the bridge goes on
                shell.read_until(b"help\r\nhelp\r\ndevice_info\r\n", start=start)
                shell.send("exit\r")
                shell.read_until(re.compile(rb"exit\r\n.*(?<!917)>: ", re.S), start=start)

            # A later start works: the model's transmit reports arrive
            since = long_start(board)
            board.wait(r"\[I\]\[BlePerTest\] Init test\r\n", since)
            shows(board, "BlePerTest", since, {"TxDones": 50})  # two reports of 25
            self.assertEqual(counter(cli(board), "spawns"), spawns + 1)

            # 1 MiB without a line end: the line is cut, nothing halts, the next line counts
            self.assertEqual(board.bench("coproc per packets 0"), "ok")
            since = board.mark()
            self.assertEqual(board.bench("coproc cli flood 1048576 unbroken"), "ok")
            board.until(lambda: cli(board), lambda a: "output-waiting 0 " in a, timeout=120)
            board.wait(r"\[W\]\[BlePerCli\] A line longer than 256 bytes: the rest is dropped",
                       since)
            board.sim.read_console(1.0)
            before = statistics(board, "BlePerTest", 0)["TxDones"]
            printed(board, "\r\n> tx_dones: 7\r\n")
            shows(board, "BlePerTest", since, {"TxDones": before + 7})
            self.assertIsNone(board.sim.process.poll())
            since = board.mark()
            board.act("button back click", r"\[D\]\[BlePerTest\] Ready for a new test")
            board.act("button back click", r"(?s)\[I\]\[BlePerTest\] Exit test\r\n.*"
                                           r"\[I\]\[Glimmet\] Boot mode 0\r\n")


if __name__ == "__main__":
    unittest.main()
