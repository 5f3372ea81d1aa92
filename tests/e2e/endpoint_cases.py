"""End-to-end cases of the endpoints and the process: endpoints the station cannot serve, settings and titles
that do not fit, a server that closes on an idle stream, the rate a codec really codes, fatal stops and the
daemon's descriptors."""
import ctypes
import os
import signal
import subprocess
import time

from station import (BIN, PASSWORD, Failure, Server, Station, check, endpoint_lines, make_track, must, wait_until,
                     write_playlist)


def plain_endpoint(n, encoder, bitrate, rate, channels, port):
    return ("endpointname_%d=e2e-%d\nencoder_%d=%s\nbitrate_%d=%d\nsamplerate_%d=%d\nchannels_%d=%d\n"
            "serverip_%d=127.0.0.1\nserverport_%d=%d\npassword_%d=%s\noutprotocol_%d=1\n"
            % (n, n, n, encoder, n, bitrate, n, rate, n, channels, n, n, port, n, PASSWORD, n))


def tone_playlist(folder, seconds=40):
    return write_playlist(folder, [make_track(folder, "wav", "tone", seconds, 600)])


def received_rate(server, conn, skip, width):
    """Bits per second that reached the server over `width` seconds, `skip` seconds after the connect."""
    start = conn[1] + skip
    got = sum(n for c, _, n, t in server.arrivals() if c == conn[0] and start <= t < start + width)
    return got * 8.0 / width


def accepted(server):
    return [c for c in server.connections() if c[2]]


def errors(station):
    """The error lines, less the one of the calendar file that these cases leave out."""
    return [r[2] for r in station.log() if r[1] == "E" and "Could not load calendar file" not in r[2]]


def case_refused_endpoint(folder):
    """AAC endpoints with three and six channels are refused alone; the MP3 endpoint plays on at its rate."""
    playlist = tone_playlist(folder)
    mp3, aac, six = Server(folder, "mp3"), Server(folder, "aac"), Server(folder, "six")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, mp3.port),
                                         plain_endpoint(2, "aacp", 64000, 44100, 3, aac.port),
                                         plain_endpoint(3, "aacp", 128000, 44100, 6, six.port)])
    try:
        check(wait_until(lambda: accepted(mp3) and time.time() > accepted(mp3)[0][1] + 17, 40),
              "the MP3 endpoint did not stream")
        check(station.running(), "vandrel ended: %s" % errors(station))
    finally:
        station.stop()
        for server in (mp3, aac, six):
            server.stop()
    refusals = errors(station)
    check(len(refusals) == 2, "want one error line per refused endpoint, got %s" % refusals)
    for line, (n, channels) in zip(refusals, [(2, 3), (3, 6)]):
        check("Endpoint %d (e2e-%d) refused, channels=%d:" % (n, n, channels) in line,
              "the error names neither endpoint %d nor its setting: %s" % (n, line))
        check(not station.log_matching("Encoder thread %d starting" % n) and
              not station.log_matching("Broadcast thread %d starting" % n), "a thread of endpoint %d started" % n)
    check(not aac.connections() and not six.connections(), "a refused endpoint connected")
    rate = received_rate(mp3, accepted(mp3)[0], 5, 10)
    check(abs(rate - 128000) <= 12800, "the MP3 endpoint streamed %.0f bit/s, want 128000" % rate)


def case_long_headers(folder):
    """Header values that do not fit the 4096-byte block are cut with a warning; the sender streams."""
    playlist = tone_playlist(folder)
    server = Server(folder, "long")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "streamtitle=%s\ngenre=%s\nstreamurl=%s\n" % ("T" * 4000, "g" * 2000, "u" * 2000))
    try:
        check(wait_until(lambda: server.arrivals(), 20), "no audio reached the server")
        time.sleep(3)
        check(station.running(), "vandrel ended: %s" % errors(station))
    finally:
        station.stop()
        server.stop()
    conns = accepted(server)
    check(len(conns) == 1, "%d accepted connections, want 1" % len(conns))
    headers = conns[0][3]
    check(sum(len(h) + 2 for h in headers) + 2 <= 4096, "the header block exceeds 4096 bytes")
    name = [h for h in headers if h.startswith("icy-name:")]
    check(name and name[0].startswith("icy-name:TTTT"), "no icy-name line: %s" % [h[:20] for h in headers])
    for setting in ("streamtitle", "genre", "streamurl"):
        lines = [r for r in station.log() if r[1] == "W" and ("The setting %s is " % setting) in r[2]]
        check(len(lines) == 1, "%d warnings for %s, want 1" % (len(lines), setting))
    check(not errors(station), "error lines: %s" % errors(station))


