"""The board's card on the real simulator: a new board's card comes partitioned and formatted and
is mounted at start-up; a user's card image in the state folder (volumes made with the system's
FAT tools) is mounted, kept and stays clean; a card with the old partition table is refused."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from simulator import Simulator

STARTED = rb"Startup complete\r\n"
STORAGE_ERROR = re.compile(r"\[E\]\[Storage\w*\]")


def partitions(image):
    with open(image, "rb") as f:
        mbr = f.read(512)
    return [struct.unpack("<II", mbr[446 + 16 * i + 8:446 + 16 * i + 16]) for i in range(2)]


def copy_sparse(src, src_offset, dst, dst_offset, size):
    """Copies bytes between files, leaving blocks of zeros as holes."""
    block = 1 << 16
    with open(src, "rb") as fin, open(dst, "r+b") as fout:
        done = 0
        while done < size:
            fin.seek(src_offset + done)
            data = fin.read(min(block, size - done))
            if not data:
                break
            if data.count(0) != len(data):
                fout.seek(dst_offset + done)
                fout.write(data)
            done += len(data)


def tool(*argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.returncode, r.stdout.decode(errors="replace")


def write_fat32_card(image, scratch, files=(), size=320 << 20):
    """A user's card at `image`: the board's two partitions as FAT32 volumes of the system's tool,
    with `files` ((path on "/ext", local file) pairs) put on the second with mtools."""
    table = [(63, 0x80000), (63 + 0x80000, size // 512 - 63 - 0x80000)]
    volumes = {}
    for index, (_, count) in enumerate(table):
        volumes[index] = os.path.join(scratch, "v%d.img" % index)
        with open(volumes[index], "wb") as f:
            f.truncate(count * 512)
        code, out = tool("mkfs.fat", "-F", "32", volumes[index])
        if code != 0:
            raise AssertionError(out)
    for path, local in files:
        folders = path.strip("/").split("/")[:-1]
        for depth in range(1, len(folders) + 1):
            tool("mmd", "-D", "s", "-i", volumes[1], "::/" + "/".join(folders[:depth]))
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


def read_card_file(image, scratch, path):
    """The text of `path` on "/ext" of the card at `image` (FAT volumes), read with mtools."""
    start, count = partitions(image)[1]
    ext = os.path.join(scratch, "after.img")
    with open(ext, "wb") as f:
        f.truncate(count * 512)
    copy_sparse(image, start * 512, ext, 0, count * 512)
    code, out = tool("mtype", "-i", ext, "::" + path)
    if code != 0:
        raise AssertionError(out)
    return out


class Card(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-card-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def extract(self, image, index):
        start, count = partitions(image)[index]
        out = os.path.join(self.scratch, "part%d.img" % (index + 1))
        with open(out, "wb") as f:
            f.truncate(count * 512)
        copy_sparse(image, start * 512, out, 0, count * 512)
        return out

    def assert_clean(self, image, index, checker):
        code, out = tool(checker, "-n", self.extract(image, index))
        self.assertEqual(code, 0, "%s on partition %d:\n%s" % (checker, index + 1, out))

    def boot(self, sim, until=STARTED):
        sim.start()
        sim.wait_for(until, timeout=60)
        # The storage service may still be bringing the volumes up: its refusals come within
        # moments (virtual time runs ahead while the board idles)
        sim.read_console(2.0)
        text = sim.console.decode(errors="replace")
        self.assertEqual(sim.stop(), 0)
        return text

    def user_card(self, sim, size, table, volumes):
        """Replaces the board's card image by one of `size` bytes with partition table `table`
        (first sector, sector count) and the given volume files put into its partitions."""
        image = os.path.join(sim.state_dir, "card.img")
        with open(image, "wb") as f:
            f.truncate(size)
            mbr = bytearray(512)
            for i, (start, count) in enumerate(table):
                mbr[446 + 16 * i + 4] = 0x07
                mbr[446 + 16 * i + 8:446 + 16 * i + 16] = struct.pack("<II", start, count)
            mbr[510:512] = b"\x55\xaa"
            f.write(mbr)
        for index, volume in volumes.items():
            start, count = table[index]
            copy_sparse(volume, 0, image, start * 512, count * 512)
        return image

    def new_volume(self, name, sectors):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.truncate(sectors * 512)
        code, out = tool("mkfs.fat", "-F", "32", path)
        self.assertEqual(code, 0, out)
        return path

    def test_a_new_board_gets_its_card_partitioned_formatted_and_mounted(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            sim.read_console(2.0)
            text = sim.console.decode(errors="replace")
            self.assertEqual(sim.stop(), 0)
            self.assertIsNone(STORAGE_ERROR.search(text), text)
            image = os.path.join(sim.state_dir, "card.img")
            (start1, count1), (start2, count2) = partitions(image)
            self.assertEqual(count1, 0x80000)
            self.assertEqual(start2 + count2, os.path.getsize(image) // 512)
            self.assertGreaterEqual(start2, start1 + count1)
            self.assert_clean(image, 0, "fsck.exfat")
            self.assert_clean(image, 1, "fsck.exfat")
            # The next start keeps the card as it is and mounts it again
            before = open(image, "rb").read(512)
            text = self.boot(sim)
            self.assertIsNone(STORAGE_ERROR.search(text), text)
            self.assertEqual(open(image, "rb").read(512), before)

    def test_a_users_card_is_mounted_and_kept(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            sim.stop()
            size = 320 << 20
            table = [(63, 0x80000), (63 + 0x80000, size // 512 - 63 - 0x80000)]
            bkp = self.new_volume("bkp.img", table[0][1])
            ext = self.new_volume("ext.img", table[1][1])
            data = os.path.join(self.scratch, "notes.txt")
            with open(data, "wb") as f:
                f.write(b"kept across runs\n" * 1000)
            code, out = tool("mcopy", "-i", ext, data, "::/notes.txt")
            self.assertEqual(code, 0, out)
            image = self.user_card(sim, size, table, {0: bkp, 1: ext})
            for _ in range(2):
                text = self.boot(sim)
                self.assertIsNone(STORAGE_ERROR.search(text), text)
            code, out = tool("mtype", "-i", self.extract(image, 1), "::/notes.txt")
            self.assertEqual(code, 0, out)
            self.assertEqual(out, "kept across runs\n" * 1000)
            self.assert_clean(image, 0, "fsck.fat")
            self.assert_clean(image, 1, "fsck.fat")

    def test_a_card_with_the_old_partition_table_is_refused(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            sim.stop()
            size = 1536 << 20
            table = [(2048, 2097152), (2099200, size // 512 - 2099200)]
            first = self.new_volume("old.img", table[0][1])
            self.user_card(sim, size, table, {0: first})
            text = self.boot(sim, rb"Backup partition is too big")
            m = re.search(r"\[E\]\[Storage\] \x1b\[0mBackup partition is too big, probably old "
                          r"partition table, size: (\d+)MiB", text)
            self.assertTrue(m, text)
            self.assertTrue(1000 <= int(m.group(1)) <= 1024, m.group(0))
            self.assertNotIn("External mount failed", text)


if __name__ == "__main__":
    unittest.main()
