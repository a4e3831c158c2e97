"""The localisation service comes up on the real board, first of the services: with no settings
file it takes the locale from the persistent record of a fresh board (en-US) and writes the
settings file, which the next start reads; a locale in a user's settings file on the card is
taken and the file is kept in the JSON library's format."""

import json
import os
import shutil
import tempfile
import unittest

from simulator import Simulator
from test_storage import copy_sparse, partitions, tool

FALLBACK = "[W][L10nSrv] \x1b[0mFailed to read locale from storage, using backup RAM"


class Localisation(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-l10n-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def boot(self, sim, locale, fresh=False):
        sim.console = b""
        sim.start(fresh=fresh)
        sim.wait_for(rb"Startup complete\r\n")
        sim.wait_for(rb"\[L10nSrv\] \x1b\[0mLocale " + locale + rb"\r\n")
        text = sim.console.decode(errors="replace")
        self.assertIsNone(sim.process.poll(), "the board keeps running")
        self.assertEqual(sim.stop(), 0)
        self.assertNotIn("Failed to read locale backup RAM", text)
        self.assertNotIn("Failed to write locale to storage", text)
        return text

    def test_a_fresh_board_starts_in_english_and_keeps_it_in_its_settings_file(self):
        with Simulator(time_mode="virtual") as sim:
            text = self.boot(sim, b"en-US", fresh=True)
            fallback = text.find(FALLBACK)
            self.assertGreaterEqual(fallback, 0, text)
            self.assertLess(fallback, text.find("Locale en-US"), text)
            # The settings file written at the first start is read at the next
            text = self.boot(sim, b"en-US")
            self.assertNotIn(FALLBACK, text)

    def test_the_locale_of_a_users_settings_file_is_taken(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            sim.stop()
            # A user's card: FAT32 volumes of the system's tool, the settings file put on with
            # mtools in the service's data folder
            size = 320 << 20
            table = [(63, 0x80000), (63 + 0x80000, size // 512 - 63 - 0x80000)]
            volumes = {}
            for index, (_, count) in enumerate(table):
                volumes[index] = os.path.join(self.scratch, "v%d.img" % index)
                with open(volumes[index], "wb") as f:
                    f.truncate(count * 512)
                code, out = tool("mkfs.fat", "-F", "32", volumes[index])
                self.assertEqual(code, 0, out)
            settings = os.path.join(self.scratch, "config.json")
            with open(settings, "w") as f:
                f.write('{"locale": 1}')
            for argv in (["mmd", "-i", volumes[1], "::/apps_data", "::/apps_data/l10n"],
                         ["mcopy", "-i", volumes[1], settings, "::/apps_data/l10n/config.json"]):
                code, out = tool(*argv)
                self.assertEqual(code, 0, out)
            image = os.path.join(sim.state_dir, "card.img")
            with open(image, "wb") as f:
                f.truncate(size)
                mbr = bytearray(512)
                for i, (start, count) in enumerate(table):
                    mbr[446 + 16 * i + 4] = 0x07
                    mbr[446 + 16 * i + 8:446 + 16 * i + 16] = start.to_bytes(4, "little") + \
                        count.to_bytes(4, "little")
                mbr[510:512] = b"\x55\xaa"
                f.write(mbr)
            for index, (start, count) in enumerate(table):
                copy_sparse(volumes[index], 0, image, start * 512, count * 512)

            text = self.boot(sim, b"ru-RU")
            self.assertNotIn(FALLBACK, text)
            # The service stored the locale again: the file is the JSON library's print now
            start, count = partitions(image)[1]
            ext = os.path.join(self.scratch, "after.img")
            with open(ext, "wb") as f:
                f.truncate(count * 512)
            copy_sparse(image, start * 512, ext, 0, count * 512)
            code, out = tool("mtype", "-i", ext, "::/apps_data/l10n/config.json")
            self.assertEqual(code, 0, out)
            self.assertEqual(json.loads(out), {"locale": 1})
            self.assertEqual(out, '{\n\t"locale":\t1\n}')


if __name__ == "__main__":
    unittest.main()
