"""The SNTP service on the real simulator, in virtual time at debug level: without Wi-Fi it never
starts an update and the clock runs on untouched; over Wi-Fi, in a network namespace of its own
(sntp_peer.py is the network's side: dnsmasq and an NTP responder written in python), the checks
come 5 minutes apart until a reply sets the clock, then 3 hours apart; replies that are not a
synchronised server's answer to the request, and a time the clock cannot hold, leave the clock
alone, and no reply closes the attempt after 3 s. The clock is read through the bench."""

import datetime
import re
import shutil
import unittest

from namespace_peer import run_peer
from simulator import Simulator, booted_state, set_debug_flag
from sntp_peer import rtc

LINE = re.compile(r"^(\d+) \x1b\[[0-9;]*m\[(\w)\]\[(\w+)\] \x1b\[0m(.*?)\r?$")
CHECK_MS = 300000
SUCCESS_MS = 10800000
# A check's own delay: its Wi-Fi request's round trip over the link
CHECK_SLACK_MS = 200


def events(lines):
    """(tick, tag, text) of each log line of the firmware's own log format."""
    out = []
    for line in lines:
        m = LINE.match(line)
        if m:
            out.append((int(m.group(1)), m.group(3), m.group(4)))
    return out


def ticks(evs, tag, text):
    return [t for t, g, x in evs if g == tag and x == text]


