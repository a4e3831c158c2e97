"""The main registry's general commands, the banner and the completions on the real simulator:
the test build's shell on a pseudo-terminal, driven with pexpect, its screen rebuilt with pyte."""

import os
import re
import tempfile
import time
import unittest

from shell_terminal import LEFT, PROMPT, open_terminal
from simulator import Simulator

RIGHT = b"\x1b[C"
P = PROMPT.encode()
# The end of every grid drawing: clear below, up to the line, the cursor's column
GRID_DRAWN = rb"\x1b\[0J\x1b\[\d+A\x1b\[\d+G"
HIGHLIGHT_MOVED = rb"\x1b\[7m[^\x1b]*\x1b\[0m\x1b\[\d+A\x1b\[\d+G"
DEBUG_COMMANDS = {"gpio", "factory_reset", "otp"}


class Board:
    """A test-build board in virtual time with its shell's terminal."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="dolv-shell-commands-")
        self.link = os.path.join(self.dir.name, "shell")
        self.sim = Simulator(binary=os.environ["DOLV_SIM_TEST"], time_mode="virtual",
                             extra_args=["--aux-serial", "pty:" + self.link, "--card-assets",
                                         "none"])
        self.t = open_terminal(self.sim, self.link, fresh=True)

    def restart(self):
        """Stops the board and starts it again on the same state (a power cycle)."""
        self.t.close()
        self.sim.stop()
        self.t = open_terminal(self.sim, self.link, fresh=False)

    def close(self):
        self.t.close()
        self.sim.cleanup()
        self.dir.cleanup()

    def run(self, line, timeout=60):
        """Runs a command line; returns what it printed (between its echo and the prompt)."""
        self.t.send(line.encode() + b"\r")
        self.t.expect(re.escape(line.encode()) + rb"\r\n(.*?)\r\n" + re.escape(P), timeout)
        return self.t.child.match.group(1)

    def help_names(self):
        listing = self.run("help")
        body = listing.split(b"\x1b[32m")[1].split(b"\x1b[0m")[0]
        return set(n.decode() for n in re.findall(rb"[^ \r\n]+", body))


class CommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.b = self.board
        self.t = self.board.t
        self.t.fresh_line()

    def test_banner(self):
        t = self.t
        t.send(b"\x04")
        out = t.expect(rb"DOLV Bar test shell, session \d+\r\n\r\n" + re.escape(P))
        orange, red, green = b"\x1b[38;2;255;130;0m", b"\x1b[91m", b"\x1b[92m"
        self.assertIn(orange + "╭".encode(), out)
        self.assertIn(green + b"> CLI", out)
        self.assertIn(b"\x1b[97mWelcome to DOLV Bar \x1b[93mU5\x1b[97m Command Line "
                      b"Interface!\r\nRead the manual: https://", out)
        self.assertIn(b"Run `help` or `?` to list available commands\r\n\r\n\x1b[0m", out)
        self.assertRegex(out, rb"\x1b\[0mFirmware version: \S+ \S+ \([0-9a-f]{8}(-dirty)? "
                              rb"built on \d{4}-\d{2}-\d{2}\)\r\n")
        # The picture: a frame of equal rows, the word's letters inside in red
        # (its first row follows the prompt and the "^D" that ended the last session)
        display = [line.rstrip() for line in t.screen.display]
        top = max(i for i, line in enumerate(display) if "╭" in line)
        rows = [display[top][display[top].index("╭"):]] + display[top + 1:top + 7]
        self.assertEqual([r[0] for r in rows], ["╭"] + ["│"] * 5 + ["╰"])
        self.assertEqual(len(set(len(r) for r in rows)), 1, rows)
        self.assertIn("> CLI", rows[3])
        letters = [r for r in out.split(b"\r\n") if red in r]
        self.assertEqual(len(letters), 5)

    def test_device_info(self):
        # The board's items, then the co-processor's own lines as it sent them, then the status
        lines = self.b.run("device_info").split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        ours = [line for line in lines[:-1] if line.startswith(b"u5_")]
        self.assertEqual(lines[:len(ours)], ours)
        items = dict(re.fullmatch(rb"(\S+) *: (.*)", line).groups() for line in ours)
        self.assertTrue(all(len(line.split(b": ")[0]) == 30 for line in ours), lines)
        self.assertIn(b"u5_firmware_commit", items)
        self.assertEqual(lines[len(ours):-1], [
            b"firmware_version: 2.4.1", b"mac_address: 02:17:00:00:00:01", b"wifi_state: idle",
            b"ble_state: idle", b"sl_intercom_status            : ok"])

    def test_uptime(self):
        # The board idles until 1 h 2 min 3.5 s after its start, in virtual time, and then runs
        # uptime at once (the time a terminal takes to type would pass on the board). Days and
        # the tick's wrap are the unit tests' (with the kernel's tick set ahead): idling a day
        # here would cost minutes of host time, as the tick never stops.
        target = ((62 * 60) + 3) * 1000 + 500
        self.assertEqual(self.b.run("sleep_until %d uptime" % target, timeout=120),
                         b"Uptime: 00d 01h 02m 03s")

    def test_top(self):
        once = self.b.run("top 0")
        self.assertEqual(once.count(b"Threads: "), 1)
        self.assertNotIn(b"\x1b[1;1H", once)
        self.assertTrue(any(line.startswith("AppID") for line in self.t.screen.display))
        self.assertTrue(any(" top " in line for line in self.t.screen.display))

        # A 23-day interval: Ctrl+C ends it after its first table
        self.t.send(b"top 2000000000\r")
        self.t.expect(rb"\x1b\[1;1HThreads: .*?\x1b\[0J")
        self.t.send(b"\x03")
        self.t.expect(rb"^\r\n" + re.escape(P), timeout=30)

    def test_log(self):
        listing = self.b.run("log ?")
        self.assertEqual(listing.count(b"\r\n"), 7)
        self.assertTrue(listing.startswith("<log> — start logging".encode()))

        for line, level in (("log debug", b"debug"), ("log", b"info")):
            self.t.send(line.encode() + b"\r")
            self.t.expect_exact(b"Current log level: " + level + b"\r\nUse <log ?> to list "
                                b"available log levels\r\nPress CTRL+C to stop...\r\n")
            self.t.send(b"\x03")
            self.t.expect_exact(b"\r\n" + P)

    def test_completions(self):
        t = self.t
        y = lambda: t.screen.cursor.y

        # One name starts with the word: taken at once, no grid
        t.send(b"up\t")
        t.expect_exact(b"\x1b[8Guptime\x1b[0K")
        self.assertEqual(t.row(), PROMPT + "uptime")
        self.assertEqual(t.screen.display[y() + 1].strip(), "")

        # Two: both below the line, the first highlighted; Enter takes it
        t.fresh_line()
        t.send(b"fr\t")
        t.expect(GRID_DRAWN)
        cells = t.screen.display[y() + 1]
        names = [cells[0:30].rstrip(), cells[30:60].rstrip()]
        self.assertEqual(sorted(names), ["free", "free_blocks"])
        self.assertTrue(t.screen.buffer[y() + 1][0].reverse)
        self.assertFalse(t.screen.buffer[y() + 1][30].reverse)
        t.send(b"\r")
        t.expect(rb"\x1b\[0J\x1b\[\d+G")
        self.assertEqual(t.row(), PROMPT + names[0])
        self.assertEqual(t.screen.display[y() + 1].strip(), "")

        # Nothing to offer: a red line; arguments are not completed
        for line in (b"zz", b"echo ec"):
            t.fresh_line()
            t.send(line + b"\t")
            t.expect(GRID_DRAWN)
            self.assertEqual(t.screen.display[y() + 1].strip(), "no completions")
            self.assertEqual(t.screen.buffer[y() + 1][0].fg, "red")
            t.send(b"\x1b\x1b")  # Esc closes
            t.expect(rb"\x1b\[0J\x1b\[\d+G")
            self.assertEqual(t.screen.display[y() + 1].strip(), "")

        # Leading spaces are skipped
        t.fresh_line()
        t.send(b"  ec\t")
        t.expect_exact(b"\x1b[8G  echo\x1b[0K")
        self.assertEqual(t.row(), PROMPT + "  echo")

        # All names on an empty line; the highlight wraps both ways
        t.fresh_line()
        t.send(b"\t")
        t.expect(GRID_DRAWN)
        rows = 0
        while t.screen.display[y() + 1 + rows].strip():
            rows += 1
        grid = [t.screen.display[y() + 1 + r] for r in range(rows)]
        names = [row[c * 30:(c + 1) * 30].rstrip() for row in grid for c in range(3)]
        names = [n for n in names if n]
        self.assertEqual(rows, (len(names) + 2) // 3)

        def highlighted():
            return [(r, c) for r in range(rows) for c in range(3)
                    if t.screen.buffer[y() + 1 + r][c * 30].reverse]

        self.assertEqual(highlighted(), [(0, 0)])
        t.send(LEFT)
        t.expect(HIGHLIGHT_MOVED)
        last = len(names) - 1
        self.assertEqual(highlighted(), [(last // 3, last % 3)])
        t.send(RIGHT)
        t.expect(HIGHLIGHT_MOVED)
        self.assertEqual(highlighted(), [(0, 0)])
        t.send(b"x")  # another key closes the grid and goes to the line
        t.expect(rb"\x1b\[0J\x1b\[\d+Gx")
        self.assertEqual(t.row(), PROMPT + "x")
        self.assertEqual(t.screen.display[y() + 1].strip(), "")


class DebugModeTest(unittest.TestCase):
    def setUp(self):
        self.b = Board()

    def tearDown(self):
        self.b.close()

    def test_sysctl_and_the_debug_commands(self):
        b = self.b
        usage = b"Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n"
        self.assertEqual(b.run("sysctl"), usage)
        self.assertEqual(b.run("sysctl storage_bkp_unlock 1"), usage)  # not without the flag
        self.assertEqual(b.run("sysctl debug 2"),
                         b"sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>")
        self.assertFalse(DEBUG_COMMANDS & b.help_names())

        self.assertEqual(b.run("sysctl debug 1"), b"Debug enabled.")
        self.assertTrue(DEBUG_COMMANDS <= b.help_names())
        self.assertEqual(b.run("sysctl"),
                         usage + b"\tstorage_bkp_unlock - locks or unlocks backup storage\r\n")
        self.assertEqual(b.run("sysctl storage_bkp_unlock 1"), b"Backup storage unlocked.\r\n")
        self.assertEqual(b.run("sysctl storage_bkp_unlock 0"), b"Backup storage locked.\r\n")
        self.assertEqual(b.run("otp program OTP1 ABC"),
                         b"Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <HEX DATA>\r\n")
        self.assertEqual(b.run("gpio en_audio 2"),
                         b"Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\n"
                         b"Pins: en_back_disp, en_front_disp, en_audio\r\n")
        b.t.send(b"factory_reset\r")
        b.t.expect_exact(b"Are you sure? y/n\r\n")
        b.t.send(b"xn")
        b.t.expect_exact(b"\r\nCancelled.\r\n\r\n" + P)

        # The flag lives in the persistent record: the commands are there after a restart
        b.restart()
        self.assertTrue(DEBUG_COMMANDS <= b.help_names())
        self.assertEqual(b.run("sysctl debug 0"), b"Debug disabled.")
        self.assertFalse(DEBUG_COMMANDS & b.help_names())


if __name__ == "__main__":
    unittest.main()
