"""The "storage" command on plain dolv-sim through its TCP shell, from the computer's side of the
USB network in a network namespace of the test's own (python sockets and socat), with the card
image checked by the system's tools: a FAT32 card made with mkfs.fat and mtools is listed,
read in chunks, hashed, written to (text, raw chunks, a connection closed mid-way), unpacked
from archives and read back with mtools; then its data volume is formatted and the whole card
re-partitioned, both checked with fsck.exfat."""

import hashlib
import os
import random
import re
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

import pexpect

from simulator import RECORD_FLAGS_OFFSET, Simulator, booted_state, set_debug_flag
from storage_shell import (DEVICE, IFACE, enter_network_namespace, fat32_card, mread,
                           read_chunks, volume, write_chunk)
from tcp_shell import PROMPT, TcpShell, plain
from test_storage import partitions, tool

SHELL_STARTED = rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n"
USAGE_HEAD = b"Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\n"
SUBCOMMANDS = ["write_chunk", "read_chunks", "list", "md5", "stat", "info", "tree", "read",
               "write", "copy", "remove", "rename", "mkdir", "timestamp", "extract", "format",
               "mkfs"]
BIG = 100 * 1024


def setUpModule():
    enter_network_namespace()


def blob(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


def shell():
    return TcpShell.session(DEVICE, 23, timeout=30)


def run(shell, line, timeout=60):
    """A command's output, without the line end that comes before the next prompt."""
    out = shell.run(line, timeout)
    return out[:-2] if out.endswith(b"\r\n") else out


def board(state_dir):
    sim = Simulator(state_dir=state_dir, extra_args=["--usb-net", "tap:" + IFACE, "--usb",
                                                     "default"])
    sim.start()
    sim.wait_for(SHELL_STARTED, timeout=90)
    return sim


class StorageCommandOnFat32Card(unittest.TestCase):
    """One board on a FAT32 card holding the fixtures; the card is read back after it stops."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dolv-storage-cli-")
        rng = random.Random(88)
        cls.files = {
            "/data.bin": blob(rng, BIG),
            "/note.txt": b"first line\r\n",
            "/my folder/a b.txt": b"spaced out",
        }
        # The archives: a small tree, plain and compressed by the tests' heatshrink encoder
        tree = os.path.join(cls.scratch, "tree")
        cls.tree_files = {"pkg/readme.txt": b"work and rest\n" * 40,
                          "pkg/sub/data.bin": blob(rng, 3000),
                          "pkg/sub/deeper/zero.bin": b""}
        for name, data in cls.tree_files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        plain_tar = os.path.join(cls.scratch, "pkg.tar")
        with tarfile.open(plain_tar, "w", format=tarfile.USTAR_FORMAT) as t:
            t.add(os.path.join(tree, "pkg"), arcname="pkg")
        with tarfile.open(plain_tar) as t:
            cls.tar_names = t.getnames()
        packed = os.path.join(cls.scratch, "pkg.ths")
        subprocess.run([os.environ["DOLV_THS_PACK"], "10", "5", plain_tar, packed], check=True,
                       timeout=60)
        locals_ = []
        for path, data in cls.files.items():
            local = os.path.join(cls.scratch, "f%d" % len(locals_))
            with open(local, "wb") as f:
                f.write(data)
            locals_.append((path, local))
        locals_ += [("/pkg.tar", plain_tar), ("/pkg.ths", packed)]
        cls.state = booted_state()
        cls.image = os.path.join(cls.state, "card.img")
        made = fat32_card(cls.image, cls.scratch, locals_, folders=["/my folder", "/empty"])
        code, out = tool("mdir", "-i", made, "::")
        cls.made_free_kib = int(re.search(r"([\d ]+) bytes free", out).group(1)
                                .replace(" ", "")) // 1024
        # The data area of the volume mkfs.fat made, from its boot sector
        with open(made, "rb") as f:
            boot = f.read(512)
        per_cluster, reserved, fats = boot[13], int.from_bytes(boot[14:16], "little"), boot[16]
        sectors, per_fat = (int.from_bytes(boot[o:o + 4], "little") for o in (32, 36))
        cls.made_total_kib = (sectors - reserved - fats * per_fat) // per_cluster * per_cluster // 2
        cls.sim = board(cls.state)

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.sim.process.poll() is None:
                cls.sim.stop()
        finally:
            cls.sim.cleanup()
            shutil.rmtree(cls.state, ignore_errors=True)
            shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.shell = shell()

    def tearDown(self):
        self.shell.close()

    def run_cmd(self, line, timeout=60):
        return run(self.shell, line, timeout)

    def test_usage_for_missing_words_unknown_subcommands_and_missing_destinations(self):
        for line in ("storage", "storage list", "storage lsit /ext", "storage copy /ext/note.txt",
                     "storage rename /ext/note.txt", "storage extract /ext/pkg.tar",
                     "storage read_chunks /ext/data.bin", "storage read_chunks /ext/data.bin x",
                     "storage write_chunk /ext/w.bin -1",
                     "storage write_chunk /ext/w.bin 99999999999"):
            with self.subTest(line=line):
                out = self.run_cmd(line)
                self.assertTrue(out.startswith(USAGE_HEAD + b"Cmd list:\r\n"), out)
        out = self.run_cmd("storage")
        rows = out.split(b"Cmd list:\r\n", 1)[1].split(b"\r\n")[:-1]
        self.assertEqual([r.split(b" - ")[0].strip().decode() for r in rows], SUBCOMMANDS)
        self.assertIn(b"\tlist\t\t - list files and dirs", rows)
        self.assertIn(b"\ttimestamp\t - last modification timestamp", rows)
        self.assertIn(b"\tmkfs\t\t - create filesystem, path must be \"/\"", rows)

    def test_list_and_tree(self):
        self.assertEqual(self.run_cmd("storage list /"), b"\t[D] bkp\r\n\t[D] ext\r\n")
        self.assertEqual(self.run_cmd("storage list /ext/empty"), b"\tEmpty\r\n")
        listing = self.run_cmd("storage list /ext").split(b"\r\n")
        self.assertIn(b"\t[F] data.bin %db" % BIG, listing)
        self.assertIn(b"\t[D] my folder", listing)
        self.assertIn(b"\t[D] empty", listing)
        self.assertEqual(self.run_cmd('storage list "/ext/my folder"'), b"\t[F] a b.txt 10b\r\n")
        self.assertEqual(self.run_cmd("storage list /ext/missing"),
                         b"Storage error: file/dir not exist\r\n")
        tree = self.run_cmd("storage tree /ext").split(b"\r\n")
        self.assertIn(b"\t[F] /ext/my folder/a b.txt 10b", tree)
        self.assertIn(b"\t[D] /ext/empty", tree)
        self.assertEqual(self.run_cmd("storage tree /ext/empty"), b"\tEmpty\r\n")
        whole = self.run_cmd("storage tree /")
        self.assertTrue(whole.startswith(b"\t[D] bkp\r\n"), whole)
        self.assertIn(b"\t[D] ext\r\n", whole)
        self.assertIn(b"\t[F] /ext/data.bin %db\r\n" % BIG, whole)

    def test_stat_and_info_against_the_image_and_the_card_model(self):
        self.assertEqual(self.run_cmd("storage stat /"), b"Storage\r\n")
        self.assertEqual(self.run_cmd("storage stat /ext/data.bin"), b"File, size: %db\r\n" % BIG)
        self.assertEqual(self.run_cmd('storage stat "/ext/my folder"'), b"Directory\r\n")
        info = self.run_cmd("storage info /ext").decode()
        m = re.fullmatch(r"Label: (.*)\r\nType: (\w+)\r\nTotal: (\d+)KiB\r\nFree: (\d+)KiB\r\n"
                         r"Used: (\d+)KiB\r\nID: (.*)\r\nSN: (.*)\r\n", info)
        self.assertIsNotNone(m, info)
        label, kind, total, free, used = m.group(1), m.group(2), *map(int, m.group(3, 4, 5))
        self.assertEqual((label, kind), ("DOLVEXT", "FAT32"))
        # The card model's identity register: maker 0x1B, OEM "DV", "DOLVC", 1.2, 02/2024
        self.assertEqual((m.group(6), m.group(7)), ("1bDV DOLVC v1.2", "1234abcd 02/2024"))
        stat = self.run_cmd("storage stat /ext").decode()
        m = re.fullmatch(r"Storage, (\d+)KiB total, (\d+)KiB free\r\n", stat)
        self.assertIsNotNone(m, stat)
        stat_total, stat_free = int(m.group(1)), int(m.group(2))
        self.assertEqual(stat_total, self.made_total_kib)
        # The card information counts in whole 512 KiB
        self.assertEqual(total, stat_total // 512 * 512)
        self.assertEqual(free, stat_free // 512 * 512)
        self.assertEqual(used, total - free)
        # What mtools counted on the volume it made, less what the tests wrote since
        self.assertLessEqual(stat_free, self.made_free_kib)
        self.assertGreater(stat_free, self.made_free_kib - 2048)

    def test_read_chunks_md5_and_read(self):
        size, content, tail = read_chunks(self.shell, "/ext/data.bin", 4096)
        self.assertEqual((size, len(content)), (BIG, BIG))
        self.assertTrue(content == self.files["/data.bin"], "the chunks differ from the file")
        self.assertEqual(plain(tail), b"\r\n\r\n" + PROMPT)
        self.assertEqual(self.run_cmd("storage md5 /ext/data.bin"),
                         hashlib.md5(self.files["/data.bin"]).hexdigest().encode() + b"\r\n")
        self.assertEqual(self.run_cmd("storage md5 /ext/nothing"),
                         b"Storage error: file/dir not exist\r\n")
        self.assertEqual(self.run_cmd("storage read_chunks /ext/data.bin 0"), b"Size: %d\r\n" % BIG)
        self.assertEqual(self.run_cmd('storage read "/ext/my folder/a b.txt"'),
                         b"Size: 10\r\nspaced out\r\n")

    def test_a_huge_chunk_is_read_through_a_fixed_buffer(self):
        size, content, _ = read_chunks(self.shell, "/ext/data.bin", 4000000000)
        self.assertTrue(content == self.files["/data.bin"], "the file came back changed")
        self.assertEqual(self.run_cmd("echo alive"), b"alive")
        self.assertIsNone(self.sim.process.poll())

    def test_write_chunk_appends_exactly_the_bytes(self):
        all_bytes = bytes(range(256)) * 5 + b"\x03\r\n\xff"
        for path, data in (("/ext/bytes.bin", all_bytes), ("/ext/ten.bin", b"0123456789"),
                           ("/ext/ten.bin", b"abcdefghij")):
            self.assertEqual(plain(write_chunk(self.shell, path, data)), b"\r\n" + PROMPT)
        self.assertEqual(self.run_cmd("storage md5 /ext/bytes.bin"),
                         hashlib.md5(all_bytes).hexdigest().encode() + b"\r\n")
        self.assertEqual(read_chunks(self.shell, "/ext/bytes.bin", 1000)[1], all_bytes)
        self.assertEqual(self.run_cmd("storage stat /ext/ten.bin"), b"File, size: 20b\r\n")
        self.__class__.written = dict(getattr(self.__class__, "written", {}),
                                      **{"/bytes.bin": all_bytes, "/ten.bin": b"0123456789abcdefghij"})

    def test_write_appends_and_ctrl_c_first_writes_nothing(self):
        start = len(self.shell.received)
        self.shell.send("storage write /ext/note.txt\r")
        self.shell.read_until(b"exit by Ctrl+C.\r\n", start=start)
        self.shell.send("second\x03")
        out = plain(self.shell.read_until(PROMPT, start=start))
        self.assertTrue(out.endswith(b"Ctrl+C.\r\nsecond\r\n\r\n" + PROMPT), out)
        start = len(self.shell.received)
        self.shell.send('storage write "/ext/my folder/a b.txt"\r')
        self.shell.read_until(b"exit by Ctrl+C.\r\n", start=start)
        self.shell.send("\x03")
        self.shell.read_until(PROMPT, start=start)
        self.assertEqual(self.run_cmd("storage read /ext/note.txt"),
                         b"Size: 18\r\nfirst line\r\nsecond\r\n")
        self.assertEqual(self.run_cmd('storage stat "/ext/my folder/a b.txt"'),
                         b"File, size: 10b\r\n")

    def test_write_ended_by_a_closed_connection_keeps_every_byte(self):
        # socat as a terminal; 700 bytes is one full buffer and 188 left over
        text = ("".join(chr(32 + i % 90) for i in range(699)) + "\n").encode()
        child = pexpect.spawn("socat", ["-,raw,echo=0", "TCP:%s:23" % DEVICE], timeout=30)
        try:
            child.expect_exact(PROMPT.decode())
            child.send("storage write /ext/closed.txt\r")
            child.expect_exact("exit by Ctrl+C.\r\n")
            child.send(text)
            child.expect_exact(text[-20:].decode())
        finally:
            child.close(force=True)
        # The command ends once the device sees the connection gone
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.run_cmd("storage stat /ext/closed.txt") == b"File, size: 700b\r\n":
                break
            time.sleep(0.5)
        self.assertEqual(self.run_cmd("storage md5 /ext/closed.txt"),
                         hashlib.md5(text).hexdigest().encode() + b"\r\n")
        self.__class__.written = dict(getattr(self.__class__, "written", {}),
                                      **{"/closed.txt": text})

    def test_extract_a_plain_and_a_compressed_archive(self):
        expected = sorted(self.tar_names)
        for archive, dest in (("/ext/pkg.tar", "/ext/out_plain"), ("/ext/pkg.ths", "/ext/out ths")):
            with self.subTest(archive=archive):
                self.assertEqual(self.run_cmd('storage mkdir "%s"' % dest), b"")
                out = self.run_cmd('storage extract %s "%s"' % (archive, dest)).decode()
                lines = out.split("\r\n")
                self.assertEqual(lines[0], "Unpacking to " + dest)
                self.assertRegex(lines[-2], r"^Decompression success in \d+ ticks $")
                # Folders as the archive names them, with a slash at the end
                kinds = {line[3:].rstrip("/"): line[1] for line in lines[1:-2]}
                self.assertEqual(sorted(kinds), expected)
                self.assertEqual(kinds["pkg/sub"], "D")
                self.assertEqual(kinds["pkg/readme.txt"], "F")
                self.assertEqual(self.run_cmd('storage md5 "%s/pkg/sub/data.bin"' % dest),
                                 hashlib.md5(self.tree_files["pkg/sub/data.bin"]).hexdigest()
                                 .encode() + b"\r\n")
        self.assertEqual(self.run_cmd("storage extract /ext/note.txt.ths /ext/x"),
                         b"Failed to open archive\r\n")

    def test_copy_rename_remove_mkdir_and_timestamp(self):
        self.assertEqual(self.run_cmd('storage copy "/ext/my folder/a b.txt" "/ext/c d.txt"'), b"")
        self.assertEqual(self.run_cmd('storage rename "/ext/c d.txt" /ext/moved.txt'), b"")
        self.assertEqual(self.run_cmd("storage read /ext/moved.txt"), b"Size: 10\r\nspaced out\r\n")
        self.assertEqual(self.run_cmd("storage copy /ext/moved.txt /ext/note.txt"),
                         b"Storage error: file/dir already exist\r\n")
        self.assertEqual(self.run_cmd("storage mkdir /ext/gone"), b"")
        self.assertEqual(self.run_cmd("storage mkdir /ext/gone"),
                         b"Storage error: file/dir already exist\r\n")
        self.assertEqual(self.run_cmd("storage remove /ext/gone"), b"")
        self.assertEqual(self.run_cmd("storage remove /ext/gone"),
                         b"Storage error: file/dir not exist\r\n")
        self.assertRegex(self.run_cmd("storage timestamp /ext").decode(), r"^Timestamp \d+\r\n$")
        self.assertEqual(self.run_cmd("storage timestamp /nowhere"), b"Invalid arguments\r\n")

    def test_zz_the_card_read_back_with_mtools_holds_what_the_shell_wrote(self):
        # Runs last (by name): the board stops and the FAT32 volume is read by the system
        self.shell.close()
        self.assertEqual(self.sim.stop(), 0)
        ext = volume(self.image, 1, os.path.join(self.scratch, "ext.img"))
        code, out = tool("fsck.fat", "-n", ext)
        self.assertEqual(code, 0, out)
        for path, data in getattr(self.__class__, "written", {}).items():
            self.assertEqual(mread(ext, path), data, path)
        self.assertEqual(mread(ext, "/note.txt"), b"first line\r\nsecond")
        for dest in ("/out_plain", "/out ths"):
            for name, data in self.tree_files.items():
                self.assertEqual(mread(ext, dest + "/" + name), data, dest + "/" + name)


class FormatAndMkfs(unittest.TestCase):
    """A board on a FAT32 card: its data volume formatted (after a "no"), then the whole card
    re-partitioned, each checked with the system's tools once the board has stopped."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-storage-fmt-")
        self.state = booted_state()
        set_debug_flag(self.state)
        self.image = os.path.join(self.state, "card.img")
        old = os.path.join(self.scratch, "old.txt")
        with open(old, "wb") as f:
            f.write(b"before")
        fat32_card(self.image, self.scratch, [("/old.txt", old)])
        self.sim = None

    def tearDown(self):
        if self.sim is not None:
            if self.sim.process.poll() is None:
                self.sim.stop()
            self.sim.cleanup()
        shutil.rmtree(self.state, ignore_errors=True)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def boot(self):
        if self.sim is not None:
            self.sim.cleanup()
        self.sim = board(self.state)

    def confirm(self, shell, line, answer, until):
        start = len(shell.received)
        shell.send(line + "\r")
        shell.read_until(b"Are you sure (y/n)?\r\n", start=start)
        shell.send(answer)
        return plain(shell.read_until(until, 120, start))

    def check(self, index, checker):
        part = volume(self.image, index, os.path.join(self.scratch, "chk.img"))
        code, out = tool(checker, "-n", part)
        self.assertEqual(code, 0, "%s on partition %d: %s" % (checker, index + 1, out))

    def test_format_n_then_y_and_mkfs_rebooting_onto_clean_volumes(self):
        self.boot()
        with shell() as s:
            out = self.confirm(s, "storage format /ext", "xn", PROMPT)
            self.assertTrue(out.endswith(b"Are you sure (y/n)?\r\nCancelled.\r\n\r\n" + PROMPT),
                            out)
            self.assertIn(b"\t[F] old.txt 6b\r\n", run(s, "storage list /ext"))
            out = self.confirm(s, "storage format /ext", "Y", PROMPT)
            self.assertIn(b"Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n"
                          b"Formatting, please wait...\r\nPatition was successfully formatted.\r\n",
                          out)
            # Nothing of the old volume is left; a service still starting may already have
            # made its data folder again on the new one
            self.assertIn(run(s, "storage list /ext"), (b"\tEmpty\r\n", b"\t[D] apps_data\r\n"))
            # The library picks the type by size: FAT16 for the 64 MiB volume
            self.assertTrue(run(s, "storage info /ext").startswith(
                b"Label: GLIMMET SD\r\nType: FAT16\r\n"))
        self.assertEqual(self.sim.stop(), 0)
        self.check(1, "fsck.fat")
        self.check(0, "fsck.fat")

        self.boot()
        with shell() as s:
            self.assertEqual(run(s, "storage mkdir /bkp/old"), b"Storage error: access denied\r\n")
            self.assertEqual(run(s, "sysctl storage_bkp_unlock 1"), b"Backup storage unlocked.\r\n")
            self.assertEqual(run(s, "storage mkdir /bkp/old"), b"")
            self.assertEqual(run(s, "storage mkdir /ext/old"), b"")
            before = len(self.sim.console)
            out = self.confirm(s, "storage mkfs /", "y", b"Rebooting...\r\n")
            self.assertIn(b"Creating filesystem on \"/\". All data will be lost and device will be "
                          b"rebooted! Are you sure (y/n)?\r\nCreating filesystem, please wait...\r\n"
                          b"Filesystem was successfully created.\r\nRebooting...\r\n", out)
        # The board starts again on the same card (the connection went with the old run)
        deadline = time.monotonic() + 120
        while not re.search(SHELL_STARTED, self.sim.console[before:]) and \
                time.monotonic() < deadline:
            self.sim.read_console(0.5)
        self.assertRegex(self.sim.console[before:], SHELL_STARTED)
        with shell() as s:
            # Only what the services make at start (the web server's folder of client assets)
            self.assertEqual(run(s, "storage list /ext"), b"\t[D] apps_data\r\n\t[D] assets\r\n")
            self.assertEqual(run(s, "storage list /bkp"), b"\tEmpty\r\n")
            self.assertIn(b"Type: EXFAT\r\n", run(s, "storage info /bkp"))
        self.assertEqual(self.sim.stop(), 0)
        first, _ = partitions(self.image)
        self.assertEqual(first[1] * 512, 256 << 20)
        for index in (0, 1):
            self.check(index, "fsck.exfat")
        # The persistent record was reset: the debug flag set before is gone
        with open(os.path.join(self.state, "backup_domain")) as f:
            sram = next(line for line in f.read().split("\n") if line.startswith("bkpsram "))
        self.assertEqual(bytes.fromhex(sram.split(" ", 1)[1])[RECORD_FLAGS_OFFSET] & 1, 0)


if __name__ == "__main__":
    unittest.main()
