#!/usr/bin/env python3
"""Mouth to ear through the reference server, as a user hears it.

    bench/mouth_to_ear.py BUILD_DIR [--bursts 6] [--routes wave-out,ring,low-delay] [--jitter]

Talker A and listener B are two orvane-cli on two private sound servers (scripts/pulse-server.sh).
Tone bursts go into A's microphone FIFO in real time (voice activation on); B's speaker FIFO is
read as the sound server plays it. For each burst the delay is the time from its first sample
written to A's microphone to the first loud sample out of B's speaker; a 240 ms piece of a burst
counts as heard when B's speaker is loud during its place. With --jitter both legs (A to the
server, the server to B) go through a user-space UDP proxy on 127.0.0.1 that delays each datagram
by a random 0..100 ms and drops 2 %. On the low-delay row both peers run --low-delay (its capture
side sends each frame within 20 ms); on the others both run the default capture.
"""
import argparse
import heapq
import json
import math
import os
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import free_port, pulse, pulse_env, start_server  # noqa: E402

RATE = 8000
BLOCK = 160  # 20 ms
BURST_MS = 1440  # six frames
PERIOD_MS = 4000
AMPLITUDE = 12000
LOUD = 2500


class Proxy:
    """TCP passed through as it is; UDP delayed by 0..jitter ms and dropped with `loss`."""

    def __init__(self, listen, target, jitter_ms, loss):
        self.listen, self.target, self.jitter, self.loss = listen, target, jitter_ms / 1000, loss
        self.stop = False
        self.rng = random.Random(19)
        self.tcp = socket.socket()
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", listen))
        self.tcp.listen(8)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", listen + 1))
        self.up = {}  # client address -> socket towards the server
        self.down = {}  # that socket -> client address
        self.queue = []  # (due, seq, socket, data, address)
        self.seq = 0
        threading.Thread(target=self.accept, daemon=True).start()
        threading.Thread(target=self.run, daemon=True).start()

    def accept(self):
        while not self.stop:
            try:
                c, _ = self.tcp.accept()
            except OSError:
                return
            s = socket.create_connection(("127.0.0.1", self.target))
            for a, b in ((c, s), (s, c)):
                threading.Thread(target=self.pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def pipe(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def schedule(self, sock, data, address):
        if self.rng.random() < self.loss:
            return
        due = time.monotonic() + self.rng.random() * self.jitter
        self.seq += 1
        heapq.heappush(self.queue, (due, self.seq, sock, data, address))

    def run(self):
        while not self.stop:
            timeout = 0.05
            if self.queue:
                timeout = max(0.0, min(timeout, self.queue[0][0] - time.monotonic()))
            socks = [self.udp] + list(self.down)
            ready, _, _ = select.select(socks, [], [], timeout)
            for s in ready:
                data, address = s.recvfrom(2048)
                if s is self.udp:
                    if address not in self.up:
                        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        u.connect(("127.0.0.1", self.target + 1))
                        self.up[address], self.down[u] = u, address
                    self.schedule(self.up[address], data, None)
                else:
                    self.schedule(self.udp, data, self.down[s])
            now = time.monotonic()
            while self.queue and self.queue[0][0] <= now:
                _, _, sock, data, address = heapq.heappop(self.queue)
                if address is None:
                    sock.send(data)
                else:
                    sock.sendto(data, address)


def measure(build, route, bursts, jitter, plain_talker=False):
    tmp = tempfile.mkdtemp(prefix="m2e-")
    procs = []
    stop = threading.Event()
    try:
        pa, pb = f"{tmp}/a", f"{tmp}/b"
        for d in (pa, pb):
            pulse("start", d)
        server, port = start_server(build, tmp, "m2e")
        procs.append(server)
        proxy = None
        connect = port
        if jitter:
            connect = free_port()
            proxy = Proxy(connect, port, 100, 0.02)
        flags = {"wave-out": [], "ring": ["--ring"], "low-delay": ["--low-delay"]}[route]
        talker_flags = ["--low-delay"] if route == "low-delay" and not plain_talker else []

        # B's speaker, read as it plays: (time of the read's end, samples).
        heard = []

        def read_speaker():
            with open(f"{pb}/speaker", "rb", buffering=0) as f:
                while not stop.is_set():
                    data = f.read(BLOCK * 2)
                    if not data:
                        break
                    t = time.monotonic()
                    n = len(data) // 2
                    heard.append((t, n, [int.from_bytes(data[2 * i:2 * i + 2], "little",
                                                        signed=True) for i in range(n)]))

        threading.Thread(target=read_speaker, daemon=True).start()
        mic = open(f"{pa}/mic", "wb", buffering=0)
        silence = bytes(BLOCK * 2)
        stop_mic = threading.Event()
        starts = []
        schedule = []  # burst start times in ms from the mic's start

        def write_mic():
            t0 = time.monotonic()
            k = 0
            while not stop_mic.is_set():
                ms = k * 20
                in_burst = any(s <= ms < s + BURST_MS for s in schedule)
                if in_burst:
                    block = b"".join(
                        int(AMPLITUDE * math.sin(2 * math.pi * 440 * (k * BLOCK + i) / RATE))
                        .to_bytes(2, "little", signed=True) for i in range(BLOCK))
                    if any(s == ms for s in schedule):
                        starts.append(time.monotonic())
                else:
                    block = silence
                mic.write(block)
                k += 1
                time.sleep(max(0.0, t0 + k * 0.02 - time.monotonic()))

        threading.Thread(target=write_mic, daemon=True).start()

        # B's microphone delivers silence in real time, as a sound card's does: on the queued
        # routes its frames are what drive B's playback.
        def write_quiet_mic():
            with open(f"{pb}/mic", "wb", buffering=0) as quiet:
                t0 = time.monotonic()
                k = 0
                while not stop_mic.is_set():
                    quiet.write(silence)
                    k += 1
                    time.sleep(max(0.0, t0 + k * 0.02 - time.monotonic()))

        threading.Thread(target=write_quiet_mic, daemon=True).start()
        for name, d, extra in (("B", pb, flags), ("A", pa, talker_flags)):
            env = pulse_env(d)
            p = subprocess.Popen([f"{build}/src/orvane-cli", "--server", "127.0.0.1", "--port",
                                  str(connect), "--name", name, "--audio", "--activation", "3", "--frames"] +
                                 extra, env=env, stdin=subprocess.PIPE,
                                 stdout=open(f"{tmp}/{name}.log", "w"), stderr=subprocess.STDOUT)
            procs.append(p)
            time.sleep(1.0)
        time.sleep(2.0)
        return tmp, procs, proxy, schedule, starts, heard, stop, stop_mic
    except Exception:
        stop.set()
        for p in procs:
            p.kill()
        raise


def run(build, route, bursts, jitter, plain_talker=False):
    tmp, procs, proxy, schedule, starts, heard, stop, stop_mic = measure(build, route, bursts,
                                                                        jitter, plain_talker)
    try:
        # Bursts on the writer's 20 ms grid, counted from its start, after the start-up.
        offset = 8000
        for i in range(bursts):
            schedule.append(offset + i * PERIOD_MS)
        deadline = time.monotonic() + offset / 1000 + bursts * PERIOD_MS / 1000 + 2
        while time.monotonic() < deadline:
            time.sleep(0.2)
        stop_mic.set()
        stop.set()
        results = []
        samples = []  # (time of sample, value)
        for t_end, n, values in heard:
            for i, v in enumerate(values):
                samples.append((t_end - (n - 1 - i) / RATE, v))
        for s in starts:
            onset = next((ts for ts, v in samples if ts > s and abs(v) >= LOUD), None)
            if onset is None or onset - s > 3.0:
                results.append((None, 0))
                continue
            delay = onset - s
            pieces = BURST_MS // 240
            got = 0
            for k in range(pieces):
                lo, hi = onset + k * 0.24, onset + (k + 1) * 0.24
                vals = [abs(v) for ts, v in samples if lo <= ts < hi]
                if vals and max(vals) >= LOUD:
                    got += 1
            results.append((delay, got / pieces))
        return results
    finally:
        if proxy:
            proxy.stop = True
        for p in procs:
            try:
                if p.stdin:
                    p.stdin.write(b"quit\n")
                    p.stdin.flush()
            except (OSError, ValueError):
                pass
        time.sleep(1.5)
        for p in procs:
            p.kill()
            p.wait()
        for d in ("a", "b"):
            try:
                pulse("stop", f"{tmp}/{d}")
            except subprocess.CalledProcessError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--bursts", type=int, default=6)
    ap.add_argument("--routes", default="wave-out,ring,low-delay")
    ap.add_argument("--jitter", action="store_true")
    ap.add_argument("--plain-talker", action="store_true",
                    help="the talker keeps the default capture periods on every row")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for route in args.routes.split(","):
        results = run(build, route, args.bursts, args.jitter, args.plain_talker)
        delays = [d * 1000 for d, _ in results if d is not None]
        heard = [h for d, h in results if d is not None]
        line = {
            "route": route + (" (talker on default capture)" if args.plain_talker else ""),
            "network": "100 ms jitter, 2 % loss per leg" if args.jitter else "clean",
            "bursts": len(results),
            "heard_bursts": len(delays),
            "median_ms": round(statistics.median(delays)) if delays else None,
            "first_ms": round(delays[0]) if delays else None,
            "delays_ms": [round(d) for d in delays],
            "frames_heard": round(sum(heard) / len(results), 3) if results else 0,
        }
        print(json.dumps(line), flush=True)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    main()
