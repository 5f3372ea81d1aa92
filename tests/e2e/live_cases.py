"""The live inputs on the real binary: DJs of the real client library on the version-1 DJ port, a
higher-priority DJ taking the air, the Flash policy answer and the DJ side's start-up with a port in
use."""
import os
import socket
import subprocess
import sys
import threading
import time

from station import (Folder, Server, Station, WINDOW, _spawn, calendar_text, check, check_decodes, endpoint_lines,
                     free_port, free_port_pair, make_track, run, run_case,
                     tones, wait_until, write_playlist)

MAIN_TONE, DJ_TONE, DJ2_TONE = 500, 1500, 2500
PEERS = os.environ.get("VANDREL_PEERS_DIR", os.path.join(os.path.dirname(__file__), "..", "peers"))
SHOUTDJ = os.path.join(os.path.dirname(os.environ.get("VANDREL_BIN", "vandrel")), "shoutdj")
SETTLE = 30  # audio decoded ahead reaches the server this much later, at most


def dj_calendar(folder, djs):
    """a DJ event for each name, on air from now for an hour"""
    os.environ["TZ"] = "UTC"
    start = time.time() - 5
    with open(folder.file("calendar.xml"), "w") as f:
        f.write(calendar_text(*[("dj", '<dj archive="1">%s</dj>' % name, start, 3600) for name in djs]))


def dj_accounts(accounts):
    return "".join("djlogin_%d=%s\ndjpassword_%d=%s\ndjpriority_%d=%d\n" % (i, n, i, p, i, prio)
                   for i, (n, p, prio) in enumerate(accounts, 1))


def shout(port, login, path):
    return _spawn([SHOUTDJ, "127.0.0.1", str(port), login, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                  text=True)


def finish(proc, limit):
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return proc.returncode, out, err


def runs_of(freqs, tone):
    """[(start s, length s)] of the stretches where the tone holds"""
    runs, start = [], None
    for i, f in enumerate(freqs + [0.0]):
        on = abs(f - tone) <= tone * 0.06
        if on and start is None:
            start = i
        if not on and start is not None:
            runs.append((start * WINDOW, (i - start) * WINDOW))
            start = None
    return runs


def longest(freqs, tone):
    return max([n for _, n in runs_of(freqs, tone)] or [0.0])


def dj_track(folder, name, seconds, tone):
    """an MP3 without tags: the client library sends the MPEG frames only, so this is what a recording holds"""
    wav = folder.file(name + ".src.wav")
    path = folder.file(name + ".mp3")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", str(tone),
                    "vol", "0.5"], check=True)
    subprocess.run(["lame", "--quiet", "-b", "128", wav, path], check=True)
    os.remove(wav)
    with open(path, "rb") as f:
        check(f.read(3) not in (b"ID3", b"TAG"), "lame wrote a tag")
    return path


def wait_for_accounts(station, count):
    """until the calendar has activated the DJ events that enable the accounts"""
    check(wait_until(lambda: len([r for r in station.log() if r[2].startswith("[CALENDARMGR] id=")
                                  and " activating" in r[2]]) >= count, 20),
          "the calendar did not activate the DJ events")


def live_station(folder, server, djport, accounts, extra=""):
    main = write_playlist(folder, [make_track(folder, "wav", "main", 1, MAIN_TONE)])
    dj_calendar(folder, [a[0] for a in accounts])
    os.makedirs(folder.file("recordings"))
    return Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)],
                   "djport=%d\ndjbroadcasts=%s/\nautodumpsourcetime=5\ncalendardebug=1\n" % (djport, folder.file("recordings"))
                   + dj_accounts(accounts) + extra)


