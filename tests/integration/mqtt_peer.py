"""The network side of the MQTT client's tests, run in a network namespace of its own
(test_mqtt_client.py starts it with unshare): a TAP device "wl0" that the simulator bridges the
co-processor's Wi-Fi to, dnsmasq as its DHCP and DNS server (broker.lab names 192.168.50.1),
mosquitto with TLS on 192.168.50.1:8883 (certificates made by openssl: a root, an intermediate
that signs the device's certificate, the broker's for broker.lab; a broker certificate of another
CA and one for another name), mosquitto_sub and mosquitto_pub as the cloud, python3-paho for
QoS 1, and a broker scripted here (python's ssl) that resends a QoS 2 PUBLISH with DUP and
passes topics with CR and LF. The first start has no TLS files; the second has them, in debug
mode. Prints one JSON object of what it saw."""

import json
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import traceback

import paho.mqtt.client as paho

from fetch_peer import openssl, run, wait_listening
from namespace_peer import dnsmasq, stop, tap_up
from simulator import Simulator, set_debug_flag
from test_storage import write_fat32_card

IFACE = "wl0"
HOST = "192.168.50.1"
PORT = 8883
SSID = "dolv-lab"
PSK = "lab-passphrase"
WIFI = {"version": 0, "credentials": {"ssid": SSID, "psk": PSK, "security": "WPA2"},
        "ip": {"type": "v4", "mgmt": "dhcp"}}
DEVICE_USER = "dolv-device"
DEVICE_PASSWORD = "device-pw-31"
CLOUD_USER = "cloud"
CLOUD_PASSWORD = "cloud-pw-17"
KEY = "mqtt-key"
SETTINGS = {"endpoint": "mqtts://broker.lab:%d" % PORT, "user": DEVICE_USER,
            "password": DEVICE_PASSWORD}
ASSETS = "/apps_assets/mqtt_client/"
CLOUD_TEXT = "written by the cloud, {\"over\": \"mqtt\"}"


# ---- Certificates ------------------------------------------------------------------------------

CNF = """[ca]
default_ca = test
[test]
dir = {d}
database = {d}/index.txt
new_certs_dir = {d}
serial = {d}/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[client]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
[broker]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:broker.lab,IP:{host}
[other]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.lab,IP:{host}
"""


def make_certificates(d):
    """root.pem (the device's CA bundle and the broker's cafile), signing-ca.pem (intermediate,
    signs device.pem), broker.pem (broker.lab), other.pem (root's, for other.lab), rogue.pem
    (broker.lab, by rogue-root), client.pem (the cloud's clients), each with its .key, valid
    from 2000 to 2099 whatever the board's clock says."""
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CNF.format(d=d, host=HOST))
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    dates = ["-startdate", "20000101000000Z", "-enddate", "20991231235959Z"]

    def sign(name, subject, issuer, extensions):
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                "/CN=" + subject, cwd=d)
        how = (["-selfsign", "-keyfile", name + ".key"] if issuer is None else
               ["-cert", issuer + ".pem", "-keyfile", issuer + ".key"])
        openssl("ca", "-batch", "-config", "ca.cnf", *how, "-in", name + ".csr",
                "-out", name + ".pem", "-extensions", extensions, "-notext", *dates, cwd=d)

    sign("root", "MQTT Test Root", None, "root")
    sign("rogue-root", "Rogue Root", None, "root")
    sign("signing-ca", "MQTT Test Signing CA", "root", "intermediate")
    sign("device", "dolv-bar-0001", "signing-ca", "client")
    sign("client", "cloud", "root", "client")
    sign("broker", "broker.lab", "root", "broker")
    sign("other", "other.lab", "root", "other")
    sign("rogue", "broker.lab", "rogue-root", "broker")


# ---- The broker and the cloud's clients -----------------------------------------------------

