"""Hostile settings and configuration files: the station refuses them with a load message, starts, plays,
stays small and ends on SIGTERM."""
import os
import time

from station import Server, Station, check, endpoint_lines, free_port, make_track, wait_until, write_playlist

PEAK_RSS_LIMIT_KB = 300 * 1024  # the sanitizer build plays in about 60 MB; the refused values cost GBs


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def playing(station, server, seconds):
    """The station is up and the server has had `seconds` of its audio (at 128 kbit/s)."""
    def enough():
        return sum(n for _, _, n, _ in server.arrivals()) >= seconds * 16000
    return wait_until(lambda: enough() or not station.running(), 60) and station.running()


def warnings_with(station, fragment):
    return [r for r in station.log() if r[1] == "W" and fragment in r[2]]


def settings(folder):
    """A cross-fade of 100,000 s, a sample rate of 2^31-1 and port 70000 (port+1 is used) are refused: the
    statements before them stand."""
    playlist = write_playlist(folder, [make_track(folder, "wav", "tone", 6, 500)])
    server = Server(folder, "mp3")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "xfade=100000\nsamplerate_1=2147483647\nserverport_1=70000\n")
    try:
        check(playing(station, server, 10), "the station did not play 10 s to its server")
        peak = peak_rss_kb(station.proc.pid)
        print("peak RSS %d MB" % (peak // 1024))
        check(peak < PEAK_RSS_LIMIT_KB, "peak RSS %d MB" % (peak // 1024))
    finally:
        station.stop()
        server.stop()
    refused = [r[2] for r in warnings_with(station, "[CONFIG] Value out of range on line ")]
    check(len(refused) == 3, "load messages: %s" % refused)
    for refusal in ("xfade must be 0 to 30, not 100000", "samplerate must be 8000 to 96000, not 2147483647",
                    "serverport must be 1 to 65534, not 70000"):
        check([text for text in refused if text.endswith(refusal)], "no load message: " + refusal)


def files(folder):
    """/dev/zero and a FIFO as included files are skipped by name without hanging start-up; a title holding a
    carriage return is refused, so the configuration is still written back at the end."""
    playlist = write_playlist(folder, [make_track(folder, "wav", "tone", 6, 500)])
    fifo = folder.file("pipe.conf")
    os.mkfifo(fifo)
    server = Server(folder, "mp3")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "include=/dev/zero\ninclude=%s\nstreamtitle=abc\rdef\nconfigrewrite=1\n" % fifo)
    try:
        check(playing(station, server, 5), "the station did not start playing")
    finally:
        station.stop()
        server.stop()
    for name in ("/dev/zero", fifo):
        lines = [r for r in station.log() if "`%s'" % name in r[2]]
        check(len(lines) == 1 and lines[0][2] == "[CONFIG] Could not read `%s' - it is not a regular file" % name,
              "messages naming %s: %s" % (name, lines))
    check(warnings_with(station, "[CONFIG] Invalid character in value on line "), "the CR value was not refused")
    failed = [r for r in station.log() if any(t in r[2] for t in ("Invalid character in value of", "Cannot open config",
                                                                 "I/O error writing"))]
    check(not failed, "the write-back failed: %s" % failed)
    written = open(station.conf, encoding="utf-8", errors="replace").read()
    check("streamtitle=E2E Station\n" in written and "include=" not in written and "\r" not in written,
          "the configuration was not written back:\n" + written[:2000])


def unknown_encoder(folder):
    """encoder_2=aac is no encoder: endpoint 2 is refused with a line naming the setting, its value and the names
    there are, and endpoint 1 plays on; the station ends normally."""
    playlist = write_playlist(folder, [make_track(folder, "wav", "tone", 6, 500)])
    server = Server(folder, "mp3")
    other = Server(folder, "aac")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port),
                                         endpoint_lines(2, "aac", 64000, other.port)])
    try:
        check(playing(station, server, 10), "the station did not play 10 s to endpoint 1")
    finally:
        # checks that it ends with status 0
        station.stop()
        server.stop()
        other.stop()
    refused = [r for r in station.log() if "refused, encoder_2=aac" in r[2]]
    check(len(refused) == 1 and refused[0][2].endswith(
        "refused, encoder_2=aac: no such encoder; the encoders are mp3, mpeg, aacp; none of its threads starts"),
        "refusal lines: %s" % refused)
    check(not other.connections(), "endpoint 2 connected to its server")


def failed_restart(folder):
    """The log folder is removed, then /restart is asked: the new life cannot open its log, so the process ends
    with status 255 (not the restart code 45) and its last line on standard error says why."""
    import shutil
    import admin_cases
    playlist = write_playlist(folder, [make_track(folder, "wav", "tone", 30, 500)])
    server = Server(folder, "mp3")
    port = free_port()
    logs = folder.file("logs")
    os.mkdir(logs)
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)],
                      admin_cases.admin_lines(port, "logfile=%s/vandrel.log\n" % logs))
    try:
        check(wait_until(admin_cases.serving(port), 30), "the admin server does not answer")
        shutil.rmtree(logs)
        code, _, _ = admin_cases.curl(port, "/restart")
        check(code == 200, "/restart answered %d" % code)
        check(wait_until(lambda: not station.running(), 30), "vandrel did not end")
    finally:
        server.stop()
    err = station.end()
    check(station.proc.returncode == 255, "exit status %d:\n%s" % (station.proc.returncode, err[-2000:]))
    last = err.rstrip("\n").rsplit("\n", 1)[-1]
    check("Exception in main: logger could not open file %s/vandrel.log" % logs in last,
          "last line on standard error: %r" % last)
