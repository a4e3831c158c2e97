"""The debug applications AnimationPlayer and Lottie Player on the real simulator (see
debug_board.py), in real time: test.anim's numbered frames on the front matrix in order, at the
file's frame rate and looping; the load-error picture and text without the file; the Lottie wave
shifted down by every Short Up and back by a Short Down, its frames compared at the same point of
the animation; a slot the file does not have refused and logged; each application ended by a
Short Back and by the loader's stop at a switch move."""

import base64
import math
import os
import re
import struct
import time
import unittest

from debug_board import STARTED, DebugAppsTest, DebugBoard, build_folder, card_files
from tcp_shell import TcpShell
from test_bench import decode_png

TEST_ANIM = "/ext/animations/test.anim"
WAVE = "/ext/apps_assets/lottie_player/wave.json"
ANIM_LOGGED = r"\[%s\]\[AnimationPlayer\] %s\r\n"
OFFSET_LOGGED = r"\[D\]\[LottiePlayer\] Offset %s\r\n"
REFUSED = "Failed to override slot"


def colour_letter(red, green, blue):
    """The letter `matrix text` shows for an LED with these channels lit."""
    return ".RGYBMCW"[(red > 0) + 2 * (green > 0) + 4 * (blue > 0)]


def anim_frames_as_text(data):
    """Each frame of an RGB ".anim" file as the matrix's text shows it (one string a row)."""
    magic, _, fps, bpp, width, height, count = struct.unpack("<7I", data[:28])
    assert (magic, bpp) == (105, 3)
    size = width * height * 3
    frames = []
    for n in range(count):
        frame = data[28 + n * size:28 + (n + 1) * size]
        frames.append(["".join(colour_letter(*reversed(frame[(y * width + x) * 3:
                                                             (y * width + x + 1) * 3]))
                               for x in range(width)) for y in range(height)])
    return fps, frames


def front(board):
    """The front matrix as (16 rows of 72 (red, green, blue)), the eye's grey levels."""
    answer = board.bench("matrix png 1")
    board.test.assertTrue(answer.startswith("ok png "), answer[:80])
    width, height, rows = decode_png(base64.b64decode(answer[len("ok png "):]))
    return tuple(tuple(tuple(row[3 * x:3 * x + 3]) for x in range(width)) for row in rows)


def save_front(board, name):
    folder = os.environ.get("DOLV_TEST_OUTPUT")
    if folder:
        answer = board.bench("matrix png 8")
        os.makedirs(os.path.join(folder, "debug_apps"), exist_ok=True)
        with open(os.path.join(folder, "debug_apps", name + "-front.png"), "wb") as f:
            f.write(base64.b64decode(answer[len("ok png "):]))


# The wave: nine dots, each centred in its band of eight columns, rising and falling
DOTS, BAND = 9, 8


def wave_dots(picture):
    """The brightness-weighted height of each dot (its band's centroid row)."""
    heights = []
    for dot in range(DOTS):
        weight = moment = 0
        for y, row in enumerate(picture):
            for x in range(dot * BAND, (dot + 1) * BAND):
                w = sum(row[x])
                weight += w
                moment += w * y
        heights.append(moment / weight if weight else float("nan"))
    return heights


def wave_shape(heights):
    """The dots' heights about their mean: the point of the animation, whatever the offset."""
    mean = sum(heights) / len(heights)
    return [h - mean for h in heights], mean


def collect(board, seconds, least=20):
    """The distinct front pictures seen over `seconds` (longer, up to 4 times, until at least
    `least` were seen): {picture: (shape, mean height)}."""
    seen = {}
    start = time.monotonic()
    while time.monotonic() - start < seconds or (len(seen) < least and
                                                 time.monotonic() - start < 4 * seconds):
        picture = front(board)
        if picture not in seen:
            seen[picture] = wave_shape(wave_dots(picture))
    return seen


def same_points(base, other, tolerance=0.25):
    """Pairs (base picture, other picture) of the same point of the animation: the dots' shapes
    agree within `tolerance` rows (neighbouring frames differ by a row or more)."""
    pairs = []
    for picture, (shape, _) in other.items():
        distance, match = min((math.dist(shape, s), p) for p, (s, _) in base.items())
        if distance < tolerance:
            pairs.append((match, picture))
    return pairs


def settle(board, quiet_s=1.0, timeout=60):
    """Until the log has been silent for `quiet_s` (bounded)."""
    deadline = time.monotonic() + timeout
    length, since = board.mark(), time.monotonic()
    while time.monotonic() - since < quiet_s:
        board.test.assertLess(time.monotonic(), deadline, "the log never went quiet")
        time.sleep(0.1)
        if board.mark() != length:
            length, since = board.mark(), time.monotonic()


