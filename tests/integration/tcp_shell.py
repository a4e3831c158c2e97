"""A shell of the device over TCP, for integration tests: a client of the TCP command line on
port 23, reached on 127.0.0.1 through the USB network's user-mode forward
(`tcp_shell_simulator`) or at 10.0.4.20 inside a test's own network namespace.

    with tcp_shell_simulator() as (sim, port):
        with TcpShell.open("127.0.0.1", port) as shell:
            shell.read_until(PROMPT)
            print(shell.run("uptime"))

Every wait is bounded."""

import contextlib
import re
import socket
import time

from simulator import Simulator

PROMPT = b">: "
# The escape sequences the shell draws its line with (colours, cursor moves, erasing)
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def plain(data):
    """The text without the shell's escape sequences."""
    return ANSI.sub(b"", data)


class TcpShell:
    def __init__(self, sock, timeout=20):
        self.sock = sock
        self.timeout = timeout
        self.received = b""  # everything read so far
        self.closed = False  # the device closed the connection

    @classmethod
    def open(cls, host, port, timeout=20, source=None, attempts=50):
        """Connects, trying again while the forward or the device is not ready yet."""
        last = None
        for _ in range(attempts):
            sock = socket.socket()
            sock.settimeout(timeout)
            try:
                if source:
                    sock.bind((source, 0))
                sock.connect((host, port))
                return cls(sock, timeout)
            except OSError as e:
                sock.close()
                last = e
                time.sleep(0.2)
        raise ConnectionError("no TCP shell at %s:%d: %s" % (host, port, last))

    @classmethod
    def session(cls, host, port, timeout=20, source=None, attempts=30):
        """A connection whose shell has shown its prompt; tries again while the device is not
        reachable yet (a forward accepts at once and closes when the device does not answer)."""
        for _ in range(attempts):
            shell = cls.open(host, port, timeout, source)
            try:
                shell.read_until(PROMPT, timeout)
                return shell
            except AssertionError:
                shell.close()
                if not shell.closed:
                    raise
                time.sleep(0.5)
        raise ConnectionError("the TCP shell at %s:%d never showed its prompt" % (host, port))

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def _read(self, limit):
        self.sock.settimeout(max(limit, 0.01))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return None
        if not data:
            self.closed = True
        self.received += data
        return data

    def read_until(self, pattern, timeout=None, start=None):
        """Reads until the received bytes (from `start`, by default what was read before this
        call) match `pattern` (bytes or compiled regex); returns them from `start`. Raises on
        timeout or when the device closes first."""
        start = len(self.received) if start is None else start
        regex = pattern if hasattr(pattern, "search") else re.compile(re.escape(pattern))
        deadline = time.monotonic() + (timeout or self.timeout)
        while not regex.search(self.received, start):
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("waited for %r, got %r" % (pattern, self.received[start:]))
            self._read(left)
        return self.received[start:]

    def run(self, line, timeout=None):
        """Types a command line and returns its output up to the next prompt, without the
        shell's escape sequences and without the echoed line."""
        start = len(self.received)
        self.send(line + "\r")
        out = self.read_until(PROMPT, timeout, start)
        text = plain(out)
        echoed = line.encode() + b"\r\n"
        if text.startswith(echoed):
            text = text[len(echoed):]
        return text[:-len(PROMPT)]

    def wait_closed(self, timeout=None):
        """True once the device has closed the connection (what came before is kept)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.closed and time.monotonic() < deadline:
            try:
                self._read(deadline - time.monotonic())
            except ConnectionResetError:
                self.closed = True
        return self.closed

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@contextlib.contextmanager
def tcp_shell_simulator(extra_args=(), port=None):
    """A started board with USB power whose TCP command line is forwarded to a free port of
    127.0.0.1: yields (simulator, port)."""
    port = port or free_port()
    with Simulator(extra_args=["--usb", "default", "--usb-net", "user,fwd=%d:23" % port] +
                   list(extra_args)) as sim:
        sim.start(fresh=True)
        sim.wait_for(rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n", timeout=60)
        yield sim, port
