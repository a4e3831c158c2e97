"""The update boot on the real simulator after an accepted `update install` (typed into the
board's TCP command line, forwarded to 127.0.0.1), with packages put on a card of FAT32 volumes
by mtools and, for what an install would refuse, changed by mtools after it: the firmware reads
the card without the kernel, checks the stage and hands the core to it in RAM (exit status 72 and
the recorded hand-over), or returns and resets once into a normal boot, the boot mode Normal and
the pointer file still on the card."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

from simulator import RECORD_BOOT_MODE_OFFSET, Simulator, booted_state
from tcp_shell import TcpShell, free_port
from test_storage import partitions, write_fat32_card
from update_package import RAM, RAM_TOP, STAGE_MAX, handover_record, manifest, stage_image

STARTED = rb"Startup complete\r\n"
CLI_STARTED = rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n"
EXIT_RESET = 71
EXIT_JUMP = 72
POINTER = "/.sys_update.txt"


class UpdateBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dolv-update-boot-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        # A board with USB power that has booted once (its persistent record exists), then
        # given a card of FAT32 volumes that mtools can edit.
        cls.state = booted_state(["--usb", "default"])
        cls.addClassCleanup(shutil.rmtree, cls.state, ignore_errors=True)
        cls.image = os.path.join(cls.state, "card.img")
        write_fat32_card(cls.image, cls.scratch)
        cls.offsets = [start * 512 for start, _ in partitions(cls.image)]

    def mtools(self, volume, *argv):
        args = list(argv)
        args.insert(1, "-i")
        args.insert(2, "%s@@%d" % (self.image, self.offsets[volume]))
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        return r.returncode, r.stdout

    def put(self, volume, path, data):
        folders = path.strip("/").split("/")[:-1]
        for depth in range(1, len(folders) + 1):
            self.mtools(volume, "mmd", "-D", "s", "::/" + "/".join(folders[:depth]))
        local = os.path.join(self.scratch, "upload")
        with open(local, "wb") as f:
            f.write(data)
        code, out = self.mtools(volume, "mcopy", "-o", local, "::" + path)
        self.assertEqual(code, 0, out)

    def package(self, volume, folder, stage, manifest_size=None, crc=None):
        """The package's manifest and stage in `folder` of a volume."""
        self.put(volume, folder + "/stage.bin", stage)
        crc = zlib.crc32(stage) if crc is None else crc
        self.put(volume, folder + "/update.json", manifest("stage.bin", crc, manifest_size))

    def install(self, manifest_path):
        """Types `update install` into the board's TCP command line and runs it to the chip
        reset that the accepted install makes (the simulator stops there): the boot mode is
        then Update and the pointer file names the manifest."""
        port = free_port()
        sim = Simulator(state_dir=self.state, console="stdout", extra_args=[
            "--usb", "default", "--usb-net", "user,fwd=%d:23" % port, "--max-resets", "0"])
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(CLI_STARTED, timeout=120)
        with TcpShell.session("127.0.0.1", port) as shell:
            shell.send("update install %s\r" % manifest_path)
            code = sim.wait_exit(timeout=120)
        self.assertEqual(code, EXIT_RESET, sim.stderr_text() + sim.console.decode(errors="replace"))
        self.assertEqual(self.boot_mode(), 1)
        self.assertEqual(self.mtools(1, "mtype", "::" + POINTER), (0, manifest_path.encode()))
        sim.cleanup()

    def update_boot(self, pointer=None):
        """Runs the board after the install (with the pointer file rewritten when given):
        returns the simulator after its end (the hand-over) or its normal boot after one
        reset."""
        if pointer is not None:
            self.put(1, POINTER, pointer.encode())
        sim = Simulator(state_dir=self.state, console="stdout", extra_args=["--max-resets", "1"])
        self.addCleanup(sim.cleanup)
        sim.start()
        return sim

    def boot_mode(self):
        with open(os.path.join(self.state, "backup_domain")) as f:
            for line in f.read().split("\n"):
                if line.startswith("bkpsram "):
                    return bytearray.fromhex(line.split(" ", 1)[1])[RECORD_BOOT_MODE_OFFSET]

    def assert_handed_over(self, sim, stage):
        code = sim.wait_exit(timeout=120)
        stderr = sim.stderr_text()
        self.assertEqual(code, EXIT_JUMP, stderr + sim.console.decode(errors="replace"))
        self.assertNotIn("chip reset", stderr)
        record = handover_record(stage)
        self.assertIn("dolv-sim: handed to the image in RAM (not run here): " + record, stderr)
        self.assertEqual(self.boot_mode(), 0, "the mode is Normal before the stage starts")
        return record

    def assert_normal_boot_after_one_reset(self, sim, pointer):
        sim.wait_for(STARTED, timeout=120)
        text = sim.console.decode(errors="replace")
        self.assertEqual(sim.stop(), 0)
        self.assertEqual(sim.stderr_text().splitlines().count("dolv-sim: chip reset"), 1,
                         sim.stderr_text())
        self.assertIn("Boot mode 0", text)
        self.assertEqual(text.count("Firmware version:"), 1, text)
        self.assertEqual(self.boot_mode(), 0)
        code, out = self.mtools(1, "mtype", "::" + POINTER)
        self.assertEqual((code, out), (0, pointer.encode()), "the pointer file stays")

    def test_valid_stages_are_started_in_ram(self):
        # A 1 KiB stage behind a manifest path of 255 bytes on the main volume
        folder = "/" + "p" * 238
        pointer = "/ext" + folder + "/update.json"
        self.assertEqual(len(pointer), 255)
        small = stage_image(1024, seed=2)
        self.package(1, folder, small)
        self.install(pointer)
        record = self.assert_handed_over(self.update_boot(), small)

        # The bench of the next (normal) run reports the last hand-over.
        with Simulator(state_dir=self.state, console="stdout") as sim:
            sim.start()
            sim.wait_for(STARTED, timeout=60)
            self.assertEqual(sim.bench("handover"), "ok " + record)
            self.assertEqual(sim.stop(), 0)

        # A stage of exactly 2 MiB whose stack pointer is the top of RAM and whose entry is its
        # last byte
        largest = stage_image(STAGE_MAX, stack=RAM_TOP, entry=RAM + STAGE_MAX - 1, seed=3)
        self.package(1, "/largest", largest)
        self.install("/ext/largest/update.json")
        self.assert_handed_over(self.update_boot(), largest)

        # "/bkp" leads to the backup volume.
        backup = stage_image(4096, stack=RAM + 0x8000, entry=RAM + 0x201, seed=4)
        self.package(0, "/pkg", backup)
        self.install("/bkp/pkg/update.json")
        self.assert_handed_over(self.update_boot(), backup)

        # A pointer already in drive form (rewritten after an install) is used as it is.
        self.package(1, "/pkg", small)
        self.install("/ext/pkg/update.json")
        self.assert_handed_over(self.update_boot("1:/pkg/update.json"), small)

    def test_refused_stages_cost_one_reset(self):
        # Accepted by the install, refused by the boot: a vector table that cannot start
        for name, stage in (("a stack pointer of 0", stage_image(1024, stack=0, seed=7)),
                            ("an even entry", stage_image(1024, entry=RAM + 0x100, seed=8))):
            with self.subTest(name):
                self.package(1, "/vectors", stage)
                self.install("/ext/vectors/update.json")
                self.assert_normal_boot_after_one_reset(self.update_boot(),
                                                        "/ext/vectors/update.json")

    def test_packages_changed_after_the_install_cost_one_reset(self):
        good = stage_image(1024, seed=5)
        long_folder = "/" + "q" * 239
        self.package(1, long_folder, good)
        too_long = "/ext" + long_folder + "/update.json"
        self.assertEqual(len(too_long), 256)
        flipped = zlib.crc32(good) ^ 0x00010000
        cases = [
            ("a pointer of 256 bytes", lambda: self.put(1, POINTER, too_long.encode())),
            ("a manifest of 2048 bytes", lambda: self.put(
                1, "/pkg/update.json", manifest("stage.bin", zlib.crc32(good), 2048))),
            ("a stage of 2 MiB and a byte", lambda: self.package(
                1, "/pkg", stage_image(STAGE_MAX + 1, seed=6))),
            ("a CRC-32 one bit off", lambda: self.put(
                1, "/pkg/update.json", manifest("stage.bin", flipped))),
        ]
        for name, change in cases:
            with self.subTest(name):
                self.package(1, "/pkg", good)
                self.install("/ext/pkg/update.json")
                change()
                code, pointer = self.mtools(1, "mtype", "::" + POINTER)
                self.assertEqual(code, 0)
                self.assert_normal_boot_after_one_reset(self.update_boot(), pointer.decode())


if __name__ == "__main__":
    unittest.main()
