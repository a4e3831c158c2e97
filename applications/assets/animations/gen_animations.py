#!/usr/bin/env python3
"""Draws every ".anim" animation that the firmware plays from the card and writes each file at
its card path below an output folder (--out-dir), or lists the card paths (--list).

The pictures are computed here, frame by frame, from simple shapes, a 3 x 5 pixel letter set and
colour ramps; ANIMATIONS at the end gives each file's card path, size, frame rate and drawing.
Frame counts follow the frame ranges the firmware plays (noted at each entry)."""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "cmake"))
import anim_file  # noqa: E402
from generated_output import write_generated  # noqa: E402

# --- drawing ---------------------------------------------------------------------------------

WHITE = (255, 255, 255)
RED = (255, 36, 24)
GREEN = (32, 245, 98)
BLUE = (64, 150, 255)
YELLOW = (255, 200, 0)


def scale(colour, k):
    return tuple(c * k for c in colour)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def smooth(t):
    t = clamp01(t)
    return t * t * (3 - 2 * t)


class Canvas:
    """An RGB picture of floats 0 to 255; written out as blue, green, red bytes (or grey)."""

    def __init__(self, width, height, background=(0, 0, 0)):
        self.width, self.height = width, height
        self.px = [list(background) for _ in range(width * height)]

    def inside(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height

    def put(self, x, y, colour, alpha=1.0):
        x, y = int(x), int(y)
        if self.inside(x, y) and alpha > 0:
            p = self.px[y * self.width + x]
            for i in range(3):
                p[i] += (colour[i] - p[i]) * min(alpha, 1.0)

    def add(self, x, y, colour, k=1.0):
        x, y = int(x), int(y)
        if self.inside(x, y) and k > 0:
            p = self.px[y * self.width + x]
            for i in range(3):
                p[i] = min(255.0, p[i] + colour[i] * k)

    def rect(self, x, y, w, h, colour, alpha=1.0):
        for yy in range(int(y), int(y + h)):
            for xx in range(int(x), int(x + w)):
                self.put(xx, yy, colour, alpha)

    def frame(self, x, y, w, h, colour, alpha=1.0):
        for xx in range(x, x + w):
            self.put(xx, y, colour, alpha)
            self.put(xx, y + h - 1, colour, alpha)
        for yy in range(y + 1, y + h - 1):
            self.put(x, yy, colour, alpha)
            self.put(x + w - 1, yy, colour, alpha)

    def each(self, shade):
        """Sets every pixel to shade(x, y), a colour."""
        for y in range(self.height):
            for x in range(self.width):
                self.px[y * self.width + x] = list(shade(x, y))

    def text(self, s, x, y, colour, size=1, alpha=1.0):
        for ch in s:
            glyph = FONT[ch]
            for row, bits in enumerate(glyph):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + col * size, y + row * size, size, size, colour, alpha)
            x += 4 * size

    def to_bytes(self, bytes_per_pixel=3):
        out = bytearray()
        for r, g, b in self.px:
            r, g, b = (int(round(max(0.0, min(255.0, c)))) for c in (r, g, b))
            if bytes_per_pixel == 3:
                out += bytes((b, g, r))
            else:
                out.append((r * 77 + g * 150 + b * 29) >> 8)
        return bytes(out)


def text_width(s, size=1):
    return (4 * len(s) - 1) * size


FONT = {
    " ": ["000"] * 5,
    "A": ["010", "101", "111", "101", "101"],
    "C": ["011", "100", "100", "100", "011"],
    "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"],
    "K": ["101", "101", "110", "101", "101"],
    "L": ["100", "100", "100", "100", "111"],
    "M": ["101", "111", "111", "101", "101"],
    "O": ["010", "101", "101", "101", "010"],
    "P": ["110", "101", "110", "100", "100"],
    "R": ["110", "101", "110", "101", "101"],
    "S": ["011", "100", "010", "001", "110"],
    "T": ["111", "010", "010", "010", "010"],
    "U": ["101", "101", "101", "101", "111"],
    "V": ["101", "101", "101", "101", "010"],
    "W": ["101", "101", "111", "111", "101"],
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    "2": ["110", "001", "010", "100", "111"],
    "3": ["110", "001", "010", "001", "110"],
    "4": ["101", "101", "111", "001", "001"],
    "5": ["111", "100", "110", "001", "110"],
    "6": ["011", "100", "111", "101", "111"],
    "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"],
    "9": ["111", "101", "111", "001", "110"],
}

