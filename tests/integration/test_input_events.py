"""The board's controls, acted on only through the bench, reach the input service as the
co-processor's report frames and become its key events, on virtual time.

The board runs in debug mode (the Debug flag of the persistent record), in which the input
service's debug log writes every event published on "input_events" with its press number and the
tick it was published at, and after each move of the mode switch the service's absolute state."""

import re
import unittest

from simulator import Simulator, booted_state, set_debug_flag

EVENT = re.compile(r"\[D\]\[InputLog\] key: InputKey(\w+) type: InputType(\w+) "
                   r"sequence: (\d+) tick: (\d+)\r\n")
ABSOLUTE = re.compile(r"\[D\]\[InputLog\] absolute state: buttons (\d+) switch (\d+)\r\n")


class InputEvents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = booted_state()
        set_debug_flag(cls.state)

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.state, ignore_errors=True)

    def setUp(self):
        self.sim = Simulator(state_dir=self.state, time_mode="virtual", colour=False)
        self.sim.start()
        self.sim.wait_for(rb"All start hooks returned\r\n")
        # The co-processor's frames counted below are its input reports only: the Wi-Fi
        # start-up's answers have come
        self.sim.wait_for(rb"No SSID specified")
        self.seen = 0  # events already taken

    def tearDown(self):
        self.assertIsNone(self.sim.process.poll(), "the board keeps running")
        self.assertEqual(self.sim.stop(), 0)
        self.sim.cleanup()

    def ok(self, command):
        self.assertEqual(self.sim.bench(command), "ok", command)

    def events(self, count):
        """The next `count` events as (key, type, sequence, tick)."""
        want = self.seen + count
        # bounded; generous, as the first position's start screen keeps a busy host at work
        self.sim.wait_for(r"(?:.*?%s){%d}" % (EVENT.pattern, want), timeout=90)
        got = [(k, t, int(s), int(tick)) for k, t, s, tick in
               EVENT.findall(self.sim.console.decode(errors="replace"))]
        self.assertGreaterEqual(len(got), want)
        new = got[self.seen:want]
        self.seen = want
        return new

    def no_more_events(self):
        self.sim.read_console(0.5)
        got = EVENT.findall(self.sim.console.decode(errors="replace"))
        self.assertEqual(len(got), self.seen, got[self.seen:])

    def untimed(self, events):
        return [(k, t, s) for k, t, s, _ in events]

    def test_a_click_and_a_long_hold_with_repeats(self):
        self.ok("button ok click")
        click = self.events(3)
        n = click[0][2]
        self.assertEqual(self.untimed(click),
                         [("Ok", "Press", n), ("Ok", "Short", n), ("Ok", "Release", n)])

        # Held for 1 s: Long 300 ms after the press, a Repeat every 150 ms, then the Release
        # and no Short. The bench answers once the button is up again.
        self.ok("button back hold 1000")
        hold = self.events(7)
        self.assertEqual(self.untimed(hold),
                         [("Back", "Press", n + 1), ("Back", "Long", n + 1)] +
                         [("Back", "Repeat", n + 1)] * 4 + [("Back", "Release", n + 1)])
        press = hold[0][3]
        self.assertEqual([e[3] - press for e in hold[1:6]], [300, 450, 600, 750, 900])
        self.assertTrue(995 <= hold[6][3] - press <= 1005, hold)

        # Released before the second tick: a Short before its Release.
        self.ok("button start hold 200")
        short = self.events(3)
        self.assertEqual(self.untimed(short), [("Start", "Press", n + 2), ("Start", "Short", n + 2),
                                               ("Start", "Release", n + 2)])
        self.assertTrue(195 <= short[2][3] - short[0][3] <= 205, short)
        self.no_more_events()

    def test_encoder_steps_are_up_and_down_clicks(self):
        # A step at a time, each awaited: steps that reach the service before its thread runs
        # make one click (its event bits coalesce)
        got = []
        for step in ("+1", "+1", "-1"):
            self.ok("encoder " + step)
            got += self.untimed(self.events(3))
        n = got[0][2]
        want = []
        for i, key in enumerate(["Up", "Up", "Down"]):
            want += [(key, "Press", n + i), (key, "Short", n + i), (key, "Release", n + i)]
        self.assertEqual(got, want)
        self.no_more_events()

    def test_two_buttons_held_and_the_switch_reach_the_absolute_state(self):
        self.ok("switch off")
        got = self.untimed(self.events(3))
        n = got[0][2]
        self.assertEqual(got, [("Off", "Press", n), ("Off", "Short", n), ("Off", "Release", n)])
        self.sim.wait_for(ABSOLUTE.pattern)
        self.assertEqual(ABSOLUTE.findall(self.sim.console.decode())[-1], ("0", "2"))

        # OK and Back down together: each press has its own number and its own Long.
        self.ok("button ok press")
        self.ok("button back press")
        self.ok("switch apps")
        self.sim.wait_for(r"(?:.*?%s){2}" % ABSOLUTE.pattern)
        self.assertEqual(ABSOLUTE.findall(self.sim.console.decode())[-1], ("3", "3"),
                         "OK and Back held, the switch at Apps")
        self.ok("button back release")
        self.ok("button ok release")
        self.sim.wait_for(r"key: InputKeyOk type: InputTypeRelease sequence: %d tick: \d+\r\n" %
                          (n + 1))
        got = self.events(self.count_events() - self.seen)
        ok = [e for e in got if e[0] == "Ok"]
        back = [e for e in got if e[0] == "Back"]
        self.assertEqual(ok[0][1:3], ("Press", n + 1))
        self.assertEqual(back[0][1:3], ("Press", n + 2))
        self.assertEqual({e[2] for e in ok}, {n + 1}, ok)
        self.assertEqual({e[2] for e in back}, {n + 2}, back)
        self.assertEqual((ok[1][1], ok[1][3] - ok[0][3]), ("Long", 300))
        self.assertEqual((back[1][1], back[1][3] - back[0][3]), ("Long", 300))
        self.assertEqual((ok[-1][1], back[-1][1]), ("Release", "Release"))
        self.assertNotIn("Short", [e[1] for e in ok + back])
        self.assertLess(got.index(back[-1]), got.index(ok[-1]), "Back was released first")

        # After the releases: no button held, the switch still at Apps.
        self.ok("switch settings")
        self.sim.wait_for(r"(?:.*?%s){3}" % ABSOLUTE.pattern)
        self.assertEqual(ABSOLUTE.findall(self.sim.console.decode())[-1], ("0", "4"))

    def count_events(self):
        return len(EVENT.findall(self.sim.console.decode(errors="replace")))

    def test_each_press_is_one_report_frame_of_the_coprocessor(self):
        before = self.sim.bench("coproc")
        m = re.fullmatch(r"ok state linked .* frames-out (\d+) queued \d+ input-reports (\d+)",
                         before)
        self.assertIsNotNone(m, before)
        for command in ["button ok click"] + ["encoder -1"] * 3 + ["switch status"]:
            self.ok(command)
            self.events(3)
        after = re.fullmatch(r"ok state linked .* frames-out (\d+) queued 0 input-reports (\d+)",
                             self.sim.bench("coproc"))
        self.assertIsNotNone(after)
        # Two for the click, three steps, one switch move: a frame each. Frames of other
        # channels may go out meanwhile (the Wi-Fi service's answers to the SNTP service's
        # checks, the Matter switches' at the status position): at least the six.
        self.assertEqual(int(after.group(2)) - int(m.group(2)), 6)
        self.assertGreaterEqual(int(after.group(1)) - int(m.group(1)), 6)


if __name__ == "__main__":
    unittest.main()
