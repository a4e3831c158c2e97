"""A board of plain dolv-sim for the co-processor update tests: its card of FAT32 volumes holds
the images, its TCP command line is forwarded to 127.0.0.1, and a receiver on the boot loader's
pseudo-terminal (a real Kermit program, or a scripted one with faults) can take the Kermit
phase. Every wait is bounded."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time
import tty

from tcp_board import TcpBoard, wait_until
from test_storage import write_fat32_card

IMAGE_SIZE = 10240
# Every byte value, forty times over: the control bytes, DEL, '#' and the high ones included
EVERY_VALUE = bytes(i % 256 for i in range(IMAGE_SIZE))
STACK_IMAGE = bytes((i * 7 + 3) % 256 for i in range(6000))
LOG_COLOURS = re.compile(r"\x1b\[[0-9;]*m")


class CoprocUpdateBoard(TcpBoard):
    """The board, its card made once before the start, the images at /ext/fw/app.rps and
    /ext/fw/stack.rps."""

    def __init__(self, scratch, time_mode="real"):
        super().__init__(time_mode=time_mode, extra_args=["--card-assets", "none"])
        self.scratch = scratch
        images = []
        for name, data in (("app.rps", EVERY_VALUE), ("stack.rps", STACK_IMAGE)):
            local = os.path.join(scratch, name)
            with open(local, "wb") as f:
                f.write(data)
            images.append(("/fw/" + name, local))
        self.start(fresh=True)
        self.stop()
        write_fat32_card(os.path.join(self.sim.state_dir, "card.img"), scratch, files=images)
        self.start()
        self.at_status()

    def log(self, since=0):
        """The console from `since` (an offset into it) without the colours."""
        self.sim.read_console(0.1)
        return LOG_COLOURS.sub("", self.sim.console[since:].decode(errors="replace"))

    def update(self, shell, line, timeout=150):
        """Runs an update command line; returns (what it printed, the log meanwhile)."""
        self.sim.read_console(0.1)
        since = len(self.sim.console)
        out = TcpBoard.run(shell, line, timeout).decode(errors="replace")
        return out, self.log(since)

    def bootloader(self):
        """The bench's view of the boot loader as a dictionary of its fields."""
        words = self.bench("coproc bootloader").split()[1:]
        return dict(zip(words[0::2], words[1::2]))

    def linked_again(self):
        """Waits until the link is up again after the co-processor's restart."""
        return wait_until(lambda: "state linked" in self.sim.bench("coproc"),
                          "the co-processor link", timeout=60)


def tochar(value):
    return value + 32


def unchar(byte):
    return byte - 32


def check1(data):
    s = sum(data)
    return tochar((s + ((s & 0xC0) >> 6)) & 0x3F)


def decode(data):
    """A data field without its '#' control prefixes (no eighth-bit prefix, no repeat counts)."""
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i] == 0x23 and i + 1 < len(data):
            c = data[i + 1]
            out.append(c if (c & 0x7F) == 0x23 else c ^ 0x40)
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


class ScriptedReceiver(threading.Thread):
    """A Kermit receiver on the pseudo-terminal that records every packet as it came and
    answers as the fault says: none (a good receiver, whose long-packet limit answers `maxlx`),
    "nak" (the first data packet), "sequence" (its ACK carries the wrong number), "short" (a
    12-byte send-init answer) or "low" (a field below 32 in it); each attempt's send-init
    starts it anew."""

    def __init__(self, path, fault=None, maxlx=9500):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.fault = fault
        self.maxlx = maxlx
        self.packets = []  # (raw bytes with the end of line, sequence, type, data field)
        self.data_packets = 0  # of this attempt
        self.running = True
        self.start()

    def stop(self):
        self.running = False
        self.join(5)
        os.close(self.fd)

    def packet(self, seq, kind, data):
        body = bytes([tochar(len(data) + 3), tochar(seq), ord(kind)]) + data
        return b"\x01" + body + bytes([check1(body)]) + b"\r"

    def answer(self, seq, kind, data):
        if kind == "S":
            fields = bytes([tochar(94), tochar(5), tochar(0), 0x40, tochar(13), ord("#"),
                            ord("N"), ord("1"), ord(" "), tochar(2), tochar(0),
                            tochar(self.maxlx // 95), tochar(self.maxlx % 95)])
            if self.fault == "short":
                fields = fields[:12]
            if self.fault == "low":
                fields = fields[:1] + b"\x05" + fields[2:]
            self.data_packets = 0
            return self.packet(seq, "Y", fields)
        if kind == "D":
            self.data_packets += 1
        first_data = kind == "D" and self.data_packets == 1
        if first_data and self.fault == "nak":
            return self.packet(seq, "N", b"")
        if first_data and self.fault == "sequence":
            return self.packet((seq + 1) % 64, "Y", b"")
        return self.packet(seq, "Y", b"")

    def take(self, buf):
        """One whole packet off the front of buf: (packet or None, the rest)."""
        start = buf.find(b"\x01")
        if start < 0:
            return None, b""
        buf = buf[start:]
        if len(buf) < 4:
            return None, buf
        length = unchar(buf[1])
        if length == 0:  # long: the extended length and its header check follow the type
            if len(buf) < 7:
                return None, buf
            total = 7 + unchar(buf[4]) * 95 + unchar(buf[5])
            data_start = 7
        else:
            total = 2 + length
            data_start = 4
        if len(buf) < total + 1:  # the end of line after the check
            return None, buf
        raw = buf[:total + 1]
        return (raw, unchar(raw[2]), chr(raw[3]), raw[data_start:total - 1]), buf[total + 1:]

    def run(self):
        buf = b""
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                continue
            try:
                buf += os.read(self.fd, 65536)
            except OSError:
                time.sleep(0.05)
                continue
            while True:
                packet, buf = self.take(buf)
                if packet is None:
                    break
                self.packets.append(packet)
                os.write(self.fd, self.answer(*packet[1:]))


def run_receiver(argv, tty_path, folder, on_stdio):
    """Starts a real receiver in `folder`: on the terminal as its standard input and output, or
    given the terminal's path on its command line (TTY in argv)."""
    argv = [tty_path if a == "TTY" else a for a in argv]
    messages = open(os.path.join(folder, "messages.txt"), "wb")
    if on_stdio:
        line = open(tty_path, "r+b", buffering=0)
        return subprocess.Popen(argv, cwd=folder, stdin=line, stdout=line, stderr=messages), \
            [line, messages]
    return subprocess.Popen(argv, cwd=folder, stdin=subprocess.DEVNULL, stdout=messages,
                            stderr=messages), [messages]


def scratch_folder(test, prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    test.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder
