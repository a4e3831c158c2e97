"""The power, loader, input and matter commands on plain dolv-sim through its TCP command line
(port 23, forwarded to 127.0.0.1), with what they did read back through the bench (usb, battery,
charger, matter) and the console's log: the charger's settings and readings, a USB PD source
offering 5, 9 and 15 V and a range, reboots and the switch-off, applications opened and stopped,
key events injected and watched by a client that stops reading, and the nested Matter shell
with changes made on the Matter side while a command of its own runs."""

import re
import socket
import time
import unittest

from tcp_board import TcpBoard, wait_until
from tcp_shell import PROMPT, TcpShell, plain

PD_SOURCE = "3a,pd=5000:3000,9000:3000,15000:2000,3300-11000:3000"
MATTER_PROMPT = b"matter>: "
OUTER_PROMPT = re.compile(rb"(?<!matter)>: ")
POWER_USAGE = (b"Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tinfo\t - power information\r\n"
               b"\toff\t - shutdown power\r\n\treboot\t - reboot\r\n"
               b"\tboot\t - reboot to DFU bootloader\r\n\tch\t - charge on/off\r\n"
               b"\tch_current\t - charge current limit\r\n\tpd_info\t - USB PD info\r\n"
               b"\tpd_set\t - Request USB PD profile")
INPUT_USAGE = (b"Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n"
               b"\tsend <key> <type> - Inject input")
SET_USAGE = b"Usage: set <device> <state>\r\n  device: switch1|switch2\r\n  state: on|off"


def started(name):
    return rb"\[I\]\[Loader\] (\x1b\[0m)?Starting " + re.escape(name.encode()) + rb"\r\n"


def matter_run(shell, line, timeout=30):
    """A line in the nested Matter shell: what it printed up to its next prompt, without the
    escape sequences, the echoed line and the line end before the prompt."""
    start = len(shell.received)
    shell.send(line + "\r")
    text = plain(shell.read_until(MATTER_PROMPT, timeout, start))
    echoed = line.encode() + b"\r\n"
    if not text.startswith(echoed) or not text.endswith(b"\r\n" + MATTER_PROMPT):
        raise AssertionError("%r: got %r" % (line, text))
    return text[len(echoed):-len(b"\r\n" + MATTER_PROMPT)]


def properties(text):
    """The "key: value" lines of a listing as a dict (the key padded to 30 characters)."""
    if not text.endswith(b"\r\n"):
        raise AssertionError("no line end after the last property: %r" % text)
    lines = text[:-2].decode().split("\r\n")
    result = {}
    for line in lines:
        key, sep, value = line.partition(": ")
        if not sep or len(key) != 30:
            raise AssertionError("not a property line: %r" % line)
        result[key.rstrip()] = value
    return result


class Board(TcpBoard):
    """A board in real time (the tests wait on what the bench reads) with one shell open."""

    def __init__(self, extra_args=()):
        super().__init__(extra_args=["--usb", PD_SOURCE, "--exit-on-power-off"] +
                         list(extra_args))
        try:
            self.start(fresh=True)
            self.t = self.reach()
        except BaseException:
            super().close()
            raise

    def reach(self, attempts=3):
        """A shell. On a loaded host the computer may give the enumeration up ("state refused":
        the device's first descriptor came too late); its cable is then plugged in again."""
        for attempt in range(attempts):
            try:
                return self.shell()
            except AssertionError:
                computer = self.sim.bench("computer")
                if attempt == attempts - 1 or "state refused" not in computer:
                    raise
                self.bench("computer detach")
                self.bench("computer attach")

    def close(self):
        self.t.close()
        super().close()

    def run(self, line, timeout=60, shell=None):
        return TcpBoard.run(shell or self.t, line, timeout)

    def bench(self, command):
        """As TcpBoard.bench; the bench closes a client that sent nothing for 60 s (a long wait
        on a shell), and a new one is made."""
        try:
            return super().bench(command)
        except (BrokenPipeError, ConnectionResetError):
            self.sim._bench = None
            return super().bench(command)

    def usb_mv(self):
        return int(re.match(r"ok plugged (\d+) mV", self.bench("usb")).group(1))

    def oled(self):
        self.bench("oled text")
        return "\n".join(self.sim._bench.block)

    def settled_oled(self):
        """The back panel once two reads a second apart agree."""
        def still():
            first = self.oled()
            time.sleep(1)
            return first if first == self.oled() else None
        return wait_until(still, "a still back panel")

    def flood(self, command):
        """A bench command that may find the co-processor's queue for the link full."""
        deadline = time.monotonic() + 30
        while True:
            answer = self.sim.bench(command)
            if answer.startswith("ok"):
                return
            if "frames waiting for the link" not in answer or time.monotonic() > deadline:
                raise AssertionError("bench %s: %s" % (command, answer))
            time.sleep(0.2)


