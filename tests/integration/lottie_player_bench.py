"""Benchmark: the Lottie player on the front display.

Starts `dolv-sim` on a new board in real time with its TCP command line forwarded to 127.0.0.1,
opens "Lottie Player" with the loader (`loader open`, the card's wave.json: 72 x 16, 30 frames
a second) and waits for it to settle. Then, over a window of `top`:

- the frames the front matrix took (the first driver chip's count of frame memories swapped,
  `matrix chips` on the bench), a second of the host's clock;
- the processor shares of the threads from the firmware's own `top` (the kernel's run-time
  counters over the window, the emulated core's cycle counter): the Lottie service's thread
  "LottieSrv", the GUI, the front display service and the player itself;
- the board's own seconds over the window (`uptime` before and after, to the second), a second
  of the host's clock.

Windows: the settings application at rest (no Lottie playing), the player left alone, and the
player while a second bench client reads the matrix as text back to back (outside input, which
keeps the emulated core awake). Prints a Markdown table.

    lottie_player_bench.py [--seconds N] [--settle N]     (default 10 s and 3 s)
"""

import argparse
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tcp_shell import TcpShell, plain, tcp_shell_simulator  # noqa: E402

THREADS = ("LottieSrv", "Gui", "FrontDisplaySrv", "Lottie Player")


def matrix_frames(sim):
    """The first driver chip's frames so far (a connection of its own: a window may outlast the
    bench's limit for a silent client)."""
    bench = sim.bench()
    try:
        answer = bench("matrix chips")
        if answer != "ok 9 lines":
            raise RuntimeError("the bench answered " + answer)
        return int(re.search(r"frames (\d+)", bench.block[0]).group(1))
    finally:
        bench.close()


def uptime(shell):
    m = re.search(rb"(\d+)d (\d+)h (\d+)m (\d+)s", shell.run("uptime"))
    d, h, mn, s = map(int, m.groups())
    return ((d * 24 + h) * 60 + mn) * 60 + s


def shares(shell, seconds):
    """{thread name: %CPU} over a window of `seconds`: the second screen of `top`."""
    start = len(shell.received)
    shell.send("top %d\r" % int(seconds * 1000))
    screen = re.compile(rb"Threads: .*?\x1b\[0J", re.S)
    # The window is the board's: where the board's clock runs slower it lasts longer here
    shell.read_until(screen, timeout=10 * seconds + 30, start=start)
    first = screen.search(shell.received, start).end()
    shell.read_until(screen, timeout=10 * seconds + 30, start=first)
    text = plain(shell.received[first:]).decode(errors="replace")
    shell.send(b"\x03")
    shell.read_until(b">: ", timeout=30, start=first)
    found = {}
    for line in text.splitlines():
        for name in THREADS:
            # AppID (17 wide), the name (20 wide), then the state ... %CPU last
            if line[18:38].rstrip() == name:
                found[name] = float(line.split()[-1])
    return found


def reader(sim, stop):
    """Reads the matrix as text back to back until `stop` is set."""
    bench = sim.bench()
    try:
        while not stop.is_set():
            if bench("matrix text") != "ok 16 lines":
                raise RuntimeError("the bench did not read the matrix")
    finally:
        bench.close()


def window(sim, shell, seconds, watched):
    stop = threading.Event()
    watch = threading.Thread(target=reader, args=(sim, stop)) if watched else None
    if watch:
        watch.start()
    try:
        frames0, up0, t0 = matrix_frames(sim), uptime(shell), time.monotonic()
        cpu = shares(shell, seconds)
        frames1, up1, t1 = matrix_frames(sim), uptime(shell), time.monotonic()
    finally:
        stop.set()
        if watch:
            watch.join()
    return (frames1 - frames0) / (t1 - t0), (up1 - up0) / (t1 - t0), cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=3.0)
    args = parser.parse_args()
    rows = []
    with tcp_shell_simulator() as (sim, port):
        with TcpShell.session("127.0.0.1", port) as shell:
            bench = sim.bench()
            if bench("switch settings") != "ok":
                raise RuntimeError("the switch did not move")
            bench.close()
            sim.wait_for(rb"Starting Settings\r\n", timeout=60)
            time.sleep(args.settle)
            rows.append(("settings application at rest",) +
                        window(sim, shell, args.seconds, False))
            shell.run('loader open "Lottie Player"')
            sim.wait_for(rb"Starting Lottie Player\r\n", timeout=60)
            time.sleep(args.settle)
            rows.append(("Lottie Player, left alone",) + window(sim, shell, args.seconds, False))
            rows.append(("Lottie Player, the matrix read back to back",) +
                        window(sim, shell, args.seconds, True))
        if sim.process.poll() is not None:
            raise RuntimeError("the simulator ended during the measurement")
    print("| %g s of `top`, real time | front frames a second | board seconds a second | %s |" %
          (args.seconds, " | ".join('"%s"' % name for name in THREADS)))
    print("|---|---|---|" + "---|" * len(THREADS))
    for name, rate, board, cpu in rows:
        print("| %s | %.1f | %.2f | %s |" % (name, rate, board, " | ".join(
            "%.1f %%" % cpu[t] if t in cpu else "-" for t in THREADS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
