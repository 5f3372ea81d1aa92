"""A calendar relay event puts another server's stream on air: the relayed tone and its title reach the
station's endpoint, and the playlist comes back when the event ends.
Usage: relay_case.py icecast|framed
  icecast  the origin is Debian's icecast2 (run as nobody from a config written here), fed by ffmpeg
  framed   the origin is tests/peers/icyserver.py serving a framed stream"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (PEERS, PYTHON, Failure, Server, Station, _spawn, check, check_decodes,  # noqa: E402
                     endpoint_lines, make_track, must, near, run_case, tones, wait_until, write_playlist)

MAIN_TONE, RELAY_TONE = 500, 1500
LEAD, LENGTH = 5, 30  # the event starts LEAD s from now and lasts LENGTH s
SETTLE = 25  # what the station has decoded ahead reaches the server this much later, at most
SOURCE_PW, ADMIN_PW = "relay-source", "relay-admin"
TITLE = "Artist - Song"


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def calendar_file(start, url):
    day = time.gmtime(start)
    return ('<?xml version="1.0" encoding="UTF-8" ?>\n<eventlist>\n<event type="relay">\n'
            '<relay priority="1" url="%s" />\n'
            '<calendar  starttime="%s" startdate="%s" duration="00:00:%02d" />\n</event>\n</eventlist>\n'
            % (url, time.strftime("%H:%M:%S", day), time.strftime("%Y/%m/%d", day), LENGTH))


class Icecast:
    """icecast2 on 127.0.0.1, as nobody, from a folder of its own that nobody can read."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vandrel-icecast-")
        os.chmod(self.dir, 0o755)
        logs = os.path.join(self.dir, "log")
        os.mkdir(logs)
        os.chmod(logs, 0o777)
        self.port = free_port()
        conf = os.path.join(self.dir, "icecast.xml")
        with open(conf, "w") as f:
            f.write("""<icecast>
  <limits><sources>2</sources><clients>10</clients></limits>
  <authentication>
    <source-password>%s</source-password>
    <admin-user>admin</admin-user><admin-password>%s</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <mount type="normal"><mount-name>/live</mount-name><charset>UTF-8</charset></mount>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir><logdir>%s</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
</icecast>
""" % (SOURCE_PW, ADMIN_PW, self.port, logs))
        os.chmod(conf, 0o644)
        self.proc = _spawn(["/usr/bin/icecast2", "-c", conf], user="nobody", stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.feeder = None

    def wait_ready(self):
        ok = wait_until(lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "2",
                                                "http://127.0.0.1:%d/" % self.port]).returncode == 0, 20)
        check(ok, "icecast2 did not start")

    def feed(self, mp3):
        self.feeder = _spawn(["ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", mp3, "-c", "copy",
                              "-content_type", "audio/mpeg", "-f", "mp3",
                              "icecast://source:%s@127.0.0.1:%d/live" % (SOURCE_PW, self.port)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def mounted():
            listed = subprocess.run(["curl", "-s", "-m", "2", "-u", "admin:" + ADMIN_PW,
                                     "http://127.0.0.1:%d/admin/listmounts" % self.port],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            return listed.returncode == 0 and b"/live" in listed.stdout
        check(wait_until(mounted, 20), "ffmpeg's source did not reach icecast2")

    def set_title(self, title):
        from urllib.parse import quote
        must(["curl", "-s", "-m", "5", "-u", "admin:" + ADMIN_PW,
              "http://127.0.0.1:%d/admin/metadata?mount=/live&mode=updinfo&song=%s" % (self.port, quote(title))])

    def url(self):
        return "http://127.0.0.1:%d/live" % self.port

    def stop(self):
        for proc in (self.feeder, self.proc):
            if proc is not None and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class FramedOrigin:
    """tests/peers/icyserver.py serving the relay tone as a framed stream, with the title as a document."""

    def __init__(self, mp3):
        self.proc = _spawn([PYTHON, os.path.join(PEERS, "icyserver.py"), "--framed", "--mp3", mp3,
                            "--header", "zintaro-avg-bitrate:128000", "--header", "zintaro-max-msg:16377",
                            "--title-parts", "3", "--title", "2:" + TITLE, "--duration", "200"],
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
        origin = Icecast()
        origin.wait_ready()
        origin.feed(relayed)
        origin.set_title(TITLE)
    else:
        origin = FramedOrigin(relayed)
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
    # the event's end aborts the running relay: that is the one error line it may give
    check(all("Connection aborted for" in e for e in errors), "relay errors: %s" % errors[:3])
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
                       "framed": lambda folder: relay(folder, "framed")}, __file__))
