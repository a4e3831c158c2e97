#!/usr/bin/env python3
"""Writes a bitmap font of the graphics library (its "fmt_txt" format, one bit a pixel) as C++
source. FreeType (Debian's python3-freetype) reads the source font: a bitmap font (PCF, BDF) at
its own size, or an outline font rendered monochrome at a pixel size.

  gen_font.py --font FILE [--size PX] --name lv_font_x --line-height N --base-line N
              --chars 0x20-0x7E,0x401,0x410-0x44F [--patch FILE.bdf] [--kerning FILE] --out FILE.cpp

A patch is a BDF font of glyphs drawn here that take the place of the source font's glyphs of the
same characters (where the source draws one badly, such as a letter without its diacritic).

The line height and the base line (pixels from the line's bottom up to the base line; negative
when the base line lies below the line) are the font's own: every glyph's pixels must fall
inside the line they give, every character must be in the source, and every printable character
but the space must have pixels, or the generator stops naming the characters at fault.

Runs of consecutive characters become range cmaps; characters standing alone are gathered into
one sparse list. A kerning file holds lines "LEFT RIGHT PIXELS" (the two characters as
themselves or as U+XXXX), '#' starts a comment."""
import argparse
import os
import sys

import freetype

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "cmake"))
from generated_output import write_generated  # noqa: E402


class FontError(Exception):
    """A fault in the source font, the characters asked for or the kerning file."""


def fail(msg):
    raise FontError(msg)


def parse_chars(spec):
    out = []
    for part in spec.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a, b = part.split("-")
            out.extend(range(int(a, 0), int(b, 0) + 1))
        else:
            out.append(int(part, 0))
    return sorted(set(out))


def parse_char(tok):
    if tok.upper().startswith("U+"):
        return int(tok[2:], 16)
    if len(tok) != 1:
        raise ValueError(f"kerning: '{tok}' is not one character")
    return ord(tok)


def name_of(c):
    return f"'{chr(c)}'" if 0x20 < c < 0x7F else f"U+{c:04X}"