# --- the drawings: each returns the list of frames (Canvas) ----------------------------------


def wave(w, h, n, colour):
    """A glowing sine wave that travels in from the left and out to the right (added on top)."""
    frames = []
    for i in range(n):
        c = Canvas(w, h)
        centre = -12 + (w + 24) * i / (n - 1)
        for x in range(w):
            envelope = math.exp(-((x - centre) / 11.0) ** 2)
            y = h / 2 + math.sin(x * 0.35 - i * 0.5) * h / 4
            for yy in range(h):
                c.add(x, yy, colour, envelope * max(0.0, 1 - abs(yy - y) / 2.0))
        frames.append(c)
    return frames


def switch_effect(w, h):
    """Frames 0 to 7 a light bar running up, 8 to 15 running down, each with a fading trail."""
    frames = []
    for direction in (-1, 1):
        for i in range(8):
            c = Canvas(w, h)
            head = (h + 4) * (i + 1) / 8
            head = h - head if direction < 0 else head
            for y in range(h):
                behind = (y - head) * -direction  # distance behind the bar's head
                k = 1.0 if 0 <= behind < 1 else math.exp(-behind / 3) if behind >= 1 else 0.0
                for x in range(w):
                    c.add(x, y, WHITE, 0.8 * k)
            frames.append(c)
    return frames


def horizontal_mask(w, h):
    """A multiply mask: frames 0 to 14 open the picture from the top edge down, 15 to 29 from the
    bottom edge up (white shows, black hides)."""
    frames = []
    for from_top in (True, False):
        for i in range(15):
            edge = (h + 3) * (i + 1) / 15
            c = Canvas(w, h)
            c.each(lambda x, y: scale(WHITE, clamp01((edge - (y if from_top else h - 1 - y)) / 3)))
            frames.append(c)
    return frames


def oval_mask(w, h, n):
    """A multiply mask: an oval iris closes to black in the first half and opens again."""
    frames = []
    for i in range(n):
        t = i / (n - 1)
        r = abs(1 - 2 * t) * 1.15  # 1.15 .. 0 .. 1.15 of the half diagonal
        c = Canvas(w, h)

        def shade(x, y):
            d = math.hypot((x + 0.5 - w / 2) / (w / 2), (y + 0.5 - h / 2) / (h / 2))
            return scale(WHITE, clamp01((r - d) * 6))
        c.each(shade)
        frames.append(c)
    return frames


def skip(w, h, n):
    """Added on top: three chevrons sweep across to the right."""
    frames = []
    for i in range(n):
        c = Canvas(w, h)
        base = -20 + (w + 40) * i / (n - 1)
        for k in range(3):
            x0 = base - k * 8
            fade = 1.0 - 0.3 * k
            for y in range(h):
                dx = abs(y + 0.5 - h / 2) / 2
                for t in range(3):
                    c.add(x0 - dx - t, y, WHITE, fade * (1 - t / 3))
        frames.append(c)
    return frames


def select_flash(w, h, n, colour):
    """Added on top: a flash of the colour that fades while a ring spreads from the middle."""
    frames = []
    for i in range(n):
        t = i / (n - 1)
        c = Canvas(w, h)
        glow = (1 - t) ** 2 * 0.6
        ring = t * math.hypot(w, h) / 2

        def shade(x, y):
            d = math.hypot(x + 0.5 - w / 2, (y + 0.5 - h / 2) * 2)
            k = glow + (1 - t) * max(0.0, 1 - abs(d - ring) / 3)
            return scale(colour, min(1.0, k))
        c.each(shade)
        frames.append(c)
    return frames


