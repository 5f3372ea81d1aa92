"""End-to-end cases of framed endpoints: the real vandrel binary streams a playlist to a framed 2.1 AAC endpoint
(tests/peers/framedserver.py) beside a version-1 MP3 endpoint (tests/peers/v1server.py).
Usage: framed_cases.py CASE"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (FRAMED_PASSWORD, FRAMED_USER, FramedServer, Server, Station, check, check_decodes,  # noqa: E402
                     check_rate, endpoint_lines, make_track, must, probe, run_case, wait_until, write_playlist)

USER, KEY_PASSWORD = FRAMED_USER, FRAMED_PASSWORD
# a title reaches the framed server within this of its due moment
TITLE_EARLIEST, TITLE_LATEST = -0.5, 2.0


def framed_endpoint(n, port):
    # an endpoint exists once its password is set, though the framed login does not use it
    return ("endpointname_%d=framed-%d\nencoder_%d=aacp\nbitrate_%d=64000\nsamplerate_%d=44100\nchannels_%d=2\n"
            "serverip_%d=127.0.0.1\nserverport_%d=%d\noutprotocol_%d=3\nzintuserid_%d=%s\nzintauth_%d=%s\n"
            "password_%d=unused\n" % (n, n, n, n, n, n, n, n, port, n, n, USER, n, KEY_PASSWORD, n))


def due_times(station, name):
    """Due times (seconds) of the first scheduling of a track, per endpoint in configured order."""
    lines = [r for r in station.log() if "toffset:" in r[2] and ("/" + name + ".") in r[2]]
    return [int(text.rsplit(" due:", 1)[1]) / 1000.0 for _, _, text in lines]


def case_framed(folder):
    names = ["tone-one", "tone-two", "tone-three", "tone-four"]
    tracks = [make_track(folder, "mp3", name, 8, 400 + 300 * i, "E2E Artist", name) for i, name in enumerate(names)]
    playlist = write_playlist(folder, tracks)
    intro = make_track(folder, "wav", "intro", 3, 600)
    framed, plain = FramedServer(folder, "framed"), Server(folder, "plain")
    station = Station(folder, playlist, [framed_endpoint(1, framed.port), endpoint_lines(2, "mp3", 128000, plain.port)],
                      "serverintrofile=%s\nsourceandendpointmanagerdebug=1\nreplaygaintmpdir=%s/\n"
                      % (intro, folder.path))
    try:
        got_all = wait_until(lambda: any("<TIT2>tone-four</TIT2>" in d[3] for d in framed.documents())
                             and any("tone-four" in s for _, s in plain.titles()), 80)
        check(station.running(), "vandrel ended early")
        check(got_all, "the title of track 4 did not reach both servers")
        time.sleep(2)
    finally:
        station.stop()
        framed.stop()
        plain.stop()

    # the login went hidden and was taken; the station never wrote it
    check(framed.logins() and all(row[-1] == "1" for row in framed.logins()), "framed login refused")
    log_text = open(station.log_path, encoding="utf-8", errors="replace").read()
    check(KEY_PASSWORD not in log_text and "vandrelkey" not in log_text, "the login or the key is in the log")

    # the framed audio decodes as the AAC it announced, at its rate, on one connection
    conns = {a[0] for a in framed.arrivals()}
    check(conns == {1}, "framed connections %s" % sorted(conns))
    audio = framed.audio(folder)
    info = probe(audio)
    check(info["codec_name"] == "aac" and info["sample_rate"] == "44100", "framed audio %s %s Hz"
          % (info["codec_name"], info["sample_rate"]))
    check_decodes(audio, folder, "aac")
    arrivals = framed.arrivals()
    check_rate(arrivals, arrivals[0][3] + 5, 64000, "framed")
    plain_conns = [c for c in plain.connections() if c[2]]
    check(len(plain_conns) == 1, "version-1 connections %d" % len(plain_conns))

    # every title arrives as the frame-id form when due
    documents = framed.documents()
    for name in names[1:]:
        # the document whose title it is (the one before names it among the coming songs)
        docs = [d for d in documents if "<TIT2>%s</TIT2>" % name in d[3]]
        check(docs, "no document of %s" % name)
        check(all(d[2] == "3902" for d in docs), "%s went as %s" % (name, [d[2] for d in docs]))
        must(["xmllint", "--noout", docs[0][4]])
        dues = due_times(station, name)
        check(len(dues) >= 2, "no debug line of the scheduling of %s" % name)
        late = docs[0][1] - dues[0]
        print("framed %s: sent %+.2f s after it was due" % (name, late))
        check(TITLE_EARLIEST <= late <= TITLE_LATEST, "%s reached the framed server %+.2f s after its due moment"
              % (name, late))

    # the intro went up once, encoded for the endpoint, and decodes
    intros = [f for f in framed.files() if f[1] == "intro"]
    check(len(intros) == 1 and intros[0][3], "intro uploads %s" % intros)
    uploaded = intros[0][3]
    check(os.path.getsize(uploaded) == intros[0][2], "the intro arrived short")
    info = probe(uploaded)
    check(info["codec_name"] == "aac" and info["sample_rate"] == "44100", "intro %s %s Hz"
          % (info["codec_name"], info["sample_rate"]))
    check_decodes(uploaded, folder, "aac")
    leftovers = [n for n in os.listdir(folder.path) if n.startswith("sfc-")]
    check(not leftovers, "temporary files left: %s" % leftovers)


if __name__ == "__main__":
    sys.exit(run_case({"framed": case_framed}, sys.argv[0]))
