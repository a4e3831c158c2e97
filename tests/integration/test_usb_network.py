"""The USB network on the real simulator: a computer on the USB port (the host model) bridged to
a TAP device in a network namespace the test makes (unshare), with udhcpc, ping, iperf 2 and
crafted DHCP datagrams as its peers, and avahi-daemon with avahi-resolve and avahi-browse
(usb_network_peer.py). Nothing leaves the namespace."""

import json
import os
import subprocess
import sys
import unittest


class UsbNetwork(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        here = os.path.dirname(os.path.abspath(__file__))
        run = subprocess.run(
            ["unshare", "--user", "--map-root-user", "--net", "--mount", sys.executable,
             os.path.join(here, "usb_network_peer.py")],
            capture_output=True, text=True, timeout=240, env=dict(os.environ, PYTHONPATH=here))
        lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
        if not lines:
            raise AssertionError("the peer script gave no result:\n" + run.stdout + run.stderr)
        cls.result = json.loads(lines[-1])

    def test_the_namespace_was_made(self):
        self.assertNotIn("setup_error", self.result)

    def test_crafted_clients_share_the_pool_of_three(self):
        r = self.result
        self.assertEqual(r["crafted_leases"], ["10.0.4.21", "10.0.4.22", "10.0.4.23"])
        self.assertFalse(r["fourth_offer"], "the pool is taken")
        self.assertEqual(r["malformed_replies"], [False, False, False],
                         "another's address, 10 bytes, no option 53")
        self.assertEqual(r["next_discover"], ["020000000001", "10.0.4.21"])

    def test_udhcpc_leases_and_renews(self):
        r = self.result
        self.assertEqual(r["bound"], "bound ip=10.0.4.21 subnet=255.255.255.0 lease=86400 "
                                     "serverid=10.0.4.20 domain=usb router= dns=")
        self.assertIsNotNone(r["renew"], "a renewal (ciaddr, no option 50) is answered")
        self.assertTrue(r["renew"].startswith("renew ip=10.0.4.21 "), r["renew"])
        # Every reply carries exactly these options
        self.assertEqual(r["reply_options"], [1, 15, 51, 53, 54, 255])
        self.assertEqual(r["option_values"]["51"], [0, 1, 0x51, 0x80])
        self.assertEqual(r["option_values"]["15"], list(b"usb"))

    def test_avahi_resolves_and_browses_the_device(self):
        r = self.result
        self.assertNotIn("avahi_error", r)
        self.assertEqual(r["avahi_resolve"], "dolvbar.local\t10.0.4.20")
        self.assertEqual(r["avahi_reverse"], "10.0.4.20\tdolvbar.local")
        self.assertEqual(r["avahi_browse"], [
            "=;usb0;IPv4;httpd;Web Site;local;dolvbar.local;10.0.4.20;80;\"path=/\""])

    def test_ping_and_iperf(self):
        self.assertTrue(self.result["ping"])
        self.assertIsNotNone(self.result["iperf_mbits"], self.result["iperf_output"])
        self.assertGreater(self.result["iperf_mbits"], 0)


if __name__ == "__main__":
    unittest.main()
