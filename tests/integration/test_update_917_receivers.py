"""The co-processor's firmware update on the real simulator in real time, typed into its TCP
command line: two updates at once, and the Kermit phase handed by the simulated boot loader to a
receiver on its pseudo-terminal: gkermit and C-Kermit store the image exactly, and a scripted
receiver records the packets as they came on the line (their sizes, the control prefixing) or
answers with faults (a NAK, a wrong sequence number, a short or a bad send-init answer)."""

import os
import unittest
import zlib

from coproc_update_board import (EVERY_VALUE, CoprocUpdateBoard, ScriptedReceiver, decode,
                                 run_receiver, scratch_folder)

SUCCEEDED = "Update succeeded\r"
FAILED = "Update failed\r"


class CoprocUpdateReceivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = scratch_folder(cls, "dolv-update-917-rx-")
        cls.board = CoprocUpdateBoard(cls.scratch)
        cls.addClassCleanup(cls.board.close)
        cls.shell = cls.board.shell()
        cls.addClassCleanup(cls.shell.close)

    def setUp(self):
        self.board.linked_again()

    def update(self, line="update 917 /ext/fw/app.rps"):
        return self.board.update(self.shell, line)

    def relay(self):
        """The boot loader's Kermit phase on a new pseudo-terminal, its path; back to the
        model's own receiver after the test."""
        answer = self.board.bench("coproc bootloader receiver pty")
        self.addCleanup(self.board.bench, "coproc bootloader receiver model")
        return answer.split(" ", 1)[1]

    def test_two_updates_at_once(self):
        other = self.board.shell()
        try:
            sessions = int(self.board.bootloader()["sessions"])
            since = len(self.board.sim.console)
            other.send("update 917 /ext/fw/app.rps\r")
            self.board.sim.wait_for(rb"Leader sent: U", timeout=30)
            out, _ = self.update()
            self.assertIn("Update failed, retrying (1/3)\r\n", out)
            self.assertIn("Update failed, retrying (2/3)\r\n", out)
            self.assertTrue(out.endswith(FAILED), out)
            first = other.read_until(SUCCEEDED.encode(), timeout=150)
            self.assertIn(b"Upload complete", first)
            self.assertEqual(self.board.log(since).count("USART2 is in use"), 3)
            # The refused updates never touched the co-processor: one session, one good image
            bl = self.board.bootloader()
            self.assertEqual(int(bl["sessions"]), sessions + 1)
            self.assertEqual((bl["verdict"], bl["crc32"]),
                             ("success", "%08x" % zlib.crc32(EVERY_VALUE)))
        finally:
            other.close()

    def test_real_receivers_store_the_image_exactly(self):
        receivers = {
            "gkermit": (["gkermit", "-r", "-i", "-q", "-w", "-a", "image.bin"], True),
            "kermit": (["kermit", "-Y", "-B", "-q", "-l", "TTY", "-b", "921600", "-i", "-w",
                        "-r", "-a", "image.bin"], False),
        }
        for name, (argv, on_stdio) in receivers.items():
            with self.subTest(name):
                folder = os.path.join(self.scratch, name)
                os.makedirs(folder)
                path = self.relay()
                process, files = run_receiver(argv, path, folder, on_stdio)
                try:
                    out, log = self.update()
                    process.wait(timeout=30)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                    for f in files:
                        f.close()
                self.assertTrue(out.endswith(SUCCEEDED), out + log)
                self.assertEqual(process.returncode, 0)
                with open(os.path.join(folder, "image.bin"), "rb") as f:
                    self.assertEqual(f.read(), EVERY_VALUE)
                self.assertIn("Established max len", log)
                self.board.bench("coproc bootloader receiver model")
                self.board.linked_again()

    def test_the_packets_as_they_came_on_the_line(self):
        # A receiver whose long-packet limit is above the sender's offer of 9024
        receiver = ScriptedReceiver(self.relay(), maxlx=9500)
        try:
            out, log = self.update()
        finally:
            receiver.stop()
        self.assertTrue(out.endswith(SUCCEEDED), out + log)
        self.assertIn("Established max len: 94, max ext len: 9024", log)
        packets = receiver.packets
        self.assertEqual([p[2] for p in packets], ["S", "F", "D", "D", "D", "Z", "B"])
        self.assertEqual(len(packets[0][0]), 19, "the send-init packet, framing included")
        self.assertEqual(packets[1][3], b"FIRMWA.RPS")
        data = [p[3] for p in packets if p[2] == "D"]
        self.assertEqual([len(decode(d)) for d in data], [4512, 4512, 1216])
        self.assertEqual(b"".join(decode(d) for d in data), EVERY_VALUE)
        raw = b"".join(data)
        for byte, prefixed in ((0x0D, b"#M"), (0x7F, b"#?"), (0x23, b"##"), (0x85, b"#\xc5")):
            with self.subTest(byte=byte):
                self.assertIn(prefixed, raw)
        # No control byte of either half goes raw, nor DEL; 0xFF goes as it is
        self.assertTrue(all((b & 0x60) != 0 and b != 0x7F for b in raw))
        self.assertEqual(raw.count(b"\xff"), EVERY_VALUE.count(b"\xff"))
        self.assertEqual([p[1] for p in packets], list(range(len(packets))))

    def test_a_receiver_fault_ends_each_attempt(self):
        faults = {"nak": "NAK received", "sequence": "Broken sequencing",
                  "short": "Invalid ACK packet size: 12", "low": "Invalid ACK parameter 1: 05h"}
        for fault, line in faults.items():
            with self.subTest(fault):
                receiver = ScriptedReceiver(self.relay(), fault=fault)
                try:
                    out, log = self.update()
                finally:
                    receiver.stop()
                self.assertTrue(out.endswith(FAILED), out)
                self.assertEqual(log.count(line), 3, log)
                self.assertEqual(log.count("Kermit error"), 3, log)
                # No retransmission: the faulted packet is the last of each attempt
                kinds = [p[2] for p in receiver.packets]
                self.assertEqual(kinds.count("S"), 3, kinds)
                self.assertNotIn("Z", kinds)
                self.board.bench("coproc bootloader receiver model")
                self.board.linked_again()


if __name__ == "__main__":
    unittest.main()
