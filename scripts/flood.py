#!/usr/bin/python3
"""Flood check: attacks every server port of a real station from 127.0.0.2 while a legitimate client on
127.0.0.1 must be served, every time, within 1 s.

The station (the given vandrel binary, a release or test build) plays a generated tone to one local test
server (tests/peers/v1server.py) with the admin port, the title page on djport, the version-1 DJ port
(djport + 1) and the framed DJ port (djport2) open, all on 127.0.0.1 with free ports. Each stage runs its
attacks for --seconds (default 10) against one port:
  title  the title page, a DJ on air: trickling heads (30 connections, a byte a second each, back when
         closed) and login guessing (8 clients in a loop)
  admin  the admin port: bodies without credentials (16 MiB announced, sent in 256 KiB pieces by 40
         connections), slowloris heads (100), idle connections (200) and password guessing (8 clients)
  dj     the DJ ports: connection cycling (200 connections in a 5 s cycle on each of djport + 1 and
         djport2) and login guessing on djport + 1 (8 clients)
While it runs, a client on 127.0.0.1 asks the attacked port every 0.3 s what it asked before the attack
(title page: a title update; admin: getstatus with the right credentials; DJ: the right DJ login) and must
get the same first line of the answer within 1 s. The stage fails when it does not, when the station's
RSS rises more than 48 MiB above its value at the stage's start (during the stage or 3 s after it), when
the attack adds more than 100 lines to the station's log (beyond what the client's own requests write), or
when the station ends. Standard library only;
bounded: every socket has a time limit and each stage ends after its time.

    scripts/flood.py build/test/bin/vandrel            # every stage
    scripts/flood.py build/test/bin/vandrel title      # one stage
"""
import argparse
import base64
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(os.path.dirname(HERE), "tests", "peers")
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from station import free_port  # noqa: E402

ATTACKER = "127.0.0.2"
CLIENT = "127.0.0.1"
SERVE_LIMIT = 1.0
PROBE_PERIOD = 0.3
RSS_BOUND_MIB = 48
LOG_BOUND = 100
ADMIN_USER, ADMIN_PASSWORD = "flood", "flood-admin"
DJ_USER, DJ_PASSWORD = "flood", "flood-dj"
SOURCE_PASSWORD = "flood-source"
STAGES = ("title", "admin", "dj")


def say(text):
    print("flood: " + text, flush=True)


