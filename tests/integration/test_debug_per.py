"""The packet-error-rate tests "Ble PER Test" and "WiFi PER Test" on the real simulator (see
debug_board.py), against the co-processor model's command line: the settings chosen with the
bench's keys and the lines its test programs took (`coproc per`), the statistics its
packet-error model prints (the model's figures, not a radio's) and lines the test sends itself
(`coproc send 4`), both panels against references, a Wi-Fi shell a run, the BLE test's reboot at
its end, and the faults: no answer within 5 s, the bridge held by `sl_cli`, 1 MiB without a line
end."""

import re
import time
import unittest

from debug_board import DebugAppsTest, DebugBoard
from tcp_shell import TcpShell

COPROC_PROMPT = b"\r\n917>: "
PAYLOAD_MAX = 63  # bytes of a Data frame on the command-line channel


def log_since(board, since):
    """The log after `since`, with what the board wrote up to now."""
    board.sim.read_console(0.05)
    return board.text(since)


def statistics(board, tag, since):
    """The last statistics the application showed (logged as it sets the label) after `since`,
    as {name: value}, or None."""
    found = re.findall(r"\[D\]\[%s\] Statistics: ([^\r\n]*)\r\n" % tag, log_since(board, since))
    if not found:
        return None
    words = found[-1].split()
    return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}


def shows(board, tag, since, expected, timeout=30):
    """Waits until the statistics shown are `expected` (a dict of some of them)."""
    return board.until(lambda: statistics(board, tag, since),
                       lambda s: s is not None and all(s.get(k) == v for k, v in expected.items()),
                       timeout)


def per(board):
    """`coproc per` as {field: value} with its recorded lines as a list."""
    answer = board.bench("coproc per")
    board.test.assertTrue(answer.startswith("ok "), answer)
    head, _, lines = answer[3:].partition(" lines ")
    words = head.split()
    fields = {words[i]: words[i + 1] for i in range(0, len(words), 2)}
    fields["lines"] = [] if lines == "none" else re.findall(r'"([^"]*)"', lines)
    return fields


def cli(board):
    answer = board.bench("coproc cli")
    board.test.assertTrue(answer.startswith("ok "), answer)
    return answer


def counter(answer, name):
    return int(re.search(r"\b%s (\d+)" % name, answer).group(1))


def printed(board, text):
    """The co-processor prints `text` on its open command line, as Data frames."""
    data = text.encode()
    for at in range(0, len(data), PAYLOAD_MAX):
        piece = data[at:at + PAYLOAD_MAX]
        frame = [0x80 | len(piece)] + list(piece)
        board.test.assertEqual(board.bench("coproc send 4 " +
                                           " ".join("%02X" % b for b in frame)), "ok")


def long_start(board):
    since = board.mark()
    board.test.assertEqual(board.bench("button start hold 600"), "ok")
    board.wait(r"key: InputKeyStart type: InputTypeLong", since)
    return since


def choose(board, tag, moves, name, steps):
    """Focuses the item `moves` encoder steps on, enters it, steps its value (one step at a time,
    each awaited in the application's "<name> set:" lines: a burst of encoder steps loses some),
    leaves it and focuses the first item again. Returns the log since the first step."""
    board.turn(moves, one_step=True)
    board.keys("button ok click", "Ok")
    since = board.mark()
    line = "[I][%s] %s set: " % (tag, name)
    done = 0
    while done < abs(steps):
        board.test.assertEqual(board.bench("encoder %s1" % ("+" if steps > 0 else "-")), "ok")
        done += 1
        board.until(lambda: log_since(board, since).count(line), lambda n: n >= done)
    board.keys("button ok click", "Ok")
    for _ in range(moves):
        board.keys("encoder -1", "Down")
    return log_since(board, since)


class DebugPer(DebugAppsTest):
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
