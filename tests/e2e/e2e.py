"""End-to-end cases on the real vandrel binary against the version-1 test server.
Usage: e2e.py CASE   (one ctest test per case, so the cases run in parallel)"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (Server, Station, WINDOW, arrival_of, check, check_decodes,  # noqa: E402
                     check_rate, endpoint_lines, make_track, packets, probe, run_case, tone_start, tones,
                     wait_until, write_playlist)
import calendar_case  # noqa: E402
import config_case  # noqa: E402
import dj_case  # noqa: E402
import endpoint_cases  # noqa: E402

FUDGE = 6.0  # quelmarmetadatafudgefactor, seconds: large enough that losing it cannot hide in the slack below
TITLE_BYTES = 28000  # what a version-1 title sink adds to the audio backlog
# A due time is kept to the millisecond, so it lies within half a second of the exact moment; the sink
# sleeps until it, so the title leaves with it.
DUE_EARLIEST, DUE_LATEST = -0.5, 0.5
SENT_EARLIEST, SENT_LATEST = -0.5, 0.5


def due_times(station, name):
    """Due time of the first scheduling of a track, per endpoint in configured order, from the debug lines
    (milliseconds of the station's clock, which at the time multiplier 1 is the wall clock)."""
    lines = [r for r in station.log() if "toffset:" in r[2] and ("/" + name + ".") in r[2]]
    return [int(text.rsplit(" due:", 1)[1]) / 1000.0 for _, _, text in lines]


def short_playlist(folder, seconds=6):
    """Two alternating tones, long enough to loop for the misbehaviour cases."""
    return write_playlist(folder, [make_track(folder, "wav", "low", seconds, 500),
                                   make_track(folder, "flac", "high", seconds, 900, "E2E", "high")])


def only_connection(server):
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%s: %d accepted connections, want 1" % (server.record, len(conns)))
    return conns[0]


def stream_checks(folder, server, codec, bitrate, conn):
    path, arrivals = server.stream_of(conn[0], folder)
    info = probe(path)
    if codec == "mp3":
        check(info["codec_name"] == "mp3", "codec %s" % info["codec_name"])
    else:
        check(info["codec_name"] == "aac" and info.get("profile") == "HE-AAC",
              "codec %s profile %s" % (info["codec_name"], info.get("profile")))
    check(info["sample_rate"] == "44100" and info["channels"] == 2,
          "%s Hz %s channels" % (info["sample_rate"], info["channels"]))
    check_decodes(path, folder, codec)
    check_rate(arrivals, conn[1] + 5, bitrate, os.path.basename(server.record))
    return path, arrivals


def case_titles(folder):
    wanted = [("mp3", "tone-one", 400), ("flac", "tone-two", 700), ("ogg", "tone-three", 1000),
             ("wav", "tone-four", 1300)]
    tracks = [make_track(folder, kind, name, 15, tone, "E2E Artist", name) for kind, name, tone in wanted]
    playlist = write_playlist(folder, tracks)
    aac, mp3 = Server(folder, "aac"), Server(folder, "mp3")
    servers = [(aac, "aac", 64000), (mp3, "mp3", 128000)]
    station = Station(folder, playlist, [endpoint_lines(1, "aacp", 64000, aac.port),
                                         endpoint_lines(2, "mp3", 128000, mp3.port)],
                      "quelmarmetadatafudgefactor=%g\nsourceandendpointmanagerdebug=1\n" % FUDGE)
    try:
        got_all = wait_until(lambda: all(any("tone-four" in s for _, s in srv.titles()) for srv, _, _ in servers),
                             80)
        check(station.running(), "vandrel ended early")
        check(got_all, "the title of track 4 did not reach both servers")
        time.sleep(2)
    finally:
        station.stop()
        aac.stop()
        mp3.stop()
    for index, (server, codec, bitrate) in enumerate(servers):
        conn = only_connection(server)
        path, arrivals = stream_checks(folder, server, codec, bitrate, conn)
        frames = packets(path)
        freqs = tones(path)
        at, previous_title = 0.0, 0.0
        for kind, name, tone in wanted[1:]:
            start = tone_start(freqs, tone, at)
            check(start is not None, "%s: the tone of %s never plays" % (codec, name))
            at = start
            aimed = arrival_of(start, frames, arrivals) + TITLE_BYTES / (bitrate / 8) + FUDGE
            sent = [t for t, song in server.titles() if name in song]
            check(sent, "%s: no title of %s" % (codec, name))
            check(sent[0] > previous_title, "%s: the title of %s came out of order" % (codec, name))
            previous_title = sent[0]
            dues = due_times(station, name)
            check(len(dues) >= len(servers), "%s: no debug line of the scheduling of %s" % (codec, name))
            due = dues[index]
            print("%s %s: due %+.2f s from the moment aimed at, sent %+.2f s after it was due, %+.2f s from the aim"
                  % (codec, name, due - aimed, sent[0] - due, sent[0] - aimed))
            check(DUE_EARLIEST <= due - aimed <= DUE_LATEST,
                  "%s: title of %s was due %+.2f s from the moment aimed at" % (codec, name, due - aimed))
            check(SENT_EARLIEST <= sent[0] - aimed <= SENT_LATEST,
                  "%s: title of %s was sent %+.2f s from the moment aimed at" % (codec, name, sent[0] - aimed))


def case_silent(folder):
    """A server that never answers is dropped; the other endpoint keeps its rate."""
    playlist = short_playlist(folder)
    silent, normal = Server(folder, "silent", mode="silent"), Server(folder, "normal")
    station = Station(folder, playlist, [endpoint_lines(1, "aacp", 64000, silent.port),
                                         endpoint_lines(2, "mp3", 128000, normal.port)])
    try:
        wait_until(lambda: normal.connections() and time.time() > normal.connections()[0][1] + 27, 60)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        silent.stop()
        normal.stop()
    dropped = [r for r in station.log() if r[1] == "W" and "Disconnecting from stream host" in r[2]]
    check(dropped, "the silent server was never dropped")
    tag = dropped[0][2].split(" Disconnecting")[0]
    connected = [r[0] for r in station.log() if r[2] == tag + " Connected to host server"]
    check(connected, "no connect line of " + tag)
    waited = dropped[0][0] - connected[0]
    print("silent server dropped %.0f s after the connect" % waited)
    check(4 <= waited <= 7, "dropped %.0f s after the connect, want about 5 s" % waited)
    conn = only_connection(normal)
    path, arrivals = normal.stream_of(conn[0], folder)
    check_rate(arrivals, conn[1] + 5, 128000, "normal server")


def block_lengths(freqs, tones_in_order):
    """Lengths in seconds of the runs of each tone, in decoded order (runs shorter than 0.5 s ignored)."""
    runs, current, length = [], None, 0
    for f in freqs:
        which = next((t for t in tones_in_order if abs(f - t) <= t * 0.06), None)
        if which == current:
            length += 1
            continue
        if current is not None and length * WINDOW >= 0.5:
            runs.append((current, length * WINDOW))
        current, length = which, 1
    if current is not None and length * WINDOW >= 0.5:
        runs.append((current, length * WINDOW))
    return [r for r in runs if r[0] is not None]


def case_pause(folder):
    """A server that stops reading for 3 s: no reconnect, nothing lost."""
    playlist = short_playlist(folder)
    server = Server(folder, "paused", mode="pause=3@5")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        wait_until(lambda: server.connections() and time.time() > server.connections()[0][1] + 26, 60)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    check(not station.log_matching("Disconnecting from stream host"), "the paused server was dropped")
    conn = only_connection(server)
    path, arrivals = server.stream_of(conn[0], folder)
    check_decodes(path, folder, "mp3")
    runs = block_lengths(tones(path), [500, 900])
    inner = runs[1:-1]
    check(len(inner) >= 2, "too few whole tracks recorded: %s" % runs)
    for tone, seconds in inner:
        check(abs(seconds - 6.0) <= 0.3, "a %d Hz track lasted %.2f s of 6 s: audio lost" % (tone, seconds))
    elapsed = arrivals[-1][3] - conn[1]
    got = sum(a[2] for a in arrivals) * 8.0
    check(got >= 0.9 * 128000 * (elapsed - 1), "%.0f bits in %.1f s: the sender did not catch up" % (got, elapsed))


def case_halfrate(folder):
    """A server that reads at half rate is dropped; the other endpoint keeps its rate."""
    playlist = short_playlist(folder)
    slow, normal = Server(folder, "slow", mode="halfrate"), Server(folder, "normal")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, slow.port),
                                         endpoint_lines(2, "aacp", 64000, normal.port)])
    try:
        wait_until(lambda: len(slow.connections()) >= 2 and normal.connections() and
                   time.time() > normal.connections()[0][1] + 26, 70)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        slow.stop()
        normal.stop()
    check(station.log_matching("Disconnecting from stream host"), "the slow server was never dropped")
    check(len(slow.connections()) >= 2, "the slow server saw %d connections" % len(slow.connections()))
    conn = only_connection(normal)
    path, arrivals = normal.stream_of(conn[0], folder)
    check_rate(arrivals, conn[1] + 5, 64000, "normal server")


