"""The Wi-Fi lab applications ("WiFi Adaptive Test", "HTTPS Test") on the real simulator (see
debug_board.py), in a network namespace of their own: test_debug_wifi_adaptive.py and
test_debug_https.py run these cases there (namespace_peer.run_tests_in_namespace); they skip
anywhere else. The co-processor's Wi-Fi is bridged to a TAP device "wl0" holding 192.168.1.1
(dnsmasq: DHCP, with the board's hardware address leased 192.168.1.23, and DNS, naming the
build's HTTPS test site 192.168.1.1) and 192.168.1.50 (a python UDP receiver on port 5000). The
HTTPS test site is `openssl s_server` with a certificate of the test's own CA, or a server that
accepts and never answers. Nothing leaves the namespace."""

import datetime
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from debug_board import RETURNED, STARTED, DebugAppsTest, DebugBoard
from fetch_peer import make_certificates, wait_listening
from namespace_peer import tap_up

IFACE = "wl0"
HOST = "192.168.1.1"
TARGET = "192.168.1.50"
DEVICE = "192.168.1.23"
HW_ADDRESS = "02:57:4c:00:00:01"  # the co-processor model's
PORT = 5000
SSID = "dolv-lab"
PSK = "lab-passphrase"
SETTINGS = ('{"version": 0, "credentials": {"ssid": "%s", "psk": "%s", "security": "WPA2"}, '
            '"ip": {"type": "v4", "mgmt": "dhcp"}}' % (SSID, PSK)).encode()
CA_PATH = "/ext/apps_assets/ca/cacert.pem"
PAYLOAD = bytes(i % 255 for i in range(977))


def own_network_namespace():
    """Whether this process runs in a network namespace of its own, as
    `unshare --user --map-root-user --net` makes it (run_tests_in_namespace): set up by that
    runner, and a new namespace's only interface the loopback. The cases bring up TAP devices and
    private addresses, which never go on the machine's own network."""
    if os.environ.get("DOLV_IN_NAMESPACE") != "1":
        return False
    try:
        return [name for _, name in socket.if_nameindex()] == ["lo"]
    except OSError:
        return False


IN_NAMESPACE = own_network_namespace()


def test_site():
    """The build's HTTPS test site (DOLV_HTTPS_TEST_URL of the simulator's build folder)."""
    build = os.path.dirname(os.environ["DOLV_SIM"])
    while build != "/" and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        build = os.path.dirname(build)
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        url = re.search(r"^DOLV_HTTPS_TEST_URL:STRING=(.*)$", f.read(), re.M).group(1)
    return urllib.parse.urlsplit(url)


class Network:
    """The TAP device with both addresses and dnsmasq, for a test class."""

    def __init__(self, workdir, names=()):
        self.workdir, self.names, self.dnsmasq = workdir, names, None

    def __enter__(self):
        error = tap_up(IFACE, HOST + "/24")
        if error is None:
            r = subprocess.run(["ip", "addr", "add", TARGET + "/24", "dev", IFACE],
                               capture_output=True, text=True, timeout=30)
            error = None if r.returncode == 0 else r.stderr
        if error is not None:
            raise AssertionError(error)
        self.dnsmasq = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--no-resolv",
             "--no-hosts", "--interface=" + IFACE, "--bind-interfaces", "--dhcp-authoritative",
             "--dhcp-range=192.168.1.100,192.168.1.120,255.255.255.0,1h",
             "--dhcp-host=%s,%s" % (HW_ADDRESS, DEVICE),
             "--dhcp-option=option:dns-server," + HOST,
             "--dhcp-leasefile=" + os.path.join(self.workdir, "leases"),
             "--pid-file=" + os.path.join(self.workdir, "dnsmasq.pid")] +
            ["--address=/%s/%s" % (name, HOST) for name in self.names],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        self.dnsmasq.terminate()
        self.dnsmasq.wait(10)


