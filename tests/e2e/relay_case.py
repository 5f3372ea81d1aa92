"""A calendar relay event puts another server's stream on air: the relayed tone and its title reach the
station's endpoint, and the playlist comes back when the event ends.
Usage: relay_case.py icecast|framed|chunked
  icecast  the origin is Debian's icecast2 (run as nobody from a config written here), fed by ffmpeg
  framed   the origin is tests/peers/icyserver.py serving a framed stream
  chunked  the origin is tests/peers/icyserver.py serving a version-1 stream in chunked transfer coding"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (PEERS, PYTHON, Failure, Server, Station, _spawn, calendar_text, check, check_decodes,  # noqa: E402
                     endpoint_lines, make_track, near, run_case, tones, wait_until, write_playlist)
sys.path.insert(0, PEERS)
from icecast_origin import Icecast  # noqa: E402

MAIN_TONE, RELAY_TONE = 500, 1500
LEAD, LENGTH = 5, 30  # the event starts LEAD s from now and lasts LENGTH s
SETTLE = 25  # what the station has decoded ahead reaches the server this much later, at most
TITLE = "Artist - Song"


def calendar_file(start, url):
    return calendar_text(("relay", '<relay priority="1" url="%s" />' % url, start, LENGTH))


class PeerOrigin:
    """tests/peers/icyserver.py serving the relay tone, with the title.
    framed: as a framed stream, the title as a document; otherwise a version-1 stream in chunked transfer
    coding, the title in a title block."""

    def __init__(self, mp3, framed):
        layout = (["--framed", "--header", "zintaro-avg-bitrate:128000", "--header", "zintaro-max-msg:16377",
                   "--title-parts", "3"] if framed else
                  ["--status", "HTTP/1.1 200 OK", "--chunked", "--metaint", "8192", "--header", "icy-br:128"])
        self.proc = _spawn([PYTHON, os.path.join(PEERS, "icyserver.py"), "--mp3", mp3, "--title", "2:" + TITLE,
                            "--duration", "200"] + layout,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise Failure("icyserver.py did not start")
        self.port = int(line.split()[1])

    def url(self):
        return "http://127.0.0.1:%d/live" % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


def longest_run(freqs, tone, window=0.05):
    best = length = 0
    for f in freqs:
        length = length + 1 if near(f, tone) else 0
        best = max(best, length)
    return best * window


def relay(folder, origin_kind):
    os.environ["TZ"] = "UTC"  # the station reads the event's times in its local zone
    main = write_playlist(folder, [make_track(folder, "wav", "main", 1, MAIN_TONE)])
    # longer than the event: the seam of a looped MP3 would break the tone's run
    relayed = make_track(folder, "mp3", "relayed", LENGTH + 15, RELAY_TONE)
    if origin_kind == "icecast":
        try:
            origin = Icecast()
        except RuntimeError as e:
            raise Failure(str(e))
        try:
            origin.feed(relayed)
            origin.set_title(TITLE)
        except RuntimeError as e:
            origin.stop()
            raise Failure(str(e))
    else:
        origin = PeerOrigin(relayed, origin_kind == "framed")
    server = Server(folder, "server")
    start = int(time.time()) + LEAD
    with open(folder.file("calendar.xml"), "w") as f:
        f.write(calendar_file(start, origin.url()))
    station = Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)], "xfade=1\n")
    try:
        wait_until(lambda: time.time() > start + LENGTH + SETTLE, LEAD + LENGTH + SETTLE + 10)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
        origin.stop()
    log = station.log()
    check([r for r in log if "[CALENDARMGR] Adding relay event" in r[2]], "the event was not loaded")
    errors = [r[2] for r in log if r[2].startswith("[SOURCERELAY]") and r[1] == "E"]
    # the event's end stops the running relay as it should: information, not an error
    check(not errors, "relay errors: %s" % errors[:3])
    check([r for r in log if r[2].startswith("[SOURCERELAY] Relay ended for ") and r[1] == "I"],
          "no line for the end of the relay")
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%d connections" % len(conns))
    path, _ = server.stream_of(conns[0][0], folder)
    check_decodes(path, folder, "mp3")
    freqs = tones(path)
    heard = longest_run(freqs, RELAY_TONE)
    print("relayed tone %.2f s" % heard)
    # the origin's first burst (icecast2 sends seconds of backlog at once) and what the station decoded
    # ahead of the clock before and after the switch move the two edges apart by a few seconds
    check(LENGTH - 4 <= heard <= LENGTH + 7, "the relayed tone played %.1f s, want about %d" % (heard, LENGTH))
    last = max(i for i, f in enumerate(freqs) if near(f, RELAY_TONE))
    check(any(near(f, MAIN_TONE) for f in freqs[last:]), "the playlist did not come back after the event")
    first = min(i for i, f in enumerate(freqs) if near(f, RELAY_TONE))
    check(any(near(f, MAIN_TONE) for f in freqs[:first]), "the playlist did not play before the event")
    titles = [song for _, song in server.titles()]
    check(TITLE in titles, "the relayed title did not arrive; titles: %s" % titles[-5:])


if __name__ == "__main__":
    sys.exit(run_case({"icecast": lambda folder: relay(folder, "icecast"),
                       "framed": lambda folder: relay(folder, "framed"),
                       "chunked": lambda folder: relay(folder, "chunked")}, __file__))
