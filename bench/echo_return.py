#!/usr/bin/env python3
"""Echo return through the reference server: what a far end hears of its own voice when the
other side talks on speakers.

    bench/echo_return.py BUILD_DIR [--routes queue,low-delay] [--cancel off,on]
                         [--delay-ms 60] [--gain-db -6] [--near-db -6] [--settle 5] [--phase 8]

Two orvane-cli (--audio) on two private sound servers (scripts/pulse-server.sh) meet on the
reference server. A is the far end: its microphone FIFO gets tests/fixtures/speech_8k.wav, looped,
in real time; its speaker FIFO is recorded (what A hears). B is the speaker user: its speaker FIFO
is read as its sound server plays it, delayed by --delay-ms and attenuated by --gain-db (the echo
path), summed with B's own near-end speech (the same file time-reversed, so uncorrelated with the
far end, at --near-db) and a quiet noise floor (-70 dBFS, as a real microphone has, so that B with
voice activation 0 sends every frame), and written into B's microphone FIFO in real time. B's
frame lines (--frames) show whether it sent every frame. On the low-delay row both peers run
--low-delay; "on" passes --echo-cancel to B (the script stops with an error when orvane-cli
refuses it).

Phases, placed by what reaches B's microphone (the delay from A's microphone to B's speaker is
neither known beforehand nor constant: on the queued route it is about 2 s at the start of a
call and under 1 s some seconds later): far end alone until B's microphone has had A's echo for
--settle + --phase seconds, measured from --settle seconds after the echo's onset (the canceller
has settled) until the echo has ended (quiet for 1 s); near end alone for --phase; 1 s of
silence; double talk for --phase, B starting to talk when A's voice has reached its microphone
again.

Time: the speaker FIFO is written in blocks at the start of the period they play, so a sample's
play time is the earliest (arrival time - its index / 8000) over the reads that waited for data,
plus its index / 8000; a microphone block is written at its own period's start. The echo sample
for microphone sample m is the speaker sample played --delay-ms before m enters the microphone
(a fixed index offset, as a device path has). B's microphone keeps near end and echo apart, so
both are known exactly as they went in.

Alignment: what A hears is placed on B's microphone timeline by the same clocks; the delay of
the path from B's microphone to A's speaker (B's capture, codec, server, A's playout) is then
found per phase by cross-correlation with the phase's reference signal (far end alone: the echo
into B's microphone; near end alone and double talk: the near-end speech): first on 10 ms energy
envelopes over 0..6 s, then sample by sample within +-15 ms of that, on the liveliest 3 s. The
low-delay playout changes its delay within a phase, so each second is then aligned on its own,
the same way within +-250 ms of the phase's delay. A second without a clear peak (normalised
correlation under 0.2: a pause, or little of the echo left) keeps the phase's delay; a far-end-
alone phase without one (under 0.3) takes the near-end-alone phase's delay.

Levels are RMS over active speech: the 20 ms frames in which the reference signal is within 30 dB
of its loudest frame in the phase, the same frames of the aligned signal A heard.
  echo return: level of the echo B's microphone picked up over the level of what A hears, far
      end alone (dB below; goal >= 25 with the canceller on);
  near alone: level A hears over the near end's level into B's microphone (goal within 4 dB), and
      the normalised correlation of the two after alignment (goal >= 0.5);
  double talk: the near end's kept level, i.e. of its component in what A hears found by
      projection onto the aligned near-end signal (p = <heard, near> / <near, near>). The codec
      alone makes p smaller than the level ratio (by the correlation), so p is calibrated on the
      near end alone, whose level is known: kept level = near-alone level + 20 log10(p double
      talk / p near alone), in dB against the near end's level into B's microphone (goal within
      6 dB). Both projections are in the JSON line.
One JSON line per route and canceller setting, then a table.
"""
import argparse
import array
import json
import math
import operator
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import ROOT, pulse, pulse_env, start_server  # noqa: E402