def v1dj(folder):
    """A DJ on air: its tone reaches the server, the recording is its file, a wrong password is refused, the
    playlist comes back after it."""
    check(os.path.exists(SHOUTDJ), "no shoutdj next to the binary")
    server = Server(folder, "server")
    djport = free_port_pair()
    station = live_station(folder, server, djport, [("night", "owl", 1)])
    dj_file = dj_track(folder, "dj", 12, DJ_TONE)
    try:
        check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % (djport + 1)), 20),
              "the version-1 DJ listener did not open")
        wait_for_accounts(station, 1)
        time.sleep(3)  # some of the playlist first
        status, out, err = finish(shout(djport, "night:guess", dj_file), 30)
        check(status == 1 and "open -3" in out, "a wrong password: %d %r %r" % (status, out, err))
        dj = shout(djport, "night:owl", dj_file)
        check(wait_until(lambda: station.log_matching("[DJPROTOCOLQUELMAR] Connected"), 20), "the DJ is not on air")
        time.sleep(2)
        # the DJ's title through the title page on djport
        status, _, err = run(["curl", "-s", "--max-time", "20", "http://127.0.0.1:%d/admin.cgi?pass=night%%3Aowl"
                              "&mode=updinfo&song=Owl%%20at%%20Night" % djport])
        check(status == 0, "curl on the title page: %s" % err)
        status, out, err = finish(dj, 60)
        check(status == 0 and "open 0" in out, "the DJ's stream: %d %r %r" % (status, out, err))
        check("sent %d" % os.path.getsize(dj_file) in out, "the client sent part of the file: %r" % out)
        wait_until(lambda: False, SETTLE)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    check(station.log_matching("[DJPROTOCOLQUELMAR] Login denied from night (127.0.0.1): wrong password"),
          "the refused login is not logged with its address and reason")
    # the client library's probe connection and the DJ's hang-up are no errors
    errors = [r[2] for r in station.log() if r[2].startswith("[DJPROTOCOLQUELMAR]") and r[1] == "E"]
    check(not errors, "errors of a normal DJ set: %r" % errors[:3])
    check(station.log_matching("[DJPROTOCOLQUELMAR] Source dropped connection. disconnecting."), "no line for the end")
    records = os.listdir(folder.file("recordings"))
    check(len(records) == 1 and records[0].endswith(".mp3"), "recordings: %r" % records)
    with open(folder.file("recordings/" + records[0]), "rb") as f, open(dj_file, "rb") as g:
        check(f.read() == g.read(), "the recording differs from the DJ's file")
    check(any(t == "Owl at Night" for _, t in server.titles()), "the DJ's title: %r" % server.titles())
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%d connections" % len(conns))
    path, _ = server.stream_of(conns[0][0], folder)
    check_decodes(path, folder, "mp3")
    freqs = tones(path)
    heard = longest(freqs, DJ_TONE)
    print("DJ tone %.2f s" % heard)
    check(heard >= 9, "the DJ's tone played %.1f s of 12" % heard)
    end = max(s + n for s, n in runs_of(freqs, DJ_TONE))
    check(longest(freqs[int(end / WINDOW):], MAIN_TONE) >= 3, "the playlist did not come back after the DJ")


def v1takeover(folder):
    """A DJ of higher priority takes the air: the first one's connection ends, the second one's tone plays."""
    check(os.path.exists(SHOUTDJ), "no shoutdj next to the binary")
    server = Server(folder, "server")
    djport = free_port_pair()
    station = live_station(folder, server, djport, [("low", "lpw", 1), ("high", "hpw", 5)])
    low_file = dj_track(folder, "low", 30, DJ_TONE)
    high_file = dj_track(folder, "high", 8, DJ2_TONE)
    try:
        check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % (djport + 1)), 20),
              "the version-1 DJ listener did not open")
        wait_for_accounts(station, 2)
        low = shout(djport, "low:lpw", low_file)
        check(wait_until(lambda: station.log_matching("[DJPROTOCOLQUELMAR] Connected"), 20), "the first DJ is not on air")
        time.sleep(6)
        status, out, err = finish(shout(djport, "high:hpw", high_file), 60)
        check(status == 0 and "open 0" in out, "the second DJ: %d %r %r" % (status, out, err))
        status, out, err = finish(low, 30)
        check(status != 0 and "sent" in out, "the first DJ's client did not lose its connection: %d %r" % (status, out))
        wait_until(lambda: False, SETTLE)
    finally:
        station.stop()
        server.stop()
    conns = [c for c in server.connections() if c[2]]
    path, _ = server.stream_of(conns[0][0], folder)
    freqs = tones(path)
    low_runs, high_runs = runs_of(freqs, DJ_TONE), runs_of(freqs, DJ2_TONE)
    check(low_runs and high_runs, "tones heard: low %r high %r" % (low_runs, high_runs))
    check(max(n for _, n in high_runs) >= 5, "the second DJ played %r" % high_runs)
    check(max(s for s, _ in low_runs) < max(s for s, _ in high_runs), "the first DJ came after the second")


