"""The far end of the test build's shell: its serial port on a pseudo-terminal, driven as a
terminal program would (pexpect), with the screen rebuilt from everything the shell sent
(pyte)."""

import os
import re
import sys
import time
import tty

try:
    import pexpect
    import pexpect.fdpexpect
    import pyte
except ImportError:
    # Debian's packages (scripts/setup) live where only Debian's own interpreter looks; another
    # interpreter on the path finds them there too, after its own modules
    sys.path.append("/usr/lib/python3/dist-packages")
    import pexpect
    import pexpect.fdpexpect
    import pyte

PROMPT = "dolv>: "
NOTIFY = b"\x1c"  # the test service posts a two-line notification once the shell read the rest
UP, DOWN, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[D"
CTRL_LEFT, CTRL_RIGHT = b"\x1b[1;5D", b"\x1b[1;5C"
# Ctrl+L redraws the line on a cleared screen; as the shell answers keys in order, its redraw
# marks the end of the answer to the keys before it
REDRAWN = rb"\x1b\[2J\x1b\[3J\x1b\[1;1H" + re.escape(PROMPT.encode()) + rb"[^\x1b]*\x1b\[\d+G"


class Terminal:
    """The far end of the shell's port: a raw terminal, its output kept and drawn on a screen."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.child = pexpect.fdpexpect.fdspawn(self.fd, timeout=60)
        self.screen = pyte.Screen(120, 40)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""

    def close(self):
        os.close(self.fd)

    def _take(self, data):
        self.raw += data
        self.stream.feed(data)

    def send(self, data):
        self.child.send(data)

    def expect(self, pattern, timeout=60):
        """Waits for the pattern (bytes regex) in the output; returns what arrived up to it."""
        self.child.expect(re.compile(pattern, re.S), timeout=timeout)
        data = self.child.before + self.child.after
        self._take(data)
        return data

    def expect_exact(self, text, timeout=60):
        return self.expect(re.escape(text), timeout)

    def settle(self, quiet=0.3):
        """Takes whatever arrives until the shell stays silent for `quiet` seconds."""
        while True:
            try:
                self._take(self.child.read_nonblocking(65536, timeout=quiet))
            except pexpect.TIMEOUT:
                return

    def key(self, data):
        """Sends the keys; returns the shell's answer to them (the screen is then redrawn)."""
        before = len(self.raw)
        self.send(data + b"\x0c")
        self.expect(REDRAWN)
        answer = self.raw[before:]
        return answer[:answer.rindex(b"\x1b[2J")]

    def row(self):
        """The text of the cursor's row."""
        return self.screen.display[self.screen.cursor.y].rstrip()

    def column(self):
        """The cursor's index in the edited line (after the prompt)."""
        return self.screen.cursor.x - len(PROMPT)

    def fresh_line(self):
        """An empty line after a new prompt (Ctrl+C), the screen cleared first (Ctrl+L)."""
        self.send(b"\x03\x0c")
        self.expect(re.escape(b"\x1b[1;1H" + PROMPT.encode()) + rb"\x1b\[8G")




def open_terminal(sim, link, fresh):
    """Starts the test build's board and opens its shell's terminal at a new prompt."""
    sim.console = b""
    sim.start(fresh=fresh)
    # A new chip resets once: the port's terminal is the second firmware process's
    sim.wait_for(r"Startup complete", timeout=60)
    deadline = time.monotonic() + 30
    while not os.path.exists(link):
        if time.monotonic() > deadline:
            raise AssertionError("no terminal link " + link)
        time.sleep(0.05)
    term = Terminal(link)
    term.send(b"\x03")
    term.expect_exact(b"^C\r\n" + PROMPT.encode())
    return term