def case_idle_close(folder):
    """With nothing to play the ring stays empty; a server that closes is noticed and the sender reconnects."""
    playlist = write_playlist(folder, [])
    server = Server(folder, "closing", mode="close=2")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: len(server.connections()) >= 2, 30),
              "%d connections: the closed connection was never noticed" % len(server.connections()))
        check(station.running(), "vandrel ended: %s" % errors(station))
    finally:
        station.stop()
        server.stop()
    check(station.log_matching("Stream host closed the connection"), "no line about the closed connection")
    first, second = server.connections()[:2]
    # the drop follows the close at once; then the 10 s back-off of a dropped connection
    check(second[1] - first[1] <= 2 + 1 + 10 + 3, "reconnected %.1f s after the first connect" % (second[1] - first[1]))


def case_coded_bitrate(folder):
    """MP3 at 320000 bit/s, 8000 Hz mono: the codec codes 64000; announced, paced and logged as such."""
    playlist = tone_playlist(folder)
    server = Server(folder, "low")
    station = Station(folder, playlist, [plain_endpoint(1, "mp3", 320000, 8000, 1, server.port)])
    try:
        check(wait_until(lambda: accepted(server) and time.time() > accepted(server)[0][1] + 22, 45),
              "the endpoint did not stream")
        check(station.running(), "vandrel ended: %s" % errors(station))
    finally:
        station.stop()
        server.stop()
    conns = accepted(server)
    check(len(conns) == 1, "%d accepted connections, want 1" % len(conns))
    check("icy-br:64" in conns[0][3], "headers %s" % conns[0][3])
    check("icy-prebuffer:32000" in conns[0][3], "headers %s" % conns[0][3])
    warned = [r for r in station.log() if r[1] == "W" and "320000" in r[2] and "64000" in r[2]]
    check(len(warned) == 1, "%d warnings naming both rates, want 1" % len(warned))
    rate = received_rate(server, conns[0], 5, 15)
    check(abs(rate - 64000) <= 6400, "%.0f bit/s reached the server, want 64000" % rate)


def tagged_mp3(folder, title):
    path = make_track(folder, "mp3", "tagged", 30, 500)
    import mutagen.id3
    tags = mutagen.id3.ID3()
    tags.add(mutagen.id3.TIT2(encoding=3, text=[title]))
    tags.save(path)
    return path


def case_control_title(folder):
    """A title with line breaks and a control byte reaches the server with blanks; the log escapes it."""
    playlist = write_playlist(folder, [tagged_mp3(folder, "line1\nline2\rline3\x01")])
    server = Server(folder, "titles")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: server.titles(), 30), "no title reached the server")
        check(station.running(), "vandrel ended: %s" % errors(station))
    finally:
        station.stop()
        server.stop()
    songs = [s for _, s in server.titles()]
    check(songs[0] == "line1 line2 line3 ", "the server got %r" % songs[0])
    raw = open(station.log_path, "rb").read()
    check(b"Metadata string [line1\\x0Aline2\\x0Dline3\\x01]" in raw, "the log does not show the escaped title")
    check(b"line1\n" not in raw and b"line2\r" not in raw, "the title's control bytes reached the log")


def socket_refusal(folder):
    """A library that, preloaded, makes every new IPv4 socket fail once the trigger file exists; gives the
    library and the trigger's path."""
    library = folder.file("refuse_sockets.so")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "refuse_sockets.c")
    must(["cc", "-shared", "-fPIC", "-O1", "-o", library, source, "-ldl"])
    return library, folder.file("refuse-sockets")


