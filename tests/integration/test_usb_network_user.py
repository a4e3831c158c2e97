"""The USB network over libslirp (no privileges): 127.0.0.1 ports forwarded to the device, as
scripts/run uses them. The computer is 10.0.4.21; iperf 2 reaches the device's server through a
forwarded port, and a port in use stops the simulator with a clear error. Only 127.0.0.1."""

import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from simulator import Simulator


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class UsbNetworkUser(unittest.TestCase):
    def test_a_forwarded_port_reaches_the_device(self):
        port = free_port()
        with Simulator(extra_args=["--usb", "default", "--usb-net",
                                   "user,fwd=%d:5001" % port]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            result = None
            for _ in range(10):  # until the computer has configured the device
                run = subprocess.run(["iperf", "-c", "127.0.0.1", "-p", str(port), "-t", "2",
                                      "-f", "m"], capture_output=True, text=True, timeout=30)
                result = re.findall(r"([\d.]+) Mbits/sec", run.stdout)
                if result and float(result[-1]) > 0:
                    break
                time.sleep(0.5)
            self.assertTrue(result, run.stdout + run.stderr)
            self.assertGreater(float(result[-1]), 0)
            code, stderr = sim.stop(), sim.stderr_text()
            self.assertEqual(code, 0, sim.console[-4000:].decode(errors="replace") + stderr)
            self.assertIn("127.0.0.1:%d forwarded to the device's 10.0.4.20:5001" % port, stderr)

    def run_simulator(self, spec):
        with tempfile.TemporaryDirectory(prefix="dolv-state-") as state:
            return subprocess.run([os.environ["DOLV_SIM"], "--state", state, "--usb-net", spec],
                                  capture_output=True, text=True, timeout=30)

    def test_a_port_in_use_is_a_clear_error(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            run = self.run_simulator("user,fwd=%d:80" % port)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("cannot forward 127.0.0.1:%d: Address already in use" % port,
                          run.stderr)

    def test_bad_forwards_are_usage_errors(self):
        for spec in ("user,fwd=80", "user,fwd=0:80", "user,fwd=70000:80", "user,port=1",
                     "user,fwd=9000:80,fwd=9000:81", "tap:", "wifi"):
            run = self.run_simulator(spec)
            self.assertEqual(run.returncode, 2, spec + ": " + run.stderr)
            self.assertIn("--usb-net " + spec + ":", run.stderr)


if __name__ == "__main__":
    unittest.main()
