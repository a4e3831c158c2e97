"""The co-processor data backup on plain dolv-sim through its TCP command line (port 23,
forwarded to 127.0.0.1): crypto_backup typed in a TCP shell, the co-processor's user data set and
read through the bench, the backup file read off the card image with mtools (a card of FAT32
volumes made by the system's tool: mtools does not read the exFAT volumes of a new board's
card); a second shell refused while the first one's exchange runs; a stalled link ending the
command within its time limit. Virtual time (it runs no faster than real time while frames cross
the USB network), with the switch at the status position (the interval timer's start screen
slows the board)."""

import base64
import os
import re
import subprocess
import tempfile
import unittest

from tcp_board import TcpBoard
from test_storage import copy_sparse, partitions, write_fat32_card

RED, GREEN, RESET = b"\x1b[31m", b"\x1b[32m", b"\x1b[0m"
PATH = b"/bkp/crypto_backup.bin"
CREATED = b"Data successfully created to " + PATH + b"\r\nRET: 0\r\n"
NOT_CREATED = b"Error: Failed to create to " + PATH + b"\r\nRET: 1\r\n"
READ_DONE = b"\rProgress: 100% \r\n"
BUSY = b"Error: Another co-processor data exchange is running\r\nRET: 1\r\n"


class BackupTest(unittest.TestCase):
    """One board for the whole story, in order: the file's life from a locked volume to its
    removal, with the faults in between."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="dolv-crypto-backup-")
        self.board = TcpBoard(time_mode="virtual", extra_args=["--card-assets", "none"])
        self.board.start(fresh=True)
        self.board.stop()
        write_fat32_card(os.path.join(self.board.sim.state_dir, "card.img"), self.dir.name)
        self.board.start()
        self.board.at_status()
        self.sim = self.board.sim
        self.shell = self.board.shell()
        self.assertIn("state linked", self.sim.bench("coproc"))

    def tearDown(self):
        self.shell.close()
        self.board.close()
        self.dir.cleanup()

    def run_line(self, line, timeout=60, shell=None):
        """Runs a command line; returns what it printed without the escape sequences."""
        return TcpBoard.run(shell or self.shell, line, timeout)

    def requests(self):
        answer = self.sim.bench("coproc backup")
        return answer[answer.index(" read ") + 1:answer.index(" ignored ")]

    def store(self):
        answer = self.sim.bench("coproc backup store")
        self.assertTrue(answer.startswith("ok store "), answer)
        return base64.b64decode(answer[len("ok store "):])

    def bench_file(self, what, path):
        subprocess.run([os.environ["DOLV_BENCH"], "--state", self.sim.state_dir, "coproc",
                        "backup", what, path], check=True, stdout=subprocess.DEVNULL)

    def card_file(self):
        """The backup file as mtools reads it off the card image's first volume, or None."""
        start, count = partitions(os.path.join(self.sim.state_dir, "card.img"))[0]
        volume = os.path.join(self.dir.name, "bkp.img")
        with open(volume, "wb") as f:
            f.truncate(count * 512)
        copy_sparse(os.path.join(self.sim.state_dir, "card.img"), start * 512, volume, 0,
                    count * 512)
        out = os.path.join(self.dir.name, "crypto_backup.bin")
        if os.path.exists(out):
            os.remove(out)
        r = subprocess.run(["mcopy", "-n", "-i", volume, "::/crypto_backup.bin", out],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.remove(volume)
        if r.returncode != 0:
            self.assertIn(b"not found", r.stdout)
            return None
        return out

    def test_backup_verify_restore_and_remove(self):
        b = self.sim.bench
        loaded = os.path.join(self.dir.name, "loaded.bin")
        with open(loaded, "wb") as f:
            f.write(os.urandom(20480))
        self.bench_file("load", loaded)
        with open(loaded, "rb") as f:
            self.assertEqual(self.store(), f.read())

        # "/bkp" read-only: the data are read, the file is not made
        out = self.run_line("crypto_backup create")
        self.assertTrue(out.endswith(READ_DONE + NOT_CREATED), out)
        self.sim.wait_for(r"\[E\]\[CryptoBackup\] (\x1b\[0m)?File already exists")
        self.assertEqual(self.requests(), "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0")
        self.assertIsNone(self.card_file())

        # Unlocked in debug mode: the file holds the co-processor's bytes, exactly
        self.assertEqual(self.run_line("sysctl debug 1"), b"Debug enabled.")
        self.assertEqual(self.run_line("sysctl storage_bkp_unlock 1"),
                         b"Backup storage unlocked.\r\n")
        start = len(self.shell.received)
        out = self.run_line("crypto_backup create")
        self.assertTrue(out.endswith(READ_DONE + CREATED), out)
        self.assertIn(GREEN + b"Data successfully created to " + PATH + b"\r\n" + RESET,
                      self.shell.received[start:], "in green")
        stored = os.path.join(self.dir.name, "store.bin")
        self.bench_file("store", stored)
        made = self.card_file()
        self.assertIsNotNone(made)
        self.assertEqual(os.path.getsize(made), 20480)
        subprocess.run(["cmp", made, stored], check=True)
        subprocess.run(["cmp", made, loaded], check=True)

        # A second create finds the file: create-new refuses it, the file stays as it was
        start = len(self.shell.received)
        self.assertTrue(self.run_line("crypto_backup create").endswith(NOT_CREATED))
        self.assertIn(RED + b"Error: Failed to create to " + PATH + b"\r\n" + RESET,
                      self.shell.received[start:], "in red")
        with open(self.card_file(), "rb") as f:
            self.assertEqual(f.read(), self.store())

        verified = b"Data verification successful to " + PATH + b"\r\n"
        self.assertTrue(self.run_line("crypto_backup verify").endswith(
            READ_DONE + verified + b"RET: 0\r\n"))
        self.assertEqual(b("coproc backup fill 8"), "ok")
        self.assertTrue(self.run_line("crypto_backup verify").endswith(
            b"Error: Data verification failed to " + PATH + b"\r\nRET: 1\r\n"))

        # Restore after a wipe brings the bytes back
        self.assertEqual(b("coproc backup wipe"), "ok")
        self.assertEqual(self.store(), b"\xff" * 20480)
        before = self.requests()
        out = self.run_line("crypto_backup restore")
        self.assertIn(b"\rProgress: 100%, write: 20480 bytes\r\n", out)
        self.assertTrue(out.endswith(b"Data successfully restored to " + PATH +
                                     b"\r\nRET: 0\r\n"), out)
        with open(stored, "rb") as f:
            self.assertEqual(self.store(), f.read())
        self.assertNotEqual(before, self.requests())

        # Removed: gone from the card; removing again is no error; "yes" only warns
        removed = b"File " + PATH + b" removed successfully\r\nRET: 0\r\n"
        self.assertTrue(self.run_line("crypto_backup remove yes").endswith(
            b"functioning properly.\r\nRET: 1\r\n"))
        self.assertIsNotNone(self.card_file())
        self.assertEqual(self.run_line("crypto_backup remove Yes"), removed)
        self.assertIsNone(self.card_file())
        self.assertEqual(self.run_line("crypto_backup remove Yes"), removed)

        # A repeated Read frame: the read fails, NwpDeinit is still sent, no file is written
        self.assertEqual(b("coproc backup fault repeat-read 5"), "ok")
        before = self.requests()
        out = self.run_line("crypto_backup create")
        self.assertTrue(out.endswith(
            b"Error: User data arrived out of order: offset 2560 where 3072 was due\r\n"), out)
        self.assertIsNone(self.card_file())
        self.assertEqual(self.delta(before), {"read": 1, "write": 0, "nwp-init": 1,
                                              "nwp-deinit": 1, "wipe": 0})

        # Nack on piece 7 of a restore: NwpDeinit is still sent
        self.assertEqual(b("coproc backup fault none"), "ok")
        self.assertTrue(self.run_line("crypto_backup create").endswith(CREATED))
        self.assertEqual(b("coproc backup fault nack-piece 7"), "ok")
        before = self.requests()
        out = self.run_line("crypto_backup restore")
        self.assertIn(b"\rProgress: 17%, write: 3072 bytes Error: User data write failed\r\n", out)
        self.assertNotIn(b"write: 3584", out)
        self.assertTrue(out.endswith(b"Error: Failed to restore data to " + PATH +
                                     b"\r\nRET: 1\r\n"), out)
        self.assertEqual(self.delta(before), {"read": 0, "write": 8, "nwp-init": 1,
                                              "nwp-deinit": 1, "wipe": 1})
        self.assertIn("nwp stopped", b("coproc backup"))

        # Nack on NwpInit: no further frame
        self.assertEqual(b("coproc backup fault none"), "ok")
        self.assertEqual(b("coproc backup fault nack nwp-init"), "ok")
        before = self.requests()
        self.assertEqual(self.run_line("crypto_backup verify"),
                         b"Error: NWP initialization failed\r\nError: Failed to read user data"
                         b"\r\nRET: 1\r\n")
        self.assertEqual(self.delta(before), {"read": 0, "write": 0, "nwp-init": 1,
                                              "nwp-deinit": 0, "wipe": 0})

    def delta(self, before):
        """The requests per command since `before` (a requests() answer)."""
        counts = dict(zip(*[iter(self.requests().split())] * 2))
        old = dict(zip(*[iter(before.split())] * 2))
        return {k: int(counts[k]) - int(old[k]) for k in counts}

    def test_two_shells_and_a_stalled_link(self):
        b = self.sim.bench
        # 10000 bytes only: the first shell counts down 15 s; meanwhile the second shell's
        # exchanges are refused at once, and the first one's is not disturbed
        self.assertEqual(b("coproc backup fault read-limit 10000"), "ok")
        start = len(self.shell.received)
        self.shell.send("crypto_backup create\r")
        self.shell.read_until(b", timeout: 15 s ", start=start)
        with self.board.shell() as other:
            for line in ("crypto_backup restore", "crypto_backup verify", "crypto_backup create"):
                with self.subTest(line=line):
                    self.assertEqual(self.run_line(line, timeout=5, shell=other), BUSY)
            self.assertIn(b", timeout: 14 s ", self.shell.read_until(b", timeout: 0 s ", 60,
                                                                        start=start))
            out = self.shell.read_until(b"\r\n>: ", 60, start=start)
            for seconds in range(15, -1, -1):
                self.assertIn(b", timeout: %d s " % seconds, out)
            self.assertIn(RED + b"Error: Failed to receive all data, received only 10000 bytes"
                          b"\r\n" + RESET, out)
            self.assertNotIn(b"Another", out)
            self.assertEqual(self.requests(), "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0")
            # The exchange is free again: the second shell's runs
            self.assertEqual(b("coproc backup fault none"), "ok")
            self.assertTrue(self.run_line("crypto_backup verify", shell=other).endswith(
                b"Error: Failed to read data from file\r\nRET: 1\r\n"))  # read whole, no file

        # The co-processor holds its CTS: the first request leaves and is never answered, the
        # next cannot be handed to the link; each command ends after 15 s of the board's time
        self.assertEqual(b("coproc stall on"), "ok")
        try:
            timeout = (b"Error: NWP initialization timeout\r\nError: Failed to read user data"
                       b"\r\nRET: 1\r\n")
            for _ in range(2):
                started = self.board.uptime(self.shell)
                self.assertEqual(self.run_line("crypto_backup verify", timeout=120), timeout)
                self.assertLessEqual(self.board.uptime(self.shell) - started, 17)
            self.sim.wait_for(rb"The link did not take the frame within 15000 ms")
        finally:
            # (a connection of its own: the bench drops one that sent nothing for a minute)
            bench = self.sim.bench()
            try:
                self.assertEqual(bench("coproc stall off"), "ok")
            finally:
                bench.close()


if __name__ == "__main__":
    unittest.main()
