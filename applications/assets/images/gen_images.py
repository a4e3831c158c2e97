#!/usr/bin/env python3
"""Writes every ".bin" image that the firmware shows from the card, in the graphics library's
image format, at its card path below an output folder (--out-dir), or lists the card paths
(--list-paths) or the pictures they are made from (--list-sources).

Each picture is a text file of this folder (one folder per application): "palette <char>
<AARRGGBB>" lines give the colours, then one line of characters per pixel row, exactly as wide
and as high as the card file's name says (NAME_<width>x<height>.bin); lines starting with "# "
are comments. IMAGES at the end gives each file's card path, picture and display.

The colour format follows the display that shows the picture:
- front (the 72 x 16 RGB LED matrix, whose frames are RGB888): RGB888 when every pixel is
  opaque, else ARGB8888 (straight alpha), so that an icon lies on whatever is under it;
- back (the 160 x 80 OLED of 16 grey levels): the smallest indexed format that holds the
  palette (I1, I2, I4 or I8), grey colours with their alpha. The back theme recolours menu icons
  (grey, black on the selected item) and draws the others in their own colours, which an
  alpha-only format could not carry."""
from __future__ import annotations

import argparse
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "cmake"))
from generated_output import write_generated  # noqa: E402

# The library's image header and colour formats
HEADER_MAGIC = 0x19
CF_I1, CF_I2, CF_I4, CF_I8 = 0x07, 0x08, 0x09, 0x0A
CF_RGB888, CF_ARGB8888 = 0x0F, 0x10
INDEXED = [(2, CF_I1, 1), (4, CF_I2, 2), (16, CF_I4, 4), (256, CF_I8, 8)]

FRONT, BACK = "front", "back"
SIZE_IN_NAME = re.compile(r"_(\d+)x(\d+)\.bin\Z")


class ImageError(Exception):
    """A picture that cannot be made; the message names the file (and line)."""


class Picture:
    """A parsed text picture: its palette (char -> 0xAARRGGBB, in the order given) and its rows
    of characters."""

    def __init__(self, path: str, palette: dict[str, int], rows: list[str],
                 palette_lines: dict[str, int]):
        self.path, self.palette, self.rows = path, palette, rows
        self.palette_lines = palette_lines

    @property
    def width(self) -> int:
        return len(self.rows[0])

    @property
    def height(self) -> int:
        return len(self.rows)

    def argb(self, x: int, y: int) -> int:
        return self.palette[self.rows[y][x]]


def named_size(card_path: str) -> tuple[int, int]:
    m = SIZE_IN_NAME.search(card_path)
    if not m:
        raise ImageError(f"{card_path}: the name does not end in _<width>x<height>.bin")
    return int(m.group(1)), int(m.group(2))


def parse(path: str, width: int, height: int, shown: str | None = None) -> Picture:
    """Reads the picture at `path`, which must be `width` x `height` pixels; errors name the
    file as `shown` (default: the path) and the line."""
    shown = shown or path
    palette: dict[str, int] = {}
    palette_lines: dict[str, int] = {}
    rows: list[str] = []
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as error:
        raise ImageError(f"{shown}: cannot read the picture ({error.strerror})") from None
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        where = f"{shown}:{number}"
        if line.startswith("# "):  # rows hold no spaces, so a row never looks like this
            continue
        if line.startswith("palette ") or line == "palette":
            parts = line.split(" ")
            if len(parts) != 3 or len(parts[1]) != 1 or not re.fullmatch(r"[0-9A-Fa-f]{8}", parts[2]):
                raise ImageError(f"{where}: a palette line is \"palette <char> <AARRGGBB>\"")
            if rows:
                raise ImageError(f"{where}: palette line after the first row")
            if parts[1] in palette:
                raise ImageError(f"{where}: '{parts[1]}' is in the palette twice")
            palette[parts[1]] = int(parts[2], 16)
            palette_lines[parts[1]] = number
            continue
        if not line:
            raise ImageError(f"{where}: empty line among the rows")
        if len(line) != width:
            raise ImageError(f"{where}: a row of {len(line)} pixels, the picture is {width} wide")
        for char in line:
            if char not in palette:
                raise ImageError(f"{where}: '{char}' is not in the palette")
        rows.append(line)
        if len(rows) > height:
            raise ImageError(f"{where}: more than {height} rows, the picture is {height} high")
    if len(rows) != height:
        raise ImageError(f"{shown}: {len(rows)} rows, the picture is {height} high")
    return Picture(path, palette, rows, palette_lines)


