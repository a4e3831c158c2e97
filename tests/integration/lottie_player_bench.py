"""Benchmark: the Lottie player on the front display.

Starts `dolv-sim` on a new board in real time with its TCP command line forwarded to 127.0.0.1,
opens "Lottie Player" with the loader (`loader open`, the card's wave.json: 72 x 16, 30 frames
a second) and waits for it to settle. Then, over a window:

- the frames the front matrix took (the first driver chip's count of frame memories swapped,
  `matrix chips` on the bench), a second;
- the processor shares of the threads from the firmware's own `top` (the kernel's run-time
  counters over the window, the emulated core's cycle counter): the Lottie service's thread
  "LottieSrv", the GUI, the front display service and the player itself.

The same window is measured first with the settings application at rest (no Lottie playing),
then with the player. Prints a Markdown table.

    lottie_player_bench.py [--seconds N] [--settle N]     (default 10 s and 3 s)
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tcp_shell import TcpShell, plain, tcp_shell_simulator  # noqa: E402

THREADS = ("LottieSrv", "Gui", "FrontDisplaySrv", "Lottie Player")


def matrix_frames(sim):
    answer = sim.bench("matrix chips")
    if answer != "ok 9 lines":
        raise RuntimeError("the bench answered " + answer)
    return int(re.search(r"frames (\d+)", sim._bench.block[0]).group(1))


def shares(shell, seconds):
    """{thread name: %CPU} over a window of `seconds`: the second screen of `top`."""
    start = len(shell.received)
    shell.send("top %d\r" % int(seconds * 1000))
    screen = re.compile(rb"Threads: .*?\x1b\[0J", re.S)
    shell.read_until(screen, timeout=seconds + 30, start=start)
    first = screen.search(shell.received, start).end()
    shell.read_until(screen, timeout=seconds + 30, start=first)
    text = plain(shell.received[first:]).decode(errors="replace")
    shell.send(b"\x03")
    found = {}
    for line in text.splitlines():
        for name in THREADS:
            # AppID (17 wide), the name (20 wide), then the state ... %CPU last
            if line[18:38].rstrip() == name:
                found[name] = float(line.split()[-1])
    return found


def window(sim, shell, seconds):
    frames0, t0 = matrix_frames(sim), time.monotonic()
    cpu = shares(shell, seconds)
    rate = (matrix_frames(sim) - frames0) / (time.monotonic() - t0)
    return rate, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=3.0)
    args = parser.parse_args()
    rows = []
    with tcp_shell_simulator() as (sim, port):
        with TcpShell.session("127.0.0.1", port) as shell:
            if sim.bench("switch settings") != "ok":
                raise RuntimeError("the switch did not move")
            sim.wait_for(rb"Starting Settings\r\n", timeout=60)
            time.sleep(args.settle)
            rows.append(("settings application at rest",) + window(sim, shell, args.seconds))
            shell.run('loader open "Lottie Player"')
            sim.wait_for(rb"Starting Lottie Player\r\n", timeout=60)
            time.sleep(args.settle)
            rows.append(("Lottie Player, wave.json",) + window(sim, shell, args.seconds))
        if sim.process.poll() is not None:
            raise RuntimeError("the simulator ended during the measurement")
    print("| %g s, real time | front frames a second | %s |" %
          (args.seconds, " | ".join('"%s"' % name for name in THREADS)))
    print("|---|---|" + "---|" * len(THREADS))
    for name, rate, cpu in rows:
        print("| %s | %.1f | %s |" % (name, rate, " | ".join(
            "%.1f %%" % cpu[t] if t in cpu else "-" for t in THREADS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
