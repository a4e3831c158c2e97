#!/usr/bin/env python3
"""Writes the Lottie animations of the firmware and its tests.

  wave.json   the Lottie player's animation for the 72 x 16 front display: a row of dots
              rising and falling in a travelling wave, 60 frames at 30 per second (2 s). Its
              layer position is bound to the slot "wave_offset" and the dots' colour to the
              slot "wave_color", so that the player can move the wave and others recolour it.
  still.json  one frame (16 x 16): a dot on a square, for the still-picture path.
  wave_160x80.json  the same wave drawn for the 160 x 80 back display (the benchmark's).

Usage: gen_lottie_assets.py OUTPUT_DIR
"""

import json
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "cmake"))
from generated_output import write_generated  # noqa: E402


def static(value):
    return {"a": 0, "k": value}


def transform(position):
    return {
        "ty": "tr",
        "p": position,
        "a": static([0, 0]),
        "s": static([100, 100]),
        "r": static(0),
        "o": static(100),
    }


def layer_transform(position):
    return {
        "o": static(100),
        "r": static(0),
        "p": position,
        "a": static([0, 0, 0]),
        "s": static([100, 100, 100]),
    }


def ellipse(diameter):
    return {"ty": "el", "p": static([0, 0]), "s": static([diameter, diameter])}


def rect(w, h):
    return {"ty": "rc", "p": static([0, 0]), "s": static([w, h]), "r": static(0)}


def fill(color, sid=None):
    c = static(color)
    if sid:
        c["sid"] = sid
    return {"ty": "fl", "c": c, "o": static(100), "r": 1}


def keyframes(points):
    """Linear keyframes through (time, value) points; the last one ends the animation."""
    ease = {"i": {"x": [1], "y": [1]}, "o": {"x": [0], "y": [0]}}
    out = []
    for (t, v), (_, nxt) in zip(points, points[1:]):
        out.append(dict({"t": t, "s": v, "e": nxt}, **ease))
    out.append({"t": points[-1][0], "s": points[-1][1]})
    return {"a": 1, "k": out}


def animation(name, w, h, frames, fps, layers, slots):
    return {
        "v": "5.7.0",
        "nm": name,
        "fr": fps,
        "ip": 0,
        "op": frames,
        "w": w,
        "h": h,
        "ddd": 0,
        "assets": [],
        "slots": slots,
        "layers": layers,
    }


def shape_layer(name, frames, shapes, position):
    return {
        "ddd": 0,
        "ind": 1,
        "ty": 4,
        "nm": name,
        "sr": 1,
        "ks": layer_transform(position),
        "ao": 0,
        "shapes": shapes,
        "ip": 0,
        "op": frames,
        "st": 0,
        "bm": 0,
    }


def wave(w=72, h=16):
    frames, fps = 60, 30
    dots = []
    colour = [0.1, 0.75, 1.0, 1]
    scale = h / 16
    count = w // 8
    for i in range(count):
        x = (4 + 8 * i) * w / (8 * count)
        points = []
        for t in range(0, frames + 1, 5):
            y = h / 2 + 4.5 * scale * math.sin(2 * math.pi * t / frames - i * 0.7)
            points.append((t, [round(x, 3), round(y, 3)]))
        dots.append({"ty": "gr", "nm": f"dot {i}",
                     "it": [ellipse(6 * scale), fill(colour, "wave_color"), transform(keyframes(points))]})
    offset = static([0, 0, 0])
    offset["sid"] = "wave_offset"
    slots = {"wave_offset": {"p": static([0, 0])}, "wave_color": {"p": static(colour)}}
    return animation("wave", w, h, frames, fps, [shape_layer("dots", frames, dots, offset)], slots)


def still():
    shapes = [
        {"ty": "gr", "nm": "dot", "it": [ellipse(8), fill([1, 0.6, 0, 1]), transform(static([8, 8]))]},
        {"ty": "gr", "nm": "square", "it": [rect(14, 14), fill([0.2, 0.2, 0.6, 1]), transform(static([8, 8]))]},
    ]
    return animation("still", 16, 16, 1, 30, [shape_layer("still", 1, shapes, static([0, 0, 0]))], {})


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    status = 0
    for name, make in (("wave.json", wave), ("still.json", still),
                       ("wave_160x80.json", lambda: wave(160, 80))):
        status |= write_generated("gen_lottie_assets", os.path.join(out, name),
                                  lambda: json.dumps(make(), separators=(",", ":")) + "\n",
                                  ValueError)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
