"""The debug application StorageBenchmark on the real simulator (see debug_board.py), in virtual
time: its log against the card (the tree's counts as mtools lists them, "/ext/benchmark.bin"
left with the pattern of the last size), the sixteen timed lines without a mismatch, and after
`card remove` its one line. The figures go to the tests' output folder as a Markdown table."""

import os
import re
import subprocess
import unittest

from debug_board import DebugAppsTest, DebugBoard
from test_storage import copy_sparse, partitions

LINE = re.compile(r"\[([DIWE])\]\[StorageBenchmark\] (.*?)\r\n")
TIMED = re.compile(r"(Write|Read) (\d+) bytes took ([\d.]+) ms, speed ([\d.]+) KiB/s "
                   r"\(([\d.]+) MiB/s\)$")
SIZES = [512 * n for n in (1, 2, 5, 10, 50, 64, 128, 256)]


def ext_volume(image, scratch):
    """A copy of the card's "/ext" volume."""
    start, count = partitions(image)[1]
    ext = os.path.join(scratch, "ext.img")
    with open(ext, "wb") as f:
        f.truncate(count * 512)
    copy_sparse(image, start * 512, ext, 0, count * 512)
    return ext


def tree(ext):
    """(files, folders) below the volume's root, as mtools lists them."""
    out = subprocess.run(["mdir", "-/", "-b", "-a", "-i", ext, "::/"], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    entries = [line for line in out.splitlines() if line and not re.search(r"/\.\.?/?$", line)]
    folders = [line for line in entries if line.endswith("/")]
    return len(entries) - len(folders), len(folders)


class DebugStorageBenchmark(DebugAppsTest):
    def run_benchmark(self, board):
        since = board.mark()
        board.start_app("StorageBenchmark")
        board.ended(since)
        return [m.groups() for m in LINE.finditer(board.text(since))]

    def test_sixteen_timed_lines_without_a_mismatch_and_the_file_left(self):
        with DebugBoard(self) as board:
            files, folders = tree(ext_volume(board.image, self.scratch))
            lines = self.run_benchmark(board)
            self.assertEqual(lines[:4], [("I", "SD card is alive"), ("I", "Listing /ext directory"),
                                         ("I", "Total files: %d" % files),
                                         ("I", "Total directories: %d" % folders)])
            self.assertEqual(len(lines), 4 + 16, lines)
            timed = [TIMED.match(text) for _, text in lines[4:]]
            self.assertTrue(all(timed), lines[4:])
            self.assertEqual([(m.group(1), int(m.group(2))) for m in timed],
                             [(kind, size) for size in SIZES for kind in ("Write", "Read")])
            self.assertEqual({level for level, _ in lines}, {"I"}, "no error, no mismatch")
            rows = []
            for m in timed:
                size, ms, kib, mib = int(m.group(2)), *map(float, m.group(3, 4, 5))
                self.assertGreater(ms, 0)
                self.assertAlmostEqual(kib, size / (ms / 1000) / 1024, delta=kib * 0.01 + 0.01)
                self.assertAlmostEqual(mib, kib / 1024, delta=0.01)
                rows.append("| %s | %d | %.3f | %.2f |" % (m.group(1), size, ms, kib))
            folder = os.environ.get("DOLV_TEST_OUTPUT")
            if folder:
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "storage_benchmark.md"), "w") as f:
                    f.write("| transfer | bytes | ms each | KiB/s |\n|---|---|---|---|\n" +
                            "\n".join(rows) + "\n")
            # The file stays: ten copies of the last size's pattern
            ext = ext_volume(board.image, self.scratch)
            local = os.path.join(self.scratch, "benchmark.bin")
            subprocess.run(["mcopy", "-n", "-i", ext, "::/benchmark.bin", local], check=True)
            with open(local, "rb") as f:
                self.assertEqual(f.read(), bytes(i % 256 for i in range(SIZES[-1])) * 10)

    def test_without_a_card_only_sd_card_is_dead(self):
        with DebugBoard(self) as board:
            self.assertEqual(board.bench("card remove"), "ok")
            self.assertEqual(self.run_benchmark(board), [("E", "SD card is dead")])


if __name__ == "__main__":
    unittest.main()
