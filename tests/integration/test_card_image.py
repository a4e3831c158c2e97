"""The card image "card.img" as the real simulator keeps it: a new board's card is made under a
temporary name and put in place only when complete, so a simulator killed at any moment of that
set-up leaves no card or a whole one, and the next start makes or uses a whole one; a damaged
image is treated as the other state files (its name and what is wrong, status 1, set aside on
request), and one that cannot be opened stops the simulator and is left as it is."""

import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from test_card_assets import MANIFEST, manifest_entries
from test_state_folder import MARKER, SIM, STARTED, run_sim
from test_storage import STORAGE_ERROR, partitions

CARD_BYTES = 1 << 30


def card_files(image):
    """{path on "/ext": (size, inode)} of every file on the card's second partition, from the
    Sleuth Kit's listing."""
    start, _ = partitions(image)[1]
    listing = subprocess.run(["fls", "-f", "exfat", "-o", str(start), "-r", "-p", "-l", image],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True)
    files = {}
    for line in listing.stdout.decode().splitlines():
        kind, rest = line.split(" ", 1)
        inode, fields = rest.split(":\t", 1)
        fields = fields.split("\t")
        if kind == "r/r" and not fields[0].startswith("$"):
            files["/ext/" + fields[0]] = (int(fields[5]), inode.strip())
    return files


def card_complete(image):
    """None when the card holds every asset of the build's manifest at its size (the last one
    written also byte for byte), else what is missing; also when the image cannot be read as a
    card at all."""
    entries = manifest_entries(MANIFEST)
    try:
        on_card = card_files(image)
        last_path, last_file = entries[-1]
        start, _ = partitions(image)[1]
        last = subprocess.run(["icat", "-f", "exfat", "-o", str(start), image,
                               on_card[last_path][1]], stdout=subprocess.PIPE, check=True).stdout
    except (subprocess.CalledProcessError, ValueError, KeyError, IndexError, OSError) as e:
        return "not a whole card: %r" % e
    missing = [p for p, f in entries if on_card.get(p, (None,))[0] != os.path.getsize(f)]
    if missing:
        return "%d of %d assets missing or cut (%s, ...)" % (len(missing), len(entries), missing[0])
    with open(last_file, "rb") as f:
        if last != f.read():
            return "the last asset written differs: " + last_path
    return None


