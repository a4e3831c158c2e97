"""The shell on the real simulator: the test build runs one on the spare serial port, which the
simulator attaches to a pseudo-terminal; pexpect drives it as a terminal program would and pyte
rebuilds the screen from everything the shell sent."""

import os
import random
import re
import sys
import tempfile
import threading
import time
import unittest

from shell_terminal import (CTRL_LEFT, CTRL_RIGHT, DOWN, LEFT, NOTIFY, PROMPT, REDRAWN, UP,
                            open_terminal, pexpect)
from simulator import Simulator


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="dolv-shell-")
        cls.link = os.path.join(cls.dir.name, "shell")
        cls.sim = Simulator(binary=os.environ["DOLV_SIM_TEST"], time_mode="virtual",
                            extra_args=["--aux-serial", "pty:" + cls.link, "--card-assets",
                                        "none"])
        cls.term = open_terminal(cls.sim, cls.link, fresh=True)

    @classmethod
    def tearDownClass(cls):
        cls.term.close()
        cls.sim.cleanup()
        cls.dir.cleanup()

    def setUp(self):
        self.t = self.term
        self.t.fresh_line()

    def new_session(self):
        """Ends the session with Ctrl+D; returns the number of the next one."""
        self.t.send(b"\x04")
        self.t.expect(rb"\^D.*?DOLV Bar test shell, session (\d+)\r\n\r\n" +
                      re.escape(PROMPT.encode()))
        return int(self.t.child.match.group(1))

    def assertAlive(self):
        self.assertIsNone(self.sim.process.poll(), "the simulator ended")
        self.assertNotIn(b"[CRASH]", self.sim.read_console(0.1))

    def test_editing_keys(self):
        t = self.t
        t.key(b"abc" + LEFT + b"X")  # inserted inside the line
        self.assertEqual((t.row(), t.column()), (PROMPT + "abXc", 3))
        t.key(b"\x1b[F" + CTRL_LEFT)  # End, then Ctrl+Left as Esc [ 1 ; 5 D
        self.assertEqual((t.row(), t.column()), (PROMPT + "abXc", 0))

        t.fresh_line()
        t.key(b"ab  cd" + CTRL_LEFT)
        self.assertEqual(t.column(), 4)
        t.key(b"\x1b[H" + CTRL_RIGHT)
        self.assertEqual(t.column(), 2)
        t.key(b"\x1b[F\x17")  # Ctrl+W: the word before the cursor goes
        self.assertEqual((t.row(), t.column()), (PROMPT + "ab", 4))

        # Esc and 10 ms of silence is Esc (nothing for the line), so the next key is plain; Esc
        # Esc is Esc too; Esc x is Alt+x, which the line does not take
        t.send(b"\x1b")
        time.sleep(1)  # the board idles meanwhile: its clock passes the 10 ms at once
        t.key(b"q")
        t.key(b"\x1b\x1b")
        t.key(b"r")
        t.key(b"\x1bx")
        self.assertEqual(t.row(), PROMPT + "ab  qr")

        # Backspace at index 0: the bell and nothing else
        t.key(b"\x1b[H")
        self.assertEqual(t.key(b"\x7f"), b"\x07")
        self.assertEqual((t.row(), t.column()), (PROMPT + "ab  qr", 0))

        # Ctrl+L: a clear screen with the line on top, cursor in place
        t.key(b"say x\r")
        t.send(b"abc" + LEFT + b"\x0c")
        t.expect(REDRAWN)
        self.assertEqual(t.screen.display[0].rstrip(), PROMPT + "abc")
        self.assertTrue(all(not line.strip() for line in t.screen.display[1:]))
        self.assertEqual((t.screen.cursor.y, t.column()), (0, 2))

    def test_history(self):
        t = self.t
        self.new_session()  # a new session's history is empty

        def submit(line):
            t.send(line.encode() + b"\r")
            t.expect_exact(b"\r\n" + PROMPT.encode())

        for line in ("say a", "say b", "say a"):
            submit(line)
        t.key(UP)
        self.assertEqual(t.row(), PROMPT + "say a")  # the repeated line moved to the front
        t.key(UP)
        self.assertEqual(t.row(), PROMPT + "say b")
        self.assertEqual(t.key(UP), b"")  # past the oldest: nothing
        t.key(DOWN + DOWN)
        self.assertEqual(t.row(), PROMPT.rstrip())
        self.assertEqual(t.key(DOWN), b"")  # past the line being edited: nothing

        # Editing an old line edits a copy; the old entry stays
        t.key(UP + b"!")
        self.assertEqual(t.row(), PROMPT + "say a!")
        t.key(UP)
        self.assertEqual(t.row(), PROMPT + "say a")

        # A line of blanks is not stored
        t.fresh_line()
        submit("   ")
        t.key(UP)
        self.assertEqual(t.row(), PROMPT + "say a")

        # Ten different lines: the nine newest are reachable
        t.fresh_line()
        for i in range(10):
            submit("say %d" % i)
        shown = []
        for _ in range(10):
            if t.key(UP):
                shown.append(t.row())
        self.assertEqual(shown, [PROMPT + "say %d" % i for i in range(9, 0, -1)])

    def test_commands(self):
        t = self.t
        t.send(b"foo\r")
        t.expect_exact(b"try `help`\x1b[0m\r\n" + PROMPT.encode())
        y = t.screen.cursor.y
        self.assertEqual(t.screen.display[y - 1].rstrip(),
                         "could not find command `foo`, try `help`")
        self.assertEqual(t.screen.buffer[y - 1][0].fg, "red")
        self.assertEqual(t.row(), PROMPT.rstrip())

        # A command without standard output prints nothing to the terminal
        self.assertEqual(t.key(b"quiet\r"), b"quiet\r\n\r\n" + PROMPT.encode())
        self.sim.wait_for(r"this line goes to the log, not to the shell")

        t.send(b"help\r")
        listing = t.expect(rb"Find out more: [^\r]*\r\n" + re.escape(PROMPT.encode()))
        names = re.findall(rb"[^ \r\n]+", listing.split(b"\x1b[32m")[1].split(b"\x1b[0m")[0])
        self.assertEqual(sorted(names), sorted([
            b"device_info", b"sysctl", b"display", b"status_lights", b"light_sensor", b"audio",
            b"sl_cli", b"date", b"free", b"uptime", b"echo", b"top", b"log",
            b"free_blocks", b"crypto_backup", b"say", b"quiet", b"sleep_until", b"help", b"?",
            b"exit"]))

    def test_notification_redraws_the_line(self):
        t = self.t
        t.key(b"partial" + LEFT)
        t.send(NOTIFY)
        t.expect_exact(b"second line\x1b[0m\x1b[0K\r\n\x1b[1G" + PROMPT.encode() +
                       b"partial\x1b[0K\x1b[14G")
        y = t.screen.cursor.y
        self.assertEqual([t.screen.display[y - 2].rstrip(), t.screen.display[y - 1].rstrip()],
                         ["[dolv] first line of a notification", "[dolv] second line"])
        self.assertEqual((t.row(), t.column()), (PROMPT + "partial", 6))
        t.key(b"X")
        self.assertEqual(t.row(), PROMPT + "partiaXl")

    def test_ctrl_d_ends_the_shell(self):
        t = self.t
        t.key(b"ab")
        session = self.new_session()
        self.sim.wait_for(r"Session %d ended" % (session - 1))
        self.assertEqual(t.key(b"say new\r"), b"say new\r\nnew\r\n" + PROMPT.encode())

    def _flood(self, data, chunk=4096):
        """Sends the bytes while a second thread takes the output; returns the output."""
        out = []
        done = threading.Event()

        def reader():
            while not done.is_set():
                try:
                    out.append(self.t.child.read_nonblocking(65536, timeout=0.2))
                except pexpect.TIMEOUT:
                    pass

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            for i in range(0, len(data), chunk):
                os.write(self.t.fd, data[i:i + chunk])
            # Everything sent has been handled once a marker line answers
            time.sleep(0.2)
            os.write(self.t.fd, b"\x03say flood-done\r")
            deadline = time.monotonic() + 600
            while b"\r\nflood-done\r\n" not in b"".join(out)[-4096:]:
                self.assertLess(time.monotonic(), deadline, "the shell never answered")
                self.assertAlive()
                time.sleep(0.1)
        finally:
            done.set()
            thread.join()
        return b"".join(out)

    def test_long_line_is_bounded(self):
        out = self._flood(b"a" * (1 << 20))
        before_marker = out[:out.index(b"^C")]
        self.assertEqual(before_marker.count(b"a"), 4096)
        self.assertEqual(before_marker.count(b"\x07"), (1 << 20) - 4096)
        self.assertAlive()
        self.t.stream.feed(out)  # the screen follows (the output bypassed expect)
        self.t.settle()
        self.t.fresh_line()
        self.assertEqual(self.t.key(b"say ok\r"), b"say ok\r\nok\r\n" + PROMPT.encode())

    def test_random_bytes(self):
        rng = random.Random(82)
        self._flood(bytes(rng.randrange(256) for _ in range(64 * 1024)))
        self.assertAlive()
        self.t.settle()
        self.t.screen.reset()
        time.sleep(0.1)
        self.t.send(b"\x03help\r")
        self.t.expect(rb"Available commands:.*Find out more")
        self.assertAlive()


if __name__ == "__main__":
    unittest.main()
