"""The booted board runs the TCP/IP stack: its start hook is among the loader's, the stack's thread
runs its periodic timers under the core lock, and nothing halts."""

import os
import subprocess
import time
import unittest

from simulator import Simulator


class Network(unittest.TestCase):
    def test_the_stack_starts_with_the_start_hooks_and_keeps_running(self):
        listing = subprocess.run(["nm", "--defined-only", "-C", os.environ["DOLV_SIM"]],
                                 capture_output=True, text=True, check=True).stdout
        symbols = {line.split(" ", 2)[-1] for line in listing.splitlines()}
        for name in ("network_on_system_start()", "tcpip_init", "sys_check_core_locking"):
            self.assertTrue(name in symbols, name + ": the simulator's firmware has the stack")
        with Simulator() as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"All start hooks returned\r\n")
            sim.wait_for(rb"Startup complete\r\n")
            # The stack's timers (TCP every 250 ms, ARP and reassembly every second) each check
            # the core lock: seconds of them pass without a halt
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                sim.read_console(timeout=0.2)
            text = sim.console.decode(errors="replace")
            self.assertNotIn("[CRASH]", text)
            self.assertIsNone(sim.process.poll(), "the board keeps running")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
