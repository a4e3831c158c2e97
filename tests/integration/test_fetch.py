"""The fetch command on the real simulator over Wi-Fi, in a network namespace of its own that
ctest makes with `unshare --user --map-root-user --net` (fetch_peer.py is the network's side): downloads from python3's http.server, a scripted
server and `openssl s_server`, names from dnsmasq, curl's downloads as the reference. Nothing
leaves the namespace."""

import hashlib
import unittest

from namespace_peer import run_peer

SAVED = "File successfully saved to "
FAILED = "Error: Failed to save file to "


class Fetch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run_peer("fetch_peer.py", mount=True, timeout=290, system_python=False)

    def test_the_network_and_the_board_ran(self):
        r = self.result
        self.assertNotIn("setup_error", r)
        self.assertNotIn("error", r)
        self.assertEqual(r["network_set"], "ok")
        self.assertIn("New datetime is", r["date"])
        self.assertTrue(r["curl_tls_ok"])
        self.assertTrue(r["board_alive"])
        self.assertFalse(r["crash"])

    def test_usage(self):
        self.assertIn("Usage:", self.result["usage"])
        self.assertIn("fetch <url> [path]", self.result["usage"])

    def test_plain_http_downloads_are_saved_exactly(self):
        r = self.result
        # No scheme: plain HTTP; 10000 bytes shown in kB
        self.assertIn(SAVED + "/ext/dl/ten.bin", r["no_scheme"])
        self.assertIn("[100%]", r["no_scheme"])
        self.assertIn("9kB/9kB", r["no_scheme"])
        self.assertEqual(r["no_scheme_md5"], r["curl_md5_ten.bin"])
        # A name from dnsmasq; 2000 bytes shown in B
        self.assertIn(SAVED + "/ext/dl/s.bin", r["by_name_small"])
        self.assertIn("2000B/2000B", r["by_name_small"])
        self.assertEqual(r["by_name_small_md5"], r["curl_md5_small.bin"])
        # A fast 1 MiB: many speed windows well under a second
        self.assertIn(SAVED + "/ext/dl/big.bin", r["big"])
        self.assertEqual(r["big_md5"], r["curl_md5_big.bin"])

    def test_printed_response_escapes_control_bytes(self):
        text = self.result["printed"]
        self.assertIn("HTTP/1.0 200", text)
        self.assertIn("ring [07] ", text)
        self.assertIn("clear [1b] [2J", text)
        self.assertIn("del [7f]  end", text)
        self.assertNotIn("\x07", text)
        self.assertNotIn("\x1b[2J", text)
        self.assertNotIn(SAVED, text)

    def test_a_data_path_is_refused_before_any_request(self):
        self.assertIn("Error: Failed to open file /data/x.bin", self.result["data_path"])
        self.assertEqual(self.result["data_path_requests"], 0)

    def test_failed_downloads_leave_no_file(self):
        r = self.result
        for case, why in (("status_404", "status 404"),
                          ("half", "Connection closed after 5000 of 10000 bytes"),
                          ("wrong_host", "TLS handshake failed"),
                          ("self_signed", "TLS handshake failed"),
                          ("expired", "expired"),
                          ("no_ca", "Failed to read CA certificate bundle")):
            with self.subTest(case=case):
                self.assertIn(why, r[case])
                self.assertIn(FAILED, r[case])
                self.assertNotIn(SAVED, r[case])
                self.assertFalse(r[case + "_file"])

    def test_https_with_the_right_ca_is_saved_exactly(self):
        # The certificate ends two hours after now (UTC): judged in UTC, not by the clock's
        # UTC+4 local time
        self.assertIn(SAVED + "/ext/dl/tls.bin", self.result["tls"])
        self.assertEqual(self.result["tls_md5"], self.result["curl_md5_ten.bin"])

    def test_typing_into_the_shell_during_a_slow_download(self):
        r = self.result
        self.assertTrue(r["flood_ping"])
        self.assertEqual(r["flood_api_status"], "200")
        self.assertIn(SAVED + "/ext/dl/slow.bin", r["flood_fetch"])
        self.assertEqual(r["slow_md5"], hashlib.md5(b"s" * 65536).hexdigest())


if __name__ == "__main__":
    unittest.main()