class DebugPlayers(DebugAppsTest):
    def shown(self, board, frames, seconds):
        """(time, frame index) of the matrix's text over `seconds`, each read matched against the
        file's frames; a read that is none of them (the first frame not drawn yet) is None."""
        seen = []
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            now = board.matrix()
            seen.append((time.monotonic(), frames.index(now) if now in frames else None))
        return seen

    def test_animation_player_plays_test_anim_in_order_at_its_rate_looping(self):
        with open(card_files()[TEST_ANIM[len("/ext"):]], "rb") as f:
            fps, frames = anim_frames_as_text(f.read())
        count = len(frames)
        self.assertEqual(len(set(map(tuple, frames))), count, "every frame differs")
        with DebugBoard(self, time_mode="real") as board:
            since = board.mark()
            board.start_app("AnimationPlayer")
            board.wait(ANIM_LOGGED % ("D", "Running animation " + re.escape(TEST_ANIM)), since)
            board.compare("animation-player", moving_front=True)  # "Running animation"
            board.until(board.matrix, lambda m: m in frames)
            save_front(board, "animation-player")
            seen = [(t, i) for t, i in self.shown(board, frames, 3 * count / fps) if i is not None]
            runs = [seen[0]]
            for t, i in seen[1:]:
                if i != runs[-1][1]:
                    runs.append((t, i))
            steps = [(b - a) % count for (_, a), (_, b) in zip(runs, runs[1:])]
            # In order, one frame after the other (a read may miss one on a busy host), looping
            self.assertTrue(all(1 <= s <= 3 for s in steps), steps)
            self.assertGreater(steps.count(1), 0.8 * len(steps), steps)
            self.assertTrue(any(b < a for (_, a), (_, b) in zip(runs, runs[1:])), "loops")
            self.assertEqual({i for _, i in seen}, set(range(count)), "every frame shows")
            # At the file's frame rate
            rate = sum(steps) / (runs[-1][0] - runs[1][0]) if len(runs) > 2 else 0
            self.assertLess(abs(rate - fps), 0.25 * fps, "%.2f frames a second" % rate)

            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)

    def test_animation_player_without_its_file_shows_the_load_error(self):
        with DebugBoard(self, without=(TEST_ANIM[len("/ext"):],)) as board:
            since = board.mark()
            board.start_app("AnimationPlayer")
            board.wait(ANIM_LOGGED % ("E", "Failed to load animation"), since)
            front_text, _ = board.compare("animation-player-failed")
            # The load-error picture: a magenta ring of 9 x 9 with a cross inside, at the top left
            error = ["".join("M" if y in (0, 8) or x in (0, 8) or
                             (2 <= x <= 6 and 2 <= y <= 6 and (x == y or x + y == 8)) else "."
                             for x in range(9)) for y in range(9)]
            self.assertEqual([row[:9] for row in front_text[:9]], error)
            self.assertEqual(set("".join(row[9:] for row in front_text[:9]) +
                                 "".join(front_text[9:])), {"."})
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)

    def test_the_loader_starts_either_player_with_a_file_and_stops_it_at_a_switch_move(self):
        """A file given to each; a Lottie file that is missing, and one without the slot."""
        # Three frames, red, green and blue, five a second
        colours = [(0, 0, 255), (0, 255, 0), (255, 0, 0)]  # blue, green, red bytes
        rgb = struct.pack("<7I", 105, 0, 5, 3, 72, 16, 3) + b"".join(bytes(c) * 72 * 16
                                                                     for c in colours)
        other = "/ext/test/rgb.anim"
        # A Lottie file without the slot "wave_offset"
        still = "/ext/test/still.json"
        with open(os.path.join(build_folder(), "applications", "services", "lottie", "assets",
                               "still.json"), "rb") as f:
            still_data = f.read()
        with DebugBoard(self, files=[(other, rgb), (still, still_data)], shell=True) as board:
            board.wait(r"\[CliSocketServer\] Started")
            with TcpShell.session("127.0.0.1", board.port) as shell:
                since = board.mark()
                self.assertEqual(shell.run("loader open AnimationPlayer " + other).strip(), b"")
                board.wait(STARTED % "AnimationPlayer", since)
                board.wait(ANIM_LOGGED % ("D", "Running animation " + re.escape(other)), since)
                board.compare("animation-player-argument", moving_front=True)
                _, frames = anim_frames_as_text(rgb)
                shown = set()
                board.until(board.matrix, lambda m: tuple(m) in map(tuple, frames) and
                            shown.add(tuple(m)) is None and len(shown) == 3)
                since = board.mark()
                self.assertEqual(board.bench("switch dolv"), "ok")
                board.wait(r"(?s)\[I\]\[Loader\] App returned: 0\r\n.*" + STARTED % "Dolv",
                           since)

                since = board.mark()
                self.assertEqual(shell.run('loader open "Lottie Player" /ext/no/such.json').strip(),
                                 b"")
                board.wait(STARTED % "Lottie Player", since)
                board.compare("lottie-player-missing")  # "Failed to load:" and the path
                # A file without the slot: each step is refused and logged
                since = board.mark()
                self.assertEqual(shell.run('loader open "Lottie Player" ' + still).strip(), b"")
                board.wait(r"(?s)App returned: 0\r\n.*" + STARTED % "Lottie Player", since)
                board.compare("lottie-player-still")  # its picture; "Playing animation:"
                for key, offset in (("+1", "0.200000"), ("+1", "0.400000"), ("-1", "0.200000")):
                    since = board.mark()
                    self.assertEqual(board.bench("encoder " + key), "ok")
                    board.wait(r"(?s)" + OFFSET_LOGGED % re.escape(offset) +
                               r".*\[E\]\[LottiePlayer\] " + REFUSED, since)
                since = board.mark()
                self.assertEqual(board.bench("switch status"), "ok")
                board.wait(r"(?s)\[I\]\[Loader\] App returned: 0\r\n.*" + STARTED % r"\w+",
                           since)

    def test_lottie_player_moves_the_wave_by_its_slot_at_every_step(self):
        with DebugBoard(self, time_mode="real") as board:
            start = board.mark()
            board.start_app("Lottie Player")
            board.compare("lottie-player", moving_front=True)  # "Playing animation:" and the path
            board.until(lambda: wave_dots(front(board)), lambda h: not any(map(math.isnan, h)))
            save_front(board, "lottie-player-0.0")
            sets = [collect(board, 3)]
            for n, key, offset in ((1, "+1", "0.200000"), (2, "+1", "0.400000"),
                                   (3, "+1", "0.600000"), (4, "-1", "0.400000")):
                since = board.mark()
                self.assertEqual(board.bench("encoder " + key), "ok")
                board.wait(OFFSET_LOGGED % re.escape(offset), since)
                board.sim.read_console(0.3)
                sets.append(collect(board, 3))
                save_front(board, "lottie-player-%d" % n)
            self.assertNotIn(REFUSED, board.text(start))
            # Each step moves the wave down by about 0.2 of a row against the picture of the
            # same point at no offset, and no picture of a moved wave is one of the first ones
            for n, expected in ((1, 0.2), (2, 0.4), (3, 0.6), (4, 0.4)):
                self.assertFalse(set(sets[n]) & set(sets[0]), "step %d moved nothing" % n)
                pairs = same_points(sets[0], sets[n])
                self.assertGreaterEqual(len(pairs), 3, "step %d: %d pairs" % (n, len(pairs)))
                for base, moved in pairs:
                    shift = sets[n][moved][1] - sets[0][base][1]
                    self.assertLess(abs(shift - expected), 0.05,
                                    "step %d: shifted %.3f rows" % (n, shift))
            # After the Short Down the 0.4 wave is back, picture for picture
            pairs = same_points(sets[2], sets[4])
            self.assertGreaterEqual(len(pairs), 3)
            self.assertTrue(all(a == b for a, b in pairs))

            # 100 steps at once: the player takes them or logs them as dropped, and goes on
            # (taken counted by the offset of one more step once the burst is over: the log
            # itself may drop lines in such a burst). Fewer than 100 may reach it: the input
            # service folds encoder reports that come while it waits for the GUI thread.
            since = board.mark()
            self.assertEqual(board.bench("encoder +100"), "ok")
            settle(board)
            probe = board.mark()
            self.assertEqual(board.bench("encoder -1"), "ok")
            board.wait(OFFSET_LOGGED % r"([\d.]+)", probe)
            settle(board)
            offset = float(re.findall(OFFSET_LOGGED % r"([\d.]+)", board.text(probe))[-1])
            drops = re.findall(r"\[W\]\[LottiePlayer\] Event queue full: \d+ steps dropped "
                               r"\((\d+) in all\)", board.text(since))
            taken = round((offset + 0.2 - 0.4) / 0.2)
            self.assertGreater(taken, 0)
            self.assertLessEqual(taken + (int(drops[-1]) if drops else 0), 100, (offset, drops))
            # Another burst with a Back right behind it: the Back ends the application however
            # full the queue is
            since = board.mark()
            self.assertEqual(board.bench("encoder +100"), "ok")
            self.assertEqual(board.bench("button back click"), "ok")
            board.ended(since)
            self.assertNotIn(REFUSED, board.text(start))


if __name__ == "__main__":
    unittest.main()
