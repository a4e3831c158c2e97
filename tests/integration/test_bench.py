"""The bench socket of a running simulator: its commands act on the board's models, its errors
change nothing, and no client (garbage, floods, lines cut short, too many at once) stops the
board or the bench."""

import base64
import os
import re
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from simulator import (RECORD_BOOT_MODE_OFFSET, Bench, Simulator, booted_state,
                       edit_backup_sram)

BENCH = os.environ.get("DOLV_BENCH")


def decode_png(data):
    """(width, height, rows) of an 8-bit grey or RGB PNG, with its filters undone; a row holds a
    byte a pixel (grey) or three (red, green, blue)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (0, 2), header  # 8-bit grey or RGB
    step = 1 if colour == 0 else 3
    stride = width * step
    raw = zlib.decompress(idat)
    rows, previous = [], bytes(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[x] = (row[x] + pred) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, rows


class BenchTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(time_mode="virtual")
        self.sim.start(fresh=True)
        self.sim.wait_for(rb"Startup complete\r\n")
        # The Wi-Fi start-up's last answer from the co-processor has come
        self.sim.wait_for(rb"No SSID specified")

    def tearDown(self):
        self.assertIsNone(self.sim.process.poll(), "the board keeps running")
        self.assertEqual(self.sim.stop(), 0)
        self.assertFalse(os.path.exists(self.sim.bench_path), "the socket goes with the run")
        self.sim.cleanup()

    def state(self):
        """What the errors must leave as it was."""
        battery = re.match(r"ok \w+", self.sim.bench("battery")).group(0)  # its charge drifts
        # The firmware's own frames to the co-processor go on meanwhile (the timer's start turns
        # the lights and a Matter switch off): their counts drift too
        coproc = re.sub(r"frames-(in|out) \d+", r"frames-\1 N", self.sim.bench("coproc"))
        return [self.sim.bench(c) for c in ("usb", "switch", "card")] + [coproc, battery]

    def test_errors_change_nothing(self):
        before = self.state()
        cases = [
            ("", r"empty line"),
            ("  \t ", r"empty line"),
            ("frobnicate", r'unknown command "frobnicate"'),
            ("BUTTON ok click", r'unknown command "BUTTON"'),
            ("help nothing", r'no command "nothing"'),
            ("button", r"usage: button ok\|back\|start"),
            ("button ok", r"usage: button"),
            ("button middle click", r"usage: button"),
            ("button ok click now", r"usage: button"),
            ("button ok release", r"the ok button is not held"),
            ("button ok hold", r"hold takes a time in ms, 1 to 600000"),
            ("button ok hold 0", r"hold takes a time"),
            ("button ok hold -5", r"hold takes a time"),
            ("button ok hold 600001", r"hold takes a time"),
            ("button ok hold 1.5", r"hold takes a time"),
            ("encoder", r"usage: encoder \+N\|-N"),
            ("encoder 3", r"usage: encoder"),
            ("encoder +0", r"usage: encoder"),
            ("encoder +101", r"usage: encoder"),
            ("encoder +1x", r"usage: encoder"),
            ("switch middle", r"usage: switch"),
            ("switch 5", r"usage: switch"),
            ("switch dolv", r"the switch is already at dolv"),
            ("switch off apps", r"usage: switch"),
            ("usb plug 5000", r"a USB source gives 5000 mV until a USB PD contract"),
            ("usb plug 9000 3000", r"a USB source gives 5000 mV until"),
            ("usb plug 2a", r"usage: usb plug \[default\|1\.5a\|3a\] \[pd OBJECTS\]"),
            ("usb plug 3a pd", r"usage: usb plug"),
            ("usb plug pd 5000:3000 9000:3000", r"usage: usb plug"),
            ("usb plug pd 5V:1A", r"usb plug pd: object 1 \"5V:1A\" is neither"),
            ("usb unplug", r"USB is not plugged"),
            ("usb eject", r"usage: usb"),
            ("battery soc 101", r'battery soc PERCENT: "101" is outside 0 to 100'),
            ("battery soc -1", r'battery soc PERCENT: "-1" is outside 0 to 100'),
            ("battery soc 5e1", r'battery soc PERCENT: "5e1" is not a decimal number'),
            ("battery soc .", r"battery soc PERCENT: \".\" is not a decimal number"),
            ("battery soc 50.0000000001", r"battery soc PERCENT: .* has more than 9 decimals"),
            ("battery soc", r"usage: battery soc PERCENT \(0 to 100\)"),
            ("battery temp 200", r'battery temp CELSIUS: "200" is outside -40 to 125'),
            ("battery insert", r"the battery is already in"),
            ("battery drain", r"usage: battery"),
            ("light -1", r'light LUX: "-1" is outside 0 to 100000'),
            ("light 100001", r"light LUX: .* is outside 0 to 100000"),
            ("light bright", r"light LUX: .* is not a decimal number"),
            ("light 1 2", r"usage: light"),
            ("card insert", r"the card is already in"),
            ("card protect maybe", r"usage: card"),
            ("card eject", r"usage: card"),
            ("oled photo", r"usage: oled"),
            ("charger register 0x49", r"usage: charger register 0xNN \(0x00 to 0x48\)"),
            ("charger register 27", r"usage: charger register"),
            ("charger register 0xZZ", r"usage: charger register"),
            ("charger reset", r"usage: charger"),
            ("pin", r"usage: pin PIN"),
            ("pin PK0", r'no pin "PK0"'),
            ("pin PA16", r'no pin "PA16"'),
            ("pin PA01", r'no pin "PA01"'),
            ("pin pa1", r'no pin "pa1"'),
            ("pin " + " ".join(["PA0"] * 17), r"pin takes at most 16 pins, not 17"),
            ("coproc now", r"usage: coproc"),
            ("button\x01ok click", r"the line holds the byte 0x01"),
            ("button ok click\x7f", r"the line holds the byte 0x7F"),
            ("\xff", r"the line holds the byte 0xFF"),
            ("button " + "x" * 300, r"the line is longer than 255 bytes"),
        ]
        bench = self.sim.bench()
        for line, reason in cases:
            with self.subTest(line=line[:40]):
                bench.send_raw(line.encode("latin-1") + b"\n")
                answer = bench.line()
                self.assertRegex(answer, r"^error " + reason, line)
        self.assertEqual(self.state(), before)
        # The line limit counts the bytes before the line end; a "\r" before it is dropped.
        self.assertEqual(bench("button ok click" + " " * (255 - 15) + "\r"), "ok")
        self.assertRegex(bench("button ok click" + " " * (256 - 15)), r"^error the line is longer")
        bench.close()

    def test_commands_answer_and_act(self):
        self.assertEqual(self.sim.bench("help").split()[:3], ["ok", "help", "button"])
        self.assertRegex(self.sim.bench("help usb"),
                         r"^ok usb \[plug \[default\|1\.5a\|3a\] \[pd OBJECTS\]\|unplug\]: plugs")
        self.assertEqual(self.sim.bench("button start press"), "ok")
        self.assertEqual(self.sim.bench("button start press"),
                         "error the start button is already held")
        self.assertEqual(self.sim.bench("button start release"), "ok")
        self.assertEqual(self.sim.bench("switch 3"), "ok")
        self.assertEqual(self.sim.bench("switch"), "ok apps")
        self.assertEqual(self.sim.bench("battery soc 80"), "ok")
        self.assertEqual(self.sim.bench("battery temp -5.5"), "ok")
        # The battery drains a little on virtual time between the two commands.
        self.assertRegex(self.sim.bench("battery"),
                         r"^ok present soc (80(\.\d+)?|79\.9\d*) % temp -5.5 C ")
        # Without USB power the board would switch off with its battery: plug it first.
        self.assertEqual(self.sim.bench("usb plug 1.5a"), "ok")
        self.assertEqual(self.sim.bench("battery remove"), "ok")
        self.assertEqual(self.sim.bench("battery"), "ok removed")
        self.assertEqual(self.sim.bench("battery soc 10"), "error no battery: insert it first")
        self.assertEqual(self.sim.bench("battery remove"), "error the battery is already out")
        self.assertEqual(self.sim.bench("battery insert"), "ok")
        self.assertEqual(self.sim.bench("usb unplug"), "ok")
        self.assertEqual(self.sim.bench("light 300"), "ok")
        # The co-processor's reset pin (PA4) is high: the firmware let it run, and it is linked.
        self.assertEqual(self.sim.bench("pin PA4"), "ok PA4=1")
        self.assertRegex(self.sim.bench("pin PJ15 PA4 PC0"), r"^ok PJ15=[01] PA4=1 PC0=[01]$")

    def test_a_usb_plug_changes_the_charger_registers(self):
        def reg(n):
            answer = self.sim.bench("charger register 0x%02X" % n)
            m = re.fullmatch(r"ok 0x%02X 0x([0-9A-F]{2})" % n, answer)
            self.assertIsNotNone(m, answer)
            return int(m.group(1), 16)

        interrupts = lambda: int(re.search(r"interrupts (\d+)", self.sim.bench("charger")).group(1))
        self.assertEqual(reg(0x1B) & 0x09, 0, "no VBUS, power not good")
        self.assertEqual(reg(0x1C) >> 5, 0, "not charging")
        registers = self.sim.bench("charger registers").split()
        self.assertEqual((registers[0], len(registers)), ("ok", 1 + 0x49))
        pulses = interrupts()

        self.assertEqual(self.sim.bench("usb plug 1.5a"), "ok")
        self.assertEqual(reg(0x1B) & 0x09, 0x09, "VBUS present and power good")
        self.assertEqual(reg(0x1C) >> 5, 3, "fast charge")
        self.assertRegex(self.sim.bench("charger"), r"^ok state fast battery [1-9]\d* mA")
        self.assertGreater(interrupts(), pulses, "the charger pulsed its interrupt line")
        self.assertRegex(self.sim.bench("usb"),
                         r"^ok plugged 5000 mV 1500 mA input \d+ mA rp 1\.5a$")
        self.assertEqual(self.sim.bench("usb plug 3a"),
                         "error USB is already plugged: unplug it first")

        self.assertEqual(self.sim.bench("usb unplug"), "ok")
        self.assertEqual(reg(0x1B) & 0x09, 0)
        self.assertEqual(reg(0x1C) >> 5, 0)
        self.assertEqual(self.sim.bench("usb"), "ok unplugged")

    def test_the_oled_reads_as_text_and_png(self):
        bench = self.sim.bench()
        # The back display service has switched the panel on, at its automatic contrast
        self.assertRegex(bench("oled"), r"^ok display on panel-supply on contrast \d+$")
        def read_text():
            self.assertEqual(bench("oled text"), "ok 80 lines")
            self.assertEqual(len(bench.block), 80)
            self.assertTrue(all(re.fullmatch(r"[0-9A-F]{160}", row) for row in bench.block))
            return [bytes(int(c, 16) * 17 for c in row) for row in bench.block]

        # The board runs in real time and its screens may still change (the desktop's start on
        # a slow host): the PNG counts when the text read before and after it is the same.
        for _ in range(20):
            text = read_text()
            answer = bench("oled png")
            self.assertTrue(answer.startswith("ok png "), answer[:40])
            if read_text() == text:
                break
            time.sleep(0.5)
        else:
            self.fail("the back display never stood still for two reads")
        width, height, rows = decode_png(base64.b64decode(answer[7:]))
        self.assertEqual((width, height), (160, 80))
        self.assertEqual(rows, text, "the PNG shows what the text shows")
        bench.close()

    def test_the_front_matrix_reads_as_text_png_and_levels_and_its_supply_can_fail(self):
        bench = self.sim.bench()
        self.sim.wait_for(rb"Front Display Service started\r\n")
        state = lambda: bench("matrix")
        self.wait_for_matrix(state, r"^ok supply on power-good on chips on scan on lines-shown [1-9]")
        self.assertRegex(state(), r"^ok supply on power-good on chips on scan on lines-shown [1-9]\d*$")

        # The interval timer's start screen lights the front; at the switch's "off" position no
        # application runs: once the desktop's overlay has come and gone every LED is dark in
        # all three reads.
        self.sim.wait_for(rb"\[Loader\] (\x1b\[0m)?Starting Dolv\r\n")
        self.assertEqual(bench("switch off"), "ok")
        deadline = time.monotonic() + 30
        while bench("matrix text") == "ok 16 lines" and bench.block != ["." * 72] * 16:
            self.assertLess(time.monotonic(), deadline, bench.block)
            time.sleep(0.05)
        self.assertEqual(bench("matrix text"), "ok 16 lines")
        self.assertEqual(bench.block, ["." * 72] * 16)
        self.assertEqual(bench("matrix pixel 71 15"), "ok red 0 green 0 blue 0")
        answer = bench("matrix png 3")
        self.assertTrue(answer.startswith("ok png "), answer[:40])
        width, height, rows = decode_png(base64.b64decode(answer[7:]))
        self.assertEqual((width, height), (72 * 3, 16 * 3))
        self.assertEqual(set(b"".join(rows)), {0})
        width, height, _ = decode_png(base64.b64decode(bench("matrix png")[7:]))
        self.assertEqual((width, height), (72 * 8, 16 * 8), "scaled by 8 when not told")
        self.assertEqual(bench("switch dolv"), "ok")

        for bad, why in (("matrix pixel 72 0", "error no LED at 72 0 (x 0-71, y 0-15)"),
                         ("matrix pixel 0 -1", "error no LED at 0 -1 (x 0-71, y 0-15)"),
                         ("matrix png 33", "error the scale must be 1 to 32"),
                         ("matrix png 0", "error the scale must be 1 to 32")):
            self.assertEqual(bench(bad), why)
        self.assertTrue(bench("matrix power-good maybe").startswith("error usage: matrix"))

        # A supply fault stops the matrix (the chips lose their set-up with the supply): here
        # it lasts until the firmware has stopped the scan. When the line rises again the
        # service starts the matrix anew and the scan lights lines again.
        shown = int(state().split()[-1])
        self.assertEqual(bench("matrix power-good off"), "ok")
        self.assertRegex(state(), r"^ok supply off power-good off chips off ")
        self.wait_for_matrix(state, r"^ok supply off power-good off chips off scan off ")
        self.assertEqual(bench("matrix power-good on"), "ok")
        self.wait_for_matrix(state, r"^ok supply on power-good on chips on scan on ",
                             lambda answer: int(answer.split()[-1]) > shown)
        self.assertGreater(int(state().split()[-1]), shown, "the scan lights lines again")

        # A fault that is over at once: whether or not the firmware's interrupt comes before its
        # end (on a busy host it may come after, and find the line high), the chips lost their
        # set-up, and the matrix runs again.
        shown = int(state().split()[-1])
        self.assertEqual(bench("matrix power-good off"), "ok")
        self.assertEqual(bench("matrix power-good on"), "ok")
        self.wait_for_matrix(state, r"^ok supply on power-good on chips on scan on ",
                             lambda answer: int(answer.split()[-1]) > shown)
        bench.close()

    def wait_for_matrix(self, state, pattern, also=lambda answer: True, seconds=30):
        """Polls the matrix's state until it matches (bounded), then checks it once more."""
        deadline = time.monotonic() + seconds
        answer = state()
        while not (re.match(pattern, answer) and also(answer)) and time.monotonic() < deadline:
            time.sleep(0.05)
            answer = state()
        self.assertRegex(answer, pattern)
        self.assertTrue(also(answer), answer)

    def clients_served(self, n, seconds=20):
        """Opens n clients that are all answered, waiting (bounded) while the bench has not yet
        seen clients that closed go: it notices them on its own time."""
        deadline = time.monotonic() + seconds
        while True:
            clients = [Bench(self.sim.bench_path) for _ in range(n)]
            try:
                if all(k("switch") == "ok dolv" for k in clients):
                    return clients
            except OSError:
                pass  # a client turned away: closed by the bench
            for k in clients:
                k.close()
            self.assertLess(time.monotonic(), deadline, "the bench's client slots never came back")
            time.sleep(0.05)

    def test_floods_garbage_and_clients_cut_short_leave_the_board_running(self):
        reports = lambda: re.search(r"input-reports (\d+)", self.sim.bench("coproc")).group(1)
        before = reports()

        # A line cut short by a disconnect never runs.
        c = Bench(self.sim.bench_path)
        c.send_raw(b"button ok click")
        c.close()

        # A megabyte without a line end, then more garbage lines: one answer per line end.
        c = Bench(self.sim.bench_path)
        c.send_raw(bytes(range(256)).replace(b"\n", b"") * 4096 + b"\n")
        self.assertEqual(c.line(), "error the line is longer than 255 bytes")
        garbage = b"".join(bytes([(i * 37 + j) % 254 + 1 for j in range(40)]).replace(b"\n", b"")
                           + b"\n" for i in range(2000))
        c.send_raw(garbage)
        answers = [c.line() for _ in range(2000)]
        self.assertTrue(all(a.startswith("error ") for a in answers), set(answers))
        self.assertEqual(c("help").split()[0], "ok", "the same client is still served")
        c.close()

        # Many valid commands in one write are answered in order.
        c = Bench(self.sim.bench_path)
        c.send_raw(b"switch\n" * 500)
        self.assertEqual({c.line() for _ in range(500)}, {"ok dolv"})
        c.close()

        # At most eight clients at once (the test's own connection is one); the ninth is told
        # so and closed. Slots come back once the bench has seen the clients go.
        clients = self.clients_served(7)
        extra = Bench(self.sim.bench_path)
        self.assertEqual(extra.line(), "error too many bench clients (at most 8)")
        extra.close()
        for k in clients:
            k.close()
        self.clients_served(1)[0].close()

        self.assertEqual(reports(), before, "no control moved")
        self.assertIsNone(self.sim.process.poll())
        self.assertEqual(self.sim.bench("button ok click"), "ok")


