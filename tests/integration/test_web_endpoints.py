"""The input, audio, status and Bluetooth endpoints of the web API on the real simulator, over its
USB network in a network namespace the test makes (web_endpoints_peer.py, run with unshare;
nothing leaves it): keys clicked with curl and pressed and held over python websockets, seen as
the firmware's "InputLog" lines in debug mode; a sound made with sox, put on the new card
through the card image's manifest, played and captured through the bench as WAV; the volume;
the status objects against the bench's battery and USB figures; Bluetooth switched with the
co-processor answering and silent."""

import json
import re
import unittest

from namespace_peer import run_peer

OK = [200, '{"result":"OK"}\n']
BAD_REQUEST = [400, '{"error":"Bad Request"}\n']
NOT_ALLOWED = [405, '{"error":"Method Not Allowed"}\n']
CLICK = ["InputTypePress", "InputTypeShort", "InputTypeRelease"]
UPTIME = re.compile(r"^\d{2,}d \d{2}h \d{2}m \d{2}s$")


class WebEndpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("web_endpoints_peer.py")

    def test_the_board_ran(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r)
        self.assertEqual(self.r["debug_on"], "ok")
        self.assertFalse(self.r["crashed"])
        self.assertTrue(self.r["running"])

    def test_a_key_click_by_name(self):
        # "up" is the encoder's step Down and "down" its step Up; a name's beginning selects the
        # first key it begins
        for name, key in (("up", "InputKeyDown"), ("down", "InputKeyUp"),
                          ("s", "InputKeyStart"), ("se", "InputKeySettings")):
            with self.subTest(name):
                reply, events = self.r["clicks"][name]
                self.assertEqual(reply, OK)
                self.assertEqual([t for k, t in events if k == key], CLICK)
                self.assertEqual({k for k, _ in events}, {key})

    def test_bad_keys_and_methods(self):
        # An empty key counts as none (over its zero length it would select the first row)
        for query, reply in self.r["refused"].items():
            with self.subTest(query):
                self.assertEqual(reply, BAD_REQUEST)
        self.assertEqual(self.r["get_without_upgrade"], NOT_ALLOWED)
        self.assertEqual(self.r["delete"], NOT_ALLOWED)
        self.assertEqual(self.r["refused_keys"], [])

    def test_keys_held_over_the_websocket(self):
        r = self.r
        self.assertEqual(r["ws_ok"], "open")
        self.assertEqual(r["ws_ok_keys"], ["InputTypePress", "InputTypeRelease"])
        # Closed while "back" is held: released
        self.assertEqual(r["ws_back"], "open")
        self.assertEqual(r["ws_back_keys"], ["InputTypePress", "InputTypeRelease"])

    def test_text_that_is_not_json_or_a_ping_closes_the_socket(self):
        self.assertEqual(self.r["ws_not_json"], "closed by the device")
        self.assertEqual(self.r["ws_ping"], "closed by the device",
                         "the board's log meanwhile:\n" + self.r.get("ws_ping_console", ""))
        self.assertEqual(self.r["ws_json_and_more"], "closed by the device")
        self.assertEqual(self.r["ws_ping_json_and_more"], "closed by the device")
        self.assertEqual(self.r["ws_close_lines"], 6)

    def test_volume(self):
        r = self.r
        for value, reply in r["volume_set"].items():
            with self.subTest(value):
                self.assertEqual(reply, OK if value == "100" else BAD_REQUEST)
        self.assertEqual(r["volume_100"], [200, '{"volume":100}\n'])
        # Read back as set, though 0.53 is stored as 0.52999997
        self.assertEqual(r["volume_53"], [OK, [200, '{"volume":53}\n']])
        self.assertEqual(r["volume_set_50"], OK)
        self.assertEqual(r["volume_50"], [200, '{"volume":50}\n'])

    def test_the_uploaded_sound_plays_at_the_volume(self):
        r = self.r
        self.assertEqual(r["play"], OK)
        self.assertIn("amplifier off", r["after_play"])
        self.assertEqual(r["recording"], "ok")
        played = r["played"]
        self.assertEqual(played["compared"], played["expected"])
        self.assertEqual(played["mismatches"], 0)
        self.assertEqual(played["peak"], played["expected_peak"])
        self.assertEqual(played["after"], [])

    def test_sound_names_that_leave_the_folder_or_are_none(self):
        for query, reply in self.r["play_refused"].items():
            with self.subTest(query):
                self.assertEqual(reply, BAD_REQUEST)

    def test_delete_stops_the_sound(self):
        r = self.r
        self.assertEqual(r["play_long"], OK)
        self.assertEqual(r["stop"], OK)
        self.assertIn("amplifier off", r["after_stop"])
        samples = int(re.search(r"samples (\d+)", r["after_stop"]).group(1))
        self.assertLess(samples, 3 * 44100)  # of a 4 s sound
        self.assertEqual(r["stop_idle"], OK)

    def test_status(self):
        r = self.r
        status, body = r["status"]
        self.assertEqual(status, 200)
        self.assertTrue(body.endswith("}\n"))
        whole = json.loads(body)
        self.assertEqual(list(whole), ["system", "power", "ble"])
        self.assertEqual(list(whole["system"]),
                         ["version", "branch", "build_date", "commit_hash", "uptime"])
        self.assertRegex(whole["system"]["uptime"], UPTIME)
        self.assertEqual(list(whole["power"]), ["state", "battery_charge", "battery_voltage",
                                                "battery_current", "usb_voltage"])
        self.assertEqual(whole["ble"], {"state": "not implemented"})
        for part in ("system", "power", "ble"):
            with self.subTest(part):
                status, body = r["status_parts"][part]
                self.assertEqual(status, 200)
                self.assertEqual(list(json.loads(body)), list(whole[part]))
        self.assertEqual(r["status_parts"]["ble"], [200, '{"state":"not implemented"}\n'])
        # Not the status module's: the static route answers (the library's not found)
        self.assertEqual(r["status_foo"][0], 404)
        self.assertEqual(r["status_post"], BAD_REQUEST)

    def test_power_matches_the_bench(self):
        # Half charged the charger charges; full it has terminated the charge, which reads
        # "charged" (not "discharging": the charger is never charging and terminated at once)
        for soc, charger, state in (("50", "fast", "charging"), ("100", "done", "charged")):
            with self.subTest(soc):
                got = self.r["power_" + soc]
                self.assertEqual(got["api"][0], 200)
                power = json.loads(got["api"][1])
                self.assertIn("state %s " % charger, got["charger"])
                self.assertEqual(power["state"], state, got)
                volts = float(re.search(r"voltage (-?\d+) mV", got["battery"]).group(1))
                amps = float(re.search(r"current (-?\d+) mA", got["battery"]).group(1))
                usb = float(re.search(r"plugged (\d+) mV", got["usb"]).group(1))
                self.assertAlmostEqual(power["battery_voltage"], volts, delta=60)
                self.assertAlmostEqual(power["battery_current"], amps,
                                       delta=max(50, abs(amps) * 0.1))
                self.assertAlmostEqual(power["usb_voltage"], usb, delta=150)
                self.assertTrue(0 <= power["battery_charge"] <= 100)

    def test_bluetooth(self):
        r = self.r
        self.assertEqual(r["ble_enable"], OK)
        self.assertIn("enabled on", r["ble_after_enable"])
        self.assertEqual(r["ble_disable"], OK)
        self.assertIn("enabled off", r["ble_after_disable"])
        # A GET that no API row takes reaches the static route
        self.assertEqual(r["ble_get"][0], 404)
        # A silent co-processor: refused once the service's wait of 2 s ran out
        self.assertEqual(r["ble_silent_enable"], [404, '{"error":"Unable to start BLE"}\n'])
        self.assertLess(r["ble_silent_seconds"], 14)
        self.assertEqual(r["ble_silent_disable"], [404, '{"error":"Unable to stop BLE"}\n'])
        self.assertEqual(r["ble_again"], OK)


if __name__ == "__main__":
    unittest.main()
