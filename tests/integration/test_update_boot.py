"""The update boot on the real simulator: with the boot mode Update and an update package on the
card (the pointer file, the manifest and the updater stage, put there with mtools as an accepted
install leaves them), the firmware reads the card without the kernel, checks the stage and hands
the core to it in RAM (exit status 72 and the recorded hand-over), or returns and resets once into
a normal boot, the boot mode Normal and the pointer file still on the card."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

from simulator import RECORD_BOOT_MODE_OFFSET, Simulator, booted_state, edit_backup_sram
from test_storage import partitions, write_fat32_card
from update_package import RAM, RAM_TOP, STAGE_MAX, handover_record, manifest, stage_image

STARTED = rb"Startup complete\r\n"
EXIT_JUMP = 72
POINTER = "/.sys_update.txt"


class UpdateBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dolv-update-boot-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        # A board that has booted once (its persistent record exists), then given a card of
        # FAT32 volumes that mtools can edit.
        cls.state = booted_state()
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

    def update_boot(self, pointer):
        """Writes the pointer file, sets the boot mode Update and runs the board: returns the
        simulator after its end (the hand-over) or its normal boot after one reset."""
        self.put(1, POINTER, pointer.encode())
        def edit(data):
            data[RECORD_BOOT_MODE_OFFSET] = 1
        edit_backup_sram(self.state, edit)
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
        # A 255-byte pointer on the main volume, and a 1 KiB stage.
        folder = "/" + "p" * 238
        pointer = "/ext" + folder + "/update.json"
        self.assertEqual(len(pointer), 255)
        small = stage_image(1024, seed=2)
        self.package(1, folder, small)
        record = self.assert_handed_over(self.update_boot(pointer), small)

        # The bench of the next (normal) run reports the last hand-over.
        with Simulator(state_dir=self.state, console="stdout") as sim:
            sim.start()
            sim.wait_for(STARTED, timeout=60)
            self.assertEqual(sim.bench("handover"), "ok " + record)
            self.assertEqual(sim.stop(), 0)

        # A pointer already in drive form is used as it is; the stage is exactly 2 MiB.
        largest = stage_image(STAGE_MAX, stack=RAM_TOP, entry=RAM + STAGE_MAX - 1, seed=3)
        self.package(1, "/pkg", largest)
        self.assert_handed_over(self.update_boot("1:/pkg/update.json"), largest)

        # "/bkp" leads to the backup volume.
        backup = stage_image(4096, stack=RAM + 0x8000, entry=RAM + 0x201, seed=4)
        self.package(0, "/pkg", backup)
        self.assert_handed_over(self.update_boot("/bkp/pkg/update.json"), backup)

    def test_refused_packages_cost_one_reset(self):
        good = stage_image(1024, seed=5)
        long_folder = "/" + "q" * 239
        self.package(1, long_folder, good)
        self.package(1, "/big-manifest", good, manifest_size=2048)
        self.package(1, "/big-stage", stage_image(STAGE_MAX + 1, seed=6))
        self.package(1, "/bad-crc", good, crc=zlib.crc32(good) ^ 0x00010000)
        self.package(1, "/no-stack", stage_image(1024, stack=0, seed=7))
        self.package(1, "/even-entry", stage_image(1024, entry=RAM + 0x100, seed=8))
        cases = [
            ("a pointer of 256 bytes", "/ext" + long_folder + "/update.json"),
            ("a manifest of 2048 bytes", "/ext/big-manifest/update.json"),
            ("a stage of 2 MiB and a byte", "/ext/big-stage/update.json"),
            ("a CRC-32 one bit off", "/ext/bad-crc/update.json"),
            ("a stack pointer of 0", "/ext/no-stack/update.json"),
            ("an even entry", "/ext/even-entry/update.json"),
        ]
        self.assertEqual(len(cases[0][1]), 256)
        for name, pointer in cases:
            with self.subTest(name):
                self.assert_normal_boot_after_one_reset(self.update_boot(pointer), pointer)


if __name__ == "__main__":
    unittest.main()
