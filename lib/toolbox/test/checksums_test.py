#!/usr/bin/env python3
"""The firmware's CRC-32 and MD5 against Python's zlib and hashlib, over random files of the
sizes around the 64-byte MD5 block and a large one."""
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import zlib

SIZES = [0, 1, 63, 64, 65, 511, 512, 513, 100000]


def main(tool):
    rng = random.Random(2026)
    with tempfile.TemporaryDirectory(prefix="dolv_checksums_") as folder:
        expected = {}
        for size in SIZES:
            data = bytes(rng.getrandbits(8) for _ in range(size))
            path = os.path.join(folder, "random_%d.bin" % size)
            with open(path, "wb") as f:
                f.write(data)
            expected[path] = ("%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest())
        run = subprocess.run([tool] + list(expected), capture_output=True, text=True, timeout=100)
        if run.returncode != 0:
            sys.exit("checksum tool failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
        seen = {}
        for line in run.stdout.splitlines():
            words = line.split()
            if words and words[0] == "checksum":
                seen[words[1]] = words[2:]
        failures = []
        for path, (crc, md5) in expected.items():
            got = seen.get(path)
            want = [crc, crc, crc, md5]
            if got != want:
                failures.append("%s: firmware %s, Python %s" % (os.path.basename(path), got, want))
        if failures:
            sys.exit("\n".join(failures))
        print("%d files agree" % len(expected))


if __name__ == "__main__":
    main(sys.argv[1])
