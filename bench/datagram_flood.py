#!/usr/bin/env python3
"""A talker's voice under a flood of oversize datagrams from the server's host.

    bench/datagram_flood.py BUILD_DIR [--rates 200,1000] [--seconds 20] [--size 1500]
                                      [--sources other,server]

Runs the reference server on 127.0.0.1, a listener and a talker (two orvane-cli, the talker
sending a tone from a file every 240 ms while its push-to-talk is on), and a flooder that sends SIZE-byte
datagrams RATE times a second to the listener's UDP port while the talker talks. The flood comes
from the server's address, either from another port (source "other": anybody on the server's host)
or from the server's own UDP port (source "server": a forged sender address through a raw socket,
which needs root). For each case the share of the talker's frames that the listener played is
printed; a run without flood comes first as the reference.
"""
import argparse
import json
import math
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import free_port  # noqa: E402

RATE = 8000


def write_tone(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / RATE)))
                               for i in range(int(RATE * seconds))))


def udp_ports(pid, exclude):
    """The local UDP ports of a process's sockets (from /proc)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    ports = []
    with open(f"/proc/{pid}/net/udp") as f:
        next(f)
        for line in f:
            cols = line.split()
            port = int(cols[1].split(":")[1], 16)
            if cols[9] in inodes and port != exclude:
                ports.append(port)
    return ports


class Cli:
    def __init__(self, build, args, stdin=subprocess.PIPE):
        self.proc = subprocess.Popen([f"{build}/src/orvane-cli"] + args, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.connected = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            self.lines.append(event)
            if event.get("event") == "status" and event.get("state") == 3:
                self.connected.set()

    def command(self, line):
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def quit(self):
        self.command("quit")
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(f"!{len(data) // 2}H", data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return ~s & 0xFFFF


class Flooder:
    """Sends size-byte datagrams rate times a second to 127.0.0.1:port from 127.0.0.1, from
    another port or (forged, raw socket) from from_port."""

    def __init__(self, port, rate, size, from_port=None):
        self.port, self.rate, self.size, self.from_port = port, rate, size, from_port
        self.sent = 0
        self.stop = threading.Event()
        payload = bytes(random.getrandbits(8) for _ in range(size))
        if from_port is None:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind(("127.0.0.1", 0))
            self.packet = payload
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
            udp_len = 8 + size
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_len, 0, 0, 64, socket.IPPROTO_UDP,
                             0, socket.inet_aton("127.0.0.1"), socket.inet_aton("127.0.0.1"))
            udp = struct.pack("!HHHH", from_port, port, udp_len, 0)
            self.packet = ip + udp + payload  # UDP checksum 0: none (IPv4)
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        start = time.monotonic()
        while not self.stop.is_set():
            due = int((time.monotonic() - start) * self.rate)
            while self.sent < due:
                try:
                    self.sock.sendto(self.packet, ("127.0.0.1", self.port))
                except OSError:
                    pass
                self.sent += 1
            time.sleep(0.002)

    def start(self):
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()
        return self.sent


def run_case(build, work, seconds, rate, size, source):
    port = free_port()
    server = subprocess.Popen([f"{build}/src/chorvanta-server", "--config", f"{work}/server.ini",
                               "--port", str(port), "--quiet"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    listener = talker = flooder = None
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        listener = Cli(build, ["--server", "127.0.0.1", "--port", str(port), "--name", "listener",
                               "--frames"])
        if not listener.connected.wait(15):
            raise RuntimeError("the listener did not connect")
        ports = udp_ports(listener.proc.pid, port + 1)
        if len(ports) != 1:
            raise RuntimeError(f"the listener's UDP port is not clear: {ports}")
        tone = f"{work}/tone.wav"
        write_tone(tone, seconds + 10)
        if rate > 0:
            flooder = Flooder(ports[0], rate, size, port + 1 if source == "server" else None)
            flooder.start()
        talker = Cli(build, ["--server", "127.0.0.1", "--port", str(port), "--name", "talker",
                             "--mic", tone, "--activation", "0", "--push-to-talk", "--frames"])
        # The talker talks once the listener knows him (it keeps a receive buffer per player from
        # the server's notice on), and stops before leaving, so that all it said can play out.
        deadline = time.monotonic() + 15
        while not any(e.get("event") == "player" and e.get("name") == "talker"
                      for e in list(listener.lines)):
            if time.monotonic() > deadline:
                raise RuntimeError("the listener did not see the talker")
            time.sleep(0.05)
        talker.command("talk on")
        time.sleep(seconds)
        talker.command("talk off")
        time.sleep(2)  # what is still buffered plays out
        talker.quit()
        flood = flooder.finish() if flooder else 0
        listener.quit()
        sent = sum(1 for e in talker.lines if e.get("event") == "frame" and e.get("sent"))
        played = sum(1 for e in listener.lines
                     if e.get("event") == "frame" and "talker" in e.get("names", []))
        return sent, played, flood
    finally:
        for cli in (talker, listener):
            if cli and cli.proc.poll() is None:
                cli.proc.kill()
                cli.proc.wait()
        if flooder and flooder.thread.is_alive():
            flooder.finish()
        server.terminate()
        server.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--rates", default="200,1000")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--size", type=int, default=1500)
    ap.add_argument("--sources", default="other,server")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    sources = args.sources.split(",")
    if "server" in sources and os.geteuid() != 0:
        sys.exit("source 'server' forges the sender through a raw socket: run as root, or give "
                 "--sources other")
    cases = [(0, "-")] + [(int(r), s) for s in sources for r in args.rates.split(",")]
    print(f"{'source':<8} {'rate/s':>7} {'sent':>8} {'frames sent':>12} {'played':>7} {'share':>7}")
    with tempfile.TemporaryDirectory() as work:
        for rate, source in cases:
            sent, played, flood = run_case(build, work, args.seconds, rate, args.size, source)
            share = 100.0 * played / sent if sent else 0.0
            print(f"{source:<8} {rate:>7} {flood:>8} {sent:>12} {played:>7} {share:>6.1f}%",
                  flush=True)


if __name__ == "__main__":
    main()
