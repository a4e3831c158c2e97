"""The display endpoints and the canvas application on the real simulator, over its USB network
in a network namespace the test makes (display_api_peer.py, run with `unshare --user
--map-root-user --net`): texts and PNG pictures drawn on both panels through curl and read back
through the bench and /api/screen, lifetimes in virtual time, the refusals, Back and delete,
and the brightness. Screenshots of both panels are kept in the build folder
(test-output/display_api). Nothing leaves the namespace."""

import json
import os
import unittest

from namespace_peer import run_peer

OK = [200, '{"result":"OK"}\n']
BAD_REQUEST = [400, '{"error":"Bad Request"}\n']
WRONG_DISPLAY = [400, '{"error":"Wrong display"}\n']


class DisplayApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        output = os.path.join(os.path.dirname(os.environ["DOLV_CARD_ASSETS_MANIFEST"]),
                              "test-output", "display_api")
        cls.r = run_peer("display_api_peer.py", env={"DOLV_DISPLAY_API_OUTPUT": output})

    def test_the_board_ran_throughout(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r)
        self.assertEqual(self.r["switch"], "ok dolv")
        self.assertFalse(self.r["crashed"])
        self.assertTrue(self.r["running"])

    def test_the_timer_application_keeps_the_displays(self):
        status, body = self.r["timer_draw"]
        self.assertEqual(status, 423)
        self.assertIn("occupied by another application", body)
        self.assertFalse(self.r["timer_canvas_started"])
        self.assertTrue(self.r["timer_back_unchanged"])

    def test_texts_and_pictures_on_both_panels(self):
        r = self.r
        self.assertEqual(r["off"], True)
        self.assertEqual(r["draw"], OK)
        self.assertTrue(r["canvas_started"])
        self.assertEqual(r["front_red"], "R" * 64)
        self.assertGreater(r["front_text_lit"], 10)
        self.assertEqual(r["back_white"], "F" * 64)
        self.assertGreater(r["back_text_lit"], 20)
        # x 65546 and y 65544 keep their lowest 16 bits; a lifetime of 1e20 s is the longest
        self.assertEqual(r["back_wrapped"], "F" * 64)

    def test_the_screen_pictures_are_the_panels(self):
        self.assertEqual(self.r["screen_0"], [200, 3456, True])
        self.assertEqual(self.r["screen_1"], [200, 6400, True])
        self.assertEqual(self.r["screen_01"], WRONG_DISPLAY)
        self.assertEqual(self.r["screen_none"], WRONG_DISPLAY)

    def test_a_refused_batch_shows_nothing(self):
        r = self.r
        for name in ("other_app", "image_as_text", "one_bad", "broken_json"):
            with self.subTest(name):
                self.assertEqual(r[name], BAD_REQUEST)
        for name, got in r["bad_bodies"].items():
            with self.subTest(name):
                self.assertEqual(got, BAD_REQUEST)
        self.assertTrue(r["refusals_unchanged"])

    def test_the_canvas_is_bounded(self):
        self.assertEqual(self.r["fill_30"], OK)
        self.assertEqual(self.r["fill_60"], BAD_REQUEST)
        self.assertEqual(self.r["fill_again_30"], OK)

    def test_a_huge_picture_is_not_decoded(self):
        self.assertEqual(self.r["huge"], OK)  # it shows the load-error picture
        self.assertTrue(self.r["huge_logged"])

    def test_back_ends_the_canvas(self):
        self.assertEqual(self.r["back_press"], "ok")
        self.assertTrue(self.r["back_returns"])
        self.assertEqual(self.r["after_back_red"].count("R"), 0)

    def test_lifetimes_end_in_turn(self):
        r = self.r
        self.assertEqual(r["lifetimes"], OK)
        five, ten = r["expired"]
        self.assertIsNotNone(five)
        self.assertIsNotNone(ten)
        # counted from the canvas's start, which comes just before the elements
        self.assertGreaterEqual(five, 5000)
        self.assertLess(five, 6000)
        self.assertGreaterEqual(ten, 10000)
        self.assertLess(ten, 11000)
        self.assertTrue(r["lifetimes_end"])

    def test_twenty_lifetimes_are_answered(self):
        self.assertEqual(self.r["twenty"], OK)
        self.assertTrue(self.r["twenty_shown"])
        self.assertEqual(self.r["delete"], OK)
        self.assertTrue(self.r["delete_returns"])

    def test_delete_without_a_canvas(self):
        self.assertEqual(self.r["delete_without_canvas"], OK)

    def test_brightness(self):
        r = self.r
        self.assertEqual(r["front_50_back_abc"], BAD_REQUEST)
        status, body = r["brightness_after"]
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["front"], "50")
        self.assertEqual(json.loads(body)["back"], json.loads(r["brightness_before"][1])["back"])
        for query, status in r["bad_brightness"].items():
            with self.subTest(query):
                self.assertEqual(status, 400)
        self.assertEqual(r["back_auto"], OK)
        self.assertEqual(r["brightness_auto"], [200, '{"front":"100","back":"auto"}\n'])


if __name__ == "__main__":
    unittest.main()
