"""The web server on the real simulator, with curl and plain sockets on a TAP device in a network
namespace the test makes (web_server_peer.py, run with unshare): the dispatch rules on the test
rows of dolv-sim-web, then the firmware's own routes on dolv-sim (the index page, refused paths,
a body too large, connections dropped mid-request). Nothing leaves the namespace."""

import json
import os
import subprocess
import sys
import unittest

CORS = {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
    "access-control-allow-headers": "*",
}
BAD_REQUEST = '{"error":"Bad Request"}\n'


class WebServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        here = os.path.dirname(os.path.abspath(__file__))
        run = subprocess.run(
            ["unshare", "--user", "--map-root-user", "--net", sys.executable,
             os.path.join(here, "web_server_peer.py")],
            capture_output=True, text=True, timeout=270, env=dict(os.environ, PYTHONPATH=here))
        lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
        if not lines:
            raise AssertionError("the peer script gave no result:\n" + run.stdout + run.stderr)
        cls.result = json.loads(lines[-1])
        cls.dispatch = cls.result.get("dispatch", {})
        cls.firmware = cls.result.get("firmware", {})

    def test_both_boards_served_and_kept_running(self):
        r = self.result
        self.assertNotIn("setup_error", r)
        for board in ("dispatch", "firmware"):
            self.assertNotIn(board + "_error", r)
            self.assertTrue(r[board + "_running"], board)
            self.assertFalse(r[board + "_crashed"], board)

    def test_dispatch_rules(self):
        cases = {
            # A leaf answers its path, with or without a trailing slash
            "leaf": (200, "leaf\n"),
            "leaf_trailing_slash": (200, "leaf\n"),
            # A leaf refuses a rest: the walk goes on to the static route (GET) or ends (POST)
            "leaf_with_rest": (404, "Not found\n"),
            "leaf_with_rest_post": (400, BAD_REQUEST),
            "leaf_wrong_method": (400, BAD_REQUEST),
            # Prefixes match without a separator; one "/" after the prefix is removed; the
            # route's context lives across requests
            "prefix_joined": (200, "prefix rest=[fix] method=GET calls=1 body=0\n"),
            "prefix_rest": (200, "prefix rest=[a/b] method=GET calls=2 body=0\n"),
            "prefix_delete": (200, "prefix rest=[] method=DELETE calls=3 body=0\n"),
            # A header-stage answer ends the request: its request stage never runs
            "header_stage": (200, "header stage\n"),
            "chunked_body": (200, "prefix rest=[c] method=POST calls=4 body=5\n"),
            # A take-over gets every body byte, past the buffered limit, and no message event
            "upload": (200, "took 100000\n"),
            "upload_put": (200, "took 100000\n"),
        }
        for name, (status, body) in cases.items():
            with self.subTest(name):
                got = self.dispatch[name]
                self.assertEqual((got["rc"], got["status"], got["body"]), (0, status, body))

    def test_a_file_row_streams_to_two_clients_at_once(self):
        md5 = self.dispatch["file_md5"]
        self.assertEqual(self.dispatch["file_downloads"], [["200 audio/x-dolv-pcm", md5]] * 2)

    def test_pipelined_requests_and_garbage(self):
        replies = self.dispatch["pipelined"]
        self.assertEqual(replies.count("HTTP/1.1 200 OK"), 2, replies)
        self.assertLess(replies.index("rest=[one]"), replies.index("rest=[two]"))
        self.assertTrue(self.dispatch["not_http"].startswith("HTTP/1.1 400 "),
                        self.dispatch["not_http"])

    def test_index_page_with_cors_and_validation(self):
        here = os.path.dirname(os.path.abspath(__file__))
        source = os.path.join(here, "..", "..", "applications", "services", "web_server", "www",
                              "index.html")
        with open(source, encoding="utf-8") as f:
            page = f.read()
        index = self.firmware["index"]
        self.assertEqual(index["status"], 200)
        self.assertEqual(index["body"], page)
        self.assertEqual(index["headers"]["content-type"], "text/html; charset=utf-8")
        self.assertLessEqual(CORS.items(), index["headers"].items())
        etag = self.firmware["index_etag"]
        self.assertEqual((etag["status"], etag["body"]), (304, ""))

    def test_unrouted_requests(self):
        get = self.firmware["get_unrouted"]
        self.assertEqual((get["status"], get["body"]), (404, "Not found\n"))
        post = self.firmware["post_unrouted"]
        self.assertEqual((post["status"], post["body"]), (400, BAD_REQUEST))
        self.assertEqual(post["headers"]["content-type"], "application/json")
        self.assertLessEqual(CORS.items(), post["headers"].items())

    def test_paths_never_leave_www(self):
        # Each names a file that exists outside "www" (or the Wi-Fi settings' place)
        for path, got in self.firmware["traversal"].items():
            with self.subTest(path):
                self.assertEqual((got["status"], got["body"]), (400, "Invalid path\n"))

    def test_a_large_body_is_refused_and_the_board_goes_on(self):
        for name in ("big_post", "big_post_no_expect"):
            with self.subTest(name):
                got = self.firmware[name]
                self.assertEqual((got["status"], got["body"]),
                                 (413, '{"error":"Payload Too Large"}\n'))
                self.assertEqual(got["headers"]["connection"], "close")
        self.assertEqual(self.firmware["after_big_post"]["status"], 200)

    def test_dropped_connections_leave_it_serving(self):
        dropped, _refused = self.firmware["dropped"]
        self.assertEqual(dropped, 500)
        # Every connection of the drops was released: ten at once are all served
        self.assertEqual(self.firmware["concurrent"], [200] * 10)
        self.assertEqual(self.firmware["after_drops"]["status"], 200)


if __name__ == "__main__":
    unittest.main()
