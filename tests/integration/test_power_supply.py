"""The board's supply on the real simulator, acted on through the bench: a board that loses its
supply stays off with the bench serving and starts again when power returns; the start options
for USB and the battery; USB as a Type-C source, with USB PD or without; the limits the power
world's state file shares with the bench."""

import os
import re
import shutil
import time
import unittest

from simulator import Bench, Simulator, booted_state

STARTED = rb"Startup complete\r\n"


def wait_until(predicate, timeout=30):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def bench_answer(sim, command, timeout=30):
    """`command` on a new connection (the last one ends with the process that served it; one
    made while that process ends is closed unanswered, and made again)."""
    end = time.monotonic() + timeout
    while True:
        bench = Bench(sim.bench_path, timeout=timeout)
        try:
            return bench(command)
        except ConnectionError:
            if time.monotonic() > end:
                raise
            time.sleep(0.1)
        finally:
            bench.close()


def starts(sim, since):
    return len(re.findall(STARTED, sim.read_console(0.05)[since:]))


class SupplyLostAndBack(unittest.TestCase):
    def test_a_board_that_loses_its_supply_waits_for_it_and_starts_again(self):
        with Simulator(time_mode="virtual", console="stdout") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            # No USB: taking the battery out switches the board off. The answer still comes.
            self.assertEqual(sim.bench("battery remove"), "ok")
            self.assertEqual(bench_answer(sim, "battery"), "ok removed")
            self.assertIsNone(sim.process.poll(), "the simulator stays up")
            self.assertEqual(bench_answer(sim, "button ok click"),
                             "error the board is off (no supply): plug USB or put a charged "
                             "battery in")
            self.assertEqual(bench_answer(sim, "usb"), "ok unplugged")
            mark = len(sim.console)
            time.sleep(1)
            self.assertEqual(starts(sim, mark), 0, "nothing starts without a supply")

            # The battery put back: the board starts.
            self.assertEqual(bench_answer(sim, "battery insert"), "ok")
            self.assertTrue(wait_until(lambda: starts(sim, mark) == 1), sim.console[mark:])
            self.assertRegex(bench_answer(sim, "battery"), r"^ok present soc ")

            # The removal is kept in the state folder: a later start waits for power too, and
            # USB plugged starts it.
            self.assertEqual(bench_answer(sim, "battery remove"), "ok")
            self.assertTrue(wait_until(lambda: "board is off" in bench_answer(sim, "switch")))
            self.assertEqual(sim.stop(), 0)
            self.assertIn("the board lost its supply", sim.stderr_text())
            sim.process.stdout.close()
            sim.process.stderr.close()
            sim.console = b""
            sim.start()
            self.assertEqual(bench_answer(sim, "battery"), "ok removed")
            time.sleep(1)
            self.assertIsNone(sim.process.poll())
            self.assertEqual(starts(sim, 0), 0)
            self.assertEqual(bench_answer(sim, "usb plug 1.5a"), "ok")
            self.assertTrue(wait_until(lambda: starts(sim, 0) == 1), sim.console)
            self.assertRegex(bench_answer(sim, "usb"), r"^ok plugged 5000 mV 1500 mA input ")
            self.assertEqual(sim.stop(), 0)

    def test_an_option_ends_the_simulator_at_power_off(self):
        with Simulator(time_mode="virtual", console="stdout",
                       extra_args=["--exit-on-power-off"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            self.assertEqual(sim.bench("battery remove"), "ok")
            self.assertEqual(sim.wait_exit(), 73)
            self.assertIn("the board switched off", sim.stderr_text())

    def test_start_options_set_usb_and_the_battery_before_the_first_boot(self):
        # A board with no battery on a 3 A source: it runs on USB alone.
        with Simulator(time_mode="virtual", console="stdout",
                       extra_args=["--battery", "none", "--usb", "3a"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            self.assertEqual(sim.bench("battery"), "ok removed")
            self.assertRegex(sim.bench("usb"), r"^ok plugged 5000 mV 3000 mA input \d+ mA rp 3a$")
            self.assertEqual(sim.stop(), 0)
        # No supply at all: the board waits, and starts once a battery is put in.
        with Simulator(time_mode="virtual", console="stdout",
                       extra_args=["--battery", "none", "--usb", "none"]) as sim:
            sim.start(fresh=True)
            self.assertEqual(bench_answer(sim, "battery"), "ok removed")
            time.sleep(1)
            self.assertEqual(starts(sim, 0), 0)
            self.assertEqual(bench_answer(sim, "battery insert"), "ok")
            self.assertTrue(wait_until(lambda: starts(sim, 0) == 1), sim.console)
            self.assertEqual(sim.stop(), 0)
        for args, reason in [(["--usb", "2a"], "--usb 2a: expected none, default"),
                             (["--usb", "pd=9000:3000"], "fixed 5000 mV supply"),
                             (["--battery", "101"], "--battery takes none or the charge")]:
            with self.subTest(args=args), Simulator(extra_args=args, console="stdout") as sim:
                sim.start(fresh=True)
                self.assertEqual(sim.wait_exit(), 2)
                self.assertIn(reason, sim.stderr_text())


class TypeCSource(unittest.TestCase):
    def test_a_plug_is_a_type_c_source_and_pd_makes_its_contract(self):
        with Simulator(time_mode="virtual", console="stdout") as sim:
            sim.start(fresh=True)
            sim.wait_for(STARTED)
            for command, reason in [
                    ("usb plug 20000 3000", "a USB source gives 5000 mV until a USB PD contract"),
                    ("usb plug 2a", "usage: usb plug"),
                    ("usb plug pd 9000:3000", "the first object of a source is its fixed 5000 mV"),
                    ("usb plug pd 5000:3000,25000:1000", "a fixed supply is 5000 to 20000 mV"),
                    ("usb plug pd 5000:6000", "its current is 0 to 5000 mA"),
                    ("usb plug pd 5000:3000,9000:3000,5000:1000", "rising order"),
                    ("usb plug pd 5000:3000,3300-2000:3000", "a programmable range lies within"),
                    ("usb plug pd " + ",".join(["5000:3000"] + ["%d:1000" % (6000 + i * 1000)
                                                               for i in range(7)]),
                     "at most 7 objects")]:
                with self.subTest(command=command):
                    self.assertRegex(sim.bench(command), "^error .*" + re.escape(reason))
            self.assertEqual(sim.bench("usb"), "ok unplugged")
            # A USB PD source: 5 V at its Type-C current, then the sink's contracts.
            self.assertEqual(sim.bench("usb plug pd 5000:3000,9000:2000"), "ok")
            sim.wait_for(rb"USB PD Mode: 9\.000V 2\.000A", timeout=60)
            self.assertRegex(sim.bench("usb"),
                             r"^ok plugged 9000 mV 2000 mA input \d+ mA rp 3a pd "
                             r"5000:3000,9000:2000$")
            self.assertTrue(wait_until(
                lambda: int(sim.bench("charger register 0x07").split()[-1], 16) == 200),
                "the input limit of the contract")
            self.assertEqual(sim.bench("usb unplug"), "ok")
            # A plain Type-C source never goes above 5 V.
            self.assertEqual(sim.bench("usb plug 1.5a"), "ok")
            time.sleep(2)
            self.assertRegex(sim.bench("usb"), r"^ok plugged 5000 mV 1500 mA ")
            self.assertEqual(sim.stop(), 0)


class StateFileLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = booted_state()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.state, ignore_errors=True)

    def start_with(self, name, text):
        path = os.path.join(self.state, name)
        with open(path) as f:
            kept = f.read()
        with open(path, "w") as f:
            f.write(text(kept))
        try:
            with Simulator(state_dir=self.state, console="stdout") as sim:
                sim.start()
                code = sim.wait_exit()
                return code, sim.stderr_text()
        finally:
            with open(path, "w") as f:
                f.write(kept)

    def test_the_state_files_refuse_what_the_bench_refuses_and_say_the_limit(self):
        cases = [
            ("power_world", r"battery 1 (\d+) (\d+) \d+", r"battery 1 \1 \2 0",
             "the battery's temperature \"0\" is not 233150 to 398150 mK (-40 to 125 C)"),
            ("power_world", r"usb \d \d+ \S+", "usb 1 0 -",
             "the USB advertisement \"0\" is not 500, 1500 or 3000 mA"),
            ("power_world", r"usb \d \d+ \S+", "usb 1 1500 5000:3000,48000:3000",
             "a fixed supply is 5000 to 20000 mV"),
            ("backup_domain", r"host_realtime_ns \d+", "host_realtime_ns 0",
             "host_realtime_ns 0 is not a time from 2000 to 2099"),
        ]
        for name, pattern, replacement, reason in cases:
            with self.subTest(file=name, reason=reason[:30]):
                code, stderr = self.start_with(
                    name, lambda kept: re.sub(pattern, replacement, kept, count=1))
                self.assertEqual(code, 1, stderr)
                self.assertIn(name, stderr)
                self.assertIn(reason, stderr)


if __name__ == "__main__":
    unittest.main()
