"""The Wi-Fi service on the real simulator: the co-processor's Wi-Fi bridged to a TAP device in a
network namespace the test makes (unshare), dnsmasq as the network's DHCP server, and ping, curl
and iperf 2 as peers (wifi_network_peer.py). Nothing leaves the namespace."""

import json
import os
import subprocess
import sys
import unittest


class WifiNetwork(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        here = os.path.dirname(os.path.abspath(__file__))
        run = subprocess.run(
            ["unshare", "--user", "--map-root-user", "--net", "--mount", sys.executable,
             os.path.join(here, "wifi_network_peer.py")],
            capture_output=True, text=True, timeout=280, env=dict(os.environ, PYTHONPATH=here))
        lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
        if not lines:
            raise AssertionError("the peer script gave no result:\n" + run.stdout + run.stderr)
        cls.result = json.loads(lines[-1])

    def test_the_namespace_was_made(self):
        self.assertNotIn("setup_error", self.result)
        self.assertNotIn("error", self.result)
        self.assertEqual(self.result["network_set"], "ok")

    def test_the_start_up_joins_with_the_lease_of_dnsmasq(self):
        r = self.result
        # The stored network, joined with its passphrase; the connect returned after the lease,
        # and the address lwIP took is the one dnsmasq leased
        self.assertEqual(r["history"], "ok get-hw-address connect:dolv-lab:ok get-info")
        self.assertTrue(r["connecting_logged"])
        self.assertTrue(r["waited_for_lease"])
        self.assertEqual(len(r["leases"]), 1, r.get("dnsmasq"))
        self.assertEqual(r["logged_address"], r["leases"][0])
        self.assertFalse(r["passphrase_in_log"])

    def test_ping_curl_and_iperf_over_wifi(self):
        r = self.result
        self.assertTrue(r["ping"])
        self.assertEqual(r["curl_status"], "200")
        self.assertTrue(r["curl_page_whole"])
        self.assertIsNotNone(r["iperf_kbits"], r.get("iperf_output"))
        self.assertGreater(r["iperf_kbits"], 0)


if __name__ == "__main__":
    unittest.main()
