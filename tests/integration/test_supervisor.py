"""The status bar and the supervisor on the real simulator, in virtual time, acted on through the
bench: the status icons of the back display following USB power, the volume and the charge; the
full-screen warnings of the battery (keys locked without a battery, the critical countdown to
the power-off, the low-battery warning), of damaged cards (repaired by OK and clean for the
system's checkers after the reboot), and of the co-processor link, in both languages."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from simulator import Simulator, booted_state, set_debug_flag
from test_card_assets import ext_files
from test_storage import STARTED, copy_sparse, partitions, write_fat32_card

IMAGES = "/ext/apps_assets/status_bar/images/"
ICON_SOURCES = os.path.join(os.path.dirname(__file__), "..", "..", "applications", "assets",
                            "images", "status_bar")
SUPERVISOR = rb"\[Supervisor\] \x1b\[0m"
# How long a Wi-Fi request waits for the co-processor, and what one that waits holds of the heap:
# its caller's lock, an event flag (96 bytes on the host, with the heap's 8-byte block header).
WIFI_RESPONSE_MS = 10000
WIFI_REQUEST_BYTES = 104


def icon(name):
    """The lit mask of a status bar icon, from its drawing: rows of True (lit), False (dark) or
    None (either)."""
    rows = []
    with open(os.path.join(ICON_SOURCES, name + ".txt")) as f:
        for line in f:
            line = line.rstrip("\n")
            # Comments and palette lines hold spaces; rows of pixels never do
            if line and " " not in line:
                # '#' white, '.' transparent; the grey details may show either way
                rows.append([True if c == "#" else False if c == "." else None for c in line])
    return rows


def back_display(sim):
    """The back display as 80 rows of 160 grey levels (0 to 15)."""
    answer = sim.bench("oled text")
    assert answer == "ok 80 lines", answer
    return [[int(c, 16) for c in row] for row in sim._bench.block]


def shows(frame, mask, x0=148):
    """Whether the icon shows in the bar's column: every lit pixel of the mask bright (8 or more)
    and every dark one below that, somewhere at or right of x0."""
    h, w = len(mask), len(mask[0])
    for y in range(0, 80 - h + 1):
        for x in range(x0, 160 - w + 1):
            if all(mask[j][i] is None or (frame[y + j][x + i] >= 8) == mask[j][i]
                   for j in range(h) for i in range(w)):
                return True
    return False


def wait_shows(sim, mask, present=True, seconds=20):
    for _ in range(seconds * 5):
        if shows(back_display(sim), mask) == present:
            return True
        sim.read_console(0.2)
    return False


def wait_count(sim, text, count, seconds):
    """Waits until the console holds `text` `count` times; true when it did."""
    end = time.monotonic() + seconds
    while sim.console.count(text) < count:
        if time.monotonic() > end or sim.process.poll() is not None:
            return False
        sim.read_console(0.2)
    return True


def log_lines(console, pattern):
    return re.findall(rb"(\d+) \S*\[\w\]" + pattern, console)


class StatusBar(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-status-bar-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_usb_and_the_charge(self):
        state = booted_state()
        try:
            set_debug_flag(state)
            with Simulator(time_mode="virtual", state_dir=state) as sim:
                sim.start()
                sim.wait_for(STARTED, timeout=60)
                for name in ("ble_6x8", "wifi_8x8", "sound_on_8x8"):
                    self.assertTrue(wait_shows(sim, icon(name)), name)
                self.assertFalse(shows(back_display(sim), icon("sound_off_8x8")))
                if sim.bench("usb") != "ok unplugged":
                    self.assertEqual(sim.bench("usb unplug"), "ok")
                self.assertTrue(wait_shows(sim, icon("usb_8x12"), present=False))
                self.assertEqual(sim.bench("usb plug"), "ok")
                self.assertTrue(wait_shows(sim, icon("usb_8x12")))
                self.assertEqual(sim.bench("usb unplug"), "ok")
                self.assertTrue(wait_shows(sim, icon("usb_8x12"), present=False))

                # A full battery: once the charger terminates, the bar shows 100 whatever the
                # voltage tables give
                self.assertEqual(sim.bench("battery soc 99.9"), "ok")
                self.assertEqual(sim.bench("usb plug"), "ok")
                for _ in range(600):
                    if sim.bench("charger").startswith("ok state done"):
                        break
                    sim.read_console(0.1)
                self.assertTrue(sim.bench("charger").startswith("ok state done"))
                m = sim.wait_for(rb"\[StatusBar\] \x1b\[0mCharge (\d+) % shown as 100 %", timeout=30)
                self.assertLess(int(m.group(1)), 100)
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_the_volume_shows_sound_on_or_off(self):
        with Simulator(time_mode="virtual") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED, timeout=60)
            self.assertEqual(sim.stop(), 0)
            image = os.path.join(sim.state_dir, "card.img")
            files = []
            for path, data in ext_files(image).items():
                if path.startswith(IMAGES):
                    local = os.path.join(self.scratch, os.path.basename(path))
                    with open(local, "wb") as f:
                        f.write(data)
                    files.append((path[len("/ext"):], local))
            self.assertEqual(len(files), 8)
            for volume, on in (("0.0", False), ("0.01", True)):
                with self.subTest(volume=volume):
                    settings = os.path.join(self.scratch, "audio.json")
                    with open(settings, "w") as f:
                        f.write('{"volume": %s}' % volume)
                    write_fat32_card(image, self.scratch,
                                     files + [("/apps_data/audio/audio.json", settings)])
                    sim.console = b""
                    sim.start()
                    sim.wait_for(STARTED, timeout=60)
                    self.assertTrue(wait_shows(sim, icon("sound_on_8x8" if on else
                                                         "sound_off_8x8")))
                    self.assertFalse(shows(back_display(sim),
                                           icon("sound_off_8x8" if on else "sound_on_8x8")))
                    self.assertEqual(sim.stop(), 0)


class BatteryWarnings(unittest.TestCase):
    def test_no_battery_at_start_covers_both_displays_until_one_is_put_in(self):
        with Simulator(time_mode="virtual", extra_args=["--battery", "none", "--usb", "default"]) \
                as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED, timeout=60)
            sim.read_console(1.0)
            # The warning covers the status bar (the front matrix stays off without a battery)
            self.assertTrue(wait_shows(sim, icon("ble_6x8"), present=False))
            self.assertEqual(sim.bench("battery insert"), "ok")
            sim.wait_for(SUPERVISOR + rb"Battery present event received", timeout=30)
            self.assertTrue(wait_shows(sim, icon("ble_6x8")))

    def test_critical_counts_down_to_the_power_off(self):
        state = booted_state()
        try:
            set_debug_flag(state)
            with Simulator(time_mode="virtual", state_dir=state,
                           extra_args=["--exit-on-power-off"]) as sim:
                sim.start()
                sim.wait_for(STARTED, timeout=60)
                if sim.bench("usb") != "ok unplugged":
                    self.assertEqual(sim.bench("usb unplug"), "ok")
                self.assertEqual(sim.bench("battery soc 1"), "ok")
                sim.wait_for(SUPERVISOR + rb"Battery critical warning received", timeout=120)
                self.assertTrue(wait_shows(sim, icon("ble_6x8"), present=False))
                self.assertEqual(sim.bench("matrix text"), "ok 16 lines")
                self.assertTrue(any(c != "." for row in sim._bench.block for c in row))
                self.assertEqual(sim.wait_exit(timeout=120), 73)
                lines = log_lines(sim.console, SUPERVISOR + rb"Power off in (\d+) s")
                ticks = [int(t) for t, _ in lines]
                self.assertEqual([int(s) for _, s in lines], list(range(29, -1, -1)))
                self.assertTrue(all(b - a == 1000 for a, b in zip(ticks, ticks[1:])), ticks)
                self.assertIn(b"Battery critical timeout reached", sim.console)
                self.assertNotIn(b"Power off failed", sim.console)
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_with_usb_the_power_off_is_refused_every_second_and_low_follows_critical(self):
        state = booted_state()
        try:
            set_debug_flag(state)
            with Simulator(time_mode="virtual", state_dir=state) as sim:
                sim.start()
                sim.wait_for(STARTED, timeout=60)
                # Too hot to charge: USB present, the battery stays critical
                self.assertEqual(sim.bench("battery temp 70"), "ok")
                if sim.bench("usb") == "ok unplugged":
                    self.assertEqual(sim.bench("usb plug"), "ok")
                self.assertEqual(sim.bench("battery soc 1"), "ok")
                sim.wait_for(SUPERVISOR + rb"Battery critical warning received", timeout=120)
                self.assertTrue(wait_count(sim, b"Power off failed", 3, 120))
                failed = log_lines(sim.console, SUPERVISOR + rb"Power off failed")
                ticks = [int(t) for t in failed]
                self.assertTrue(all(b - a == 1000 for a, b in zip(ticks, ticks[1:])), ticks)
                self.assertIsNone(sim.process.poll())
                # Charge enough to leave critical: "Battery low" shows, without locking keys
                self.assertEqual(sim.bench("battery soc 12"), "ok")
                sim.wait_for(SUPERVISOR + rb"Clearing battery critical warning.*" + SUPERVISOR +
                             rb"Battery low warning received", timeout=120)
                self.assertTrue(wait_shows(sim, icon("ble_6x8"), present=False))
                sim.wait_for(SUPERVISOR + rb"Clearing battery low warning", timeout=30)
                self.assertTrue(wait_shows(sim, icon("ble_6x8")))
        finally:
            shutil.rmtree(state, ignore_errors=True)


class CardRepairs(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-card-repair-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def tool(self, *argv, stdin=None):
        out = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(out.returncode, 0, out.stdout.decode(errors="replace"))

    def card(self, kind, image, size):
        with open(image, "wb") as f:
            f.truncate(size)
        if kind == "no partitions":
            return
        if kind == "old first partition":
            table = b"label: dos\nstart=2048, size=2097152, type=c\nstart=2099200, type=7\n"
        else:
            table = b"label: dos\nstart=63, size=524288, type=7\nstart=524351, type=7\n"
        self.tool("sfdisk", "-q", image, stdin=table)
        start, count = partitions(image)[0]
        volume = os.path.join(self.scratch, "first.img")
        with open(volume, "wb") as f:
            f.truncate(count * 512)
        if kind == "old first partition":
            self.tool("mkfs.fat", "-F", "32", volume)
        else:
            self.tool("mkfs.exfat", volume)
        copy_sparse(volume, 0, image, start * 512, count * 512)

    def check_clean(self, image):
        for index in (0, 1):
            start, count = partitions(image)[index]
            volume = os.path.join(self.scratch, "check%d.img" % index)
            with open(volume, "wb") as f:
                f.truncate(count * 512)
            copy_sparse(image, start * 512, volume, 0, count * 512)
            kind = subprocess.run(["blkid", "-o", "value", "-s", "TYPE", volume],
                                  stdout=subprocess.PIPE).stdout.strip()
            checker = "fsck.exfat" if kind == b"exfat" else "fsck.fat"
            self.tool(checker, "-n", volume)

    def test_each_bad_card_is_repaired_by_ok_and_clean_after_the_reboot(self):
        cases = (("no partitions", 320 << 20, b"No partitions found", b"Creating filesystem...",
                  b"Filesystem was successfully created"),
                 ("old first partition", 1536 << 20, b"No partitions found",
                  b"Creating filesystem...", b"Filesystem was successfully created"),
                 ("blank second partition", 320 << 20, b"External partition not found",
                  b"Formatting external partition...",
                  b"External partition formatted successfully"))
        for kind, size, found, progress, done in cases:
            with self.subTest(kind), Simulator(time_mode="virtual", console="stdout") as sim:
                sim.start(fresh=True)
                sim.wait_for(STARTED, timeout=60)
                self.assertEqual(sim.stop(), 0)
                image = os.path.join(sim.state_dir, "card.img")
                os.remove(image)
                self.card(kind, image, size)
                sim.console = b""
                sim.start()
                sim.wait_for(SUPERVISOR + re.escape(found), timeout=60)
                # OK repairs, once however often it is pressed
                self.assertEqual(sim.bench("button back click"), "ok")
                for _ in range(20):
                    self.assertEqual(sim.bench("button ok click"), "ok")
                sim.wait_for(SUPERVISOR + re.escape(progress), timeout=60)
                sim.wait_for(SUPERVISOR + re.escape(done), timeout=120)
                sim.wait_for(SUPERVISOR + rb"Rebooting\.\.\.", timeout=30)
                sim.wait_for(SUPERVISOR + rb"All partitions are OK", timeout=120)
                self.assertEqual(sim.console.count(b"OK pressed event received"), 1)
                # The stop cuts the power: first the new card's last write of the start, the
                # interval timer's default settings, has to be done (two seconds of the board's
                # time after the timer says it takes them; Back does nothing on its start screen)
                sim.wait_for(SUPERVISOR + rb"All partitions are OK.*?\[Dolv\] [^\r\n]*"
                             rb"Loading default settings", timeout=120)
                bench = sim.bench()  # a new connection: the reboot ended the one before
                try:
                    self.assertEqual(bench("button back hold 2000"), "ok")
                finally:
                    bench.close()
                self.assertNotIn(b"[CRASH]", sim.console)
                self.assertEqual(sim.stop(), 0)
                self.check_clean(image)


class LinkErrors(unittest.TestCase):
    def test_each_link_error_shows_its_text(self):
        cases = ((["coproc damage"], b"Corrupted frame received"),
                 (["coproc sync-answers off", "coproc resync"], b"Externally requested sync failed"),
                 # The stalled link is noticed at the firmware's next send: an answer to the
                 # co-processor's Bluetooth host
                 (["coproc stall on", "ble request-init 0"], b"Other side has died"))
        for commands, text in cases:
            with self.subTest(text), Simulator(time_mode="virtual") as sim:
                sim.start(fresh=True)
                sim.wait_for(STARTED, timeout=60)
                sim.read_console(1.0)
                for command in commands:
                    self.assertEqual(sim.bench(command), "ok")
                sim.wait_for(SUPERVISOR + rb"Intercom error received: " + re.escape(text),
                             timeout=120)
                self.assertTrue(wait_shows(sim, icon("ble_6x8"), present=False))
                # The link repeats its error every 5 s; each repeat replaces the kept text
                self.assertTrue(wait_count(sim, b"Intercom error received: " + text, 3, 120))
                self.assertNotIn(b"[CRASH]", sim.console)

    def test_an_hour_of_link_errors_keeps_the_heap_flat(self):
        state = booted_state()
        try:
            set_debug_flag(state)
            with Simulator(time_mode="virtual", state_dir=state) as sim:
                sim.start()
                sim.wait_for(STARTED, timeout=60)
                # Away from the animated start screens (the interval timer's and the custom
                # status screen's): at the off position the board idles between repeats, so
                # virtual time runs the hour quickly
                self.assertEqual(sim.bench("switch off"), "ok")
                sim.wait_for(rb"Starting application 'soft_off'", timeout=60)
                sim.read_console(1.0)
                self.assertEqual(sim.bench("coproc damage"), "ok")
                # One repeat every 5 s: 720 in an hour of the board's time
                self.assertTrue(wait_count(sim, rb"Intercom error received: ", 725, 280))
                # Each repeat's heap line comes after its error line
                self.assertTrue(wait_count(sim, b"\x1b[0mFree heap ", 725, 60))
                samples = [(int(t), int(v)) for t, v in re.findall(
                    rb"(\d+) \x1b\[[0-9;]*m\[D\]" + SUPERVISOR + rb"Free heap (\d+) bytes",
                    sim.console)]
                free = [v for _, v in samples]
                self.assertGreaterEqual(len(free), 725)
                # The link no longer answers the Wi-Fi service: a request (the SNTP service's
                # check of the Wi-Fi state every 5 minutes) holds its caller's lock until its 10-s
                # bound ends it with "No response". Samples taken meanwhile are lower by that
                # much and no more. Its send to the damaged link may itself wait up to 10 s first,
                # so a request's span is taken as the 20 s before the SNTP service's word on it.
                self.assertGreaterEqual(len(re.findall(
                    rb"\[E\]\[WifiSrv\] \x1b\[0mNo response to the request", sim.console)), 10)
                ended = [int(t) for t in re.findall(
                    rb"(\d+) \x1b\[[0-9;]*m\[D\]\[SntpSvc\] \x1b\[0m"
                    rb"(?:Failed to get Wifi info|Wifi is connected|Wifi is not connected)",
                    sim.console)]
                self.assertGreaterEqual(len(ended), 10)
                steady = [v for t, v in samples[5:]
                          if not any(end - 2 * WIFI_RESPONSE_MS <= t <= end for end in ended)]
                self.assertGreaterEqual(len(steady), 650)
                self.assertLessEqual(max(free[5:]) - min(free[5:]), 64 + WIFI_REQUEST_BYTES)
                # Flat: what the screens hold between repeats may differ by a block (the power-off
                # screen's idle frame alternates), but the low water of the last hundred repeats
                # is that of the first hundred, so nothing builds up
                self.assertLessEqual(max(steady) - min(steady), 64, free[:20])
                self.assertEqual(min(free[-100:]), min(free[5:105]), free[-20:])
        finally:
            shutil.rmtree(state, ignore_errors=True)


class Russian(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-supervisor-ru-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_the_warnings_follow_the_locale(self):
        frames = {}
        for locale in (0, 1):
            with Simulator(time_mode="virtual",
                           extra_args=["--battery", "none", "--usb", "default"]) as sim:
                sim.start(fresh=True)
                sim.wait_for(STARTED, timeout=60)
                self.assertEqual(sim.stop(), 0)
                settings = os.path.join(self.scratch, "config.json")
                with open(settings, "w") as f:
                    f.write('{"locale": %d}' % locale)
                image = os.path.join(sim.state_dir, "card.img")
                write_fat32_card(image, self.scratch, [("/apps_data/l10n/config.json", settings)])
                sim.console = b""
                sim.start()
                sim.wait_for(rb"\[L10nSrv\] \x1b\[0mLocale " + (b"ru-RU" if locale else b"en-US"))
                sim.wait_for(STARTED, timeout=60)
                sim.read_console(1.0)
                frames[locale] = back_display(sim)
                lit = sum(1 for row in frames[locale] for v in row if v >= 8)
                self.assertGreater(lit, 100)
        self.assertNotEqual(frames[0], frames[1])


if __name__ == "__main__":
    unittest.main()
