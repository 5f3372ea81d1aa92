"""A one-off calendar event in a running station puts a registered playlist on air for its duration."""
import os
import time

from station import (Server, Station, WINDOW, calendar_text, check, check_decodes, endpoint_lines, make_track, tones,
                     wait_until, write_playlist)

MAIN_TONE, EVENT_TONE = 500, 1500
LEAD, LENGTH = 5, 20  # the event starts LEAD s from now and lasts LENGTH s
SETTLE = 30  # what the station has decoded ahead reaches the server this much later, at most


def calendar_file(start):
    return calendar_text(("playlist", '<playlist loopatend="1" shuffle="0" priority="1" >special</playlist>', start,
                          LENGTH))


def longest_run(freqs, tone):
    best = length = 0
    for f in freqs:
        length = length + 1 if abs(f - tone) <= tone * 0.06 else 0
        best = max(best, length)
    return best * WINDOW


def run(folder):
    # short tracks on both sides: a switch waits for the track that plays, so the tone's edges are within 1 s
    os.environ["TZ"] = "UTC"  # the station reads the event's times in its local zone
    main = write_playlist(folder, [make_track(folder, "wav", "main", 1, MAIN_TONE)])
    special = folder.file("special.lst")
    with open(special, "w") as f:
        f.write(make_track(folder, "flac", "event", 1, EVENT_TONE, "E2E", "event") + "\n")
    server = Server(folder, "server")
    start = int(time.time()) + LEAD
    with open(folder.file("calendar.xml"), "w") as f:
        f.write(calendar_file(start))
    station = Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "playlistfilename_1=special\nplaylistfilepath_1=%s\ncalendardebug=1\n" % special)
    try:
        wait_until(lambda: time.time() > start + LENGTH + SETTLE, LEAD + LENGTH + SETTLE + 10)
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    log = station.log()
    added = [r for r in log if "[CALENDARMGR] Adding playlist event" in r[2]]
    check(added, "the event was not loaded from the calendar file")
    on = [r for r in log if r[2].startswith("[CALENDARMGR] id=1") and " activating" in r[2]]
    off = [r for r in log if r[2].startswith("[PLAYLISTMGR] Deactivating playlist=special")]
    check(on, "no activation in the log")
    check(off, "no deactivation in the log")
    check(start - 1 <= on[0][0] <= start + 2, "activated %.0f s from the start time" % (on[0][0] - start))
    check(start + LENGTH - 1 <= off[0][0] <= start + LENGTH + 2,
          "deactivated %.0f s after the start time, want %d" % (off[0][0] - start, LENGTH))
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%d connections" % len(conns))
    path, _ = server.stream_of(conns[0][0], folder)
    check_decodes(path, folder, "mp3")
    freqs = tones(path)
    heard = longest_run(freqs, EVENT_TONE)
    print("event tone %.2f s" % heard)
    check(LENGTH - 2 <= heard <= LENGTH + 3, "the event's tone played %.1f s, want about %d" % (heard, LENGTH))
    last = max(i for i, f in enumerate(freqs) if abs(f - EVENT_TONE) <= EVENT_TONE * 0.06)
    check(any(abs(f - MAIN_TONE) <= MAIN_TONE * 0.06 for f in freqs[last:]), "the main playlist did not come back")
