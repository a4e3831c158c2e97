"""Makes the archives of the tar tests in OUT: packages by GNU tar (ustar) and Python's tarfile,
the same compressed with the tests' own heatshrink encoder (THS_PACK), hand-crafted hostile
archives, and compressed files whose header no decoder exists for. Also unpacks every package
that should unpack with GNU tar into OUT/expected/NAME, as the reference.

usage: make_archives.py OUT THS_PACK"""

import io
import os
import random
import subprocess
import sys
import tarfile

out, ths_pack = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
rng = random.Random(7)


def blob(n):
    # Text-like with repeats, so that compression does something, and some noise.
    words = [b"work ", b"rest ", b"cycle ", b"timer ", b"0123456789 "]
    data = bytearray()
    while len(data) < n:
        data += rng.choice(words) if rng.random() < 0.8 else bytes([rng.randrange(256)])
    return bytes(data[:n])


# The package tree.
src = os.path.join(out, "src")
pkg = os.path.join(src, "pkg")
long_dir = "a_folder_whose_name_is_long_enough_" + "x" * 40
for d in ("", "sub", "sub/deeper", "empty", long_dir):
    os.makedirs(os.path.join(pkg, d), exist_ok=True)
files = {"zero.bin": 0, "one.bin": 1, "sub/block.bin": 511, "sub/exact.bin": 512,
         "sub/deeper/over.bin": 513, "twenty.bin": 20000, "sub/big.bin": 100000,
         long_dir + "/a_file_with_a_long_name_too_" + "y" * 30 + ".txt": 700}
for name, size in files.items():
    with open(os.path.join(pkg, name), "wb") as f:
        f.write(blob(size))

def run(*argv):
    subprocess.run(list(argv), check=True)

run("tar", "--format=ustar", "-C", src, "-cf", os.path.join(out, "gnu.tar"), "pkg")
run("tar", "--format=ustar", "-C", pkg, "-cf", os.path.join(out, "dot.tar"), ".")
with tarfile.open(os.path.join(out, "py.tar"), "w", format=tarfile.USTAR_FORMAT) as t:
    t.add(pkg, arcname="pkg")
for w in range(8, 16):
    run(ths_pack, str(w), str(w // 2), os.path.join(out, "gnu.tar"), os.path.join(out, "w%d.ths" % w))

# The references: what GNU tar unpacks.
for name in ("gnu.tar", "dot.tar", "py.tar"):
    dest = os.path.join(out, "expected", name.split(".")[0])
    os.makedirs(dest, exist_ok=True)
    run("tar", "-C", dest, "-xf", os.path.join(out, name))


def member(name, data=b"", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data)
    info.linkname = link
    info.mtime = 1700000000
    return info, io.BytesIO(data) if data else None


# Entries that would leave the destination, links, then a plain file that must still arrive.
with tarfile.open(os.path.join(out, "evil.tar"), "w", format=tarfile.USTAR_FORMAT) as t:
    for name, data, kind, link in (("../evil.txt", b"evil", tarfile.REGTYPE, ""),
                                   ("a\\..\\..\\x", b"x", tarfile.REGTYPE, ""),
                                   ("sub/./dot.txt", b"dot", tarfile.REGTYPE, ""),
                                   ("link", b"", tarfile.SYMTYPE, "/etc/passwd"),
                                   ("hard", b"", tarfile.LNKTYPE, "ok.txt"),
                                   ("fifo", b"", tarfile.FIFOTYPE, ""),
                                   ("ok.txt", b"fine", tarfile.REGTYPE, "")):
        info, f = member(name, data, kind, link)
        t.addfile(info, f)

gnu = open(os.path.join(out, "gnu.tar"), "rb").read()

# The second header's checksum damaged.
bad = bytearray(gnu)
second = 512  # "pkg/" has no data: the next header follows it
bad[second + 148:second + 156] = b"0000001\0"
open(os.path.join(out, "badsum.tar"), "wb").write(bytes(bad))

# A file entry claiming 8 GiB - 1 (the largest octal size), then nothing.
info, _ = member("huge.bin")
header = bytearray(info.tobuf(format=tarfile.USTAR_FORMAT))
header[124:136] = b"77777777777\0"
header[148:156] = b"        "
header[148:156] = ("%06o\0 " % sum(header[:512])).encode()
open(os.path.join(out, "huge.tar"), "wb").write(bytes(header) + b"\0" * 4096)

# Cut in the middle of the big file's data.
cut_at = gnu.find(b"pkg/sub/big.bin")
open(os.path.join(out, "cut.tar"), "wb").write(gnu[:cut_at + 512 + 30000])

# Compressed files that are not archives of ours: their header names no decoder, or is short.
body = open(os.path.join(out, "w8.ths"), "rb").read()[7:]
for name, header in (("win0.ths", b"HSDS\x01\x00\x04"), ("win16.ths", b"HSDS\x01\x10\x04"),
                     ("win255.ths", b"HSDS\x01\xff\x04"), ("look8.ths", b"HSDS\x01\x08\x08"),
                     ("look2.ths", b"HSDS\x01\x08\x02"), ("magic.ths", b"HSDX\x01\x08\x04")):
    open(os.path.join(out, name), "wb").write(header + body)
open(os.path.join(out, "short.ths"), "wb").write(b"HSDS\x01\x08")
# A compressed archive cut short: the stream ends inside the tar.
open(os.path.join(out, "cut.ths"), "wb").write(open(os.path.join(out, "w10.ths"), "rb").read()[:3000])