RATE = 8000
BLOCK = 160  # 20 ms, the microphone writers' period
ENV = 80  # 10 ms, the coarse alignment's envelope
NOISE_RMS = 32767 * 10 ** (-70 / 20)
ECHO_ACTIVE = 32767 * 10 ** (-50 / 20)  # a 20 ms block of echo louder than this is echo
GAP_S = 1.0
MAX_LAG = 6 * RATE  # the longest delay from B's microphone to A's speaker that is looked for
TAIL_S = 6.5  # the last of B's voice still on its way to A
PIECE = RATE  # alignment pieces of 1 s
PIECE_RANGE = RATE // 4
ROUTES = {"queue": ([], "wave-out"), "low-delay": (["--low-delay"], "low-delay")}


class BenchError(Exception):
    pass


def db(x):
    return 20 * math.log10(x) if x > 0 else float("-inf")


def load_speech(path):
    with wave.open(path, "rb") as w:
        if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (RATE, 1, 2):
            raise BenchError(f"{path}: expected 8000 Hz 16-bit mono")
        raw = w.readframes(w.getnframes())
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]


def open_fifo(path, write):
    """Opens a sound server's FIFO without blocking on a missing peer."""
    if write:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            raise BenchError(f"{path}: the sound server does not read it ({e.strerror})")
        os.set_blocking(fd, True)
        return fd
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


class SpeakerTap(threading.Thread):
    """Reads a speaker FIFO as its sound server plays it; knows each sample's play time."""

    def __init__(self, path, stop):
        super().__init__(daemon=True)
        self.fd = open_fifo(path, write=False)
        self.stop = stop
        self.samples = array.array("h")  # little-endian, as the FIFO (checked in main)
        self.t0 = None  # play time of sample 0
        self.error = None

    def run(self):
        rest = b""
        try:
            while not self.stop.is_set():
                before = time.monotonic()
                ready, _, _ = select.select([self.fd], [], [], 0.2)
                if not ready:
                    continue
                data = os.read(self.fd, 65536)
                now = time.monotonic()
                if not data:
                    raise BenchError("the sound server closed its speaker FIFO")
                data = rest + data
                n = len(data) // 2
                rest = data[2 * n:]
                first = len(self.samples)
                self.samples.frombytes(data[:2 * n])
                # Only a read that waited for its data tells when it was written.
                if now - before > 0.002:
                    t0 = now - first / RATE
                    if self.t0 is None or t0 < self.t0:
                        self.t0 = t0
        except Exception as e:  # reported by the measuring thread
            self.error = e
        finally:
            os.close(self.fd)


class MicWriter(threading.Thread):
    """Writes a microphone FIFO in real time, 20 ms at a time: looped speech while `talking`,
    plus (for B) the echo of a speaker tap and a noise floor. Keeps what went in, per sample."""

    def __init__(self, path, stop, speech, tap=None, echo_delay_s=0.0, echo_gain=0.0,
                 noise=0.0):
        super().__init__(daemon=True)
        self.fd = open_fifo(path, write=True)
        self.stop = stop
        self.speech, self.pos = speech, 0
        self.tap, self.delay, self.gain, self.noise = tap, echo_delay_s, echo_gain, noise
        self.rng = random.Random(7)
        self.talking = False  # set by the measurement
        self.marks = []  # (sample index, talking) where the speech starts or stops
        self.t0 = None  # the time sample 0 went in
        self.offset = None  # speaker index - microphone index, for the echo
        self.speech_in, self.echo_in = array.array("d"), array.array("d")
        self.late = 0  # echo samples not yet read from the speaker when due
        self.error = None

    def run(self):
        try:
            self.t0 = time.monotonic()
            if self.tap is not None:
                self.offset = round((self.t0 - self.tap.t0 - self.delay) * RATE)
            k = 0
            talking = False
            while not self.stop.is_set():
                due = self.t0 + k * BLOCK / RATE
                m0 = k * BLOCK
                if self.talking != talking:
                    talking = self.talking
                    self.marks.append((m0, talking))
                speech = [0.0] * BLOCK
                if talking:
                    n = len(self.speech)
                    speech = [self.speech[(self.pos + i) % n] for i in range(BLOCK)]
                    self.pos += BLOCK
                echo = [0.0] * BLOCK
                if self.tap is not None:
                    need = m0 + BLOCK + self.offset
                    while len(self.tap.samples) < need and time.monotonic() < due + 0.05:
                        time.sleep(0.002)
                    have = self.tap.samples
                    for i in range(BLOCK):
                        s = m0 + i + self.offset
                        if 0 <= s < len(have):
                            echo[i] = self.gain * have[s]
                        elif s >= 0:
                            self.late += 1
                out = array.array("h", (max(-32768, min(32767, round(
                    speech[i] + echo[i] + (self.rng.gauss(0.0, self.noise) if self.noise else 0))))
                    for i in range(BLOCK)))
                self.speech_in.extend(speech)
                self.echo_in.extend(echo)
                os.write(self.fd, out.tobytes())
                k += 1
                time.sleep(max(0.0, self.t0 + k * BLOCK / RATE - time.monotonic()))
        except Exception as e:
            self.error = e
        finally:
            os.close(self.fd)

    def mark(self, talking):
        """Starts or stops the speech; returns the sample index where it does."""
        self.talking = talking
        return self.wait_mark(talking)

    def wait_mark(self, talking):
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            if self.marks and self.marks[-1][1] == talking:
                return self.marks[-1][0]
            if self.error:
                break
            time.sleep(0.005)
        raise BenchError("a microphone writer stalls")