def framed(folder):
    """A version 2.1 DJ with noise between its frames: its tone and its frame-id style title, sent in parts
    out of order, reach the server."""
    server = Server(folder, "server")
    djport2 = free_port()
    station = live_station(folder, server, 0, [("owl", "hoot", 1)],
                           "djport2=%d\ndjcipher=e2e-key-of-this-test\n" % djport2)
    dj_file = dj_track(folder, "framed", 12, DJ_TONE)
    document = "<?xml version=\"1.0\"?><metadata><TIT2>Night Song</TIT2><TPE1>Owl Band</TPE1></metadata>"
    try:
        check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % djport2), 20),
              "the framed DJ listener did not open")
        wait_for_accounts(station, 1)
        source = _spawn([sys.executable, os.path.join(PEERS, "framedsource.py"), "--port", str(djport2),
                         "--version", "2.1", "--user", "owl", "--password", "hoot", "--mp3", dj_file,
                         "--metadata", document, "--order", "1,3,2", "--noise"],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        status, out, err = finish(source, 60)
        check(status == 0 and "REPLY 1001 ACK:2.1:Allow" in out, "the framed source: %d %r %r" % (status, out, err))
        wait_until(lambda: False, SETTLE)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    check(station.log_matching("[DJPROTOCOLZINT] Relaying metadata for DJ `owl'"), "the document was not joined")
    check(any("Night Song" in t for _, t in server.titles()), "titles at the server: %r" % server.titles())
    conns = [c for c in server.connections() if c[2]]
    path, _ = server.stream_of(conns[0][0], folder)
    heard = longest(tones(path), DJ_TONE)
    print("framed DJ tone %.2f s" % heard)
    check(heard >= 9, "the framed DJ's tone played %.1f s of 12" % heard)
    dropped = station.log_matching("[DJPROTOCOLZINT] Message")
    check(0 < len(dropped) <= 30, "%d lines about dropped frames" % len(dropped))


def chained(folder):
    """A second vandrel is the framed DJ: its framed 2.1 MP3 endpoint logs in to the first one's djport2, and
    its playlist's tone and title reach the first one's server."""
    server = Server(folder, "server")
    djport2 = free_port()
    station = live_station(folder, server, 0, [("relay", "chain", 1)], "djport2=%d\n" % djport2)
    second = Folder.__new__(Folder)
    second.path = folder.file("second")
    os.makedirs(second.path)
    song = make_track(second, "mp3", "song", 4, DJ2_TONE, "Second Station", "Chained Song")
    endpoint = ("endpointname_1=chained\nencoder_1=mp3\nbitrate_1=128000\nsamplerate_1=44100\nchannels_1=2\n"
                "serverip_1=127.0.0.1\nserverport_1=%d\noutprotocol_1=3\nzintuserid_1=relay\nzintauth_1=chain\n"
                "password_1=unused\n" % djport2)
    try:
        check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % djport2), 20),
              "the framed DJ listener did not open")
        wait_for_accounts(station, 1)
        dj = Station(second, write_playlist(second, [song]), [endpoint])
        try:
            check(wait_until(lambda: station.log_matching("[DJPROTOCOLZINT] DJ `relay' Connected version 2.1"), 30),
                  "the second vandrel did not log in")
            check(wait_until(lambda: station.log_matching("[DJPROTOCOLZINT] Relaying metadata for DJ `relay'"), 30),
                  "no title document from the second vandrel")
            wait_until(lambda: False, 20)
            check(dj.running(), "the second vandrel ended")
        finally:
            dj.stop()
        wait_until(lambda: False, SETTLE)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    check(any("Chained Song" in t for _, t in server.titles()), "titles at the server: %r" % server.titles())
    conns = [c for c in server.connections() if c[2]]
    path, _ = server.stream_of(conns[0][0], folder)
    check_decodes(path, folder, "mp3")
    heard = longest(tones(path), DJ2_TONE)
    print("chained tone %.2f s" % heard)
    check(heard >= 10, "the second vandrel's tone played %.1f s" % heard)