class SystemCommandsTest(unittest.TestCase):
    """One board for the commands that leave it running."""

    @classmethod
    def setUpClass(cls):
        cls.board = Board()
        cls.board.sim.wait_for(started("Dolv"), timeout=90)
        cls.board.bench("switch off")
        cls.board.sim.wait_for(started("Software Power Off"), timeout=90)

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.b = self.board
        self.b.t.send(b"\x03")
        self.b.t.read_until(PROMPT)

    def test_usage(self):
        cases = [
            ("power", POWER_USAGE),
            ("power nothing", POWER_USAGE),
            ("power ch_current 0", b"power ch_current: illegal option -- 0\r\nusage: power "
                                   b"ch_current <ma>"),
            ("power ch_current 1501", b"power ch_current: illegal option -- 1501\r\nusage: "
                                      b"power ch_current <ma>"),
            ("power ch_current 12x", b"power ch_current: illegal option -- 12x\r\nusage: "
                                     b"power ch_current <ma>"),
            ("power pd_set 0", b"power pd_set: illegal option -- 0\r\nusage: power pd_set <mv>"),
            ("power pd_set 20001", b"power pd_set: illegal option -- 20001\r\nusage: power "
                                   b"pd_set <mv>"),
            ("power reboot now", b"power reboot: illegal option -- now\r\nusage: power reboot "
                                 b"<sw|hw|u5|917>"),
            ("power boot", b"power boot: illegal option -- \r\nusage: power boot <u5|917>"),
            ("power ch 2", b"power ch: illegal option -- 2\r\nusage: power ch <1|0>"),
            ("power pd_list", b""),
            ("loader", b"Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n\topen <Application "
                       b"Name:string>\t - Open application by name\r\n\tkill\t - Kill the "
                       b"current application"),
            ("loader open", b"No application provided"),
            ("input", INPUT_USAGE),
            ("input send ok short", INPUT_USAGE),
            ("input send InputKeyOk", INPUT_USAGE),
            ("input send InputKeyOk InputTypeShort extra", INPUT_USAGE),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                out = self.b.run(line)
                self.assertEqual(out.rstrip(b"\r\n"), expected)

    def test_info_against_the_battery_and_the_charger(self):
        self.assertEqual(self.b.run("power ch_current 1500"), b"")
        info = properties(self.b.run("power info"))
        keys = ["state", "BAT.level", "BAT.voltage", "BAT.current", "BAT.NTC", "USB.voltage",
                "USB.current", "USB.current_limit", "charger.enabled", "charger.current_limit",
                "charger.temperature", "charger.status_raw", "charger.fault_raw"] + [
                    "charger.fault." + f for f in (
                        "IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP", "IBAT_OCP", "CONV_OCP",
                        "VAC2_OVP", "VAC1_OVP", "VSYS_SHORT", "VSYS_OVP", "OTG_OVP", "OTG_UVP",
                        "THERM_SHUT")]
        self.assertEqual(list(info), keys)
        battery = re.match(r"ok present soc ([\d.]+) % temp \S+ C voltage (\d+) mV current "
                           r"(-?\d+) mA", self.b.bench("battery"))
        self.assertIsNotNone(battery)
        self.assertAlmostEqual(int(info["BAT.voltage"].split()[0]), int(battery.group(2)),
                               delta=100)
        self.assertRegex(info["BAT.level"], r"^\d{1,3}%$")
        charger = self.b.bench("charger")
        charging = not re.search(r"state (not-charging|done)", charger)
        self.assertEqual(info["state"], "charging" if charging else "discharging", charger)
        self.assertEqual(info["charger.enabled"], "1")
        self.assertEqual(info["charger.current_limit"], "1500 mA")
        self.assertRegex(info["charger.status_raw"], r"^([0-9A-F]{2}, ){4}[0-9A-F]{2}$")
        self.assertRegex(info["charger.temperature"], r"^-?\d+\.\dC$")
        self.assertRegex(info["USB.voltage"], r"^\d+ mV$")

        # Charging off is what the charger does, and what info says
        self.assertEqual(self.b.run("power ch 0"), b"")
        wait_until(lambda: "state not-charging" in self.b.bench("charger"), "charging off")
        # as read at the service's next poll of the charger
        info = wait_until(lambda: (lambda i: i if i["state"] == "discharging" else None)(
            properties(self.b.run("power info"))), "info without charging")
        self.assertEqual(info["charger.enabled"], "0")
        self.assertEqual(self.b.run("power ch 1"), b"")
        self.assertEqual(properties(self.b.run("power info"))["charger.enabled"], "1")

    def test_pd_set_picks_the_source_object(self):
        # The sink starts once the charger charges fast; then the source sends its objects
        pd = wait_until(lambda: (lambda p: p if p["PD.capabilities_number"] != "0" else None)(
            properties(self.b.run("power pd_info"))), "the source's capabilities", timeout=60)
        self.assertEqual(pd["PD.capabilities_number"], "4")
        self.assertEqual([pd["PD.cap_%d" % i] for i in range(1, 5)],
                         ["FIX 5000 mV 3000 mA", "FIX 9000 mV 3000 mA", "FIX 15000 mV 2000 mA",
                          "PPS 3300-11000 mV 3000 mA"])
        # A request made while the sink still finishes its start is refused (said so): asked
        # again, for a bounded time
        wait_until(lambda: self.b.run("power pd_set 9000") == b"", "9 V accepted", timeout=30)
        wait_until(lambda: self.b.usb_mv() == 9000, "9 V on USB")
        pd = properties(self.b.run("power pd_info"))
        self.assertEqual((pd["PD.voltage"], pd["PD.mode_id"]), ("9000 mV", "2"))
        self.assertEqual(self.b.run("power pd_set 5000"), b"")
        wait_until(lambda: self.b.usb_mv() == 5000, "5 V on USB")
        # No object offers it: said
        self.assertEqual(self.b.run("power pd_set 20000"),
                         b"USB PD request for 20000 mV failed\r\n")

    def test_off_ends_on_ctrl_c_and_on_a_closed_connection(self):
        start = len(self.b.t.received)
        self.b.t.send("power off\r")
        self.b.t.read_until(b"Disconnect USB for shutdown\r\n")
        time.sleep(1.5)  # a refused try or two
        self.b.t.send(b"\x03")
        out = plain(self.b.t.read_until(PROMPT, start=start))
        self.assertIn(b"Shutdown cancelled\r\n", out)

        other = self.b.shell()
        other.send("power off\r")
        other.read_until(b"Disconnect USB for shutdown\r\n")
        other.close()
        time.sleep(2)
        # Nobody asks any more: without USB the board stays on, on its battery
        self.b.bench("usb unplug")
        try:
            time.sleep(3)
            self.assertIsNone(self.b.sim.process.poll())
            self.assertIn("power-switch none", self.b.bench("charger"))
        finally:
            self.b.bench("usb plug " + PD_SOURCE.replace(",pd=", " pd ", 1))
        # The USB network comes back with the power
        self.b.t.close()
        self.b.t = self.b.reach()
        self.assertRegex(self.b.run("uptime"), rb"^Uptime: ")

    def test_loader_open_and_kill(self):
        self.b.sim.console = b""
        self.assertEqual(self.b.run('loader open "Software Power Off"  some args '), b"")
        self.b.sim.wait_for(rb"Application stopped", timeout=30)
        self.b.sim.wait_for(started("Software Power Off"), timeout=30)
        self.b.sim.console = b""
        self.assertEqual(self.b.run("loader kill"), b"App stopped successfully\r\n")
        self.b.sim.wait_for(rb"Application stopped", timeout=30)
        # The desktop starts the switch position's application again
        self.b.sim.wait_for(started("Software Power Off"), timeout=30)

    def test_input_send_and_dump(self):
        dump = self.b.shell()
        try:
            dump.send("input dump\r")
            dump.read_until(b"Press CTRL+C to stop\r\n")
            start = len(dump.received)
            self.b.bench("button back click")
            dump.read_until(b"key: InputKeyBack type: InputTypePress\r\nkey: InputKeyBack type: "
                            b"InputTypeShort\r\nkey: InputKeyBack type: InputTypeRelease\r\n",
                            start=start)
            start = len(dump.received)
            self.assertEqual(self.b.run("input send InputKeyOk InputTypeShort"), b"")
            dump.read_until(b"key: InputKeyOk type: InputTypeShort\r\n", start=start)
            start = len(dump.received)
            dump.send(b"\x03")
            dump.read_until(PROMPT, start=start)
            # Unsubscribed: no more lines
            self.b.bench("button back click")
            time.sleep(0.5)
            self.assertEqual(self.b.run("echo x", shell=dump), b"x")
            self.assertNotIn(b"key:", dump.received[start:])
        finally:
            dump.close()

    def test_dump_reader_paused_keys_still_reach_the_application(self):
        # A client with a small window that stops reading: its output backs up to the dump
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        sock.settimeout(20)
        sock.connect((self.b.host, self.b.port))
        reader = TcpShell(sock)
        try:
            reader.read_until(PROMPT)
            reader.send("input dump\r")
            reader.read_until(b"Press CTRL+C to stop\r\n")
            paused = time.monotonic()
            for _ in range(40):
                self.b.flood("encoder +100")
            self.b.sim.console = b""
            self.b.bench("switch apps")
            self.b.sim.wait_for(started("AppsMenu"), timeout=30)
            self.b.bench("switch off")
            self.b.sim.wait_for(started("Software Power Off"), timeout=30)
            time.sleep(max(0, 30 - (time.monotonic() - paused)))
            self.b.bench("button back click")
            self.assertEqual(self.b.run("echo alive"), b"alive")
            # Reading again: what did not fit was dropped and counted, or, where the window
            # held it all, the dump went on to the last key
            out = reader.read_until(
                re.compile(rb"\r\n\d+ events dropped: the output is read too slowly\r\n|"
                           rb"key: InputKeyBack type: InputTypeRelease\r\n"),
                timeout=60)
            self.assertIn(b"key: InputKeyUp type: InputTypePress\r\n", out)
            start = len(reader.received)
            reader.send(b"\x03")
            reader.read_until(PROMPT, timeout=60, start=start)
        finally:
            reader.close()

    def test_input_send_reaches_the_application(self):
        self.b.sim.console = b""
        self.b.bench("switch apps")
        self.b.sim.wait_for(started("AppsMenu"), timeout=30)
        try:
            # The start page once it has settled, then Ok opens the main page
            before = self.b.settled_oled()
            self.assertEqual(self.b.run("input send InputKeyOk InputTypeShort"), b"")
            wait_until(lambda: self.b.oled() != before, "the main page")
        finally:
            self.b.sim.console = b""
            self.b.bench("switch off")
            self.b.sim.wait_for(started("Software Power Off"), timeout=30)

    def test_matter_shell(self):
        t = self.b.t
        start = len(t.received)
        t.send("matter\r")
        banner = t.read_until(MATTER_PROMPT, start=start)
        try:
            self.assertIn("\r\n\r\n\033[30m\033[107m   ↓  Matter  \033[0m\r\n\033[30m\033[107m  "
                          "↗ ↖ CLI     \033[0m\r\n\r\nVirtual device state:\r\n  Switch 1: "
                          "\033[31moff\033[0m\r\n  Switch 2: \033[31moff\033[0m\r\n".encode(),
                          banner)
            self.assertEqual(matter_run(t, "set SWITCH2 ON"), b"")
            wait_until(lambda: "switch2 on" in self.b.bench("matter"), "switch 2 on")
            for line in ("set lamp on", "set switch1", "set switch1 maybe"):
                with self.subTest(line=line):
                    self.assertEqual(matter_run(t, line), SET_USAGE + b"\r\n")
            self.assertEqual(matter_run(t, "reset"),
                             b"Done. Please do a manual hardware reset of both chips.\r\n")
            wait_until(lambda: re.search(r"resets [1-9]", self.b.bench("matter")), "the reset")

            # A change on the Matter side while a line is being edited
            start = len(t.received)
            t.send("set sw")
            t.read_until(b"set sw", start=start)
            self.b.bench("matter set 1 on")
            out = t.read_until(b"set sw", start=len(t.received))
            self.assertIn(b"\033[96m[matter]\033[0m State update: Switch 1: \033[32mon\033[0m",
                          out)
            t.send(b"\x03")
            t.read_until(MATTER_PROMPT)

            # Changes on the Matter side while commands of the shell run: both go on
            for i in range(40):
                self.b.bench("matter set 2 %s" % ("off" if i % 2 else "on"))
                self.b.bench("matter set 1 %s" % ("on" if i % 2 else "off"))
                t.send("set switch2 on\r")
        finally:
            start = len(t.received)
            t.send("exit\r")
            # The outer prompt once every line typed before has run
            t.read_until(OUTER_PROMPT, timeout=120, start=start)
        wait_until(lambda: "switch1 on switch2 on" in self.b.bench("matter"), "the last changes")
        self.assertEqual(self.b.run("echo back"), b"back")


class SwitchOffAndRebootTest(unittest.TestCase):
    """Each on a board of its own: they end it."""

    def test_off_after_unplugging(self):
        board = Board()
        try:
            board.t.send("power off\r")
            board.t.read_until(b"Disconnect USB for shutdown\r\n")
            time.sleep(1.5)
            board.bench("usb unplug")
            self.assertEqual(board.sim.wait_exit(timeout=30), 73)
        finally:
            board.close()

    def test_boot_u5(self):
        board = Board()
        try:
            board.t.send("power boot u5\r")
            self.assertEqual(board.sim.wait_exit(timeout=30), 72)
        finally:
            board.close()

    def test_reboot_without_an_argument(self):
        board = Board()
        try:
            board.sim.console = b""
            board.t.send("power reboot\r")
            # The co-processor, then this chip: the firmware starts again on the same board
            board.sim.wait_for(rb"\[CliSocketServer\] (\x1b\[0m)?Started\r\n", timeout=90)
            board.sim._bench = None  # the new firmware process serves the bench anew
            board.t.close()
            board.t = board.reach()
            self.assertRegex(board.run("uptime"), rb"^Uptime: 00d 00h 00m \d\ds$")
        finally:
            board.close()


if __name__ == "__main__":
    unittest.main()