class Mosquitto:
    """mosquitto on HOST:PORT with TLS (client certificates required) and passwords, serving
    the broker certificate `name`; its log collected."""

    def __init__(self, workdir, name):
        self.workdir = workdir
        self.log = os.path.join(workdir, "mosquitto-%s.log" % name)
        conf = os.path.join(workdir, "mosquitto-%s.conf" % name)
        with open(conf, "w") as f:
            f.write("listener %d %s\ncafile %s/root.pem\ncertfile %s/%s.pem\nkeyfile %s/%s.key\n"
                    "require_certificate true\npassword_file %s/passwd\nallow_anonymous false\n"
                    "user root\npersistence false\nlog_dest stderr\nlog_type all\n"
                    % (PORT, HOST, workdir, workdir, name, workdir, name, workdir))
        # Its log on standard error, which is not buffered: the file is up to date
        self.out = open(self.log, "a")
        self.process = subprocess.Popen(["mosquitto", "-c", conf], stdout=self.out,
                                        stderr=self.out)
        wait_listening(PORT)

    def stop(self):
        stop(self.process)
        self.out.close()

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()


def client_args(workdir):
    return ["-h", HOST, "-p", str(PORT), "--cafile", os.path.join(workdir, "root.pem"),
            "--cert", os.path.join(workdir, "client.pem"),
            "--key", os.path.join(workdir, "client.key"), "-u", CLOUD_USER, "-P", CLOUD_PASSWORD]


