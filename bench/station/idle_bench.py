#!/usr/bin/python3
"""Idle-server rows of the station benchmark: what a server port costs while nobody (or one quiet client) uses it.

Four stations run side by side over the same window, each the real vandrel binary (a release build) playing
the same generated 128 kbit/s MP3 to one MP3 endpoint (128 kbit/s) at its own local test server
(tests/peers/v1server.py): the station alone; with djport set and no client; with adminport set and one
level-stream client attached (GET /vu.bin, read for the whole window); with the Flash policy port set. After
--warmup seconds the tool marks each process's CPU (utime + stime) and wake-ups (voluntary + involuntary
context switches of every thread) and reads them again after --seconds. Each row is shown per hour and as
its difference from, and ratio to, the station alone in the same run. It is a tool, not a test.

    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
    cmake --build build/release -j4 --target vandrel
    /usr/bin/python3 bench/station/idle_bench.py build/release/bin/vandrel
"""
import argparse
import base64
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from station import free_port  # noqa: E402
from station_bench import print_columns, processMeter, station_config, stop_process, testServer  # noqa: E402

ADMIN_USER = "bench"
ADMIN_PASSWORD = "bench-admin"


def log(text):
    print("idle_bench: " + text, file=sys.stderr, flush=True)


def make_mp3(folder, seconds):
    wav = os.path.join(folder, "tone.wav")
    mp3 = os.path.join(folder, "tone.mp3")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", "440",
                    "vol", "0.4"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["lame", "--quiet", "--cbr", "-b", "128", wav, mp3], check=True)
    os.remove(wav)
    playlist = os.path.join(folder, "tone.lst")
    with open(playlist, "w") as f:
        f.write(mp3 + "\n")
    return playlist


class levelClient:
    """Reads the admin port's level stream until stopped; counts the bytes."""

    def __init__(self, port):
        self.port = port
        self.bytes = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        auth = base64.b64encode(("%s:%s" % (ADMIN_USER, ADMIN_PASSWORD)).encode()).decode()
        while not self.done.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", self.port), 2)
            except OSError:
                self.done.wait(0.5)
                continue
            s.settimeout(1)
            s.sendall(("GET /vu.bin HTTP/1.1\r\nAuthorization: Basic %s\r\n\r\n" % auth).encode())
            while not self.done.is_set():
                try:
                    chunk = s.recv(4096)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not chunk:
                    break
                self.bytes += len(chunk)
            s.close()

    def stop(self):
        self.done.set()
        self.thread.join(5)


def row_lines(folder, name):
    if name == "djport":
        return ["djport=%d" % free_port(pair=True)]
    if name == "admin":
        return ["adminport=%d" % free_port(), "adminuser=" + ADMIN_USER, "adminpassword=" + ADMIN_PASSWORD]
    if name == "policy":
        policy = os.path.join(folder, "crossdomain.xml")
        with open(policy, "w") as f:
            f.write('<?xml version="1.0"?>\n<cross-domain-policy><allow-access-from domain="*"/>'
                    '</cross-domain-policy>\n')
        return ["flashpolicyserverport=%d" % free_port(), "flashpolicyfile=" + policy]
    return []


ROWS = [("alone", "the station alone"), ("djport", "djport set, no client"),
        ("admin", "adminport, a level-stream client"), ("policy", "Flash policy port set")]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--seconds", type=float, default=300.0, help="the measured window")
    ap.add_argument("--warmup", type=float, default=15.0, help="seconds before the window")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    work = tempfile.mkdtemp(prefix="vandrel-idlebench-")
    log("working in %s" % work)
    playlist = make_mp3(work, args.warmup + args.seconds + 60)
    stations, servers, meters, client = {}, [], {}, None
    try:
        for name, _ in ROWS:
            folder = os.path.join(work, name)
            os.makedirs(folder)
            server = testServer(os.path.join(folder, "server"), args.warmup + args.seconds + 120)
            servers.append(server)
            conf = station_config(folder, playlist, "mp3", [server], 1)
            extra = row_lines(folder, name)
            with open(conf, "a") as f:
                f.write("".join(line + "\n" for line in extra))
            out = open(os.path.join(folder, "vandrel.out"), "w")
            stations[name] = subprocess.Popen([binary, conf], cwd=folder, stdout=out, stderr=subprocess.STDOUT,
                                              stdin=subprocess.DEVNULL)
            out.close()
            if name == "admin":
                client = levelClient(int(extra[0].split("=")[1]))
        time.sleep(args.warmup)
        for name, proc in stations.items():
            if proc.poll() is not None:
                raise RuntimeError("the %s station ended early; see %s" % (name, os.path.join(work, name)))
            meters[name] = processMeter([proc.pid])
            meters[name].start()
        end = time.time() + args.seconds
        while time.time() < end:
            time.sleep(0.5)
            for meter in meters.values():
                meter.sample()
        results = {name: meter.stop() for name, meter in meters.items()}
        for name, _ in ROWS:
            text = open(os.path.join(work, name, "vandrel.log"), errors="replace").read()
            if "Could not bind" in text or "Bind error" in text:
                raise RuntimeError("a port of the %s row was taken; run again" % name)
        if client.bytes == 0:
            raise RuntimeError("the level-stream client read nothing; see %s" % os.path.join(work, "admin"))
    finally:
        if client:
            client.stop()
        for proc in stations.values():
            stop_process(proc, 20.0)
        for server in servers:
            server.stop()
    base = results["alone"]
    base_cpu = base["cpu"] / base["wall"] * 3600
    base_wake = base["switches"] / base["wall"]
    head = ("row", "CPU s/h", "+CPU s/h", "x alone", "wake-ups/s", "+wake-ups/s", "threads")
    lines = []
    for name, label in ROWS:
        r = results[name]
        cpu = r["cpu"] / r["wall"] * 3600
        wake = r["switches"] / r["wall"]
        lines.append((label, "%.1f" % cpu, "%+.1f" % (cpu - base_cpu), "%.2f" % (cpu / base_cpu if base_cpu else 0),
                      "%.1f" % wake, "%+.1f" % (wake - base_wake), "%d" % r["threads"]))
    print("idle servers, four stations side by side over %.0f s (one MP3 128k endpoint each)" % base["wall"])
    print_columns(head, lines)
    if client:
        print("the level-stream client read %d bytes" % client.bytes)
    dj = results["djport"]
    extra_cpu = dj["cpu"] / dj["wall"] * 3600 - base_cpu
    extra_wake = dj["switches"] / dj["wall"] - base_wake
    print("djport without a client: %+.1f CPU s/h (bound 1.0) %s, %+.1f wake-ups/s (bound 2) %s"
          % (extra_cpu, "met" if extra_cpu <= 1.0 else "MISSED", extra_wake, "met" if extra_wake <= 2 else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
