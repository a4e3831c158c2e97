"""The clients' side of the screen streaming tests, run inside a network namespace of its own
(test_screen_stream.py starts it with `unshare --user --map-root-user --net`): a TAP device
"usb0" bridged to the device's USB network, where the computer holds the pool address
10.0.4.21. python websockets and plain sockets are the clients of /api/screen/ws, curl, the
bench and the TCP command line look on. The board runs in real time (the heartbeat is measured
against the clock) on a new card with two pictures of noise, which the canvas shows on both
displays: frames that hardly compress, so that a client that stops reading would soon hold a
lot. Prints one JSON object of what the clients saw; with --bench, frames a second per client
with one and with four clients, and the web server thread's processor share, instead:

    DOLV_SIM=build/host/platform/simulator/dolv-sim \\
    DOLV_CARD_ASSETS_MANIFEST=build/host/card_assets.manifest PYTHONPATH=tests/integration \\
        unshare --user --map-root-user --net python3 tests/integration/screen_stream_peer.py --bench

Nothing leaves the namespace."""

import asyncio
import json
import os
import random
import re
import shutil
import socket
import struct
import sys
import tempfile
import time

import websockets

from display_api_peer import back, back_matches, card_manifest, draw, png, screen, stable_panels
from namespace_peer import tap_up
from tcp_shell import PROMPT, TcpShell, plain
from web_endpoints_peer import COMPUTER, DEVICE, IFACE, board, curl, wait_for_api

URL = "ws://%s/api/screen/ws" % DEVICE
FRONT_SIZE = 72 * 16 * 3
BACK_SIZE = 160 * 80 // 2
KEY = b"dGhlIHNhbXBsZSBub25jZQ=="


def rle_decode(data, block):
    """The screen stream's run-length format, decoded: a byte below 0x80 repeats the block that
    follows that many times, a byte of 0x80 or more is followed by that many less 0x80 blocks as
    they are. None when the data ends inside a run."""
    out = bytearray()
    i = 0
    while i < len(data):
        count = data[i]
        i += 1
        size = block if count < 0x80 else (count - 0x80) * block
        if i + size > len(data):
            return None
        out += data[i:i + size] * count if count < 0x80 else data[i:i + size]
        i += size
    return bytes(out)


def noise(width, height, seed):
    rng = random.Random(seed)
    return png(width, height, bytes(rng.randrange(256) for _ in range(width * height * 3)))


class Client:
    """A python websockets client of the stream, read by a task of its own: the texts and the
    frames (arrival time, payload) it got, and when its socket ended. It answers the device's
    pings (the library does) and sends none of its own."""

    def __init__(self):
        self.texts = []
        self.frames = []
        self.ended = None
        self.ws = None
        self.task = None

    async def open(self):
        self.ws = await websockets.connect(URL, open_timeout=15, close_timeout=5,
                                           ping_interval=None)
        self.task = asyncio.create_task(self._read())
        return self

    async def _read(self):
        try:
            async for message in self.ws:
                if isinstance(message, str):
                    self.texts.append(message)
                else:
                    self.frames.append((time.monotonic(), message))
        except websockets.exceptions.ConnectionClosed:
            pass
        self.ended = time.monotonic()

    async def choose(self, text, timeout=10):
        """Sends a text message; the status text that answers it (None when none came)."""
        seen = len(self.texts)
        await self.ws.send(text)
        deadline = time.monotonic() + timeout
        while len(self.texts) == seen and self.ended is None and time.monotonic() < deadline:
            await asyncio.sleep(0.02)
        return self.texts[seen] if len(self.texts) > seen else None

    async def wait_frames(self, count, timeout=15):
        """True once `count` frames more than now have come (bounded)."""
        target = len(self.frames) + count
        deadline = time.monotonic() + timeout
        while len(self.frames) < target and self.ended is None and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        return len(self.frames) >= target

    def count(self, start, end):
        return sum(1 for at, _ in self.frames if start <= at < end)

    async def close(self):
        await self.ws.close()
        await self.task


def upgrade_request(key=KEY):
    return (b"GET /api/screen/ws HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\n"
            b"Connection: Upgrade\r\nSec-WebSocket-Key: " + key + b"\r\n"
            b"Sec-WebSocket-Version: 13\r\n\r\n")


