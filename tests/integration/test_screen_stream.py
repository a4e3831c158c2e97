"""Screen streaming on the real simulator, over its USB network in a network namespace the test
makes (screen_stream_peer.py, run with `unshare --user --map-root-user --net`), in real time:
python websockets and plain-socket clients of /api/screen/ws, their frames decoded by the
test's own run-length decoder and compared with the panel and with /api/screen, the choices and
their status texts, the client limit, the heartbeat that closes a client that ignores pings, a
client that stops reading, and the frame thread that runs only while a client is connected.
Nothing leaves the namespace."""

import unittest

from namespace_peer import run_peer

START = "Start streaming..."
WRONG = "Wrong display value"


class ScreenStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("screen_stream_peer.py")

    def test_the_board_ran_throughout(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r)
        self.assertFalse(self.r["crashed"])
        self.assertTrue(self.r["running"])

    def test_back_frames_are_the_panel(self):
        r = self.r
        self.assertEqual(r["back_first"], START)
        self.assertEqual(r["back_again"], "Same screen ignore")
        self.assertTrue(r["back_frames"])
        self.assertEqual(r["back_frame_size"], 6400)
        self.assertTrue(r["back_matches_panel"])

    def test_display_256_streams_the_front(self):
        r = self.r
        self.assertEqual(r["front_256"], START)
        self.assertEqual(r["front_sizes"], [3456] * 3)
        self.assertTrue(r["front_equals_screen"])

    def test_choices_and_their_answers(self):
        r = self.r
        self.assertEqual(r["wrong"], {"2": WRONG, "none": WRONG, "minus_one": WRONG,
                                      "text": WRONG})
        self.assertEqual(r["binary_ignored"], [0, WRONG])
        self.assertEqual(r["change"], [START, "Change screen"])

    def test_both_displays_share_the_frames(self):
        back, front = self.r["dual_counts"]
        self.assertGreaterEqual(back + front, 10)
        # Alternating displays: each client gets every second frame
        self.assertLessEqual(abs(back - front), 2 + (back + front) // 10)
        self.assertEqual(self.r["all_sizes"], [[6400], [3456]])

    def test_a_fifth_client_is_refused(self):
        self.assertEqual(self.r["fifth"], [400, '{"error":"Exceed max clients count"}\n'])

    def test_a_client_that_ignores_pings_is_closed(self):
        r = self.r
        self.assertTrue(r["raw_status"].startswith("HTTP/1.1 101"))
        self.assertGreater(r["raw_frames"], 0)
        self.assertEqual(len(r["raw_pings"]), 1)
        self.assertGreaterEqual(r["raw_pings"][0], 9.0)
        self.assertLessEqual(r["raw_pings"][0], 12.0)
        self.assertGreaterEqual(r["raw_closed_after_ping"], 9.0)
        self.assertLessEqual(r["raw_closed_after_ping"], 21.0)
        # The client that answers the pings streams on
        self.assertGreater(r["first_after_raw_closed"], 0)
        self.assertTrue(r["first_still_open"])

    def test_a_client_that_stops_reading_holds_little(self):
        r = self.r
        self.assertTrue(r["stalled_status"].startswith("HTTP/1.1 101"))
        self.assertTrue(r["stalled_closed"])
        # Without the bound it would hold about ten 6.4 kB frames a second until its close
        self.assertIsNotNone(r["heap_minimum_drop"])
        self.assertLess(r["heap_minimum_drop"], 48 * 1024)

    def test_a_late_choice_starts_normally(self):
        r = self.r
        self.assertGreaterEqual(r["late_age"], 30)
        self.assertEqual(r["late_choice"], START)
        self.assertTrue(r["late_frames"])
        self.assertEqual(r["late_frame_size"], 3456)

    def test_the_frame_thread_runs_while_clients_are_connected(self):
        r = self.r
        self.assertTrue(r["threads_streaming"])
        self.assertFalse(r["threads_after_close"])
        self.assertEqual(r["long_key"], "HTTP/1.1 426 Upgrade Required")
        self.assertEqual(r["again_choice"], START)
        self.assertTrue(r["again_frames"])
        self.assertTrue(r["threads_again"])


if __name__ == "__main__":
    unittest.main()
