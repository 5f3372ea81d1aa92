"""Live sources on the real binary as they take and hold the air: a relay due at start-up goes on air during
the first file, and a DJ who sends too slowly or stops sending leaves the endpoint at its bit rate.
Usage: onair_cases.py relaystart|djslow|djstall
  relaystart  a 200 s first file and a relay event already active, from Debian's icecast2
  djslow      a DJ sends a valid 128 kbit/s MP3 at 3 kB/s
  djstall     a DJ sends in real time, stops for 20 s with the connection open, then goes on"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_cases import dj_accounts, dj_calendar, dj_track, free_port_pair, wait_for_accounts  # noqa: E402
from station import (PEERS, Failure, Server, Station, WINDOW, calendar_text, check, endpoint_lines, make_track,  # noqa: E402
                     near, packets, run_case, tones, wait_until, write_playlist)
sys.path.insert(0, PEERS)
from icecast_origin import Icecast  # noqa: E402

MAIN_TONE, LIVE_TONE = 500, 1500
BITRATE = 128000
# what the endpoint holds ahead of the server: the encoder's 256 KiB ring at the bit rate, and the fade
RING_SECONDS = 262144 * 8.0 / BITRATE
XFADE = 1
# the station's start, the origin's answer and the first blocks: beyond the pipeline itself
START_SLACK = 5.0


def first_arrival_of_tone(server, conn, folder, tone):
    """(time in the stream, wall-clock arrival) of the first stretch of 0.5 s of the tone"""
    path, arrivals = server.stream_of(conn, folder)
    freqs = tones(path)
    hold = int(0.5 / WINDOW)
    at = next((i for i in range(len(freqs) - hold) if all(near(f, tone) for f in freqs[i:i + hold])), None)
    if at is None:
        return None, None
    when = at * WINDOW
    frames = packets(path)
    pos = next((p for pts, p, _ in reversed(frames) if pts <= when), frames[0][1])
    for _, o, n, t in arrivals:
        if o <= pos < o + n:
            return when, t
    raise Failure("no arrival holds byte %d" % pos)


def relaystart(folder):
    os.environ["TZ"] = "UTC"
    main = write_playlist(folder, [make_track(folder, "mp3", "first", 200, MAIN_TONE)])
    relayed = make_track(folder, "mp3", "relayed", 90, LIVE_TONE)
    try:
        origin = Icecast()
    except RuntimeError as e:
        raise Failure(str(e))
    try:
        try:
            origin.feed(relayed)
        except RuntimeError as e:
            raise Failure(str(e))
        with open(folder.file("calendar.xml"), "w") as f:
            f.write(calendar_text(("relay", '<relay priority="1" url="%s" />' % origin.url(), time.time() - 5, 600)))
        server = Server(folder, "server")
        station = Station(folder, main, [endpoint_lines(1, "mp3", BITRATE, server.port)],
                          "xfade=%d\nsourcerelaydebug=1\n" % XFADE)
        # the wait ends long before the first file would: a relay held back by it never arrives in time
        limit = float(os.environ.get("E2E_RELAY_LIMIT", RING_SECONDS + XFADE + START_SLACK + 10))
        try:
            wait_until(lambda: time.time() > station.started + limit, limit + 5)
            check(station.running(), "vandrel ended early")
        finally:
            station.stop()
            server.stop()
    finally:
        origin.stop()
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%d connections" % len(conns))
    _, arrived = first_arrival_of_tone(server, conns[0][0], folder, LIVE_TONE)
    check(arrived is not None, "no relayed audio reached the endpoint within %.0f s of the start" % limit)
    taken = [r[0] for r in station.log_matching("[DECODE] Decoding relay stream")]
    check(taken, "the decode thread never took the relayed stream")
    since_start = arrived - station.started
    print("relayed audio at the endpoint %.1f s after the start, %.1f s after the decode thread took it "
          "(ring %.1f s + fade %d s)" % (since_start, arrived - taken[0], RING_SECONDS, XFADE))
    check(since_start <= RING_SECONDS + XFADE + START_SLACK,
          "the relay reached the endpoint %.1f s after the start, want within %.1f s"
          % (since_start, RING_SECONDS + XFADE + START_SLACK))
    lost = station.log_matching("Data arriving too fast")
    check(not lost, "relayed data lost: %s" % [r[2] for r in lost[:3]])


class PacedDJ:
    """A version-1 DJ client of its own: logs in, announces MP3, then sends the file by a schedule of
    (seconds, bytes per second) stretches; a rate of 0 keeps the connection open and sends nothing."""

    def __init__(self, port, login):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(login.encode() + b"\r\n")
        reply = b""
        while b"\r\n\r\n" not in reply and len(reply) < 4096:
            got = self.sock.recv(4096)
            if not got:
                break
            reply += got
        if not reply.startswith(b"OK2"):
            raise Failure("the DJ login was answered %r" % reply[:60])
        self.sock.sendall(b"content-type:audio/mpeg\r\nicy-name:e2e dj\r\nicy-pub:0\r\n\r\n")

    def play(self, data, schedule):
        at, start = 0, time.time()
        for seconds, rate in schedule:
            end = time.time() + seconds
            while time.time() < end and at < len(data):
                if rate == 0:
                    time.sleep(min(0.2, max(0.0, end - time.time())))
                    continue
                piece = data[at:at + max(1, rate // 10)]
                self.sock.sendall(piece)
                at += len(piece)
                time.sleep(0.1)
        return at, time.time() - start

    def close(self):
        self.sock.close()


def rate_faults(arrivals, since, until, bitrate, width=5.0, step=1.0, tolerance=0.05):
    """The 5 s windows whose bytes miss the bit rate by more than the tolerance and one piece of the
    sender (a piece arrives whole, so a window may hold one more or one fewer)"""
    piece = max((n for _, _, n, t in arrivals if since <= t < until), default=0)
    want = bitrate / 8.0 * width
    faults, start = [], since
    while start + width <= until:
        got = sum(n for _, _, n, t in arrivals if start <= t < start + width)
        if abs(got - want) > tolerance * want + piece:
            faults.append((start, got * 8.0 / width))
        start += step
    return faults, piece


def dj_case(folder, schedule, length):
    server = Server(folder, "server")
    djport = free_port_pair()
    main = write_playlist(folder, [make_track(folder, "wav", "main", 1, MAIN_TONE)])
    dj_calendar(folder, ["night"])
    station = Station(folder, main, [endpoint_lines(1, "mp3", BITRATE, server.port)],
                      "djport=%d\nautodumpsourcetime=30\ncalendardebug=1\n" % djport + dj_accounts([("night", "owl", 1)]))
    dj_file = dj_track(folder, "dj", length, LIVE_TONE)
    with open(dj_file, "rb") as f:
        data = f.read()
    try:
        check(wait_until(lambda: station.log_matching("Listening for connection on port %d" % (djport + 1)), 20),
              "the version-1 DJ listener did not open")
        wait_for_accounts(station, 1)
        dj = PacedDJ(djport + 1, "night:owl")
        check(wait_until(lambda: station.log_matching("[DJPROTOCOLQUELMAR] Connected"), 20), "the DJ is not on air")
        on_air = time.time()
        sent, took = dj.play(data, schedule)
        print("the DJ sent %d bytes in %.1f s" % (sent, took))
        dj.close()
        # what the DJ's time put into the rings reaches the server this much later
        wait_until(lambda: False, RING_SECONDS + 4)
        check(station.running(), "vandrel ended early")
        until = time.time()
    finally:
        station.stop()
        server.stop()
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "the server lost the mount: %d connections" % len(conns))
    arrivals = [a for a in server.arrivals() if a[0] == conns[0][0]]
    faults, piece = rate_faults(arrivals, on_air, until, BITRATE)
    print("5 s windows from the DJ's login on: %d off the rate (pieces up to %d bytes)" % (len(faults), piece))
    check(not faults, "arrival rate off by more than 5%%: %s" %
          ", ".join("%.0f bit/s at %.0f s" % (r, s - on_air) for s, r in faults[:6]))


CASES = {
    "relaystart": relaystart,
    # 3 kB/s for 40 s: the DJ's stream gives less than a fifth of real time
    "djslow": lambda folder: dj_case(folder, [(40, 3000)], 60),
    # real time for 10 s, nothing for 20 s, real time for 10 s
    "djstall": lambda folder: dj_case(folder, [(10, BITRATE // 8), (20, 0), (10, BITRATE // 8)], 30),
}

if __name__ == "__main__":
    sys.exit(run_case(CASES, __file__))
