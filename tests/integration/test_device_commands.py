"""The device commands of the main registry on plain dolv-sim through its TCP command line
(port 23, forwarded to 127.0.0.1): what the commands did read back through the bench (lights,
oled, pin, light, audio, coproc cli), the co-processor's command line reached through the
bridge (device_info, sl_cli; the bridge taken by another session; the co-processor silent or in
its boot loader), and a flood of its output that the client does not read while the mode switch
still changes the application."""

import base64
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from tcp_board import APPLICATION_STOPPED, PROMPT, STARTING_DOLV, TcpBoard, wait_until
from tcp_shell import TcpShell

COPROC_PROMPT = b"\r\n917>: "
CHANNEL_TAKEN = b"Error: the co-processor's command line is in use by another session\r\n"


class Board(TcpBoard):
    """A board in real time (the tests wait on what the bench reads) with one shell open."""

    def __init__(self, debug=False, tap=None):
        super().__init__(tap=tap)
        self.start(fresh=True)
        self.t = self.shell()
        if debug and self.run("sysctl debug 1") != b"Debug enabled.":
            raise AssertionError("debug mode refused")

    def restart(self):
        self.t.close()
        self.stop()
        self.start()
        self.t = self.shell()

    def close(self):
        self.t.close()
        super().close()

    def run(self, line, timeout=60, shell=None):
        """Runs a command line in the board's shell (or another); returns what it printed."""
        return TcpBoard.run(shell or self.t, line, timeout)

    def oled(self):
        """The back panel as it shows now: 80 rows of grey levels."""
        self.bench("oled text")
        return "\n".join(self.sim._bench.block)


class DeviceCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board(debug=True)
        cls.board.at_status()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.b = self.board
        # A new prompt, whatever a failed test left typed
        self.b.t.send(b"\x03")
        self.b.t.read_until(PROMPT)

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
        b.t.send("display back show /ext/apps_assets/apps_menu/images/apps_placeholder_back_98x44.bin\r")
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
        start = len(b.t.received)
        b.t.send(b"\x03")
        b.t.read_until(PROMPT, start=start)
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

    def device_info_failing_fast(self):
        """device_info's co-processor half fails within a few seconds of the board's time (the
        first step's 2 s, then the bridge's end); the board's own lines come first."""
        b = self.b
        started = b.uptime(b.t)
        out = b.run("device_info", timeout=120)
        self.assertRegex(out, rb"\Au5_firmware_commit +: ")
        self.assertTrue(out.endswith(b"sl_intercom_status            : error\r\n"), out)
        self.assertLessEqual(b.uptime(b.t) - started, 4)

    def sl_cli_answers(self, shell=None):
        """sl_cli joins the co-processor's own command line, which answers, until its exit."""
        shell = shell or self.b.t
        start = len(shell.received)
        shell.send("sl_cli\r")
        shell.read_until(COPROC_PROMPT, start=start)
        shell.send("help\r")
        shell.read_until(b"help\r\nhelp\r\ndevice_info\r\n", start=start)
        shell.send("exit\r")
        shell.read_until(re.compile(rb"exit\r\n.*(?<!917)>: ", re.S), start=start)
        self.assertRegex(self.b.bench("coproc cli"), r'session closed .* "help" "exit"$')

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
            self.device_info_failing_fast()
        finally:
            b.bench("coproc cli mute off")
        # The bridge was released: the co-processor's own command line works
        self.sl_cli_answers()

    def test_device_info_with_the_coprocessor_in_its_boot_loader(self):
        b = self.b
        b.bench("coproc bootloader enter")
        try:
            self.assertIn("state boot-loader", b.bench("coproc"))
            self.device_info_failing_fast()
        finally:
            b.bench("coproc bootloader leave")
        wait_until(lambda: "state linked" in b.bench("coproc"), "the link again", 60)
        # The firmware's side of the link says so a moment after the model's
        wait_until(lambda: b.run("device_info").endswith(
            b"sl_intercom_status            : ok\r\n"), "the link's status ok", 60)

    def test_sl_cli_while_another_session_holds_the_bridge(self):
        b = self.b
        with b.shell() as other:
            start = len(b.t.received)
            b.t.send("sl_cli\r")
            b.t.read_until(COPROC_PROMPT, start=start)
            # The second session gets the line and its prompt back; device_info its own lines
            # and an error for the co-processor's half, at once
            self.assertEqual(b.run("sl_cli", shell=other), CHANNEL_TAKEN)
            self.assertTrue(b.run("device_info", shell=other).endswith(
                b"sl_intercom_status            : error\r\n"))
            # The first session's bridge still works, and once it ends the second has its turn
            b.t.send("help\r")
            b.t.read_until(b"help\r\nhelp\r\ndevice_info\r\n", start=start)
            b.t.send("exit\r")
            b.t.read_until(re.compile(rb"exit\r\n.*(?<!917)>: ", re.S), start=start)
            self.sl_cli_answers(other)


