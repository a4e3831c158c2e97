"""The co-processor's firmware update on the real simulator, typed into its TCP command line
(forwarded to 127.0.0.1): the update command drives the updater against the simulated
co-processor's boot loader on USART2, read through the bench (its phase, rates, image type and
slot, the image it kept and its verdict) and the log. Virtual time: the boot loader's answers
and the updater's time limits (3 s of silence, 10 s a prompt) are the board's own, and pass
without waiting; the runs against receivers on the boot loader's terminal, in real time, are
test_update_917_receivers.py."""

import re
import unittest
import zlib

from coproc_update_board import EVERY_VALUE, STACK_IMAGE, CoprocUpdateBoard, scratch_folder

SUCCEEDED = "Update succeeded\r"
RATES = {921600, 460800, 230400, 115200, 38400, 9600}


def rates_set(log):
    """Each attempt's rate request and the rate the port was set to, as the nearest menu rate
    (the port's divider gives a rate within 0.5 % of it)."""
    pairs = re.findall(r"UART Baud Rate speed request sent: (\d)\r?\n.*?Reference baud set (\d+)",
                       log, re.S)
    found = []
    for character, rate in pairs:
        nearest = min(RATES, key=lambda r: abs(r - int(rate)))
        found.append((character, nearest if abs(nearest - int(rate)) < nearest / 200 else int(rate)))
    return found


class CoprocUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = CoprocUpdateBoard(scratch_folder(cls, "dolv-update-917-"), "virtual")
        cls.addClassCleanup(cls.board.close)
        cls.shell = cls.board.shell()
        cls.addClassCleanup(cls.shell.close)

    def setUp(self):
        self.board.bench("coproc bootloader mode normal")
        self.board.linked_again()

    def update(self, line, timeout=150):
        return self.board.update(self.shell, line, timeout)

    def test_an_application_image_is_flashed(self):
        out, log = self.update("update 917 /ext/fw/app.rps")
        # Three packets of 4512, 4512 and 1216 file bytes, each a progress line
        self.assertEqual(out, "Update in progress\rUploading: 44%\rUploading: 88%\r"
                              "Uploading: 99%\r\nUpload complete. Awaiting installation...\r"
                              + SUCCEEDED)
        bl = self.board.bootloader()
        self.assertEqual((bl["verdict"], bl["type"], bl["slot"], bl["rate"]),
                         ("success", "4", "1", "921600"))
        self.assertEqual((bl["image"], bl["crc32"]),
                         (str(len(EVERY_VALUE)), "%08x" % zlib.crc32(EVERY_VALUE)))
        self.assertEqual(rates_set(log), [("4", 921600)])
        self.board.linked_again()

    def test_a_stack_image_goes_to_the_wireless_slot(self):
        out, log = self.update("update 917_ta /ext/fw/stack.rps")
        self.assertTrue(out.endswith(SUCCEEDED), out)
        bl = self.board.bootloader()
        self.assertEqual((bl["verdict"], bl["type"], bl["slot"]), ("success", "B", "0"))
        self.assertEqual(bl["crc32"], "%08x" % zlib.crc32(STACK_IMAGE))
        self.assertIn("Image type set to: B", log)
        self.assertIn("Image slot set to: 0", log)

    def test_three_refused_installs_at_falling_rates(self):
        self.board.bench("coproc bootloader mode fail")
        out, log = self.update("update 917 /ext/fw/app.rps")
        self.assertIn("Update failed, retrying (1/3)\r\n", out)
        self.assertIn("Update failed, retrying (2/3)\r\n", out)
        self.assertTrue(out.endswith("Update failed\r"), out)
        self.assertEqual(out.count("Update in progress\r"), 3)
        self.assertEqual(log.count("Install failed"), 3)
        self.assertEqual(rates_set(log), [("4", 921600), ("3", 460800), ("2", 230400)])
        self.assertEqual(self.board.bootloader()["verdict"], "failed")

    def test_a_silent_boot_loader_ends_each_attempt_and_the_link_comes_back(self):
        self.board.bench("coproc bootloader mode silent")
        out, log = self.update("update 917 /ext/fw/app.rps")
        self.assertTrue(out.endswith("Update failed\r"), out)
        self.assertEqual(log.count("Watchdog expired"), 3)
        self.assertNotIn("Leader sent", log)
        # Back in its application, the link synchronised again with its error handling on
        self.board.linked_again()
        self.assertEqual(self.board.bootloader()["phase"], "off")

    def test_garbage_at_a_wrong_rate_ends_at_each_deadline(self):
        self.board.bench("coproc bootloader mode garbage")
        out, log = self.update("update 917 /ext/fw/app.rps")
        self.assertTrue(out.endswith("Update failed\r"), out)
        self.assertEqual(log.count("before its deadline"), 3, log)
        self.assertNotIn("Watchdog expired", log)
        self.assertNotIn("[CRASH]", log)
        self.board.linked_again()

    def test_the_probe_reads_the_version_in_debug_mode(self):
        self.assertEqual(self.board.run(self.shell, "sysctl debug 1"), b"Debug enabled.")
        try:
            usage = self.board.run(self.shell, "update").decode()
            self.assertIn("<917|917_ta|917_probe|install|install_tar|install_web>", usage)
            out, log = self.update("update 917_probe")
            self.assertTrue(out.startswith("Probing...\rSuccess\r\nBootLoader Version "), out)
            self.assertNotIn("\r", out[len("Probing...\rSuccess\r\n"):])
            # It ends after 3 s of silence from the boot loader, the board's time in the log
            found = re.search(r"(\d+) \[I\]\[SlUpdater\] Probe success.*?"
                              r"(\d+) \[I\]\[SlUpdater\] Stopping event loop, state: 10", log,
                              re.S)
            self.assertIsNotNone(found, log)
            self.assertTrue(3000 <= int(found.group(2)) - int(found.group(1)) < 3200, log)
        finally:
            self.board.run(self.shell, "sysctl debug 0")

    def test_zz_the_link_handles_its_errors_again(self):
        """Last (the link's error, once raised, repeats until a reset): after all the runs
        above, a damaged frame is the link's error again, not one ignored while disabled."""
        since = len(self.board.sim.console)
        self.board.bench("coproc damage")
        self.board.sim.wait_for(rb"\[E\]\[IntercomSrv\] (\x1b\[0m)?Framing error", timeout=30)
        self.assertNotIn("in disabled state", self.board.log(since))


if __name__ == "__main__":
    unittest.main()