class Glyph:
    """A rendered glyph trimmed to its pixels: box size, offsets of the box's left column from
    the pen and of its bottom row from the base line, rows of 0/1, advance in 1/16 pixels."""

    def __init__(self, slot):
        bm = slot.bitmap
        if bm.pixel_mode != freetype.FT_PIXEL_MODE_MONO:
            fail(f"FreeType gave pixel mode {bm.pixel_mode}, not one bit a pixel")
        buf = bm.buffer
        rows = [[(buf[r * bm.pitch + x // 8] >> (7 - x % 8)) & 1 for x in range(bm.width)] for r in range(bm.rows)]
        self.adv_w = round(slot.advance.x * 16 / 64)
        ink = [r for r in range(len(rows)) if any(rows[r])]
        if not ink:
            self.w = self.h = self.ofs_x = self.ofs_y = 0
            self.rows = []
            return
        top, bottom = ink[0], ink[-1]
        cols = [x for x in range(bm.width) if any(r[x] for r in rows)]
        left, right = cols[0], cols[-1]
        self.rows = [r[left : right + 1] for r in rows[top : bottom + 1]]
        self.w = right - left + 1
        self.h = bottom - top + 1
        self.ofs_x = slot.bitmap_left + left
        # the first bitmap row lies bitmap_top - 1 rows above the base line
        self.ofs_y = slot.bitmap_top - 1 - bottom


def load_face(path, size):
    face = freetype.Face(path)
    if face.is_scalable:
        if not size:
            fail(f"{path} is an outline font: give --size")
        face.set_pixel_sizes(0, size)
    else:
        sizes = [s.height for s in face.available_sizes]
        pick = sizes.index(size) if size in sizes else 0 if not size else None
        if pick is None:
            fail(f"{path} has no {size} pixel size (it has {sizes})")
        face.select_size(pick)
    return face


def groups(codes):
    """Consecutive runs of at least three characters, and what is left over."""
    runs, rest = [], []
    i = 0
    while i < len(codes):
        j = i
        while j + 1 < len(codes) and codes[j + 1] == codes[j] + 1:
            j += 1
        if j - i + 1 >= 3:
            runs.append(codes[i : j + 1])
        else:
            rest.extend(codes[i : j + 1])
        i = j + 1
    return runs, rest


def generate(a):
    """The font's C++ source for the parsed arguments; FontError names what is at fault."""
    face = load_face(a.font, a.size)
    patch = load_face(a.patch, 0) if a.patch else None
    codes = parse_chars(a.chars)
    patched = [c for c in codes if patch is not None and patch.get_char_index(c) != 0]
    if patch is not None:
        unused = [c for c in patch.get_chars() if c[1] != 0 and c[0] not in codes]
        if unused:
            fail(f"{a.patch}: " + ", ".join(name_of(c) for c, _ in unused) + " not in --chars")
    missing = [c for c in codes if c not in patched and face.get_char_index(c) == 0]
    if missing:
        fail(f"{a.font} lacks " + ", ".join(name_of(c) for c in missing))

    glyphs = {}
    for c in codes:
        source = patch if c in patched else face
        source.load_glyph(source.get_char_index(c), freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO)
        glyphs[c] = Glyph(source.glyph)

    # the line: from base_line pixels below the base line up to line_height - base_line above it
    low, high = -a.base_line, a.line_height - a.base_line
    outside = [c for c, g in glyphs.items() if g.rows and (g.ofs_y < low or g.ofs_y + g.h > high)]
    if outside:
        fail(f"{a.font}: pixels outside the line of {a.line_height} with base line {a.base_line}: "
             + ", ".join(name_of(c) for c in outside))
    blank = [c for c, g in glyphs.items() if not g.rows and chr(c).isprintable() and not chr(c).isspace()]
    if blank:
        fail(f"{a.font}: no pixels in " + ", ".join(name_of(c) for c in blank))

    runs, rest = groups(codes)
    order = [c for r in runs for c in r] + rest  # glyph ids 1.. in cmap order
    gid = {c: i + 1 for i, c in enumerate(order)}

    bitmap = []
    dscs = ["    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0}, /* id 0: none */"]
    for c in order:
        g = glyphs[c]
        bits = [b for r in g.rows for b in r]
        index = len(bitmap)
        for k in range(0, len(bits), 8):
            chunk = bits[k : k + 8] + [0] * (8 - len(bits[k : k + 8]))
            bitmap.append(int("".join(map(str, chunk)), 2))
        label = chr(c) if 0x20 < c < 0x7F and chr(c) not in "\\*/" else f"U+{c:04X}"
        dscs.append(
            f"    {{.bitmap_index = {index}, .adv_w = {g.adv_w}, .box_w = {g.w}, .box_h = {g.h}, "
            f".ofs_x = {g.ofs_x}, .ofs_y = {g.ofs_y}}}, /* {label} */"
        )

    cmaps = []
    for r in runs:
        cmaps.append(
            f"    {{.range_start = {r[0]}, .range_length = {len(r)}, .glyph_id_start = {gid[r[0]]}, "
            ".unicode_list = nullptr, .glyph_id_ofs_list = nullptr, .list_length = 0, "
            ".type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},"
        )
    lists = ""
    if rest:
        base = rest[0]
        lists = "const uint16_t unicode_list[] = {" + ", ".join(str(c - base) for c in rest) + "};\n"
        cmaps.append(
            f"    {{.range_start = {base}, .range_length = {rest[-1] - base + 1}, "
            f".glyph_id_start = {gid[base]}, .unicode_list = unicode_list, .glyph_id_ofs_list = nullptr, "
            f".list_length = {len(rest)}, .type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY}},"
        )

    kern = ""
    kern_dsc = "nullptr"
    if a.kerning:
        pairs = []
        with open(a.kerning, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                line = line.split("#")[0].strip()
                if not line:
                    continue
                try:
                    left, right, px = line.split()
                    l, r, px = parse_char(left), parse_char(right), int(px)
                except ValueError as error:
                    fail(f"{a.kerning}:{n}: not LEFT RIGHT PIXELS ({error})")
                if l not in gid or r not in gid:
                    fail(f"{a.kerning}:{n}: character not in the font")
                pairs.append((gid[l], gid[r], px * 16))
        pairs.sort()
        size = 0 if len(order) < 256 else 1
        ctype = "uint8_t" if size == 0 else "uint16_t"
        kern = (
            f"const {ctype} kern_pair_glyph_ids[] = {{"
            + ", ".join(f"{l}, {r}" for l, r, _ in pairs)
            + "};\n"
            + "const int8_t kern_pair_values[] = {"
            + ", ".join(str(v) for _, _, v in pairs)
            + "};\n"
            + "const lv_font_fmt_txt_kern_pair_t kern_pairs = {.glyph_ids = kern_pair_glyph_ids, "
            f".values = kern_pair_values, .pair_cnt = {len(pairs)}, .glyph_ids_size = {size}}};\n"
        )
        kern_dsc = "&kern_pairs"

    source = os.path.basename(a.font) + (f" at {a.size} pixels" if face.is_scalable else "")
    if patched:
        source += " with " + ", ".join(name_of(c) for c in patched) + " of " + os.path.basename(a.patch)
    src = f"""// Generated by lib/lvgl_addons/fonts/gen_font.py from {source}: do not edit.
#include "lvgl_addons/fonts.h"

namespace {{

const uint8_t glyph_bitmap[] = {{
{", ".join(f"0x{b:02x}" for b in bitmap) or "0"}
}};

const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {{
{chr(10).join(dscs)}
}};

{lists}
const lv_font_fmt_txt_cmap_t cmaps[] = {{
{chr(10).join(cmaps)}
}};

{kern}
const lv_font_fmt_txt_dsc_t font_dsc = {{
    .glyph_bitmap = glyph_bitmap,
    .glyph_dsc = glyph_dsc,
    .cmaps = cmaps,
    .kern_dsc = {kern_dsc},
    .kern_scale = 16,
    .cmap_num = {len(cmaps)},
    .bpp = 1,
    .kern_classes = 0,
    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,
}};

}} // namespace

extern "C" const lv_font_t {a.name} = {{
    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,
    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,
    .line_height = {a.line_height},
    .base_line = {a.base_line},
    .subpx = LV_FONT_SUBPX_NONE,
    .underline_position = -1,
    .underline_thickness = 1,
    .dsc = &font_dsc,
    .fallback = nullptr,
    .user_data = nullptr,
}};
"""
    return src


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--font", required=True)
    ap.add_argument("--size", type=int, default=0)
    ap.add_argument("--name", required=True)
    ap.add_argument("--line-height", type=int, required=True)
    ap.add_argument("--base-line", type=int, required=True)
    ap.add_argument("--chars", required=True)
    ap.add_argument("--patch")
    ap.add_argument("--kerning")
    ap.add_argument("--out", required=True)
    a = ap.parse_args(argv)
    return write_generated("gen_font", a.out, lambda: generate(a), FontError)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
