"""The debug applications FrontDisplayTest and BackDisplayTest on the real simulator (see
debug_board.py): every pattern in every colour against a model of its drawing (the front's lit
colours on `matrix text`, its gradients' order on `matrix pixel`; the back's fixed patterns level
for level on `oled text`, the random ones by their pixels' count and levels), the labels (read
by their glyphs), the keys' edge cases, the matrix's supply switched off by a Long Start and on
again after the test, and a burst of 100 encoder steps that must not stop the GUI."""

import re
import time
import unittest

from debug_board import STATUS_COLUMN, DebugAppsTest, DebugBoard, GlyphBook

W, H = 72, 16
BW, BH = 160, 80
COLORS = [("Red", "R", (255, 0, 0)), ("Green", "G", (0, 255, 0)), ("Blue", "B", (0, 0, 255)),
          ("Yellow", "Y", (255, 255, 0)), ("Cyan", "C", (0, 255, 255)),
          ("Purple", "M", (255, 0, 255)), ("White", "W", (255, 255, 255))]
PATTERNS = ["Chess", "Horizontal Lines", "Vertical Lines", "Full Fill", "Rectangulars", "Cross",
            "Frame", "Gradient", "Gradient Low Brightness", "Animated Rectangulars Fill",
            "Animated Rectangulars Half Fill", "Animated Fill 10% Noise",
            "Animated Fill 25% Noise", "Animated Fill 50% Noise"]
BACK_PATTERNS = ["Fill", "Fill inverted", "Checker", "Gradient H", "Gradient V", "Gradient HR",
                 "Gradient VR", "Rand", "Rand Gr", "Rand Lines", "Rand Squares", "Tearing V",
                 "Tearing H"]
# The help's first line wraps in the back display's width
STATIC = ["Start/Ok - change", "pattern", "Encoder - change color"]


def line(points, x1, y1, x2, y2):
    """The canvas's one-pixel line, both ends included."""
    dx, dy = abs(x2 - x1), abs(y2 - y1)
    sx, sy = (1 if x2 > x1 else -1), (1 if y2 > y1 else -1)
    err, x, y = dx - dy, x1, y1
    while True:
        points.add((x, y))
        if (x, y) == (x2, y2):
            return
        e2 = 2 * err
        if e2 > -dy:
            err -= dy
            x += sx
        if e2 < dx:
            err += dx
            y += sy


