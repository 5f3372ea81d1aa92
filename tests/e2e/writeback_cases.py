"""What the operator edits while the station runs: the calendar and configuration write-backs, asked for
by "/writeconfig" or at the stop, never overwrite such an edit, and keep the file's mode and the calendar's comments; a playlist command
that never ends costs the air a bounded gap."""
import os
import stat
import sys
import time

from station import (Server, Station, check, endpoint_lines, free_port, make_track, run, run_case, wait_until,
                     write_playlist)

CALENDAR = ('<?xml version="1.0" encoding="UTF-8" ?>\n<eventlist>\n<!-- the operator\'s note -->\n'
            '<event type="playlist">\n<playlist loopatend="0" shuffle="0" priority="1" >later</playlist>\n'
            '<calendar  starttime="10:00:00" startdate="2099/01/01" />\n</event>\n<?operator reviewed?>\n'
            '</eventlist>\n')
REWRITE = "calendarrewrite=1\nconfigrewrite=1\n"
ADMIN_USER, ADMIN_PASSWORD = "admin", "e2e-writeback-pass"


def start(folder, extra=""):
    main = write_playlist(folder, [make_track(folder, "wav", "main", 2, 440)])
    with open(folder.file("calendar.xml"), "w") as f:
        f.write(CALENDAR)
    os.chmod(folder.file("calendar.xml"), 0o644)
    server = Server(folder, "server")
    station = Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)], REWRITE + extra)
    os.chmod(station.conf, 0o644)
    loaded = wait_until(lambda: station.log_matching("[CALENDARMGR] Adding playlist event"), 30)
    check(loaded, "the calendar was not loaded")
    return server, station


def write_config(port):
    """the status of one "/writeconfig" request, "000" while nothing listens on the port"""
    _, out, _ = run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                     "-u", "%s:%s" % (ADMIN_USER, ADMIN_PASSWORD), "http://127.0.0.1:%d/writeconfig" % port], 25)
    return out.decode("latin-1")


def edited(folder):
    # the calendar named relative to the working folder, as the default names it
    admin = free_port()
    server, station = start(folder, "calendarfile=calendar.xml\nadminport=%d\nadminuser=%s\nadminpassword=%s\n"
                            % (admin, ADMIN_USER, ADMIN_PASSWORD))
    calendar, conf = folder.file("calendar.xml"), station.conf
    try:
        with open(calendar, "a") as f:
            f.write("<!-- edited while it ran -->\n")
        with open(conf, "a") as f:
            f.write("# edited while it ran\n")
        operator_calendar, operator_conf = open(calendar).read(), open(conf).read()
        answers = []
        wait_until(lambda: answers.append(write_config(admin)) or answers[-1] != "000", 20)
        check(answers[-1] == "200", "/writeconfig was answered with %s" % answers[-1])
        check(open(calendar).read() == operator_calendar, "/writeconfig overwrote the operator's calendar")
        check(open(conf).read() == operator_conf, "/writeconfig overwrote the operator's configuration")
        written = open(calendar + ".new").read() if os.path.exists(calendar + ".new") else ""
        check("later</playlist>" in written, "/writeconfig wrote no calendar.xml.new with the station's calendar")
    finally:
        station.stop()
        server.stop()
    check(open(calendar).read() == operator_calendar, "the operator's calendar was overwritten")
    check(open(conf).read() == operator_conf, "the operator's configuration was overwritten")
    written = open(calendar + ".new").read() if os.path.exists(calendar + ".new") else ""
    check("<playlist" in written and "later</playlist>" in written, "no calendar.xml.new with the station's calendar")
    check(os.path.exists(conf + ".new") and "streamtitle=E2E Station" in open(conf + ".new").read(),
          "no station.conf.new with the station's configuration")
    # one warning for each write-back: "/writeconfig", then the stop
    for name, option in ((calendar, "calendarrewrite"), (conf, "configrewrite")):
        lines = [r for r in station.log_matching(name + ".new") if r[1].strip().startswith("W")]
        check(len(lines) == 2 and all(name + " " in r[2] and option in r[2] for r in lines),
              "not two warnings naming %s, %s.new and %s: %s" % (name, name, option, lines))


def kept(folder):
    server, station = start(folder)
    calendar = folder.file("calendar.xml")
    try:
        time.sleep(1)  # a running station; nothing is edited
    finally:
        station.stop()
        server.stop()
    text = open(calendar).read()
    check(not os.path.exists(calendar + ".new"), "a calendar.xml.new though nothing was edited")
    check("<!-- the operator's note -->" in text and "<?operator reviewed?>" in text,
          "the comment or the processing instruction was dropped:\n" + text)
    check(text.index("the operator's note") < text.index("later</playlist>") < text.index("operator reviewed"),
          "the comment and the processing instruction moved:\n" + text)
    for path in (calendar, station.conf):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        check(mode == 0o644, "%s has mode %o after the write-back, want 644" % (path, mode))


def command(folder):
    # a command that never ends between two tracks: the air goes on after the bound
    a = make_track(folder, "wav", "a", 2, 440)
    b = make_track(folder, "wav", "b", 2, 880)
    main = folder.file("commands.lst")
    with open(main, "w") as f:
        f.write("%s\n#!sleep 100000\n%s\n" % (a, b))
    server = Server(folder, "server")
    station = Station(folder, main, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: station.log_matching("] ran longer than 10.0 s"), 60),
              "no warning that the command was ended")
        ended = station.log_matching("] ran longer than 10.0 s")[0][0]
        check(wait_until(lambda: [r for r in station.log() if "b.wav" in r[2] and r[0] >= ended], 30),
              "the track after the command did not play")
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    running = station.log_matching("[PLAYLISTMGR] Running command [sleep 100000")
    took = station.log_matching("[PLAYLISTMGR] Command [sleep 100000")
    check(running and running[0][1].strip().startswith("I"), "no information line that the command runs")
    check(any(" took 1" in r[2] for r in took), "no line saying how long the command took: %s" % took)


if __name__ == "__main__":
    sys.exit(run_case({"edited": edited, "kept": kept, "command": command}, __file__))
