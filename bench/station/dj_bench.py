#!/usr/bin/python3
"""DJ row of the station benchmark: what a live DJ costs against the same audio from the playlist.

The real vandrel binary (a release build) streams to one MP3 endpoint (128 kbit/s) at a local test server
(tests/peers/v1server.py); a DJ of the real client library (tests/peers/shoutdj.c, built as bin/shoutdj)
streams a generated 128 kbit/s MP3 of --seconds to the version-1 DJ port in real time. The same file then
plays from the playlist over the same span, and then relayed from Debian's icecast2 (fed by ffmpeg in real
time, tests/peers/icecast_origin.py) through a calendar relay event over the same span. Last, the version-1
listener thread's CPU is measured over --idle-seconds with no connection and with --idle connections that
never log in. It is a tool, not a test.

    cmake -S . -B build/bench-release -DCMAKE_BUILD_TYPE=Release -DVANDREL_BENCH=ON
    cmake --build build/bench-release -j4 --target vandrel shoutdj
    /usr/bin/python3 bench/station/dj_bench.py build/bench-release/bin/vandrel
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from station import free_port  # noqa: E402
from station_bench import (CLOCK_TICKS, PASSWORD, PEERS, cpu_seconds, relay_calendar, stop_process,  # noqa: E402
                           testServer)


def log(text):
    print("dj_bench: " + text, file=sys.stderr, flush=True)


def make_mp3(folder, seconds):
    wav = os.path.join(folder, "dj.wav")
    mp3 = os.path.join(folder, "dj.mp3")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", "440",
                    "vol", "0.4"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["lame", "--quiet", "-b", "128", wav, mp3], check=True)
    os.remove(wav)
    return mp3


def write_conf(folder, playlist, server, djport, extra="", calendar=None):
    """calendar: the text of the calendar file (default: the DJ's event over the whole run)"""
    os.environ["TZ"] = "UTC"
    day = time.gmtime(time.time() - 5)
    with open(os.path.join(folder, "calendar.xml"), "w") as f:
        f.write(calendar or
                '<?xml version="1.0" encoding="UTF-8" ?>\n<eventlist>\n<event type="dj">\n<dj archive="0">bench</dj>\n'
                '<calendar  starttime="%s" startdate="%s" duration="10:00:00" />\n</event>\n</eventlist>\n'
                % (time.strftime("%H:%M:%S", day), time.strftime("%Y/%m/%d", day)))
    conf = os.path.join(folder, "station.conf")
    with open(conf, "w") as f:
        f.write("logfile=%s\nscreenlog=0\nplaylistfile=%s\nshuffle=0\ncalendarfile=%s\ncalendarrewrite=0\n"
                "configrewrite=0\ndjport=%d\ndjlogin_1=bench\ndjpassword_1=bench-dj\ndjpriority_1=1\n"
                "endpointname_1=bench\nencoder_1=mp3\nbitrate_1=128000\nsamplerate_1=44100\nchannels_1=2\n"
                "serverip_1=127.0.0.1\nserverport_1=%d\npassword_1=%s\noutprotocol_1=1\n%s"
                % (os.path.join(folder, "vandrel.log"), playlist, os.path.join(folder, "calendar.xml"), djport,
                   server.port, PASSWORD, extra))
    return conf


def playlist_of(folder, path):
    lst = os.path.join(folder, "playlist.lst")
    with open(lst, "w") as f:
        f.write(path + "\n")
    return lst


def start_station(binary, folder, conf):
    out = open(os.path.join(folder, "vandrel.out"), "w")
    proc = subprocess.Popen([binary, conf], cwd=folder, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    out.close()
    return proc


def logged(folder, text):
    try:
        with open(os.path.join(folder, "vandrel.log"), errors="replace") as f:
            return text in f.read()
    except OSError:
        return False


def wait_for(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def dj_row(binary, shoutdj, work, mp3, seconds):
    folder = os.path.join(work, "dj")
    os.makedirs(folder)
    silence = os.path.join(folder, "short.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silence, "synth", "1", "sine", "300"], check=True)
    server = testServer(os.path.join(folder, "server"), seconds + 120)
    djport = free_port(pair=True)
    station = start_station(binary, folder, write_conf(folder, playlist_of(folder, silence), server, djport))
    try:
        if not wait_for(lambda: logged(folder, "Listening for connection on port %d" % (djport + 1)), 30):
            raise RuntimeError("the DJ listener did not open; see %s" % folder)
        time.sleep(3)  # the calendar enables the account
        dj = subprocess.Popen([shoutdj, "127.0.0.1", str(djport), "bench:bench-dj", mp3], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        if not wait_for(lambda: logged(folder, "[DJPROTOCOLQUELMAR] Connected"), 30):
            raise RuntimeError("the DJ did not go on air; see %s" % folder)
        start_cpu, start_wall = cpu_seconds(station.pid), time.time()
        out, err = dj.communicate(timeout=seconds + 120)
        cpu, wall = cpu_seconds(station.pid) - start_cpu, time.time() - start_wall
        if dj.returncode != 0:
            raise RuntimeError("the DJ client failed: %s %s" % (out, err))
    finally:
        stop_process(station, 20.0)
        server.stop()
    return cpu, wall


def relay_row(binary, work, mp3, seconds, warmup=30):
    """The same MP3 served by icecast2 (ffmpeg feeding it in real time) and relayed by a calendar event."""
    sys.path.insert(0, PEERS)
    from icecast_origin import Icecast
    folder = os.path.join(work, "relay")
    os.makedirs(folder)
    silence = os.path.join(folder, "short.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silence, "synth", "1", "sine", "300"], check=True)
    origin = Icecast()
    server = None
    station = None
    try:
        origin.feed(mp3)
        server = testServer(os.path.join(folder, "server"), seconds + warmup + 120)
        os.environ["TZ"] = "UTC"
        station = start_station(binary, folder, write_conf(folder, playlist_of(folder, silence), server, 0,
                                                           calendar=relay_calendar(origin.url(), seconds + 3600)))
        # the switch to the relay and what was decoded ahead of it stay out of the window
        time.sleep(warmup)
        if station.poll() is not None:
            raise RuntimeError("vandrel ended early; see %s" % folder)
        start_cpu, start_wall = cpu_seconds(station.pid), time.time()
        time.sleep(seconds)
        cpu, wall = cpu_seconds(station.pid) - start_cpu, time.time() - start_wall
        if not logged(folder, "[SOURCERELAY] Thread starting") or logged(folder, "[SOURCERELAY] Thread exiting"):
            raise RuntimeError("the relay was not on air for the whole window; see %s" % folder)
    finally:
        if station:
            stop_process(station, 20.0)
        if server:
            server.stop()
        origin.stop()
    return cpu, wall


def playlist_row(binary, work, mp3, seconds):
    folder = os.path.join(work, "playlist")
    os.makedirs(folder)
    server = testServer(os.path.join(folder, "server"), seconds + 120)
    station = start_station(binary, folder, write_conf(folder, playlist_of(folder, mp3), server, 0))
    try:
        time.sleep(5)
        start_cpu, start_wall = cpu_seconds(station.pid), time.time()
        time.sleep(seconds)
        cpu, wall = cpu_seconds(station.pid) - start_cpu, time.time() - start_wall
    finally:
        stop_process(station, 20.0)
        server.stop()
    return cpu, wall


def thread_cpu(pid, name):
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == name:
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as g:
                    fields = g.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    raise RuntimeError("no thread named %s" % name)


def idle_rows(binary, work, idle, seconds):
    folder = os.path.join(work, "idle")
    os.makedirs(folder)
    tone = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "2", "sine", "300"], check=True)
    server = testServer(os.path.join(folder, "server"), 3 * seconds + 120)
    djport = free_port(pair=True)
    # the idle peers stay for the whole window: the login deadline is set above it
    station = start_station(binary, folder, write_conf(folder, playlist_of(folder, tone), server, djport,
                                                       "autodumpsourcetime=%d\n" % (seconds + 60)))
    name = ("listen:%d" % (djport + 1))[:15]
    peers = []
    try:
        if not wait_for(lambda: logged(folder, "Listening for connection on port %d" % (djport + 1)), 30):
            raise RuntimeError("the DJ listener did not open; see %s" % folder)
        time.sleep(2)
        before = thread_cpu(station.pid, name)
        time.sleep(seconds)
        none = thread_cpu(station.pid, name) - before
        for _ in range(idle):
            peers.append(socket.create_connection(("127.0.0.1", djport + 1)))
        time.sleep(2)
        before = thread_cpu(station.pid, name)
        time.sleep(seconds)
        busy = thread_cpu(station.pid, name) - before
    finally:
        for p in peers:
            p.close()
        stop_process(station, 20.0)
        server.stop()
    return none, busy


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--shoutdj", help="the DJ client (default: shoutdj beside the vandrel binary)")
    ap.add_argument("--seconds", type=int, default=300, help="audio of the DJ and playlist rows")
    ap.add_argument("--idle", type=int, default=60, help="idle connections of the listener row")
    ap.add_argument("--idle-seconds", type=int, default=60, help="window of each listener measurement")
    args = ap.parse_args()
    shoutdj = args.shoutdj or os.path.join(os.path.dirname(os.path.abspath(args.binary)), "shoutdj")
    work = tempfile.mkdtemp(prefix="vandrel-djbench-")
    log("working in %s" % work)
    mp3 = make_mp3(work, args.seconds)
    dj_cpu, dj_wall = dj_row(os.path.abspath(args.binary), shoutdj, work, mp3, args.seconds)
    pl_cpu, pl_wall = playlist_row(os.path.abspath(args.binary), work, mp3, args.seconds)
    relay_cpu, relay_wall = relay_row(os.path.abspath(args.binary), work, mp3, args.seconds)
    none, busy = idle_rows(os.path.abspath(args.binary), work, args.idle, args.idle_seconds)
    print("%-28s %10s %10s" % ("row", "CPU s/h", "wall s"))
    print("%-28s %10.1f %10.1f" % ("DJ (libshout, MP3 128k)", dj_cpu / dj_wall * 3600, dj_wall))
    print("%-28s %10.1f %10.1f" % ("playlist (same MP3)", pl_cpu / pl_wall * 3600, pl_wall))
    print("%-28s %10.1f %10.1f" % ("relay (icecast2, same MP3)", relay_cpu / relay_wall * 3600, relay_wall))
    print("ratio DJ / playlist: %.2f" % ((dj_cpu / dj_wall) / (pl_cpu / pl_wall)))
    print("ratio relay / playlist: %.2f" % ((relay_cpu / relay_wall) / (pl_cpu / pl_wall)))
    print("listener thread CPU over %d s: %.3f s with no connection, %.3f s with %d idle connections"
          % (args.idle_seconds, none, busy, args.idle))
    return 0


if __name__ == "__main__":
    sys.exit(main())