def stamp(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(
        tzinfo=datetime.timezone.utc).timestamp()


class WithoutWifi(unittest.TestCase):
    def test_no_update_thread_and_the_clock_runs_on(self):
        state = booted_state()
        try:
            set_debug_flag(state)
            with Simulator(time_mode="virtual", state_dir=state) as sim:
                sim.start()
                sim.wait_for(rb"Startup complete\r\n", timeout=60)
                self.assertEqual(sim.bench("switch status"), "ok")
                before, at_before = rtc(sim)
                self.assertIsNotNone(at_before, before)
                # Two checks, 5 minutes apart: the co-processor has joined no network
                sim.wait_for(rb"(Wifi is not connected.*){2}", timeout=120)
                after, at_after = rtc(sim)
                self.assertIsNotNone(at_after, after)
                log = sim.console.decode(errors="replace")
                self.assertNotIn("Starting thread", log)
                self.assertNotIn("SntpTimeUpdate", log)
                self.assertNotIn("[CRASH]", log)
                # The clock ran on by the board's time between the readings, nothing more
                ran = stamp(after) - stamp(before)
                self.assertAlmostEqual(ran, (at_after - at_before) / 1000, delta=2)
                self.assertGreaterEqual(at_after - at_before, CHECK_MS)
                self.assertTrue(before.startswith("2025-01-01"), before)
        finally:
            shutil.rmtree(state, ignore_errors=True)


class OverWifi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run_peer("sntp_peer.py", mount=False, timeout=290, system_python=False)
        cls.events = events(cls.result.get("log", []))

    def test_the_network_and_the_board_ran(self):
        r = self.result
        self.assertNotIn("setup_error", r)
        self.assertNotIn("error", r, r.get("error"))
        self.assertEqual(r["network_set"], "ok")
        self.assertEqual(r["switch"], "ok")
        self.assertFalse(r["crash"])

    def test_checks_come_5_minutes_apart_until_a_success_then_3_hours(self):
        evs = self.events
        started = ticks(evs, "SntpSvc", "Service started")
        checks = ticks(evs, "SntpSvc", "Starting thread")
        success = ticks(evs, "SntpSvc", "SNTP time update successful")
        self.assertEqual(len(started), 1)
        self.assertEqual(len(checks), 11, checks)
        self.assertEqual(len(success), 1)
        self.assertEqual(len(ticks(evs, "SntpSvc", "Wifi is connected")), 11)
        # The first 5 minutes after the start, then every 5 minutes while attempts fail
        self.assertGreaterEqual(checks[0] - started[0], CHECK_MS)
        self.assertLess(checks[0] - started[0], CHECK_MS + CHECK_SLACK_MS)
        for i in range(1, 9):
            self.assertAlmostEqual(checks[i] - checks[i - 1], CHECK_MS, delta=CHECK_SLACK_MS)
        # The ninth succeeded: 3 hours from its report, also after the tenth failed
        self.assertTrue(checks[8] < success[0] < checks[8] + 5000)
        self.assertGreaterEqual(checks[9] - success[0], SUCCESS_MS)
        self.assertLess(checks[9] - success[0], SUCCESS_MS + CHECK_SLACK_MS)
        self.assertAlmostEqual(checks[10] - checks[9], SUCCESS_MS, delta=CHECK_SLACK_MS)
        # Each attempt's thread started, ended and was freed
        self.assertEqual(len(ticks(evs, "SntpTimeUpdate", "Start")), 11)
        self.assertEqual(len(ticks(evs, "SntpTimeUpdate", "Stopping thread")), 11)
        self.assertEqual(len(ticks(evs, "SntpSvc", "Stop")), 11)

    def test_each_request_reached_the_responder_by_the_lease_s_dns(self):
        r = self.result
        self.assertEqual([q["kind"] for q in r["requests"]],
                         ["client-mode", "stratum-0", "leap-3", "zero-transmit", "wrong-originate",
                          "short-20", "beyond-2099", "silent", "good", "silent", "stratum-16"])
        # Version 4, client mode, 48 bytes
        self.assertTrue(all(q["length"] == 48 and q["first"] == 0x23 for q in r["requests"]))
        self.assertIn("time.google.com", r["dnsmasq"])

    def test_no_answer_closes_after_3_s(self):
        evs = self.events
        starts = ticks(evs, "SntpTimeUpdate", "Start")
        stops = ticks(evs, "SntpTimeUpdate", "Stopping thread")
        for attempt in (7, 9):  # the silent ones
            took = stops[attempt] - starts[attempt]
            self.assertGreaterEqual(took, 3000)
            self.assertLess(took, 4500)
        # A refused reply ends its attempt at once
        for attempt in (0, 1, 2, 3, 4, 5, 6, 10):
            self.assertLess(stops[attempt] - starts[attempt], 1500)

    def test_only_the_good_reply_sets_the_clock(self):
        evs = self.events
        exact = [(t, x) for t, g, x in evs if g == "SntpTimeUpdate" and x.startswith("Exact")]
        self.assertEqual([x for _, x in exact], ["Exact UTC time: 2023-11-14 22:13:20.123"])
        refused = [x for t, g, x in evs if g == "Mongoose" or "SNTP reply refused" in x]
        self.assertEqual(sum("SNTP reply refused" in x for x in refused), 7, refused)
        for reason in ("not a server's reply", "stratum 0", "not synchronised", "no transmit time",
                       "not the answer to our request", "shorter than 48 bytes",
                       "stratum is above 15"):
            self.assertTrue(any(reason in x for x in refused), reason)
        # It came in the ninth attempt, the first answered with a good reply
        starts = ticks(evs, "SntpTimeUpdate", "Start")
        self.assertTrue(starts[8] < exact[0][0] < starts[9])
        # A good reply whose local time the clock cannot hold (after 2099) is no success either
        beyond = [(t, x) for t, g, x in evs
                  if g == "SntpTimeUpdate" and x.startswith("The clock refused")]
        self.assertEqual([x for _, x in beyond], ["The clock refused 2100-01-01 02:00:00"])
        self.assertTrue(starts[6] < beyond[0][0] < starts[7])

    def test_the_clock_reads_local_time_utc_plus_4_hours(self):
        r = self.result
        set_at = [t for t, g, x in self.events if g == "SntpTimeUpdate" and x.startswith("Exact")]
        text, at = r["rtc_set"]
        self.assertIsNotNone(at, text)
        # Set to 02:13:20 on 15 November 2023, running on since by the board's time
        self.assertTrue(text.startswith("2023-11-15 "), text)
        since = stamp(text) - stamp("2023-11-15 02:13:20")
        self.assertAlmostEqual(since, (at - set_at[0]) / 1000, delta=2)
        # The adjustment: from the clock as it ran untouched since the start's reading
        before, before_at = r["rtc_start"]
        self.assertIsNotNone(before_at, before)
        self.assertTrue(before.startswith("2025-"), before)
        previous = stamp(before) + (set_at[0] - before_at) / 1000
        adjustment = [x for t, g, x in self.events if x.startswith("Time adjustment from RTC")]
        self.assertEqual(len(adjustment), 1)
        m = re.fullmatch(r"Time adjustment from RTC: ([+-]\d+) seconds", adjustment[0])
        self.assertIsNotNone(m, adjustment[0])
        self.assertAlmostEqual(int(m.group(1)), stamp("2023-11-15 02:13:20") - previous, delta=2)


if __name__ == "__main__":
    unittest.main()
