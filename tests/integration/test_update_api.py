"""The update upload on the real simulator, over its USB network in a network namespace the test
makes (update_api_peer.py, run with unshare): curl posts packages made with GNU tar as the raw
body; refusals leave nothing on the card; a second upload while one runs is refused and the API
and the command line stay alive; the accepted upload resets the chip, whose update boot hands
the core to the package's stage, and mtools reads the pointer file off the card. Nothing leaves
the namespace."""

import unittest

from namespace_peer import run_peer

BAD_REQUEST = [400, '{"error":"Bad Request"}\n']
TARGET = [400, '{"error":"Update package validation failed: Target mismatch"}\n']
ACCEPTED = '{"result":"OK","message":"Update accepted. System will reboot."}\n'


class UpdateApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("update_api_peer.py")
        cls.log = "\n".join(cls.r.get("log", []))

    def test_the_board_ran(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r, self.r.get("error"))
        self.assertFalse(self.r["crashed"])

    def test_refused_before_anything_is_stored(self):
        r = self.r
        self.assertEqual(r["too_large"], [413, '{"error":"Payload Too Large"}\n'])
        self.assertIn("on_headers: File size 41943041 exceeds max 41943040.", self.log)
        self.assertEqual(r["chunked"], BAD_REQUEST)
        self.assertEqual(r["empty"], BAD_REQUEST)
        for name, reply in r["refused_names"].items():
            with self.subTest(name=name):
                self.assertEqual(reply, BAD_REQUEST)
        # Not even the staging root was made, nor anything beside it
        self.assertEqual(r["after_refusals"], 400)
        self.assertNotIn("x", r["ext_after_refusals"])
        self.assertNotIn("update", r["ext_after_refusals"])

    def test_a_refused_package_leaves_nothing(self):
        r = self.r
        self.assertEqual(r["no_manifest"], BAD_REQUEST)
        self.assertIn("Manifest file not found: /ext/update/nomanifest/update.json", self.log)
        self.assertIn("Cleaning up temp file: /ext/update/upload.tar", self.log)
        self.assertIn("Cleaning up staging directory: /ext/update/nomanifest", self.log)
        self.assertEqual(r["after_no_manifest"], [])
        self.assertEqual(r["target"], TARGET)
        self.assertEqual(r["after_target"], [])
        self.assertEqual(r["after_abort"], [])

    def test_no_name_or_a_long_one_stages_as_firmware(self):
        self.assertEqual(self.r["default_name"], TARGET)
        self.assertEqual(self.r["long_name"], TARGET)
        self.assertIn("Update package name not provided, using default: 'firmware'", self.log)
        self.assertEqual(self.log.count("Final staging path: /ext/update/firmware"), 2)
        self.assertIn("Final staging path: /ext/update/spring", self.log)

    def test_one_upload_at_a_time_and_the_accepted_one_resets(self):
        r = self.r
        self.assertEqual(r["second"], [409, '{"error":"Another update is being installed."}\n'])
        self.assertEqual(r["version_meanwhile"][0], 200)
        # An archive in "/ext" would stage into the staging root itself: refused before it is
        # cleared
        self.assertIn("Another update is being installed", r["command_meanwhile"])
        self.assertNotIn("Installing update bundle", r["command_meanwhile"])
        self.assertTrue(r["first"].startswith("HTTP/1.1 200"), r["first"])
        self.assertTrue(r["first"].endswith(ACCEPTED), r["first"])
        # Only the uploads that made the temporary archive removed it (the refused second one,
        # whose close came while the first's was open, did not)
        self.assertEqual(self.log.count("Cleaning up temp file: /ext/update/upload.tar"), 6)
        self.assertIn("Rebooting device now after response sent and connection closed.", self.log)
        # The update boot followed the pointer to the package's stage and started it
        self.assertEqual(r["exit"], 72, r["stderr"])
        self.assertEqual(r["stderr"].count("dolv-sim: chip reset"), 1, r["stderr"])
        self.assertIn("handed to the image in RAM (not run here): " + r["handover"], r["stderr"])
        self.assertEqual(r["pointer"], "/ext/update/spring/update.json")
        self.assertFalse(r["temp_left"])
        self.assertTrue(r["staged_stage_same"])


if __name__ == "__main__":
    unittest.main()
