"""The Wi-Fi endpoints and the WebSocket test route on the real simulator, over the USB and
Wi-Fi TAP devices of a network namespace the test makes (unshare): curl and python websockets
from the computer on USB (10.0.4.21), dnsmasq on the Wi-Fi network, the co-processor peer's
networks and answers set through the bench (wifi_api_peer.py). Nothing leaves the namespace."""

import unittest

from wifi_api_peer import FULL_SSID, LONG_SSID
from namespace_peer import run_peer


class WifiApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("wifi_api_peer.py", mount=True)

    def test_the_board_ran_through(self):
        self.assertNotIn("error", self.r)
        self.assertFalse(self.r["crashed"])
        self.assertTrue(self.r["running"])

    def test_scan_lists_the_peers_networks(self):
        status, scan = self.r["networks"]
        self.assertEqual(status, 200)
        self.assertEqual(scan["count"], 3)
        self.assertEqual(sorted(scan["networks"], key=lambda n: n["ssid"]), sorted([
            {"ssid": "dolv-lab", "security": "WPA2", "rssi": 200},
            {"ssid": "open-net", "security": "Open", "rssi": 31},
            {"ssid": FULL_SSID, "security": "WPA3", "rssi": 7},
        ], key=lambda n: n["ssid"]))

    def test_connect_body_messages(self):
        r = self.r
        self.assertEqual(r["wpa2_lower"], [400, {"error": "wpa2 is not valid security mode"}])
        self.assertEqual(r["no_mask"], [400, {"error": "Key mask is missing"}])
        self.assertEqual(r["bad_address"],
                         [400, {"error": "Unable to parse 192.168.50.300 as a valid ip"}])
        # The client's text is carried as JSON text
        self.assertEqual(r["quoted_security"],
                         [400, {"error": "WPA2\"} is not valid security mode"}])
        # None of them reached the co-processor
        self.assertNotIn("connect", r["history_before"])

    def test_a_long_ssid_is_sent_as_its_first_34_characters(self):
        self.assertEqual(self.r["long_ssid"], [400, {"error": "Access point not found"}])
        self.assertIn("connect:%s:not-found" % LONG_SSID[:34], self.r["history_long"])

    def test_dhcp_connect_status_and_disconnect(self):
        r = self.r
        self.assertEqual(r["status_idle"], [200, {"state": "enabled"}])
        self.assertEqual(r["connect"], [200, {"result": "OK"}])
        self.assertEqual(len(r["leases"]), 1)
        self.assertEqual(r["status_connected"], [200, {
            "state": "connected", "ssid": "dolv-lab", "security": "WPA2",
            "ip_config": {"ip_method": "dhcp", "ip_type": "ipv4", "address": r["leases"][0]}}])
        self.assertEqual(r["disconnect"], [200, {"result": "OK"}])
        self.assertEqual(r["status_after_disconnect"], [200, {"state": "enabled"}])

    def test_an_unknown_service_status_is_a_generic_error_with_a_warning(self):
        self.assertEqual(self.r["next_status"], "ok")
        self.assertEqual(self.r["status_9"], [500, {"error": "Generic error"}])
        self.assertTrue(self.r["status_9_warned"])

    def test_static_ipv6_status_prints_eight_groups(self):
        r = self.r
        self.assertEqual(r["connect_v6"], [200, {"result": "OK"}])
        self.assertEqual(r["status_v6"], [200, {
            "state": "connected", "ssid": "open-net", "security": "Open",
            "ip_config": {"ip_method": "static", "ip_type": "ipv6",
                          "address": "AB:0:0:0:0:0:0:0"}}])
        self.assertEqual(r["disconnect_v6"], [200, {"result": "OK"}])

    def test_forget_enable_and_disable_are_not_implemented(self):
        for name, reply in self.r["not_implemented"].items():
            self.assertEqual(reply, [400, {"error": "Not implemented"}], name)
        # Other methods and paths are not the rows': a GET reaches the static route
        self.assertEqual(self.r["unrouted"], {"get_connect": 404, "status_rest": 404,
                                              "post_status": 400})

    def test_ws_test_ticks_about_once_a_second(self):
        times = self.r["tick_times"]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertEqual(len(gaps), 3)
        for gap in gaps:
            self.assertGreater(gap, 0.5, times)
            self.assertLess(gap, 2.0, times)

    def test_ws_test_echoes_text_and_not_binary_or_pings(self):
        self.assertEqual(self.r["echoed"], ["hello, device"])
        self.assertEqual(self.r["after_ping"], "after ping")
        self.assertTrue(self.r["fragmented_echo"])
        log = self.r["ws_log"]
        self.assertGreaterEqual(log["Msg flags: 82"], 1)
        self.assertGreaterEqual(log["hello, device"], 1)
        self.assertGreaterEqual(log["Wakeup"], 4)

    def test_ws_test_without_the_upgrade_is_the_static_route(self):
        self.assertEqual(self.r["without_upgrade"], self.r["missing_page"])
        self.assertEqual(self.r["without_upgrade"][0], 404)

    def test_ws_test_refuses_a_fifth_client(self):
        self.assertEqual(self.r["fifth"], 400)
        self.assertEqual(self.r["four_tick"], ["Tick"] * 4)
        self.assertEqual(self.r["after_limit"], "Tick")

    def test_ws_test_serves_on_after_200_connections_opened_and_dropped(self):
        churn = self.r["opened_and_dropped"]
        self.assertEqual(sum(churn.values()), 200)
        self.assertEqual(churn.get("dropped:HTTP/1.1 101 Switching Protocols"), 67)
        self.assertEqual(self.r["after_churn"], ["Tick", "still here"])
        log = self.r["ws_log"]
        # Every client that opened was closed, and each one's timer with it
        self.assertEqual(log["Open"], log["Close"])
        self.assertGreaterEqual(log["Open"], 140)

    def test_a_wifi_host_numbered_like_the_computer_is_not_trusted(self):
        r = self.r
        self.assertEqual(len(r["same_numbers_leases"]), 1)
        self.assertEqual(r["same_numbers_address"], r["same_numbers_leases"][0])
        for path, reply in r["same_numbers"].items():
            self.assertEqual(reply, [403, '{"error":"Forbidden"}\n'], path)


if __name__ == "__main__":
    unittest.main()
