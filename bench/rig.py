"""What the sound benchmarks share: private sound servers, free ports, the reference server.

A private sound server (scripts/pulse-server.sh) has FIFOs DIR/mic and DIR/speaker, 16-bit mono
8000 Hz; a client reaches it with the environment pulse_env(DIR) gives.
"""
import os
import random
import socket
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pulse(action, d):
    return subprocess.run([f"{ROOT}/scripts/pulse-server.sh", action, d], check=True,
                          capture_output=True, text=True).stdout


def pulse_env(d):
    env = dict(os.environ)
    for line in pulse("env", d).splitlines():
        k, v = line.split("=", 1)
        env[k] = v
    env.pop("DISPLAY", None)
    return env


def free_port():
    """A port P with P and P + 1 free for TCP and UDP on 127.0.0.1 (the server's pair)."""
    while True:
        p = random.randint(20000, 40000)
        ok = True
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            for port in (p, p + 1):
                s = socket.socket(socket.AF_INET, kind)
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    ok = False
                s.close()
        if ok:
            return p


def start_server(build, tmp, name, wait_s=20.0):
    """Starts the reference server on a free port of 127.0.0.1; returns (process, port) once it
    accepts connections. Raises RuntimeError (and ends the server) when it does not."""
    port = free_port()
    with open(f"{tmp}/server.ini", "w") as f:
        f.write(f"[Server]\nName={name}\nMaxPlayers=8\n")
    proc = subprocess.Popen([f"{build}/src/chorvanta-server", "--config", f"{tmp}/server.ini",
                             "--port", str(port), "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Its first start hashes a generated admin password, over a second on a busy machine.
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"chorvanta-server exited with status {proc.returncode} at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc, port
        except OSError:
            time.sleep(0.1)
    proc.kill()
    proc.wait()
    raise RuntimeError(f"chorvanta-server did not accept connections within {wait_s:.0f} s")
