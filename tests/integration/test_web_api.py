"""The API's access control and version gate on the real simulator, over its USB network in a
network namespace the test makes (web_api_peer.py, run with unshare): a computer at a pool
address and a client from elsewhere on the same network, with curl, python websockets and the
TCP command line; the setting across a restart (its log at debug level) and as new cards hold
it. Nothing leaves the namespace."""

import json
import unittest

from namespace_peer import run_peer

FORBIDDEN = [403, '{"error":"Forbidden"}\n']
BAD_REQUEST = [400, '{"error":"Bad Request"}\n']
OK = [200, '{"result":"OK"}\n']
VERSION = [200, '{"api_semver":"0.0.0"}\n']
SHELL_REFUSED = "Refused: the command line is open to the USB network only\r\n"


def access(mode, key_valid):
    return [200, '{"mode":"%s","key_valid":%s}\n' % (mode, "true" if key_valid else "false")]


class WebApiAccess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("web_api_peer.py")

    def test_every_board_ran(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r)
        self.assertEqual(self.r["leased"], "10.0.4.21")
        self.assertFalse(self.r["crashed"])
        self.assertTrue(self.r["running"])

    def test_default_mode_admits_the_usb_computer_only(self):
        r = self.r
        for path, got in r["elsewhere"].items():
            with self.subTest(path):
                self.assertEqual(got, FORBIDDEN)
        self.assertEqual(r["elsewhere_post"], FORBIDDEN)
        self.assertEqual(r["elsewhere_options"], FORBIDDEN)
        self.assertEqual(r["elsewhere_shell"], SHELL_REFUSED)
        self.assertEqual(r["pool_version"], VERSION)
        self.assertEqual(r["pool_access"], access("disabled", False))
        status, body, headers = r["pool_options"]
        self.assertEqual((status, body), (200, ""))
        self.assertEqual(headers["access-control-allow-methods"],
                         "GET, POST, PUT, DELETE, OPTIONS")
        self.assertNotIn("content-type", headers)

    def test_version_gate(self):
        self.assertEqual(self.r["semver"], {"0.9.1": 200, "0": 200, "1.0.0": 405, "abc": 400,
                                            "300.1.1": 400, "": 400})
        self.assertEqual(self.r["semver_version"], {"1.0.0": 200, "abc": 200, "300.1.1": 200})

    def test_bad_settings_are_refused_and_change_nothing(self):
        for query, got in self.r["bad_sets"].items():
            with self.subTest(query):
                self.assertEqual(got, BAD_REQUEST)
        self.assertEqual(self.r["after_bad_sets"], access("disabled", False))

    def test_key_mode(self):
        r = self.r
        self.assertEqual(r["set_key"], OK)
        self.assertEqual(r["key_access"], access("key", True))
        self.assertEqual(r["key_tokens"], {"right": VERSION, "wrong": FORBIDDEN,
                                           "none": FORBIDDEN, "in_query_only": FORBIDDEN})
        # A stored key does not stand in for the request's
        self.assertEqual(r["key_without_key"], BAD_REQUEST)
        # Upgrades: the query's token only; let through, they reach the screen stream
        self.assertEqual(r["ws"], {"header_only": 403, "query": 101, "query_wrong": 403,
                                   "query_version_1": 405})

    def test_the_command_line_follows_the_setting_at_once(self):
        self.assertEqual(self.r["key_mode_shell"], "Key: ")

    def test_enabled_with_a_key_stores_both(self):
        r = self.r
        self.assertEqual(r["set_enabled_with_key"], OK)
        self.assertEqual(r["enabled_access"], access("enabled", True))
        self.assertEqual(r["enabled_elsewhere"], VERSION)
        self.assertEqual(r["enabled_old_token"], access("enabled", True))
        status, body = r["enabled_stored"]
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"access_mode": 1, "access_key": "abcd"})

    def test_the_setting_survives_a_restart(self):
        r = self.r
        self.assertEqual(r["restarted_access"], access("enabled", True))
        self.assertEqual(r["restarted_elsewhere"], VERSION)

    def test_no_key_reaches_the_log_at_debug_level(self):
        r = self.r
        self.assertEqual(r["debug_on"], "ok")
        self.assertEqual(r["debug_set"], OK)
        self.assertEqual(r["debug_token"], VERSION)
        self.assertEqual(r["debug_ws"], 101)
        self.assertEqual(r["debug_shell"], "Key: ")
        lines = "\n".join(r["debug_lines"])
        self.assertIn("POST /api/access", lines)
        self.assertIn("Query mode=key&key=***", lines)
        self.assertIn("Query x-api-token=***", lines)
        self.assertEqual(r["keys_in_log"], [])

    def test_a_new_card_with_an_unusable_setting_acts_as_disabled(self):
        for name, key_valid in (("mode_7", True), ("short_key", False)):
            with self.subTest(name):
                got = self.r[name]
                self.assertEqual(got["access"], access("disabled", key_valid))
                self.assertEqual(got["elsewhere_token"], FORBIDDEN)
                self.assertEqual(got["elsewhere"], FORBIDDEN)


if __name__ == "__main__":
    unittest.main()
