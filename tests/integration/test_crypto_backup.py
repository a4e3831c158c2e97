"""The co-processor data backup on the real simulator: crypto_backup on the test build's shell (a
pseudo-terminal, driven with pexpect), the co-processor's user data set and read through the
bench, the backup file read off the card image with mtools (a card of FAT32 volumes made by the
system's tool: mtools does not read the exFAT volumes of a new board's card). Virtual time."""

import base64
import os
import re
import subprocess
import tempfile
import unittest

from shell_terminal import PROMPT, open_terminal
from simulator import Simulator
from test_storage import copy_sparse, partitions, write_fat32_card

P = PROMPT.encode()
RED, GREEN, RESET = b"\x1b[31m", b"\x1b[32m", b"\x1b[0m"
PATH = b"/bkp/crypto_backup.bin"
CREATED = GREEN + b"Data successfully created to " + PATH + b"\r\n" + RESET + b"RET: 0\r\n"
NOT_CREATED = RED + b"Error: Failed to create to " + PATH + b"\r\n" + RESET + b"RET: 1\r\n"
READ_DONE = b"\rProgress: 100% \r\n"


class BackupTest(unittest.TestCase):
    """One board for the whole story, in order: the file's life from a locked volume to its
    removal, with the faults in between."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="dolv-crypto-backup-")
        self.link = os.path.join(self.dir.name, "shell")
        self.sim = Simulator(binary=os.environ["DOLV_SIM_TEST"], time_mode="virtual",
                             extra_args=["--aux-serial", "pty:" + self.link, "--card-assets",
                                         "none"])
        self.t = open_terminal(self.sim, self.link, fresh=True)
        self.t.close()
        self.sim.stop()
        write_fat32_card(os.path.join(self.sim.state_dir, "card.img"), self.dir.name)
        self.t = open_terminal(self.sim, self.link, fresh=False)
        self.assertEqual(self.bench_wait("coproc", "state linked"), True)

    def tearDown(self):
        self.t.close()
        self.sim.stop()
        self.dir.cleanup()

    def bench_wait(self, command, part, tries=100):
        for _ in range(tries):
            if part in self.sim.bench(command):
                return True
            self.sim.read_console(0.05)
        return False

    def run_line(self, line, timeout=60):
        """Runs a command line; returns what it printed (between its echo and the prompt)."""
        self.t.send(line.encode() + b"\r")
        self.t.expect(re.escape(line.encode()) + rb"\r\n(.*?)\r\n" + re.escape(P), timeout)
        return self.t.child.match.group(1)

    def requests(self):
        answer = self.sim.bench("coproc backup")
        return answer[answer.index(" read ") + 1:answer.index(" ignored ")]

    def store(self):
        answer = self.sim.bench("coproc backup store")
        self.assertTrue(answer.startswith("ok store "), answer)
        return base64.b64decode(answer[len("ok store "):])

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
        subprocess.run([os.environ["DOLV_BENCH"], "--state", self.sim.state_dir, "coproc",
                        "backup", "load", loaded], check=True, stdout=subprocess.DEVNULL)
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
        out = self.run_line("crypto_backup create")
        self.assertTrue(out.endswith(READ_DONE + CREATED), out)
        stored = os.path.join(self.dir.name, "store.bin")
        subprocess.run([os.environ["DOLV_BENCH"], "--state", self.sim.state_dir, "coproc",
                        "backup", "store", stored], check=True, stdout=subprocess.DEVNULL)
        made = self.card_file()
        self.assertIsNotNone(made)
        self.assertEqual(os.path.getsize(made), 20480)
        subprocess.run(["cmp", made, stored], check=True)
        subprocess.run(["cmp", made, loaded], check=True)

        # A second create finds the file: create-new refuses it, the file stays as it was
        self.assertTrue(self.run_line("crypto_backup create").endswith(NOT_CREATED))
        with open(self.card_file(), "rb") as f:
            self.assertEqual(f.read(), self.store())

        verified = GREEN + b"Data verification successful to " + PATH + b"\r\n" + RESET
        self.assertTrue(self.run_line("crypto_backup verify").endswith(
            READ_DONE + verified + b"RET: 0\r\n"))
        self.assertEqual(b("coproc backup fill 8"), "ok")
        self.assertTrue(self.run_line("crypto_backup verify").endswith(
            RED + b"Error: Data verification failed to " + PATH + b"\r\n" + RESET + b"RET: 1\r\n"))

        # Restore after a wipe brings the bytes back
        self.assertEqual(b("coproc backup wipe"), "ok")
        self.assertEqual(self.store(), b"\xff" * 20480)
        before = self.requests()
        out = self.run_line("crypto_backup restore")
        self.assertIn(b"\rProgress: 100%, write: 20480 bytes\r\n", out)
        self.assertTrue(out.endswith(GREEN + b"Data successfully restored to " + PATH + b"\r\n" +
                                     RESET + b"RET: 0\r\n"), out)
        with open(stored, "rb") as f:
            self.assertEqual(self.store(), f.read())
        self.assertNotEqual(before, self.requests())

        # Removed: gone from the card; removing again is no error; "yes" only warns
        removed = GREEN + b"File " + PATH + b" removed successfully\r\n" + RESET + b"RET: 0\r\n"
        self.assertTrue(self.run_line("crypto_backup remove yes").endswith(
            b"functioning properly.\r\n" + RESET + b"RET: 1\r\n"))
        self.assertIsNotNone(self.card_file())
        self.assertEqual(self.run_line("crypto_backup remove Yes"), removed)
        self.assertIsNone(self.card_file())
        self.assertEqual(self.run_line("crypto_backup remove Yes"), removed)

        # A repeated Read frame: the read fails, NwpDeinit is still sent, no file is written
        self.assertEqual(b("coproc backup fault repeat-read 5"), "ok")
        out = self.run_line("crypto_backup create")
        self.assertTrue(out.endswith(
            RED + b"Error: User data arrived out of order: offset 2560 where 3072 was due\r\n" +
            RESET), out)
        self.assertIsNone(self.card_file())

        # 10000 bytes only: the countdown over 15 s, then the error naming them
        self.assertEqual(b("coproc backup fault none"), "ok")
        self.assertEqual(b("coproc backup fault read-limit 10000"), "ok")
        out = self.run_line("crypto_backup create")
        for seconds in range(15, -1, -1):
            self.assertIn(b", timeout: %d s " % seconds, out)
        self.assertTrue(out.endswith(
            RED + b"Error: Failed to receive all data, received only 10000 bytes\r\n" + RESET),
            out)
        self.assertIsNone(self.card_file())

        # Nack on NwpInit: no further frame
        self.assertEqual(b("coproc backup fault none"), "ok")
        self.assertEqual(b("coproc backup fault nack nwp-init"), "ok")
        before = self.requests()
        self.assertEqual(self.run_line("crypto_backup restore"),
                         RED + b"Error: Failed to read data from " + PATH + b"\r\n" + RESET +
                         b"RET: 1\r\n")  # no file: the co-processor is not asked
        self.assertEqual(self.requests(), before)
        self.assertEqual(self.run_line("crypto_backup create"),
                         RED + b"Error: NWP initialization failed\r\n" + RESET)
        counts = dict(zip(*[iter(self.requests().split())] * 2))
        old = dict(zip(*[iter(before.split())] * 2))
        self.assertEqual({k: int(counts[k]) - int(old[k]) for k in counts},
                         {"read": 0, "write": 0, "nwp-init": 1, "nwp-deinit": 0, "wipe": 0})


if __name__ == "__main__":
    unittest.main()
