"""The network side of a test, run as a peer script in a network namespace of its own
(`unshare --user --map-root-user --net`, with --mount for scripts that mount over /etc): the
script makes its TAP devices and peers there, runs the board and prints its findings as one JSON
object on its last line starting with "{"."""

import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_peer(script, mount=False, timeout=280, env=None, system_python=True):
    """Runs `script` (a file beside this one) in a new namespace and returns its JSON result. By
    default on the system's interpreter, which has the system's packages (websockets among them,
    installed by scripts/setup)."""
    python = sys.executable
    if system_python and os.path.exists("/usr/bin/python3"):
        python = "/usr/bin/python3"
    command = ["unshare", "--user", "--map-root-user", "--net"] + (["--mount"] if mount else [])
    run = subprocess.run(command + [python, os.path.join(HERE, script)],
                         capture_output=True, text=True, timeout=timeout,
                         env=dict(os.environ, PYTHONPATH=HERE, **(env or {})))
    lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise AssertionError("the peer script gave no result:\n" + run.stdout + run.stderr)
    return json.loads(lines[-1])


def tap_up(iface, address=None):
    """In the peer's namespace: the loopback up, then a TAP device `iface` up, with `address`
    ("a.b.c.d/len") when given. Returns None, or the failed step and its error."""
    steps = [["ip", "link", "set", "lo", "up"], ["ip", "tuntap", "add", "dev", iface, "mode", "tap"]]
    if address is not None:
        steps.append(["ip", "addr", "add", address, "dev", iface])
    steps.append(["ip", "link", "set", iface, "up"])
    for args in steps:
        r = subprocess.run(args, capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            return " ".join(args) + ": " + r.stderr
    return None


# The Wi-Fi network that peers bridging the co-processor's Wi-Fi (`--wifi-net`) set around it
# with the bench (`wifi network SSID wpa2 RSSI PSK`), and the card's settings file that joins it
# with DHCP.
WIFI_SSID = "dolv-lab"
WIFI_PSK = "lab-passphrase"
WIFI_SETTINGS = {"version": 0,
                 "credentials": {"ssid": WIFI_SSID, "psk": WIFI_PSK, "security": "WPA2"},
                 "ip": {"type": "v4", "mgmt": "dhcp"}}


def wifi_board(workdir, files=()):
    """The state folder of a new board that has started once, its card replaced by one that
    carries WIFI_SETTINGS (and `files`, (path on "/ext", local file) pairs), so that its next
    start joins the network. Scratch files go to `workdir`; the caller removes the folder."""
    from simulator import booted_state
    from test_storage import write_fat32_card
    state = booted_state()
    settings = os.path.join(workdir, "wifi-settings.json")
    with open(settings, "w") as f:
        json.dump(WIFI_SETTINGS, f)
    write_fat32_card(os.path.join(state, "card.img"), workdir,
                     [("/apps_data/wifi/settings.json", settings)] + list(files))
    return state


def dnsmasq(iface, server, workdir, names=()):
    """In the peer's namespace: dnsmasq on `iface` as the network's DHCP server (leases .100 to
    .120 of the /24 of `server`, its own address, which it names as the DNS server) and DNS
    server answering each of `names` with `server` and nothing else. Its files go to
    `workdir`; returns the process (end it with stop)."""
    prefix = server.rsplit(".", 1)[0]
    return subprocess.Popen(
        ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--no-resolv",
         "--no-hosts", "--no-ping", "--interface=" + iface, "--bind-interfaces",
         "--dhcp-authoritative",
         "--dhcp-range=%s.100,%s.120,255.255.255.0,1h" % (prefix, prefix),
         "--dhcp-option=option:dns-server," + server]
        + ["--address=/%s/%s" % (name, server) for name in names]
        + ["--dhcp-leasefile=" + os.path.join(workdir, "leases"),
           "--pid-file=" + os.path.join(workdir, "pid")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(process, timeout=10):
    """Ends a peer process: SIGTERM, then SIGKILL when it has not ended within timeout."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_tests_in_namespace(test, names, timeout=540):
    """Runs the unittest cases `names` ("module.Class", modules beside this one) in a network
    namespace of their own, with DOLV_IN_NAMESPACE set, and fails `test` with their report
    unless every one passed. The bound leaves room for a loaded host (the cases run their boards
    in real time, one after the other) inside the test runner's own; a run past it fails with
    what the cases had reported so far."""
    command = ["unshare", "--user", "--map-root-user", "--net", sys.executable, "-m", "unittest",
               "-v"] + list(names)
    # A group of its own, so that a run past the bound is ended with every process it started
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               cwd=HERE, env=dict(os.environ, PYTHONPATH=HERE,
                                                  DOLV_IN_NAMESPACE="1"),
                               start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        try:
            stdout, stderr = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            stdout, stderr = "", "(a process outside the group kept the report open)"
        test.fail("the cases did not end within %d s:\n%s%s"
                  % (timeout, stdout[-8000:], stderr[-16000:]))
    run = subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
    sys.stderr.write(run.stderr[-3000:])
    test.assertEqual(run.returncode, 0, run.stdout[-8000:] + run.stderr[-16000:])
    # A case that found itself outside a namespace of its own would skip, and pass
    test.assertNotRegex(run.stderr, r"\.\.\. skipped ", run.stderr[-8000:])
