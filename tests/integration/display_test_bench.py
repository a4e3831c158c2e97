"""Benchmark: the frames per second that reach each panel while the display tests' random
patterns run (they draw every 16 ms: 62.5 frames a second at most).

Starts `dolv-sim` on a new board at the settings position (the debug applications' board of
the tests, debug_board.py) and opens FrontDisplayTest, then BackDisplayTest, from the settings'
debug list. For each of the front's noise patterns (10, 25 and 50 %) it counts the frames the
LED driver chips swapped in (`matrix chips`), for each of the back's random patterns the
display-data bytes the OLED controller took (`oled counts`, 6400 a frame), over a span of the
board's own time (the bench holds the Back button, which both tests leave alone, that long).
Prints a Markdown table: frames per second of board time, and the host seconds that span took.

    display_test_bench.py [--seconds N] [--time real|virtual]...   (default 5 s, both times)
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_board import DebugBoard  # noqa: E402

BACK_FRAME_BYTES = 160 * 80 // 2


def front_frames(board):
    answer = board.bench("matrix chips")
    assert answer == "ok 9 lines", answer
    return int(re.search(r"frames (\d+)", board.sim._bench.block[0]).group(1))


def back_frames(board):
    answer = board.bench("oled counts")
    return int(re.search(r"data-bytes (\d+)", answer).group(1)) / BACK_FRAME_BYTES


def span(board, count, seconds):
    """Frames per second of board time over `seconds`, and the host seconds it took."""
    before = count(board)
    start = time.monotonic()
    answer = board.bench("button back hold %d" % (seconds * 1000))
    assert answer == "ok", answer
    host = time.monotonic() - start
    return (count(board) - before) / seconds, host


def measure(case, time_mode, seconds):
    rows = []
    with DebugBoard(case, time_mode=time_mode) as board:
        board.start_app("FrontDisplayTest")
        for _ in range(11):  # "Animated Fill 10% Noise"
            board.keys("button ok click", "Ok")
        for name in ("10 % noise", "25 % noise", "50 % noise"):
            fps, host = span(board, front_frames, seconds)
            rows.append(("front, %s" % name, time_mode, fps, host))
            board.keys("button ok click", "Ok")
        since = board.mark()
        board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
        board.ended(since)
        board.start_app("BackDisplayTest")
        for _ in range(7):  # "Rand"
            board.keys("button ok click", "Ok")
        for name in ("Rand", "Rand Gr", "Rand Lines", "Rand Squares"):
            fps, host = span(board, back_frames, seconds)
            rows.append(("back, %s" % name, time_mode, fps, host))
            board.keys("button ok click", "Ok")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--time", action="append", choices=("real", "virtual"))
    args = parser.parse_args()
    case = unittest.TestCase()
    rows = []
    for time_mode in args.time or ["real", "virtual"]:
        case.scratch = tempfile.mkdtemp(prefix="dolv-display-bench-")
        try:
            rows += measure(case, time_mode, args.seconds)
        finally:
            shutil.rmtree(case.scratch, ignore_errors=True)
    print("| panel, pattern | time | frames per second of board time | host seconds for %d s |"
          % args.seconds)
    print("|---|---|---|---|")
    for what, time_mode, fps, host in rows:
        print("| %s | %s | %.1f | %.1f |" % (what, time_mode, fps, host))


if __name__ == "__main__":
    main()
