"""The bench's places for clients on the real simulator: a client that sends no command for the
idle time is closed, one that goes away gives its place up at once (also in the middle of its
own `button ... hold`, which goes on to its end unless a `button ... release` ends it), and
`dolv-bench` reports the bench's own answer when it is turned away."""

import os
import socket
import subprocess
import tempfile
import time
import unittest

from simulator import Bench, Simulator

BENCH = os.environ["DOLV_BENCH"]
FULL = "error too many bench clients (at most 8)"


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.settimeout(30)
    return s


def admitted(path):
    """A new client when the bench takes one now (it answers a command), else None (it was
    turned away)."""
    b = Bench(path)
    try:
        if b("help").startswith("ok "):
            return b
    except OSError:
        pass
    b.close()
    return None


def wait_until(condition, timeout, message):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(message)
        time.sleep(0.05)


class SilentClients(unittest.TestCase):
    def test_silent_clients_are_closed_after_the_idle_time(self):
        with Simulator(time_mode="virtual", extra_args=["--bench-idle", "2"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            began = time.monotonic()
            clients = [connect(sim.bench_path) for _ in range(6)]
            trickling = connect(sim.bench_path)  # bytes that never make a line do not count
            answered = Bench(sim.bench_path)     # silent after one answer
            self.assertEqual(answered("switch"), "ok dolv")
            clients += [trickling, answered.sock]
            self.assertIsNone(admitted(sim.bench_path), "all eight places are taken")
            for _ in range(5):
                trickling.sendall(b"h")
                time.sleep(0.3)
            for c in clients:
                data = b""
                while not data.endswith(b"\n"):
                    chunk = c.recv(100)
                    self.assertTrue(chunk, "closed without a word")
                    data += chunk
                self.assertEqual(data, b"error no command for 2 s: the bench closes the connection\n")
                self.assertEqual(c.recv(100), b"", "then closed")
                c.close()
            self.assertGreater(time.monotonic() - began, 1.9)
            # Room again, and the board was never disturbed
            self.assertEqual(sim.bench("switch"), "ok dolv")
            self.assertIsNone(sim.process.poll())

    def test_the_client_program_reconnects_after_an_idle_close(self):
        with Simulator(time_mode="virtual", extra_args=["--bench-idle", "1"]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            p = subprocess.Popen([BENCH, "--state", sim.state_dir], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.stdin.write(b"switch status\n")
            p.stdin.flush()
            time.sleep(2)
            out, err = p.communicate(b"switch\n", timeout=30)
            self.assertEqual(out.decode(), "ok\nok status\n", err)
            self.assertIn("connected again", err.decode())
            self.assertEqual(p.returncode, 0)


class ClientsThatGoAway(unittest.TestCase):
    def setUp(self):
        # Real time: a hold lasts its time on the host's clock.
        self.sim = Simulator(time_mode="real")
        self.sim.start(fresh=True)
        self.sim.wait_for(rb"Startup complete\r\n", timeout=180)  # a new board makes its card first

    def tearDown(self):
        self.sim.cleanup()

    def admitted_within(self, seconds, message):
        deadline = time.monotonic() + seconds
        while True:
            client = admitted(self.sim.bench_path)
            if client is not None:
                return client
            self.assertLess(time.monotonic(), deadline, message)
            time.sleep(0.05)

    def test_a_client_gone_during_its_hold_frees_its_place_at_once(self):
        others = [connect(self.sim.bench_path) for _ in range(7)]
        self.addCleanup(lambda: [c.close() for c in others])
        for how in ("close", "shut down its sending side"):
            with self.subTest(how):
                holder = self.admitted_within(5, "the eighth place is free")
                holder.send_raw(b"button ok hold 600000\n")
                self.assertIsNone(admitted(self.sim.bench_path), "all eight places are taken")
                if how == "close":
                    holder.close()
                else:
                    holder.sock.shutdown(socket.SHUT_WR)
                probe = self.admitted_within(
                    5, "the place is still taken after the client went away")
                self.assertRegex(probe("button ok press"),
                                 r"^error the ok button is being held by a hold command")
                # A release ends the hold; the button is then free
                self.assertEqual(probe("button ok release"), "ok")
                self.assertEqual(probe("button ok click"), "ok")
                if how != "close":
                    # A client that only stopped sending still gets the answer it is owed
                    self.assertEqual(holder.line(), "ok")
                    self.assertEqual(holder.sock.recv(100), b"", "then it is closed")
                    holder.close()
                probe.close()

    def test_a_release_ends_a_hold_and_the_hold_answers(self):
        holder = Bench(self.sim.bench_path)
        holder.send_raw(b"button back hold 600000\n")
        other = Bench(self.sim.bench_path)
        # A click goes through until the hold has begun, then the button refuses it
        wait_until(lambda: other("button back click") != "ok", 10, "the hold never began")
        self.assertEqual(other("button back click"),
                         "error the back button is being held by a hold command (a release ends it)")
        self.assertEqual(other("button back release"), "ok")
        self.assertEqual(holder.line(), "ok")
        self.assertEqual(holder("button back click"), "ok")
        self.assertEqual(other("button back release"), "error the back button is not held")
        holder.close()
        other.close()


class TheClientProgramWhenTheBenchIsFull(unittest.TestCase):
    def test_it_prints_the_bench_s_refusal(self):
        fd, port_file = tempfile.mkstemp(prefix="dolv-bench-port-")
        os.close(fd)
        os.unlink(port_file)
        with Simulator(time_mode="virtual",
                       extra_args=["--bench-tcp", "0,file=" + port_file]) as sim:
            sim.start(fresh=True)
            sim.wait_for(rb"Startup complete\r\n", timeout=60)
            with open(port_file) as f:
                port = f.read().strip()
            os.unlink(port_file)
            clients = [connect(sim.bench_path) for _ in range(8)]
            for where in (["--state", sim.state_dir], ["--tcp", port]):
                for _ in range(10):
                    r = subprocess.run([BENCH] + where + ["help"], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=30)
                    self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()),
                                     (1, FULL + "\n", ""), where)
            for c in clients:
                c.close()


if __name__ == "__main__":
    unittest.main()