def dot(a, b):
    return sum(map(operator.mul, a, b))


def ncc(a, b):
    den = math.sqrt(dot(a, a) * dot(b, b))
    return dot(a, b) / den if den else 0.0


def envelope(x):
    return [math.sqrt(dot(x[i:i + ENV], x[i:i + ENV]) / ENV)
            for i in range(0, len(x) - ENV + 1, ENV)]


def align(ref, heard, a, b, lo, hi):
    """The delay (in samples, lo..hi) at which `heard` best matches ref[a:b], and the
    normalised correlation there: first on 10 ms envelopes, then sample by sample within
    +-15 ms of that, on the liveliest 3 s of the reference."""
    lo = max(0, lo)
    r = envelope(ref[a:b])
    h = envelope(heard[a + lo:b + hi + ENV])
    mean_r = sum(r) / len(r)
    r = [v - mean_r for v in r]
    best, coarse = -2.0, lo
    for step in range(0, (hi - lo) // ENV + 1):
        seg = h[step:step + len(r)]
        if len(seg) < len(r):
            break
        mean_h = sum(seg) / len(seg)
        c = ncc(r, [v - mean_h for v in seg])
        if c > best:
            best, coarse = c, lo + step * ENV
    span = min(b - a, 3 * RATE)
    win = span // ENV
    env = envelope(ref[a:b])
    start = a + ENV * max(range(max(1, len(env) - win + 1)), key=lambda j: sum(env[j:j + win]))
    seg = ref[start:start + span]
    best, fine = -2.0, coarse
    energy = dot(seg, seg)
    first = max(0, coarse - 120)
    h = heard[start + first:start + first + span]
    h_energy = dot(h, h)  # of the heard window, slid along with the lag
    for lag in range(first, coarse + 121):
        i = start + lag
        den = math.sqrt(energy * h_energy)
        c = dot(seg, heard[i:i + span]) / den if den > 0 else 0.0
        if c > best:
            best, fine = c, lag
        h_energy += heard[i + span] ** 2 - heard[i] ** 2
    return fine, ncc(ref[a:b], heard[a + fine:b + fine])


def aligned(ref, heard, a, b, fallback=None):
    """What A heard of ref[a:b], aligned piece by piece (the playout's delay may change within a
    phase): the phase's delay first, then each second's own within +-250 ms of it. A piece
    without a clear peak (correlation under 0.2: a pause, or little of the reference left in
    what A heard) keeps the phase's delay; so does the whole phase, when its own correlation is
    under 0.3 and `fallback` (another phase's delay) is given. Returns the aligned samples, the
    pieces' delays and the phase's delay."""
    lag, corr = align(ref, heard, a, b, 0, MAX_LAG)
    if corr < 0.3 and fallback is not None:
        lag = fallback
    out, lags = array.array("h"), []
    for p in range(a, b, PIECE):
        q = min(b, p + PIECE)
        piece, c = align(ref, heard, p, q, lag - PIECE_RANGE, lag + PIECE_RANGE)
        if c < 0.2:
            piece = lag
        lags.append(piece)
        out.extend(heard[p + piece:q + piece])
    return out, lags, lag


def active_frames(ref, a, b):
    rms = [(i, math.sqrt(dot(ref[i:i + BLOCK], ref[i:i + BLOCK]) / BLOCK))
           for i in range(a, b - BLOCK + 1, BLOCK)]
    peak = max((v for _, v in rms), default=0.0)
    return [i for i, v in rms if peak > 0 and v >= peak * 10 ** (-30 / 20)]


class Rig:
    """Everything one measurement starts, ended in reverse on any exit."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="echo-")
        self.stop = threading.Event()
        self.procs = []
        self.pulses = []

    def pulse(self, name):
        d = f"{self.tmp}/{name}"
        self.pulses.append(d)
        try:
            pulse("start", d)
        except subprocess.CalledProcessError as e:
            raise BenchError(f"the private sound server {name} did not start: {e.stderr.strip()}")
        return d

    def close(self):
        # A second signal must not leave sound servers behind.
        handlers = {n: signal.signal(n, signal.SIG_IGN) for n in (signal.SIGINT, signal.SIGTERM)}
        try:
            self.end()
        finally:
            for n, h in handlers.items():
                signal.signal(n, h)

    def end(self):
        self.stop.set()
        for p in self.procs:
            if p.poll() is None and p.stdin:
                try:
                    p.stdin.write(b"quit\n")
                    p.stdin.flush()
                except (OSError, ValueError):
                    pass
        end = time.monotonic() + 2.0
        for p in reversed(self.procs):
            try:
                p.wait(timeout=max(0.1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for d in self.pulses:
            try:
                pulse("stop", d)
            except subprocess.CalledProcessError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


def read_events(path):
    events = []
    with open(path, errors="replace") as f:
        for line in f:
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
    return events


def log_tail(path, n=5):
    with open(path, errors="replace") as f:
        return " | ".join(line.strip() for line in f.readlines()[-n:])


def start_client(rig, build, name, d, port, flags, playback, want_echo_cancel):
    log = f"{rig.tmp}/{name}.log"
    p = subprocess.Popen([f"{build}/src/orvane-cli", "--server", "127.0.0.1", "--port", str(port),
                          "--name", name, "--audio"] + flags, env=pulse_env(d),
                         stdin=subprocess.PIPE, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    rig.procs.append(p)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if p.poll() is not None:
            tail = log_tail(log)
            if want_echo_cancel and "--echo-cancel" in tail:
                raise BenchError(f"orvane-cli refuses --echo-cancel ({tail}): this build has no "
                                 "echo canceller; measure with --cancel off")
            raise BenchError(f"orvane-cli {name} exited with status {p.returncode}: {tail}")
        for e in read_events(log):
            if e.get("event") in ("device_error", "exception", "error"):
                raise BenchError(f"orvane-cli {name}: {e}")
            if e.get("event") == "audio":
                if e.get("capture") != "device" or e.get("playback") != playback:
                    raise BenchError(f"orvane-cli {name} plays on {e.get('playback')} and "
                                     f"captures from {e.get('capture')}; expected {playback} and "
                                     "the device")
                return log
        time.sleep(0.1)
    raise BenchError(f"orvane-cli {name} did not open its sound devices within 15 s: "
                     f"{log_tail(log)}")


def check_threads(*threads):
    for t in threads:
        if t.error:
            raise BenchError(f"{type(t).__name__}: {t.error}")


class Run:
    """One measurement's watch over its clients, threads and time, and B's echo."""

    def __init__(self, rig, mic_b, threads, seconds):
        self.rig, self.b, self.threads = rig, mic_b, threads
        self.deadline = time.monotonic() + seconds

    def check(self):
        check_threads(*self.threads)
        for p in self.rig.procs:
            if p.poll() is not None:
                raise BenchError(f"{os.path.basename(p.args[0])} exited with status "
                                 f"{p.returncode} during the measurement")
        if time.monotonic() > self.deadline:
            raise BenchError("the measurement overran its time")

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.check()
            time.sleep(0.02)

    def wait_samples(self, index):
        while len(self.b.speech_in) < index:
            self.check()
            time.sleep(0.02)

    def echo_block_active(self, k):
        x = self.b.echo_in[k * BLOCK:(k + 1) * BLOCK]
        return math.sqrt(dot(x, x) / BLOCK) > ECHO_ACTIVE

    def echo_onset(self, since, timeout, what):
        """Index of the first block of echo at B's microphone from sample `since` on."""
        k = since // BLOCK
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.check()
            while (k + 1) * BLOCK <= len(self.b.echo_in):
                if self.echo_block_active(k):
                    return k * BLOCK
                k += 1
            time.sleep(0.02)
        raise BenchError(f"B's microphone got no echo within {timeout:.0f} s of {what}: B's "
                         "speaker does not play A")

    def echo_end(self, since, quiet_s, timeout):
        """Index after the last block of echo from sample `since` on, once the echo has been
        quiet for quiet_s."""
        k = since // BLOCK
        last = since
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.check()
            while (k + 1) * BLOCK <= len(self.b.echo_in):
                if self.echo_block_active(k):
                    last = (k + 1) * BLOCK
                k += 1
            if k * BLOCK - last >= quiet_s * RATE:
                return last
            time.sleep(0.02)
        raise BenchError(f"B's microphone still gets echo {timeout:.0f} s after A stopped")


def measure(build, route, cancel, args, speech):
    flags, playback = ROUTES[route]
    near_gain = 10 ** (args.near_db / 20)
    rig = Rig()
    try:
        pa, pb = rig.pulse("a"), rig.pulse("b")
        taps = {n: SpeakerTap(f"{d}/speaker", rig.stop) for n, d in (("A", pa), ("B", pb))}
        for t in taps.values():
            t.start()
        deadline = time.monotonic() + 5
        while any(t.t0 is None for t in taps.values()):
            check_threads(*taps.values())
            if time.monotonic() > deadline:
                raise BenchError("a private sound server plays nothing on its speaker FIFO")
            time.sleep(0.05)
        mic_a = MicWriter(f"{pa}/mic", rig.stop, speech)
        mic_b = MicWriter(f"{pb}/mic", rig.stop, [near_gain * v for v in reversed(speech)],
                          taps["B"], args.delay_ms / 1000, 10 ** (args.gain_db / 20), NOISE_RMS)
        mic_a.start()
        mic_b.start()
        server, port = start_server(build, rig.tmp, "echo")
        rig.procs.append(server)
        cancel_flag = ["--echo-cancel"] if cancel == "on" else []
        log_b = start_client(rig, build, "B", pb, port,
                             flags + ["--activation", "0", "--frames"] + cancel_flag, playback,
                             cancel == "on")
        start_client(rig, build, "A", pa, port, flags + ["--activation", "0"], playback, False)
        run = Run(rig, mic_b, [mic_a, mic_b, *taps.values()],
                  60 + 2 * args.settle + 3 * args.phase + TAIL_S)
        run.wait(2.0)
        # The phases are placed by what reaches B's microphone: the delay from A's microphone
        # to B's speaker is not known beforehand, nor constant.
        t_start = time.monotonic()
        phases = {}
        # Far end alone, until B's microphone has had its echo for settle + phase seconds.
        mic_a.mark(True)
        onset = run.echo_onset(len(mic_b.echo_in), 15, "A's first words")
        run.wait_samples(onset + round((args.settle + args.phase) * RATE))
        mic_a.mark(False)
        phases["far"] = (onset + round(args.settle * RATE), run.echo_end(onset, 1.0, 15))
        # Near end alone.
        start = mic_b.mark(True)
        run.wait_samples(start + round(args.phase * RATE))
        phases["near"] = (start, mic_b.mark(False))
        run.wait(GAP_S)
        # Double talk: B starts talking when A's voice reaches its microphone.
        mic_a.mark(True)
        run.echo_onset(len(mic_b.echo_in), 15, "A's speech")
        start = mic_b.mark(True)
        run.wait_samples(start + round(args.phase * RATE))
        phases["double"] = (start, mic_b.mark(False))
        mic_a.mark(False)
        t_end = time.monotonic()
        run.wait(TAIL_S)  # the last of B's voice on its way to A
        rig.stop.set()
        frames = [e for e in read_events(log_b) if e.get("event") == "frame"
                  and t_start * 1000 <= e.get("ms", 0) <= t_end * 1000]
        if args.save:
            os.makedirs(args.save, exist_ok=True)
            for name in ("A", "B"):
                shutil.copy(f"{rig.tmp}/{name}.log", f"{args.save}/{route}-{cancel}-{name}.log")
        return analyse(phases, mic_b, taps["A"], frames, route, cancel, args)
    finally:
        rig.close()


def analyse(phases, mic_b, tap_a, frames, route, cancel, args):
    # Everything on B's microphone timeline.
    near, echo = mic_b.speech_in, mic_b.echo_in
    shift = round((mic_b.t0 - tap_a.t0) * RATE)
    if shift < 0:
        raise BenchError("A's speaker was read late")
    heard = tap_a.samples[shift:]
    heard.extend([0] * max(0, len(near) + MAX_LAG + 2 * PIECE - len(heard)))
    if args.save:
        save_wavs(args.save, f"{route}-{cancel}", {"near": near, "echo": echo, "heard": heard})
    na, nb = phases["near"]
    if not any(heard[na:nb + MAX_LAG]):
        raise BenchError("A heard nothing of B")

    near_heard, near_lags, near_lag = aligned(near, heard, na, nb)
    near_corr = ncc(near[na:nb], near_heard)
    fa, fb = phases["far"]
    far_heard, far_lags, far_lag = aligned(echo, heard, fa, fb, fallback=near_lag)
    da, dbb = phases["double"]
    double_heard, double_lags, _ = aligned(near, heard, da, dbb)

    def level(x, a, frames):
        """RMS over the given frames of x, which starts at sample a."""
        if not frames:
            return 0.0
        return math.sqrt(sum(dot(x[i - a:i - a + BLOCK], x[i - a:i - a + BLOCK])
                             for i in frames) / (len(frames) * BLOCK))

    echo_frames = active_frames(echo, fa, fb)
    echo_return = db(level(echo[fa:fb], fa, echo_frames) /
                     max(level(far_heard, fa, echo_frames), 1e-9))
    near_frames = active_frames(near, na, nb)
    near_level = db(level(near_heard, na, near_frames) / level(near[na:nb], na, near_frames))

    def projection(ref, x):
        return dot(x, ref) / dot(ref, ref)

    # The codec alone lowers the projection: it is calibrated on the near end alone, whose
    # level is known.
    alone = projection(near[na:nb], near_heard)
    kept = projection(near[da:dbb], double_heard)
    kept_db = near_level + db(kept / alone) if alone > 0 and kept > 0 else None
    sent = sum(1 for f in frames if f.get("sent"))
    ms = lambda n: round(n * 1000 / RATE)  # noqa: E731
    return {
        "route": route,
        "echo_cancel": cancel,
        "echo_path": {"delay_ms": args.delay_ms, "gain_db": args.gain_db},
        "near_db": args.near_db,
        "echo_return_db": round(echo_return, 1),
        "near_alone_db": round(near_level, 1),
        "near_alone_corr": round(near_corr, 3),
        "double_talk_kept_db": None if kept_db is None else round(kept_db, 1),
        "projection_db": {"near_alone": round(db(alone), 1) if alone > 0 else None,
                          "double_talk": round(db(kept), 1) if kept > 0 else None},
        "phases_s": {k: [round(a / RATE, 2), round(b / RATE, 2)] for k, (a, b) in phases.items()},
        "path_delay_ms": {k: [ms(min(v)), ms(max(v))] for k, v in
                          (("far_alone", far_lags), ("near_alone", near_lags),
                           ("double_talk", double_lags))},
        "b_frames_sent": sent,
        "b_frames": len(frames),
        "echo_samples_late": mic_b.late,
    }


def save_wavs(folder, prefix, signals):
    os.makedirs(folder, exist_ok=True)
    for name, x in signals.items():
        with wave.open(f"{folder}/{prefix}-{name}.wav", "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(array.array("h", (max(-32768, min(32767, round(v)))
                                            for v in x)).tobytes())


