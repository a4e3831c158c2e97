"""The card's sound files as the build made them: raw signed 16-bit little-endian mono samples at
44,100 a second (a whole number of samples), short, audible and never clipped, each ending in
silence; sox reads them as raw audio of that format and agrees with Python on what they hold."""

import array
import os
import subprocess
import sys
import unittest

SOX = sys.argv[1] if len(sys.argv) > 1 else "sox"
FILES = sys.argv[2:]
RAW = ["-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "1", "-L"]


def samples(path):
    data = array.array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data


def sox_stat(path):
    """sox's statistics of the raw file (its "stat" effect prints them on the standard error)."""
    out = subprocess.run([SOX] + RAW + [path, "-n", "stat"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=True).stderr.decode()
    stats = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            try:
                stats[key.strip()] = float(value.split()[0])
            except (ValueError, IndexError):
                pass
    return stats


class SoundFiles(unittest.TestCase):
    def test_every_file_is_raw_mono_16_bit_audio(self):
        self.assertTrue(FILES, "the build names its sound files")
        for path in FILES:
            with self.subTest(os.path.basename(path)):
                size = os.path.getsize(path)
                self.assertEqual(size % 2, 0, "a whole number of 16-bit samples")
                s = samples(path)
                seconds = len(s) / 44100
                self.assertGreater(seconds, 0.02)
                self.assertLess(seconds, 2.0, "a short sound")
                peak = max(abs(v) for v in s)
                self.assertGreater(peak, 3000, "audible")
                self.assertLess(peak, 32000, "not clipped")
                self.assertLess(max(abs(v) for v in s[-20:]), 600, "it fades out")
                stats = sox_stat(path)
                self.assertAlmostEqual(stats["Length (seconds)"], seconds, places=3)
                self.assertAlmostEqual(stats["Maximum amplitude"], max(s) / 32768, places=3)
                self.assertAlmostEqual(stats["Minimum amplitude"], min(s) / 32768, places=3)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
