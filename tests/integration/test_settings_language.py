"""The settings application's language page on the real simulator (dolv-sim) in debug mode:
a move of the mode switch while the page is shown changes nothing (no reboot, the locale kept),
and choosing Russian stores it and reboots the device into Russian texts."""

import os
import re
import shutil
import tempfile
import unittest

from settings_board import LOCALE, SettingsBoard

PAGE = r"\[D\]\[Settings\] "
BOOTS = r"\[I\]\[Glimmet\] Boot mode"


class SettingsLanguage(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-settings-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def open_language_page(self, board):
        board.act("button ok click", PAGE + r"Main page")
        board.keys("encoder +2", "Up", 2)  # to the language item
        board.act("button ok click", PAGE + r"Language page")

    def test_a_switch_move_on_the_language_page_keeps_the_locale(self):
        # In Russian, so that taking the move for the first row (English) would show
        with SettingsBoard(self, [(LOCALE, b'{"locale": 1}')]) as board:
            board.wait(r"\[L10nSrv\] Locale ru-RU")
            self.open_language_page(board)
            board.shot("language-ru")
            since = board.mark()
            self.assertEqual(board.bench("switch status"), "ok")
            board.wait(r"\[I\]\[Loader\] Application stopped", since)
            # the desktop goes on to the position's application (or says it has none)
            board.wait(r"\[D\]\[Desktop\] (Starting application|Error starting app: Application)"
                       r" .custom.", since)
            text = board.text(since)
            self.assertNotIn("Language", text)
            self.assertNotIn("[CRASH]", text)
            self.assertEqual(len(re.findall(BOOTS, board.text())), 1, "no reboot")
            self.assertEqual(board.card_json(LOCALE, lambda v: True), {"locale": 1})
            # and back: the application starts again in Russian
            board.open()

    def test_choosing_russian_reboots_into_russian_texts(self):
        with SettingsBoard(self) as board:
            board.wait(r"\[L10nSrv\] Locale en-US")
            english = board.until(board.oled, lambda rows: any(c != "0" for r in rows for c in r[:140]))
            self.open_language_page(board)
            board.keys("encoder +1", "Up")  # to Russian
            since = board.mark()
            board.act("button ok click", r"\[I\]\[Settings\] Language ru-RU: rebooting")
            board.wait(BOOTS, since)
            board.wait(r"\[L10nSrv\] Locale ru-RU", since)
            board.wait(r"Startup complete", since)
            self.assertEqual(board.card_json(LOCALE, lambda v: True), {"locale": 1})
            # The controls start afresh after the reset (the switch at its first position)
            board.open()
            russian = board.until(board.oled, lambda rows: rows != english and
                                  any(c != "0" for r in rows for c in r[:140]))
            self.assertNotEqual([r[:140] for r in russian], [r[:140] for r in english])
            board.shot("start-ru")
            board.act("button ok click", PAGE + r"Main page: sound 100%, brightness Авто")
            board.shot("main-ru")
            self.assertNotIn("[CRASH]", board.text())


if __name__ == "__main__":
    unittest.main()
