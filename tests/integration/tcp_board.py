"""A board of plain dolv-sim whose TCP command line is forwarded to a free port of 127.0.0.1 (the
USB network's user-mode forward), kept across restarts of the simulator on the same state
folder, for tests that act on the board through its shells and its bench.

    board = TcpBoard()
    board.start(fresh=True)
    with board.shell() as shell:
        print(board.run(shell, "uptime"))
    board.close()

Every wait is bounded."""

import re
import time

from simulator import Simulator
from tcp_shell import PROMPT, TcpShell, free_port

STARTED = rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n"
# The loader's log line of a started application, and of one stopped
STARTING_DOLV = rb"\[I\]\[Loader\] (\x1b\[0m)?Starting Dolv"
APPLICATION_STOPPED = rb"\[I\]\[Loader\] (\x1b\[0m)?Application stopped"


def wait_until(probe, what, timeout=30):
    """The first true value of probe(), tried every 50 ms for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class TcpBoard:
    """With `tap`, the USB network is bridged to that TAP device (in a test's own network
    namespace) and the shell is reached at the device's own address."""

    def __init__(self, time_mode="real", extra_args=(), tap=None):
        if tap:
            self.host, self.port, net = "10.0.4.20", 23, "tap:" + tap
        else:
            self.host, self.port = "127.0.0.1", free_port()
            net = "user,fwd=%d:23" % self.port
        self.sim = Simulator(time_mode=time_mode, extra_args=[
            "--usb", "default", "--usb-net", net] + list(extra_args))

    def start(self, fresh=False):
        """Starts the simulator and waits for the TCP command line."""
        self.sim.console = b""
        self.sim.start(fresh=fresh)
        self.sim.wait_for(STARTED, timeout=90)

    def stop(self):
        self.sim.stop()

    def close(self):
        self.sim.cleanup()

    def shell(self, timeout=20):
        """A new TCP shell session at its first prompt."""
        return TcpShell.session(self.host, self.port, timeout)

    @staticmethod
    def run(shell, line, timeout=60):
        """Runs a command line; returns what it printed, without the escape sequences and without
        the line end the shell puts before its prompt."""
        out = shell.run(line, timeout)
        if not out.endswith(b"\r\n"):
            raise AssertionError("%r: no line end before the prompt in %r" % (line, out))
        return out[:-2]

    def bench(self, command):
        """A bench command that must succeed; returns its answer."""
        answer = self.sim.bench(command)
        if not answer.startswith("ok"):
            raise AssertionError("bench %s: %s" % (command, answer))
        return answer

    def at_status(self):
        """Moves the switch to the status position (the interval timer's start screen, which
        animates without end, slows the board) and waits until the timer has stopped."""
        self.sim.wait_for(STARTING_DOLV, timeout=90)
        self.sim.console = b""
        self.bench("switch status")
        self.sim.wait_for(APPLICATION_STOPPED, timeout=90)

    def uptime(self, shell):
        """The board's uptime in whole seconds."""
        d, h, m, sec = map(int, re.fullmatch(rb"Uptime: (\d+)d (\d+)h (\d+)m (\d+)s",
                                              TcpBoard.run(shell, "uptime")).groups())
        return ((d * 24 + h) * 60 + m) * 60 + sec


__all__ = ["PROMPT", "TcpBoard", "wait_until", "STARTING_DOLV", "APPLICATION_STOPPED"]