def masked_text(text):
    payload = text.encode()
    mask = os.urandom(4)
    return (bytes([0x81, 0x80 | len(payload)]) + mask +
            bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


class RawClient:
    """A client on a plain socket that reads every frame the device sends and answers none of
    its pings."""

    def __init__(self):
        self.pings, self.frames, self.texts = [], [], []
        self.status = None
        self.opened = self.ended = None

    async def open(self, choice):
        self.reader, self.writer = await asyncio.wait_for(
            asyncio.open_connection(DEVICE, 80), timeout=15)
        self.writer.write(upgrade_request())
        head = await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), timeout=15)
        self.status = head.split(b"\r\n", 1)[0].decode("latin-1")
        self.opened = time.monotonic()
        self.writer.write(masked_text(choice))
        self.task = asyncio.create_task(self._read())
        return self

    async def _read(self):
        try:
            while True:
                first, length = await self.reader.readexactly(2)
                length &= 0x7F
                if length == 126:
                    length = struct.unpack(">H", await self.reader.readexactly(2))[0]
                elif length == 127:
                    length = struct.unpack(">Q", await self.reader.readexactly(8))[0]
                payload = await self.reader.readexactly(length)
                opcode = first & 0x0F
                if opcode == 9:
                    self.pings.append(time.monotonic())
                elif opcode == 2:
                    self.frames.append(time.monotonic())
                elif opcode == 1:
                    self.texts.append(payload.decode(errors="replace"))
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        self.ended = time.monotonic()
        self.writer.close()


def stalled_client(choice):
    """A plain socket with a small receive buffer that upgrades, chooses a display and then
    reads nothing more."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(15)
    s.connect((DEVICE, 80))
    s.sendall(upgrade_request())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)  # the head only: nothing of what follows it is read
        if not chunk:
            break
        head += chunk
    s.sendall(masked_text(choice))
    return s, head.split(b"\r\n", 1)[0].decode("latin-1")


def closed_by_device(s, timeout=10):
    """Reads what waits on the socket (bounded) until the device's end: True when it came."""
    deadline = time.monotonic() + timeout
    total = 0
    while time.monotonic() < deadline and total < (64 << 20):
        s.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            data = s.recv(65536)
        except socket.timeout:
            return False
        except ConnectionError:
            return True
        if not data:
            return True
        total += len(data)
    return False


def raw_reply(request, timeout=15):
    """The status line and body of a reply to raw request bytes."""
    with socket.create_connection((DEVICE, 80), timeout=timeout) as s:
        s.sendall(request)
        got = b""
        while True:
            try:
                chunk = s.recv(4096)
            except (socket.timeout, ConnectionError):
                break
            if not chunk:
                break
            got += chunk
            head, sep, body = got.partition(b"\r\n\r\n")
            m = re.search(rb"Content-Length: (\d+)", head, re.I)
            if sep and m and len(body) >= int(m.group(1)):
                break
    head, _, body = got.partition(b"\r\n\r\n")
    return [head.split(b"\r\n", 1)[0].decode("latin-1"), body.decode("latin-1")]


async def on_shell(query):
    """query(shell) on the device's TCP command line, in a thread of its own (the clients
    keep reading meanwhile)."""
    def run():
        with TcpShell.session(DEVICE, 23, source=COMPUTER) as sh:
            return query(sh)
    return await asyncio.to_thread(run)


def table(text):
    """A thread table of `top`: name -> %CPU."""
    rows = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 9 and re.match(r"^\d+\.\d$", parts[-1]):
            rows[parts[1]] = float(parts[-1])
    return rows


def threads(sh):
    """The threads that run now (`top 0`)."""
    return table(sh.run("top 0").decode(errors="replace"))


def cpu_shares(sh, seconds):
    """Each thread's share of the processor over `seconds` (the second table of `top`, which
    then stops at Ctrl+C)."""
    start = len(sh.received)
    sh.send("top %d\r" % (seconds * 1000))
    out = sh.read_until(re.compile(rb"(Threads:.*?\x1b\[0J.*){2}", re.S), seconds + 30, start)
    sh.send(b"\x03")
    sh.read_until(PROMPT, 30)
    return table(plain(out).split(b"Threads:")[2].decode(errors="replace"))


def minimum_heap(sh):
    m = re.search(rb"Minimum heap size: (\d+)", sh.run("free"))
    return int(m.group(1)) if m else None


