"""A board for the debug applications' tests: the real simulator (dolv-sim) in debug mode at the
settings position, its card the build's files with changes of the test's own; the applications
start from the settings application's list of the debug table and are acted on through the
bench's keys. Both panels are compared with references (the back display left of the status
bar's column, as the bench reads it; the PNGs of each go to the tests' output folder when one is
given, and DOLV_UPDATE_REFERENCES=1 writes the references anew, to be checked by eye), and what
is played with the amplifier's recording."""

import array
import base64
import io
import itertools
import os
import re
import shutil
import tempfile
import time
import unittest
import wave

from settings_board import SettingsBoard
from simulator import Simulator
from tcp_shell import free_port
from test_card_assets import MANIFEST, manifest_entries
from test_storage import write_fat32_card

PAGE = r"\[D\]\[Settings\] "
STARTED = r"\[I\]\[Loader\] Starting %s\r\n"
RETURNED = r"\[I\]\[Loader\] App returned: 0\r\n"
REFERENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ref", "debug_apps")
TEST_SOUND = "/ext/audio/test.snd"
STATUS_COLUMN = 148  # the back display's columns left of the status bar


def build_folder():
    """The build folder of the simulator under test (the one holding its generated tables)."""
    build = os.path.dirname(os.environ["DOLV_SIM"])
    while build != "/" and not os.path.exists(os.path.join(build, "generated")):
        build = os.path.dirname(build)
    return build


def debug_table():
    """The display names of the debug table's rows in the simulator's build, in table order."""
    with open(os.path.join(build_folder(), "generated", "glimmet_tables.cpp"),
              encoding="utf-8") as f:
        tables = f.read()
    rows = re.search(r"GLIMMET_DEBUG_APPS\[\] = \{(.*?)\n\};", tables, re.S)
    return re.findall(r'\.name = "([^"]*)"', rows.group(1)) if rows else []


def card_files():
    """The build's card files: {path on "/ext": local file}."""
    return {path[len("/ext"):]: local for path, local in manifest_entries(MANIFEST)}