class Flooder:
    """From 127.0.0.2: COUNT connections to each port, held for CYCLE s without a byte, then closed and made
    again, until stopped."""
    COUNT, CYCLE = 200, 5.0

    def __init__(self, ports):
        self.ports, self.made, self.done = ports, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            held = []
            for port in self.ports:
                for _ in range(self.COUNT):
                    c = socket.socket()
                    c.setblocking(False)
                    c.bind(("127.0.0.2", 0))
                    c.connect_ex(("127.0.0.1", port))
                    held.append(c)
                    self.made += 1
            self.done.wait(self.CYCLE)
            for c in held:
                c.close()

    def stop(self):
        self.done.set()
        self.thread.join(20)


def timed_first_line(proc, prefix, limit):
    """seconds from now until proc prints a line starting with prefix (None: not within limit), and the line"""
    started, found = time.time(), []

    def read():
        for line in proc.stdout:
            if line.startswith(prefix):
                found.append((time.time() - started, line.strip()))
                return
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(limit)
    return found[0] if found else (None, "")


def flood(folder):
    """200 connections in a 5 s cycle from 127.0.0.2 on both DJ ports do not keep a DJ of the real client
    library nor a framed DJ from 127.0.0.1 off the air."""
    check(os.path.exists(SHOUTDJ), "no shoutdj next to the binary")
    server = Server(folder, "server")
    djport, djport2 = free_port_pair(), free_port()
    station = live_station(folder, server, djport, [("night", "owl", 1), ("owl", "hoot", 1)],
                           "djport2=%d\n" % djport2)
    v1_file = dj_track(folder, "v1", 6, DJ_TONE)
    framed_file = dj_track(folder, "framed", 6, DJ2_TONE)
    flooder = None
    try:
        for port in (djport + 1, djport2):
            check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % port), 20),
                  "the listener on %d did not open" % port)
        wait_for_accounts(station, 2)
        flooder = Flooder([djport + 1, djport2])
        time.sleep(Flooder.CYCLE * 1.5)  # into the second cycle: the ports are as full as the flood makes them
        for attempt in range(2):
            dj = shout(djport, "night:owl", v1_file)
            took, line = timed_first_line(dj, "open ", 20)
            print("version-1 DJ %d: %s after %s s" % (attempt, line, took))
            check(line == "open 0" and took < 3, "the version-1 DJ under the flood: %r after %s s" % (line, took))
            status, out, err = finish(dj, 30)
            check(status == 0, "the version-1 DJ's stream: %d %r %r" % (status, out, err))
            source = _spawn([sys.executable, os.path.join(PEERS, "framedsource.py"), "--port", str(djport2),
                             "--user", "owl", "--password", "hoot", "--mp3", framed_file],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            took, line = timed_first_line(source, "REPLY 1001", 20)
            print("framed DJ %d: %s after %s s" % (attempt, line, took))
            check(line == "REPLY 1001 ACK:2:Allow" and took < 3, "the framed DJ under the flood: %r after %s s"
                  % (line, took))
            status, out, err = finish(source, 30)
            check(status == 0, "the framed DJ's stream: %d %r %r" % (status, out, err))
        check(station.running(), "vandrel ended")
    finally:
        if flooder:
            flooder.stop()
        station.stop()
        server.stop()
    print("flood connections made: %d" % (flooder.made if flooder else 0))
    check(len(station.log_matching("[DJPROTOCOLQUELMAR] Connected")) == 2, "the version-1 DJ was not on air twice")
    check(len(station.log_matching("[DJPROTOCOLZINT] DJ `owl' Connected")) == 2, "the framed DJ was not on air twice")
    lines = [r for r in station.log() if r[2].startswith("[MICROSERVER] ")]
    print("listener lines: %d" % len(lines))
    check(len(lines) <= 8, "the flood is logged at most once a minute per kind and port: %r" % lines[:10])
    # the flood's connections that time out before a login count as failed logins of their address
    flood_lines = [r for r in station.log() if r[2].startswith("[DJPROTOCOL") and r[1] in "EW"]
    print("protocol lines about the flood: %d" % len(flood_lines))
    check(len(flood_lines) <= 4, "failed logins of the flood: %r" % flood_lines[:10])


def flash(folder):
    """The policy file's bytes exactly, then the end; an unknown request gets nothing."""
    server = Server(folder, "server")
    port = free_port()
    policy = folder.file("crossdomain.xml")
    body = b'<?xml version="1.0"?>\n<cross-domain-policy><allow-access-from domain="*" to-ports="*"/></cross-domain-policy>\n'
    with open(policy, "wb") as f:
        f.write(body)
    main = write_playlist(folder, [make_track(folder, "wav", "main", 1, MAIN_TONE)])
    station = Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "flashpolicyserverport=%d\nflashpolicyfile=%s\n" % (port, policy))

    def ask(request):
        c = socket.create_connection(("127.0.0.1", port), timeout=10)
        c.sendall(request)
        got = b""
        while True:
            part = c.recv(4096)
            if not part:
                break
            got += part
        c.close()
        return got
    try:
        check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % port), 20),
              "the policy server did not open")
        check(ask(b"<policy-file-request/>\0") == body, "the answer is not the file")
        check(ask(b"<policy-file-request/>\r\n\0") == body, "CR LF before the NUL")
        check(ask(b"<POLICY-FILE-REQUEST/>\0") == b"", "an unknown request got an answer")
        check(station.running(), "vandrel ended")
    finally:
        station.stop()
        server.stop()
    check(station.log_matching("[FLASHPOLICYSERVER] Unknown request <POLICY-FILE-REQUEST/>"), "no line for the refusal")