def latest(client, block, size):
    """The last frame the client got, decoded, when it has the display's size."""
    if not client.frames:
        return None
    frame = rle_decode(client.frames[-1][1], block)
    return frame if frame is not None and len(frame) == size else None


async def back_frame_matches(client, sim, tries=10):
    """Whether the client's latest back frame is what the panel shows just before or after it
    (the status bar's clock moves), within `tries`."""
    for _ in range(tries):
        before = back(sim)
        await client.wait_frames(2)
        frame = latest(client, 2, BACK_SIZE)
        if frame is not None and (back_matches(frame, before) or back_matches(frame, back(sim))):
            return True
    return False


async def first_client(out, sim):
    """One client on the back display, the same choice twice, then its frames."""
    a = await Client().open()
    out["back_first"] = await a.choose('{"display":1}')
    out["back_again"] = await a.choose('{"display":1}')
    out["back_frames"] = await a.wait_frames(5)
    frame = latest(a, 2, BACK_SIZE)
    out["back_frame_size"] = len(frame) if frame is not None else None
    out["back_compressed"] = len(a.frames[-1][1]) if a.frames else None
    out["back_matches_panel"] = await back_frame_matches(a, sim)
    return a


async def choices(out, a):
    """A second client on the front by 256, a third one's wrong values, the change of screen;
    then both displays at once: each client gets every second frame."""
    b = await Client().open()
    c = await Client().open()
    out["front_256"] = await b.choose('{"display":256}')
    await b.wait_frames(3)
    front_frames = [rle_decode(m, 3) for _, m in b.frames[-3:]]
    status, still = screen("0")
    out["front_sizes"] = [len(f) if f is not None else None for f in front_frames]
    out["front_equals_screen"] = status == 200 and still in front_frames
    out["wrong"] = {name: await c.choose(text) for name, text in
                    (("2", '{"display":2}'), ("none", '{"screen":1}'),
                     ("minus_one", '{"display":-1}'), ("text", '"display"'))}
    out["binary_ignored"] = await binary_ignored(c)
    out["change"] = await c.choose('{"display":1}'), await c.choose('{"display":0}')
    await c.close()
    # Both displays: a 3 s window of what each client got
    await asyncio.sleep(0.5)
    start = time.monotonic()
    await asyncio.sleep(3)
    end = time.monotonic()
    out["dual_counts"] = [a.count(start, end), b.count(start, end)]
    # Every frame either client ever got is of its own display
    out["all_sizes"] = [sorted({len(rle_decode(m, block) or b"") for _, m in client.frames})
                        for client, block in ((a, 2), (b, 3))]
    await b.close()


async def binary_ignored(c):
    """A binary message gets no answer; the next text still does."""
    seen = len(c.texts)
    await c.ws.send(b'{"display":0}')
    await asyncio.sleep(0.5)
    return [len(c.texts) - seen, await c.choose('{"display":3}')]


async def heartbeat(out, a, sim):
    """Four clients at once: a fifth is refused; a client that ignores pings is closed 10 to
    20 s after the first one, one that stops reading is closed too; a client that chooses after
    30 s starts normally; the first client streams on throughout."""
    late = await Client().open()
    raw = await RawClient().open('{"display":1}')
    stalled, stalled_status = stalled_client('{"display":1}')
    out["raw_status"], out["stalled_status"] = raw.status, stalled_status
    heap_before = await on_shell(minimum_heap)
    out["fifth"] = curl("/api/screen/ws", "-H", "Connection: Upgrade", "-H",
                        "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13", "-H",
                        "Sec-WebSocket-Key: " + KEY.decode())
    deadline = time.monotonic() + 40
    while raw.ended is None and time.monotonic() < deadline:
        await asyncio.sleep(0.2)
    out["raw_pings"] = [round(t - raw.opened, 1) for t in raw.pings]
    out["raw_closed_after_ping"] = (round(raw.ended - raw.pings[0], 1)
                                    if raw.ended is not None and raw.pings else None)
    out["raw_frames"] = len(raw.frames)
    out["stalled_closed"] = closed_by_device(stalled)
    stalled.close()
    if raw.ended is not None:
        await asyncio.sleep(3)
        out["first_after_raw_closed"] = a.count(raw.ended, raw.ended + 3)
    # The late client has answered three heartbeats by now
    await asyncio.sleep(max(0.0, raw.opened + 35 - time.monotonic()))
    out["late_age"] = round(time.monotonic() - raw.opened, 1)
    out["late_choice"] = await late.choose('{"display":0}')
    out["late_frames"] = await late.wait_frames(3)
    frame = latest(late, 3, FRONT_SIZE)
    out["late_frame_size"] = len(frame) if frame is not None else None
    out["first_still_open"] = a.ended is None and await a.wait_frames(3)
    heap_after = await on_shell(minimum_heap)
    out["heap_minimum_drop"] = (heap_before - heap_after
                                if None not in (heap_before, heap_after) else None)
    out["threads_streaming"] = "FrameUpd" in await on_shell(threads)
    return late