def case_fatal_stop(folder):
    """The sender cannot make a socket any more (a fatal error): the process ends with a failure status and
    its last error line names the thread."""
    playlist = tone_playlist(folder, 120)
    server = Server(folder, "fatal")
    library, trigger = socket_refusal(folder)
    os.environ["LD_PRELOAD"] = library
    os.environ["VANDREL_REFUSE_SOCKETS"] = trigger
    # the sanitizer's runtime would insist on being loaded first
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    del os.environ["LD_PRELOAD"]
    try:
        check(wait_until(lambda: server.arrivals(), 20), "no audio reached the server")
        open(trigger, "w").close()
        server.stop()
        try:
            status = station.proc.wait(40)
        except subprocess.TimeoutExpired:
            raise Failure("vandrel did not end after its fatal error")
    finally:
        server.stop()
    err = station.end()
    check(station.log_matching("Error creating stream socket! Fatal Error!"), "the sender's fatal error is not logged")
    check(status != 0, "vandrel ended with status 0 after a fatal error")
    last = errors(station)[-1]
    check(last == "[MAIN] Station stopped by a fatal error of the stream sender thread", "last error line: %s" % last)


def case_title_restart(folder):
    """The server restarts in the middle of a song; its title, refused while the mount was down, is sent
    again once the stream is back. The lines about the lost connection name the endpoint and say why."""
    song = make_track(folder, "mp3", "long", 120, 500, title="Restart Song")
    playlist = write_playlist(folder, [song])
    first = Server(folder, "before", mode="needsource")
    port = first.port
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, port)])
    second = None
    try:
        check(wait_until(lambda: first.titles(), 40), "the first server never got the title")
        time.sleep(3)
        first.stop()
        second = Server(folder, "after", mode="needsource", port=port)
        check(wait_until(lambda: accepted(second), 40), "the stream did not come back")
        check(wait_until(lambda: second.titles(), 20), "the title was not sent again after the restart")
        check(station.running(), "vandrel ended: %s" % errors(station))
    finally:
        station.stop()
        first.stop()
        if second is not None:
            second.stop()
    back = accepted(second)[0][1]
    at, text = second.titles()[0]
    check(text == "Restart Song", "the restarted server shows %r" % text)
    # the first audio follows the header block by a third of a second; a retry would wait five
    check(at - back <= 3, "the title came %.1f s after the stream was back" % (at - back))
    tag = "[STREAM] 127.0.0.1:%d " % port
    lost = [r[2] for r in station.log() if r[2].startswith(tag + "Disconnecting from stream host [waiting 10s]: ")]
    check(lost, "no line names the endpoint and why it was lost: %s" % station.log_matching("Disconnecting"))


PR_SET_CHILD_SUBREAPER = 36


def case_daemon(folder):
    """`out=$(vandrel daemon x.conf)` returns at once: the daemon holds none of the caller's descriptors."""
    # the daemon's parent exits; this process adopts the daemon so that it can wait for its end
    libc = ctypes.CDLL(None, use_errno=True)
    check(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0, "cannot adopt the daemon")
    playlist = tone_playlist(folder, 5)
    log = folder.file("daemon.log")
    conf = folder.file("daemon.conf")
    with open(conf, "w") as f:
        f.write("log=1\nscreenlog=1\nlogfile=%s\nplaylistfile=%s\ncalendarfile=%s\ncalendarrewrite=0\n"
                % (log, playlist, folder.file("calendar.xml")))
    started = time.time()
    try:
        p = subprocess.run([BIN, "daemon", conf], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the caller's pipe stayed open: `$(vandrel daemon ...)` never returns")
    took = time.time() - started
    out = p.stdout.decode()
    check(p.returncode == 0 and out.startswith("vandrel going daemon with PID ["), "parent said %r" % out)
    pid = int(out.split("[", 1)[1].split("]", 1)[0])
    try:
        check(took < 5, "the caller waited %.1f s" % took)
        check(wait_until(lambda: os.path.exists(log) and "Playlist decoder thread starting" in open(log).read(), 20),
              "the daemon did not start")
        for n in (0, 1, 2):
            check(os.readlink("/proc/%d/fd/%d" % (pid, n)) == "/dev/null", "descriptor %d is not /dev/null" % n)
    finally:
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 30
        while time.time() < deadline and os.waitpid(pid, os.WNOHANG) == (0, 0):
            time.sleep(0.2)
        if time.time() >= deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise Failure("the daemon did not stop within 30 s of SIGTERM")


CASES = {
    "refused_endpoint": case_refused_endpoint,
    "long_headers": case_long_headers,
    "idle_close": case_idle_close,
    "coded_bitrate": case_coded_bitrate,
    "control_title": case_control_title,
    "fatal_stop": case_fatal_stop,
    "daemon": case_daemon,
    "title_restart": case_title_restart,
}
