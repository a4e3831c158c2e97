"""The network side of the fetch command's tests. ctest runs it in a network namespace of its
own made with `unshare --user --map-root-user --net` (test_fetch.py starts it so): a TAP device
"wl0" that the simulator bridges the co-processor's Wi-Fi to, dnsmasq as its DHCP and DNS server
(files.lab and other.lab name 192.168.50.1), python3's http.server, a scripted server (a body cut
short, a slow body), and `openssl s_server` with certificates made by openssl (a test CA's, a
self-signed and an expired one). The board joins the network with its stored settings; its
access setting opens the TCP command line to Wi-Fi clients, and its CA bundle is the test CA.
curl downloads the reference bodies. Prints one JSON object of what it saw."""

import datetime
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import socketserver
import subprocess
import tempfile
import threading
import time
import traceback

from simulator import Simulator
from tcp_shell import PROMPT, TcpShell, plain
from test_storage import write_fat32_card
from namespace_peer import dnsmasq, tap_up

IFACE = "wl0"
HOST = "192.168.50.1"
SSID = "dolv-lab"
PSK = "lab-passphrase"
SETTINGS = {"version": 0,
            "credentials": {"ssid": SSID, "psk": PSK, "security": "WPA2"},
            "ip": {"type": "v4", "mgmt": "dhcp"}}
CA_PATH = "/apps_assets/ca/cacert.pem"
KEY = "fetch-key"


def run(*args, timeout=30, cwd=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, cwd=cwd)


def openssl(*args, cwd):
    r = run("openssl", *args, cwd=cwd, timeout=60)
    if r.returncode != 0:
        raise AssertionError("openssl %s: %s" % (" ".join(args), r.stderr))


def stamp(when):
    return when.strftime("%Y%m%d%H%M%SZ")


