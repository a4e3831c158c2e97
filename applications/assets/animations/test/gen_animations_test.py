"""The animation generator: every file it writes is a valid ".anim" file whose size matches its
name and whose frames cover the ranges the firmware plays from it; the writer refuses what the
widget would refuse. Contact sheets of all files go to DOLV_TEST_OUTPUT for a person to look at."""

import os
import re
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import anim_file  # noqa: E402
import gen_animations  # noqa: E402

# The highest frame the firmware plays from each file (its ranges and frame callbacks)
HIGHEST_FRAME_PLAYED = {
    "wave_invitation_72x16.anim": 30,
    "switch_effect_transition_72x16.anim": 15,
    "hosizontal_mask_transition_72x16.anim": 29,
    "progress_bar_dolv_71x1.anim": 59,
    "progress_bar_rest_71x1.anim": 59,
    "finish_waiting_72x16.anim": 185,
    "dolv_waiting_72x16.anim": 185,
    "rest_waiting_72x16.anim": 185,
    "settings_front_13x13.anim": 67,
    "apps_menu_front_13x13.anim": 67,
    "start_menu_31x16.anim": 2 * (120 + 10) - 1,
}

# Files whose frame count is fixed: the desktop's overlay plays both halves of each
EXACT_FRAME_COUNT = {
    "/ext/apps_assets/desktop/animations/switch_effect_transition_72x16.anim": 16,
    "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim": 30,
}


def png(path, width, height, rgb_rows):
    raw = b"".join(b"\0" + bytes(row) for row in rgb_rows)
    chunk = lambda tag, data: (struct.pack(">I", len(data)) + tag + data +
                               struct.pack(">I", zlib.crc32(tag + data)))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def contact_sheet(path, data, zoom=3, columns=10):
    """Every frame of the file, enlarged, on a grey sheet in rows of `columns`."""
    _, bpp, w, h, count = anim_file.decode_header(data)
    rows_of_frames = (count + columns - 1) // columns
    sw, sh = columns * (w * zoom + 2), rows_of_frames * (h * zoom + 2)
    sheet = [bytearray([40, 40, 40] * sw) for _ in range(sh)]
    for n in range(count):
        frame = data[28 + n * w * h * bpp:28 + (n + 1) * w * h * bpp]
        ox, oy = (n % columns) * (w * zoom + 2), (n // columns) * (h * zoom + 2)
        for y in range(h * zoom):
            for x in range(w * zoom):
                p = ((y // zoom) * w + x // zoom) * bpp
                rgb = (frame[p + 2], frame[p + 1], frame[p]) if bpp == 3 else (frame[p],) * 3
                sheet[oy + y][3 * (ox + x):3 * (ox + x) + 3] = bytes(rgb)
    png(path, sw, sh, sheet)


class Generator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="dolv-anim-")
        argv = sys.argv
        sys.argv = ["gen_animations.py", "--out-dir", cls.out]
        try:
            assert gen_animations.main() == 0
        finally:
            sys.argv = argv

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def files(self):
        for card_path in gen_animations.ANIMATIONS:
            with open(os.path.join(self.out, card_path.lstrip("/")), "rb") as f:
                yield card_path, f.read()

    def test_every_file_is_valid_and_as_big_as_its_name_says(self):
        seen = set()
        for card_path, data in self.files():
            fps, bpp, w, h, count = anim_file.decode_header(data)
            name = os.path.basename(card_path)
            m = re.search(r"_(\d+)x(\d+)\.anim$", name)
            if m:
                self.assertEqual((w, h), (int(m.group(1)), int(m.group(2))), card_path)
            self.assertEqual(bpp, 3, "the front display's animations are RGB: " + card_path)
            self.assertGreater(fps, 0, card_path)
            if name in HIGHEST_FRAME_PLAYED:
                self.assertGreater(count, HIGHEST_FRAME_PLAYED[name], card_path)
                seen.add(name)
            # Not a blank file: some frame shows something
            self.assertTrue(any(data[28:]), card_path)
        self.assertEqual(seen, set(HIGHEST_FRAME_PLAYED))

    def test_the_desktop_overlay_files_have_their_frame_counts(self):
        counts = {card_path: anim_file.decode_header(data)[4] for card_path, data in self.files()}
        for card_path, count in EXACT_FRAME_COUNT.items():
            self.assertEqual(counts.get(card_path), count, card_path)

    def test_contact_sheets(self):
        folder = os.environ.get("DOLV_TEST_OUTPUT")
        if not folder:
            self.skipTest("DOLV_TEST_OUTPUT is not set")
        folder = os.path.join(folder, "animations")
        os.makedirs(folder, exist_ok=True)
        for card_path, data in self.files():
            sheet = os.path.join(folder, card_path.strip("/").replace("/", "_") + ".png")
            contact_sheet(sheet, data)
            self.assertGreater(os.path.getsize(sheet), 0)

    def test_the_writer_refuses_what_the_widget_refuses(self):
        frame = bytes(3 * 2 * 2)
        self.assertEqual(len(anim_file.encode(100, 3, 2, 2, [frame])), 28 + 12)
        for args in [(101, 3, 2, 2, [frame]),         # above 100 frames a second
                     (25, 2, 2, 2, [frame]),          # two bytes a pixel
                     (25, 3, 0, 2, [b""]),            # no width
                     (25, 3, 2, 2, []),               # no frames
                     (25, 3, 2, 2, [frame, frame[1:]])]:  # a short frame
            with self.assertRaises(ValueError, msg=str(args[:4])):
                anim_file.encode(*args)
        good = anim_file.encode(25, 1, 2, 2, [bytes(4)])
        for bad in (good + b"\0", good[:-1], good[:20]):
            with self.assertRaises(ValueError):
                anim_file.decode_header(bad)


if __name__ == "__main__":
    unittest.main()
