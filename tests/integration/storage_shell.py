"""The "storage" command from the computer's side of the USB network, for integration tests and
the benchmark: a network namespace of the calling process's own with the TAP device the board
bridges to, the raw chunk transfers of host tools (read_chunks, write_chunk) over a TCP shell,
and a FAT32 card made with the system's tools and read back with mtools.

Every wait is bounded; traffic stays inside the namespace."""

import ctypes
import os
import re
import subprocess

from tcp_shell import PROMPT
from test_storage import copy_sparse, partitions, tool

IFACE = "usb0"
DEVICE = "10.0.4.20"
COMPUTER = "10.0.4.21"

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000

# The board's partition table: a 256 MiB first volume and the rest
PARTITION_TABLE = [(63, 0x80000)]


def enter_network_namespace():
    """Moves this (single-threaded) process into a user and network namespace of its own, as
    root there, with loopback up and the TAP device IFACE holding COMPUTER's address."""
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare of a user and network namespace")
    for path, text in (("/proc/self/setgroups", "deny"), ("/proc/self/uid_map", "0 %d 1" % uid),
                       ("/proc/self/gid_map", "0 %d 1" % gid)):
        with open(path, "w") as f:
            f.write(text)
    for argv in (["ip", "link", "set", "lo", "up"],
                 ["ip", "tuntap", "add", "dev", IFACE, "mode", "tap"],
                 ["ip", "addr", "add", COMPUTER + "/24", "dev", IFACE],
                 ["ip", "link", "set", IFACE, "up"]):
        subprocess.run(argv, check=True, capture_output=True, timeout=30)


class AtLeast:
    """A pattern for TcpShell.read_until that matches once `count` bytes have come."""

    def __init__(self, count):
        self.count = count

    def search(self, data, start):
        return len(data) - start >= self.count


SIZE = re.compile(rb"Size: (\d+)\r\n")
READY = b"\r\nReady?\r\n"


def read_chunks(shell, path, chunk, go=b"\n", timeout=60):
    """The file at `path` as a host tool reads it with `storage read_chunks`: the size, then one
    go-ahead byte per chunk. Returns (size, content, the text after the last chunk)."""
    start = len(shell.received)
    shell.send("storage read_chunks %s %d\r" % (path, chunk))
    shell.read_until(SIZE, timeout, start)
    m = SIZE.search(shell.received, start)
    size = int(m.group(1))
    at = m.end()
    content = b""
    while len(content) < size:
        shell.read_until(READY, timeout, at)
        at = shell.received.index(READY, at) + len(READY)
        shell.send(go)
        want = min(chunk, size - len(content))
        shell.read_until(AtLeast(want), timeout, at)
        content += shell.received[at:at + want]
        at += want
    tail = shell.read_until(PROMPT, timeout, at)
    return size, content, tail


def write_chunk(shell, path, data, timeout=60):
    """Appends `data` to `path` with `storage write_chunk`; returns the text after "Ready"."""
    start = len(shell.received)
    shell.send("storage write_chunk %s %d\r" % (path, len(data)))
    shell.read_until(b"Ready\r\n", timeout, start)
    at = len(shell.received)
    shell.send(data)
    return shell.read_until(PROMPT, timeout, at)


def fat32_card(image, scratch, files=(), folders=(), label="DOLVEXT", size=320 << 20):
    """A card at `image` with the board's two partitions as FAT32 volumes of the system's tool;
    the second, labelled `label`, gets `folders` and `files` ((path on "/ext", local file)
    pairs) with mtools. Returns the second volume's file (as it was made)."""
    table = PARTITION_TABLE + [(63 + 0x80000, size // 512 - 63 - 0x80000)]
    volumes = []
    for index, (_, count) in enumerate(table):
        volume = os.path.join(scratch, "made%d.img" % index)
        with open(volume, "wb") as f:
            f.truncate(count * 512)
        argv = ["mkfs.fat", "-F", "32"] + (["-n", label] if index == 1 else []) + [volume]
        code, out = tool(*argv)
        if code != 0:
            raise AssertionError(out)
        volumes.append(volume)
    for folder in folders:
        code, out = tool("mmd", "-i", volumes[1], "::" + folder)
        if code != 0:
            raise AssertionError(out)
    for path, local in files:
        code, out = tool("mcopy", "-i", volumes[1], local, "::" + path)
        if code != 0:
            raise AssertionError(out)
    with open(image, "wb") as f:
        f.truncate(size)
        mbr = bytearray(512)
        for i, (start, count) in enumerate(table):
            mbr[446 + 16 * i + 4] = 0x07
            mbr[446 + 16 * i + 8:446 + 16 * i + 16] = start.to_bytes(4, "little") + \
                count.to_bytes(4, "little")
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
    for index, (start, count) in enumerate(table):
        copy_sparse(volumes[index], 0, image, start * 512, count * 512)
    return volumes[1]


def volume(image, index, out):
    """Partition `index` (0 or 1) of the card at `image` copied to the file `out`."""
    start, count = partitions(image)[index]
    with open(out, "wb") as f:
        f.truncate(count * 512)
    copy_sparse(image, start * 512, out, 0, count * 512)
    return out


def mread(volume_file, path):
    """The bytes of `path` on a FAT volume file, read with mtools."""
    r = subprocess.run(["mtype", "-i", volume_file, "::" + path], capture_output=True,
                       timeout=60)
    if r.returncode != 0:
        raise AssertionError("mtype %s: %s" % (path, r.stderr.decode(errors="replace")))
    return r.stdout
