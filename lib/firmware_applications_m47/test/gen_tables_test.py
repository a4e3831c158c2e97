#!/usr/bin/env python3
"""The table generator on small manifests: ordering, the errors that stop the build, and the
firmware's own order file."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.dirname(HERE)
TOP = os.path.dirname(os.path.dirname(MODULE))
GENERATOR = os.path.join(TOP, "cmake", "gen_tables.py")
FIXTURES = os.path.join(HERE, "fixtures")
FIXTURE_ORDER = os.path.join(FIXTURES, "tables.order")

# Importing the generator must not leave bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(GENERATOR))
import gen_tables  # noqa: E402


def manifest(path):
    return os.path.join(FIXTURES, path, "manifest.toml")


class Ordering(unittest.TestCase):
    def test_rows_take_the_order_file_order_whatever_order_modules_come_in(self):
        paths = [manifest("zeta"), manifest("alpha")]
        first = gen_tables.generate(FIXTURE_ORDER, paths, source_root=FIXTURES)
        second = gen_tables.generate(FIXTURE_ORDER, list(reversed(paths)), source_root=FIXTURES)
        self.assertEqual(first, second)
        self.assertLess(first.index('"AlphaSrv"'), first.index('"GammaSrv"'))
        self.assertNotIn("BetaSrv", first)

    def test_no_manifests_gives_empty_tables(self):
        text = gen_tables.generate(FIXTURE_ORDER, [])
        for table in gen_tables.TABLES:
            self.assertIn(f"const size_t {table.symbol}_COUNT = 0;", text)
        self.assertIn('GLIMMET_AUTORUN_APP_NAME = "";', text)

    def test_autorun_by_application_id(self):
        text = gen_tables.generate(FIXTURE_ORDER, [manifest("alpha")], autorun="beta")
        self.assertIn('GLIMMET_AUTORUN_APP_NAME = "beta";', text)


SERVICE = """
    [[service]]
    name = "{name}"
    appid = "x"
    entry = "x_srv"
    stack_size = 1024
"""


class Errors(unittest.TestCase):
    """Each case: manifests (file name -> text), extra arguments, expected message parts."""

    CASES = {
        "row not in the order file": (
            {"a.toml": SERVICE.format(name="DeltaSrv")}, [],
            ["a.toml", "'DeltaSrv'", "not listed under [services]"]),
        "application in a table whose list lacks it": (
            {"a.toml": """
                [[app]]
                table = "debug_apps"
                name = "Beta"
                appid = "beta"
                entry = "beta_app"
                stack_size = 1024
            """}, [],
            ["'Beta'", "not listed under [debug_apps]"]),
        "row declared by two modules": (
            {"a.toml": SERVICE.format(name="AlphaSrv"), "b.toml": SERVICE.format(name="AlphaSrv")},
            [], ["b.toml", "'AlphaSrv'", "declared twice", "a.toml"]),
        "row declared twice in one module": (
            {"a.toml": "[[on_system_start]]\nfunction = \"alpha_on_system_start\"\n" * 2}, [],
            ["'alpha_on_system_start'", "declared twice"]),
        "misspelt section": (
            {"a.toml": SERVICE.replace("[[service]]", "[[servcie]]").format(name="AlphaSrv")}, [],
            ["a.toml", "unknown section 'servcie'"]),
        "missing field": (
            {"a.toml": "[[cli_command]]\nname = \"alpha\"\ncallback = \"alpha_command\"\n"}, [],
            ["missing stack_size"]),
        "unknown flag": (
            {"a.toml": "[[cli_command]]\nname = \"alpha\"\ncallback = \"a\"\nstack_size = 1\n"
                       "flags = [\"Parallel\"]\n"}, [],
            ["unknown flag 'Parallel'"]),
        "entry that is not a function name": (
            {"a.toml": SERVICE.replace('"x_srv"', '"x-srv"').format(name="AlphaSrv")}, [],
            ["entry must be a C identifier"]),
        "autorun application unknown": (
            {}, ["--autorun=Nothing"], ["autorun application 'Nothing'"]),
        "autorun application listed but its module not in the build": (
            {}, ["--autorun=Beta"], ["autorun application 'Beta'", "not the name or id"]),
    }

    def test_cases(self):
        for title, (files, extra, expected) in self.CASES.items():
            with self.subTest(title), tempfile.TemporaryDirectory() as folder:
                paths = []
                for name, text in files.items():
                    paths.append(os.path.join(folder, name))
                    with open(paths[-1], "w", encoding="utf-8") as file:
                        file.write(textwrap.dedent(text))
                output = os.path.join(folder, "tables.cpp")
                with open(output, "w", encoding="utf-8") as file:
                    file.write("// stale tables of an earlier build\n")
                result = subprocess.run(
                    [sys.executable, GENERATOR, "--order", FIXTURE_ORDER, "--output", output,
                     *extra, *paths],
                    capture_output=True, text=True, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("gen_tables: error:", result.stderr)
                for part in expected:
                    self.assertIn(part, result.stderr)
                self.assertFalse(os.path.exists(output), "a stale table was left to compile")

    def test_order_file_problems(self):
        with tempfile.TemporaryDirectory() as folder:
            order = os.path.join(folder, "tables.order")
            with open(order, "w", encoding="utf-8") as file:
                file.write("[services]\nAlphaSrv\nAlphaSrv\n[widgets]\n")
            with self.assertRaises(gen_tables.TablesError) as caught:
                gen_tables.generate(order, [])
            text = str(caught.exception)
            self.assertIn("'AlphaSrv' listed twice", text)
            self.assertIn("unknown table [widgets]", text)
            self.assertIn("table [cli_commands] is missing", text)


class FirmwareOrderFile(unittest.TestCase):
    """The firmware's order file lists every row of every table, first and last as expected."""

    def test_tables(self):
        with open(os.path.join(MODULE, "tables.order"), encoding="utf-8") as file:
            order = gen_tables.parse_order(file.read(), "tables.order")
        expected = {
            "services": (24, "L10nSrv", "MatterSrv"),
            "apps": (3, "Dolv", "Canvas"),
            "system_apps": (4, "Message", "Software Power Off"),
            "debug_apps": (17, "About", "Dummy"),
            "settings_apps": (0, None, None),
            "on_system_start": (3, "cli_on_system_start", "network_on_system_start"),
            "cli_commands": (14, "update", "fetch"),
        }
        self.assertEqual(set(order), set(expected))
        for table, (count, first, last) in expected.items():
            with self.subTest(table):
                rows = order[table]
                self.assertEqual(len(rows), count)
                if count:
                    self.assertEqual((rows[0], rows[-1]), (first, last))


if __name__ == "__main__":
    unittest.main()
