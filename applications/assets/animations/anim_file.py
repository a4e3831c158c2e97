"""The ".anim" file: a header of seven little-endian u32 (magic 105, format version 0, frames a
second, bytes a pixel, width, height, frame count) and the frames back to back, each rows from
the top, pixels from the left; a pixel is one grey byte or three bytes blue, green, red."""

import struct

MAGIC = 105
FORMAT_VERSION = 0
HEADER = struct.Struct("<7I")
MAX_FPS = 100


def encode(fps, bytes_per_pixel, width, height, frames):
    """The file's bytes; every frame must hold width x height x bytes_per_pixel bytes."""
    if bytes_per_pixel not in (1, 3):
        raise ValueError("bytes per pixel must be 1 or 3, not %d" % bytes_per_pixel)
    if not 0 <= fps <= MAX_FPS:
        raise ValueError("fps must be 0 to %d, not %d" % (MAX_FPS, fps))
    if width <= 0 or height <= 0 or not frames:
        raise ValueError("an animation needs a size and at least one frame")
    frame_size = width * height * bytes_per_pixel
    out = bytearray(HEADER.pack(MAGIC, FORMAT_VERSION, fps, bytes_per_pixel, width, height,
                                len(frames)))
    for i, frame in enumerate(frames):
        if len(frame) != frame_size:
            raise ValueError("frame %d has %d bytes, not %d" % (i, len(frame), frame_size))
        out += frame
    return bytes(out)


def decode_header(data):
    """(fps, bytes_per_pixel, width, height, frame_count) of a file's bytes; ValueError when the
    header or the size is not that of a valid file."""
    if len(data) < HEADER.size:
        raise ValueError("shorter than the header")
    magic, version, fps, bpp, width, height, count = HEADER.unpack_from(data)
    if magic != MAGIC or version != FORMAT_VERSION:
        raise ValueError("magic %d, version %d" % (magic, version))
    if fps > MAX_FPS or bpp not in (1, 3) or 0 in (width, height, count):
        raise ValueError("fps %d, %d bytes a pixel, %d x %d, %d frames" % (fps, bpp, width, height,
                                                                          count))
    if len(data) != HEADER.size + bpp * width * height * count:
        raise ValueError("%d bytes, expected %d" % (len(data),
                                                    HEADER.size + bpp * width * height * count))
    return fps, bpp, width, height, count