def case_refused(folder):
    """A refused password backs off about 10 s before the next attempt."""
    playlist = short_playlist(folder)
    server = Server(folder, "refusing", mode="refuse")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        wait_until(lambda: len(server.connections()) >= 3, 40)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    attempts = server.connections()
    check(len(attempts) >= 3, "%d attempts in 40 s" % len(attempts))
    check(not any(a[2] for a in attempts), "a refused attempt streamed")
    for a, b in zip(attempts, attempts[1:]):
        check(5.5 <= b[1] - a[1] <= 12, "%.1f s between attempts, want 6 to 10" % (b[1] - a[1]))
    check(station.log_matching("Got response from server[invalid password]"), "no warning with the server's line")
    check(not os.path.exists(server.path("stream.bin")), "audio reached a server that refused the password")


def sweep_position(freqs, first, last, low, high, seconds):
    """Position in the sweep (s) of the mean frequency over windows first..last."""
    f = sum(freqs[first:last]) / max(1, last - first)
    return (f - low) * seconds / (high - low)


SWEEP_LOW, SWEEP_HIGH = 300, 2300


def sweep_missing(before, after, seconds):
    """Seconds of the sweep lost between the end of one recording and the start of the next."""
    fb, fa = tones(before), tones(after)
    n = int(0.5 / WINDOW)
    skip = int(0.1 / WINDOW)
    end_before = sweep_position(fb, len(fb) - n - skip, len(fb) - skip, SWEEP_LOW, SWEEP_HIGH, seconds) + 0.25 + 0.1
    start_after = sweep_position(fa, skip, skip + n, SWEEP_LOW, SWEEP_HIGH, seconds) - 0.25 - 0.1
    return start_after - end_before


