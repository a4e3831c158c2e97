"""Benchmark: what an idle simulated board costs the host.

Starts `dolv-sim` on a new board, waits for "Startup complete", moves the mode switch to the
position measured and waits for its application and a settling time (12 s by default: the
emulated core counts the board at rest ten seconds after the last outside input). `dolv`, where a new board
starts, shows the interval timer's start screen and `status` the custom status screen (both
animate without end); `off` the power-off screen, which plays its animation on the front once
and puts the back display to sleep, and then stands still; `apps` and `settings` their start
pages, whose title card waves 1 s after the start and every 5 s after that; `settings-main` is
the settings position with Ok clicked once: the settings menu, which stands still on both
displays. Then:

- in real time it reads from /proc, over a window, the processor time (schedstat) and the
  wake-ups (voluntary context switches) of the simulator and of its firmware process, all their
  threads together; beside it an empty `sleep` process is measured over the same window as the
  floor;
- in virtual time it measures the host time that a span of the board's own time takes (the bench
  holds the Back button, which the screens at rest leave alone, for that long; the command
  answers once the board's clock has run it), given as host seconds per board hour.

Prints a Markdown table.

    idle_bench.py [--seconds N] [--settle S] [--board-minutes M] [--time real|virtual]...
                  [--position dolv|status|off|apps|settings|settings-main]...
                  (default 30 s, 12 s, 10 min, both times, positions dolv, status and off)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulator import Bench, Simulator  # noqa: E402

# The log line of each position's application once it runs
SHOWN = {
    "dolv": rb"\[Dolv\] [^\r\n]*Loading default settings",
    "status": rb"\[Loader\] [^\r\n]*Starting Custom",
    "off": rb"\[Loader\] [^\r\n]*Starting Software Power Off",
    "apps": rb"\[Loader\] [^\r\n]*Starting AppsMenu",
    "settings": rb"\[Loader\] [^\r\n]*Starting Settings",
}

# Positions reached from a switch position by bench commands once its application runs and the
# settling time has passed (each command followed by the settling time again)
STEPS = {
    "settings-main": ("settings", ["button ok click"]),
}

POSITIONS = ["dolv", "status", "off", "apps", "settings", "settings-main"]


def descendants(pid):
    """The process and every process below it."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def sample(pid):
    """(processor nanoseconds, voluntary switches, involuntary switches) of the process tree."""
    cpu = voluntary = involuntary = 0
    for p in descendants(pid):
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            base = "/proc/%d/task/%s/" % (p, t)
            try:
                with open(base + "schedstat") as f:
                    cpu += int(f.read().split()[0])
                with open(base + "status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            voluntary += int(line.split()[1])
                        elif line.startswith("nonvoluntary_ctxt_switches:"):
                            involuntary += int(line.split()[1])
            except OSError:
                pass
    return cpu, voluntary, involuntary


def measure(pids, seconds):
    before = [sample(p) for p in pids]
    t0 = time.monotonic()
    time.sleep(seconds)
    after = [sample(p) for p in pids]
    span = time.monotonic() - t0
    return [((a[0] - b[0]) / 1e9 / span * 100, (a[1] - b[1]) / span, (a[2] - b[2]) / span)
            for a, b in zip(after, before)]


def board_span(sim, minutes):
    """Host seconds and host processor seconds that `minutes` of the board's time take."""
    bench = Bench(sim.bench_path, timeout=600)
    try:
        cpu0 = sample(sim.process.pid)[0]
        t0 = time.monotonic()
        left = minutes * 60000
        while left > 0:
            hold = min(left, 600000)
            answer = bench("button back hold %d" % hold)
            if answer != "ok":
                raise RuntimeError("the bench answered " + answer)
            left -= hold
        return time.monotonic() - t0, (sample(sim.process.pid)[0] - cpu0) / 1e9
    finally:
        bench.close()


def run(time_mode, position, args):
    state = tempfile.mkdtemp(prefix="dolv-idle-bench-")
    floor = subprocess.Popen(["sleep", str(int(args.seconds + args.settle + 120))])
    try:
        with Simulator(state_dir=state, time_mode=time_mode, console="stdout") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=120)
            sim.wait_for(SHOWN["dolv"], timeout=120)
            switch, commands = STEPS.get(position, (position, []))
            if switch != "dolv":
                if sim.bench("switch " + switch) != "ok":
                    raise RuntimeError("the switch did not move")
                sim.wait_for(SHOWN[switch], timeout=120)
            time.sleep(args.settle)
            for command in commands:
                if sim.bench(command) != "ok":
                    raise RuntimeError("the bench did not take " + command)
                time.sleep(args.settle)
            if time_mode == "real":
                result = measure([sim.process.pid, floor.pid], args.seconds)
            else:
                result = board_span(sim, args.board_minutes)
            if sim.process.poll() is not None:
                raise RuntimeError("the simulator ended during the measurement")
            sim.stop()
        return result
    finally:
        floor.kill()
        floor.wait()
        shutil.rmtree(state, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    # The board is at rest ten seconds after the last outside input (the bench's last command)
    parser.add_argument("--settle", type=float, default=12.0)
    parser.add_argument("--board-minutes", type=int, default=10)
    parser.add_argument("--time", action="append", choices=["real", "virtual"])
    parser.add_argument("--position", action="append", choices=POSITIONS)
    args = parser.parse_args()
    modes = args.time or ["real", "virtual"]
    positions = args.position or ["dolv", "status", "off"]
    if "real" in modes:
        print("| idle, %g s after start-up | processor | wake-ups | involuntary switches |"
              % args.seconds)
        print("|---|---|---|---|")
        for position in positions:
            board, rest = run("real", position, args)
            print("| `dolv-sim`, real time, switch at %s | %.3f %% of a core | %.1f/s | %.1f/s |"
                  % (position, board[0], board[1], board[2]))
            print("| `sleep` beside it (the floor) | %.3f %% of a core | %.1f/s | %.1f/s |"
                  % (rest[0], rest[1], rest[2]))
    if "virtual" in modes:
        if "real" in modes:
            print()
        print("| virtual time, %d min of the board's time | host time per board hour "
              "| host processor per board hour |" % args.board_minutes)
        print("|---|---|---|")
        for position in positions:
            wall, cpu = run("virtual", position, args)
            scale = 60.0 / args.board_minutes
            print("| `dolv-sim`, switch at %s | %.1f s | %.1f s |"
                  % (position, wall * scale, cpu * scale))
    return 0


if __name__ == "__main__":
    sys.exit(main())
