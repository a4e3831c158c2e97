"""The audio output and service on the real simulator: the bench's "audio" command and the
amplifier's recording as a WAV file through dolv-bench, the card's sound files as sox reads
them, and the settings file "/data/audio.json" of the audio service: written with the default
volume on a new card, and a stored volume out of range or of the wrong kind taken without a
halt."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import wave

from simulator import Simulator
from test_card_assets import ext_files
from test_storage import STARTED, read_card_file, write_fat32_card

SETTINGS = "/apps_data/audio/audio.json"
SOUNDS = ("/ext/apps_assets/dolv/sounds/countdown_tick.snd",
          "/ext/apps_assets/dolv/sounds/countdown_finish.snd",
          "/ext/apps_assets/dolv/sounds/session_completed.snd",
          "/ext/apps_assets/settings/sounds/volume_change.snd")
RAW = ["-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "1", "-L"]


def logged(console, tag, text):
    """Whether a log line of `tag` holds `text` (colour codes may follow the tag)."""
    for line in console.decode(errors="replace").splitlines():
        if "[%s] " % tag in line and text in line:
            return True
    return False


class Audio(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-audio-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_boot_the_bench_and_the_cards_sounds(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED, timeout=60)
            self.assertEqual(sim.bench("audio"), "ok amplifier off pulses 0 rate 0 underruns 0 "
                                                 "samples 0 dropped 0 link none")
            self.assertEqual(sim.bench("audio record"), "ok")
            self.assertEqual(sim.bench("audio play"), "error usage: audio [record|wav]")
            # The client writes the (empty) recording to a new file, and refuses to replace one
            path = os.path.join(self.scratch, "nothing.wav")
            client = [os.environ["DOLV_BENCH"], "--state", sim.state_dir, "audio", "wav", path]
            out = subprocess.run(client, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(out.returncode, 0, out.stderr)
            with wave.open(path, "rb") as w:
                self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getnframes()), (1, 2, 0))
            info = subprocess.run(["sox", "--i", "-c", path], stdout=subprocess.PIPE, check=True)
            self.assertEqual(info.stdout.strip(), b"1")
            again = subprocess.run(client, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(again.returncode, 2)
            self.assertIn(b"not replaced", again.stderr)
            self.assertIsNone(sim.process.poll())
            self.assertEqual(sim.stop(), 0)

            image = os.path.join(sim.state_dir, "card.img")
            on_card = ext_files(image)
            for card_path in SOUNDS:
                with self.subTest(card_path):
                    data = on_card[card_path]
                    self.assertEqual(len(data) % 2, 0)
                    local = os.path.join(self.scratch, os.path.basename(card_path))
                    with open(local, "wb") as f:
                        f.write(data)
                    stat = subprocess.run(["sox"] + RAW + [local, "-n", "stat"],
                                          stderr=subprocess.PIPE, check=True).stderr.decode()
                    seconds = float(re.search(r"Length \(seconds\):\s+([\d.]+)", stat).group(1))
                    self.assertAlmostEqual(seconds, len(data) / 2 / 44100, places=3)
                    self.assertGreater(seconds, 0.02)
            # The service wrote its settings file with the default volume
            self.assertEqual(on_card["/ext" + SETTINGS], b'{\n\t"volume":\t1\n}')

    def test_a_stored_volume_out_of_range_or_of_another_kind_does_not_halt(self):
        cases = (('{"volume": 5.0}', "Stored volume 5.00 out of range, using 1.0", None),
                 ('{"volume": -1}', "Stored volume -1.00 out of range, using 0.0", None),
                 ('{"volume": "loud"}', None, '{\n\t"volume":\t1\n}'))
        for stored, warning, rewritten in cases:
            with self.subTest(stored), Simulator(time_mode="virtual") as sim:
                sim.start(fresh=True)
                sim.wait_for(STARTED, timeout=60)
                self.assertEqual(sim.stop(), 0)
                local = os.path.join(self.scratch, "audio.json")
                with open(local, "w") as f:
                    f.write(stored)
                image = os.path.join(sim.state_dir, "card.img")
                write_fat32_card(image, self.scratch, [(SETTINGS, local)])

                sim.console = b""
                sim.start()
                sim.wait_for(STARTED, timeout=60)
                sim.read_console(1.0)
                self.assertIsNone(sim.process.poll(), "the board keeps running")
                self.assertNotIn(b"[CRASH]", sim.console)
                if warning is not None:
                    self.assertTrue(logged(sim.console, "Audio", warning),
                                    sim.console.decode(errors="replace"))
                self.assertEqual(sim.stop(), 0)
                self.assertEqual(read_card_file(image, self.scratch, SETTINGS),
                                 rewritten if rewritten is not None else stored)


if __name__ == "__main__":
    unittest.main()