def startup(folder):
    """djport + 1 in use: the DJ side stops with one line naming the port, the station goes on."""
    server = Server(folder, "server")
    djport = free_port_pair()
    taken = socket.socket()
    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    taken.bind(("0.0.0.0", djport + 1))
    taken.listen(1)
    djport2 = free_port()
    main = write_playlist(folder, [make_track(folder, "wav", "main", 1, MAIN_TONE)])
    station = Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "djport=%d\ndjport2=%d\n" % (djport, djport2))
    try:
        check(wait_until(lambda: station.log_matching("[MAIN] Error opening port %d because" % (djport + 1)), 20),
              "no line about the port in use")
        check(wait_until(lambda: len(server.arrivals()) > 10, 30), "the station did not go on")
        # the framed listener opened first and was stopped again
        c = socket.socket()
        refused = c.connect_ex(("127.0.0.1", djport2)) != 0
        c.close()
        check(refused, "the framed DJ listener still runs")
        check(station.running(), "vandrel ended")
    finally:
        station.stop()
        server.stop()
        taken.close()


if __name__ == "__main__":
    sys.exit(run_case({"v1dj": v1dj, "v1takeover": v1takeover, "framed": framed, "chained": chained, "flash": flash, "startup": startup,
                      "flood": flood}, sys.argv[0]))
