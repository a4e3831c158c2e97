#!/usr/bin/env python3
"""Turns the built-in pictures (text files of this folder: "palette <char> <AARRGGBB>" lines,
then one line of characters per row) into graphics-library image descriptors in flash, named
I_<file name>: one bit a pixel with a two-colour palette (the library's I1 format: the palette's
colours blue, green, red, alpha, then the rows, most significant bit first, each row padded to
whole bytes)."""

import argparse
import os
import sys


def parse(path):
    palette, rows = {}, []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("# "):
                continue
            if line.startswith("palette "):
                _, char, argb = line.split()
                if len(char) != 1 or len(argb) != 8:
                    raise ValueError("%s:%d: palette <char> <AARRGGBB>" % (path, number))
                palette[char] = int(argb, 16)
                continue
            rows.append(line)
    if len(palette) != 2:
        raise ValueError("%s: a built-in picture has two palette colours" % path)
    if not rows or any(len(r) != len(rows[0]) for r in rows):
        raise ValueError("%s: the rows must all be as long as the first" % path)
    order = list(palette)  # first palette line is index 0
    for r, row in enumerate(rows):
        for c in row:
            if c not in palette:
                raise ValueError("%s: row %d uses %r, which is not in the palette" % (path, r, c))
    return [palette[c] for c in order], [[order.index(c) for c in row] for row in rows]


def encode_i1(palette, rows):
    data = bytearray()
    for argb in palette:
        a, r, g, b = (argb >> 24) & 255, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
        data += bytes((b, g, r, a))
    stride = (len(rows[0]) + 7) // 8
    for row in rows:
        line = bytearray(stride)
        for x, index in enumerate(row):
            if index:
                line[x // 8] |= 0x80 >> (x % 8)
        data += line
    return bytes(data), stride


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True, help="the C++ file to write")
    parser.add_argument("pictures", nargs="+")
    args = parser.parse_args()
    out = ["// Made by gen_builtin_icons.py from the pictures of applications/assets/icons.",
           '#include "assets_icons.h"', ""]
    for path in args.pictures:
        name = "I_" + os.path.splitext(os.path.basename(path))[0]
        palette, rows = parse(path)
        data, stride = encode_i1(palette, rows)
        out.append("static const uint8_t %s_data[%d] = {" % (name, len(data)))
        for i in range(0, len(data), 12):
            out.append("    " + " ".join("0x%02X," % b for b in data[i:i + 12]))
        out.append("};")
        out.append("const lv_image_dsc_t %s = {" % name)
        out.append("    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I1, .flags = 0,")
        out.append("               .w = %d, .h = %d, .stride = %d, .reserved_2 = 0}," % (len(rows[0]), len(rows), stride))
        out.append("    .data_size = sizeof %s_data," % name)
        out.append("    .data = %s_data," % name)
        out.append("    .reserved = nullptr,")
        out.append("};")
        out.append("")
    temporary = args.out + ".part"
    with open(temporary, "w") as f:
        f.write("\n".join(out))
    os.replace(temporary, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