def table(rows):
    head = ["route", "cancel", "echo return dB", "near alone dB", "corr", "double talk dB",
            "B sent"]
    lines = [head]
    for r in rows:
        lines.append([r["route"], r["echo_cancel"], f"{r['echo_return_db']:.1f}",
                      f"{r['near_alone_db']:+.1f}", f"{r['near_alone_corr']:.2f}",
                      "-" if r["double_talk_kept_db"] is None
                      else f"{r['double_talk_kept_db']:+.1f}",
                      f"{r['b_frames_sent']}/{r['b_frames']}"])
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    return "\n".join(["  ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip()
                      for line in lines] + [
        "goals with the canceller on: echo return >= 25 dB below; near alone within 4 dB and "
        "corr >= 0.5; double talk within 6 dB"])


def probe_echo_cancel(build):
    """Stops at once when orvane-cli does not know --echo-cancel (asks no sound server)."""
    try:
        r = subprocess.run([f"{build}/src/orvane-cli", "--loopback", "--echo-cancel", "--ticks",
                            "1", "--tick", "0"], capture_output=True, text=True, timeout=20,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return  # it took the option; the measurement will tell the rest
    said = (r.stderr + r.stdout).strip()
    if r.returncode == 2 and "unknown option" in said:
        raise BenchError(f"orvane-cli refuses --echo-cancel ({said.splitlines()[0]}): this build "
                         "has no echo canceller; measure with --cancel off")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 2)[2])
    ap.add_argument("build", metavar="BUILD_DIR", help="build directory with src/orvane-cli and "
                    "src/chorvanta-server")
    ap.add_argument("--routes", default="queue,low-delay",
                    help="playback routes, comma-separated: queue (the default route), low-delay")
    ap.add_argument("--cancel", default="off,on",
                    help="B's echo canceller, comma-separated: off, on (--echo-cancel)")
    ap.add_argument("--delay-ms", type=float, default=60.0, help="echo path delay (default 60)")
    ap.add_argument("--gain-db", type=float, default=-6.0, help="echo path gain (default -6)")
    ap.add_argument("--near-db", type=float, default=-6.0,
                    help="near-end speech re the speech file (default -6, about the echo's level)")
    ap.add_argument("--settle", type=float, default=5.0,
                    help="far end alone before it is measured, seconds (default 5)")
    ap.add_argument("--phase", type=float, default=8.0,
                    help="length of each measured phase, seconds (default 8)")
    ap.add_argument("--save", metavar="DIR",
                    help="also write B's near-end and echo input and what A heard as WAV files, "
                    "all on B's microphone timeline from the phases' start")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    routes = args.routes.split(",")
    cancels = args.cancel.split(",")
    for r in routes:
        if r not in ROUTES:
            ap.error(f"unknown route {r!r}: queue or low-delay")
    for c in cancels:
        if c not in ("off", "on"):
            ap.error(f"--cancel takes off and on, not {c!r}")
    if args.delay_ms < 0 or args.phase < 2 or args.settle < 0:
        ap.error("--delay-ms >= 0, --phase >= 2 and --settle >= 0")
    for prog in ("orvane-cli", "chorvanta-server"):
        if not os.access(f"{build}/src/{prog}", os.X_OK):
            ap.error(f"{build}/src/{prog} is missing: build it first")
    if sys.byteorder != "little":
        ap.error("the sound servers' FIFOs carry little-endian samples: this machine is not")
    speech = load_speech(f"{ROOT}/tests/fixtures/speech_8k.wav")
    rows = []
    try:
        if "on" in cancels:
            probe_echo_cancel(build)
        for route in routes:
            for cancel in cancels:
                print(f"measuring {route}, echo cancellation {cancel} ...", file=sys.stderr,
                      flush=True)
                row = measure(build, route, cancel, args, speech)
                rows.append(row)
                print(json.dumps(row), flush=True)
                if not row["b_frames"] or row["b_frames_sent"] < row["b_frames"]:
                    print(f"warning: B sent {row['b_frames_sent']} of {row['b_frames']} frames "
                          "during the phases: its voice activation held some back",
                          file=sys.stderr, flush=True)
    except (BenchError, KeyboardInterrupt) as e:
        if rows:
            print(table(rows))
        print(f"echo_return: {e or 'interrupted'}", file=sys.stderr)
        sys.exit(1 if isinstance(e, BenchError) else 130)
    print(table(rows))


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    main()
