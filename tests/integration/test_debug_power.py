"""The debug application Power on the real simulator (see debug_board.py): its menu, the info
labels against what the bench reads of the battery, USB and the charger, the white front at full
level and automatic brightness after it, the state texts, temperature flags and timer letters of
charger status bits the bench overrides, power-off refused on USB power and switching the board
off without it, and the reboot."""

import re
import time
import unittest

from debug_board import STATUS_COLUMN, DebugAppsTest, DebugBoard, GlyphBook

INFO = re.compile(r"\[D\]\[PowerTest\] (.+?) (\d+)% (\S*) \| BAT: (-?[\d.]+)V (-?[\d.]+)A "
                  r"(-?[\d.]+)C \| USB: ([\d.]+)V ([\d.]+)A\r\n")
WIDTH, HEIGHT = 72, 16


def numbers(answer, *names):
    """The numbers after each of `names` in a bench answer."""
    return [float(re.search(r"\b%s (-?[\d.]+)" % name, answer).group(1)) for name in names]


class PowerBoard(DebugBoard):
    """On real time: on virtual time the 500 ms updates run faster than a test reads them."""

    def __init__(self, test, extra_args=()):
        super().__init__(test, time_mode="real", extra_args=extra_args)

    def info(self, since, check=lambda m: True, timeout=30):
        """The first info line after `since` for which `check` holds."""
        deadline = time.monotonic() + timeout
        while True:
            for m in INFO.finditer(self.text(since)):
                if check(m):
                    return m
            self.test.assertLess(time.monotonic(), deadline, self.text(since)[-2000:])
            self.sim.read_console(0.1)

    def open_info(self):
        """From the Power menu ("Off", "Reboot", "Info"), the info scene."""
        self.keys("encoder +2", "Up", 2)
        since = self.mark()
        self.test.assertEqual(self.bench("button ok click"), "ok")
        return self.info(since)

    def levels(self):
        """The grey levels of every LED of the front: {(x, y): (red, green, blue)}."""
        found = {}
        for y in range(HEIGHT):
            for x in range(WIDTH):
                answer = self.bench("matrix pixel %d %d" % (x, y))
                found[(x, y)] = tuple(int(v) for v in numbers(answer, "red", "green", "blue"))
        return found

    def learn_shown(self, book, timeout=30):
        """Teaches `book` the back display's label once it and the log have settled on one info
        line (read the same before and after a second look at the screen)."""
        deadline = time.monotonic() + timeout
        while True:
            before = list(INFO.finditer(self.text()))[-1:]
            rows = self.pictures()[1]
            self.sim.read_console(0.1)
            after = list(INFO.finditer(self.text()))[-1:]
            if before and after and before[0].span() == after[0].span() and \
                    self.pictures()[1] == rows:
                book.learn(rows, self.back_lines(after[0]))
                return after[0]
            self.test.assertLess(time.monotonic(), deadline, "the info label never settled")

    def back_lines(self, m):
        """The back label's lines (blank ones show nothing) of an info line."""
        state, charge, flag = m.group(1), m.group(2), m.group(3)
        return ["%s %s%% %s" % (state, charge, flag),
                "BAT: %sV %sA %sC" % (m.group(4), m.group(5), m.group(6)),
                "USB: %sV %sA" % (m.group(7), m.group(8))]


