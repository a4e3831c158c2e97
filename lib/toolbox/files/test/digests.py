#!/usr/bin/env python3
"""Prints "<path> <crc32> <md5>" for each file named, with Python's zlib and hashlib."""
import hashlib
import sys
import zlib

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    print("%s %08x %s" % (path, zlib.crc32(data), hashlib.md5(data).hexdigest()))
