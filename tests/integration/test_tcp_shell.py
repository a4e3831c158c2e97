"""The TCP command line on port 23 over the USB network's user-mode forward (127.0.0.1 only):
separate shells per connection, a paste whole, "exit" closing from the device, the banner whole
to a slow reader. The namespace tests (test_tcp_shell_namespace.py) show the rest."""

import socket
import time
import unittest

from tcp_shell import PROMPT, TcpShell, plain, tcp_shell_simulator

UP = "\x1b[A"


class TcpShellOverForward(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._context = tcp_shell_simulator()
        cls.sim, cls.port = cls._context.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._context.__exit__(None, None, None)

    def shell(self):
        return TcpShell.session("127.0.0.1", self.port)

    def test_two_connections_have_their_own_shells_and_histories(self):
        with self.shell() as a, self.shell() as b:
            self.assertEqual(a.run("echo first"), b"first\r\n")
            self.assertEqual(b.run("echo second"), b"second\r\n")
            # Up brings back each shell's own line only
            for shell, line in ((a, b"echo first"), (b, b"echo second")):
                start = len(shell.received)
                shell.send(UP)
                shell.read_until(line, start=start)
                shell.send("\r")
                out = plain(shell.read_until(PROMPT, start=start))
                self.assertNotIn(b"second" if shell is a else b"first", out)
        self.sim.wait_for(rb"Accepted 10\.0\.4\.21:\d+")

    def test_a_paste_of_3000_bytes_arrives_whole_and_in_order(self):
        text = "".join("%04d" % i for i in range(750))  # 3000 bytes, no two pieces alike
        with self.shell() as shell:
            out = shell.run("echo " + text, timeout=60)
            self.assertEqual(out, text.encode() + b"\r\n")

    def test_exit_closes_the_connection_from_the_device(self):
        with self.shell() as shell:
            shell.send("exit\r")
            self.assertTrue(shell.wait_closed(10), shell.received)

    def test_the_banner_reaches_a_reader_taking_a_byte_every_10_ms(self):
        with self.shell() as fast:
            banner = fast.received
        slow = TcpShell.open("127.0.0.1", self.port)
        with slow:
            slow.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256)
            deadline = time.monotonic() + 120
            while not slow.received.endswith(PROMPT) and time.monotonic() < deadline:
                slow.sock.settimeout(5)
                byte = slow.sock.recv(1)
                if not byte:
                    break
                slow.received += byte
                time.sleep(0.01)
        self.assertGreater(len(banner), 500)
        self.assertEqual(slow.received, banner)


if __name__ == "__main__":
    unittest.main()
