#!/usr/bin/env python3
"""The font generator on small BDF fonts written here: the glyph boxes and offsets it writes,
kerning pairs, glyphs of a patch font in place of the source's, and the faults it stops on (a
character missing from the source, pixels outside the line, a printable character without
pixels, kerning of a character not in the font, a patch glyph of a character not asked for).

  gen_font_test.py GEN_FONT.PY"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GEN = sys.argv.pop(1) if len(sys.argv) > 1 else None

# Glyphs drawn top row first, with the base line offset of their bottom row.
GOOD = {
    "A": ([".#.", "#.#", "###", "#.#"], 0),
    "B": (["##.", "###", "#.#", "###"], 0),
    "p": (["##.", "#.#", "##.", "#.."], -1),  # one row below the base line
    " ": (["."], 0),
}


def bdf(glyphs, ascent=4, descent=1):
    out = [
        "STARTFONT 2.1",
        "FONT -test-fixture-medium-r-normal--5-50-75-75-c-40-iso10646-1",
        "SIZE 5 75 75",
        "FONTBOUNDINGBOX 3 6 0 -1",
        "STARTPROPERTIES 2",
        f"FONT_ASCENT {ascent}",
        f"FONT_DESCENT {descent}",
        "ENDPROPERTIES",
        f"CHARS {len(glyphs)}",
    ]
    for ch, (rows, bottom) in glyphs.items():
        out += [f"STARTCHAR U{ord(ch):04X}", f"ENCODING {ord(ch)}", "SWIDTH 800 0", "DWIDTH 4 0",
                f"BBX {len(rows[0])} {len(rows)} 0 {bottom}", "BITMAP"]
        for r in rows:
            out.append(f"{sum(0x80 >> i for i, c in enumerate(r) if c == '#'):02X}")
        out.append("ENDCHAR")
    out.append("ENDFONT")
    return "\n".join(out) + "\n"


class GenFont(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_gen(self, glyphs, chars, line_height=5, base_line=1, kerning=None, patch=None):
        font = os.path.join(self.dir, "f.bdf")
        with open(font, "w") as f:
            f.write(bdf(glyphs))
        out = os.path.join(self.dir, "f.cpp")
        args = [sys.executable, GEN, "--font", font, "--name", "lv_font_fixture", "--line-height",
                str(line_height), "--base-line", str(base_line), "--chars", chars, "--out", out]
        if patch is not None:
            pfile = os.path.join(self.dir, "patch.bdf")
            with open(pfile, "w") as f:
                f.write(bdf(patch))
            args += ["--patch", pfile]
        if kerning is not None:
            kfile = os.path.join(self.dir, "f.kern")
            with open(kfile, "w", encoding="utf-8") as f:
                f.write(kerning)
            args += ["--kerning", kfile]
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 0:
            return r, None
        with open(out, encoding="utf-8") as f:
            return r, f.read()

    def glyph(self, src, label):
        m = re.search(r"\{\.bitmap_index = (\d+), \.adv_w = (\d+), \.box_w = (\d+), \.box_h = (\d+), "
                      r"\.ofs_x = (-?\d+), \.ofs_y = (-?\d+)\}, /\* " + re.escape(label) + r" \*/", src)
        self.assertIsNotNone(m, label)
        return tuple(int(v) for v in m.groups())

    def test_boxes_offsets_and_bitmaps(self):
        r, src = self.run_gen(GOOD, "0x20,0x41-0x42,0x70")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(".line_height = 5,", src)
        self.assertIn(".base_line = 1,", src)
        # index, advance in 1/16 px, box, offsets: 'A' stands on the base line, 'p' goes below
        self.assertEqual(self.glyph(src, "A")[1:], (64, 3, 4, 0, 0))
        self.assertEqual(self.glyph(src, "p")[1:], (64, 3, 4, 0, -1))
        self.assertEqual(self.glyph(src, "U+0020")[1:], (64, 0, 0, 0, 0))
        # 'A' packed: 010 101 111 101 -> 0101 0111 1101 (0000)
        first = re.search(r"glyph_bitmap\[\] = \{\n([^\n]*)", src).group(1)
        a_index = self.glyph(src, "A")[0]
        self.assertEqual(first.split(", ")[a_index : a_index + 2], ["0x57", "0xd0"])

    def test_kerning_pairs(self):
        r, src = self.run_gen(GOOD, "0x41-0x42", kerning="# pairs\nA B -1\nU+0042 A 2\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("kern_pair_glyph_ids[] = {1, 2, 2, 1}", src)
        self.assertIn("kern_pair_values[] = {-16, 32}", src)
        self.assertIn(".kern_dsc = &kern_pairs", src)

    def test_a_patch_glyph_takes_the_place_of_the_sources(self):
        # 'B' as the patch draws it (two rows), and 'C', which the source lacks
        patch = {"B": (["##", "##"], 0), "C": (["##", "#.", "##"], 0)}
        r, src = self.run_gen(GOOD, "0x41-0x43", patch=patch)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.glyph(src, "A")[1:], (64, 3, 4, 0, 0))
        self.assertEqual(self.glyph(src, "B")[1:], (64, 2, 2, 0, 0))
        self.assertEqual(self.glyph(src, "C")[1:], (64, 2, 3, 0, 0))
        self.assertIn("from f.bdf with 'B', 'C' of patch.bdf", src)
        r, _ = self.run_gen(GOOD, "0x41", patch=patch)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("patch.bdf: 'B', 'C' not in --chars", r.stderr)

    def test_faults_stop_the_build(self):
        blank = dict(GOOD, B=(["...", "..."], 0))
        tall = dict(GOOD, A=([".#.", "#.#", "###", "#.#", "#.#"], 0))  # five rows above the base line
        cases = [
            ("missing", GOOD, "0x41-0x43", None, "lacks 'C'"),
            ("outside the line", tall, "0x41-0x42", None, "pixels outside the line of 5 with base line 1: 'A'"),
            ("below the line", GOOD, "0x41,0x70", None, "outside the line"),  # base line 0 below
            ("no pixels", blank, "0x41-0x42", None, "no pixels in 'B'"),
            ("kerning", GOOD, "0x41-0x42", "A p -1\n", "character not in the font"),
            ("kerning line", GOOD, "0x41-0x42", "A B\nAB B 1\n", "f.kern:1: not LEFT RIGHT PIXELS"),
        ]
        for what, glyphs, chars, kern, message in cases:
            with self.subTest(what):
                base_line = 0 if what == "below the line" else 1
                r, _ = self.run_gen(glyphs, chars, base_line=base_line, kerning=kern)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "f.cpp")))


if __name__ == "__main__":
    unittest.main()
