"""Benchmark: what an idle simulated board costs the host.

Starts `dolv-sim` on a new board, waits for "Startup complete" and a settling time, then reads
from /proc, over a window, the processor time (schedstat) and the wake-ups (voluntary context
switches) of the simulator and of its firmware process, all their threads together; beside it an
empty `sleep` process is measured over the same window as the floor. Prints a Markdown table.

    idle_bench.py [--seconds N] [--time real|virtual]... (default 30 s, real then virtual)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulator import Simulator  # noqa: E402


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


def run(time_mode, seconds, settle):
    state = tempfile.mkdtemp(prefix="dolv-idle-bench-")
    floor = subprocess.Popen(["sleep", str(int(seconds + settle + 120))])
    try:
        with Simulator(state_dir=state, time_mode=time_mode, console="stdout") as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=120)
            time.sleep(settle)
            (board, rest) = measure([sim.process.pid, floor.pid], seconds)
            if sim.process.poll() is not None:
                raise RuntimeError("the simulator ended during the measurement")
            sim.stop()
        return board, rest
    finally:
        floor.kill()
        floor.wait()
        shutil.rmtree(state, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--time", action="append", choices=["real", "virtual"])
    args = parser.parse_args()
    modes = args.time or ["real", "virtual"]
    print("| idle, %g s after start-up | processor | wake-ups | involuntary switches |"
          % args.seconds)
    print("|---|---|---|---|")
    for mode in modes:
        board, rest = run(mode, args.seconds, args.settle)
        print("| `dolv-sim`, %s time | %.3f %% of a core | %.1f/s | %.1f/s |"
              % (mode, board[0], board[1], board[2]))
        print("| `sleep` beside it (the floor) | %.3f %% of a core | %.1f/s | %.1f/s |"
              % (rest[0], rest[1], rest[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
