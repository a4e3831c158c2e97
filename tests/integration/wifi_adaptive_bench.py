"""Benchmark of "WiFi Adaptive Test": the datagrams a second that the simulated co-processor's
Wi-Fi model carries from the application to the network (the model's figures, not a radio's).
It runs in a network namespace of its own, made with `unshare --user --map-root-user --net`:

    unshare --user --map-root-user --net python3 tests/integration/wifi_adaptive_bench.py [SECONDS]

(DOLV_SIM and DOLV_CARD_ASSETS_MANIFEST name the simulator and the card's files, as for the
tests). The network is the one of debug_wifi_lab.py: the board at 192.168.1.23 on the TAP
device "wl0", the python receiver at 192.168.1.50 port 5000 checking each datagram byte for
byte. The simulator runs in real time. Prints the figures as one JSON object."""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from debug_wifi_lab import LabBoard, Network, Receiver, udp  # noqa: E402


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    case = unittest.TestCase()
    case.scratch = tempfile.mkdtemp(prefix="dolv-wifi-adaptive-bench-")
    result = {"seconds": seconds}
    try:
        with Network(case.scratch):
            receiver = Receiver()
            try:
                with LabBoard(case, time_mode="real") as board:
                    board.start_app("WiFi Adaptive Test", one_step=True)
                    board.wait(r"Worker started")
                    board.until(lambda: receiver.good, lambda n: n >= 100, timeout=60)
                    start, received = time.monotonic(), receiver.good
                    carried = int(udp(board)["udp-datagrams"])
                    rates = []
                    while time.monotonic() - start < seconds:
                        time.sleep(1.0)
                        rates.append(int(udp(board)["udp-rate"]))
                    elapsed = time.monotonic() - start
                    result["received_per_s"] = round((receiver.good - received) / elapsed)
                    result["carried_per_s"] = round(
                        (int(udp(board)["udp-datagrams"]) - carried) / elapsed)
                    result["model_rate_min_max"] = [min(rates), max(rates)]
                    result["payload_mbit_s"] = round(
                        result["received_per_s"] * 977 * 8 / 1e6, 2)
                    result["bad_datagrams"] = len(receiver.bad)
                    board.act("button back click", r"Worker stopped")
            finally:
                receiver.close()
    finally:
        shutil.rmtree(case.scratch, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
