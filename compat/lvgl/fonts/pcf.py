"""Reads X11 PCF bitmap fonts (as Debian's xfonts packages install them, gzip-compressed)."""
import gzip
import struct

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_BYTE_MASK = 1 << 2
PCF_BIT_MASK = 1 << 3
PCF_COMPRESSED_METRICS = 0x100


class Glyph:
    """One glyph: its advance, bounding box relative to the pen on the base line, and rows of
    pixels (lists of 0/1, top row first)."""

    def __init__(self, advance, left, ascent, rows):
        self.advance = advance
        self.left = left  # x of the box's first column from the pen
        self.ascent = ascent  # rows of the box above the base line
        self.rows = rows

    @property
    def width(self):
        return len(self.rows[0]) if self.rows else 0

    @property
    def height(self):
        return len(self.rows)


class Font:
    def __init__(self):
        self.glyphs = {}  # code point -> Glyph
        self.ascent = 0
        self.descent = 0


def _read_table(data, offset):
    fmt = struct.unpack_from("<I", data, offset)[0]
    endian = ">" if fmt & PCF_BYTE_MASK else "<"
    return fmt, endian


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:4] != b"\x01fcp":
        raise ValueError(f"{path}: not a PCF font")
    (count,) = struct.unpack_from("<I", data, 4)
    tables = {}
    for i in range(count):
        t, fmt, size, off = struct.unpack_from("<IIII", data, 8 + 16 * i)
        tables[t] = off

    font = Font()
    acc = tables.get(PCF_BDF_ACCELERATORS, tables.get(PCF_ACCELERATORS))
    if acc is not None:
        fmt, e = _read_table(data, acc)
        font.ascent, font.descent = struct.unpack_from(e + "ii", data, acc + 4 + 8)

    off = tables[PCF_METRICS]
    fmt, e = _read_table(data, off)
    metrics = []
    if fmt & PCF_COMPRESSED_METRICS:
        (n,) = struct.unpack_from(e + "H", data, off + 4)
        p = off + 6
        for i in range(n):
            lsb, rsb, w, asc, desc = (b - 0x80 for b in data[p : p + 5])
            metrics.append((lsb, rsb, w, asc, desc))
            p += 5
    else:
        (n,) = struct.unpack_from(e + "I", data, off + 4)
        p = off + 8
        for i in range(n):
            lsb, rsb, w, asc, desc, _ = struct.unpack_from(e + "hhhhhH", data, p)
            metrics.append((lsb, rsb, w, asc, desc))
            p += 12

    off = tables[PCF_BITMAPS]
    fmt, e = _read_table(data, off)
    (n,) = struct.unpack_from(e + "I", data, off + 4)
    offsets = struct.unpack_from(e + f"{n}I", data, off + 8)
    sizes = struct.unpack_from(e + "4I", data, off + 8 + 4 * n)
    bits = data[off + 8 + 4 * n + 16 :]
    pad = 1 << (fmt & 3)
    unit = 1 << ((fmt >> 4) & 3)
    msbit = bool(fmt & PCF_BIT_MASK)
    msbyte = bool(fmt & PCF_BYTE_MASK)

    def row_bits(start, width):
        row = bytearray(bits[start : start + ((width + 7) // 8 + pad - 1) // pad * pad])
        if unit > 1 and msbyte != msbit:
            for k in range(0, len(row), unit):
                row[k : k + unit] = row[k : k + unit][::-1]
        out = []
        for x in range(width):
            b = row[x // 8]
            bit = (b >> (7 - x % 8)) & 1 if msbit else (b >> (x % 8)) & 1
            out.append(bit)
        return out

    glyph_rows = []
    for i, (lsb, rsb, w, asc, desc) in enumerate(metrics):
        width = rsb - lsb
        stride = ((width + 7) // 8 + pad - 1) // pad * pad
        rows = [row_bits(offsets[i] + r * stride, width) for r in range(asc + desc)]
        glyph_rows.append(Glyph(w, lsb, asc, rows))

    off = tables[PCF_BDF_ENCODINGS]
    fmt, e = _read_table(data, off)
    min2, max2, min1, max1, _default = struct.unpack_from(e + "hhhhh", data, off + 4)
    cols = max2 - min2 + 1
    count = cols * (max1 - min1 + 1)
    idx = struct.unpack_from(e + f"{count}H", data, off + 14)
    for k, g in enumerate(idx):
        if g == 0xFFFF:
            continue
        code = (min1 + k // cols) * 256 + min2 + k % cols
        font.glyphs[code] = glyph_rows[g]
    return font
