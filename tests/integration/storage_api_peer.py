"""The computer's side of the storage and assets endpoint tests, run inside a network namespace
of its own (test_storage_api.py starts it with unshare): a TAP device "usb0" bridged to the
device's USB network, holding the pool address 10.0.4.21 (set by hand), and curl as the client.
The board's card carries the build's files and a folder of 5000 empty files. Prints one JSON
object of what curl saw; with --bench, upload and download rates instead (a 4 MiB file, three
rounds, every download checked):

    DOLV_SIM=build/host/platform/simulator/dolv-sim \
    DOLV_CARD_ASSETS_MANIFEST=build/host/card_assets.manifest PYTHONPATH=tests/integration \
        unshare --user --map-root-user --net python3 tests/integration/storage_api_peer.py --bench
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from simulator import Simulator
from test_storage import copy_sparse, partitions, tool
from namespace_peer import tap_up

IFACE = "usb0"
DEVICE = "10.0.4.20"
POOL = "10.0.4.21"
MANY = 5000
MIB = 1 << 20


def curl(path, *args, out=None, timeout=60):
    """(status, body, headers, curl's trace) of one request; the body goes to out when given."""
    target = out or os.devnull
    r = subprocess.run(["curl", "-s", "-v", "--max-time", str(timeout), "--interface", POOL,
                        "-D", "-", "-o", target, *args, "http://%s%s" % (DEVICE, path)],
                       capture_output=True, timeout=timeout + 30)
    head = r.stdout.decode("latin-1")
    # The last header block (a 100 Continue comes first)
    blocks = [b for b in head.split("\r\n\r\n") if b.startswith("HTTP/")]
    trace = r.stderr.decode("latin-1")
    if r.returncode != 0 or not blocks:
        return {"status": None, "body": "curl %d" % r.returncode, "headers": {}, "trace": trace}
    lines = blocks[-1].split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    if out is None:
        body = b""
    return {"status": int(lines[0].split()[1]), "body": body, "headers": headers,
            "trace": trace}


def call(path, *args, timeout=60):
    """[status, body text] of a request whose answer is small."""
    with tempfile.NamedTemporaryFile(prefix="dolv-api-") as f:
        r = curl(path, *args, out=f.name, timeout=timeout)
        with open(f.name, "rb") as body:
            return [r["status"], body.read().decode("latin-1")]


def listing(path):
    status, body = call("/api/storage/list?path=" + path)
    if status != 200:
        return [status, body]
    return [status, json.loads(body)]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_random(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def upload(local, card_path, *args, timeout=120):
    return call("/api/storage/write?path=" + card_path, "--data-binary", "@" + local, *args,
                timeout=timeout)


def card_manifest(workdir):
    """The build's card files and the folder "/ext/many" of MANY empty files."""
    empty = os.path.join(workdir, "empty")
    open(empty, "wb").close()
    manifest = os.path.join(workdir, "card.manifest")
    with open(os.environ["DOLV_CARD_ASSETS_MANIFEST"]) as f:
        lines = f.read().splitlines()
    lines += ["/ext/many/entry_%04d.txt\t%s" % (i, empty) for i in range(MANY)]
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    return manifest


def board(state_dir, manifest):
    sim = Simulator(state_dir=state_dir,
                    extra_args=["--usb-net", "tap:" + IFACE, "--usb", "default",
                                "--card-assets", manifest])
    try:
        sim.start(fresh=True)
        sim.wait_for(rb"Startup complete\r\n", timeout=120)
    except BaseException:
        sim.cleanup()
        raise
    return sim


def wait_for_api(timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if call("/api/version", timeout=5)[0] == 200:
            return True
        time.sleep(0.25)
    return False


def exercise(out, workdir):
    big = os.path.join(workdir, "big.bin")
    write_random(big, MIB)
    # A 1 MiB file with curl's defaults, read back
    out["write_big"] = upload(big, "/ext/big.bin")
    back = os.path.join(workdir, "back.bin")
    r = curl("/api/storage/read?path=/ext/big.bin", out=back)
    out["read_big"] = {"status": r["status"], "same": os.path.exists(back) and sha(back) == sha(big),
                       "type": r["headers"].get("content-type"),
                       "disposition": r["headers"].get("content-disposition"),
                       "length": r["headers"].get("content-length")}
    # Every file goes as octet-stream, whatever its type
    r = curl("/api/storage/read?path=/ext/apps_assets/web_server/www/index.html")
    out["read_page"] = [r["status"], r["headers"].get("content-type"),
                        r["headers"].get("content-disposition")]
    # A larger one: curl asks to go on first, and waits long for the answer
    larger = os.path.join(workdir, "larger.bin")
    write_random(larger, 2 * MIB + 123)
    r = curl("/api/storage/write?path=/ext/larger.bin", "--data-binary", "@" + larger,
             "--expect100-timeout", "60", timeout=50)
    out["write_expect"] = {"status": r["status"],
                           "expect_sent": "Expect: 100-continue" in r["trace"],
                           "continued": "HTTP/1.1 100 Continue" in r["trace"]}
    r = curl("/api/storage/read?path=/ext/larger.bin", out=back)
    out["read_expect_same"] = r["status"] == 200 and sha(back) == sha(larger)
    # A shorter upload replaces the file whole
    small = os.path.join(workdir, "small.bin")
    write_random(small, 3000)
    out["rewrite"] = upload(small, "/ext/big.bin")
    r = curl("/api/storage/read?path=/ext/big.bin", out=back)
    out["rewrite_same"] = r["status"] == 200 and sha(back) == sha(small)
    # An empty body empties the file
    out["empty"] = call("/api/storage/write?path=/ext/big.bin", "-X", "POST", "--data-binary", "")
    out["empty_read"] = call("/api/storage/read?path=/ext/big.bin")
    out["empty_listed"] = [e for e in listing("/ext/")[1]["list"] if e["name"] == "big.bin"]
    # A chunked upload has no length: refused, the file as it was
    out["chunked"] = upload(small, "/ext/larger.bin", "-H", "Transfer-Encoding: chunked")
    r = curl("/api/storage/read?path=/ext/larger.bin", out=back)
    out["chunked_kept"] = r["status"] == 200 and sha(back) == sha(larger)
    # Parents: one level is made, two are not
    out["one_level"] = upload(small, "/ext/newdir/x.bin")
    out["two_levels"] = upload(small, "/ext/a/b/c.txt")
    out["two_levels_made"] = listing("/ext/a")[0]
    # Paths outside "/ext" or too long
    long_path = "/ext/" + "x" * 59
    out["refused_paths"] = {
        "bkp": call("/api/storage/list?path=/bkp"),
        "64": call("/api/storage/mkdir?path=" + long_path, "-X", "POST"),
        "none": call("/api/storage/list"),
        "nul": call("/api/storage/read?path=/ext/big.bin%00x"),
        "write_bkp": upload(small, "/bkp/x.bin"),
        "read_missing": call("/api/storage/read?path=/ext/missing.bin"),
        "read_folder": call("/api/storage/read?path=/ext/newdir"),
        "list_missing": call("/api/storage/list?path=/ext/missing"),
    }
    # Listings: "/ext/" as "/ext", the 5000-entry folder whole
    out["mkdir_63"] = call("/api/storage/mkdir?path=" + long_path[:-1], "-X", "POST")
    out["ext_listing"] = listing("/ext/")
    r = curl("/api/storage/list?path=/ext/many", out=back)
    with open(back, "rb") as f:
        text = f.read().decode()
    try:
        many = json.loads(text)["list"]
    except ValueError as e:
        many = "not JSON: %s (%d bytes)" % (e, len(text))
    out["many"] = {"status": r["status"], "encoding": r["headers"].get("transfer-encoding"),
                   "entries": many}
    # Folders
    out["mkdir"] = call("/api/storage/mkdir?path=/ext/tree", "-X", "POST")
    out["mkdir_again"] = call("/api/storage/mkdir?path=/ext/tree", "-X", "POST")
    out["mkdir_deep"] = call("/api/storage/mkdir?path=/ext/no/such", "-X", "POST")
    out["mkdir_inner"] = call("/api/storage/mkdir?path=/ext/tree/inner", "-X", "POST")
    out["tree_file"] = upload(small, "/ext/tree/inner/f.bin")
    out["remove_tree"] = call("/api/storage/remove?path=/ext/tree", "-X", "DELETE")
    out["tree_after"] = listing("/ext/tree")[0]
    # The volume root is never removed
    out["remove_root"] = {p: call("/api/storage/remove?path=" + p, "-X", "DELETE")
                          for p in ("/ext", "/ext/", "/ext//")}
    # Assets
    out["asset_up"] = call("/api/assets/upload?app_id=client1&file=pic.bin", "--data-binary",
                           "@" + small)
    out["asset_other"] = call("/api/assets/upload?app_id=client2&file=snd.bin", "--data-binary",
                              "@" + small)
    r = curl("/api/storage/read?path=/ext/assets/client1/pic.bin", out=back)
    out["asset_same"] = r["status"] == 200 and sha(back) == sha(small)
    out["asset_unsafe"] = {q: call("/api/assets/upload?" + q, "--data-binary", "@" + small)
                           for q in ("app_id=x&file=../y", "app_id=..&file=y",
                                     "app_id=x&file=a%2Fb", "app_id=x&file=", "app_id=&file=y",
                                     "app_id=x&file=a%5Cb")}
    out["asset_bad"] = {q: call("/api/assets/upload?" + q, "--data-binary", "@" + small)
                        for q in ("app_id=x", "file=y", "app_id=x&file=" + "y" * 32)}
    out["asset_delete_refused"] = {
        q: call("/api/assets/upload?" + q, "-X", "DELETE")
        for q in ("app_id=", "app_id=/", "app_id=..", "app_id=.", "app_id=%5C", "", "app_id=" + "z" * 32)}
    out["remove_root_kept"] = [e["name"] for e in listing("/ext")[1]["list"]]
    out["assets_kept"] = listing("/ext/assets")
    out["asset_delete"] = call("/api/assets/upload?app_id=client1", "-X", "DELETE")
    out["assets_after"] = listing("/ext/assets")


def check_card(out, sim, workdir):
    image = os.path.join(sim.state_dir, "card.img")
    start, count = partitions(image)[1]
    ext = os.path.join(workdir, "ext.img")
    with open(ext, "wb") as f:
        f.truncate(count * 512)
    copy_sparse(image, start * 512, ext, 0, count * 512)
    code, text = tool("fsck.exfat", "-n", ext)
    out["fsck"] = [code, text[-400:]]
    os.remove(ext)


def bench(workdir, size_mib, rounds):
    """MB/s of uploads and downloads of one file through curl, best and median of the rounds."""
    big = os.path.join(workdir, "bench.bin")
    back = os.path.join(workdir, "back.bin")
    write_random(big, size_mib * MIB)
    up, down = [], []
    for _ in range(rounds):
        t = time.monotonic()
        status = upload(big, "/ext/bench.bin", timeout=300)[0]
        up.append(size_mib * MIB / (time.monotonic() - t) / 1e6 if status == 200 else 0.0)
        t = time.monotonic()
        r = curl("/api/storage/read?path=/ext/bench.bin", out=back, timeout=300)
        ok = r["status"] == 200 and sha(back) == sha(big)
        down.append(size_mib * MIB / (time.monotonic() - t) / 1e6 if ok else 0.0)
    return {"size_mib": size_mib, "rounds": rounds,
            "upload_mb_s": sorted(up), "download_mb_s": sorted(down)}


def main():
    bench_mode = "--bench" in sys.argv
    result = {}
    error = tap_up(IFACE, POOL + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-storage-api-")
    try:
        manifest = card_manifest(workdir)
        with board(os.path.join(workdir, "state"), manifest) as sim:
            if not wait_for_api():
                result["error"] = "no answer on port 80"
            elif bench_mode:
                result = bench(workdir, 4, 3)
            else:
                exercise(result, workdir)
                result["crashed"] = b"[CRASH]" in sim.read_console(timeout=0.5)
                result["running"] = sim.process.poll() is None
            # The log without its colours
            console = re.sub(r"\x1b\[[0-9;]*m", "", sim.console.decode(errors="replace"))
            result["log"] = [line for line in console.splitlines()
                             if "HttpStorage" in line or "HttpAssets" in line][:40]
            sim.stop()
            if not bench_mode:
                check_card(result, sim, workdir)
    except Exception as e:  # noqa: BLE001 - reported to the test
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
