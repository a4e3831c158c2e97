"""A new board's card carries the build's card assets: every file of the build's manifest lies
at its card path on "/ext", byte for byte as the build made it (read back with the Sleuth Kit's
exFAT reader; the images with a header of their named size), the volume stays clean and the
firmware mounts it; a manifest that cannot be followed stops the simulator with a message that
names the problem and leaves no half-made card behind."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from simulator import Simulator
from test_storage import STARTED, STORAGE_ERROR, copy_sparse, partitions, tool

MANIFEST = os.environ["DOLV_CARD_ASSETS_MANIFEST"]


def manifest_entries(path):
    with open(path) as f:
        lines = f.read().splitlines()
    assert lines[0] == "dolv-card-assets 1", lines[0]
    return [tuple(line.split("\t", 1)) for line in lines[1:]]


def ext_files(image):
    """{path on "/ext": file bytes} of every file on the card's second partition."""
    start, _ = partitions(image)[1]
    listing = subprocess.run(["fls", "-f", "exfat", "-o", str(start), "-r", "-p", image],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True)
    files = {}
    for line in listing.stdout.decode().splitlines():
        kind, rest = line.split(" ", 1)
        inode, name = rest.split(":\t", 1)
        if kind == "r/r" and not name.startswith("$"):
            data = subprocess.run(["icat", "-f", "exfat", "-o", str(start), image, inode.strip()],
                                  stdout=subprocess.PIPE, check=True).stdout
            files["/ext/" + name] = data
    return files


class CardAssets(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-assets-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_a_new_boards_card_holds_every_asset_of_the_build(self):
        entries = manifest_entries(MANIFEST)
        paths = [card_path for card_path, _ in entries]
        # The animations and images the firmware names are among them
        for expected in ("/ext/apps_assets/gui/animations/wave_invitation_72x16.anim",
                         "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim",
                         "/ext/apps_assets/dolv/animations/progress_bar_dolv_71x1.anim",
                         "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim",
                         "/ext/apps_assets/status_bar/images/ble_6x8.bin",
                         "/ext/apps_assets/status_bar/images/battery_8x18.bin",
                         "/ext/apps_assets/dolv/images/header_dolv_39x16.bin",
                         "/ext/apps_assets/custom/images/start_12x12.bin",
                         "/ext/apps_assets/settings/images/locale_ru_ru_front_10x7.bin",
                         "/ext/apps_assets/apps_menu/images/apps_placeholder_back_98x44.bin",
                         "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin"):
            self.assertIn(expected, paths)
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED, timeout=60)
            sim.read_console(2.0)
            text = sim.console.decode(errors="replace")
            self.assertEqual(sim.stop(), 0)
            self.assertIsNone(STORAGE_ERROR.search(text), text)
            image = os.path.join(sim.state_dir, "card.img")
            on_card = ext_files(image)
            for card_path, build_file in entries:
                self.assertIn(card_path, on_card)
                with open(build_file, "rb") as f:
                    self.assertEqual(on_card[card_path], f.read(), card_path)
                size = re.search(r"/images/.*_(\d+)x(\d+)\.bin$", card_path)
                if size:  # an image of the graphics library's format, as large as its name says
                    magic, _, _, w, h, _, _ = struct.unpack("<BBHHHHH", on_card[card_path][:12])
                    self.assertEqual((magic, w, h), (0x19, int(size[1]), int(size[2])), card_path)
            start, count = partitions(image)[1]
            ext = os.path.join(self.scratch, "ext.img")
            with open(ext, "wb") as f:
                f.truncate(count * 512)
            copy_sparse(image, start * 512, ext, 0, count * 512)
            code, out = tool("fsck.exfat", "-n", ext)
            self.assertEqual(code, 0, out)

    def test_a_manifest_that_cannot_be_followed_stops_the_simulator(self):
        asset = os.path.join(self.scratch, "a.anim")
        with open(asset, "wb") as f:
            f.write(b"x" * 1000)
        missing = os.path.join(self.scratch, "missing.anim")
        cases = [
            ("dolv-card-assets 1\n/ext/a/b.anim\t%s\n" % missing, "cannot read the card asset " + missing),
            ("dolv-card-assets 1\n/ext/ok.anim\t%s\n/other/x.anim\t%s\n" % (asset, asset),
             "line 3 of the card assets manifest"),
            ("dolv-card-assets 1\n/ext/../x.anim\t%s\n" % asset, "line 2 of the card assets manifest"),
            ("dolv-card-assets 1\n/ext/x.anim\t%s\n/ext/x.anim\t%s\n" % (asset, asset),
             "cannot create /ext/x.anim"),
            ("something else\n", "does not start with \"dolv-card-assets 1\""),
        ]
        for content, message in cases:
            with self.subTest(message=message):
                manifest = os.path.join(self.scratch, "manifest")
                with open(manifest, "w") as f:
                    f.write(content)
                with Simulator(time_mode="virtual", console="stdout",
                               extra_args=["--card-assets", manifest]) as sim:
                    sim.start(fresh=True)
                    self.assertEqual(sim.wait_exit(60), 1)
                    self.assertIn(message, sim.stderr_text())
                    self.assertFalse(os.path.exists(os.path.join(sim.state_dir, "card.img")))

    def test_none_gives_a_blank_card(self):
        with Simulator(time_mode="virtual", extra_args=["--card-assets", "none"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED, timeout=60)
            self.assertEqual(sim.stop(), 0)
            # Only what the services wrote themselves (their settings files)
            files = ext_files(os.path.join(sim.state_dir, "card.img"))
            self.assertEqual([p for p in files if not p.startswith("/ext/apps_data/")], [])


if __name__ == "__main__":
    unittest.main()