class Subscriber:
    """mosquitto_sub -t 'api/#' -v: every message the broker passes, as (topic, payload) in
    order of arrival (a payload's own line breaks continue its record)."""

    def __init__(self, workdir):
        self.lines = []
        self.process = subprocess.Popen(
            ["mosquitto_sub", *client_args(workdir), "-q", "2", "-t", "api/#", "-v"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def records(self):
        out = []
        for line in list(self.lines):
            if line.startswith("api/"):
                topic, _, payload = line.partition(" ")
                out.append([topic, payload])
            elif out:
                out[-1][1] += "\n" + line
        return out

    def wait_for(self, topic, since=0, timeout=15):
        """The payload of the first message on topic after the first `since` records."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, payload in self.records()[since:]:
                if t == topic:
                    return payload
            time.sleep(0.1)
        return None

    def stop(self):
        stop(self.process)
        self.reader.join(5)


def publish(workdir, topic, qos=2, message=None):
    body = ["-n"] if message is None else ["-m", message]
    r = run("mosquitto_pub", *client_args(workdir), "-q", str(qos), "-t", topic, *body)
    return r.returncode == 0


def paho_publish(workdir, topic, qos):
    """One publication with python3-paho; True once the broker has acknowledged it."""
    client = paho.Client(client_id="cloud-paho", clean_session=True)
    client.tls_set(ca_certs=os.path.join(workdir, "root.pem"),
                   certfile=os.path.join(workdir, "client.pem"),
                   keyfile=os.path.join(workdir, "client.key"))
    client.username_pw_set(CLOUD_USER, CLOUD_PASSWORD)
    client.connect(HOST, PORT)
    client.loop_start()
    try:
        info = client.publish(topic, b"", qos=qos)
        info.wait_for_publish(timeout=10)
        return info.is_published()
    finally:
        client.disconnect()
        client.loop_stop()


# ---- The scripted broker -------------------------------------------------------------------

def mqtt_packet(first, body):
    n, length = len(body), b""
    while True:
        byte, n = n % 128, n // 128
        length += bytes([byte | (0x80 if n else 0)])
        if not n:
            return bytes([first]) + length + body


def mqtt_publish(topic, packet_id, dup=False, payload=b""):
    t = topic.encode("latin-1")
    return mqtt_packet(0x34 | (0x08 if dup else 0),
                       struct.pack(">H", len(t)) + t + struct.pack(">H", packet_id) + payload)


class ScriptedBroker:
    """One TLS connection on HOST:PORT with the broker's certificate; reads the client's packets
    and plays the script's parts."""

    def __init__(self, workdir):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(workdir, "broker.pem"),
                                     os.path.join(workdir, "broker.key"))
        self.context.load_verify_locations(os.path.join(workdir, "root.pem"))
        self.context.verify_mode = ssl.CERT_REQUIRED
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((HOST, PORT))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.conn = None
        self.buffer = b""

    def accept(self):
        raw, _ = self.listener.accept()
        raw.settimeout(10)
        self.conn = self.context.wrap_socket(raw, server_side=True)

    def _fill(self, n, deadline):
        while len(self.buffer) < n:
            self.conn.settimeout(max(0.05, deadline - time.monotonic()))
            data = self.conn.recv(4096)
            if not data:
                raise ConnectionError("the device closed")
            self.buffer += data

    def packet(self, timeout=10):
        """(first byte, body) of the device's next packet, or None within timeout."""
        deadline = time.monotonic() + timeout
        try:
            self._fill(2, deadline)
            length, shift, at = 0, 0, 1
            while True:
                self._fill(at + 1, deadline)
                byte = self.buffer[at]
                at += 1
                length |= (byte & 0x7F) << shift
                shift += 7
                if not byte & 0x80:
                    break
            self._fill(at + length, deadline)
        except (socket.timeout, TimeoutError):
            return None
        first, body = self.buffer[0], self.buffer[at:at + length]
        self.buffer = self.buffer[at + length:]
        return first, body

    def send(self, data):
        self.conn.sendall(data)

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.listener.close()


def scripted_session(workdir, out):
    """The device's session with the scripted broker: its login, a QoS 2 request sent twice
    (the second with DUP) before the release, topics with a space, CR and LF that would carry a
    second request (to make a folder), then a listing that shows whether the folder came."""
    broker = ScriptedBroker(workdir)
    try:
        broker.accept()
        first, connect = broker.packet()
        out["scripted_connect"] = first == 0x10 and DEVICE_USER.encode() in connect and \
            DEVICE_PASSWORD.encode() in connect and connect[7] == 0xC2
        broker.send(mqtt_packet(0x20, b"\x00\x00"))
        first, sub = broker.packet()
        out["scripted_subscribe"] = first == 0x82 and sub[2:] == b"\x00\x05api/#\x02"
        broker.send(mqtt_packet(0x90, sub[:2] + b"\x02"))

        responses = []

        def collect(seconds):
            """Acknowledges what the device sends for a while; its PUBLISHes (topic, payload)
            go to responses, the other packets are returned."""
            others = []
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                p = broker.packet(timeout=deadline - time.monotonic())
                if p is None:
                    break
                kind, body = p
                if kind >> 4 == 3:
                    n = struct.unpack(">H", body[:2])[0]
                    topic = body[2:2 + n].decode(errors="replace")
                    pid = body[2 + n:4 + n]
                    responses.append((topic, body[4 + n:].decode(errors="replace")))
                    broker.send(mqtt_packet(0x50, pid))
                elif kind == 0x62:
                    broker.send(mqtt_packet(0x70, body))
                    others.append((kind, body))
                else:
                    others.append((kind, body))
            return others

        broker.send(mqtt_publish("api/status/get/request", 7))
        broker.send(mqtt_publish("api/status/get/request", 7, dup=True))
        acks = collect(4)
        broker.send(mqtt_packet(0x62, b"\x00\x07"))
        acks += collect(2)
        out["dup_acks"] = [[kind, body.hex()] for kind, body in acks]
        out["dup_responses"] = [t for t, _ in responses]

        responses.clear()
        injections = [
            "api/storage/mkdir/post/request?path=/ext/viaspace HTTP/1.1",
            "api/storage/list/get/request?path=/ext HTTP/1.1\r\n\r\n"
            "POST /api/storage/mkdir?path=/ext/viacrlf",
            "api/status/get/request?x\nPOST /api/storage/mkdir?path=/ext/vialf",
        ]
        for i, topic in enumerate(injections):
            broker.send(mqtt_publish(topic, 20 + i))
        collect(4)
        for i in range(len(injections)):
            broker.send(mqtt_packet(0x62, struct.pack(">H", 20 + i)))
        collect(1)
        out["injection_responses"] = [t for t, _ in responses]
        responses.clear()
        broker.send(mqtt_publish("api/storage/list/get/request?path=/ext", 30))
        collect(4)
        out["after_injection_list"] = [body for t, body in responses
                                       if t == "api/storage/list/get/response"]

        # Six requests in one record reach the device in one read: four are replayed at once,
        # the others dropped
        responses.clear()
        broker.send(b"".join(mqtt_publish("api/version/get/request", 40 + i) for i in range(6)))
        collect(4)
        for i in range(6):
            broker.send(mqtt_packet(0x62, struct.pack(">H", 40 + i)))
        collect(1)
        out["burst_responses"] = [t for t, _ in responses]
    finally:
        broker.close()


# ---- The board ---------------------------------------------------------------------------

def card_manifest(workdir, files):
    """The build's card assets and the test's files ((path below /ext, local file) pairs)."""
    lines = open(os.environ["DOLV_CARD_ASSETS_MANIFEST"]).read().splitlines()
    for path, local in files:
        lines.append("/ext%s\t%s" % (path, local))
    manifest = os.path.join(workdir, "card.manifest")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    return manifest


def settings_files(workdir):
    files = []
    for path, content in (("/apps_data/wifi/settings.json", WIFI),
                          ("/apps_data/mqtt_client/settings.json", SETTINGS),
                          ("/apps_data/web_server/access.json",
                           {"access_mode": 2, "access_key": KEY})):
        local = os.path.join(workdir, path.strip("/").replace("/", "-"))
        with open(local, "w") as f:
            json.dump(content, f)
        files.append((path, local))
    return files


def tls_files(workdir):
    return [(ASSETS + "ca_bundle.crt", os.path.join(workdir, "root.pem")),
            (ASSETS + "device.crt", os.path.join(workdir, "device.pem")),
            (ASSETS + "signing-ca.crt", os.path.join(workdir, "signing-ca.pem")),
            (ASSETS + "device.key", os.path.join(workdir, "device.key"))]


def join_wifi(sim, out):
    out["network_set"] = sim.bench("wifi network %s wpa2 200 %s" % (SSID, PSK))
    # The Wi-Fi lease (the USB network logs its own address too)
    sim.wait_for(rb"IP: 192\.168\.50\.\d+\r?\n", timeout=120)
    return re.findall(r"IP: (192\.168\.50\.\d+)", sim.console.decode(errors="replace"))[-1]


def log_lines(sim, pattern):
    """(tick, text) of each console line of the MQTT client that matches pattern."""
    text = re.sub(r"\x1b\[[0-9;]*m", "", sim.console.decode(errors="replace"))
    return [(int(m.group(1)), m.group(2)) for m in
            re.finditer(r"(\d+) \[[A-Z]\]\[MqttClient\] (" + pattern + r")\r?\n", text)]


def log_text(sim):
    return re.sub(r"\x1b\[[0-9;]*m", "", sim.console.decode(errors="replace"))


def count(sim, text):
    return log_text(sim).count(text)


def wait_count(sim, text, n, timeout):
    """Waits until the console shows text at least n times."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if count(sim, text) >= n:
            return True
        sim.read_console(0.2)
    return False


def first_boot(workdir, state, out):
    """No TLS files: the service stays idle; the broker sees nobody. (A new board's card is
    made at its first start, which resets the chip once: the board joins Wi-Fi at its next.)"""
    manifest = card_manifest(workdir, settings_files(workdir))
    with Simulator(state_dir=state, extra_args=["--card-assets", manifest]) as new:
        new._own_state = False
        new.start(fresh=True)
        new.wait_for(rb"Startup complete\r\n", timeout=90)
        new.stop()
    broker = Mosquitto(workdir, "broker")
    try:
        sim = Simulator(state_dir=state, extra_args=["--wifi-net", "tap:" + IFACE])
        sim._own_state = False
        with sim:
            sim.start()
            join_wifi(sim, out)
            sim.read_console(6)
            text = log_text(sim)
            out["no_files_logged"] = [line for line in text.splitlines() if "MqttClient" in line]
            seen = broker.text()
            # The broker logs as it goes (the test's own probe of its port is there)
            out["broker_log_live"] = re.search(r"connection from 192\.168\.50\.1[^0-9]",
                                               seen) is not None
            out["broker_saw_on_first_boot"] = re.search(
                r"connection from 192\.168\.50\.1\d\d", seen) is not None
            sim.stop()
    finally:
        broker.stop()


def requests(workdir, sub, sim, out):
    """The cloud's requests through mosquitto, and what they are answered with."""
    # A payload is the request's body: a file written, then read back
    cases = {"write": ("api/storage/write/post/request?path=/ext/cloud.txt", CLOUD_TEXT),
             "read": "api/storage/read/get/request?path=/ext/cloud.txt",
             "status": "api/status/get/request",
             "system": "api/status/system/get/request",
             "list": "api/storage/list/get/request?path=/ext",
             "version": "api/version/get/requestX",
             "delete": "api/storage/delete/delete/request?path=/ext/none"}
    for name, topic in cases.items():
        topic, message = topic if isinstance(topic, tuple) else (topic, None)
        since = len(sub.records())
        out[name + "_published"] = publish(workdir, topic, message=message)
        response = topic.split("/request")[0] + "/response"
        out[name + "_response"] = sub.wait_for(response, since)
    sim.read_console(0.5)
    out["api_log"] = [line for line in log_text(sim).splitlines() if "[HttpApi]" in line]

    # Not replayed: no such request, a space in the query, QoS 1 (mosquitto_pub and paho)
    since = len(sub.records())
    unknown_before = count(sim, "Unknown topic api/display/draw/get/request")
    out["draw_published"] = publish(workdir, "api/display/draw/get/request")
    out["space_published"] = publish(workdir, "api/storage/list/get/request?path=/ext HTTP/1.1")
    out["qos1_published"] = paho_publish(workdir, "api/status/get/request", 1)
    out["qos1_mosquitto_published"] = publish(workdir, "api/version/get/request", 1)
    time.sleep(4)
    sim.read_console(0.5)
    out["unknown_draw_logged"] = count(sim, "Unknown topic api/display/draw/get/request") - \
        unknown_before
    out["unknown_space_logged"] = "Unknown topic api/storage/list/get/request?path=/ext HTTP/1.1" \
        in log_text(sim)
    out["qos1_logged"] = "MQTT MSG QOS1 api/status/get/request : 0 bytes" in log_text(sim)
    out["not_replayed_messages"] = [t for t, _ in sub.records()[since:]]


def curl(address, path):
    r = run("curl", "-sS", "--max-time", "15", "-H", "X-API-Token: " + KEY,
            "http://%s%s" % (address, path))
    return r.stdout if r.returncode == 0 else "curl %d: %s" % (r.returncode, r.stderr)


def broker_restarts(workdir, sim, out):
    """The broker stops, comes back with a certificate of another CA, then with one for another
    name, then as it was: the device tries again 2 s after every close and connects only to the
    last."""
    closes_before = len(log_lines(sim, "MQTT Connection close"))
    done_before = count(sim, "TLS handshake done!")
    for name in ("rogue", "other"):
        failed_before = count(sim, "TLS handshake failed")
        broker = Mosquitto(workdir, name)
        try:
            out[name + "_refused"] = wait_count(sim, "TLS handshake failed", failed_before + 1, 20)
            out[name + "_broker_log"] = [line for line in broker.text().splitlines()
                                         if "error" in line.lower() or "New client" in line][-4:]
        finally:
            broker.stop()
    out["handshakes_while_wrong"] = count(sim, "TLS handshake done!") - done_before
    out["tls_errors"] = sorted(set(re.findall(r"TLS handshake failed: ([^\r\n]*)", log_text(sim))))
    broker = Mosquitto(workdir, "broker")
    try:
        out["reconnected"] = wait_count(sim, "MQTT CMD: 9", count(sim, "MQTT CMD: 9") + 1, 20)
        closes = log_lines(sim, "MQTT Connection close")[closes_before:]
        connects = log_lines(sim, "Connecting to [^\r\n]*")
        gaps = []
        for tick, _ in closes:
            after = [t for t, _ in connects if t > tick]
            if after:
                gaps.append(after[0] - tick)
        out["reconnect_gaps_ms"] = gaps
        sub = Subscriber(workdir)
        time.sleep(1)
        since = len(sub.records())
        publish(workdir, "api/status/get/request")
        out["status_after_restart"] = sub.wait_for("api/status/get/response", since)
        sub.stop()
    finally:
        broker.stop()


def second_boot(workdir, state, out):
    write_fat32_card(os.path.join(state, "card.img"), workdir,
                     settings_files(workdir) + tls_files(workdir))
    set_debug_flag(state)
    broker = Mosquitto(workdir, "broker")
    sub = Subscriber(workdir)
    sim = Simulator(state_dir=state, extra_args=["--wifi-net", "tap:" + IFACE])
    sim._own_state = False
    try:
        with sim:
            sim.start()
            address = join_wifi(sim, out)
            out["subscribed"] = wait_count(sim, "MQTT CMD: 9", 1, 60)
            # Its user name and password were taken; a clean session with a 60 s keep-alive
            out["device_in_broker_log"] = "(p2, c1, k60, u'%s')" % DEVICE_USER in broker.text()
            requests(workdir, sub, sim, out)
            out["curl_version"] = curl(address, "/api/version")
            out["curl_list"] = curl(address, "/api/storage/list?path=/ext")
            sub.stop()
            broker.stop()
            broker = None
            broker_restarts(workdir, sim, out)
            scripted = {}
            thread = threading.Thread(target=lambda: scripted.update(
                run_scripted(workdir)), daemon=True)
            thread.start()
            thread.join(60)
            out.update(scripted)
            sim.read_console(0.5)
            text = log_text(sim)
            out["injected_requests_logged"] = [line for line in text.splitlines()
                                               if "[HttpApi]" in line and "mkdir" in line]
            out["unknown_injections_logged"] = [line for line in text.splitlines()
                                                if "Unknown topic" in line and "\\x0" in line]
            out["secrets_in_log"] = DEVICE_PASSWORD in text or "PRIVATE KEY" in text
            out["dropped_logged"] = text.count("Request dropped: 4 replays under way")
            out["board_alive"] = sim.process.poll() is None
            out["crash"] = "[CRASH]" in text
    except Exception:
        out["console_tail"] = log_text(sim)[-4000:]
        raise
    finally:
        if broker is not None:
            broker.stop()
        sub.stop()


def run_scripted(workdir):
    out = {}
    try:
        scripted_session(workdir, out)
    except Exception as e:  # the result says what failed
        out["scripted_error"] = repr(e) + "\n" + traceback.format_exc()[-1000:]
    return out


def main():
    result = {}
    error = tap_up(IFACE, HOST + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-mqtt-")
    state = os.path.join(workdir, "state")
    names = None
    try:
        make_certificates(workdir)
        r = run("mosquitto_passwd", "-b", "-c", os.path.join(workdir, "passwd"), DEVICE_USER,
                DEVICE_PASSWORD)
        r = run("mosquitto_passwd", "-b", os.path.join(workdir, "passwd"), CLOUD_USER,
                CLOUD_PASSWORD)
        result["passwd"] = r.returncode == 0
        names = dnsmasq(IFACE, HOST, workdir, ("broker.lab", "other.lab"))
        first_boot(workdir, state, result)
        second_boot(workdir, state, result)
    except Exception as e:  # the result says what failed
        result["error"] = repr(e) + "\n" + traceback.format_exc()[-1500:]
    finally:
        if names is not None:
            stop(names)
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
