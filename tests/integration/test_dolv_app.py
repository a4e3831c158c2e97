"""The interval timer application on the booted board, in the simulator's test build
(dolv-sim-dolv: the application's shell over test scenes, applications/main/dolv/test/
dolv_test_scenes.cpp). The desktop starts it at the switch's dolv position. Its settings file
is replaced by the defaults when it is missing, broken or of another version, before its first
screen; a valid one is kept. It turns the status lights and Matter switch 1 off at its start and
at its exit, as the co-processor sees them. Its texts come from the card as they stand, the
Russian table falling back to the English one for an empty text. A burst of keys while a scene
is busy drops keys instead of holding the GUI, whose displays go on refreshing; a move of the
switch while it is still being built ends it without the desktop having to ask twice."""

import json
import os
import re
import shutil
import tempfile
import time
import unittest

from simulator import Simulator
from test_card_assets import MANIFEST, manifest_entries
from test_storage import read_card_file, write_fat32_card

SETTINGS = "/apps_data/dolv/settings.json"
DEFAULTS = {"version": 0, "timer": {"mode": "interval", "time": 20, "work_time": 20,
                                    "rest_time": 5, "cycle_count": 3, "enable_autostart": False,
                                    "enable_demo_mode": False}}
WARNING = "[W][Dolv] Loading default settings"
ENTERED = "[I][DolvTest] Start entered"


def board_card(image, scratch, files):
    """Makes the board's card at `image` a user's FAT32 card holding the build's card files and
    `files` ((path on "/ext", bytes) pairs, which take the place of a card file of that path)."""
    chosen = {path[len("/ext"):]: local for path, local in manifest_entries(MANIFEST)}
    for index, (path, data) in enumerate(files):
        local = os.path.join(scratch, "file%d" % index)
        with open(local, "wb") as f:
            f.write(data)
        chosen[path] = local
    write_fat32_card(image, scratch, sorted(chosen.items()))