class BenchSockets(unittest.TestCase):
    def test_tcp_port_and_the_client_program(self):
        fd, port_file = tempfile.mkstemp(prefix="dolv-bench-port-")
        os.close(fd)
        os.unlink(port_file)
        with Simulator(time_mode="virtual",
                       extra_args=["--bench-tcp", "0,file=" + port_file]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            with open(port_file) as f:
                port = int(f.read())
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"switch\n")
                self.assertEqual(s.makefile().readline(), "ok dolv\n")
            if BENCH:
                run = lambda *a: subprocess.run([BENCH, "--state", sim.state_dir] + list(a),
                                                capture_output=True, text=True, timeout=30)
                r = run("switch", "status")
                self.assertEqual((r.returncode, r.stdout), (0, "ok\n"), r.stderr)
                r = run("switch", "status")
                self.assertEqual((r.returncode, r.stdout),
                                 (1, "error the switch is already at status\n"))
                r = subprocess.run([BENCH, "--tcp", str(port), "switch"], capture_output=True,
                                   text=True, timeout=30)
                self.assertEqual(r.stdout, "ok status\n")
                r = run("oled", "text")
                self.assertEqual(r.stdout.count("\n"), 81)
                png = os.path.join(sim.state_dir, "..", os.path.basename(sim.state_dir) + ".png")
                try:
                    r = run("oled", "png", png)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(png, "rb") as f:
                        self.assertEqual(decode_png(f.read())[:2], (160, 80))
                    r = run("oled", "png", png)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn("not replaced", r.stderr)
                    os.unlink(png)
                    for words, size in ((("matrix", "png", png), (72 * 8, 16 * 8)),
                                        (("matrix", "png", "2", png), (72 * 2, 16 * 2))):
                        r = run(*words)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        with open(png, "rb") as f:
                            self.assertEqual(decode_png(f.read())[:2], size)
                        os.unlink(png)
                finally:
                    if os.path.exists(png):
                        os.unlink(png)
                r = subprocess.run([BENCH], input="switch\n\nbutton ok click\nswitch 9\n",
                                   cwd=sim.state_dir, capture_output=True, text=True, timeout=30,
                                   env=dict(os.environ))
                self.assertEqual(r.returncode, 2, "no state/ folder here: " + r.stdout)
                r = subprocess.run([BENCH, "--state", sim.state_dir],
                                   input="switch\n\nbutton ok click\nswitch 9\n",
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.stdout.splitlines(),
                                 ["ok status", "ok", "error usage: switch "
                                  "[dolv|status|off|apps|settings|0-4]"])
            self.assertEqual(sim.stop(), 0)
        os.unlink(port_file)

    def test_the_physical_world_outlasts_a_chip_reset(self):
        # A board whose persistent record asks for the update path, which resets the chip 200 ms
        # after the start; the commands below reach the first firmware process well before.
        state = booted_state()

        def edit(data):
            data[RECORD_BOOT_MODE_OFFSET] = 1  # the boot mode: Update
        edit_backup_sram(state, edit)
        with Simulator(state_dir=state, console="stdout") as sim:
            sim.start()
            before = Bench(sim.bench_path)
            for command in ("usb plug 3a pd 5000:3000,9000:2000", "battery soc 20", "battery temp 31",
                            "light 450", "switch apps"):
                self.assertEqual(before(command), "ok", command)
            # The connection ends with the process that served it: the chip reset.
            self.assertEqual(before.sock.recv(100), b"")
            before.close()
            sim.wait_for(rb"Startup complete\r\n")
            after = Bench(sim.bench_path)
            # The same source, at 5 V until the new firmware makes its contract again.
            self.assertRegex(after("usb"), r"^ok plugged \d+ mV \d+ mA input \d+ mA rp 3a pd "
                                           r"5000:3000,9000:2000$")
            self.assertRegex(after("battery"), r"^ok present soc (19\.9\d|20(\.\d+)?) % temp 31 C ")
            self.assertEqual(int(after("charger register 0x1B")[-2:], 16) & 0x09, 0x09,
                             "the new charger model sees VBUS")
            self.assertEqual(after("switch"), "ok dolv", "the controls start afresh")
            after.close()
            self.assertEqual(sim.stop(), 0)
        import shutil
        shutil.rmtree(state, ignore_errors=True)

    def test_a_left_socket_is_replaced_and_anything_else_refused(self):
        with Simulator(console="stdout") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n")
            # Killed outright: the supervisor cannot remove its socket.
            sim.process.kill()
            sim.process.wait()
            time.sleep(0.5)  # the firmware process follows its supervisor
            sim.process.stdout.close()
            sim.process.stderr.close()
            self.assertTrue(os.path.exists(sim.bench_path))
            sim.start()
            sim.wait_for(rb"Startup complete\r\n")
            self.assertEqual(sim.bench("switch"), "ok dolv")
            self.assertEqual(sim.stop(), 0)
            self.assertFalse(os.path.exists(sim.bench_path))

            with open(sim.bench_path, "w") as f:
                f.write("keep me\n")
            sim.process.stdout.close()
            sim.process.stderr.close()
            sim.start()
            self.assertEqual(sim.wait_exit(), 1)
            self.assertIn("bench.sock exists and is not the bench's socket: not replaced",
                          sim.stderr_text())
            with open(sim.bench_path) as f:
                self.assertEqual(f.read(), "keep me\n")


if __name__ == "__main__":
    unittest.main()