def front_lit(pattern):
    """The pixels a fixed front pattern lights in its colour (None: not a fixed one)."""
    lit = set()
    if pattern == 0:
        lit = {(x, y) for x in range(W) for y in range(H) if (x // 4) % 2 == (y // 4) % 2}
    elif pattern == 1:
        lit = {(x, y) for x in range(W) for y in range(0, H, 2)}
    elif pattern == 2:
        lit = {(x, y) for x in range(0, W, 2) for y in range(H)}
    elif pattern == 3:
        lit = {(x, y) for x in range(W) for y in range(H)}
    elif pattern == 4:
        lit = {(x, y) for x in range(W) for y in range(H) if (x // 12) % 2 == 0}
    elif pattern == 5:
        line(lit, 0, 0, W - 1, H - 1)
        line(lit, 0, H - 1, W - 1, 0)
    elif pattern == 6:
        lit = {(x, y) for x in range(W) for y in range(H) if x in (0, W - 1) or y in (0, H - 1)}
    else:
        return None
    return lit


def gradient_values(pattern, channel):
    """The column values of a gradient (7 "Gradient", 8 "Gradient Low Brightness") in a colour
    channel of 255."""
    if pattern == 7:
        return [(channel * ((255 - (x * 255 // W)) & 0xFF)) & 0xFF for x in range(W)]
    return [x & 0xFF if channel else 0 for x in range(W)]


def text_of(rows, letter):
    """{(x, y)} lit in `letter`, and whether anything is lit in another one."""
    lit = {(x, y) for y, row in enumerate(rows) for x, ch in enumerate(row) if ch != "."}
    other = any(ch not in ".%s" % letter for row in rows for ch in row)
    return lit, other


def bars(lit):
    """The width of three equal full-height bars at x 0, 24 and 48 that `lit` is, else None."""
    for width in range(0, 24):
        if lit == {(x + start, y) for start in (0, 24, 48) for x in range(width)
                   for y in range(H)}:
            return width
    return None


def grey_level(index):
    return 15 - index  # 255 - 17 i shows as level 15 - i


def back_expected(pattern, k):
    """The levels of a fixed back pattern (rows of 160), or None."""
    rows = [[0] * BW for _ in range(BH)]
    g = grey_level(k)
    if pattern == 0:
        rows = [[g] * BW for _ in range(BH)]
    elif pattern == 1:
        rows = [[grey_level(15 - k)] * BW for _ in range(BH)]
    elif pattern == 2:
        for y in range(BH):
            for x in range(BW):
                if (x // 16 + y // 16) % 2 == 0:
                    rows[y][x] = g
    elif pattern in (3, 4, 5, 6):
        for i in range(16):
            if (pattern in (3, 4) and i >= k) or (pattern in (5, 6) and 15 - i > k):
                for y in range(BH):
                    for x in range(BW):
                        across = x * 16 // BW if pattern in (3, 5) else y * 16 // BH
                        if across == i:
                            rows[y][x] = grey_level(i)
    else:
        return None
    return ["".join("0123456789ABCDEF"[v] for v in row) for row in rows]


class DisplayBoard(DebugBoard):
    def front_pixels(self, y):
        """The grey levels (red, green, blue) of the LEDs of row y."""
        out = []
        for x in range(W):
            m = re.fullmatch(r"ok red (\d+) green (\d+) blue (\d+)",
                             self.bench("matrix pixel %d %d" % (x, y)))
            out.append(tuple(int(v) for v in m.groups()))
        return out

    def labels_show(self, book, lines, display="back", timeout=30):
        """Waits until the display's labels fit `lines` (see GlyphBook.fits), then learns them."""
        read = (lambda: self.pictures()[1]) if display == "back" else self.matrix
        deadline = time.monotonic() + timeout
        rows = read()
        while not book.fits(rows, lines) and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = read()
        book.learn(rows, lines)  # says what does not fit
        return rows


class DebugDisplayTests(DebugAppsTest):
    def check_front(self, board, pattern, color):
        name, letter, rgb = COLORS[color]
        lit = front_lit(pattern)
        if lit is not None:
            board.until(board.matrix, lambda rows: text_of(rows, letter) == (lit, False))
        elif pattern in (7, 8):
            # Column ramps: every row alike, each present channel rising to the right
            board.until(board.matrix, lambda rows: not text_of(rows, letter)[1] and
                        len(set(rows)) == 1 and rows[0][-1] == letter)
            top, bottom = board.front_pixels(0), board.front_pixels(H - 1)
            self.assertEqual(top, bottom)
            for c in range(3):
                levels = [p[c] for p in top]
                want = gradient_values(pattern, rgb[c])
                if not rgb[c]:
                    self.assertEqual(set(levels), {0})
                    continue
                # the LEDs' levels in the order of the values drawn (a ramp up to the right)
                by_value = [level for _, level in sorted(zip(want, levels))]
                self.assertEqual(by_value, sorted(by_value), "%s in %s" % (PATTERNS[pattern], name))
                self.assertEqual(want, sorted(want))
                self.assertGreater(levels[-1], levels[0])
        elif pattern in (9, 10):
            widths = set()

            def widths_seen(rows):
                lit, other = text_of(rows, letter)
                width = bars(lit)
                self.assertFalse(other)
                self.assertIsNotNone(width, rows)
                if pattern == 10:
                    self.assertEqual(width % 2, 0, "twice the frame, modulo 24")
                widths.add(width)
                return len(widths) >= 3  # the shared frame counter moves them

            board.until(board.matrix, widths_seen)
        else:
            share = {11: 0.10, 12: 0.25, 13: 0.50}[pattern]
            frames, last = [], None
            deadline = time.monotonic() + 60
            while len(frames) < 50:
                rows = board.matrix()
                if rows != last:
                    lit, other = text_of(rows, letter)
                    self.assertFalse(other)
                    frames.append(len(lit))
                    last = rows
                self.assertLess(time.monotonic(), deadline)
            self.assertAlmostEqual(sum(frames) / len(frames) / (W * H), share, delta=0.02)

    def test_front_patterns_in_every_colour_and_the_keys(self):
        with DisplayBoard(self) as board:
            board.start_app("FrontDisplayTest")
            book = GlyphBook(self, STATUS_COLUMN)
            for color in range(len(COLORS)):
                for pattern in range(len(PATTERNS)):
                    board.labels_show(book, STATIC + ["Pattern: " + PATTERNS[pattern],
                                                      "Color: " + COLORS[color][0]])
                    self.check_front(board, pattern, color)
                    board.keys("button %s click" % ("ok" if pattern % 2 else "start"),
                               "Ok" if pattern % 2 else "Start")
                # fourteen steps came back to "Chess"
                board.labels_show(book, STATIC + ["Pattern: Chess", "Color: " + COLORS[color][0]])
                if color < len(COLORS) - 1:
                    board.keys("encoder -1", "Down")
            # Up from "White" goes back to "Red", and Up from "Red" to "White"
            board.keys("encoder +1", "Up")
            board.labels_show(book, STATIC + ["Pattern: Chess", "Color: Purple"])
            board.keys("encoder -1", "Down")
            board.keys("encoder -1", "Down")
            board.labels_show(book, STATIC + ["Pattern: Chess", "Color: Red"])
            board.keys("encoder +1", "Up")
            board.labels_show(book, STATIC + ["Pattern: Chess", "Color: White"])
            self.check_front(board, 0, 6)

            # A Long Start switches the matrix's supply off; the test draws on
            since = board.mark()
            self.assertEqual(board.bench("button start hold 1000"), "ok")
            board.wait(r"key: InputKeyStart type: InputTypeLong", since)
            board.until(lambda: board.bench("matrix"), lambda a: "supply off" in a)
            self.assertEqual(board.matrix(), ["." * W] * H)
            board.keys("button ok click", "Ok")
            board.labels_show(book, STATIC + ["Pattern: Horizontal Lines", "Color: White"])
            self.assertEqual(board.matrix(), ["." * W] * H)

            # A burst of 100 steps (more than the queue holds) and the test still answers
            self.burst(board)
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)
            # The supply is on again and the front display service runs the matrix again
            board.until(lambda: board.bench("matrix"),
                        lambda a: re.match(r"ok supply on power-good on chips on scan on", a))
            board.until(board.matrix, lambda rows: any(ch != "." for row in rows for ch in row))

    def check_back(self, board, pattern, k):
        want = back_expected(pattern, k)
        g = "%X" % grey_level(k)
        if want is not None:
            board.until(board.oled, lambda rows: rows == want)
            return
        seen = []

        def check(rows):
            lit = [(x, y, ch) for y, row in enumerate(rows) for x, ch in enumerate(row)
                   if ch != "0"]
            levels = {ch for _, _, ch in lit}
            # (a refresh that overtook a drawing shows rows of two: counts have some room)
            if pattern == 7:  # 1280 pixels at random, some on one place
                self.assertLessEqual(levels, {g})
                self.assertTrue(k == 15 or 1000 < len(lit) <= 1400, len(lit))
            elif pattern == 8:  # each below the grey's own level (black: any low byte)
                top = 255 - 17 * k
                allowed = {"%X" % v for v in range(16)} if top == 0 else \
                    {"%X" % (v >> 4) for v in range(top)}
                self.assertLessEqual(levels, allowed)
                self.assertLessEqual(len(lit), 1400)
            elif pattern == 9:  # 30 lines
                self.assertLessEqual(levels, {g})
                self.assertTrue(k == 15 or 30 <= len(lit) <= 2 * 30 * 161, len(lit))
            elif pattern == 10:  # 10 squares, sides below 20
                self.assertLessEqual(levels, {g})
                self.assertLessEqual(len(lit), 2 * 10 * 19 * 19)
            elif pattern == 11:  # a bar 10 wide stepping by 5, in most rows as drawn (a
                # refresh that overtook a drawing shows some rows, or part of one, from the
                # drawing before: the tearing this pattern shows)
                self.assertLessEqual(levels, {g})
                whole = 0
                for y in range(BH if k < 15 else 0):
                    xs = [x for x, yy, _ in lit if yy == y]
                    starts = [x for x in xs if x - 1 not in xs]  # runs; one may wrap round
                    self.assertTrue(xs and len(xs) <= 15 and
                                    (len(starts) == 1 or (len(starts) == 2 and xs[0] == 0 and
                                                          xs[-1] == BW - 1)), (y, xs))
                    whole += xs == list(range(xs[0], min(xs[0] + 10, BW))) and xs[0] % 5 == 0
                self.assertTrue(k == 15 or whole >= BH // 2, whole)
            else:  # a bar 10 high stepping by 5: whole rows but one or two
                self.assertLessEqual(levels, {g})
                ys = sorted({y for _, y, _ in lit})
                rows_whole = [y for y in ys if sum(1 for _, yy, _ in lit if yy == y) == BW]
                self.assertTrue(k == 15 or (5 <= len(rows_whole) and len(ys) - len(rows_whole) <= 2
                                            and len(ys) <= 20), ys)
            seen.append(rows)
            if k == 15 and pattern != 8:
                return True  # black draws nothing to see
            return len(set(map(tuple, seen))) >= 3  # a new drawing each time

        board.until(board.oled, check)

    def test_back_patterns_in_every_grey_and_the_keys(self):
        with DisplayBoard(self) as board:
            board.start_app("BackDisplayTest")
            book = GlyphBook(self, W, pitch=5)
            percent = ["%.0f%%" % ((15 - k) * 6.6666665) for k in range(16)]
            self.assertEqual((percent[0], percent[1], percent[15]), ("100%", "93%", "0%"))
            board.labels_show(book, ["Color: 100%", "Pattern: Fill"], "front")
            # Down from the first grey: index 1, 93 %; Up twice: the black index 15, 0 %
            board.keys("encoder -1", "Down")
            board.labels_show(book, ["Color: 93%", "Pattern: Fill"], "front")
            board.keys("encoder +2", "Up", 2)
            board.labels_show(book, ["Color: 0%", "Pattern: Fill"], "front")
            self.check_back(board, 0, 15)
            board.keys("encoder -1", "Down")
            # A Long Start is not the test's: nothing changes
            since = board.mark()
            self.assertEqual(board.bench("button start hold 1000"), "ok")
            board.wait(r"key: InputKeyStart type: InputTypeLong", since)
            board.labels_show(book, ["Color: 100%", "Pattern: Fill"], "front")
            self.assertIn("supply on", board.bench("matrix"))

            for k in range(16):
                for pattern in range(len(BACK_PATTERNS)):
                    board.labels_show(book, ["Color: " + percent[k],
                                             "Pattern: " + BACK_PATTERNS[pattern]], "front")
                    self.check_back(board, pattern, k)
                    board.keys("button ok click", "Ok")
                if k < 15:
                    board.keys("encoder -1", "Down")

            self.burst(board)
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)

    def burst(self, board):
        """100 encoder steps at once, then the log quiet again (the input log itself may drop
        lines of so many keys)."""
        since = board.mark()
        self.assertEqual(board.bench("encoder +100"), "ok")
        board.wait(r"key: InputKeyUp type: InputTypeShort", since)
        board.sim.read_console(2)


if __name__ == "__main__":
    unittest.main()