async def restart(out, clients):
    """The last close stops the frame thread, an upgrade that fails leaves it stopped, the next
    client starts it."""
    for client in clients:
        await client.close()
    await asyncio.sleep(1)
    out["threads_after_close"] = "FrameUpd" in await on_shell(threads)
    out["long_key"] = raw_reply(upgrade_request(b"k" * 80))[0]
    again = await Client().open()
    out["again_choice"] = await again.choose('{"display":1}')
    out["again_frames"] = await again.wait_frames(3)
    out["threads_again"] = "FrameUpd" in await on_shell(threads)
    await again.close()


async def scenario(out, sim):
    a = await first_client(out, sim)
    await choices(out, a)
    late = await heartbeat(out, a, sim)
    await restart(out, [a, late])


async def rates(seconds, count):
    """Frames a second each of `count` clients on the back display got over `seconds`."""
    clients = [await Client().open() for _ in range(count)]
    for client in clients:
        await client.choose('{"display":1}')
    await asyncio.sleep(1)
    start = time.monotonic()
    await asyncio.sleep(seconds)
    end = time.monotonic()
    got = [round(c.count(start, end) / (end - start), 2) for c in clients]
    sizes = sorted({len(m) for c in clients for _, m in c.frames})
    return clients, got, sizes


async def bench(out, seconds):
    for count in (1, 4):
        clients, got, sizes = await rates(seconds, count)
        shares = await on_shell(lambda sh: cpu_shares(sh, seconds))
        out["%d_client" % count] = {"frames_per_second": got, "frame_bytes": sizes[-1:],
                                    "WebSrv_cpu": shares.get("WebSrv"),
                                    "FrameUpd_cpu": shares.get("FrameUpd")}
        for client in clients:
            await client.close()
    out["no_client"] = {"WebSrv_cpu": (await on_shell(lambda sh: cpu_shares(sh, seconds)))
                        .get("WebSrv")}


def prepare(sim):
    """The canvas shows a picture of noise on each display, once the switch is at its
    software-off position (while the timer application holds the displays, a draw is refused)."""
    answer = sim.bench("switch off")
    if answer != "ok":
        return "switch off: " + answer
    elements = [{"id": "f", "type": "image", "path": "front.png", "x": 0, "y": 0},
                {"id": "b", "type": "image", "path": "back.png", "x": 0, "y": 0,
                 "display": "back"}]
    deadline = time.monotonic() + 40
    reply = draw(elements)
    while reply[0] != 200 and time.monotonic() < deadline:
        time.sleep(0.5)
        reply = draw(elements)
    if reply[0] != 200:
        return "draw: %r" % (reply,)
    stable_panels(sim, back)
    return None


def main():
    bench_mode = "--bench" in sys.argv
    result = {}
    error = tap_up(IFACE, COMPUTER + "/24")
    if error is not None:
        print(json.dumps({"setup_error": error}))
        return
    workdir = tempfile.mkdtemp(prefix="dolv-screen-stream-")
    try:
        manifest = card_manifest(workdir, {"front.png": noise(72, 16, 1),
                                           "back.png": noise(160, 80, 2)})
        state = os.path.join(workdir, "state")
        os.makedirs(state)
        with board(state, True, manifest) as sim:
            if not wait_for_api():
                result["error"] = "no answer on port 80"
            else:
                error = prepare(sim)
                if error is not None:
                    result["error"] = error
                elif bench_mode:
                    asyncio.run(bench(result, 5))
                else:
                    asyncio.run(scenario(result, sim))
            time.sleep(0.3)
            result["crashed"] = b"[CRASH]" in sim.read_console(0.3)
            result["running"] = sim.process.poll() is None
    except Exception as e:  # noqa: BLE001 - reported to the test
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