def wait_unlocked(state, timeout=20):
    """Waits until no process holds the state folder's lock (the firmware process of a killed
    supervisor ends with it)."""
    deadline = time.monotonic() + timeout
    with open(os.path.join(state, MARKER), "rb") as marker:
        while True:
            try:
                fcntl.flock(marker, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(marker, fcntl.LOCK_UN)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise AssertionError("the state folder stays locked after the kill")
                time.sleep(0.02)


class Base(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="dolv-card-image-")
        os.chmod(self.base, 0o755)
        self.state = os.path.join(self.base, "state")
        self.image = os.path.join(self.state, "card.img")

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def new_state(self):
        shutil.rmtree(self.state, ignore_errors=True)
        os.mkdir(self.state)
        with open(os.path.join(self.state, MARKER), "w"):
            pass


class KilledDuringTheCardsSetUp(Base):
    def start(self):
        return subprocess.Popen([SIM, "--state", self.state, "--console", "stdout",
                                 "--time", "virtual"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def set_up_window(self):
        """(start, end) in seconds from the start of a new board: from the moment its card image
        (or the temporary one) appears to the moment it holds all the blocks of the whole card.
        The kills are spread over this window."""
        self.new_state()
        began = time.monotonic()
        p = self.start()
        seen = []  # (time, blocks allocated to the image being made)
        try:
            while not select.select([p.stdout], [], [], 0)[0]:
                now = time.monotonic() - began
                self.assertLess(now, 60, "the firmware never printed")
                for path in (self.image + ".tmp", self.image):
                    try:
                        seen.append((now, os.stat(path).st_blocks))
                        break
                    except FileNotFoundError:
                        pass
                time.sleep(0.001)
        finally:
            p.kill()
            p.communicate()
            wait_unlocked(self.state)
        whole = os.stat(self.image).st_blocks
        self.assertTrue(seen, "no card image was seen being made")
        return seen[0][0], next(t for t, blocks in seen if blocks >= whole)

    def kill_at(self, at):
        """Kills a new board `at` seconds after its start, checks what the kill left and that
        the next start makes a whole card of it; returns whether the kill cut a set-up short."""
        self.new_state()
        p = self.start()
        time.sleep(at)
        p.send_signal(signal.SIGKILL)
        p.communicate()
        wait_unlocked(self.state)
        cut_short = os.path.exists(self.image + ".tmp")
        if os.path.exists(self.image):
            self.assertIsNone(card_complete(self.image), "the killed run left this card")
        # The next start makes a whole card (or keeps the whole one) and mounts it.
        code, out, err = run_sim(["--state", self.state])
        self.assertEqual(code, 0, err)
        self.assertIsNone(STORAGE_ERROR.search(out.decode(errors="replace")))
        self.assertIsNone(card_complete(self.image))
        self.assertEqual(sorted(n for n in os.listdir(self.state) if n.startswith("card")),
                         ["card.img"], "the temporary image is gone")
        return cut_short

    def test_a_kill_at_any_moment_leaves_no_card_or_a_whole_one(self):
        start, end = self.set_up_window()
        cut_short = 0  # kills that stopped a set-up half way
        # Before the set-up, through it (partitioning, formatting, copying the assets) and after
        for share in (-0.5, 0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95, 1.5):
            at = max(0.0, start + share * (end - start))
            with self.subTest(kill_at="%.0f%% of the set-up (%.0f ms)" % (100 * share, 1000 * at)):
                cut_short += self.kill_at(at)
        # On a loaded machine one window measured beforehand may not match the later starts:
        # further kills, each in a newly measured window, until one stops a set-up half way.
        for attempt in range(8):
            if cut_short:
                break
            start, end = self.set_up_window()
            at = start + (0.2 + 0.6 * attempt / 7) * (end - start)
            with self.subTest(again="%d (%.0f ms)" % (attempt, 1000 * at)):
                cut_short += self.kill_at(at)
        self.assertGreater(cut_short, 0, "no kill fell inside a set-up")


class DamagedCardImages(Base):
    def cases(self):
        def file_of(data):
            def make(path):
                with open(path, "wb") as f:
                    f.write(data)
            return make

        def sparse(size):
            def make(path):
                with open(path, "wb") as f:
                    f.truncate(size)
            return make

        return [
            # name, what is laid at card.img, the reason given
            ("empty", file_of(b""), r"it is empty"),
            ("not whole blocks", sparse((1 << 20) + 100),
             r"its 1048676 bytes are not a whole number of 512-byte blocks"),
            ("a few blocks", file_of(b"\0" * 4096),
             r"its 4096 bytes are less than the smallest card \(1 MiB\)"),
            ("a folder", lambda path: os.mkdir(path), r"it is a folder, not a card image file"),
        ]

    def snapshot(self, path):
        if os.path.isdir(path):
            return ("folder", sorted(os.listdir(path)))
        with open(path, "rb") as f:
            return ("file", f.read(1 << 21))

    def test_a_damaged_image_stops_the_simulator_with_its_name_and_is_left_as_it_was(self):
        for name, make, reason in self.cases():
            with self.subTest(name):
                self.new_state()
                make(self.image)
                before = self.snapshot(self.image)
                code, out, err = run_sim(["--state", self.state])
                self.assertEqual(code, 1, err)
                self.assertRegex(err, r"^dolv-sim: " + re.escape(self.image) + r" is damaged: " +
                                 reason)
                self.assertIn("--set-aside-damaged", err)
                self.assertNotIn("halted", err)
                self.assertNotIn("Startup complete", out.decode(errors="replace"))
                self.assertEqual(self.snapshot(self.image), before)
                self.assertFalse(os.path.exists(self.image + ".tmp"))

    def test_set_aside_keeps_the_damaged_image_and_starts_with_a_new_card(self):
        for name, make, reason in self.cases():
            with self.subTest(name):
                self.new_state()
                make(self.image)
                before = self.snapshot(self.image)
                code, out, err = run_sim(["--state", self.state, "--set-aside-damaged"])
                self.assertEqual(code, 0, err)
                self.assertRegex(err, r"card\.img is damaged: " + reason +
                                 r"; kept aside as .*card\.img\.damaged, starting fresh")
                self.assertEqual(self.snapshot(self.image + ".damaged"), before)
                self.assertIsNone(STORAGE_ERROR.search(out.decode(errors="replace")))
                self.assertEqual(os.path.getsize(self.image), CARD_BYTES)

    def test_an_image_that_cannot_be_opened_stops_the_simulator_and_is_kept(self):
        self.new_state()
        with open(self.image, "wb") as f:
            f.truncate(4 << 20)
        os.chmod(self.image, 0)
        prefix = ()
        if os.geteuid() == 0:
            # Root opens anything: run the simulator as an ordinary user on a folder of its own.
            for path in (self.state, os.path.join(self.state, MARKER)):
                os.chown(path, 65534, 65534)
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        for options in ([], ["--set-aside-damaged"]):
            with self.subTest(options=options):
                code, out, err = run_sim(["--state", self.state] + options, prefix=prefix)
                self.assertEqual(code, 1, err)
                self.assertRegex(err, r"^dolv-sim: cannot open the card image " +
                                 re.escape(self.image) + r": Permission denied \(left as it is\)")
                self.assertEqual(os.path.getsize(self.image), 4 << 20)
                self.assertFalse(os.path.exists(self.image + ".damaged"))


if __name__ == "__main__":
    unittest.main()