class DolvApp(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dolv-app-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def simulator(self, time_mode="virtual"):
        """A board that has started once (its card made, its chip reset done) and stopped."""
        state = os.path.join(self.scratch, "state")
        with Simulator(binary=os.environ["DOLV_SIM_DOLV"], state_dir=state, console="stdout",
                       time_mode="virtual", colour=False) as first:
            first.start(fresh=True)
            first.wait_for(re.escape(ENTERED), timeout=120)
            first.stop()
        return Simulator(binary=os.environ["DOLV_SIM_DOLV"], state_dir=state,
                         time_mode=time_mode, colour=False)

    def text(self, sim):
        return sim.console.decode(errors="replace")

    def test_settings_files_are_replaced_by_the_defaults_before_the_first_screen(self):
        valid = json.loads(json.dumps(DEFAULTS))
        valid["timer"]["cycle_count"] = 7
        cases = [
            ("missing", None, True),
            ("broken", b'{"version": 0, "timer": {"mode": "interval", ', True),
            ("version 1", json.dumps(dict(DEFAULTS, version=1)).encode(), True),
            ("valid", json.dumps(valid).encode(), False),
        ]
        with self.simulator() as sim:
            image = os.path.join(sim.state_dir, "card.img")
            for name, content, replaced in cases:
                with self.subTest(name):
                    board_card(image, self.scratch, [] if content is None else [(SETTINGS, content)])
                    sim.console = b""
                    sim.start()
                    sim.wait_for(re.escape(ENTERED), timeout=120)
                    self.assertEqual(sim.stop(), 0)
                    text = self.text(sim)
                    stored = json.loads(read_card_file(image, self.scratch, SETTINGS))
                    if replaced:
                        self.assertIn(WARNING, text)
                        self.assertLess(text.index(WARNING), text.index(ENTERED))
                        self.assertEqual(stored, DEFAULTS)
                    else:
                        self.assertNotIn(WARNING, text)
                        self.assertEqual(stored, valid)

    def test_texts_come_from_the_card_as_they_stand_with_the_english_fallback(self):
        with self.simulator() as sim:
            image = os.path.join(sim.state_dir, "card.img")
            russian = ["100% %s", "", "", "", "Настройка"] + ["т"] * 18
            board_card(image, self.scratch, [
                ("/apps_assets/dolv/l10n/ru-RU", b"".join(t.encode() + b"\0" for t in russian)),
                ("/apps_data/l10n/config.json", b'{"locale": 1}'),
            ])
            sim.start()
            sim.wait_for(re.escape(ENTERED), timeout=120)
            text = self.text(sim)
            self.assertIn("[I][DolvTest] Text 0: [100% %s]", text)
            self.assertIn("[I][DolvTest] Text 3: [Start]", text)  # empty in ru-RU
            self.assertIn("[I][DolvTest] Text 4: [Настройка]", text)
            self.assertNotIn("[CRASH]", text)
            self.assertEqual(sim.stop(), 0)

    def test_a_key_burst_drops_keys_and_the_displays_go_on(self):
        with self.simulator(time_mode="real") as sim:
            sim.start()
            sim.wait_for(re.escape(ENTERED), timeout=120)
            bench = sim.bench()
            # The start's commands as the co-processor took them, and the scene's first picture:
            # each crosses to its chip on the board's own time (awaited, bounded)
            self.assertRegex(until(lambda: bench("lights"), r"^ok off .* bytes 00 00 00 00 "),
                             r"^ok off .* bytes 00 00 00 00 ")
            matter = until(lambda: bench("matter"), r"last 01 00 00$")
            self.assertRegex(matter, r"last 01 00 00$")
            requests = int(re.search(r"requests (\d+)", matter).group(1))
            self.assertEqual(until(lambda: matrix_colour(bench), r"^R$"), "R")

            # 30 keys sent at once, the answers read afterwards (so that a busy host's round
            # trips do not space them out), while the scene takes 500 ms for each: its queue of 8
            # fills and the rest are dropped
            bench.send_raw(b"button ok click\n" * 30)
            self.assertEqual([bench.line() for _ in range(30)], ["ok"] * 30)
            # While the scene works through what its queue kept, the front keeps showing each
            # result: red and green in turn
            colours, deadline = set(), time.monotonic() + 30
            while len(colours) < 2 and time.monotonic() < deadline:
                colours.add(matrix_colour(bench))
                time.sleep(0.1)
            self.assertEqual(colours, {"R", "G"})
            sim.wait_for(rb"\[DolvTest\] Event 8 handled", timeout=60)
            sim.read_console(2.0)
            text = self.text(sim)
            handled = len(re.findall(r"\[DolvTest\] Event \d+ handled", text))
            dropped = text.count("[W][Dolv] Event queue full, event 1 dropped")
            self.assertGreater(dropped, 0, text)
            self.assertLessEqual(handled + dropped, 30, text)

            # A move of the switch ends the application, whose exit turns both off again
            lights_commands = int(re.search(r"commands (\d+)", bench("lights")).group(1))
            self.assertEqual(bench("switch status"), "ok")
            sim.wait_for(rb"\[DolvTest\] Start left.*\[Loader\] Application stopped", timeout=60)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                matter = bench("matter")
                if int(re.search(r"requests (\d+)", matter).group(1)) > requests:
                    break
                time.sleep(0.1)
            self.assertRegex(matter, r"switch1 off .* last 01 00 00$")
            self.assertGreater(int(re.search(r"requests (\d+)", matter).group(1)), requests)
            lights = bench("lights")
            self.assertRegex(lights, r"^ok off .* bytes 00 00 00 00 ")
            self.assertGreater(int(re.search(r"commands (\d+)", lights).group(1)),
                               lights_commands)
            bench.close()
            self.assertNotIn("[CRASH]", self.text(sim))
            self.assertEqual(sim.stop(), 0)

    def test_a_move_during_construction_ends_the_application_at_once(self):
        with self.simulator(time_mode="real") as sim:
            sim.start()
            sim.wait_for(rb"\[DolvTest\] Start entering", timeout=120)
            # The scene's entry, the construction's last step, takes 2 s: the move and the stop
            # that the desktop sends 300 ms later both come meanwhile
            self.assertEqual(sim.bench("switch status"), "ok")
            sim.wait_for(rb"\[DolvTest\] Start left.*\[Loader\] Application stopped", timeout=60)
            sim.read_console(1.0)
            text = self.text(sim)
            self.assertNotIn("does not take the exit signal yet", text)
            self.assertNotIn("[DolvTest] About to exit", text)
            self.assertNotIn("[CRASH]", text)
            self.assertEqual(sim.stop(), 0)

    def test_a_run_later_is_cancelled_from_what_its_call_set_off(self):
        with self.simulator() as sim:
            sim.start()
            sim.wait_for(re.escape(ENTERED), timeout=120)
            self.assertEqual(sim.bench("button start click"), "ok")
            sim.wait_for(rb"Run-later fired.*Overview left.*Timer entered", timeout=30)
            sim.read_console(1.0)
            self.assertNotIn("[CRASH]", self.text(sim))
            self.assertEqual(sim.stop(), 0)


def until(read, pattern, timeout=10):
    """What `read` gives once it matches `pattern`, or its last answer after `timeout` seconds."""
    value, deadline = read(), time.monotonic() + timeout
    while not re.search(pattern, value) and time.monotonic() < deadline:
        time.sleep(0.1)
        value = read()
    return value


def matrix_colour(bench):
    """The one character every LED of the front shows, '?' for a mixed picture."""
    if bench("matrix text") != "ok 16 lines":
        return "?"
    shown = set("".join(bench.block))
    return shown.pop() if len(shown) == 1 else "?"


if __name__ == "__main__":
    unittest.main()
