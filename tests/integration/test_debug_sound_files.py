"""The debug application Sound on the real simulator (see debug_board.py) with a card of the
test's own: only files whose name ends in ".snd" are offered (a sound named "No" plays), and a
button whose folder holds no sound offers "No data" and plays nothing."""

import array
import os
import re
import unittest

from debug_board import DebugAppsTest, DebugBoard


class DebugSoundFiles(DebugAppsTest):
    def test_sound_keeps_only_sound_files_and_an_empty_folder_plays_nothing(self):
        tone = array.array("h", [int(9000 * ((i // 40) % 2 * 2 - 1)) for i in range(4410)])
        tone.extend([0] * 64)
        files = [("/ext/sound/BACK/No.snd", tone.tobytes()),
                 ("/ext/sound/BACK/a.snd.bak", b"\x01\x02" * 100),
                 ("/ext/sound/BACK/dir.snd/x.snd", b"\x01\x02" * 100),
                 ("/ext/sound/OK/notes.txt", b"not a sound")]
        with DebugBoard(self, files=files, without=("/sound/OK/",)) as board:
            since = board.start_app("Sound").start()
            board.wait(r"Add sound: thud", since)
            log = board.text(since)
            for seen in ("No.snd", "a.snd.bak", "dir.snd", "notes.txt"):
                self.assertIn("[D][Sound] Filter %s" % seen, log)
            adds = re.findall(r"\[D\]\[Sound\] Add sound: (\S+)", log)
            self.assertEqual(adds, ["double", "rise", "No", "fall", "thud"])
            board.compare("sound-no-ok")
            # A sound named "No" plays; the OK folder without a sound plays nothing
            local = os.path.join(self.scratch, "no.snd")
            with open(local, "wb") as f:
                f.write(tone.tobytes())
            board.plays("button back click", "/ext/sound/BACK/No.snd", local)
            board.silent("button ok click")
            since = board.mark()
            self.assertEqual(board.bench("button back hold 600"), "ok")
            board.ended(since)


if __name__ == "__main__":
    unittest.main()