def write_tone(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        one = b"".join(struct.pack("<hh", v, v) for v in
                       (int(8000 * math.sin(2 * math.pi * 440 * n / 44100)) for n in range(44100)))
        for _ in range(int(seconds)):
            w.writeframes(one)


def connect(port, source, limit=2.0):
    s = socket.socket()
    s.settimeout(limit)
    s.bind((source, 0))
    s.connect((CLIENT, port))
    return s


def first_line(s, limit):
    """The first line the peer sends within limit seconds, or None."""
    s.settimeout(limit)
    data = b""
    end = time.time() + limit
    while b"\n" not in data and time.time() < end:
        try:
            chunk = s.recv(4096)
        except (socket.timeout, OSError):
            break
        if not chunk:
            break
        data += chunk
    return data.split(b"\n", 1)[0].rstrip(b"\r") if data else None


class station:
    def __init__(self, binary, folder, seconds):
        self.folder = folder
        self.ports = {"admin": free_port(), "dj": free_port(pair=True), "framed": free_port()}
        tone = os.path.join(folder, "tone.wav")
        write_tone(tone, 20)
        with open(os.path.join(folder, "playlist.lst"), "w") as f:
            f.write(tone + "\n")
        os.environ["TZ"] = "UTC"
        day = time.gmtime(time.time() - 5)
        with open(os.path.join(folder, "calendar.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8" ?>\n<eventlist>\n<event type="dj">\n'
                    '<dj archive="0">%s</dj>\n<calendar  starttime="%s" startdate="%s" duration="10:00:00" />\n'
                    '</event>\n</eventlist>\n' % (DJ_USER, time.strftime("%H:%M:%S", day),
                                                 time.strftime("%Y/%m/%d", day)))
        self.server = subprocess.Popen([sys.executable, os.path.join(PEERS, "v1server.py"), "--password",
                                        SOURCE_PASSWORD, "--record", os.path.join(folder, "server"),
                                        "--duration", "900"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready = self.server.stdout.readline().split()
        if len(ready) != 2 or ready[0] != b"READY":
            raise RuntimeError("the test server did not start")
        self.log_path = os.path.join(folder, "vandrel.log")
        conf = os.path.join(folder, "station.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "logfile=" + self.log_path, "screenlog=0", "playlistfile=" + os.path.join(folder, "playlist.lst"),
                "calendarfile=" + os.path.join(folder, "calendar.xml"), "calendarrewrite=0", "configrewrite=0",
                "adminport=%d" % self.ports["admin"], "adminuser=" + ADMIN_USER, "adminpassword=" + ADMIN_PASSWORD,
                "djport=%d" % self.ports["dj"], "djport2=%d" % self.ports["framed"],
                # the title stage's DJ sends no audio: it must outlast the stage
                "autodumpsourcetime=%d" % int(seconds + 60),
                "djlogin_1=" + DJ_USER, "djpassword_1=" + DJ_PASSWORD, "djpriority_1=1",
                "endpointname_1=flood", "encoder_1=mp3", "bitrate_1=128000", "samplerate_1=44100", "channels_1=2",
                "serverip_1=127.0.0.1", "serverport_1=%d" % int(ready[1]), "password_1=" + SOURCE_PASSWORD,
                "outprotocol_1=1"]) + "\n")
        self.out = open(os.path.join(folder, "vandrel.out"), "w")
        env = dict(os.environ)
        # a sanitizer build keeps freed memory in quarantine, which would read as growth
        env.setdefault("ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=0")
        self.proc = subprocess.Popen([binary, conf], cwd=folder, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)

    def wait_ready(self, limit=60):
        end = time.time() + limit
        while time.time() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("vandrel ended at start-up; see %s" % self.folder)
            try:
                for port in (self.ports["admin"], self.ports["dj"], self.ports["dj"] + 1, self.ports["framed"]):
                    connect(port, CLIENT, 1).close()
                return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("the station's ports did not open; see %s" % self.folder)

    def rss_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def log_lines(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return sum(1 for _ in f)
        except OSError:
            return 0

    def stop(self):
        for proc in (self.proc, self.server):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        self.out.close()
        self.server.stdout.close()


# --- attacks: each runs until the stop event, holding a bounded number of sockets ---

def keep_connections(stop, port, count, feed=None, period=1.0):
    """count connections from the attacker; feed(i) gives the next bytes of connection i (None: idle)"""
    held = [None] * count
    sent = [0] * count
    while not stop.is_set():
        for i in range(count):
            if stop.is_set():
                break
            try:
                if held[i] is None:
                    held[i] = connect(port, ATTACKER, 1)
                    sent[i] = 0
                if feed:
                    held[i].send(feed(sent[i]))
                    sent[i] += 1
            except OSError:
                if held[i]:
                    held[i].close()
                held[i] = None
        stop.wait(period)
    for s in held:
        if s:
            s.close()


def trickle(head):
    return lambda n: head[n % len(head):n % len(head) + 1]


def guess(stop, port, request, workers=8):
    def one():
        n = 0
        while not stop.is_set():
            n += 1
            try:
                s = connect(port, ATTACKER, 2)
                s.sendall(request(n))
                first_line(s, 5)  # a throttled answer is held longer: the guesser gives up and goes on
                s.close()
            except OSError:
                stop.wait(0.05)
    threads = [threading.Thread(target=one, daemon=True) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def bodies(stop, port, count=40):
    head = (b"POST /api HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 16777216\r\n\r\n")
    piece = b"a" * 262144
    held = []
    while not stop.is_set():
        while len(held) < count and not stop.is_set():
            try:
                s = connect(port, ATTACKER, 1)
                s.sendall(head)
                held.append([s, 0])
            except OSError:
                break
        for entry in list(held):
            try:
                if entry[1] < 64:
                    entry[0].send(piece)
                    entry[1] += 1
            except OSError:
                entry[0].close()
                held.remove(entry)
        stop.wait(0.05)
    for s, _ in held:
        s.close()


def cycle(stop, port, count=200, period=5.0):
    held = []
    while not stop.is_set():
        try:
            held.append(connect(port, ATTACKER, 1))
        except OSError:
            pass
        while len(held) > count:
            held.pop(0).close()
        stop.wait(period / count)
    for s in held:
        s.close()


def basic(user, password):
    return base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def title_request(password):
    return ("GET /admin.cgi?pass=%s%%3A%s&mode=updinfo&song=flood&url=x HTTP/1.0\r\n\r\n"
            % (DJ_USER, password)).encode()


def admin_request(password):
    body = "op=getstatus&seq=1"
    return ("POST /api HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
            % (basic(ADMIN_USER, password), len(body), body)).encode()


def stage_plan(name, ports):
    """(port the legitimate client asks, its request, [attack threads' targets])"""
    if name == "title":
        port = ports["dj"]
        return port, title_request(DJ_PASSWORD), [
            lambda stop: keep_connections(stop, port, 30, trickle(b"GET /admin.cgi?pass=x HTTP/1.0\r\nX: y\r\n")),
            lambda stop: guess(stop, port, lambda n: title_request("guess%d" % n))]
    if name == "admin":
        port = ports["admin"]
        return port, admin_request(ADMIN_PASSWORD), [
            lambda stop: bodies(stop, port),
            lambda stop: keep_connections(stop, port, 100, trickle(b"GET /api HTTP/1.1\r\nHost: x\r\nX-A: b\r\n"), 2.0),
            lambda stop: keep_connections(stop, port, 200),
            lambda stop: guess(stop, port, lambda n: admin_request("guess%d" % n))]
    port = ports["dj"] + 1
    return port, ("%s:%s\r\n" % (DJ_USER, DJ_PASSWORD)).encode(), [
        lambda stop: cycle(stop, port),
        lambda stop: cycle(stop, ports["framed"]),
        lambda stop: guess(stop, port, lambda n: ("%s:guess%d\r\n" % (DJ_USER, n)).encode())]


def probe(port, request):
    """(first line of the answer or None, seconds it took)"""
    start = time.time()
    try:
        s = connect(port, CLIENT, SERVE_LIMIT)
        s.sendall(request)
        line = first_line(s, max(0.05, SERVE_LIMIT - (time.time() - start)))
        s.close()
    except OSError:
        line = None
    return line, time.time() - start


def dj_on_air(st):
    """A DJ logged in on the version-1 port that sends no audio (dropped after autodumpsourcetime, the
    stage's time and a minute)"""
    for _ in range(20):  # the calendar enables the account a little after the start
        s = connect(st.ports["dj"] + 1, CLIENT, 5)
        s.sendall(("%s:%s\r\n" % (DJ_USER, DJ_PASSWORD)).encode())
        if first_line(s, 5) == b"OK2":
            break
        s.close()
        time.sleep(0.5)
    else:
        raise RuntimeError("the DJ did not get on air")
    s.sendall(b"content-type:audio/mpeg\r\nicy-name:flood\r\n\r\n")
    return s


def run_stage(st, name, seconds):
    port, request, attacks = stage_plan(name, st.ports)
    # with a DJ on air the title page checks the guessed logins, so the throttle holds their answers
    dj = dj_on_air(st) if name in ("title", "dj") else None
    if name == "dj":
        # the account is enabled now; the probe logs in itself once this DJ has left
        dj.close()
        dj = None
        time.sleep(1)
    try:
        return attack(st, name, seconds, port, request, attacks)
    finally:
        if dj:
            dj.close()


def attack(st, name, seconds, port, request, attacks):
    expected = None
    for _ in range(10):
        expected, _ = probe(port, request)
        if expected:
            break
        time.sleep(0.5)
    if not expected:
        return ["the %s port does not answer before the attack" % name]
    # the legitimate client's own requests are logged too (a DJ's login, a title update): the bound is for
    # what the attack adds on top of them
    before = st.log_lines()
    for _ in range(3):
        probe(port, request)
        time.sleep(PROBE_PERIOD)
    time.sleep(1)
    per_probe = -(-(st.log_lines() - before) // 3)
    rss0, log0 = st.rss_mib(), st.log_lines()
    peak = rss0
    stop = threading.Event()
    threads = [threading.Thread(target=a, args=(stop,), daemon=True) for a in attacks]
    for t in threads:
        t.start()
    failures, probes, slowest = [], 0, 0.0
    end = time.time() + seconds
    while time.time() < end:
        line, took = probe(port, request)
        probes += 1
        slowest = max(slowest, took)
        if line != expected or took > SERVE_LIMIT:
            failures.append("at %.1f s the client got %r after %.2f s (before the attack: %r)"
                            % (seconds - (end - time.time()), line, took, expected))
        if st.proc.poll() is not None:
            failures.append("vandrel ended (exit %s)" % st.proc.returncode)
            break
        peak = max(peak, st.rss_mib())
        time.sleep(PROBE_PERIOD)
    stop.set()
    for t in threads:
        t.join(40)
    settle = time.time() + 3
    while time.time() < settle and st.proc.poll() is None:
        peak = max(peak, st.rss_mib())
        time.sleep(0.2)
    lines = st.log_lines() - log0
    if st.proc.poll() is None:
        after = st.rss_mib()
        say("%s: %d probes, slowest %.3f s; RSS %.1f MiB at the start, %.1f at most, %.1f after; %d log lines"
            % (name, probes, slowest, rss0, peak, after, lines))
    if peak - rss0 > RSS_BOUND_MIB:
        failures.append("RSS rose %.1f MiB (bound %d)" % (peak - rss0, RSS_BOUND_MIB))
    bound = LOG_BOUND + probes * per_probe
    if lines > bound:
        failures.append("%d log lines (bound %d: %d for the attack, %d for each of the %d probes)"
                        % (lines, bound, LOG_BOUND, per_probe, probes))
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("stages", nargs="*", default=list(STAGES), help="of: " + ", ".join(STAGES))
    ap.add_argument("--seconds", type=float, default=10.0, help="attack time per stage")
    ap.add_argument("--keep", action="store_true", help="keep the station's folder")
    args = ap.parse_args()
    for name in args.stages:
        if name not in STAGES:
            ap.error("unknown stage %s" % name)
    folder = tempfile.mkdtemp(prefix="vandrel-flood-")
    st = station(os.path.abspath(args.binary), folder, args.seconds)
    failed = False
    try:
        st.wait_ready()
        for name in args.stages:
            failures = run_stage(st, name, args.seconds)
            for f in failures[:10]:
                say("%s: FAILED: %s" % (name, f))
            if len(failures) > 10:
                say("%s: ... %d failures in all" % (name, len(failures)))
            say("%s: %s" % (name, "FAILED" if failures else "passed"))
            failed = failed or bool(failures)
    finally:
        st.stop()
        if failed or args.keep:
            say("the station's folder: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