def header(cf: int, width: int, height: int, stride: int) -> bytes:
    """The 12-byte header, little-endian: magic, colour format, flags (16 bits), width, height,
    stride (16 bits each), reserved (16 bits)."""
    return struct.pack("<BBHHHHH", HEADER_MAGIC, cf, 0, width, height, stride, 0)


def encode(picture: Picture, display: str, shown: str | None = None) -> bytes:
    """The ".bin" file of the picture for the display (FRONT or BACK)."""
    shown = shown or picture.path
    w, h = picture.width, picture.height
    if display == FRONT:
        opaque = all(picture.palette[c] >> 24 == 0xFF for row in picture.rows for c in row)
        cf, size = (CF_RGB888, 3) if opaque else (CF_ARGB8888, 4)
        data = bytearray(header(cf, w, h, w * size))
        for y in range(h):
            for x in range(w):
                argb = picture.argb(x, y)
                data += bytes((argb & 255, (argb >> 8) & 255, (argb >> 16) & 255))
                if size == 4:
                    data.append(argb >> 24)
        return bytes(data)
    if display != BACK:
        raise ImageError(f"{shown}: no display \"{display}\"")
    for char, argb in picture.palette.items():
        r, g, b = (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
        if not r == g == b:
            raise ImageError(f"{shown}:{picture.palette_lines[char]}: the back display shows grey"
                             f" only, '{char}' is {argb & 0xFFFFFF:06X}")
    order = list(picture.palette)
    for entries, cf, bpp in INDEXED:
        if len(order) <= entries:
            break
    else:
        raise ImageError(f"{shown}: more than 256 colours")
    stride = (w * bpp + 7) // 8
    data = bytearray(header(cf, w, h, stride))
    for index in range(entries):
        argb = picture.palette[order[index]] if index < len(order) else 0
        data += bytes((argb & 255, (argb >> 8) & 255, (argb >> 16) & 255, argb >> 24))
    for row in picture.rows:
        line = bytearray(stride)
        for x, char in enumerate(row):
            bit = x * bpp
            line[bit // 8] |= order.index(char) << (8 - bpp - bit % 8)
        data += line
    return bytes(data)


def make(card_path: str, source: str, display: str) -> bytes:
    width, height = named_size(card_path)
    return encode(parse(os.path.join(HERE, source), width, height, source), display, source)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--out-dir", help="the folder below which the card paths are written")
    what.add_argument("--list-paths", action="store_true", help="print the card paths")
    what.add_argument("--list-sources", action="store_true", help="print the pictures' files")
    args = parser.parse_args(argv)
    if args.list_paths or args.list_sources:
        seen = []
        for card_path, source, _ in IMAGES:
            item = card_path if args.list_paths else os.path.join(HERE, source)
            if item not in seen:
                seen.append(item)
        print("\n".join(seen))
        return 0
    failed = 0
    for card_path, source, display in IMAGES:
        output = os.path.join(args.out_dir, card_path.lstrip("/"))
        failed |= write_generated("gen_images", output,
                                  lambda c=card_path, s=source, d=display: make(c, s, d),
                                  ImageError)
    return failed


STATUS_BAR = "/ext/apps_assets/status_bar/images/"
DOLV = "/ext/apps_assets/dolv/images/"
CUSTOM = "/ext/apps_assets/custom/images/"
SETTINGS = "/ext/apps_assets/settings/images/"
APPS_MENU = "/ext/apps_assets/apps_menu/images/"
DEBUG = "/ext/apps_assets/debug/images/"

# Card path, picture (relative to this folder), display.
IMAGES = [
    # The status bar: a column of icons at the right edge of the back display
    (STATUS_BAR + "ble_6x8.bin", "status_bar/ble_6x8.txt", BACK),
    (STATUS_BAR + "wifi_8x8.bin", "status_bar/wifi_8x8.txt", BACK),
    (STATUS_BAR + "sound_on_8x8.bin", "status_bar/sound_on_8x8.txt", BACK),
    (STATUS_BAR + "sound_off_8x8.bin", "status_bar/sound_off_8x8.txt", BACK),
    (STATUS_BAR + "usb_8x12.bin", "status_bar/usb_8x12.txt", BACK),
    (STATUS_BAR + "battery_8x18.bin", "status_bar/battery_8x18.txt", BACK),
    (STATUS_BAR + "battery_charging_4x7.bin", "status_bar/battery_charging_4x7.txt", BACK),
    (STATUS_BAR + "battery_error_2x9.bin", "status_bar/battery_error_2x9.txt", BACK),
    # The interval timer: navigation bar, menus, timer card and overlays
    (DOLV + "header_dolv_39x16.bin", "dolv/header_dolv_39x16.txt", BACK),
    (DOLV + "start_12x12.bin", "dolv/start_12x12.txt", BACK),
    (DOLV + "setup_12x12.bin", "dolv/setup_12x12.txt", BACK),
    (DOLV + "timer_12x12.bin", "dolv/timer_12x12.txt", BACK),
    (DOLV + "theme_12x12.bin", "dolv/theme_12x12.txt", BACK),
    (DOLV + "timer_8x8.bin", "dolv/timer_8x8.txt", FRONT),
    (DOLV + "theme_8x8.bin", "dolv/theme_8x8.txt", FRONT),
    (DOLV + "rest_done_72x16.bin", "dolv/rest_done_72x16.txt", FRONT),
    (DOLV + "active_indicator_left_28x7.bin", "dolv/active_indicator_left_28x7.txt", BACK),
    (DOLV + "active_indicator_right_28x7.bin", "dolv/active_indicator_right_28x7.txt", BACK),
    (DOLV + "pause_5x5.bin", "dolv/pause_5x5.txt", FRONT),
    (DOLV + "tick_red_6x5.bin", "dolv/tick_red_6x5.txt", FRONT),
    # The custom status screen: its own header; its menus show the timer's pictures
    (CUSTOM + "header_custom_42x16.bin", "custom/header_custom_42x16.txt", BACK),
    (CUSTOM + "start_12x12.bin", "dolv/start_12x12.txt", BACK),
    (CUSTOM + "setup_12x12.bin", "dolv/setup_12x12.txt", BACK),
    (CUSTOM + "theme_12x12.bin", "dolv/theme_12x12.txt", BACK),
    (CUSTOM + "theme_8x8.bin", "dolv/theme_8x8.txt", FRONT),
    # Settings
    (SETTINGS + "settings_back_7x7.bin", "settings/settings_back_7x7.txt", BACK),
    (SETTINGS + "settings_back_18x18.bin", "settings/settings_back_18x18.txt", BACK),
    (SETTINGS + "locale_en_us_front_10x7.bin", "settings/locale_en_us_front_10x7.txt", FRONT),
    (SETTINGS + "locale_ru_ru_front_10x7.bin", "settings/locale_ru_ru_front_10x7.txt", FRONT),
    (SETTINGS + "sound_front_7x7.bin", "settings/sound_front_7x7.txt", FRONT),
    (SETTINGS + "sound_on_front_7x7.bin", "settings/sound_on_front_7x7.txt", FRONT),
    (SETTINGS + "sound_off_front_7x7.bin", "settings/sound_off_front_7x7.txt", FRONT),
    (SETTINGS + "brightness_front_7x7.bin", "settings/brightness_front_7x7.txt", FRONT),
    (SETTINGS + "language_front_7x7.bin", "settings/language_front_7x7.txt", FRONT),
    (SETTINGS + "debug_front_7x7.bin", "settings/debug_front_7x7.txt", FRONT),
    (SETTINGS + "sound_on_back_12x12.bin", "settings/sound_on_back_12x12.txt", BACK),
    (SETTINGS + "sound_off_back_12x12.bin", "settings/sound_off_back_12x12.txt", BACK),
    (SETTINGS + "brightness_back_12x12.bin", "settings/brightness_back_12x12.txt", BACK),
    (SETTINGS + "language_back_12x12.bin", "settings/language_back_12x12.txt", BACK),
    (SETTINGS + "debug_back_12x12.bin", "settings/debug_back_12x12.txt", BACK),
    # The applications menu
    (APPS_MENU + "apps_menu_back_7x7.bin", "apps_menu/apps_menu_back_7x7.txt", BACK),
    (APPS_MENU + "apps_menu_back_18x18.bin", "apps_menu/apps_menu_back_18x18.txt", BACK),
    (APPS_MENU + "apps_placeholder_front_49x16.bin", "apps_menu/apps_placeholder_front_49x16.txt", FRONT),
    (APPS_MENU + "apps_placeholder_back_98x44.bin", "apps_menu/apps_placeholder_back_98x44.txt", BACK),
    # The radio tests' picture on the front display
    (DEBUG + "lab_test_front_display_72x16.bin", "debug/lab_test_front_display_72x16.txt", FRONT),
]

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
