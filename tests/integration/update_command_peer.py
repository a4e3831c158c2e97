"""The computer's side of the update command's tests, run inside a network namespace of its own
(test_update_command.py starts it with unshare): a TAP device "usb0" bridged to the device's USB
network at 10.0.4.21, python3's http.server there serving packages made with GNU tar, and the
device's TCP command line. The board's card has FAT32 volumes with packages put on it with
mtools; it is read with mtools again between the board's runs. Prints one JSON object of what
it saw."""

import functools
import http.server
import json
import os
import re
import shutil
import socketserver
import tempfile
import threading
import traceback

from namespace_peer import tap_up
from simulator import RECORD_BOOT_MODE_OFFSET
from storage_api_peer import DEVICE, IFACE, POOL, call, listing, wait_for_api
from tcp_shell import TcpShell, plain
from update_api_peer import board, card_file, update_listing
from update_package import gnu_tar, handover_record, package, stage_image

PORT = 8000
STARTED = rb"Startup complete\r\n"


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    server = socketserver.ThreadingTCPServer((POOL, PORT), functools.partial(Quiet,
                                                                             directory=folder))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def boot_mode(state):
    with open(os.path.join(state, "backup_domain")) as f:
        for line in f.read().split("\n"):
            if line.startswith("bkpsram "):
                return bytearray.fromhex(line.split(" ", 1)[1])[RECORD_BOOT_MODE_OFFSET]
    return None


def run_line(line, timeout=60):
    with TcpShell.session(DEVICE, 23) as shell:
        return plain(shell.run(line, timeout)).decode(errors="replace")


def run_resetting(line, timeout=120):
    """Types a command that resets the chip: what the shell showed up to its last line (the
    connection ends with the chip, unannounced)."""
    shell = TcpShell.session(DEVICE, 23)
    start = len(shell.received)
    shell.send(line + "\r")
    try:
        shell.read_until(b"Rebooting...\r\n", timeout, start)
    finally:
        shell.close()
    return plain(shell.received[start:]).decode(errors="replace")


def console(sim):
    return re.sub(r"\x1b\[[0-9;]*m", "", sim.console.decode(errors="replace"))


def exercise(out, sim, workdir, served):
    out["usage"] = run_line("update")
    out["probe_without_debug"] = run_line("update 917_probe")
    out["unknown"] = run_line("update flash /ext/x")
    out["missing_argument"] = run_line("update install_tar")

    # Nothing to install: no reset, nothing left behind
    out["web_404"] = run_line("update install_web http://%s:%d/missing.tar" % (POOL, PORT))
    out["web_404_left"] = update_listing()
    out["tar_missing"] = run_line("update install_tar /ext/pkg/missing.tar")
    out["tar_no_manifest"] = run_line("update install_tar /ext/bad/none.tar")
    out["install_missing"] = run_line("update install /ext/nothing/update.json")
    out["install_alias"] = run_line("update install /data/pkg/update.json")
    out["boot_mode_after_failures"] = boot_mode(sim.state_dir)

    # An archive on the card, staged beside it; its stage has no stack pointer, so the update
    # boot refuses it and the chip resets once more into a normal boot
    out["tar"] = run_resetting("update install_tar /ext/pkg/fw.tar")
    sim.wait_for(STARTED + rb".*" + STARTED, timeout=180)
    out["tar_console"] = console(sim).count("Firmware version:")
    if not wait_for_api():
        raise AssertionError("no answer on port 80 after the normal boot")
    out["tar_staged"] = sorted(e["name"] for e in listing("/ext/pkg/update")[1]["list"])
    out["tar_boot_mode"] = boot_mode(sim.state_dir)
    out["tar_pointer"] = call("/api/storage/read?path=/ext/.sys_update.txt")

    # From the namespace's server: downloaded into /ext/update/upload.tar and staged in
    # /ext/update/update; the stage is started
    out["web"] = run_resetting("update install_web http://%s:%d/web.tar" % (POOL, PORT))
    out["web_exit"] = sim.wait_exit(timeout=120)
    out["stderr"] = sim.stderr_text()
    out["web_handover"] = handover_record(served["web"])
    pointer = card_file(sim, workdir, "/.sys_update.txt")
    out["web_pointer"] = pointer.decode("latin-1") if pointer is not None else None
    out["web_archive_kept"] = card_file(sim, workdir, "/update/upload.tar") is not None
    out["web_stage_same"] = card_file(sim, workdir, "/update/update/stage.bin") == served["web"]
    out["console"] = [line for line in console(sim).splitlines()
                      if "[UpdaterCli]" in line or "[Updater]" in line][:60]


def main():
    result = {}
    error = tap_up(IFACE, POOL + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-update-command-")
    sim = server = None
    try:
        www = os.path.join(workdir, "www")
        os.makedirs(www)
        served = {"web": stage_image(1024, seed=31)}
        package(os.path.join(www, "web.tar"), served["web"])
        server = serve(www)
        files = [
            ("/pkg/fw.tar", package(os.path.join(workdir, "fw.tar"),
                                    stage_image(4096, stack=0, seed=32))),
            ("/bad/none.tar", gnu_tar(os.path.join(workdir, "none.tar"),
                                      {"readme.txt": b"no manifest\n"})),
        ]
        sim = board(workdir, files=files)
        if not wait_for_api():
            result["error"] = "no answer on port 80"
        else:
            exercise(result, sim, workdir, served)
            result["crashed"] = b"[CRASH]" in sim.console
    except Exception:  # noqa: BLE001 - reported to the test
        result["error"] = traceback.format_exc()
        if sim is not None:
            result["console_tail"] = console(sim)[-3000:]
    finally:
        if server is not None:
            server.shutdown()
        if sim is not None:
            sim.cleanup()
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
