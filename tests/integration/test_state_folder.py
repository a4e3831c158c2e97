"""The state folder as a user meets it, against the real simulator: only its own folders are
cleared or written, damaged state files stop it with a message (or are kept aside when asked),
one simulator at a time runs on a folder, the firmware process ends with its supervisor, and the
board's clock runs on across a restart by the time that passed."""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SIM = os.environ["DOLV_SIM"]
MARKER = "dolv-state-folder"
STARTED = rb"Startup complete\r\n"


def run_sim(args, until=STARTED, timeout=60, prefix=(), cwd=None):
    """Runs the simulator with its console on standard output until `until` shows on its
    output or its messages (then stops it with SIGTERM), or until it ends by itself. Returns
    (exit status, console, messages as text)."""
    p = subprocess.Popen(list(prefix) + [SIM, "--console", "stdout", "--time", "virtual"] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    out_fd, err_fd = p.stdout.fileno(), p.stderr.fileno()
    got = {out_fd: b"", err_fd: b""}
    deadline = time.monotonic() + timeout
    while p.poll() is None:
        if until and any(re.search(until, v) for v in got.values()):
            p.send_signal(signal.SIGTERM)
            break
        if time.monotonic() > deadline:
            p.kill()
            p.communicate()
            raise AssertionError("the simulator neither showed %r nor ended:\n%s" % (until, got))
        ready, _, _ = select.select(list(got), [], [], 0.1)
        for fd in ready:
            got[fd] += os.read(fd, 65536)
    rest, err = p.communicate(timeout=30)
    return p.returncode, got[out_fd] + rest, (got[err_fd] + err).decode(errors="replace")


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


def saved_clock(state):
    """(calendar ns, host realtime ns) of the backup domain's state file."""
    fields = {}
    with open(os.path.join(state, "backup_domain")) as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            fields[key] = value
    return int(fields["calendar"].split()[0]), int(fields["host_realtime_ns"])


class Base(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="dolv-state-test-")
        os.chmod(self.base, 0o755)

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def write(self, name, data=b"keep me\n"):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class UnsafePaths(Base):
    """Each case: a folder laid out on disk, the simulator's options, and what must hold after
    (the exit status and message, and that nothing that is not the simulator's own changed)."""

    def test_the_simulator_touches_only_what_is_its_own(self):
        root = os.geteuid() == 0

        def other_files(t):
            t.write("home/notes.txt")
            return ["--state", t.path("home"), "--fresh"]

        def other_files_check(t, code, err):
            t.assertEqual(t.read(t.path("home/notes.txt")), b"keep me\n")
            t.assertFalse(os.path.exists(t.path("home", MARKER)))

        def quoted(t):
            # A state folder whose name would run commands if it ever reached a shell.
            t.odd_name = "it's $(touch pwned1) `touch pwned2`; touch pwned3 '"
            t.write(os.path.join(t.odd_name, MARKER))
            t.write(os.path.join(t.odd_name, "old"))
            return ["--state", t.path(t.odd_name), "--fresh"]

        def quoted_check(t, code, err):
            t.assertEqual(sorted(os.listdir(t.base)), [t.odd_name], "no command ran")
            t.assertTrue(os.path.exists(t.path(t.odd_name, MARKER)))
            t.assertFalse(os.path.exists(t.path(t.odd_name, "old")), "--fresh cleared the folder")
            t.assertTrue(os.path.exists(t.path(t.odd_name, "backup_domain")))

        def links_inside(t):
            t.write("state/" + MARKER)
            outside = t.write("outside/precious")
            os.symlink(outside, t.path("state/file-link"))
            os.symlink(t.path("outside"), t.path("state/folder-link"))
            t.write("state/sub/deep/file")
            return ["--state", t.path("state"), "--fresh"]

        def links_inside_check(t, code, err):
            t.assertEqual(t.read(t.path("outside/precious")), b"keep me\n")
            t.assertEqual(sorted(os.listdir(t.path("state"))),
                          sorted(["backup_domain", "card.img", MARKER, "flash", "power_world"]))

        def regular_file(t):
            t.write("state")
            return ["--state", t.path("state")]

        def regular_file_check(t, code, err):
            t.assertEqual(t.read(t.path("state")), b"keep me\n")

        def read_only(t):
            os.mkdir(t.path("ro"), 0o555)
            os.chmod(t.path("ro"), 0o555)
            return ["--state", t.path("ro")]

        def pty_over_file(t):
            t.write("link")
            return ["--console", "pty:" + t.path("link")]

        def pty_over_file_check(t, code, err):
            t.assertEqual(t.read(t.path("link")), b"keep me\n")

        def pty_over_foreign_link(t):
            target = t.write("target")
            os.symlink(target, t.path("link"))
            return ["--console", "pty:" + t.path("link")]

        def pty_over_foreign_link_check(t, code, err):
            t.assertEqual(os.readlink(t.path("link")), t.path("target"))
            t.assertEqual(t.read(t.path("target")), b"keep me\n")

        def pty_stale(t):
            os.symlink("/dev/pts/99999", t.path("link"))
            return ["--console", "pty:" + t.path("link")]

        def pty_check_removed(t, code, err):
            t.assertFalse(os.path.lexists(t.path("link")), "its link is removed at the end")
            t.assertRegex(err, r"dolv-sim: console \(USART6\) on /dev/pts/\d+, linked from ")

        def pty_new(t):
            return ["--console", "pty:" + t.path("link")]

        cases = [
            # name, set-up, exit status, message, check
            ("--fresh on a folder of other files", other_files, 1,
             r"home is not a state folder", other_files_check),
            ("--fresh on a name with quotes", quoted, 0, None, quoted_check),
            ("--fresh on links to outside files", links_inside, 0, None, links_inside_check),
            ("a regular file as the state folder", regular_file, 1, r"state is not a folder",
             regular_file_check),
            ("a missing parent folder", lambda t: ["--state", t.path("no/such/state")], 1,
             r"cannot create the state folder .*no/such/state: its parent folder does not exist",
             lambda t, code, err: t.assertFalse(os.path.exists(t.path("no")))),
            ("a read-only folder", read_only, 1,
             r"cannot write the state folder .*ro: Permission denied",
             lambda t, code, err: t.assertEqual(os.listdir(t.path("ro")), [])),
            ("a pty link over a file", pty_over_file, 1, r"not this simulator's link",
             pty_over_file_check),
            ("a pty link over another link", pty_over_foreign_link, 1,
             r"not this simulator's link", pty_over_foreign_link_check),
            ("a pty link left by an earlier run", pty_stale, 0, None, pty_check_removed),
            ("a new pty link", pty_new, 0, None, pty_check_removed),
        ]
        for name, setup, status, message, check in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                args = setup(self)
                if "--state" not in args:
                    args = ["--state", self.path("state")] + args
                prefix = ()
                if name == "a read-only folder" and root:
                    # Root writes anywhere: run this case as an ordinary user.
                    prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
                until = rb"linked from" if "pty:" in args[-1] else STARTED
                code, out, err = run_sim(args, until=until,
                                         prefix=prefix, cwd=self.base)
                self.assertEqual(code, status, err)
                if message:
                    self.assertRegex(err, r"^dolv-sim: .*" + message, err)
                    self.assertNotIn("Startup complete", out.decode(errors="replace"))
                check(self, code, err)


class DamagedStateFiles(Base):
    @classmethod
    def setUpClass(cls):
        state = tempfile.mkdtemp(prefix="dolv-state-good-")
        try:
            code, _, err = run_sim(["--state", state])
            assert code == 0, err
            with open(os.path.join(state, "backup_domain"), "rb") as f:
                cls.good = f.read()
        finally:
            shutil.rmtree(state)

    def damaged_cases(self):
        good = self.good
        lines = good.split(b"\n")

        def replace(prefix, new):
            return b"\n".join(new if l.startswith(prefix) else l for l in lines)

        bkpsram = next(l for l in lines if l.startswith(b"bkpsram "))
        return [
            ("empty", b"", r"it is empty"),
            ("random bytes", bytes(range(256)) * 4 + b"\n", r"line 1 holds a byte that is not text"),
            ("cut short", good[: len(good) // 2], r"it is cut short"),
            ("cut at the end of a line", b"\n".join(lines[:3]) + b"\n",
             r"it lacks the line "),
            ("bkpsram zz", replace(b"bkpsram ", b"bkpsram zz" + bkpsram[10:]),
             r"line 18: bkpsram holds \"z\", not a lower-case hex digit"),
            ("bkpsram too short", replace(b"bkpsram ", bkpsram[:-2]), r"line 18: bkpsram takes 4096 hex"),
            ("weekday 9", re.sub(rb"calendar (\d+) \d+ ", rb"calendar \1 9 ", good),
             r"line 4: calendar takes"),
            ("a calendar after 2099", re.sub(rb"calendar \d+ ", b"calendar 3155760000000000000 ",
                                            good), r"line 4: calendar takes"),
            ("bdcr beyond 32 bits", replace(b"bdcr ", b"bdcr 4294967296"),
             r"line 3: bdcr takes one 32-bit number"),
            ("bdcr zz", replace(b"bdcr ", b"bdcr zz"), r"line 3: bdcr takes one 32-bit number"),
            ("a register that is not kept", good + b"rtc 4 0\n",
             r"line 19: no rtc register is kept at offset 4"),
            ("a second bdcr", good + b"bdcr 0\n", r"line 19: a second bdcr"),
            ("an unknown item", good + b"flux 1\n", r"line 19: unknown item \"flux\""),
            ("another file", b"hello\n", r"it is not a backup-domain state file"),
            ("another version", replace(b"dolv-backup-domain", b"dolv-backup-domain 2"),
             r"its version 2 is not known"),
        ]

    def test_a_damaged_file_stops_the_simulator_with_its_name_and_is_left_as_it_was(self):
        for name, data, reason in self.damaged_cases():
            with self.subTest(name):
                shutil.rmtree(self.path("state"), ignore_errors=True)
                self.write("state/" + MARKER)
                path = self.write("state/backup_domain", data)
                code, out, err = run_sim(["--state", self.path("state")])
                self.assertEqual(code, 1, err)
                self.assertRegex(err, r"^dolv-sim: " + re.escape(path) + r" is damaged: " + reason)
                self.assertIn("--set-aside-damaged", err)
                self.assertNotIn("Startup complete", out.decode(errors="replace"))
                self.assertEqual(self.read(path), data, "the file is not overwritten")
                self.assertEqual(sorted(os.listdir(self.path("state"))), ["backup_domain", MARKER])

    def test_set_aside_keeps_the_damaged_file_under_a_new_name_and_starts_fresh(self):
        self.write("state/" + MARKER)
        path = self.write("state/backup_domain", b"bkpsram zz\n")
        earlier = self.write("state/backup_domain.damaged", b"an earlier one\n")
        code, out, err = run_sim(["--state", self.path("state"), "--set-aside-damaged"])
        self.assertEqual(code, 0, err)
        self.assertIn("Startup complete", out.decode(errors="replace"))
        self.assertRegex(err, r"is damaged: .*; kept aside as .*backup_domain\.damaged\.1")
        self.assertEqual(self.read(earlier), b"an earlier one\n", "never replaced")
        self.assertEqual(self.read(path + ".damaged.1"), b"bkpsram zz\n")
        self.assertTrue(self.read(path).startswith(b"dolv-backup-domain 1\n"))
        # The fresh file is a good one: the next start takes it.
        code, out, err = run_sim(["--state", self.path("state")])
        self.assertEqual(code, 0, err)


class OneBoardOneSimulator(Base):
    def start(self, state):
        p = subprocess.Popen([SIM, "--state", state, "--console", "stdout", "--time", "virtual"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = b""
        deadline = time.monotonic() + 60
        while not re.search(STARTED, out):
            self.assertLess(time.monotonic(), deadline, out)
            if p.poll() is not None:
                self.fail("the simulator ended: " + p.stderr.read().decode(errors="replace"))
            ready, _, _ = select.select([p.stdout], [], [], 0.1)
            if ready:
                out += os.read(p.stdout.fileno(), 65536)
        return p

    def test_a_second_simulator_on_the_folder_is_refused(self):
        first = self.start(self.path("state"))
        try:
            code, out, err = run_sim(["--state", self.path("state")])
            self.assertEqual(code, 1, err)
            self.assertRegex(err, r"^dolv-sim: the state folder .*state is in use by another "
                                  r"simulator")
            self.assertIsNone(first.poll(), "the first one runs on")
        finally:
            first.send_signal(signal.SIGTERM)
            self.assertEqual(first.wait(timeout=20), 0)
            first.stdout.close()
            first.stderr.close()

    def test_the_firmware_process_ends_with_a_killed_supervisor(self):
        first = self.start(self.path("state"))
        firmware = children(first.pid)
        self.assertEqual(len(firmware), 1)
        first.kill()
        first.wait()
        first.stdout.close()
        first.stderr.close()
        deadline = time.monotonic() + 20
        while alive(firmware[0]):
            self.assertLess(time.monotonic(), deadline, "the firmware process runs on")
            time.sleep(0.05)
        # Nothing holds the folder any more.
        code, _, err = run_sim(["--state", self.path("state")])
        self.assertEqual(code, 0, err)


class ClockAcrossARestart(Base):
    def test_the_calendar_advances_by_the_time_that_passed_to_the_second(self):
        state = self.path("state")
        code, _, err = run_sim(["--state", state, "--time", "real"])
        self.assertEqual(code, 0, err)
        cal1, host1 = saved_clock(state)
        time.sleep(1.5)
        code, _, err = run_sim(["--state", state, "--time", "real"])
        self.assertEqual(code, 0, err)
        cal2, host2 = saved_clock(state)
        self.assertGreater(host2 - host1, 1_500_000_000)
        # Each start, the firmware's calendar set-up enters the RTC's initialisation mode, which
        # restarts the prescalers and drops the fraction of the second (as on the chip): the
        # calendar is the time that passed, less at most that fraction.
        behind = cal1 + (host2 - host1) - cal2
        self.assertTrue(-50_000_000 < behind < 1_050_000_000,
                        "calendar moved %.3f s while %.3f s passed" % ((cal2 - cal1) / 1e9,
                                                                       (host2 - host1) / 1e9))

if __name__ == "__main__":
    unittest.main()
