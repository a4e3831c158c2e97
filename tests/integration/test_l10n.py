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
from test_storage import read_card_file, write_fat32_card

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
            settings = os.path.join(self.scratch, "config.json")
            with open(settings, "w") as f:
                f.write('{"locale": 1}')
            image = os.path.join(sim.state_dir, "card.img")
            write_fat32_card(image, self.scratch, [("/apps_data/l10n/config.json", settings)])
            text = self.boot(sim, b"ru-RU")
            self.assertNotIn(FALLBACK, text)
            # The service stored the locale again: the file is the JSON library's print now
            out = read_card_file(image, self.scratch, "/apps_data/l10n/config.json")
            self.assertEqual(json.loads(out), {"locale": 1})
            self.assertEqual(out, '{\n\t"locale":\t1\n}')


if __name__ == "__main__":
    unittest.main()
