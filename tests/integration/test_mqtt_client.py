"""The MQTT client on the real simulator over Wi-Fi, in a network namespace of its own that ctest
makes with `unshare --user --map-root-user --net` (mqtt_peer.py is the network's side): mosquitto
with TLS and client certificates from openssl, mosquitto_sub and mosquitto_pub as the cloud,
python3-paho for QoS 1, a broker scripted in the test for what mosquitto never sends (a PUBLISH
resent with DUP, topics with CR and LF). Nothing leaves the namespace."""

import json
import unittest

from namespace_peer import run_peer


class MqttClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run_peer("mqtt_peer.py", timeout=290)

    def test_the_network_and_the_board_ran(self):
        r = self.result
        self.assertNotIn("setup_error", r)
        self.assertNotIn("error", r, r.get("console_tail"))
        self.assertNotIn("scripted_error", r)
        self.assertEqual(r["network_set"], "ok")
        self.assertTrue(r["passwd"])
        self.assertTrue(r["board_alive"])
        self.assertFalse(r["crash"])
        # Neither the password nor the key reaches the log
        self.assertFalse(r["secrets_in_log"])

    def test_without_tls_files_the_client_stays_idle(self):
        r = self.result
        logged = "\n".join(r["no_files_logged"])
        self.assertIn("CA bundle file error: ", logged)
        self.assertIn("Certificates load error", logged)
        self.assertNotIn("Connecting to", logged)
        self.assertTrue(r["broker_log_live"])
        self.assertFalse(r["broker_saw_on_first_boot"])

    def test_requests_are_replayed_and_answered(self):
        r = self.result
        self.assertTrue(r["subscribed"])
        self.assertTrue(r["device_in_broker_log"])
        for name in ("write", "read", "status", "system", "list", "version", "delete"):
            self.assertTrue(r[name + "_published"], name)
            self.assertIsNotNone(r[name + "_response"], name)
        # The payload went as the body
        self.assertEqual(json.loads(r["write_response"]), {"result": "OK"})
        self.assertEqual(r["read_response"], 'written by the cloud, {"over": "mqtt"}')
        # Only the body is published: the API's JSON
        status = json.loads(r["status_response"])
        self.assertIsInstance(status, dict)
        self.assertIn("system", status)
        system = json.loads(r["system_response"])
        self.assertIsInstance(system, dict)
        self.assertNotEqual(system, status)
        # The same answers as the API gives curl over Wi-Fi
        self.assertEqual(json.loads(r["version_response"]), json.loads(r["curl_version"]))
        self.assertEqual(json.loads(r["list_response"]), json.loads(r["curl_list"]))
        self.assertIn("apps_data", r["list_response"])
        # The requests the web server got: "status" is no match for status/system, the query
        # is passed, the one character after "request" is dropped
        lines = [line.rstrip("\r") for line in r["api_log"]]
        for request in ("] GET /api/status", "] GET /api/status/system", "] GET /api/storage/list",
                        "] Query path=/ext", "] GET /api/version"):
            self.assertTrue(any(line.endswith(request) for line in lines), (request, lines))
        self.assertFalse(any("/api/versionX" in line for line in lines))
        # The removal row names a path no route serves: replayed as it stands, refused
        self.assertTrue(any(line.endswith("] DELETE /api/storage/delete") for line in lines))
        self.assertEqual(json.loads(r["delete_response"]), {"error": "Bad Request"})

    def test_what_is_not_replayed(self):
        r = self.result
        self.assertTrue(r["draw_published"])
        self.assertTrue(r["space_published"])
        self.assertTrue(r["qos1_published"])
        self.assertTrue(r["qos1_mosquitto_published"])
        # Drawing takes no GET; a space would break the request line; QoS 1 is logged only
        self.assertEqual(r["unknown_draw_logged"], 1)
        self.assertTrue(r["unknown_space_logged"])
        self.assertTrue(r["qos1_logged"])
        self.assertEqual([t for t in r["not_replayed_messages"] if t.endswith("/response")], [])

    def test_wrong_ca_or_host_refused_and_reconnects_2_s_after_each_close(self):
        r = self.result
        self.assertTrue(r["rogue_refused"], r["rogue_broker_log"])
        self.assertTrue(r["other_refused"], r["other_broker_log"])
        self.assertEqual(r["handshakes_while_wrong"], 0)
        errors = " | ".join(r["tls_errors"])
        self.assertIn("not correctly signed by the trusted CA", errors)
        self.assertIn("Common Name (CN) does not match", errors)
        self.assertTrue(r["reconnected"])
        self.assertIsNotNone(r["status_after_restart"])
        # The broker went four times (stopped, wrong CA, wrong name, and each refused connect)
        gaps = r["reconnect_gaps_ms"]
        self.assertGreaterEqual(len(gaps), 3, gaps)
        for gap in gaps:
            self.assertGreaterEqual(gap, 2000, gaps)
            self.assertLessEqual(gap, 2150, gaps)

    def test_a_resent_qos2_message_is_replayed_once(self):
        r = self.result
        self.assertTrue(r["scripted_connect"])
        self.assertTrue(r["scripted_subscribe"])
        acks = [tuple(a) for a in r["dup_acks"]]
        # PUBREC for both copies, PUBCOMP for the release, and one answer
        self.assertEqual(acks.count((0x50, "0007")), 2, acks)
        self.assertEqual(acks.count((0x70, "0007")), 1, acks)
        self.assertEqual(r["dup_responses"], ["api/status/get/response"])

    def test_a_topic_with_space_cr_or_lf_makes_no_second_request(self):
        r = self.result
        self.assertEqual(r["injection_responses"], [])
        self.assertEqual(r["injected_requests_logged"], [])
        self.assertEqual(len(r["unknown_injections_logged"]), 2, r["unknown_injections_logged"])
        self.assertEqual(len(r["after_injection_list"]), 1)
        listing = r["after_injection_list"][0]
        self.assertIn("apps_data", listing)
        for folder in ("viaspace", "viacrlf", "vialf"):
            self.assertNotIn(folder, listing)


    def test_at_most_four_replays_at_a_time(self):
        r = self.result
        self.assertEqual(r["burst_responses"], ["api/version/get/response"] * 4)
        self.assertEqual(r["dropped_logged"], 2)


if __name__ == "__main__":
    unittest.main()
