#!/usr/bin/python3
"""A normal hour of a station, as an operator runs one: the example's MP3 endpoint to our test server, a main
list, two relay events from a local icecast2 origin and two DJ sets of the tests' libshout client, every 15
minutes something new. At the end it counts the log's error and warning lines, which a normal hour must not
have. A tool, not a test: CI never runs it.

    /usr/bin/python3 bench/station/hour_soak.py build/release/bin/vandrel [--minutes 60]
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
os.environ.setdefault("VANDREL_PEERS_DIR", os.path.join(ROOT, "tests", "peers"))

import station  # noqa: E402
from live_cases import dj_track  # noqa: E402
from icecast_origin import Icecast  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--shoutdj", help="the DJ client (default: shoutdj beside the vandrel binary)")
    ap.add_argument("--minutes", type=float, default=60.0)
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    os.environ["TZ"] = "UTC"
    shoutdj = os.path.abspath(args.shoutdj or os.path.join(os.path.dirname(args.binary), "shoutdj"))
    folder = station.Folder()
    print("hour_soak: working in " + folder.path, flush=True)
    quarter = args.minutes * 60 / 4
    tracks = [station.make_track(folder, kind, "main-%d" % i, 180, 300 + 100 * i, "Soak Artist", "Main %d" % i)
              for i, kind in enumerate(("mp3", "flac", "ogg", "wav"))]
    playlist = station.write_playlist(folder, tracks)
    relayed = station.make_track(folder, "mp3", "relayed", 120, 1500)
    dj_set = dj_track(folder, "djset", int(quarter / 2), 900)
    origin = Icecast()
    origin.feed(relayed)
    start = time.time() + 60
    # relay in the first and third quarter, a DJ set in the second and fourth
    events = [("relay", '<relay priority="1" url="%s" />' % origin.url(), start + q * quarter, int(quarter / 2))
              for q in (0, 2)]
    events.append(("dj", '<dj archive="0">dave</dj>', start - 120, int(args.minutes * 60 + 600)))
    with open(folder.file("calendar.xml"), "w") as f:
        f.write(station.calendar_text(*events))
    server = station.Server(folder, "server", duration=int(args.minutes * 60 + 900))
    djport = station.free_port(pair=True)
    st = station.Station(folder, playlist, [station.endpoint_lines(1, "mp3", 128000, server.port)],
                         "xfade=3\ndjport=%d\ndjlogin_1=dave\ndjpassword_1=dave-secret\ndjpriority_1=1\n"
                         "autodumpsourcetime=30\n" % djport, binary=args.binary)
    try:
        for q in (1, 3):
            station.wait_until(lambda: time.time() > start + q * quarter, args.minutes * 60 + 120, step=5)
            print("hour_soak: DJ set at %.0f s" % (time.time() - st.started), flush=True)
            # the client library speaks the version-1 protocol on the port after the one it is given
            dj = subprocess.run([shoutdj, "127.0.0.1", str(djport), "dave:dave-secret", dj_set],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=quarter + 120)
            print("hour_soak: the DJ client ended with %d" % dj.returncode, flush=True)
        station.wait_until(lambda: time.time() > start + args.minutes * 60, args.minutes * 60 + 120, step=5)
    finally:
        st.stop()
        server.stop()
        origin.stop()
    rows = st.log()
    bad = [r for r in rows if r[1] in ("E", "W")]
    audio = sum(n for _, _, n, _ in server.arrivals()) / 16000.0
    print("hour_soak: %.0f s of audio at the server, %d log lines, %d errors and warnings"
          % (audio, len(rows), len(bad)))
    for _, kind, text in bad[:40]:
        print("  %s %s" % (kind, text[:300]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