class FactoryResetAndOtpTest(unittest.TestCase):
    def setUp(self):
        self.b = Board(debug=True)
        self.b.at_status()

    def tearDown(self):
        self.b.close()

    def answer(self, line, question, key, want):
        """Types a command line, answers its question with `key`; returns after `want`, with
        where `want` ends in what was received (the prompt may have come in the same read)."""
        t = self.b.t
        start = len(t.received)
        t.send(line + "\r")
        t.read_until(question, start=start)
        t.send(key)
        t.read_until(want, timeout=120, start=start)
        return t.received.index(want, start) + len(want)

    def test_otp_programmed_once_and_kept(self):
        b = self.b
        end = self.answer("otp program OTP1 00FF",
                          b"Warning! This operation is irreversible! Are you sure? y/n\r\n", "y",
                          b"Programming OTP...\r\nDone\r\n")
        b.t.read_until(PROMPT, start=end)
        dump = b.run("otp dump OTP1")
        self.assertEqual(dump.split(b"\r\n")[0], b"00 FF " + b"FF " * 14)
        self.assertEqual(len(dump.split(b"\r\n")), 9)
        end = self.answer("otp program OTP1 1234", b"Are you sure? y/n\r\n", "Y",
                          b"Programming OTP...\r\nProgramming error\r\n")
        b.t.read_until(PROMPT, start=end)
        b.restart()
        self.assertEqual(b.run("otp dump OTP1"), dump)

    def test_factory_reset(self):
        b = self.b
        end = self.answer("factory_reset", b"Are you sure? y/n\r\n", "qn",
                          b"\r\nCancelled.\r\n")
        b.t.read_until(PROMPT, start=end)
        self.assertIn(b"otp", b.run("help"), "nothing changed: still in debug mode")

        b.sim.console = b""
        self.answer("factory_reset", b"Are you sure? y/n\r\n", "y",
                    b"Performing factory reset...\r\nFormat EMMC...\r\n"
                    b"EMMC was successfully formatted.\r\nDone\r\nRebooting...")
        self.assertTrue(b.t.wait_closed(60), "the reboot ends the connection")
        b.sim.wait_for(r"Startup complete", timeout=120)
        b.t.close()
        # The stop cuts the power: first the new card's last write of the start, the interval
        # timer's default settings (its folders and file), has to be done
        b.t = b.shell()
        wait_until(lambda: re.fullmatch(rb"File, size: [1-9]\d*b\r\n", b.run(
            "storage stat /ext/apps_data/dolv/settings.json")), "the timer's settings saved", 60)
        b.t.close()
        b.stop()
        card = os.path.join(b.sim.state_dir, "card.img")
        checked = fsck_ext(card)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        b.start()
        b.t = b.shell()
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


FLOOD_LINE = re.compile(rb"(?<=\n)(\d{8}) abcdefghijklmnopqrstu\r\n")


def in_order(out):
    """The places where the lines of the first flood (those from offset 4096 on, past what the
    later floods of 4096 bytes make) kept in `out` go back or repeat: empty when none do. A drop
    can join the start of one line to the end of another, whose digits then make a false
    offset, so only lines that continue a line before them or are continued by the next one
    count."""
    offsets = [int(m.group(1)) for m in FLOOD_LINE.finditer(out)]
    kept = [o for i, o in enumerate(offsets)
            if (i > 0 and o - offsets[i - 1] == 32) or
            (i + 1 < len(offsets) and offsets[i + 1] - o == 32)]
    kept = [o for o in kept if o >= 4096]
    return [(kept[i - 1], kept[i]) for i in range(1, len(kept)) if kept[i] <= kept[i - 1]]