class LabBoard(DebugBoard):
    """A board whose Wi-Fi is bridged to the TAP device; with `joins` the network of its card's
    Wi-Fi settings is around the co-processor before the start-up connects."""

    def __init__(self, test, files=(), without=(), joins=True, time_mode="virtual"):
        self.joins = joins
        super().__init__(test, ((("/ext/apps_data/wifi/settings.json", SETTINGS),) +
                                tuple(files)), without, time_mode=time_mode,
                         extra_args=["--wifi-net", "tap:" + IFACE])

    def __enter__(self):
        self.sim.__enter__()
        self.boot()
        return self

    def boot(self):
        self.sim.start()
        if self.joins:
            self.test.assertEqual(self.bench("wifi network %s wpa2 200 %s" % (SSID, PSK)), "ok")
        self.sim.wait_for(rb"Startup complete", timeout=120)
        if self.joins:
            self.wait(r"\[I\]\[WifiSrv\] IP: %s\r\n" % re.escape(DEVICE), timeout=90)
        self.open()

    def renew(self, files=(), without=()):
        """Stops the board, gives it a new card (its Wi-Fi settings, the build's files but those
        under `without`, and `files`) and starts it again."""
        self.test.assertEqual(self.sim.stop(), 0)
        self.write_card((("/ext/apps_data/wifi/settings.json", SETTINGS),) + tuple(files),
                        without)
        self.sim.console = b""
        self.sim._bench = None
        self.boot()

    def run_app(self, name):
        """Starts `name`; returns the log's length at its start and the start's tick (what
        follows is the application's: the settings application returned before)."""
        since = self.mark()
        self.start_app(name, one_step=True)
        tick = re.search(r"(\d+) \[I\]\[Loader\] Starting %s\r\n" % re.escape(name),
                         self.text(since))
        return since + tick.end(), int(tick.group(1))

    def returned_tick(self, since):
        """The tick at which the application started after `since` returned."""
        self.ended(since)
        return int(re.search(r"(\d+) " + RETURNED, self.text(since)).group(1))


class Receiver:
    """The UDP receiver at TARGET:PORT: each datagram checked byte for byte."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((TARGET, PORT))
        self.sock.settimeout(0.2)
        self.good, self.bad, self.sources = 0, [], set()
        self.running = True
        self.thread = threading.Thread(target=self.receive, daemon=True)
        self.thread.start()

    def receive(self):
        while self.running:
            try:
                data, source = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            self.sources.add(source[0])
            if data == PAYLOAD:
                self.good += 1
            elif len(self.bad) < 10:
                self.bad.append(data[:40] + b"... %d bytes" % len(data))

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def udp(board):
    """`coproc wifi` as {field: value}."""
    answer = board.bench("coproc wifi")
    board.test.assertTrue(answer.startswith("ok "), answer)
    words = answer[3:].split()
    fields = {words[i]: words[i + 1] for i in range(0, len(words) - 1, 2)}
    fields["last"] = answer.split(" last ", 1)[1]
    return fields


@unittest.skipUnless(IN_NAMESPACE, "runs in a network namespace of its own")
class AdaptiveCases(DebugAppsTest):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="dolv-wifi-lab-")
        cls.network = Network(cls.workdir).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.network.__exit__(None, None, None)
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def test_the_stream_goes_to_the_target_byte_for_byte_until_back(self):
        receiver = Receiver()
        self.addCleanup(receiver.close)
        # In real time: the stream is as fast as the link, which virtual time (paced to real
        # time around each frame) would slow to a few datagrams a second
        with LabBoard(self, time_mode="real") as board:
            since, _ = board.run_app("WiFi Adaptive Test")
            board.wait(r"\[I\]\[WifiAdaptiveTest\] Worker started\r\n", since)
            board.compare("wifi-adaptive-running")  # device .23, target .50
            board.until(lambda: receiver.good, lambda n: n >= 2000, timeout=60)
            # What the receiver had before the model is asked: the stream goes on meanwhile, and
            # every datagram received had crossed the model first
            received = receiver.good
            carried = udp(board)
            self.assertEqual(carried["last"], "%s:%d 977" % (TARGET, PORT))
            self.assertGreaterEqual(int(carried["udp-datagrams"]), received)
            self.assertGreater(int(carried["udp-rate"]), 0)
            self.assertEqual(receiver.bad, [])
            self.assertEqual(receiver.sources, {DEVICE})

            board.act("button back click", r"\[I\]\[WifiAdaptiveTest\] Worker stopped\r\n")
            board.ended(since)
            stopped = int(udp(board)["udp-datagrams"])
            time.sleep(1.0)
            self.assertEqual(int(udp(board)["udp-datagrams"]), stopped)
            self.assertNotIn("UDP tx error", board.text(since))
            self.assertEqual(receiver.bad, [])

    def test_without_a_network_it_asks_to_connect_and_back_ends_it(self):
        with LabBoard(self, joins=False) as board:
            since, _ = board.run_app("WiFi Adaptive Test")
            board.compare("wifi-adaptive-not-connected")
            self.assertNotIn("Worker started", board.text(since))
            board.act("button back click", r"key: InputKeyBack type: InputTypeShort")
            board.ended(since)
            self.assertEqual(udp(board)["udp-datagrams"], "0")


class SilentServer:
    """Accepts on HOST:port and never answers (holds the connections until closed)."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((HOST, port))
        self.sock.listen(4)
        self.sock.settimeout(0.2)
        self.accepted, self.running = [], True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                self.accepted.append(self.sock.accept()[0])
            except socket.timeout:
                continue

    def close(self):
        self.running = False
        self.thread.join(5)
        for c in self.accepted:
            c.close()
        self.sock.close()


