"""The update command's installations on the real simulator, typed into its TCP command line
over the USB network in a network namespace the test makes (update_command_peer.py, run with
unshare): refusals that leave the board running; an archive on the card staged beside it, whose
stage the update boot refuses (one more reset into a normal boot, the pointer file kept); a
package downloaded from python3's http.server in the namespace, whose stage is started. Nothing
leaves the namespace."""

import unittest

from namespace_peer import run_peer

GREEN, RED = "\x1b[32m", "\x1b[31m"


class UpdateCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("update_command_peer.py")
        cls.log = "\n".join(cls.r.get("console", []))

    def test_the_board_ran(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r, self.r.get("error", "") + self.r.get("console_tail", ""))
        self.assertFalse(self.r["crashed"])

    def test_usage(self):
        usage = "Usage:\rupdate <917|917_ta|install|install_tar|install_web> path"
        for case in ("usage", "probe_without_debug", "unknown", "missing_argument"):
            with self.subTest(case):
                self.assertEqual(self.r[case], usage + "\r\n\r\n")

    def test_failures_print_why_and_nothing_resets(self):
        r = self.r
        self.assertIn("Server answered with status 404", r["web_404"])
        self.assertNotIn("Installing update bundle", r["web_404"])
        self.assertIn(r["web_404_left"], ([], 400))  # no download left behind
        self.assertIn("Failed to open TAR file /ext/pkg/missing.tar", r["tar_missing"])
        self.assertIn("Failed to unpack update TAR.", r["tar_missing"])
        self.assertIn("Manifest file not found: /ext/bad/update/update.json",
                      r["tar_no_manifest"])
        for case in ("install_missing", "install_alias"):
            with self.subTest(case):
                self.assertIn("Failed to load updater configuration: Manifest path invalid",
                              r[case])
        self.assertEqual(r["boot_mode_after_failures"], 0)

    def test_an_archive_on_the_card_is_staged_beside_it(self):
        r = self.r
        for line in ("Installing update bundle from: /ext/pkg/fw.tar",
                     "Creating staging directory: /ext/pkg/update",
                     "Unpacking TAR contents to: /ext/pkg/update",
                     "Manifest found: /ext/pkg/update/update.json",
                     "Updater configuration valid",
                     "Manifest path written to /ext/.sys_update.txt",
                     "Boot mode set to Update.\r\nRebooting..."):
            with self.subTest(line):
                self.assertIn(line, r["tar"])
        self.assertEqual(r["tar_staged"], ["stage.bin", "update.json"])
        # The stage has no stack pointer: the update boot returned, one more reset, normal boot
        self.assertEqual(r["tar_console"], 2)
        self.assertEqual(r["tar_boot_mode"], 0)
        self.assertEqual(r["tar_pointer"], [200, "/ext/pkg/update/update.json"])

    def test_a_package_from_the_web_is_installed_and_its_stage_started(self):
        r = self.r
        self.assertIn("Installing update bundle from: /ext/update/upload.tar", r["web"])
        self.assertIn("Manifest found: /ext/update/update/update.json", r["web"])
        self.assertEqual(r["web_exit"], 72, r["stderr"])
        self.assertEqual(r["stderr"].count("dolv-sim: chip reset"), 3, r["stderr"])
        self.assertIn("handed to the image in RAM (not run here): " + r["web_handover"],
                      r["stderr"])
        self.assertEqual(r["web_pointer"], "/ext/update/update/update.json")
        self.assertTrue(r["web_archive_kept"])
        self.assertTrue(r["web_stage_same"])


if __name__ == "__main__":
    unittest.main()
