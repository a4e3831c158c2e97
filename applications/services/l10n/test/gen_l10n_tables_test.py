#!/usr/bin/env python3
"""The string table generator: the firmware's own sources, card tables (the firmware's
reference and the card's files), and the errors that stop the build."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.dirname(HERE)
GENERATOR = os.path.join(MODULE, "gen_l10n_tables.py")
SOURCES = [os.path.join(MODULE, "tables", name) for name in ("supervisor.toml", "gui.toml")]

# Importing the generator must not leave bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, MODULE)
import gen_l10n_tables  # noqa: E402


class FirmwareSources(unittest.TestCase):
    def test_the_list_holds_both_locales_of_each_source_in_order(self):
        text = gen_l10n_tables.generate(SOURCES)
        rows = [line.strip() for line in text.splitlines() if line.strip().startswith("{.app_id")]
        self.assertEqual(rows, [
            '{.app_id = "supervisor", .locale = L10nLocaleEnUs, .table = &L10N_SUPERVISOR_EN_US_TABLE},',
            '{.app_id = "supervisor", .locale = L10nLocaleRuRu, .table = &L10N_SUPERVISOR_RU_RU_TABLE},',
            '{.app_id = "gui", .locale = L10nLocaleEnUs, .table = &L10N_GUI_EN_US_TABLE},',
            '{.app_id = "gui", .locale = L10nLocaleRuRu, .table = &L10N_GUI_RU_RU_TABLE},',
        ])
        self.assertIn(".entry_cnt = 23,", text)
        self.assertIn(".entry_cnt = 5,", text)
        self.assertIn("const size_t L10N_APP_LIST_COUNT = 4;", text)

    def test_texts_are_escaped_for_cpp(self):
        self.assertEqual(gen_l10n_tables.c_string('a"b\\c\nм'), '"a\\"b\\\\c\\n\\320\\274"')


class Conversions(unittest.TestCase):
    def test_kinds(self):
        conversions = gen_l10n_tables.conversions
        self.assertEqual(conversions("%d:%02d"), ["int", "int"])
        self.assertEqual(conversions("%zu sec. '%s' 100%%"), ["size_t", "string"])
        self.assertEqual(conversions("%*.*f %p"), ["int", "int", "double", "pointer"])
        for bad in ("%n", "%s%n", "%1$d", "%ls", "%q", "ends %", "%d" * 17):
            with self.assertRaises(ValueError, msg=bad):
                conversions(bad)


class Errors(unittest.TestCase):
    CASES = [
        ("translation takes other arguments",
         'app_id = "a"\nsymbol = "A"\n[[key]]\nen-US = "%d m"\nru-RU = "%s м"\n',
         ["key 0: ru-RU takes (string) but en-US takes (int)"]),
        ("translation writes through an argument",
         'app_id = "a"\nsymbol = "A"\n[[key]]\nen-US = "%s"\nru-RU = "%s%n"\n',
         ["key 0: ru-RU: '%n' writes through its argument"]),
        ("no English text",
         'app_id = "a"\nsymbol = "A"\n[[key]]\nen-US = "x"\n[[key]]\nru-RU = "y"\n',
         ["key 1: en-US text is missing"]),
        ("unknown locale and key",
         'app_id = "a"\nsymbol = "A"\ncolour = 1\n[[key]]\nen-US = "x"\nde-DE = "y"\n',
         ["unknown key colour", "key 0: unknown locale de-DE"]),
        ("bad symbol, no keys",
         'app_id = ""\nsymbol = "lower"\n',
         ["app_id must be a non-empty string", "symbol must be upper-case", "[[key]] rows"]),
        ("not TOML", "app_id = \n", ["not a valid string table source"]),
        ("built in and on the card",
         'app_id = "a"\ncard = "/ext/a/l10n"\nsymbol = "A"\n[[key]]\nen-US = "x"\n',
         ["an app_id (built in) or a card folder, not both"]),
        ("card folder outside /ext",
         'card = "/bkp/a"\nsymbol = "A"\n[[key]]\nen-US = "x"\n', ["card must be a folder path below /ext/"]),
        ("card folder leaving its folder",
         'card = "/ext/a/../b"\nsymbol = "A"\n[[key]]\nen-US = "x"\n', ["card must be a folder path below /ext/"]),
        ("plain built-in table",
         'app_id = "a"\nplain = true\nsymbol = "A"\n[[key]]\nen-US = "x"\n', ["only a card table can be plain"]),
        ("plain not a boolean",
         'card = "/ext/a"\nplain = 1\nsymbol = "A"\n[[key]]\nen-US = "x"\n', ["plain must be true or false"]),
    ]

    def run_generator(self, texts):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for index, text in enumerate(texts):
                path = os.path.join(folder, f"s{index}.toml")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(text)
                paths.append(path)
            output = os.path.join(folder, "out.cpp")
            with open(output, "w") as file:
                file.write("// older tables\n")
            result = subprocess.run([sys.executable, GENERATOR, "--output", output, *paths],
                                    capture_output=True, text=True)
            return result, os.path.exists(output)

    def test_each_problem_stops_the_build_and_removes_older_output(self):
        for name, text, messages in self.CASES:
            with self.subTest(name):
                result, output_left = self.run_generator([text])
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertFalse(output_left)
                for message in messages:
                    self.assertIn(message, result.stderr)

    def test_two_sources_of_one_application(self):
        text = 'app_id = "a"\nsymbol = "A"\n[[key]]\nen-US = "x"\n'
        result, _ = self.run_generator([text, text])
        self.assertEqual(result.returncode, 1)
        self.assertIn("app_id 'a' is also the one of", result.stderr)
        self.assertIn("symbol 'A' is also the one of", result.stderr)

    def test_two_tables_in_one_card_folder(self):
        result, _ = self.run_generator(['card = "/ext/a"\nsymbol = "A"\n[[key]]\nen-US = "x"\n',
                                        'card = "/ext/a"\nsymbol = "B"\n[[key]]\nen-US = "y"\n'])
        self.assertEqual(result.returncode, 1)
        self.assertIn("card '/ext/a' is also the one of", result.stderr)

    def test_a_missing_translation_is_left_to_the_fallback(self):
        text = 'app_id = "a"\nsymbol = "A"\n[[key]]\nen-US = "x"\n'
        generated = gen_l10n_tables.render([gen_l10n_tables.parse_source(text, "a.toml")])
        russian = generated[generated.index("l10n_a_ru_ru_table_entries[]"):]
        self.assertIn('/* 0 */ "",', russian)


CARD = textwrap.dedent("""\
    card = "/ext/apps_assets/app/l10n"
    symbol = "APP"
    [[key]]
    en-US = "%d:%02d left, %s"
    ru-RU = "%d:%02d, %s"
    [[key]]
    en-US = "%zu sec. %ld %lld %jd %td %Lf %p %c %*d"
    [[key]]
    en-US = "Plain 100%%"
    ru-RU = "Просто"
    """)


class CardTables(unittest.TestCase):
    def test_the_reference_holds_the_english_texts_and_each_keys_signature(self):
        generated = gen_l10n_tables.render([gen_l10n_tables.parse_source(CARD, "app.toml")])
        self.assertIn('{.directory = "/ext/apps_assets/app/l10n", .en_us = &l10n_app_en_us_reference,'
                      ' .signatures = l10n_app_en_us_reference_signatures, .plain = false},', generated)
        self.assertIn("const size_t L10N_CARD_LIST_COUNT = 1;", generated)
        self.assertIn("const size_t L10N_APP_LIST_COUNT = 0;", generated)
        signatures = generated[generated.index("l10n_app_en_us_reference_signatures[] = {"):]
        self.assertIn('/* 0 */ "iis",', signatures)
        self.assertIn('/* 1 */ "zlqjtFpiii",', signatures)
        self.assertIn('/* 2 */ "",', signatures)
        # Built-in tables are only those of application ids; the card's Russian texts are not.
        self.assertNotIn("L10N_APP_", generated.replace("L10N_APP_LIST", ""))
        self.assertNotIn("\\320\\237", generated)  # П

    def test_a_plain_tables_texts_are_taken_as_they_stand(self):
        text = 'card = "/ext/p"\nplain = true\nsymbol = "P"\n[[key]]\nen-US = "100% %s %n"\n'
        generated = gen_l10n_tables.render([gen_l10n_tables.parse_source(text, "p.toml")])
        self.assertIn('.signatures = l10n_p_en_us_reference_signatures, .plain = true},', generated)
        self.assertIn('/* 0 */ "100% %s %n",', generated)
        signatures = generated[generated.index("l10n_p_en_us_reference_signatures[] = {"):]
        self.assertIn('/* 0 */ "",', signatures)

    def test_the_card_files_are_written_at_their_card_paths(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "app.toml")
            with open(source, "w", encoding="utf-8") as file:
                file.write(CARD)
            listed = subprocess.run([sys.executable, GENERATOR, "--list-card-paths", source,
                                     *SOURCES], capture_output=True, text=True, check=True)
            self.assertEqual(listed.stdout.splitlines(), ["/ext/apps_assets/app/l10n/en-US",
                                                          "/ext/apps_assets/app/l10n/ru-RU"])
            out = os.path.join(folder, "out")
            subprocess.run([sys.executable, GENERATOR, "--output", os.path.join(folder, "t.cpp"),
                            "--card-dir", out, source], check=True)
            with open(out + "/ext/apps_assets/app/l10n/en-US", "rb") as file:
                self.assertEqual(file.read(), b"%d:%02d left, %s\0%zu sec. %ld %lld %jd %td %Lf"
                                              b" %p %c %*d\0Plain 100%%\0")
            with open(out + "/ext/apps_assets/app/l10n/ru-RU", "rb") as file:
                self.assertEqual(file.read(), "%d:%02d, %s\0\0Просто\0".encode())


if __name__ == "__main__":
    unittest.main()
