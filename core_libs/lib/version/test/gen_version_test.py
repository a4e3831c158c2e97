#!/usr/bin/env python3
"""The version record's values on a scratch repository: they follow commits, edits and tags."""

import datetime
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# Importing the generator must not leave bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(HERE))
import gen_version  # noqa: E402

NO_ENV = {}


class Repository:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.git("init", "-q", "-b", "main")

    def git(self, *args):
        return subprocess.run(
            ["git", "-C", self.folder, "-c", "user.name=Builder",
             "-c", "user.email=builder@example.invalid", *args],
            capture_output=True, text=True, check=True).stdout.strip()

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w", encoding="utf-8") as file:
            file.write(text)

    def commit(self, name, text):
        self.write(name, text)
        self.git("add", name)
        self.git("commit", "-q", "-m", f"change {name}")
        return self.git("rev-parse", "HEAD")


class Values(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.repo = Repository(self.scratch.name)
        self.repo.commit(".gitignore", "build/\n")
        self.head = self.repo.commit("a.txt", "one\n")

    def tearDown(self):
        self.scratch.cleanup()

    def values(self, environ=NO_ENV):
        return gen_version.collect(self.scratch.name, environ)

    def test_clean_commit(self):
        values = self.values()
        self.assertEqual(values["git_hash"], self.head[:8])
        self.assertEqual(values["git_branch"], "main")
        self.assertFalse(values["build_is_dirty"])
        self.assertEqual(values["version"], "unknown")
        self.assertEqual(values["git_origin"], "unknown")

    def test_dirty_follows_the_tree(self):
        os.makedirs(os.path.join(self.scratch.name, "build"))
        self.repo.write("build/out.o", "ignored\n")
        self.assertFalse(self.values()["build_is_dirty"], "ignored files do not count")
        for change in ("edit", "untracked"):
            with self.subTest(change):
                if change == "edit":
                    self.repo.write("a.txt", "two\n")
                else:
                    self.repo.git("checkout", "-q", "a.txt")
                    self.repo.write("new.txt", "new\n")
                self.assertTrue(self.values()["build_is_dirty"])
        os.remove(os.path.join(self.scratch.name, "new.txt"))
        self.assertFalse(self.values()["build_is_dirty"])

    def test_new_commit_new_hash(self):
        second = self.repo.commit("a.txt", "two\n")
        self.assertNotEqual(second[:8], self.head[:8])
        self.assertEqual(self.values()["git_hash"], second[:8])

    def test_version_from_environment_or_tag_on_head(self):
        self.repo.git("tag", "1.4.0")
        self.assertEqual(self.values()["version"], "1.4.0")
        self.assertEqual(self.values({"DOLV_VERSION": "1.5.0-rc1"})["version"], "1.5.0-rc1")
        self.repo.commit("a.txt", "after the tag\n")
        self.assertEqual(self.values()["version"], "unknown", "the tag is not on HEAD")

    def test_detached_head_has_no_branch(self):
        self.repo.git("checkout", "-q", "--detach")
        self.assertEqual(self.values()["git_branch"], "unknown")

    def test_origin_without_credentials(self):
        cases = [
            ("https://builder:secret@example.invalid/dolv.git", "https://example.invalid/dolv.git"),
            ("ssh://git@example.invalid/dolv.git", "ssh://example.invalid/dolv.git"),
            ("git@example.invalid:dolv.git", "git@example.invalid:dolv.git"),
            ("/srv/git/dolv.git", "/srv/git/dolv.git"),
        ]
        for url, expected in cases:
            with self.subTest(url):
                self.repo.git("config", "remote.origin.url", url)
                self.assertEqual(self.values()["git_origin"], expected)

    def test_build_date(self):
        self.assertEqual(self.values({"SOURCE_DATE_EPOCH": "1759276800"})["build_date"],
                         "2025-10-01")
        now = datetime.datetime(2026, 2, 3, 23, 59, tzinfo=datetime.timezone.utc)
        self.assertEqual(gen_version.collect(self.scratch.name, NO_ENV, now)["build_date"],
                         "2026-02-03")


class OutsideRepository(unittest.TestCase):
    def test_placeholders(self):
        with tempfile.TemporaryDirectory() as folder:
            # A folder of its own under the temporary root, which is no repository.
            values = gen_version.collect(folder, NO_ENV)
        self.assertEqual(values["git_hash"], "00000000")
        self.assertEqual(values["git_branch"], "unknown")
        self.assertEqual(values["git_origin"], "unknown")
        self.assertFalse(values["build_is_dirty"])


class Output(unittest.TestCase):
    def test_rewritten_only_when_content_changes(self):
        with tempfile.TemporaryDirectory() as folder:
            repo = Repository(os.path.join(folder, "tree"))
            repo.commit("a.txt", "one\n")
            output = os.path.join(folder, "out", "version_build.cpp")
            run = [sys.executable, os.path.join(os.path.dirname(HERE), "gen_version.py"),
                   "--repo", repo.folder, "--target", "47", "--output", output]
            subprocess.run(run, check=True)
            with open(output, encoding="utf-8") as file:
                text = file.read()
            self.assertIn(".target = 47,", text)
            self.assertIn(".build_is_dirty = false,", text)
            past = 1_000_000_000
            os.utime(output, (past, past))
            subprocess.run(run, check=True)
            self.assertEqual(os.stat(output).st_mtime, past, "unchanged record was rewritten")
            repo.write("a.txt", "two\n")
            subprocess.run(run, check=True)
            self.assertNotEqual(os.stat(output).st_mtime, past)
            with open(output, encoding="utf-8") as file:
                self.assertIn(".build_is_dirty = true,", file.read())

    def test_target_must_fit_a_byte(self):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run(
                [sys.executable, os.path.join(os.path.dirname(HERE), "gen_version.py"),
                 "--repo", folder, "--target", "256", "--output", os.path.join(folder, "v.cpp")],
                capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not fit in a byte", result.stderr)


if __name__ == "__main__":
    unittest.main()