class Outage:
    """A station streaming a sweep to one server that goes away for `down` seconds and comes back on its port;
    the sender must return within `comeback` seconds. Gives the station, both servers and the time of return."""

    def __init__(self, folder, sweep_seconds, down, comeback):
        self.seconds = sweep_seconds
        playlist = write_playlist(folder, [make_track(folder, "wav", "sweep", sweep_seconds, SWEEP_LOW,
                                                      sweep_to=SWEEP_HIGH)])
        self.first = Server(folder, "before")
        self.station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, self.first.port)])
        self.second = None
        try:
            first = self.first
            check(wait_until(lambda: first.arrivals() and time.time() > first.arrivals()[0][3] + 10, 30),
                  "no audio reached the server")
            first.stop()
            time.sleep(down)
            second = self.second = Server(folder, "after", port=first.port)
            self.back = time.time()
            check(wait_until(lambda: second.arrivals(), comeback),
                  "the sender did not come back within %d s" % comeback)
            wait_until(lambda: time.time() > second.arrivals()[0][3] + 6, 10)
            check(self.station.running(), "vandrel ended early")
        finally:
            self.station.stop()
            self.first.stop()
            if self.second:
                self.second.stop()

    def missing_audio(self, folder):
        """Both recordings decode; gives the seconds of the sweep lost across the outage."""
        before, _ = self.first.stream_of(only_connection(self.first)[0], folder)
        after, _ = self.second.stream_of(only_connection(self.second)[0], folder)
        check_decodes(before, folder, "mp3")
        check_decodes(after, folder, "mp3")
        return sweep_missing(before, after, self.seconds)


def case_reconnect(folder):
    """The server goes away for 3 s; the sender comes back by itself and the audio goes on where it stopped."""
    outage = Outage(folder, 60, 3, 20)
    reconnected = outage.second.connections()[0][1] - outage.back
    check(reconnected <= 15, "reconnected %.1f s after the server came back" % reconnected)
    missing = outage.missing_audio(folder)
    print("reconnected %.1f s after the server came back; %.2f s of audio missing" % (reconnected, missing))
    check(-0.5 <= missing <= 2.0, "%.2f s of audio missing across the reconnect (at most 2 s)" % missing)


