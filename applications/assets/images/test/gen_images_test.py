"""The image generator: every file it writes has the size its name says and a valid header in
the graphics library's ".bin" format, and its pixels read back as the picture drew them; a
picture with a bad row or colour is refused with its file and line, and leaves no older output
behind. A contact sheet of all images goes to DOLV_TEST_OUTPUT for a person to look at."""

import contextlib
import io
import os
import shutil
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "animations", "test"))
import gen_images  # noqa: E402
from gen_animations_test import png  # noqa: E402

FORMATS = {  # colour format: bits a pixel, palette entries
    0x07: (1, 2), 0x08: (2, 4), 0x09: (4, 16), 0x0A: (8, 256), 0x0F: (24, 0), 0x10: (32, 0)}
FRONT_FORMATS, BACK_FORMATS = {0x0F, 0x10}, {0x07, 0x08, 0x09, 0x0A}


def read_bin(data):
    """(colour format, width, height, rows of 0xAARRGGBB) of a ".bin" file, read as the format
    documents it; raises AssertionError on a bad header or size."""
    assert len(data) >= 12, "shorter than the header"
    magic, cf, flags, w, h, stride, reserved = struct.unpack("<BBHHHHH", data[:12])
    assert magic == 0x19 and flags == 0 and reserved == 0, (magic, flags, reserved)
    assert cf in FORMATS, "colour format 0x%02X" % cf
    bpp, entries = FORMATS[cf]
    assert w > 0 and h > 0 and stride == (w * bpp + 7) // 8, (w, h, stride)
    assert len(data) == 12 + 4 * entries + stride * h, "%d bytes" % len(data)
    palette = [struct.unpack("<I", data[12 + 4 * i:16 + 4 * i])[0] for i in range(entries)]
    body = data[12 + 4 * entries:]
    rows = []
    for y in range(h):
        row = body[y * stride:(y + 1) * stride]
        pixels = []
        for x in range(w):
            if entries:
                bit = x * bpp
                pixels.append(palette[(row[bit // 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1)])
            elif bpp == 24:
                b, g, r = row[3 * x:3 * x + 3]
                pixels.append(0xFF000000 | r << 16 | g << 8 | b)
            else:
                b, g, r, a = row[4 * x:4 * x + 4]
                pixels.append(a << 24 | r << 16 | g << 8 | b)
        rows.append(pixels)
    return cf, w, h, rows


def write_source(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class Generator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="dolv-images-")
        assert gen_images.main(["--out-dir", cls.out]) == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def images(self):
        for card_path, source, display in gen_images.IMAGES:
            with open(os.path.join(self.out, card_path.lstrip("/")), "rb") as f:
                yield card_path, source, display, f.read()

    def test_every_image_has_its_named_size_a_valid_header_and_its_pictures_pixels(self):
        for card_path, source, display, data in self.images():
            with self.subTest(card_path):
                self.assertTrue(card_path.startswith("/ext/apps_assets/"))
                cf, w, h, rows = read_bin(data)
                self.assertEqual((w, h), gen_images.named_size(card_path))
                self.assertIn(cf, FRONT_FORMATS if display == gen_images.FRONT else BACK_FORMATS)
                picture = gen_images.parse(os.path.join(gen_images.HERE, source), w, h)
                self.assertEqual(rows, [[picture.argb(x, y) for x in range(w)] for y in range(h)])
                visible = [p for row in rows for p in row if p >> 24]
                self.assertTrue(visible, "nothing to see")
                if display == gen_images.BACK:
                    for p in visible:
                        self.assertTrue((p >> 16) & 255 == (p >> 8) & 255 == p & 255, "%08X" % p)
                # opaque front pictures are RGB888, ones with transparency keep their alpha
                if display == gen_images.FRONT:
                    self.assertEqual(cf == 0x0F, all(p >> 24 == 255 for row in rows for p in row))

    def test_bad_pictures_are_refused_with_file_and_line(self):
        folder = tempfile.mkdtemp(prefix="dolv-images-bad-")
        self.addCleanup(shutil.rmtree, folder, True)
        head = "# a 3 x 2 picture\npalette . 00000000\npalette # FFFFFFFF\n"
        cases = [  # picture text, display, what the message holds
            (head + "###\n.#\n", "front", "bad.txt:5: a row of 2 pixels, the picture is 3 wide"),
            (head + "###\n.#x\n", "front", "bad.txt:5: 'x' is not in the palette"),
            (head + "###\n", "front", "bad.txt: 1 rows, the picture is 2 high"),
            (head + "###\n###\n###\n", "front", "bad.txt:6: more than 2 rows"),
            (head + "###\n\n###\n", "front", "bad.txt:5: empty line among the rows"),
            (head + "palette # FF000000\n###\n###\n", "front", "bad.txt:4: '#' is in the palette twice"),
            ("palette .. 00000000\n", "front", "bad.txt:1: a palette line is"),
            ("palette . 0000000\n", "front", "bad.txt:1: a palette line is"),
            (head + "###\npalette o FF00FF00\n...\n", "front", "bad.txt:5: palette line after the first row"),
            (head + "palette r FFFF0000\n#r#\n###\n", "back", "bad.txt:4: the back display shows grey only"),
        ]
        for text, display, message in cases:
            with self.subTest(message):
                path = write_source(folder, "bad.txt", text)
                with self.assertRaises(gen_images.ImageError) as caught:
                    gen_images.encode(gen_images.parse(path, 3, 2, "bad.txt"), display, "bad.txt")
                self.assertIn(message, str(caught.exception))

    def test_a_refused_picture_leaves_no_older_output(self):
        folder = tempfile.mkdtemp(prefix="dolv-images-stale-")
        self.addCleanup(shutil.rmtree, folder, True)
        source = write_source(folder, "dot_1x1.txt", "palette # FFFFFFFF\n#\n")
        card_path = "/ext/apps_assets/test/images/dot_1x1.bin"
        saved = gen_images.IMAGES
        gen_images.IMAGES = [(card_path, source, gen_images.FRONT)]
        self.addCleanup(setattr, gen_images, "IMAGES", saved)
        self.assertEqual(gen_images.main(["--out-dir", folder]), 0)
        output = os.path.join(folder, card_path.lstrip("/"))
        with open(output, "rb") as f:
            self.assertEqual(read_bin(f.read())[3], [[0xFFFFFFFF]])
        write_source(folder, "dot_1x1.txt", "palette # FFFFFFFF\n#?\n")
        told = io.StringIO()
        with contextlib.redirect_stderr(told):
            self.assertEqual(gen_images.main(["--out-dir", folder]), 1)
        self.assertIn("gen_images: error: %s:2: a row of 2 pixels" % source, told.getvalue())
        self.assertFalse(os.path.exists(output))

    def test_contact_sheet(self):
        """All images, four times enlarged, one row per application, on a grey checkerboard
        (transparency shows as the checkerboard)."""
        folder = os.environ.get("DOLV_TEST_OUTPUT")
        if not folder:
            self.skipTest("DOLV_TEST_OUTPUT is not set")
        zoom, margin = 4, 6
        groups = {}
        for card_path, _, _, data in self.images():
            groups.setdefault(card_path.split("/")[3], []).append(read_bin(data))
        lines = []  # (y, height, images)
        y = margin
        for images in groups.values():
            height = max(h for _, _, h, _ in images) * zoom
            lines.append((y, images))
            y += height + margin
        width = max(sum(w * zoom + margin for _, w, _, _ in images) + margin for _, images in lines)
        sheet = [bytearray((60, 60, 60) * width) for _ in range(y)]
        for top, images in lines:
            left = margin
            for _, w, h, rows in images:
                for yy in range(h * zoom):
                    for xx in range(w * zoom):
                        argb = rows[yy // zoom][xx // zoom]
                        under = 90 if ((xx // 4) + (yy // 4)) % 2 else 120
                        a = argb >> 24
                        rgb = [((argb >> s) & 255) * a // 255 + under * (255 - a) // 255 for s in (16, 8, 0)]
                        sheet[top + yy][3 * (left + xx):3 * (left + xx) + 3] = bytes(rgb)
                left += w * zoom + margin
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "card_images.png")
        png(path, width, y, sheet)
        self.assertGreater(os.path.getsize(path), 0)


if __name__ == "__main__":
    unittest.main()
