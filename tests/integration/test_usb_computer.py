"""The computer on the USB port through the bench (`computer`), on the real simulator in virtual
time: its cable, the speed its port offers, suspend and resume, raw control requests, and the
link following USB power. Its network is libslirp's with nothing forwarded (no traffic leaves the
simulator)."""

import time
import unittest

from simulator import Simulator


def fields(answer):
    """`ok key value ...` as a dict (the first word after ok, attached or detached, as "cable")."""
    words = answer.split()
    assert words[0] == "ok", answer
    out = {"cable": words[1]}
    for i in range(2, len(words) - 1, 2):
        out[words[i]] = words[i + 1]
    return out


class Computer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(time_mode="virtual", extra_args=["--usb", "default", "--usb-net", "user"])
        cls.sim.start(fresh=True)
        cls.sim.wait_for(rb"Startup complete\r\n", timeout=90)

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()

    def wait_state(self, **want):
        """The computer's state once it has every field of `want` (bounded)."""
        deadline = time.monotonic() + 30
        while True:
            state = fields(self.sim.bench("computer"))
            if all(state.get(k) == v for k, v in want.items()):
                return state
            if time.monotonic() > deadline:
                self.fail("the computer never got %r: %r" % (want, state))
            time.sleep(0.05)

    def test_1_requests_of_its_own(self):
        b = self.sim.bench
        self.wait_state(state="configured", speed="high")
        # The device descriptor as the enumeration read it: 18 bytes, the pid.codes test pair
        device = b("computer request 0x80 6 0x0100 0 18").split()
        self.assertEqual(device[:3], ["ok", "ack", "18"], device)
        self.assertEqual(device[3:5], ["12", "01"])
        self.assertEqual(device[11:15], ["09", "12", "01", "00"])
        # A shorter wLength gets only that much
        self.assertEqual(b("computer request 0x80 6 0x0100 0 8").split()[:3], ["ok", "ack", "8"])
        # WebUSB's landing page through its vendor code
        url = b("computer request 0xC0 1 1 2 255").split()
        self.assertEqual(bytes(int(x, 16) for x in url[6:]).decode(), "dolvbar.local", url)
        self.assertEqual(url[3:6], ["10", "03", "00"])
        # Unknown vendor codes (IN, and OUT with its data) and a string that is not there stall
        for line in ("computer request 0xC0 0x77 0 0 4", "computer request 0x40 0x77 0 0 2 01 02",
                     "computer request 0x80 6 0x0363 0x0409 255"):
            self.assertEqual(b(line), "ok stall", line)
        # The device still answers after its stalls
        self.assertEqual(b("computer request 0x80 8 0 0 1"), "ok ack 1 01", "GET_CONFIGURATION")

    def test_2_bad_commands_change_nothing(self):
        b = self.sim.bench
        self.wait_state(state="configured")
        for line, reason in (
                ("computer attach", "already attached"),
                ("computer resume", "not suspended"),
                ("computer speed slow", "usage: computer speed"),
                ("computer request 0x80 6 0x0100 0", "usage: computer request"),
                ("computer request 0x100 6 0 0 0", "usage: computer request"),
                ("computer request 0x80 6 0x0100 0 18 00", "takes no data"),
                ("computer request 0x80 6 0x0100 0 4097", "at most 4096"),
                ("computer request 0x40 1 0 0 1 00 01", "more data than LENGTH"),
                ("computer request 0x40 1 0 0 2 0g", "not a byte in hex"),
                ("computer bounce", "usage: computer")):
            answer = b(line)
            self.assertTrue(answer.startswith("error ") and reason in answer, (line, answer))
        self.assertEqual(fields(b("computer"))["state"], "configured")

    def test_3_suspend_resume_and_speed(self):
        b = self.sim.bench
        self.wait_state(state="configured")
        self.assertEqual(b("computer suspend"), "ok")
        self.wait_state(suspended="on")
        self.assertIn("suspended", b("computer request 0x80 6 0x0100 0 18"))
        self.assertIn("already suspended", b("computer suspend"))
        self.assertEqual(b("computer resume"), "ok")
        self.wait_state(suspended="off", state="configured")
        self.assertEqual(b("computer request 0x80 0 0 0 2").split()[:3], ["ok", "ack", "2"])
        # A full-speed port: the device enumerates again with its full-speed set
        self.assertEqual(b("computer speed full"), "ok")
        self.assertEqual(b("computer speed"), "ok full")
        self.wait_state(state="configured", speed="full")
        config = b("computer request 0x80 6 0x0200 0 94").split()
        self.assertEqual(config[2], "94")
        self.assertEqual(config[3 + 94 - 3], "40", "bulk endpoints of 64 bytes at full speed")
        self.assertEqual(b("computer speed high"), "ok")
        self.wait_state(state="configured", speed="high")

    def test_4_detach_and_attach(self):
        b = self.sim.bench
        self.wait_state(state="configured")
        self.assertEqual(b("computer detach"), "ok")
        state = self.wait_state(cable="detached", state="no-link")
        self.assertNotIn("speed", state)
        self.assertIn("no link", b("computer request 0x80 6 0x0100 0 18"))
        self.assertIn("not attached", b("computer detach"))
        self.assertEqual(b("computer attach full"), "ok")
        self.wait_state(cable="attached", state="configured", speed="full")
        self.assertEqual(b("computer detach"), "ok")
        self.assertEqual(b("computer attach"), "ok")
        self.wait_state(state="configured", speed="high")

    def test_5_the_link_follows_usb_power(self):
        b = self.sim.bench
        self.wait_state(state="configured")
        # The battery keeps the board running while USB power is gone
        self.assertEqual(b("usb unplug"), "ok")
        self.wait_state(cable="attached", power="off", state="no-link")
        self.assertEqual(b("computer detach"), "ok")
        self.assertIn("no USB power", b("computer attach"))
        self.assertEqual(b("usb plug"), "ok")
        # Detached while the power was gone: it stays so when the power returns
        self.wait_state(cable="detached", power="on", state="no-link")
        self.assertEqual(b("computer attach"), "ok")
        self.wait_state(state="configured")
        # Attached when the power goes: it enumerates the device again when it returns
        self.assertEqual(b("usb unplug"), "ok")
        self.wait_state(power="off", state="no-link")
        self.assertEqual(b("usb plug"), "ok")
        self.wait_state(cable="attached", power="on", state="configured", speed="high")


if __name__ == "__main__":
    unittest.main()
