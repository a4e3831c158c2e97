"""The debug application "WiFi Adaptive Test" on the real simulator, in a network namespace the
test makes (`unshare --user --map-root-user --net`, by run_tests_in_namespace; debug_wifi_lab.py
has the cases, which skip outside such a namespace): 977-byte datagrams to 192.168.1.50 port 5000,
each checked byte for byte by a python receiver, until Back; without a network, the label and
Back."""

import unittest

from namespace_peer import run_tests_in_namespace


class DebugWifiAdaptive(unittest.TestCase):
    def test_in_a_network_namespace_of_its_own(self):
        run_tests_in_namespace(self, ["debug_wifi_lab.AdaptiveCases"])


if __name__ == "__main__":
    unittest.main()
