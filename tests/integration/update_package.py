"""Update packages for the update tests: updater stages (a vector table, then bytes), their
manifests, and packages made with GNU tar (CRC-32s by zlib)."""

import json
import os
import random
import struct
import subprocess
import tempfile
import zlib

RAM = 0x20000000
RAM_TOP = RAM + 0x2F0000
STAGE_MAX = 2 * 1024 * 1024
TARGET = 47


def stage_image(size, stack=RAM + 0x40000, entry=RAM + 0x101, seed=1):
    """An updater stage: its vector table, then random bytes; the last byte is not zero (the
    board's RAM is zeroed, so it sees the image up to its last non-zero byte)."""
    body = random.Random(seed).randbytes(size - 8)
    data = bytearray(struct.pack("<II", stack, entry) + body)
    data[-1] |= 1
    return bytes(data)


def manifest(stage_name, crc, size=None, target=TARGET):
    """The manifest's text, padded with spaces to `size` bytes when given."""
    text = json.dumps({"version": 1, "target": target, "updater_stage": stage_name,
                       "updater_stage_crc32": crc}).encode()
    if size is not None:
        text = text[:-1] + b" " * (size - len(text)) + b"}"
    return text


def handover_record(stage):
    """The hand-over line's fields the board records for a started stage."""
    stack, entry = struct.unpack("<II", stage[:8])
    return "load_address 0x%08x stack_pointer 0x%08x reset 0x%08x size %d crc32 0x%08x" % (
        RAM, stack, entry, len(stage), zlib.crc32(stage))


def gnu_tar(path, files):
    """A plain tar archive made by GNU tar at `path` from {name in the archive: bytes}."""
    with tempfile.TemporaryDirectory(prefix="dolv-package-") as d:
        for name, data in files.items():
            local = os.path.join(d, name)
            os.makedirs(os.path.dirname(local), exist_ok=True)
            with open(local, "wb") as f:
                f.write(data)
        # The top-level names: tar recurses into folders and writes their entries too
        top = sorted({name.split("/", 1)[0] for name in files})
        subprocess.run(["tar", "--format=gnu", "-C", d, "-cf", path] + top, check=True)
    return path


def package(path, stage, target=TARGET, extra=None):
    """A package of `stage` ("stage.bin") and its manifest, with `extra` files."""
    files = {"stage.bin": stage, "update.json": manifest("stage.bin", zlib.crc32(stage),
                                                         target=target)}
    files.update(extra or {})
    return gnu_tar(path, files)
