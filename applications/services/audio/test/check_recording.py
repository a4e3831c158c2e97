"""Checks a recording of the amplifier (the bench's "audio wav") against the sound files it played.

    check_recording.py plays WAV SND VOLUME [MARGIN]   the file at that volume, then silence
    check_recording.py cut WAV A B [MARGIN]            A from its start, cut by B from B's first
                                                       sample, then silence
    check_recording.py silent WAV                      nothing played

Every recording must be a mono 16-bit PCM WAV file at 44,642 frames a second (a silent one at
any rate), read alike by
Python's wave module and by sox (its header through "sox --i", its samples converted to raw).
"Then silence" means: after the sound only zeros, and the output stopped at the second half
event after the end of the file: max(2, ceil(samples / 2048)) x 2048 samples in all, less what
the block's FIFO (8 words) held when it was stopped, plus at most MARGIN (default 64) played
while the service stopped the output. Exit status 0 when it
holds, 1 with the reason otherwise.
"""

import math
import struct
import subprocess
import sys
import wave

RATE = 44642
HALF = 2048
FIFO = 8  # words the block holds: sent by the DMA, not yet played, at the stop


def fail(message):
    print("check_recording: " + message)
    sys.exit(1)


def read_snd(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))


def sox_info(path, flag):
    return subprocess.run(["sox", "--i", flag, path], stdout=subprocess.PIPE, check=True
                          ).stdout.decode().strip()


def read_recording(path, rate=RATE):
    """The samples of the recording; its rate is checked unless `rate` is None."""
    with wave.open(path, "rb") as w:
        want = (1, 2, rate if rate is not None else w.getframerate())
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != want:
            fail("%s: %d channels, %d bytes, %d Hz; want 1, 2, %d" % (
                path, w.getnchannels(), w.getsampwidth(), w.getframerate(), want[2]))
        frames = w.readframes(w.getnframes())
    checks = [("-c", "1"), ("-b", "16"), ("-e", "Signed Integer PCM")]
    if rate is not None:
        checks.append(("-r", str(rate)))
    for flag, want in checks:
        got = sox_info(path, flag)
        if got != want:
            fail("%s: sox --i %s gives %s, want %s" % (path, flag, got, want))
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                          "-"], stdout=subprocess.PIPE, check=True).stdout
    if raw != frames:
        fail("%s: sox and Python read different samples" % path)
    return list(struct.unpack("<%dh" % (len(frames) // 2), frames))


def scaled(samples, volume):
    """Each sample x volume, rounded to the nearest integer, halves away from zero (the
    service's float arithmetic: volume as a 32-bit float)."""
    v = struct.unpack("<f", struct.pack("<f", volume))[0]
    out = []
    for s in samples:
        x = struct.unpack("<f", struct.pack("<f", s * v))[0]
        out.append(int(math.copysign(math.floor(abs(x) + 0.5), x)))
    return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return None


def expect_sound_then_silence(rec, offset, sound, margin, label):
    got = rec[offset:offset + len(sound)]
    if len(got) < len(sound):
        fail("%s: %d samples recorded, the sound has %d" % (label, len(got), len(sound)))
    i = first_difference(got, sound)
    if i is not None:
        fail("%s: sample %d is %d, want %d" % (label, i, got[i], sound[i]))
    tail = rec[offset + len(sound):]
    loud = [i for i, s in enumerate(tail) if s != 0]
    if loud:
        at = loud[0]
        fail("%s: sample %d after the sound is %d, want silence (a repeat of %d?)" % (
            label, at, tail[at], sound[at] if at < len(sound) else 0))
    played = len(sound)
    total = max(2, math.ceil(played / HALF)) * HALF
    if not total - FIFO <= len(rec) - offset <= total + margin:
        fail("%s: %d samples from the start of the sound, want %d to %d (stopped at the "
             "second half event after its end)" % (label, len(rec) - offset, total - FIFO,
                                                   total + margin))


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    mode = argv[0]
    # A recording of nothing has no rate of its own
    rec = read_recording(argv[1], None if mode == "silent" else RATE)
    if mode == "plays":
        sound = scaled(read_snd(argv[2]), float(argv[3]))
        margin = int(argv[4]) if len(argv) > 4 else 64
        expect_sound_then_silence(rec, 0, sound, margin, "plays")
    elif mode == "cut":
        a, b = read_snd(argv[2]), read_snd(argv[3])
        margin = int(argv[4]) if len(argv) > 4 else 64
        k = first_difference(rec, a)
        if k is None or k < 2 * HALF:
            fail("cut: the recording follows A for %s samples, want more than a buffer" % k)
        if rec[k:k + 16] != b[:16]:
            fail("cut: at sample %d the recording leaves A, but not with B's first samples "
                 "(%s)" % (k, rec[k:k + 8]))
        expect_sound_then_silence(rec, k, b, margin, "cut")
    elif mode == "silent":
        if rec:
            fail("silent: %d samples recorded" % len(rec))
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv[1:])
