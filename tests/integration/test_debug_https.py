"""The debug application "HTTPS Test" on the real simulator, in a network namespace the test
makes (debug_wifi_lab.py has the cases): the page from `openssl s_server` with the test's own
CA on the card, a server that never answers (the end after 30 s), a switch move during an
attempt, another CA's bundle and none."""

import unittest

from namespace_peer import run_tests_in_namespace


class DebugHttps(unittest.TestCase):
    def test_in_a_network_namespace_of_its_own(self):
        run_tests_in_namespace(self, ["debug_wifi_lab.HttpsCases"])


if __name__ == "__main__":
    unittest.main()