def done_bars(w, h, n, colour):
    """Added on top: bars rise one after the other across the display and fade out."""
    frames = []
    bars = 9
    for i in range(n):
        t = i / (n - 1)
        c = Canvas(w, h)
        for b in range(bars):
            start = b / bars * 0.5
            k = clamp01((t - start) * 4)
            fade = 1 - clamp01((t - 0.6) / 0.4)
            top = h - round(h * smooth(k))
            x0 = b * w // bars
            c.rect(x0 + 1, top, w // bars - 2, h - top, scale(colour, fade), 1.0)
        frames.append(c)
    return frames


def progress_bar(w, h, n, colour):
    """The bar's colour ramp with a highlight that runs along it once over the frames."""
    frames = []
    for i in range(n):
        c = Canvas(w, h)
        pos = -8 + (w + 16) * i / (n - 1)

        def shade(x, y):
            base = scale(colour, 0.55 + 0.45 * x / (w - 1))
            return mix(base, WHITE, 0.6 * math.exp(-((x - pos) / 4.0) ** 2))
        c.each(shade)
        frames.append(c)
    return frames


def pulsing_label(w, h, n, text, colour, size=1, x=None):
    """A word that glows brighter and dimmer once over the frames (a seamless loop)."""
    frames = []
    tw = text_width(text, size)
    x = (w - tw) // 2 if x is None else x
    y = (h - 5 * size) // 2
    for i in range(n):
        c = Canvas(w, h)
        c.text(text, x, y, scale(colour, 0.8 + 0.2 * math.cos(2 * math.pi * i / n)), size)
        frames.append(c)
    return frames


def label_transition(w, h, n, text, colour, small_width):
    """The big word fades out while the small one fades in at the left, where the narrowed
    indicator keeps it."""
    frames = []
    for i in range(n):
        t = smooth(i / (n - 1))
        c = Canvas(w, h)
        c.text(text, (w - text_width(text, 2)) // 2, (h - 10) // 2, colour, 2, 1 - t)
        c.text(text, (small_width - text_width(text)) // 2, (h - 5) // 2, colour, 1, t)
        frames.append(c)
    return frames


def logo(w, h, n, text, colour, size):
    """The word appears from the left behind a bright edge, then settles."""
    frames = []
    tw = text_width(text, size)
    x0, y0 = (w - tw) // 2, (h - 5 * size) // 2
    for i in range(n):
        edge = x0 - 2 + (tw + 6) * smooth(i / (n * 0.7))
        c = Canvas(w, h)
        word = Canvas(w, h)
        word.text(text, x0, y0, colour, size)
        for y in range(h):
            for x in range(w):
                k = clamp01(edge - x)
                p = word.px[y * w + x]
                if any(p):
                    c.put(x, y, mix(WHITE, p, clamp01((edge - x) / 4)), k)
        frames.append(c)
    return frames


def menu(w, h, idle, transition, items, colour):
    """For each item its idle frames (the word, with arrows that breathe) and then the frames of
    the move to the next item (the words slide by)."""
    frames = []

    def draw(c, text, dy, alpha=1.0):
        c.text(text, (w - text_width(text)) // 2, (h - 5) // 2 + dy, colour, 1, alpha)

    for k, text in enumerate(items):
        for i in range(idle):
            c = Canvas(w, h)
            draw(c, text, 0)
            glow = 0.35 + 0.65 * (0.5 + 0.5 * math.cos(2 * math.pi * i / idle))
            cx = w // 2
            for d in range(2):  # little arrows above and below the word
                c.put(cx - d, 1 + d, WHITE, glow)
                c.put(cx + d, 1 + d, WHITE, glow)
                c.put(cx - d, h - 2 - d, WHITE, glow)
                c.put(cx + d, h - 2 - d, WHITE, glow)
            frames.append(c)
        following = items[(k + 1) % len(items)]
        for i in range(transition):
            t = smooth((i + 1) / transition)
            c = Canvas(w, h)
            step = round(t * 10) * (-1 if k % 2 == 0 else 1)
            draw(c, text, step, 1 - t)
            draw(c, following, step + (10 if k % 2 == 0 else -10), t)
            frames.append(c)
    return frames


def overview_background(w, h, n):
    """Two panels, warm on the left and cool on the right, that fade in and stay."""
    frames = []
    for i in range(n):
        k = smooth(i / (n * 0.5))
        c = Canvas(w, h)

        def shade(x, y):
            side = RED if x < w // 2 else GREEN
            edge = min(x, w - 1 - x, abs(x - w // 2 + 0.5) * 2) / (w / 2)
            return scale(side, k * 0.18 * (0.4 + 0.6 * (1 - y / h)) * (0.6 + 0.4 * edge))
        c.each(shade)
        frames.append(c)
    return frames


def waiting(w, h, colour):
    """Frames 0 to 179 a border that breathes twice (the loop), 180 to 185 the pressed look: the
    border lit fully and drawn one pixel in."""
    frames = []
    for i in range(180):
        c = Canvas(w, h)
        k = 0.3 + 0.7 * (0.5 - 0.5 * math.cos(2 * math.pi * i / 90))
        c.frame(0, 0, w, h, colour, k)
        c.frame(1, 1, w - 2, h - 2, colour, k * 0.35)
        frames.append(c)
    for i in range(6):
        c = Canvas(w, h)
        c.frame(1, 1, w - 2, h - 2, mix(colour, WHITE, 0.3 * (1 - i / 5)))
        c.frame(2, 2, w - 4, h - 4, colour, 0.35)
        frames.append(c)
    return frames


def pause_flash(w, h, n):
    """Added on top: a white glow from the edges that fades away."""
    frames = []
    for i in range(n):
        k = (1 - i / (n - 1)) ** 2
        c = Canvas(w, h)

        def shade(x, y):
            d = min(x, y, w - 1 - x, h - 1 - y)
            return scale(WHITE, k * math.exp(-d / 2.5))
        c.each(shade)
        frames.append(c)
    return frames


def gear_icon(size, colour):
    """Frames 0 to 59 a gear that grows in while it turns, 60 to 67 it shrinks away."""
    def draw(k, angle):
        c = Canvas(size, size)
        mid = (size - 1) / 2
        for y in range(size):
            for x in range(size):
                dx, dy = x - mid, y - mid
                r = math.hypot(dx, dy) / max(k, 0.01)
                a = math.atan2(dy, dx) - angle
                tooth = 0.5 + 0.5 * math.cos(8 * a)
                outer = 4.3 + 1.8 * (tooth > 0.5)
                if 1.6 < r <= outer:
                    c.put(x, y, colour, clamp01(outer - r + 0.5))
        return c
    frames = [draw(smooth(i / 40), math.pi * (1 - smooth(i / 59))) for i in range(60)]
    frames += [draw(1 - smooth((i + 1) / 8), -i * 0.2) for i in range(8)]
    return frames


def grid_icon(size, colour):
    """Frames 0 to 59 four tiles that pop in one after the other, 60 to 67 they fade out."""
    tiles = [(1, 1), (7, 1), (1, 7), (7, 7)]

    def draw(levels):
        c = Canvas(size, size)
        for (x, y), k in zip(tiles, levels):
            if k > 0:
                side = max(1, round(5 * k))
                off = (5 - side) // 2
                c.rect(x + off, y + off, side, side, colour, min(1.0, k))
        return c
    frames = [draw([smooth((i - 8 * t) / 12) for t in range(4)]) for i in range(60)]
    frames += [draw([1 - (i + 1) / 8] * 4) for i in range(8)]
    return frames


def keep_out(w, h, n):
    """Warning stripes running along the top and bottom rows around the words KEEP OUT."""
    frames = []
    for i in range(n):
        c = Canvas(w, h)
        for x in range(w):
            for y in (0, 1, h - 2, h - 1):
                if ((x + y + i * 8 // n) // 4) % 2 == 0:
                    c.put(x, y, YELLOW)
        c.text("KEEP OUT", (w - text_width("KEEP OUT")) // 2, (h - 5) // 2, YELLOW)
        frames.append(c)
    return frames


def turn_off(w, h, n):
    """The picture of a tube switching off: a white field shrinks to a line, the line to a dot,
    and the dot fades."""
    frames = []
    for i in range(n):
        t = i / (n - 1)
        c = Canvas(w, h)
        if t < 0.5:
            half = (h / 2) * (1 - smooth(t / 0.5)) + 0.5
            c.each(lambda x, y: scale(WHITE, clamp01(half - abs(y + 0.5 - h / 2) + 0.5)))
        elif t < 0.85:
            half = (w / 2) * (1 - smooth((t - 0.5) / 0.35)) + 1
            for x in range(w):
                c.put(x, h // 2, WHITE, clamp01(half - abs(x + 0.5 - w / 2) + 0.5))
        else:
            c.put(w // 2, h // 2, WHITE, 1 - (t - 0.85) / 0.15)
        frames.append(c)
    return frames


TEST_BAR_LEFT = 16
TEST_BAR_COLOURS = ((255, 0, 0), (0, 255, 0), (0, 0, 255))


def numbered_frames(w, h):
    """Each frame its own number in white at the left, and a bar two columns wide that steps to
    the right one place a frame, red, green and blue in turn, over the black rest: every frame
    differs from the others and is told by its bar's place alone, also from the matrix's text."""
    n = (w - TEST_BAR_LEFT) // 2
    frames = []
    for i in range(n):
        c = Canvas(w, h)
        c.text("%02d" % i, 1, (h - 10) // 2, WHITE, 2)
        c.rect(TEST_BAR_LEFT + 2 * i, 0, 2, h, TEST_BAR_COLOURS[i % 3])
        frames.append(c)
    return frames


# --- the files ---------------------------------------------------------------------------------

DOLV = "/ext/apps_assets/dolv/animations/"
CUSTOM = "/ext/apps_assets/custom/animations/"

# card path: (frames a second, bytes a pixel, drawing)
ANIMATIONS = {
    # The animated title card's bounce wave (its frame callback runs up to frame 30)
    "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim": (30, 3, lambda: wave(72, 16, 36, BLUE)),
    # The desktop's overlay: switch effect Up 0..7 and Down 8..15; mask Up 15..29, Down 0..14
    "/ext/apps_assets/desktop/animations/switch_effect_transition_72x16.anim": (30, 3, lambda: switch_effect(72, 16)),
    "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim": (30, 3, lambda: horizontal_mask(72, 16)),
    # The interval timer's transition masks
    DOLV + "transition_oval_72x16.anim": (30, 3, lambda: oval_mask(72, 16, 20)),
    DOLV + "transition_skip_72x16.anim": (30, 3, lambda: skip(72, 16, 15)),
    DOLV + "transition_select_72x16.anim": (30, 3, lambda: select_flash(72, 16, 30, WHITE)),
    DOLV + "transition_select_red_72x16.anim": (30, 3, lambda: select_flash(72, 16, 30, RED)),
    DOLV + "transition_select_green_72x16.anim": (30, 3, lambda: select_flash(72, 16, 30, GREEN)),
    DOLV + "transition_done_red_72x16.anim": (30, 3, lambda: done_bars(72, 16, 30, RED)),
    DOLV + "transition_done_green_72x16.anim": (30, 3, lambda: done_bars(72, 16, 30, GREEN)),
    DOLV + "transition_pause_72x16.anim": (30, 3, lambda: pause_flash(72, 16, 20)),
    # Progress bars: frames 0..59 play at every update
    DOLV + "progress_bar_dolv_71x1.anim": (30, 3, lambda: progress_bar(71, 1, 60, RED)),
    DOLV + "progress_bar_rest_71x1.anim": (30, 3, lambda: progress_bar(71, 1, 60, GREEN)),
    # The timer indicator's looping state labels and its transition from big to small
    DOLV + "dolv_label_40x14.anim": (30, 3, lambda: pulsing_label(40, 14, 30, "WORK", RED)),
    DOLV + "rest_label_40x14.anim": (30, 3, lambda: pulsing_label(40, 14, 30, "REST", GREEN)),
    DOLV + "dolv_label_70x14.anim": (30, 3, lambda: pulsing_label(70, 14, 30, "WORK", RED, 2)),
    DOLV + "rest_label_70x14.anim": (30, 3, lambda: pulsing_label(70, 14, 30, "REST", GREEN, 2)),
    DOLV + "dolv_label_transition_70x14.anim": (30, 3, lambda: label_transition(70, 14, 20, "WORK", RED, 40)),
    # Start screen: the logo (once) and the menu of two items, 120 idle and 10 moving frames each
    DOLV + "start_logo_41x16.anim": (30, 3, lambda: logo(41, 16, 30, "DOLV", RED, 2)),
    DOLV + "start_menu_31x16.anim": (30, 3, lambda: menu(31, 16, 120, 10, ["START", "SETUP"], WHITE)),
    DOLV + "overview_72x16.anim": (30, 3, lambda: overview_background(72, 16, 60)),
    # Next screen, by state: frames 0..179 loop, 180..185 the pressed look
    DOLV + "finish_waiting_72x16.anim": (30, 3, lambda: waiting(72, 16, BLUE)),
    DOLV + "dolv_waiting_72x16.anim": (30, 3, lambda: waiting(72, 16, RED)),
    DOLV + "rest_waiting_72x16.anim": (30, 3, lambda: waiting(72, 16, GREEN)),
    # Title card icons: Enter 0..59, Exit 60..67, None frame 59
    "/ext/apps_assets/settings/animations/settings_front_13x13.anim": (30, 3, lambda: gear_icon(13, WHITE)),
    "/ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim": (30, 3, lambda: grid_icon(13, WHITE)),
    # The custom status screen
    CUSTOM + "transition_select_72x16.anim": (30, 3, lambda: select_flash(72, 16, 30, YELLOW)),
    CUSTOM + "keepout_label_72x16.anim": (30, 3, lambda: keep_out(72, 16, 30)),
    CUSTOM + "custom_label_transition_70x14.anim": (30, 3, lambda: label_transition(70, 14, 20, "CSTM", YELLOW, 40)),
    CUSTOM + "start_logo_custom_41x16.anim": (30, 3, lambda: logo(41, 16, 30, "CSTM", YELLOW, 2)),
    CUSTOM + "start_menu_31x16.anim": (30, 3, lambda: menu(31, 16, 120, 10, ["START", "SETUP"], WHITE)),
    # Power-off screen (once)
    "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim": (30, 3, lambda: turn_off(72, 16, 30)),
    # The animation player's file when it is started without one: 28 numbered frames, 2.8 s
    "/ext/animations/test.anim": (10, 3, lambda: numbered_frames(72, 16)),
}


class AnimationError(Exception):
    """An animation that the ".anim" writer refuses, named by its card path."""


def build(card_path):
    fps, bpp, draw = ANIMATIONS[card_path]
    frames = draw()
    w, h = frames[0].width, frames[0].height
    try:
        return anim_file.encode(fps, bpp, w, h, [f.to_bytes(bpp) for f in frames])
    except ValueError as error:
        raise AnimationError(f"{card_path}: {error}") from error


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--list", action="store_true", help="print the card paths, one a line")
    parser.add_argument("--out-dir", help="write each file at its card path below this folder")
    args = parser.parse_args(argv)
    if args.list:
        for path in ANIMATIONS:
            print(path)
        return 0
    if not args.out_dir:
        parser.error("--list or --out-dir is needed")
    status = 0
    for path in ANIMATIONS:
        target = os.path.join(args.out_dir, path.lstrip("/"))
        status |= write_generated("gen_animations", target, lambda: build(path), AnimationError)
    return status


if __name__ == "__main__":
    sys.exit(main())
