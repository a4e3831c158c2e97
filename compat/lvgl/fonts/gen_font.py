#!/usr/bin/env python3
"""Writes a bitmap font of the graphics library (its "fmt_txt" format, one bit a pixel) as C++
source, from an X11 PCF font of Debian's xfonts packages and an optional list of kerning pairs.

  gen_font.py --pcf FONT.pcf.gz --name lv_font_x --line-height N --base-line N
              --chars 0x20-0x7E,0x410-0x44F,0x221E [--kerning FILE] --out FILE.cpp

Runs of consecutive characters become range cmaps; characters standing alone after the last
run are gathered into one sparse list. A kerning file holds lines "LEFT RIGHT PIXELS" (the two
characters as themselves or as U+XXXX), '#' starts a comment."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcf  # noqa: E402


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


def trim(g):
    """The glyph's box without empty rows and columns at its edges."""
    rows = g.rows
    if not rows or not any(any(r) for r in rows):
        return 0, 0, 0, 0, []
    top = next(i for i, r in enumerate(rows) if any(r))
    bottom = max(i for i, r in enumerate(rows) if any(r))
    cols = range(len(rows[0]))
    left = next(x for x in cols if any(r[x] for r in rows))
    right = max(x for x in cols if any(r[x] for r in rows))
    body = [r[left : right + 1] for r in rows[top : bottom + 1]]
    ofs_x = g.left + left
    # the box's bottom row relative to the base line (negative below it)
    ofs_y = g.ascent - 1 - bottom
    return right - left + 1, bottom - top + 1, ofs_x, ofs_y, body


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pcf", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--line-height", type=int, required=True)
    ap.add_argument("--base-line", type=int, required=True)
    ap.add_argument("--chars", required=True)
    ap.add_argument("--kerning")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    font = pcf.load(a.pcf)
    codes = parse_chars(a.chars)
    missing = [c for c in codes if c not in font.glyphs]
    if missing:
        sys.exit(f"gen_font: {a.pcf} lacks " + ", ".join(f"U+{c:04X}" for c in missing))

    runs, rest = groups(codes)
    order = [c for r in runs for c in r] + rest  # glyph ids 1.. in cmap order
    gid = {c: i + 1 for i, c in enumerate(order)}

    bitmap = []
    dscs = ["    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0}, /* id 0: none */"]
    for c in order:
        w, h, ox, oy, body = trim(font.glyphs[c])
        bits = [b for r in body for b in r]
        index = len(bitmap)
        for k in range(0, len(bits), 8):
            chunk = bits[k : k + 8] + [0] * (8 - len(bits[k : k + 8]))
            bitmap.append(int("".join(map(str, chunk)), 2))
        adv = font.glyphs[c].advance * 16
        label = chr(c) if 0x20 < c < 0x7F and chr(c) not in "\\*/" else f"U+{c:04X}"
        dscs.append(
            f"    {{.bitmap_index = {index}, .adv_w = {adv}, .box_w = {w}, .box_h = {h}, "
            f".ofs_x = {ox}, .ofs_y = {oy}}}, /* {label} */"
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
        lists = "static const uint16_t unicode_list[] = {" + ", ".join(str(c - base) for c in rest) + "};\n"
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
                left, right, px = line.split()
                l, r = parse_char(left), parse_char(right)
                if l not in gid or r not in gid:
                    sys.exit(f"gen_font: {a.kerning}:{n}: character not in the font")
                pairs.append((gid[l], gid[r], int(px) * 16))
        pairs.sort()
        size = 0 if len(order) < 256 else 1
        ctype = "uint8_t" if size == 0 else "uint16_t"
        kern = (
            f"static const {ctype} kern_pair_glyph_ids[] = {{"
            + ", ".join(f"{l}, {r}" for l, r, _ in pairs)
            + "};\n"
            + "static const int8_t kern_pair_values[] = {"
            + ", ".join(str(v) for _, _, v in pairs)
            + "};\n"
            + "static const lv_font_fmt_txt_kern_pair_t kern_pairs = {.glyph_ids = kern_pair_glyph_ids, "
            f".values = kern_pair_values, .pair_cnt = {len(pairs)}, .glyph_ids_size = {size}}};\n"
        )
        kern_dsc = "&kern_pairs"

    src = f"""// Generated by compat/lvgl/fonts/gen_font.py from {os.path.basename(a.pcf)}: do not edit.
#include "lvgl.h"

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
    tmp = a.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(src)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