def case_downtime(folder):
    """The server is gone for 40 s: one drop, then refused connects spaced by the 30 s back-off, and the
    first attempt after the server is back streams again with the audio going on."""
    outage = Outage(folder, 150, 40, 40)
    station, first, back = outage.station, outage.first, outage.back
    down = first.stopped_at
    kills = [r[0] for r in station.log_matching("Disconnecting from stream host [waiting 10s]")]
    refused = [r[0] for r in station.log_matching("Error connecting to stream host [waiting 30s]")]
    connects = [r[0] for r in station.log_matching("Connected to host server")]
    # log times are whole seconds
    check(len(kills) == 1 and down - 1 <= kills[0] <= down + 3,
          "drops at %s, want one soon after the server stopped" % [k - down for k in kills])
    check(len(connects) == 2, "%d connections, want 2" % len(connects))
    check(refused, "no refused connect while the server was down")
    check(5 - 1 <= refused[0] - kills[0] <= 10 + 2,
          "first connect attempt %.0f s after the drop, want 5 to 10" % (refused[0] - kills[0]))
    for a, b in zip(refused, refused[1:]):
        check(25 - 1 <= b - a <= 30 + 2, "%.0f s between refused connects, want 25 to 30" % (b - a))
    check(all(t <= back + 1 for t in refused), "a connect was refused after the server was back")
    # every attempt the back-off allows while down is refused, so the next one must connect
    check(refused[-1] + 25 - 1 > back - 1, "the back-off allowed another attempt before the server came back")
    check(len(refused) == 2, "%d refused connects in 40 s down, want 2" % len(refused))
    reconnected = connects[1] - refused[-1]
    check(25 - 1 <= reconnected <= 30 + 2,
          "reconnected %.0f s after the last refused connect, want the 25 to 30 s back-off" % reconnected)
    missing = outage.missing_audio(folder)
    print("refused connects %s s after the drop; back %.0f s after the server; %.2f s of audio missing"
          % ([round(t - kills[0]) for t in refused], connects[1] - back, missing))
    check(-0.5 <= missing <= 2.0, "%.2f s of audio missing across the reconnect (at most 2 s)" % missing)


def tone_runs(path, order):
    return [t for t, _ in block_lengths(tones(path), order)]


def check_order(runs, order, what):
    """Consecutive tone runs follow the looping playlist order."""
    check(len(runs) >= 2, "%s: too few tracks recorded: %s" % (what, runs))
    for a, b in zip(runs, runs[1:]):
        check(order[(order.index(a) + 1) % len(order)] == b, "%s: %d Hz followed by %d Hz in %s" % (what, a, b, runs))


def case_restart(folder):
    """One of two servers restarts after 3 s: it gets the stream back, the other keeps streaming, and both
    go on through the playlist in order."""
    order = [400, 650, 1000, 1500]
    playlist = write_playlist(folder, [make_track(folder, "wav", "t%d" % t, 5, t) for t in order])
    first, other = Server(folder, "before"), Server(folder, "other")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, first.port),
                                         endpoint_lines(2, "aacp", 64000, other.port)])
    second = None
    try:
        check(wait_until(lambda: first.arrivals() and time.time() > first.arrivals()[0][3] + 12, 30),
              "no audio reached the server")
        first.stop()
        time.sleep(3)
        second = Server(folder, "after", port=first.port)
        check(wait_until(lambda: second.arrivals(), 30), "the sender did not come back within 30 s")
        wait_until(lambda: time.time() > second.arrivals()[0][3] + 12, 20)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        first.stop()
        other.stop()
        if second:
            second.stop()
    recordings = [(first, "mp3", "restarted server before"), (second, "mp3", "restarted server after"),
                  (other, "aacp", "other server")]
    for server, codec, what in recordings:
        path, _ = server.stream_of(only_connection(server)[0], folder)
        check_decodes(path, folder, "mp3" if codec == "mp3" else "aac")
        check_order(tone_runs(path, order), order, what)
    path, _ = other.stream_of(only_connection(other)[0], folder)
    for tone, length in block_lengths(tones(path), order)[1:-1]:
        check(abs(length - 5.0) <= 0.3, "other server: a %d Hz track lasted %.2f s of 5 s" % (tone, length))


def case_brackets(folder):
    """Files whose names hold pattern characters play under their own names."""
    names = ["Song [Live]", "Take *2* (what?)"]
    tracks = [make_track(folder, "wav", name, 5, tone) for name, tone in zip(names, (500, 900))]
    server = Server(folder, "mp3")
    station = Station(folder, write_playlist(folder, tracks), [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        heard = wait_until(lambda: all(any(name in song for _, song in server.titles()) for name in names), 60)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    check(heard, "titles at the server: %s" % [song for _, song in server.titles()])
    check(not station.log_matching("generated no entries"), "a list line was dropped")


CASES = {
    "titles": case_titles,
    "silent": case_silent,
    "pause": case_pause,
    "halfrate": case_halfrate,
    "refused": case_refused,
    "reconnect": case_reconnect,
    "downtime": case_downtime,
    "restart": case_restart,
    "calendar": calendar_case.run,
    "settings": config_case.settings,
    "configfiles": config_case.files,
    "unknown_encoder": config_case.unknown_encoder,
    "failed_restart": config_case.failed_restart,
    "brackets": case_brackets,
}
CASES.update(endpoint_cases.CASES)
CASES.update(dj_case.CASES)


if __name__ == "__main__":
    sys.exit(run_case(CASES, "e2e.py"))