DROPPED = rb"(\d+) bytes from the co-processor dropped while the pipe was full"
IN_NAMESPACE = "DOLV_DEVICE_COMMANDS_NAMESPACE"


class UndrainedFloodTest(unittest.TestCase):
    """sl_cli with the co-processor flooding and the TCP client not reading (a small receive
    window, so the device's output waits for it): the link keeps serving the controls, so the
    mode switch still changes the application; once the client reads, the output goes on, in
    order, with the count of what the full pipe dropped logged.

    The client is a real computer's socket on the USB network, in a network namespace the test
    makes (unshare; TAP device "usb0"): over the user-mode forward the forwarder's own buffers,
    which grow, would take the output in its place."""

    def test_switch_moves_change_the_application_while_the_flood_waits(self):
        if os.environ.get(IN_NAMESPACE) != "1":
            run = subprocess.run(
                ["unshare", "--user", "--map-root-user", "--net", sys.executable, "-m",
                 "unittest", "-v", __name__ + ".UndrainedFloodTest"],
                env=dict(os.environ, **{IN_NAMESPACE: "1"}), capture_output=True, text=True,
                timeout=280)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            return
        for args in (["ip", "link", "set", "lo", "up"],
                     ["ip", "tuntap", "add", "dev", "usb0", "mode", "tap"],
                     ["ip", "addr", "add", "10.0.4.21/24", "dev", "usb0"],
                     ["ip", "link", "set", "usb0", "up"]):
            subprocess.run(args, check=True, capture_output=True, timeout=30)
        b = Board(tap="usb0")
        try:
            self.flood(b)
        finally:
            b.close()

    def flood(self, b):
        b.sim.wait_for(STARTING_DOLV, timeout=90)
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        sock.settimeout(20)
        sock.connect((b.host, b.port))
        with TcpShell(sock) as slow:
            slow.read_until(PROMPT)
            slow.send("sl_cli\r")
            slow.read_until(COPROC_PROMPT)
            start = len(slow.received)
            # From here the client reads nothing until the switch has moved twice
            b.bench("coproc cli flood 65536")
            wait_until(lambda: "output-waiting 0 " in b.bench("coproc cli"), "the flood sent")
            b.sim.console = b""
            b.bench("switch status")
            b.sim.wait_for(APPLICATION_STOPPED, timeout=60)
            b.bench("switch dolv")
            b.sim.wait_for(STARTING_DOLV, timeout=60)
            # More output while the connection and the pipe are full: nobody reads the pipe, so
            # what the bridge drops is counted but not yet told. (The client's kernel may still
            # open its window by a little as it packs what it holds: then a round is told at once
            # and another one follows.)
            for _ in range(5):
                b.sim.console = b""
                b.bench("coproc cli flood 4096")
                wait_until(lambda: "output-waiting 0 " in b.bench("coproc cli"), "more output")
                b.sim.read_console(1.0)
                if not re.search(DROPPED, b.sim.console):
                    break
            else:
                self.fail("the bridge kept telling drops with nobody reading: " +
                          b.sim.console[-2000:].decode(errors="replace"))

            # The client reads: the output goes on, and the drop count is logged
            slow.sock.settimeout(3)
            while True:
                try:
                    data = slow.sock.recv(65536)
                except socket.timeout:
                    break
                if not data:
                    break
                slow.received += data
            told = b.sim.wait_for(DROPPED, timeout=60)
            # Most of the last round, at least (the pipe and the stream kept a few hundred bytes
            # of it, and what the client's kernel took)
            self.assertGreaterEqual(int(told.group(1)), 2048, "the last round")
            out = slow.received[start:]
            # The first bytes fit the pipe and the bridge's stream: they arrive as they were
            # sent; the rest in the order sent, each once
            self.assertTrue(out.startswith(b"".join(b"%08d abcdefghijklmnopqrstu\r\n" % (32 * i)
                                                    for i in range(11))), out[:400])
            self.assertEqual(in_order(out), [])
            slow.send("exit\r")
            slow.read_until(re.compile(rb"(?<!917)>: "), timeout=60, start=len(slow.received))
        self.assertRegex(b.bench("coproc cli"), r"session closed .* \"exit\"$")


if __name__ == "__main__":
    unittest.main()
