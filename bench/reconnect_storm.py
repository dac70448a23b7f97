#!/usr/bin/env python3
"""Logins against a server that drops every session right after the login.

    bench/reconnect_storm.py BUILD_DIR [--seconds 120] [--clients 1] [--drop-ms 100]

A scripted server on 127.0.0.1 (a free port) answers the login, the codec negotiation and the
UDP handshake like a real one, then closes the connection --drop-ms after the handshake reply:
a server that crashes or throws everyone out as soon as they are in. --clients copies of
`orvane-cli --reconnect` run against it for --seconds; the script counts the logins the server
completed (handshake answered) and prints, per client, the pauses the client announced
("reconnecting" events). With more than one client it also prints how far apart the clients'
logins were at each round, which the pauses' random spread should pull apart.
"""
import argparse
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

FRAME_MAGIC = 0xB0BA
HANDSHAKE_MAGIC = 0xAABB


def string_field(text, size):
    data = text.encode()[: size - 1]
    return bytes([len(data)]) + data + bytes(size - 1 - len(data))


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise ConnectionError("closed")
        data += part
    return data


def read_frame(conn):
    header = read_exact(conn, 8)
    magic, session, length, command = struct.unpack("<HHHh", header)
    if magic != FRAME_MAGIC or length < 8:
        raise ConnectionError("not a frame")
    return command, header + read_exact(conn, length - 8)


class DroppingServer:
    """Takes every login and drops the session right after it."""

    def __init__(self, drop_ms):
        self.drop_ms = drop_ms
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # The voice port is the TCP port + 1: find a pair that is free.
        for port in range(41000, 42000, 2):
            try:
                self.tcp.bind(("127.0.0.1", port))
            except OSError:
                continue
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                self.udp.bind(("127.0.0.1", port + 1))
            except OSError:
                self.udp.close()
                self.tcp.close()
                self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                continue
            self.port = port
            break
        else:
            raise RuntimeError("no free port pair")
        self.tcp.listen(64)
        self.lock = threading.Lock()
        self.next_session = 1
        self.pending = {}  # session id -> connection waiting for its handshake
        self.logins = []  # (time, session id)
        threading.Thread(target=self.accept, daemon=True).start()
        threading.Thread(target=self.voice, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.tcp.accept()
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        try:
            command, _ = read_frame(conn)
            if command != 1:
                raise ConnectionError("no login")
            body = string_field("Dropper", 32) + bytes([1, 1])
            conn.sendall(struct.pack("<HHHh", FRAME_MAGIC, 0, 8 + len(body), 1) + body)
            command, _ = read_frame(conn)
            if command != 2:
                raise ConnectionError("no negotiation")
            with self.lock:
                sid = self.next_session
                self.next_session = self.next_session % 60000 + 1
                self.pending[sid] = conn
            body = (bytes([1, 1, 1, 0]) + bytes([1]) + string_field("Lobby", 31) + bytes([1, 1]) +
                    string_field("player", 31))
            conn.sendall(struct.pack("<HHHh", FRAME_MAGIC, sid, 8 + len(body), 2) + body)
            # The rest happens when the handshake comes; meanwhile read what the client sends.
            conn.settimeout(30)
            while conn.recv(4096):
                pass
        except (OSError, ConnectionError):
            pass
        finally:
            conn.close()

    def voice(self):
        while True:
            data, address = self.udp.recvfrom(2048)
            if len(data) != 12:
                continue
            magic, sid, length, flag, counter = struct.unpack("<HHHBB", data[:8])
            if magic != HANDSHAKE_MAGIC or flag != 1:
                continue
            reply = struct.pack("<HHHBBI", HANDSHAKE_MAGIC, sid, 12, 2, counter, 0xEEFF)
            self.udp.sendto(reply, address)
            with self.lock:
                conn = self.pending.pop(sid, None)
                if conn is None:
                    continue
                self.logins.append((time.monotonic(), sid))
            threading.Timer(self.drop_ms / 1000.0, self.drop, args=(conn,)).start()

    @staticmethod
    def drop(conn):
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def read_events(proc, sink):
    for line in proc.stdout:
        try:
            sink.append((time.monotonic(), json.loads(line)))
        except ValueError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1].strip())
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--clients", type=int, default=1)
    parser.add_argument("--drop-ms", type=int, default=100)
    args = parser.parse_args()
    cli = os.path.join(args.build, "src", "orvane-cli")
    if not os.access(cli, os.X_OK):
        sys.exit(f"{cli} is missing: build the orvane-cli target first")

    server = DroppingServer(args.drop_ms)
    clients = []
    start = time.monotonic()
    for i in range(args.clients):
        proc = subprocess.Popen([cli, "--server", "127.0.0.1", "--port", str(server.port),
                                 "--name", f"storm{i}", "--reconnect"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        events = []
        threading.Thread(target=read_events, args=(proc, events), daemon=True).start()
        clients.append((proc, events))
    time.sleep(args.seconds)
    for proc, _ in clients:
        proc.send_signal(signal.SIGTERM)
    for proc, _ in clients:
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    with server.lock:
        logins = [t - start for t, _ in server.logins if t - start <= args.seconds]
    print(f"logins in {args.seconds:g} s: {len(logins)} from {args.clients} client(s) "
          f"({len(logins) / args.clients:.1f} per client)")
    for i, (_, events) in enumerate(clients):
        pauses = [e["delay_ms"] for _, e in events if e.get("event") == "reconnecting"]
        snapshots = [round(t - start, 1) for t, e in events if e.get("event") == "snapshot"]
        print(f"client {i}: {len(snapshots)} logins; pauses (ms): {pauses[:12]}"
              f"{' ...' if len(pauses) > 12 else ''}")
        print(f"client {i}: logged in at (s): {snapshots[:12]}{' ...' if len(snapshots) > 12 else ''}")
    if args.clients > 1:
        rounds = min(sum(1 for _, e in events if e.get("event") == "snapshot")
                     for _, events in clients)
        for r in range(min(rounds, 12)):
            times = [[t for t, e in events if e.get("event") == "snapshot"][r]
                     for _, events in clients]
            print(f"login {r + 1}: clients {1000 * (max(times) - min(times)):.0f} ms apart")


if __name__ == "__main__":
    main()
