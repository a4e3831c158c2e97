"""The network side of the Wi-Fi tests, run inside a network namespace of their own
(test_wifi_network.py starts it with unshare): a TAP device "wl0" that the simulator bridges the
co-processor's Wi-Fi to, dnsmasq as its DHCP server, and ping, curl and iperf 2 as peers. The
board's card holds the settings of a network that the bench sets around the co-processor, so the
Wi-Fi start-up joins it with DHCP. Prints one JSON object of what it saw."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time

from namespace_peer import WIFI_PSK, WIFI_SSID, wifi_board
from simulator import Simulator

IFACE = "wl0"
SSID = WIFI_SSID
PSK = WIFI_PSK


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def board_that_joins(workdir):
    """A board whose card holds the settings of the bench's network (so the Wi-Fi start-up joins
    it with DHCP) and the web server's index page; and that page's bytes."""
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "applications", "services", "web_server", "www", "index.html")
    state = wifi_board(workdir, [("/apps_assets/web_server/www/index.html", page)])
    with open(page, "rb") as f:
        return state, f.read()


def main():
    result = {}
    for args in (["ip", "link", "set", "lo", "up"],
                 ["ip", "tuntap", "add", "dev", IFACE, "mode", "tap"],
                 ["ip", "addr", "add", "192.168.50.1/24", "dev", IFACE],
                 ["ip", "link", "set", IFACE, "up"]):
        r = run(*args)
        if r.returncode != 0:
            print(json.dumps({"setup_error": " ".join(args) + ": " + r.stderr}))
            return
    workdir = tempfile.mkdtemp(prefix="dolv-wifi-net-")
    dnsmasq = None
    try:
        state_dir, page_text = board_that_joins(workdir)

        leases = os.path.join(workdir, "leases")
        dnsmasq = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--port=0",
             "--interface=" + IFACE, "--bind-interfaces", "--dhcp-authoritative",
             "--dhcp-range=192.168.50.100,192.168.50.120,255.255.255.0,1h",
             "--dhcp-leasefile=" + leases, "--pid-file=" + os.path.join(workdir, "pid"),
             "--log-dhcp", "--log-facility=-"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        sim = Simulator(state_dir=state_dir, extra_args=["--wifi-net", "tap:" + IFACE])
        sim._own_state = True
        with sim:
            sim.start()
            # The network around the co-processor, set before the start-up's connect comes
            result["network_set"] = sim.bench("wifi network %s wpa2 200 %s" % (SSID, PSK))
            sim.wait_for(rb"Connected to \"dolv-lab\"", timeout=90)
            # The whole address: its line has ended
            sim.wait_for(rb"IP: \d+\.\d+\.\d+\.\d+\r?\n", timeout=30)
            log = sim.console.decode(errors="replace")
            m = re.findall(r"IP: (\d+\.\d+\.\d+\.\d+)", log)
            address = m[-1] if m else None
            result["logged_address"] = address
            result["connecting_logged"] = "Connecting to \"dolv-lab\"" in log
            result["passphrase_in_log"] = PSK in log
            result["waited_for_lease"] = log.find("Connected to") > log.find("Connecting to")
            with open(leases) as f:
                result["leases"] = [line.split()[2] for line in f if line.strip()]
            result["history"] = sim.bench("wifi history")
            if address:
                ping = run("ping", "-c", "3", "-W", "2", address)
                result["ping"] = ping.returncode == 0
                fetched = os.path.join(workdir, "fetched.html")
                curl = run("curl", "-s", "-o", fetched, "-w", "%{http_code}", "--max-time", "20",
                           "http://%s/index.html" % address)
                result["curl_status"] = curl.stdout
                with open(fetched, "rb") as f:
                    result["curl_page_whole"] = f.read() == page_text
                iperf = run("iperf", "-c", address, "-t", "5", "-f", "k", timeout=40)
                m = re.findall(r"([\d.]+) Kbits/sec", iperf.stdout)
                result["iperf_kbits"] = float(m[-1]) if m else None
                result["iperf_output"] = iperf.stdout + iperf.stderr
            result["bench_state"] = sim.bench("wifi")
    except Exception as e:  # the result says what failed
        result["error"] = repr(e)
    finally:
        if dnsmasq is not None:
            dnsmasq.terminate()
            try:
                out, _ = dnsmasq.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                dnsmasq.kill()
                out, _ = dnsmasq.communicate()
            result["dnsmasq"] = out[-2000:]
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
