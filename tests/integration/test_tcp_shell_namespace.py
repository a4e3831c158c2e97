"""The TCP command line with real clients on the USB network, in a network namespace the test
makes (unshare; tcp_shell_peer.py is the computer's side): telnet without a stray Ctrl+C or a
doubled echo, socat, the banner whole to a slow reader, a client from another address refused, then admitted in key mode with the
key only, 200 parallel connects with four served, and 64 KiB sent while a command runs without
stopping the stack. Nothing leaves the namespace."""

import json
import os
import signal
import subprocess
import sys
import unittest


class TcpShellInNamespace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        here = os.path.dirname(os.path.abspath(__file__))
        peer = subprocess.Popen(
            ["unshare", "--user", "--map-root-user", "--net", sys.executable,
             os.path.join(here, "tcp_shell_peer.py")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, PYTHONPATH=here), start_new_session=True)
        try:
            out, err = peer.communicate(timeout=500)
        except subprocess.TimeoutExpired:
            os.killpg(peer.pid, signal.SIGKILL)  # the peer and the boards it started
            out, err = peer.communicate()
            raise AssertionError("the peer script did not end within 500 s; its steps:\n" +
                                 err[-6000:])
        lines = [line for line in out.splitlines() if line.startswith("{")]
        if not lines:
            raise AssertionError("the peer script gave no result:\n" + out + err)
        cls.result = json.loads(lines[-1])
        figures = ("parallel_served", "parallel_refused", "flood_sent_before_checks",
                   "slow_banner_bytes")
        print("figures:", {k: cls.result.get(k) for k in figures}, file=sys.stderr)

    def test_every_step_ran(self):
        self.assertNotIn("setup_error", self.result)
        self.assertEqual(self.result.get("errors", []), [], "\n".join(self.result.get("errors", [])))
        self.assertTrue(self.result["reachable"])
        self.assertTrue(self.result["board_alive"])

    def test_telnet_gets_one_echo_and_no_ctrl_c(self):
        text = self.result["telnet"]
        self.assertNotIn("^C", text)
        self.assertEqual(text.count("echo over-telnet"), 1, text)
        self.assertIn("echo over-telnet\r\nover-telnet\r\n", text)

    def test_socat_in_raw_mode(self):
        self.assertEqual(self.result["socat"].replace("echo over-socat\r\n", "", 1),
                         "over-socat\r\n")

    def test_the_banner_reaches_a_reader_taking_a_byte_every_10_ms(self):
        self.assertTrue(self.result["slow_banner_whole"], self.result["slow_banner_bytes"])

    def test_a_client_from_elsewhere_is_refused_in_mode_disabled(self):
        self.assertTrue(self.result["elsewhere_closed"])
        self.assertEqual(self.result["elsewhere"],
                         "Refused: the command line is open to the USB network only\r\n")

    def test_200_parallel_connects_four_served_and_the_device_lives_on(self):
        r = self.result
        self.assertEqual(r["parallel_served"], 4)
        self.assertGreater(r["parallel_refused"], 0)
        self.assertEqual(r["after_parallel"], "alive\r\n")
        self.assertTrue(r["ping_after_parallel"])

    def test_64_kib_during_top_leave_the_stack_answering(self):
        r = self.result
        self.assertTrue(r["flood_ping"])
        self.assertEqual(r["flood_other_shell"], "meanwhile\r\n")
        self.assertEqual(r["after_flood"], "still-here\r\n")

    def test_key_mode_admits_with_the_key_only(self):
        r = self.result
        self.assertTrue(r["reachable_key_mode"])
        self.assertTrue(r["wrong_key_closed"])
        self.assertEqual(r["wrong_key"], "Key: \r\nWrong key\r\n")
        self.assertEqual(r["right_key"], "with-key\r\n")
        self.assertFalse(r["key_echoed"])
        self.assertNotIn("Key: ", r["usb_in_key_mode"])


if __name__ == "__main__":
    unittest.main()