def samples(data):
    return array.array("h", data[:len(data) // 2 * 2])


def glyphs(rows, top, bottom, right):
    """The lit column runs of the rows top..bottom (exclusive) left of `right`: one bitmap a
    character of a line of text (characters of the fonts used here do not touch), cropped to its
    lit rows."""
    columns = ["".join("1" if rows[y][x] not in ".0" else "0" for y in range(top, bottom))
               for x in range(right)]
    found, current = [], []
    for column in columns:
        if "1" in column:
            current.append(column)
        elif current:
            found.append(tuple(current))
            current = []
    if current:
        found.append(tuple(current))
    return [_cropped(glyph) for glyph in found]


def _cropped(glyph):
    """A glyph without the rows above and below its lit pixels (lines differ in height)."""
    rows = [i for i in range(len(glyph[0])) if any(column[i] == "1" for column in glyph)]
    return tuple(column[rows[0]:rows[-1] + 1] for column in glyph)


def text_lines(rows, right):
    """(top, bottom) of each band of rows holding lit pixels left of `right`."""
    bands, top = [], None
    for y, row in enumerate(rows):
        lit = any(ch not in ".0" for ch in row[:right])
        if lit and top is None:
            top = y
        elif not lit and top is not None:
            bands.append((top, y))
            top = None
    if top is not None:
        bands.append((top, len(rows)))
    return bands


def wrappings(lines, count):
    """The ways of cutting `lines` at spaces (each into at most three) into `count` lines."""
    if not lines:
        if count == 0:
            yield []
        return
    first, rest = lines[0], lines[1:]
    words = first.split(" ") if first is not None else [None]
    for parts in (1, 2, 3):
        if parts > len(words) or parts > count:
            break
        for cuts in itertools.combinations(range(1, len(words)), parts - 1):
            bounds = (0,) + cuts + (len(words),)
            pieces = [first] if first is None else \
                [" ".join(words[a:b]) for a, b in zip(bounds, bounds[1:])]
            for tail in wrappings(rest, count - parts):
                yield pieces + tail


class GlyphBook:
    """Reads text off a panel by the glyphs of the texts it was seen to show. `learn` pairs each
    band of lit rows (a line of text) with its known text (None: not known): each run of lit
    columns is one character, or a few whose glyphs touch (as "AT" may), shared out by the
    runs' widths (`pitch`: a character's advance); it fails when a line cannot be shared out
    or a run stood for another text before. `read` gives each band's text, "?" for a run not
    learnt."""

    def __init__(self, test, right, pitch=6):
        self.test = test
        self.right = right
        self.pitch = pitch
        self.texts = {}

    def bands(self, rows):
        return [glyphs(rows, top, bottom, self.right) for top, bottom in
                text_lines(rows, self.right)]

    def share(self, band, chars):
        """The characters of each run: counts of 1 to 3 taking all of `chars`, closest to the
        runs' widths, a run learnt before taking its own text; None when there is none."""
        best = {0: (0, [])}  # characters shared so far: (cost, counts)
        for glyph in band:
            nxt = {}
            known = self.texts.get(glyph)
            for used, (cost, counts) in best.items():
                for k in (1, 2, 3):
                    if used + k > len(chars) or (known and chars[used:used + k] != known):
                        continue
                    c = cost + (len(glyph) + 1 - self.pitch * k) ** 2
                    if used + k not in nxt or c < nxt[used + k][0]:
                        nxt[used + k] = (c, counts + [k])
            best = nxt
        return best[len(chars)][1] if len(chars) in best else None

    def learn(self, rows, lines):
        """A line that runs into the right edge (lit within 6 columns of it) may show fewer
        characters: those it shows are learnt, but the last run (maybe cut)."""
        bands = self.bands(rows)
        edges = [any(rows[y][x] not in ".0" for y in range(top, bottom)
                     for x in range(self.right - 6, self.right))
                 for top, bottom in text_lines(rows, self.right)]
        if len(bands) == len(lines):
            self._learn_bands(bands, edges, lines)
            return
        # A text wider than its label wraps at a space: the first wrapping that fits
        for wrapped in wrappings(lines, len(bands)):
            kept = dict(self.texts)
            try:
                self._learn_bands(bands, edges, wrapped)
                return
            except AssertionError:
                self.texts = kept
        self.test.fail("%d lines shown for %r" % (len(bands), lines))

    def _learn_bands(self, bands, edges, lines):
        for band, line, edge in zip(bands, lines, edges):
            if line is None:
                continue
            chars = line.replace(" ", "")
            counts = self.share(band, chars)
            if counts is None and edge:
                band = band[:-1]
                for n in range(len(chars) - 1, len(band) - 1, -1):
                    counts = self.share(band, chars[:n])
                    if counts:
                        break
            self.test.assertIsNotNone(counts, "%d runs for %r" % (len(band), line))
            at = 0
            for glyph, k in zip(band, counts):
                text = chars[at:at + k]
                at += k
                self.test.assertEqual(self.texts.setdefault(glyph, text), text,
                                      "one glyph for two texts in %r" % line)

    def fits(self, rows, lines):
        """Whether `learn` would take these lines for the rows (nothing is learnt)."""
        kept = dict(self.texts)
        try:
            self.learn(rows, lines)
            return True
        except AssertionError:
            return False
        finally:
            self.texts = kept

    def read(self, rows):
        return ["".join(self.texts.get(glyph, "?") for glyph in band)
                for band in self.bands(rows)]


class DebugBoard(SettingsBoard):
    """A board at the settings position whose card holds the build's files but those whose path
    starts with one of `without`, and `files` ((path on "/ext", bytes) pairs); with `shell`,
    its TCP command line is forwarded to a port of 127.0.0.1; `extra_args` go to the simulator."""

    def __init__(self, test, files=(), without=(), shell=False, time_mode="virtual",
                 extra_args=()):
        super().__init__(test, (), time_mode)
        self.write_card(files, without)
        self.port = None
        args = list(extra_args)
        if shell:
            self.port = free_port()
            args += ["--usb", "default", "--usb-net", "user,fwd=%d:23" % self.port]
        if args:
            self.sim = Simulator(state_dir=self.sim.state_dir, console="stdout",
                                 time_mode=time_mode, colour=False, extra_args=args)

    def write_card(self, files=(), without=()):
        """A new card (the board stopped): the build's files but those whose path starts with
        one of `without`, and `files`."""
        chosen = {path: local for path, local in card_files().items()
                  if not any(path.startswith(prefix) for prefix in without)}
        for index, (path, data) in enumerate(files):
            local = os.path.join(self.test.scratch, "extra%d" % index)
            with open(local, "wb") as f:
                f.write(data)
            chosen[path[len("/ext"):]] = local
        write_fat32_card(self.image, self.test.scratch, sorted(chosen.items()))

    def start_app(self, name, one_step=False):
        """From the settings start page, through the main menu's debug item, starts `name` (the
        encoder's steps each awaited; `one_step` is kept for its callers)."""
        table = debug_table()
        self.test.assertIn(name, table)
        self.act("button ok click", PAGE + r"Main page")
        self.turn(3, one_step)  # the fourth item: the debug applications
        self.act("button ok click", PAGE + r"Debug apps page: %d" % len(table))
        self.turn(table.index(name), one_step)
        return self.act("button ok click", STARTED % re.escape(name))

    def turn(self, steps, one_step=False):
        """`steps` encoder steps up, each awaited in the input log (see keys)."""
        if steps > 0:
            self.keys("encoder +%d" % steps, "Up", steps)

    def ended(self, since):
        """The application returned and the settings application followed."""
        self.wait(r"(?s)" + RETURNED + r".*" + STARTED % "Settings", since)

    def pictures(self):
        return self.matrix(), [row[:STATUS_COLUMN] for row in self.oled()]

    def settled_pictures(self, timeout=20, moving_front=False):
        """Both panels once they have stayed the same over a few reads (with `moving_front`,
        which plays an animation, the back alone)."""
        read = (lambda: (None, self.pictures()[1])) if moving_front else self.pictures
        deadline = time.monotonic() + timeout
        last, same = read(), 0
        while same < 3:
            self.test.assertLess(time.monotonic(), deadline, "the panels never settled")
            time.sleep(0.1)
            now = read()
            same = same + 1 if now == last else 0
            last = now
        return last

    def compare(self, name, moving_front=False):
        """Both panels (with `moving_front` the back alone) against their references (written
        anew with DOLV_UPDATE_REFERENCES=1); the PNGs go to the output folder. Panels that
        settle on another picture are read again for up to 20 s: on a loaded host a screen may
        stand still a moment before its application has drawn it."""
        deadline = time.monotonic() + 20
        while True:
            front, back = self.settled_pictures(moving_front=moving_front)
            if os.environ.get("DOLV_UPDATE_REFERENCES") or time.monotonic() > deadline:
                break
            if all(rows is None or self.reference(name, display) == "\n".join(rows) + "\n"
                   for display, rows in (("front", front), ("back", back))):
                break
            time.sleep(0.3)
        folder = os.environ.get("DOLV_TEST_OUTPUT")
        for display, command in (("front", "matrix png 8"), ("back", "oled png")):
            answer = self.bench(command)
            self.test.assertTrue(answer.startswith("ok png "), answer[:80])
            if folder:
                os.makedirs(os.path.join(folder, "debug_apps"), exist_ok=True)
                with open(os.path.join(folder, "debug_apps", "%s-%s.png" % (name, display)),
                          "wb") as f:
                    f.write(base64.b64decode(answer[len("ok png "):]))
        for display, rows in (("front", front), ("back", back)):
            if rows is None:
                continue
            path = os.path.join(REFERENCES, "%s-%s.txt" % (name, display))
            text = "\n".join(rows) + "\n"
            if os.environ.get("DOLV_UPDATE_REFERENCES"):
                os.makedirs(REFERENCES, exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
                continue
            self.test.assertEqual(text, self.reference(name, display),
                                  "%s differs from %s" % (display, path))
        return front, back

    @staticmethod
    def reference(name, display):
        """The reference text of a panel's picture, or None when there is none yet."""
        try:
            with open(os.path.join(REFERENCES, "%s-%s.txt" % (name, display))) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def recording(self):
        answer = self.bench("audio wav")
        self.test.assertTrue(answer.startswith("ok wav "), answer[:80])
        with wave.open(io.BytesIO(base64.b64decode(answer[len("ok wav "):]))) as w:
            return w.readframes(w.getnframes())

    def plays(self, command, card_path, local, logged=None):
        """Records while `command` runs, once `logged` (by default the Sound application's
        "Playing" line of `card_path`) is in the log; the whole file must come out of the
        amplifier (at the volume of a new card, 1.0, the samples are played as they are)."""
        with open(local, "rb") as f:
            expected = samples(f.read()).tobytes()
        self.test.assertEqual(self.bench("audio record"), "ok")
        self.act(command, logged or r"\[D\]\[Sound\] Playing %s\r\n" % re.escape(card_path))
        deadline = time.monotonic() + 30
        while True:
            recorded = self.recording()
            at = recorded.find(expected)
            if at >= 0 and at % 2 == 0:
                return
            self.test.assertLess(time.monotonic(), deadline,
                                 "%s was not played whole (%d bytes recorded)" %
                                 (card_path, len(recorded)))
            time.sleep(0.2)

    def silent(self, command):
        """`command` plays nothing: the amplifier records no sample."""
        self.test.assertEqual(self.bench("audio record"), "ok")
        since = self.keys(command, "Ok")
        self.wait(r"\[D\]\[Sound\] No sound for OK", since)
        self.sim.read_console(0.5)
        self.test.assertNotIn("Playing", self.text(since))
        recorded = samples(self.recording())
        self.test.assertEqual(recorded.count(0), len(recorded), "only silence")


class DebugAppsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-debug-apps-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
