"""The co-processor's Wi-Fi on the user-mode network (`--wifi-net user,fwd=...`, libslirp, no
privileges): the start-up joins the stored network and takes the lease of the network's own DHCP
server, and the web server's page is fetched whole through a forwarded port of 127.0.0.1."""

import re
import shutil
import subprocess
import tempfile
import unittest

from simulator import Simulator
from tcp_shell import free_port
from wifi_network_peer import PSK, SSID, board_that_joins


class WifiUserNetwork(unittest.TestCase):
    def test_the_start_up_joins_and_a_forwarded_port_reaches_the_web_server(self):
        workdir = tempfile.mkdtemp(prefix="dolv-wifi-user-")
        self.addCleanup(shutil.rmtree, workdir, True)
        state_dir, page = board_that_joins(workdir)
        port = free_port()
        sim = Simulator(state_dir=state_dir, extra_args=["--wifi-net", "user,fwd=%d:80" % port])
        sim._own_state = True
        with sim:
            sim.start()
            self.assertEqual(sim.bench("wifi network %s wpa2 200 %s" % (SSID, PSK)), "ok")
            sim.wait_for(rb"Connected to \"dolv-lab\"", timeout=90)
            sim.wait_for(rb"IP: \d+\.\d+\.\d+\.\d+\r?\n", timeout=30)
            log = sim.console.decode(errors="replace")
            self.assertEqual(re.findall(r"IP: (\d+\.\d+\.\d+\.\d+)", log)[-1], "10.0.5.15")
            got = subprocess.run(["curl", "-s", "--max-time", "30",
                                  "http://127.0.0.1:%d/index.html" % port],
                                 capture_output=True, timeout=60)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, page)
            self.assertNotIn(PSK, sim.console.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
