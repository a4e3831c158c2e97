"""Drives the real simulator binary in integration tests: a fresh state folder, the log console
on a TCP port of 127.0.0.1, and helpers that wait for console text."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class Bench:
    """A client of the simulator's bench socket: one command a line, one answer a line."""

    def __init__(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(timeout)
        self._buf = b""

    def send_raw(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\n" not in self._buf:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("the bench closed the connection")
            self._buf += data
        line, self._buf = self._buf.split(b"\n", 1)
        return line.decode()

    def __call__(self, command):
        """Sends one command; returns its answer line (a block's lines follow in .block)."""
        self.send_raw(command.encode() + b"\n")
        answer = self.line()
        m = re.fullmatch(r"ok (\d+) lines", answer)
        self.block = [self.line() for _ in range(int(m.group(1)))] if m else []
        return answer

    def close(self):
        self.sock.close()


class Simulator:
    def __init__(self, binary=None, state_dir=None, time_mode="real", extra_args=(), console="tcp",
                 colour=True):
        self.binary = binary or os.environ["DOLV_SIM"]
        self._own_state = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="dolv-state-")
        self.time_mode = time_mode
        # The console keeps the log's colours unless asked (by default only a terminal shows
        # them), so tests see the log exactly as the firmware sends it.
        self.extra_args = (["--colour", "always"] if colour else []) + list(extra_args)
        self.process = None
        self.console = b""
        self._sock = None
        self._port_file = None
        self.console_kind = console  # "tcp", or "stdout" (the console survives chip resets)

    def start(self, fresh=False):
        if self.console_kind == "stdout":
            args = [self.binary, "--state", self.state_dir, "--time", self.time_mode,
                    "--console", "stdout"] + self.extra_args + (["--fresh"] if fresh else [])
            self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            os.set_blocking(self.process.stdout.fileno(), False)
            return self
        self._remove_port_file()
        fd, self._port_file = tempfile.mkstemp(prefix="dolv-console-port-")
        os.close(fd)
        os.unlink(self._port_file)
        args = [self.binary, "--state", self.state_dir, "--time", self.time_mode,
                "--console", "tcp:0,file=" + self._port_file] + self.extra_args
        if fresh:
            args.append("--fresh")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.exists(self._port_file) or os.path.getsize(self._port_file) == 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the simulator did not open its console: " + self._stderr())
            time.sleep(0.02)
        time.sleep(0.02)
        if not self._connect(deadline):
            raise RuntimeError("the simulator did not accept a console client: " + self._stderr())
        return self

    @property
    def bench_path(self):
        return os.path.join(self.state_dir, "bench.sock")

    def bench(self, command=None):
        """The simulator's bench: with a command, its answer over a connection kept for the
        run; without, a new connection. The bench closes a connection that sent no command for
        its idle time (a minute by default, host time), before it reads the next one: the
        command then goes again over a new connection, as the bench's own client does."""
        if command is None:
            return Bench(self.bench_path)
        for again in (False, True):
            if getattr(self, "_bench", None) is None:
                self._bench = Bench(self.bench_path)
            try:
                answer = self._bench(command)
                if not answer.startswith("error no command for "):
                    return answer
            except (BrokenPipeError, ConnectionError):
                if again:
                    raise
            self._bench.close()
            self._bench = None
        return answer

    def _stderr(self):
        if self.process and self.process.poll() is not None:
            return self.process.stderr.read().decode(errors="replace")
        return ""

    def _recv(self):
        """Console bytes that arrived (b"" when none yet); None once the console has closed."""
        if self.console_kind == "stdout":
            try:
                data = os.read(self.process.stdout.fileno(), 65536)
            except BlockingIOError:
                time.sleep(0.02)
                return b""
            return data if data else None
        try:
            data = self._sock.recv(65536)
        except socket.timeout:
            return b""
        except ConnectionResetError:
            data = b""
        if not data and self._reconnect():
            return b""
        return data if data else None

    def _connect(self, deadline):
        """Connects to the port the console's port file names (its firmware process may still be
        starting); False when the simulator ended or the deadline passed."""
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with open(self._port_file) as f:
                    port = int(f.read().strip())
                sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            except (OSError, ValueError):
                time.sleep(0.02)
                continue
            sock.settimeout(0.2)
            self._sock = sock
            return True
        return False

    def _reconnect(self):
        """After a chip reset the firmware process, and with it the TCP console, starts anew:
        connects to the new one, which keeps what it sent before a client came."""
        self._sock.close()
        self._sock = None
        return self._connect(time.monotonic() + 20)

    def read_console(self, timeout=0.2):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            data = self._recv()
            if data is None:
                break
            self.console += data
        return self.console

    def wait_for(self, pattern, timeout=30):
        """Waits until the console matches `pattern` (bytes regex); returns the match."""
        regex = re.compile(pattern if isinstance(pattern, bytes) else pattern.encode(), re.S)
        end = time.monotonic() + timeout
        while True:
            m = regex.search(self.console)
            if m:
                return m
            if time.monotonic() > end:
                raise AssertionError("console never showed %r; it shows:\n%s" %
                                     (pattern, self.console.decode(errors="replace")))
            data = self._recv()
            if data is None:
                if self.process.poll() is not None:
                    raise AssertionError("the simulator ended (%s) before %r:\n%s" % (
                        self.process.returncode, pattern, self.console.decode(errors="replace")))
                time.sleep(0.05)
            else:
                self.console += data

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self.read_console(0.1)

    def stderr_text(self):
        """What the simulator itself reported (once it has ended)."""
        return self._stderr()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._sock:
            self._sock.close()
            self._sock = None
        if getattr(self, "_bench", None) is not None:
            self._bench.close()
            self._bench = None
        self._remove_port_file()
        return self.process.returncode if self.process else None

    def _remove_port_file(self):
        """The console's port file is this run's own: removed when the run stops."""
        if self._port_file:
            try:
                os.unlink(self._port_file)
            except FileNotFoundError:
                pass
            self._port_file = None

    def cleanup(self):
        self.stop()
        if self.process:
            self.process.stdout.close()
            self.process.stderr.close()
        if self._own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


# The persistent record lies at the start of the backup SRAM: its flags are the word at byte 8
# (the Debug flag is bit 0), its boot mode is byte 12.
RECORD_FLAGS_OFFSET = 8
RECORD_BOOT_MODE_OFFSET = 12


def booted_state(extra_args=()):
    """The state folder of a new board that has started once (with `extra_args`) and stopped;
    the caller removes it."""
    with Simulator(console="stdout", extra_args=extra_args) as first:
        first.start(fresh=True)
        first.wait_for(rb"Startup complete\r\n")
        first.stop()
        first._own_state = False
        return first.state_dir


def edit_backup_sram(state_dir, edit):
    """Calls `edit` with the backup SRAM of the state folder's backup domain file (a bytearray
    it changes in place) and writes the file back."""
    path = os.path.join(state_dir, "backup_domain")
    with open(path) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("bkpsram "):
            data = bytearray.fromhex(line.split(" ", 1)[1])
            edit(data)
            lines[i] = "bkpsram " + data.hex()
    with open(path, "w") as f:
        f.write("\n".join(lines))


def set_debug_flag(state_dir):
    """Sets the Debug flag of the persistent record: the next start runs in debug mode."""
    def edit(data):
        data[RECORD_FLAGS_OFFSET] |= 1
    edit_backup_sram(state_dir, edit)