class DebugPower(DebugAppsTest):
    def test_info_labels_the_white_front_and_back_out_of_each_scene(self):
        with PowerBoard(self) as board:
            self.assertEqual(board.bench("light 0"), "ok")
            board.start_app("Power")
            board.compare("power-menu")
            self.assertEqual(board.bench("usb plug 1.5a"), "ok")
            board.open_info()
            # Charging from USB: the labels against the bench's battery, USB and charger, once
            # the power service's filtered battery voltage has followed the charge current
            states = {"trickle": "Tr chrg", "pre-charge": "Prechrg", "fast": "Fast chrg",
                      "taper": "Tap chrg"}
            deadline = time.monotonic() + 90
            while True:
                since = board.mark()
                m = board.info(since)
                battery, usb = board.bench("battery"), board.bench("usb")
                state = re.search(r"state (\S+)", board.bench("charger")).group(1)
                volts, amps, celsius = numbers(battery, "voltage", "current", "temp")
                usb_mv, usb_ma = numbers(usb, "plugged", "input")
                shown = [float(v) for v in m.group(4, 5, 6, 7, 8)]
                wanted = [volts / 1000, amps / 1000, celsius, usb_mv / 1000, usb_ma / 1000]
                limits = [0.02, 0.05, 0.5, 0.02, 0.05]
                if m.group(1) == states.get(state) and \
                        all(abs(a - b) <= d for a, b, d in zip(shown, wanted, limits)):
                    break
                self.assertLess(time.monotonic(), deadline, (m.group(0), shown, wanted, state))
            self.assertLessEqual(int(m.group(2)), 100)
            # The back display shows the label of the lines logged
            board.learn_shown(GlyphBook(self, STATUS_COLUMN))
            front = board.matrix()
            self.assertEqual(len([row for row in front if row.strip(".")]) > 0, True)
            self.assertTrue(any(row[0] != "." or row[1] != "." for row in front), "aligned left")

            # Ok: every LED white at full level, whatever the light
            self.assertEqual(board.bench("button ok click"), "ok")
            board.until(board.matrix, lambda rows: rows == ["W" * WIDTH] * HEIGHT)
            full = board.levels()
            top = 65535  # the LEDs' full level
            self.assertEqual(set(full.values()), {(top, top, top)})
            self.assertEqual(board.bench("light 100000"), "ok")
            time.sleep(2)
            self.assertEqual(board.levels(), full, "brightness 100 does not follow the light")
            self.assertEqual(board.bench("light 0"), "ok")

            # Back: the labels again, at automatic brightness (dim in the dark, up in the light)
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.until(board.matrix, lambda rows: rows != ["W" * WIDTH] * HEIGHT)
            board.info(since)

            def lit_level():
                levels = [max(v) for v in board.levels().values() if max(v) > 0]
                return max(levels) if levels else 0

            dark = board.until(lit_level, lambda level: 0 < level < top, timeout=60)
            self.assertEqual(board.bench("light 100000"), "ok")
            board.until(lit_level, lambda level: level > dark, timeout=60)

            # Back: the menu as it was at the start; Back: the end
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.compare("power-menu")
            since = board.mark()
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)

    def test_state_texts_temperature_flags_and_timer_letters(self):
        with PowerBoard(self) as board:
            board.start_app("Power")
            since = board.open_info()
            self.assertEqual(since.group(1), "Idle")  # no USB power: not charging
            book = GlyphBook(self, STATUS_COLUMN)
            # CHG_STAT (status 1 bits 7:5) overridden: the charger reports each charge state
            states = [(1, "Tr chrg"), (2, "Prechrg"), (3, "Fast chrg"), (4, "Tap chrg"),
                      (6, "TopOff chrg"), (5, "Idle"), (7, "Idle"), (0, "Idle")]
            for stat, text in states:
                since = board.mark()
                self.assertEqual(board.bench("charger override 0x1C 0xE0 0x%02X" % (stat << 5)),
                                 "ok")
                board.info(since, lambda m: m.group(1) == text)
                board.learn_shown(book)  # the label shows the line logged
            # The thermistor's range bits (status 4 bits 0 to 3: hot, warm, cool, cold): a
            # later bit in that order wins, so cold and hot together show "-"
            flags = [(0x01, "H"), (0x02, "W"), (0x04, "C"), (0x08, "-"), (0x09, "-"),
                     (0x03, "W"), (0x06, "C"), (0x0F, "-"), (0x00, "")]
            for bits, flag in flags:
                since = board.mark()
                self.assertEqual(board.bench("charger override 0x1F 0x0F 0x%02X" % bits), "ok")
                board.info(since, lambda m: m.group(3) == flag)
            # Thermal regulation and the three timers: one letter each, in the log
            cases = [("0x1D 0x04 0x04", "r"), ("0x1E 0x02 0x02", "rp"), ("0x1E 0x0E 0x0C", "rtc"),
                     ("0x1D 0x04 0x00", "tc")]
            for override, letters in cases:
                since = board.mark()
                self.assertEqual(board.bench("charger override " + override), "ok")
                board.wait(r"\[I\]\[PowerTest\] %s\r\n" % letters, since)
            self.assertEqual(board.bench("charger override"),
                             "ok 0x1C 0xE0 0x00 0x1D 0x04 0x00 0x1E 0x0E 0x0C 0x1F 0x0F 0x00")
            self.assertEqual(board.bench("charger override none"), "ok")
            board.sim.read_console(2)  # the power service's next poll of the charger
            since = board.mark()
            board.info(board.mark())
            board.info(board.mark())
            self.assertNotIn("[I][PowerTest]", board.text(since))

    def test_off_is_refused_on_usb_power_and_switches_the_board_off_without(self):
        with PowerBoard(self, extra_args=["--exit-on-power-off"]) as board:
            board.start_app("Power")
            since = board.mark()
            self.assertEqual(board.bench("usb plug"), "ok")
            board.wait(r"\[Power\] Initializing USB PD\r\n", since)
            board.act("button ok click", r"\[W\]\[PowerTest\] Power off refused: USB power is "
                                         r"present")
            self.assertIsNone(board.sim.process.poll())
            self.assertEqual(board.bench("usb unplug"), "ok")
            time.sleep(1)
            self.assertEqual(board.bench("button ok click"), "ok")
            self.assertEqual(board.sim.process.wait(timeout=60), 73)

    def test_reboot_resets_the_board(self):
        with PowerBoard(self) as board:
            board.start_app("Power")
            board.keys("encoder +1", "Up")
            since = board.mark()
            self.assertEqual(board.bench("button ok click"), "ok")
            # The firmware starts again from its first line
            board.wait(r"(?s)\[I\]\[Glimmet\] \r?\n\tFirmware version:.*Startup complete", since,
                       timeout=120)
            self.assertIsNone(board.sim.process.poll())


if __name__ == "__main__":
    unittest.main()