@unittest.skipUnless(IN_NAMESPACE, "runs in a network namespace of its own")
class HttpsCases(DebugAppsTest):
    PAGE = b"<html><body>The lab's test page</body></html>\n"

    @classmethod
    def setUpClass(cls):
        cls.site = test_site()
        cls.workdir = tempfile.mkdtemp(prefix="dolv-https-lab-")
        cls.network = Network(cls.workdir, [cls.site.hostname]).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.network.__exit__(None, None, None)
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.port = self.site.port or 443
        self.ca, self.other = os.path.join(self.scratch, "ca"), os.path.join(self.scratch, "other")
        for d in (self.ca, self.other):
            os.mkdir(d)
            # Valid whatever the board's clock says (a new board's starts at 2000-01-01)
            make_certificates(d, self.site.hostname,
                              (datetime.datetime(1999, 1, 1), datetime.datetime(2049, 12, 31)))
        self.www = os.path.join(self.scratch, "www")
        page = self.www + os.path.dirname(self.site.path or "/")
        os.makedirs(page, exist_ok=True)
        with open(os.path.join(page, os.path.basename(self.site.path)), "wb") as f:
            f.write(self.PAGE)
        self.server = None
        self.start_server()
        self.addCleanup(self.stop_server)

    def start_server(self):
        """`openssl s_server` serving the page with the test CA's certificate of the host."""
        self.server = subprocess.Popen(
            ["openssl", "s_server", "-quiet", "-WWW", "-accept", "%s:%d" % (HOST, self.port),
             "-cert", os.path.join(self.ca, "files.pem"),
             "-key", os.path.join(self.ca, "files.key")],
            cwd=self.www, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        wait_listening(self.port, host=HOST)

    def stop_server(self):
        if self.server.poll() is None:
            self.server.terminate()
            self.server.wait(10)

    def ca_file(self, folder):
        with open(os.path.join(folder, "ca.pem"), "rb") as f:
            return ((CA_PATH, f.read()),)

    def test_a_switch_move_during_an_attempt_stops_it_without_a_halt(self):
        # In real time: in virtual time the waiting board would reach the deadline at once
        self.stop_server()
        silent = SilentServer(self.port)
        self.addCleanup(silent.close)
        with LabBoard(self, self.ca_file(self.ca), time_mode="real") as board:
            since, start = board.run_app("HTTPS Test")
            board.until(lambda: len(silent.accepted), lambda n: n == 1)
            board.act("switch dolv", r"(?s)\[I\]\[HttpsTest\] Asked to exit: the attempt ends\r\n"
                                     r".*" + RETURNED + r".*" + STARTED % "Dolv")
            self.assertIsNone(board.sim.process.poll())
            self.assertNotIn("Update app to support signals", board.text(since))
            self.assertNotIn("No answer within", board.text(since))

    def test_https_test_page_silence_a_wrong_ca_and_none(self):
        with LabBoard(self, self.ca_file(self.ca)) as board:
            # The page, through the test CA's certificate and the URL's host
            since, _ = board.run_app("HTTPS Test")
            board.wait(r"(?s)\[I\]\[HttpsTest\] TLS handshake successful\r\n.*"
                       r"\[I\]\[HttpsTest\] Data received: HTTP/1.0 200 ok\r\n"
                       r"[^\[]*\r\n\r\n" + re.escape(self.PAGE.decode().rstrip("\n")), since)
            board.ended(since)

            # A server that accepts and never answers: the attempt ends after 30 s
            self.stop_server()
            silent = SilentServer(self.port)
            self.addCleanup(silent.close)
            since, start = board.run_app("HTTPS Test")
            ended = board.returned_tick(since)
            self.assertRegex(board.text(since), r"\[E\]\[HttpsTest\] No answer within 30 s")
            self.assertGreaterEqual(ended - start, 30000)
            self.assertLess(ended - start, 34000)
            self.assertEqual(len(silent.accepted), 1)

            silent.close()
            self.start_server()

            # Another CA's bundle: the certificate check fails, the error is logged, it ends
            board.renew(self.ca_file(self.other))
            since, _ = board.run_app("HTTPS Test")
            board.wait(r"\[E\]\[HttpsTest\] Error occurred: [^\r\n]+\r\n", since)
            board.ended(since)
            self.assertNotIn("TLS handshake successful", board.text(since))

            # No CA bundle on the card
            board.renew(without=("/apps_assets/ca/",))
            since, _ = board.run_app("HTTPS Test")
            board.wait(r"\[E\]\[HttpsTest\] Failed to read CA bundle from "
                       r"/ext/apps_assets/ca/cacert\.pem\r\n", since)
            board.ended(since)
            self.assertNotIn("TLS handshake successful", board.text(since))


if __name__ == "__main__":
    unittest.main()
