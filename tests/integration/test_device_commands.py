"""The device commands of the main registry on the real simulator: the test build dolv-sim-shell
(the whole firmware with a shell on the spare serial port, on a pseudo-terminal), what the
commands did read back through the bench (lights, oled, pin, light, audio, coproc cli), the
co-processor's command line reached through the bridge (device_info, sl_cli), and a flood of its
output that nobody reads while the mode switch still changes the application."""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from shell_terminal import PROMPT, open_terminal
from simulator import Simulator

P = PROMPT.encode()
HOLD = b"\x1d" * 4  # the test service holds the shell's output until the next four


def wait_until(probe, what, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Board:
    """A dolv-sim-shell board in real time (the tests wait on what the bench reads) with its
    shell's terminal."""

    def __init__(self, debug=False):
        self.dir = tempfile.TemporaryDirectory(prefix="dolv-device-commands-")
        self.link = os.path.join(self.dir.name, "shell")
        self.sim = Simulator(binary=os.environ["DOLV_SIM_SHELL"], time_mode="real",
                             colour=False, extra_args=["--aux-serial", "pty:" + self.link])
        self.t = open_terminal(self.sim, self.link, fresh=True)
        if debug:
            self.run("sysctl debug 1")

    def restart(self):
        self.t.close()
        self.sim.stop()
        self.t = open_terminal(self.sim, self.link, fresh=False)

    def close(self):
        self.t.close()
        self.sim.stop()
        self.dir.cleanup()

    def run(self, line, timeout=60):
        """Runs a command line; returns what it printed (between its echo and the prompt)."""
        self.t.send(line.encode() + b"\r")
        self.t.expect(re.escape(line.encode()) + rb"\r\n(.*?)\r\n" + re.escape(P), timeout)
        return self.t.child.match.group(1)

    def bench(self, command):
        answer = self.sim.bench(command)
        if not answer.startswith("ok"):
            raise AssertionError(f"bench {command}: {answer}")
        return answer

    def oled(self):
        """The back panel as it shows now: 80 rows of grey levels."""
        self.bench("oled text")
        return "\n".join(self.sim._bench.block)


class DeviceCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board(debug=True)

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.b = self.board
        self.b.t.fresh_line()

    def test_usage_lines(self):
        lights_usage = b"Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n"
        display_usage = (b"Incorect arguments\r\nUsage: display <front|back> <action> "
                         b"<action_args>\r\nActions:\r\n\tshow <path_file> - show image from "
                         b"path_file\r\n\tbrightness <0-100|auto> - set display brightness value "
                         b"or 'auto'\r\n")
        otp_usage = b"Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <HEX DATA>\r\n"
        cases = [
            ("status_lights 256 0 0", lights_usage),
            ("status_lights 1 2", lights_usage),
            ("display middle show x", display_usage),
            ("display back", display_usage),
            ("display back brightness x", b"Error! Unable to parse 'x' as brightness value \r\n"),
            ("display back show /ext/none.bin", b"Error! File not found '/ext/none.bin'\r\n"),
            ("audio play x", b"Invalid command play\r\nUsage:\r\naudio start <path>\r\naudio stop\r\n"),
            ("audio start /ext/none.snd", b"File /ext/none.snd does not exist\r\n"),
            # refused without asking
            ("otp program OTP1 ABC", otp_usage),
            ("otp program OTP1 ab", otp_usage),
            ("otp program OTP5 00", otp_usage),
            ("otp dump OTP0", b"Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.b.run(line), want)

    def test_status_lights_steady_red(self):
        self.assertEqual(self.b.run("status_lights 255 0 0"), b"")
        wait_until(lambda: self.b.bench("lights").lower().startswith(
            "ok static-color red 255 green 0 blue 0 bytes 01 00 00 ff"), "steady red")
        self.assertEqual(self.b.run("status_lights 0 16 32"), b"")
        wait_until(lambda: "red 0 green 16 blue 32 bytes 01 20 10 00" in self.b.bench("lights"),
                   "the second colour")

    def test_back_brightness(self):
        def contrast():
            return int(re.search(r"contrast (\d+)", self.b.bench("oled")).group(1))

        levels = {}
        for value in ("100", "40", "150", "-5", "0"):
            self.assertEqual(self.b.run("display back brightness " + value), b"")
            time.sleep(0.3)
            levels[value] = contrast()
        self.assertEqual(levels["150"], levels["100"], levels)  # above 100 counts as 100
        self.assertEqual(levels["-5"], levels["0"], levels)  # below 0 counts as 0
        self.assertLess(levels["40"], levels["100"], levels)
        # automatic: the contrast follows the light
        self.assertEqual(self.b.run("display back brightness auto"), b"")
        self.b.bench("light 5")
        dark = wait_until(lambda: contrast() < levels["100"] and contrast(), "a dim panel")
        self.b.bench("light 20000")
        wait_until(lambda: contrast() > dark, "a bright panel")
        self.b.run("display back brightness 100")

    def test_date(self):
        b = self.b
        self.assertEqual(b.run("date 2024-13-01 10:00:00 1"), b"Invalid datetime data")
        self.assertEqual(b.run("date 2023-02-29 10:00:00 3"), b"Invalid datetime data")
        self.assertEqual(b.run("date 2024-02-29"),
                         b"Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. "
                         b"sscanf 3 2024-02-29")
        self.assertEqual(b.run("date 2024-02-29 10:00:00 4"),
                         b"New datetime is: 2024-02-29 10:00:00 4")
        self.assertRegex(b.run("date"), rb"\A2024-02-29 10:00:\d\d 4\Z")

    def test_display_back_show_until_ctrl_c(self):
        b = self.b
        before = b.oled()
        b.t.send(b"display back show /ext/apps_assets/apps_menu/images/apps_placeholder_back_98x44.bin\r")
        shown = wait_until(lambda: b.oled() != before and b.oled(), "the picture on the panel")
        png = base64.b64decode(b.sim.bench("oled png").split()[2])
        self.assertTrue(png.startswith(b"\x89PNG"))
        out = os.environ.get("DOLV_TEST_OUTPUT")
        if out:
            os.makedirs(out, exist_ok=True)
            with open(os.path.join(out, "display_back_show.png"), "wb") as f:
                f.write(png)
        time.sleep(0.5)
        self.assertEqual(b.oled(), shown, "the picture stays until Ctrl+C")
        b.t.send(b"\x03")
        b.t.expect_exact(P)
        wait_until(lambda: b.oled() == before, "the panel as before")

    def test_audio_start_recorded_stop_silent(self):
        b = self.b
        b.bench("audio record")
        self.assertEqual(b.run("audio start /ext/apps_assets/dolv/sounds/session_completed.snd"), b"")

        def samples():
            return int(re.search(r"samples (\d+)", b.bench("audio")).group(1))

        wait_until(lambda: samples() > 4800, "the sound recorded")
        self.assertEqual(b.run("audio stop"), b"")
        time.sleep(0.3)
        stopped = samples()
        time.sleep(1.0)
        self.assertEqual(samples(), stopped, "silent after stop")

    def test_light_sensor_counts_and_nack(self):
        b = self.b
        b.bench("light 800")
        time.sleep(0.5)
        out = b.run("light_sensor").decode()
        m = re.fullmatch(r"data0: (\d+)\r\ndata1: (\d+)\r\nlux  : (\d+\.\d\d)\r\n", out)
        self.assertIsNotNone(m, out)
        self.assertEqual(b.bench("light"), f"ok data0 {m.group(1)} data1 {m.group(2)}")
        self.assertAlmostEqual(float(m.group(3)), 800, delta=80)
        b.bench("light nack on")
        try:
            self.assertEqual(b.run("light_sensor"), b"Error: Can't reach sensor via I2C.\r\n")
        finally:
            b.bench("light nack off")
        self.assertRegex(b.run("light_sensor"), rb"\Adata0: ")

    def test_gpio_drives_the_pin(self):
        b = self.b
        self.assertEqual(b.run("gpio en_audio 1"), b"Pin en_audio => 1\r\n")
        self.assertEqual(b.bench("pin PC7"), "ok PC7=1")
        self.assertEqual(b.run("gpio en_audio 0"), b"Pin en_audio => 0\r\n")
        self.assertEqual(b.bench("pin PC7"), "ok PC7=0")

    def uptime(self):
        """The board's uptime in whole seconds."""
        d, h, m, sec = map(int, re.fullmatch(rb"Uptime: (\d+)d (\d+)h (\d+)m (\d+)s",
                                              self.b.run("uptime").strip()).groups())
        return ((d * 24 + h) * 60 + m) * 60 + sec

    def test_device_info_with_the_peer_and_with_it_muted(self):
        b = self.b
        lines = b.run("device_info").split(b"\r\n")
        self.assertIn(b"firmware_version: 2.4.1", lines)
        self.assertIn(b"mac_address: 02:17:00:00:00:01", lines)
        self.assertEqual(lines[-2], b"sl_intercom_status            : ok")
        self.assertNotIn(b"917>", b"\r\n".join(lines))
        self.assertNotIn(b"device_info", b"\r\n".join(lines), "the echo is dropped")

        b.bench("coproc cli mute on")
        try:
            # Within a few seconds of the board's time (which runs slower than the host's on
            # a loaded machine): the first step's 2 s, then the bridge's end
            started = self.uptime()
            out = b.run("device_info", timeout=120)
            self.assertTrue(out.endswith(b"sl_intercom_status            : error\r\n"), out)
            self.assertLessEqual(self.uptime() - started, 4)
        finally:
            b.bench("coproc cli mute off")
        # The bridge was released: the co-processor's own command line works
        b.t.send(b"sl_cli\r")
        b.t.expect_exact(b"\r\n917>: ")
        b.t.send(b"help\r")
        b.t.expect_exact(b"help\r\nhelp\r\ndevice_info\r\n")
        b.t.send(b"exit\r")
        b.t.expect_exact(b"exit\r\n")
        b.t.expect_exact(P)
        self.assertRegex(b.bench("coproc cli"), r'session closed .* "help" "exit"$')


class FactoryResetAndOtpTest(unittest.TestCase):
    def setUp(self):
        self.b = Board(debug=True)

    def tearDown(self):
        self.b.close()

    def test_otp_programmed_once_and_kept(self):
        b = self.b
        b.t.send(b"otp program OTP1 00FF\r")
        b.t.expect_exact(b"Warning! This operation is irreversible! Are you sure? y/n\r\n")
        b.t.send(b"y")
        b.t.expect_exact(b"Programming OTP...\r\nDone\r\n\r\n" + P)
        dump = b.run("otp dump OTP1")
        self.assertEqual(dump.split(b"\r\n")[0], b"00 FF " + b"FF " * 14)
        self.assertEqual(len(dump.split(b"\r\n")), 9)
        b.t.send(b"otp program OTP1 1234\r")
        b.t.expect_exact(b"Are you sure? y/n\r\n")
        b.t.send(b"Y")
        b.t.expect_exact(b"Programming OTP...\r\nProgramming error\r\n\r\n" + P)
        b.restart()
        self.assertEqual(b.run("otp dump OTP1"), dump)

    def test_factory_reset(self):
        b = self.b
        b.t.send(b"factory_reset\r")
        b.t.expect_exact(b"Are you sure? y/n\r\n")
        b.t.send(b"qn")
        b.t.expect_exact(b"\r\nCancelled.\r\n\r\n" + P)
        self.assertIn(b"otp", b.run("help"), "nothing changed: still in debug mode")

        b.sim.console = b""
        b.t.send(b"factory_reset\r")
        b.t.expect_exact(b"Are you sure? y/n\r\n")
        b.t.send(b"y")
        b.t.expect_exact(b"Performing factory reset...\r\nFormat EMMC...\r\n"
                         b"EMMC was successfully formatted.\r\nDone\r\nRebooting...", timeout=120)
        b.sim.wait_for(r"Startup complete", timeout=120)
        b.t.close()
        b.sim.stop()
        card = os.path.join(b.sim.state_dir, "card.img")
        checked = fsck_ext(card)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        b.t = open_terminal(b.sim, b.link, fresh=False)
        self.assertNotIn(b"otp", b.run("help"), "the persistent record was reset")


def fsck_ext(card):
    """fsck -n on the card's second partition ("/ext"), copied out of the image, with the
    checker of the file system it holds."""
    table = subprocess.run(["sfdisk", "--json", card], capture_output=True, text=True, check=True)
    parts = json.loads(table.stdout)["partitiontable"]["partitions"]
    ext = parts[1]
    with tempfile.NamedTemporaryFile(prefix="dolv-ext-") as f:
        with open(card, "rb") as c:
            c.seek(ext["start"] * 512)
            remaining = ext["size"] * 512
            while remaining:
                chunk = c.read(min(remaining, 1 << 20))
                f.write(chunk)
                remaining -= len(chunk)
        f.flush()
        kind = subprocess.run(["blkid", "-o", "value", "-s", "TYPE", f.name],
                              capture_output=True, text=True).stdout.strip()
        checker = "fsck.exfat" if kind == "exfat" else "fsck.fat"
        return subprocess.run([checker, "-n", f.name], capture_output=True, text=True)


class UndrainedFloodTest(unittest.TestCase):
    """sl_cli with the co-processor flooding and the shell's client not reading: the link keeps
    serving the controls, so the mode switch still changes the application."""

    def setUp(self):
        self.b = Board()

    def tearDown(self):
        self.b.close()

    def test_switch_moves_change_the_application_while_the_flood_waits(self):
        b = self.b
        b.sim.wait_for(r"\[I\]\[Loader\] Starting Dolv", timeout=60)
        b.t.send(b"sl_cli\r")
        b.t.expect_exact(b"\r\n917>: ")
        b.t.send(HOLD)
        time.sleep(0.3)
        b.bench("coproc cli flood 65536")
        b.sim.console = b""
        b.bench("switch status")
        # The interval timer stops; the status position has no application
        b.sim.wait_for(r"\[I\]\[Loader\] Application stopped.*"
                       r"Status \[3\]: Application \"custom\" not found", timeout=60)
        b.bench("switch dolv")
        b.sim.wait_for(r"\[I\]\[Loader\] Starting Dolv", timeout=60)
        b.sim.wait_for(r"\d+ bytes from the co-processor dropped while the pipe was full",
                       timeout=60)
        # Once read again, the output goes on where the bridge could keep it
        b.t.send(HOLD)
        b.t.expect(rb"\d{8} [a-z]+\r\n", timeout=60)
        # (its echo may be among what the full pipe drops)
        b.t.send(b"exit\r")
        b.t.expect_exact(P, timeout=60)
        self.assertRegex(b.bench("coproc cli"), r"session closed .* \"exit\"$")


if __name__ == "__main__":
    unittest.main()
