"""The storage and assets endpoints on the real simulator, over its USB network in a network
namespace the test makes (storage_api_peer.py, run with unshare): curl at a pool address uploads
and downloads files, lists folders (one of 5000 entries), makes and removes them, and uploads and
removes a client's assets; refused paths leave the card as it was, and the card's volume is
clean afterwards. Nothing leaves the namespace."""

import unittest

from namespace_peer import run_peer

OK = [200, '{"result":"OK"}\n']
BAD_REQUEST = [400, '{"error":"Bad Request"}\n']
OPEN_FAILED = [500, '{"error":"Failed to open file for writing"}\n']
LENGTH_REQUIRED = [411, '{"error":"Length Required"}\n']


class StorageApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = run_peer("storage_api_peer.py")

    def test_the_board_ran_and_its_volume_is_clean(self):
        self.assertNotIn("setup_error", self.r)
        self.assertNotIn("error", self.r)
        self.assertFalse(self.r["crashed"])
        self.assertTrue(self.r["running"])
        self.assertEqual(self.r["fsck"][0], 0, self.r["fsck"][1])

    def test_a_file_goes_up_and_comes_back_the_same(self):
        r = self.r
        self.assertEqual(r["write_big"], OK)
        self.assertEqual(r["read_big"], {"status": 200, "same": True,
                                         "type": "application/octet-stream",
                                         "disposition": 'attachment; filename="big.bin"',
                                         "length": str(1 << 20)})
        self.assertEqual(r["read_page"], [200, "application/octet-stream",
                                          'attachment; filename="index.html"'])
        self.assertIn("[I][HttpStorage] Write len = 1048576 path = /ext/big.bin",
                      "\n".join(r["log"]))
        self.assertIn("[I][HttpStorage] Closing file after write data", "\n".join(r["log"]))

    def test_a_client_that_waits_to_be_asked_for_the_body_is_asked(self):
        self.assertEqual(self.r["write_expect"],
                         {"status": 200, "expect_sent": True, "continued": True})
        self.assertTrue(self.r["read_expect_same"])

    def test_uploads_replace_the_file_whole(self):
        r = self.r
        self.assertEqual(r["rewrite"], OK)
        self.assertTrue(r["rewrite_same"])
        self.assertEqual(r["empty"], OK)
        self.assertEqual(r["empty_read"], [200, ""])
        self.assertEqual(r["empty_listed"], [{"type": "file", "name": "big.bin", "size": 0}])

    def test_an_upload_without_a_length_is_refused_and_the_file_kept(self):
        self.assertEqual(self.r["chunked"], LENGTH_REQUIRED)
        self.assertTrue(self.r["chunked_kept"])

    def test_an_upload_makes_one_folder_level_only(self):
        self.assertEqual(self.r["one_level"], OK)
        self.assertEqual(self.r["two_levels"], OPEN_FAILED)
        self.assertEqual(self.r["two_levels_made"], 400)

    def test_bad_paths_are_refused(self):
        self.assertEqual(self.r["mkdir_63"], OK)  # the longest path there may be
        for name, reply in self.r["refused_paths"].items():
            with self.subTest(name):
                self.assertEqual(reply, BAD_REQUEST)

    def test_listings(self):
        status, body = self.r["ext_listing"]
        self.assertEqual(status, 200)
        names = {e["name"]: e for e in body["list"]}
        for folder in ("apps_assets", "assets", "many", "newdir"):
            self.assertEqual(names[folder], {"type": "dir", "name": folder})
        self.assertEqual(names["larger.bin"], {"type": "file", "name": "larger.bin",
                                               "size": 2 * (1 << 20) + 123})
        many = self.r["many"]
        self.assertEqual((many["status"], many["encoding"]), (200, "chunked"))
        self.assertIsInstance(many["entries"], list, many["entries"])
        self.assertEqual([e["name"] for e in many["entries"]],
                         ["entry_%04d.txt" % i for i in range(5000)])
        self.assertTrue(all(e == {"type": "file", "name": e["name"], "size": 0}
                            for e in many["entries"]))

    def test_folders_are_made_and_removed_with_what_they_hold(self):
        r = self.r
        self.assertEqual(r["mkdir"], OK)
        self.assertEqual(r["mkdir_again"], BAD_REQUEST)
        self.assertEqual(r["mkdir_deep"], BAD_REQUEST)
        self.assertEqual(r["mkdir_inner"], OK)
        self.assertEqual(r["tree_file"], OK)
        self.assertEqual(r["remove_tree"], OK)
        self.assertEqual(r["tree_after"], 400)

    def test_the_volume_root_is_never_removed(self):
        for path, reply in self.r["remove_root"].items():
            with self.subTest(path):
                self.assertEqual(reply, BAD_REQUEST)
        for name in ("apps_assets", "assets", "many", "larger.bin", "big.bin"):
            self.assertIn(name, self.r["remove_root_kept"])

    def test_assets(self):
        r = self.r
        self.assertEqual(r["asset_up"], OK)
        self.assertEqual(r["asset_other"], OK)
        self.assertTrue(r["asset_same"])
        self.assertIn("[I][HttpAssets] Upload len = 3000 path = /ext/assets/client1/pic.bin",
                      "\n".join(r["log"]))
        for query, reply in r["asset_unsafe"].items():
            with self.subTest(query):
                self.assertEqual(reply, OPEN_FAILED)
        for query, reply in r["asset_bad"].items():
            with self.subTest(query):
                self.assertEqual(reply, BAD_REQUEST)
        for query, reply in r["asset_delete_refused"].items():
            with self.subTest(query):
                self.assertEqual(reply, BAD_REQUEST)
        # Nothing refused removed anything: both clients' folders were there before the delete
        status, body = r["assets_kept"]
        self.assertEqual(sorted(e["name"] for e in body["list"]), ["client1", "client2"])
        self.assertEqual(r["asset_delete"], OK)
        status, body = r["assets_after"]
        self.assertEqual([e["name"] for e in body["list"]], ["client2"])


if __name__ == "__main__":
    unittest.main()
