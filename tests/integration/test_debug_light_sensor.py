"""The debug application LightSensorTest on the real simulator (see debug_board.py): its five
labels read off the back display (the glyphs learnt from texts the test knows: the sensor's raw
counts, which the bench reads as the driver does), the counts and lux following the bench's
light while the level stays the one the light sensor's hub last reported."""

import re
import time
import unittest

from debug_board import STATUS_COLUMN, DebugAppsTest, DebugBoard, GlyphBook

LEVEL = re.compile(r"\[LightSensor\] Light level changed: (\d+) -> (\d+)\r\n")


class DebugLightSensor(DebugAppsTest):
    def counts(self, board):
        data0, data1 = re.fullmatch(r"ok data0 (\d+) data1 (\d+)", board.bench("light")).groups()
        return int(data0), int(data1)

    def learn_digits(self, board, book):
        """Shows lights until the raw counts' lines have shown every digit: each screen whose
        counts the bench read the same before and after it teaches their glyphs."""
        seen = set()
        for lux in (0, 1234, 5678, 90123, 45678, 777, 31415, 92653, 58979, 100000):
            self.assertEqual(board.bench("light %d" % lux), "ok")
            deadline = time.monotonic() + 30
            while True:
                before = self.counts(board)
                back = board.pictures()[1]
                time.sleep(0.05)
                if self.counts(board) == before and board.pictures()[1] == back and \
                        len(book.bands(back)) == 5 and (lux == 0 or before != (0, 0)):
                    break
                self.assertLess(time.monotonic(), deadline, "the counts never settled")
                time.sleep(0.1)
            level = None if seen else "Light level: 0"
            book.learn(back, ["600nm: %d" % before[0], "840nm: %d" % before[1], None, None,
                              level])
            seen |= set("%d%d" % before)
            if len(seen) == 10:
                # The lux ("%.2f") have their point third from the end
                for band in book.bands(back)[2:4]:
                    self.assertLessEqual(len(band[-3]), 3, "a point")
                    self.assertEqual(book.texts.setdefault(band[-3], "."), ".")
                return
        self.fail("digits never shown: %s" % sorted(set("0123456789") - seen))

    def labels(self, board, book):
        """The numbers of the five labels as the back display shows them (what follows the
        colon), or None while one does not read whole."""
        texts = book.read(board.pictures()[1])
        found = [re.search(r":(\d+(?:\.\d\d)?)$", text) for text in texts]
        if len(found) != 5 or not all(found):
            return None
        values = [m.group(1) for m in found]
        if "." in values[0] + values[1] + values[4] or "." not in values[2] + values[3]:
            return None
        return (int(values[0]), int(values[1]), float(values[2]), float(values[3]),
                int(values[4]))

    def test_lux_follow_the_light_and_the_level_the_hub(self):
        with DebugBoard(self, time_mode="real") as board:
            self.assertEqual(board.bench("light 0"), "ok")
            board.sim.read_console(6)  # five dark readings: a mean of 0 and level 0
            board.start_app("LightSensorTest")
            book = GlyphBook(self, STATUS_COLUMN)
            self.learn_digits(board, book)

            # In the dark again, then a dim light below the first level: the lux follow it,
            # the level stays 0 and the hub reports nothing
            self.assertEqual(board.bench("light 0"), "ok")
            # (the level label follows the hub's report, which the app takes after the mean)
            board.until(lambda: self.labels(board, book),
                        lambda v: v and v[3] == 0 and v[4] == 0, 60)
            since = board.mark()
            self.assertEqual(board.bench("light 6"), "ok")
            shown = board.until(lambda: self.labels(board, book),
                                lambda v: v and 3 < v[2] < 9 and v[3] > 0, 30)
            self.assertEqual(shown[4], 0)
            self.assertEqual(self.counts(board)[0], shown[0])
            self.assertIsNone(LEVEL.search(board.text(since)))

            # A bright light: the level label takes each level the hub reports, never one it
            # has not reported yet, while the lux labels move between the reports
            since = board.mark()
            self.assertEqual(board.bench("light 3000"), "ok")
            samples = []
            deadline = time.monotonic() + 60
            while True:
                before = [int(m.group(2)) for m in LEVEL.finditer(board.text(since))]
                shown = self.labels(board, book)
                board.sim.read_console(0.02)
                after = [int(m.group(2)) for m in LEVEL.finditer(board.text(since))]
                if shown is not None:
                    samples.append((shown, before, after))
                    self.assertIn(shown[4], [0] + after, "a level the hub never reported")
                if shown and after and shown[2] > 1000 and shown[3] == shown[2] and \
                        shown[4] == after[-1]:
                    break  # five readings at 3000 lux make the mean, and its level is shown
                self.assertLess(time.monotonic(), deadline, samples[-5:])
                time.sleep(0.05)
            levels = [shown[4] for shown, _, _ in samples]
            self.assertEqual(levels, sorted(levels))
            # between two reports of the hub, the lux changed on a steady level
            self.assertTrue(any(a[0][4] == b[0][4] and a[0][2:4] != b[0][2:4] and a[2] == b[1]
                                for a, b in zip(samples, samples[1:])), samples)
            self.assertAlmostEqual(samples[-1][0][2], 3000, delta=900)  # the sensor's lux

            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)


if __name__ == "__main__":
    unittest.main()
