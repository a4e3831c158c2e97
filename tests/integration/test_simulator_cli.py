"""The simulator's command line as a user meets it, against the real binary: bad options are
errors with one message each, the help says how to stop and what every exit status means,
colours reach only a terminal (or when asked), the TCP console says where it listens, Ctrl-C
stops it with status 0, and a flood of console input is held back instead of queued."""

import os
import re
import signal
import socket
import subprocess
import time
import unittest

from simulator import Simulator

SIM = os.environ["DOLV_SIM"]


def run(args, timeout=30):
    p = subprocess.run([SIM] + args, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def firmware_pid(supervisor):
    with open("/proc/%d/task/%d/children" % (supervisor, supervisor)) as f:
        return int(f.read().split()[0])


class Options(unittest.TestCase):
    def test_bad_options_are_errors_with_one_message(self):
        cases = [
            (["--max-resets", "abc"], r"--max-resets takes a number of resets, not \"abc\""),
            (["--max-resets", "-1"], r"--max-resets takes a number"),
            (["--max-resets", "3x"], r"--max-resets takes a number"),
            (["--max-resets"], r"--max-resets needs a value"),
            (["--console", "tcp:99999"], r"--console tcp:99999: bad TCP port \"99999\""),
            (["--console", "serial"], r"--console serial: expected stdout, stdio, none"),
            (["--console", "pty:"], r"--console pty:: the link's path after pty: is empty"),
            (["--time", "fast"], r"--time takes real or virtual, not \"fast\""),
            (["--colour", "sometimes"], r"--colour takes auto, always or never"),
            (["--state", ""], r"--state needs a folder"),
            (["--frseh"], r"unknown option --frseh"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args)):
                code, out, err = run(args)
                self.assertEqual(code, 2, err)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertRegex(lines[0], r"^dolv-sim: " + message)
                self.assertEqual(lines[0].count("dolv-sim:"), 1, err)
                self.assertNotRegex(lines[0], r"console: .*console:", err)

    def test_the_help_says_how_to_stop_and_every_exit_status(self):
        code, out, err = run(["--help"])
        self.assertEqual(code, 0, err)
        self.assertIn("Ctrl-C", out)
        for status in ["0 stopped", "1 could not run", "2 bad command line",
                       "70 the firmware halted", "71 more chip", "72 handed to another image",
                       "73 the board switched off", "128+N the firmware process died"]:
            self.assertIn(status, " ".join(out.split()))


class Console(unittest.TestCase):
    def test_colours_only_on_a_terminal_or_when_asked(self):
        for extra, coloured in [([], False), (["--colour", "never"], False),
                                (["--colour", "always"], True)]:
            with self.subTest(" ".join(extra) or "auto, output to a pipe"):
                with Simulator(console="stdout", colour=False, time_mode="virtual",
                               extra_args=extra) as sim:
                    sim.start(fresh=True)
                    sim.wait_for(rb"Startup complete\r\n")
                    self.assertEqual(sim.stop(), 0)
                    self.assertEqual(b"\x1b" in sim.console, coloured, sim.console)
                    self.assertIn(b"[I][Glimmet] Startup complete\r\n" if not coloured else
                                  b"Startup complete", sim.console)

    def test_the_tcp_console_reports_its_address_and_ctrl_c_stops_with_status_0(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            port = sim._sock.getpeername()[1]
            sim.process.send_signal(signal.SIGINT)
            self.assertEqual(sim.wait_exit(), 0)
            self.assertIn("dolv-sim: console (USART6) on 127.0.0.1:%d\n" % port,
                          sim.stderr_text())

    def test_a_flood_of_input_is_held_back_not_queued(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            firmware = firmware_pid(sim.process.pid)
            before = rss_kib(firmware)
            sock = sim._sock
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
            sock.setblocking(False)
            chunk = b"\r\n" + b"x" * 65534
            sent = 0
            end = time.monotonic() + 3
            while time.monotonic() < end and sent < (64 << 20):
                try:
                    sent += sock.send(chunk)
                except BlockingIOError:
                    time.sleep(0.01)
            grown = rss_kib(firmware) - before
            # The socket buffers on both sides hold a few hundred KiB; the console a few bytes.
            self.assertLess(sent, 8 << 20, "the simulator took %d bytes in 3 s" % sent)
            self.assertLess(grown, 32 << 10, "the firmware process grew by %d KiB" % grown)
            self.assertIsNone(sim.process.poll())
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