def make_certificates(d, host="files.lab", valid=None):
    """ca.pem and the servers' pairs: files (the CA's, for `host`, valid from an hour ago for
    two hours), self (self-signed, `host`) and expired (the CA's, `host`, 2020). With `valid`,
    a (start, end) pair of datetimes, the CA and files are valid over it instead."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = test\n[test]\ndir = %s\ndatabase = %s/index.txt\n"
                "new_certs_dir = %s\nserial = %s/serial\ndefault_md = sha256\npolicy = any\n"
                "unique_subject = no\n[any]\ncommonName = supplied\n[leaf]\n"
                "subjectAltName = DNS:%s\nbasicConstraints = CA:FALSE\n[authority]\n"
                "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier = hash\n" % (d, d, d, d, host))
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    now = datetime.datetime.now(datetime.timezone.utc)
    if valid is None:
        openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
                "-subj", "/CN=Fetch Test CA", cwd=d)
        valid = (now - datetime.timedelta(hours=1), now + datetime.timedelta(hours=2))
    else:
        openssl("req", "-new", *ec, "-keyout", "ca.key", "-out", "ca.csr",
                "-subj", "/CN=Fetch Test CA", cwd=d)
        openssl("ca", "-batch", "-selfsign", "-config", "ca.cnf", "-keyfile", "ca.key",
                "-in", "ca.csr", "-out", "ca.pem", "-extensions", "authority",
                "-startdate", stamp(valid[0]), "-enddate", stamp(valid[1]), "-notext", cwd=d)
    for name, start, end in (("files", valid[0], valid[1]),
                             ("expired", datetime.datetime(2020, 1, 1), datetime.datetime(2020, 2, 1))):
        openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + host, cwd=d)
        openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
                "-in", name + ".csr", "-out", name + ".pem", "-extensions", "leaf",
                "-startdate", stamp(start), "-enddate", stamp(end), "-notext", cwd=d)
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-days", "2",
            "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host, cwd=d)


class Scripted(http.server.BaseHTTPRequestHandler):
    """/half announces 10000 bytes and sends 5000; /slow sends 64 KiB in 1 KiB steps over about
    eight seconds; every request is counted."""
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Scripted.requests.append(self.path)
        if self.path == "/half":
            self.send_response(200)
            self.send_header("Content-Length", "10000")
            self.end_headers()
            self.wfile.write(b"h" * 5000)
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(64 * 1024))
            self.end_headers()
            for _ in range(64):
                self.wfile.write(b"s" * 1024)
                self.wfile.flush()
                time.sleep(0.12)
        else:
            self.send_error(404)


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def wait_listening(port, timeout=20, host=HOST):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex((host, port)) == 0:
                return
        time.sleep(0.1)
    raise AssertionError("nothing listens on %s:%d" % (host, port))


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class Board:
    def __init__(self, shell):
        self.shell = shell

    def fetch(self, args, timeout=120):
        return self.shell.run("fetch " + args, timeout=timeout).decode(errors="replace")

    def md5(self, path):
        return self.shell.run("storage md5 " + path).decode(errors="replace").strip()

    def exists(self, path):
        out = self.shell.run("storage stat " + path).decode(errors="replace")
        return out.startswith("File")


def keyed_shell(address):
    """A TCP shell over Wi-Fi: the key first, then the prompt."""
    deadline = time.monotonic() + 60
    while True:
        try:
            shell = TcpShell.open(address, 23, timeout=30)
            shell.read_until(b"Key: ")
            shell.send(KEY + "\r")
            shell.read_until(PROMPT)
            return shell
        except (AssertionError, ConnectionError, OSError):
            if time.monotonic() > deadline:
                raise
            time.sleep(1)


def flood_during_slow_download(result, board, address, shell):
    """A slow download runs while 64 KiB are typed into its shell; ping and the API answer."""
    start = len(shell.received)
    shell.send("fetch http://files.lab:8081/slow /ext/dl/slow.bin\r")
    shell.read_until(b"Downloaded", timeout=30, start=start)
    sent = [0]
    data = (b"flood-of-typing " * 4096)[:65536]

    def flood():
        shell.sock.settimeout(20)
        try:
            for at in range(0, len(data), 4096):
                shell.sock.sendall(data[at:at + 4096])
                sent[0] += 4096
        except OSError:
            pass

    sender = threading.Thread(target=flood)
    sender.start()
    time.sleep(1)
    result["flood_ping"] = run("ping", "-c", "3", "-W", "3", address).returncode == 0
    api = run("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "15",
              "-H", "X-API-Token: " + KEY, "http://%s/api/version" % address)
    result["flood_api_status"] = api.stdout
    out = shell.read_until(re.compile(rb"successfully saved|Failed to save"), timeout=60,
                           start=start)
    result["flood_fetch"] = plain(out).decode(errors="replace")[-300:]
    sender.join(30)
    result["flood_sent"] = sent[0]


def main():
    result = {}
    error = tap_up(IFACE, HOST + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-fetch-")
    www = os.path.join(workdir, "www")
    os.mkdir(www)
    procs = []
    scripted = None
    sim = None
    try:
        make_certificates(workdir)
        for name, size in (("small.bin", 2000), ("ten.bin", 10000), ("big.bin", 1 << 20)):
            with open(os.path.join(www, name), "wb") as f:
                f.write(os.urandom(size))
        with open(os.path.join(www, "bell.txt"), "wb") as f:
            f.write(b"ring\x07 clear\x1b[2J del\x7f end\n")

        first = Simulator()
        first.start(fresh=True)
        first.wait_for(rb"Startup complete\r\n", timeout=60)
        first.stop()
        settings = os.path.join(workdir, "settings.json")
        with open(settings, "w") as f:
            json.dump(SETTINGS, f)
        access = os.path.join(workdir, "access.json")
        with open(access, "w") as f:
            json.dump({"access_mode": 2, "access_key": KEY}, f)
        write_fat32_card(os.path.join(first.state_dir, "card.img"), workdir,
                         [("/apps_data/wifi/settings.json", settings),
                          ("/apps_data/web_server/access.json", access),
                          (CA_PATH, os.path.join(workdir, "ca.pem"))])

        procs.append(dnsmasq(IFACE, HOST, workdir, ("files.lab", "other.lab")))
        procs.append(subprocess.Popen(
            ["python3", "-m", "http.server", "8080", "--bind", HOST, "--directory", www],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for port, name in ((8443, "files"), (8444, "self"), (8445, "expired")):
            procs.append(subprocess.Popen(
                ["openssl", "s_server", "-quiet", "-WWW", "-accept", "%s:%d" % (HOST, port),
                 "-cert", os.path.join(workdir, name + ".pem"),
                 "-key", os.path.join(workdir, name + ".key")],
                cwd=www, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        scripted = ThreadingServer((HOST, 8081), Scripted)
        threading.Thread(target=scripted.serve_forever, daemon=True).start()

        for port in (8080, 8081, 8443, 8444, 8445):
            wait_listening(port)
        # The references, as curl downloads them
        for name in ("ten.bin", "small.bin", "big.bin"):
            out = os.path.join(workdir, "curl-" + name)
            run("curl", "-s", "-o", out, "http://%s:8080/%s" % (HOST, name))
            result["curl_md5_" + name] = md5_of(out)
        out = os.path.join(workdir, "curl-tls-ten.bin")
        tls = run("curl", "-s", "-o", out, "--cacert", os.path.join(workdir, "ca.pem"),
                  "--resolve", "files.lab:8443:" + HOST, "https://files.lab:8443/ten.bin")
        result["curl_tls_ok"] = tls.returncode == 0 and md5_of(out) == result["curl_md5_ten.bin"]

        sim = Simulator(state_dir=first.state_dir, extra_args=["--wifi-net", "tap:" + IFACE])
        sim._own_state = True
        with sim:
          try:
            sim.start()
            result["network_set"] = sim.bench("wifi network %s wpa2 200 %s" % (SSID, PSK))
            sim.wait_for(rb"IP: \d+\.\d+\.\d+\.\d+\r?\n", timeout=120)
            address = re.findall(r"IP: (\d+\.\d+\.\d+\.\d+)",
                                 sim.console.decode(errors="replace"))[-1]
            shell = keyed_shell(address)
            board = Board(shell)
            # The clock keeps UTC plus 4 hours, as SNTP sets it
            local = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=4)
            result["date"] = shell.run(local.strftime("date %Y-%m-%d %H:%M:%S ") +
                                       str(local.isoweekday())).decode(errors="replace")
            result["usage"] = board.fetch("")
            result["no_scheme"] = board.fetch("%s:8080/ten.bin /ext/dl/ten.bin" % HOST)
            result["no_scheme_md5"] = board.md5("/ext/dl/ten.bin")
            result["by_name_small"] = board.fetch("http://files.lab:8080/small.bin /ext/dl/s.bin")
            result["by_name_small_md5"] = board.md5("/ext/dl/s.bin")
            result["printed"] = board.fetch("http://files.lab:8080/bell.txt")
            before = len(Scripted.requests)
            result["data_path"] = board.fetch("http://files.lab:8081/probe /data/x.bin")
            result["data_path_requests"] = len(Scripted.requests) - before
            result["status_404"] = board.fetch("http://files.lab:8080/none.bin /ext/dl/404.bin")
            result["status_404_file"] = board.exists("/ext/dl/404.bin")
            result["half"] = board.fetch("http://files.lab:8081/half /ext/dl/half.bin")
            result["half_file"] = board.exists("/ext/dl/half.bin")
            result["big"] = board.fetch("http://files.lab:8080/big.bin /ext/dl/big.bin")
            result["big_md5"] = board.md5("/ext/dl/big.bin")
            result["tls"] = board.fetch("https://files.lab:8443/ten.bin /ext/dl/tls.bin")
            result["tls_md5"] = board.md5("/ext/dl/tls.bin")
            for case, url in (("wrong_host", "https://other.lab:8443/ten.bin"),
                              ("self_signed", "https://files.lab:8444/ten.bin"),
                              ("expired", "https://files.lab:8445/ten.bin")):
                result[case] = board.fetch("%s /ext/dl/%s.bin" % (url, case))
                result[case + "_file"] = board.exists("/ext/dl/%s.bin" % case)
            shell.run("storage remove /ext" + CA_PATH)
            result["no_ca"] = board.fetch("https://files.lab:8443/ten.bin /ext/dl/noca.bin")
            result["no_ca_file"] = board.exists("/ext/dl/noca.bin")
            flood_during_slow_download(result, board, address, shell)
            shell.close()
            with keyed_shell(address) as again:
                result["slow_md5"] = Board(again).md5("/ext/dl/slow.bin")
            result["board_alive"] = sim.process.poll() is None
            result["crash"] = "crash" in sim.console.decode(errors="replace").lower()
          except Exception:
            sim.read_console(3)
            raise
    except Exception as e:  # the result says what failed
        result["error"] = repr(e) + "\n" + traceback.format_exc()[-1500:]
        if sim is not None:
            result["console_tail"] = sim.console.decode(errors="replace")[-3000:]
    finally:
        if scripted is not None:
            scripted.shutdown()
        for p in procs:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
