"""The README's worked example, as an operator would copy it: its configuration, playlists and calendar are
taken from README.md as they stand (only the port numbers are replaced by free ones), the station runs them
against our test servers, and every curl example of the admin table is run against it, in the table's order.
The station must load without a load message, play to both servers and log no error or warning.
Usage: readme_case.py example"""
import glob
import os
import re
import shlex
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (Failure, FramedServer, Server, _spawn, check, check_sanitizer_clean, free_port, log_rows, make_track, must,  # noqa: E402
                     run, run_case, wait_until)

README = os.path.join(os.environ.get("VANDREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "README.md")
BIN = os.environ.get("VANDREL_BIN", "vandrel")


def readme_blocks():
    """{file name: text} of the fenced blocks whose info string names a file ("conf station.conf")"""
    text = open(README, encoding="utf-8").read()
    blocks = {}
    for info, body in re.findall(r"^```(\w+ [\w.]+)\n(.*?)^```$", text, re.S | re.M):
        blocks[info.split()[1]] = body
    return text, blocks


def setting(conf, key):
    found = re.search(r"^%s=(.*)$" % re.escape(key), conf, re.M)
    check(found, "the README's configuration has no " + key)
    return found.group(1)


def example(folder):
    text, blocks = readme_blocks()
    for name in ("station.conf", "main.lst", "evening.lst", "calendar.xml"):
        check(name in blocks, "README has no block for " + name)
    conf = blocks["station.conf"]
    home = folder.file("station")
    os.makedirs(os.path.join(home, "music"))
    os.makedirs(os.path.join(home, "recordings"))
    for listing in ("main.lst", "evening.lst"):
        for i, line in enumerate(blocks[listing].split()):
            stem, kind = os.path.splitext(os.path.basename(line))
            made = make_track(folder, kind[1:], stem, 8, 300 + 150 * i, "README Artist", stem)
            os.rename(made, os.path.join(home, line))
    for name in ("main.lst", "evening.lst", "calendar.xml"):
        with open(os.path.join(home, name), "w", encoding="utf-8") as f:
            f.write(blocks[name])

    v1 = Server(folder, "v1", password=setting(conf, "password_1"))
    framed = FramedServer(folder, "framed", user=setting(conf, "zintuserid_2"), password=setting(conf, "zintauth_2"))
    dj, dj2, admin = free_port(pair=True), free_port(), free_port()
    ports = {"serverport_1": v1.port, "serverport_2": framed.port, "djport": dj, "djport2": dj2, "adminport": admin}
    old_admin = setting(conf, "adminport")
    for key, port in ports.items():
        conf = re.sub(r"^%s=\d+$" % key, "%s=%d" % (key, port), conf, flags=re.M)
    with open(os.path.join(home, "station.conf"), "w", encoding="utf-8") as f:
        f.write(conf + "screenlog=0\n")

    # the example's relay event (Sundays at noon) has no origin here: its hours are kept out of the clock
    now = time.gmtime()
    zone = "UTC-6" if now.tm_wday == 6 and 10 <= now.tm_hour < 15 else "UTC"
    err = open(folder.file("stderr"), "wb")
    station = _spawn([BIN, "station.conf"], stdout=err, stderr=err, cwd=home, env=dict(os.environ, TZ=zone))
    log = os.path.join(home, setting(conf, "logfile"))
    try:
        user, password = setting(conf, "adminuser"), setting(conf, "adminpassword")

        def admin_answers():
            return run(["curl", "-s", "-f", "-u", "%s:%s" % (user, password), "-d", "op=test&seq=1",
                        "http://127.0.0.1:%d/api" % admin], 10)[0] == 0

        check(wait_until(lambda: admin_answers() or station.poll() is not None, 30) and station.poll() is None,
              "the station did not start")
        check(wait_until(lambda: sum(n for _, _, n, _ in v1.arrivals()) > 64000 and framed.audio_bytes() > 32000, 60),
              "the station did not play to both servers")

        # every thread says who it is, so top -H and perf show who costs what
        names = sorted(open("/proc/%d/task/%s/comm" % (station.pid, task)).read().strip()
                       for task in os.listdir("/proc/%d/task" % station.pid))
        print("threads: " + " ".join(names))
        unnamed = [n for n in names if n == os.path.basename(BIN)[:15]]
        check(not unnamed, "threads without a name of their own: %s" % names)
        for expected in ("main", "signal", "logger", "decode", "rgcalc", "enc:1", "enc:2", "send:1", "titles:1",
                         "zint:2", "relay", "convert", "portle", "http:%d" % admin, "listen:%d" % (dj + 1),
                         "listen:%d" % dj2):
            check(expected in names, "no thread named %s among %s" % (expected, names))

        commands = re.findall(r"`(curl [^`]+)`", text) + re.findall(r"^    (curl .+)$", text, re.M)
        check(len(commands) > 20, "the README's admin examples were not found")
        answers = {}
        for command in commands:
            args = shlex.split(command.replace(":%s/" % old_admin, ":%d/" % admin))
            check(("%s:%s" % (user, password)) in args, "an example logs in with other credentials: " + command)
            op = re.search(r"op=(\w+)", command)
            name = op.group(1) if op else command.split("/")[-1]
            if name == "quit":
                continue
            status, out, err_text = run(args[:1] + ["-s", "-f", "--max-time", "20"] + args[1:], 30)
            check(status == 0, "%s failed (curl %d): %s" % (command, status, out[:300]))
            answers[name] = out.decode("utf-8", "replace")
            if op:
                lint = subprocess.run(["xmllint", "--noout", "-"], input=out, capture_output=True)
                check(lint.returncode == 0, "%s: not well-formed XML: %s" % (name, lint.stderr[:300]))
            if name == "restart":
                check(wait_until(admin_answers, 60), "the admin interface did not come back after the restart")
        check(answers["listevents"].count("<event ") >= 3, "the calendar's events: " + answers["listevents"][:500])
        check("dave" in answers["listdjs"] and "erin" in answers["listdjs"], "the DJ accounts: " + answers["listdjs"])
        quit_command = [c for c in commands if "op=quit" in c]
        check(quit_command, "no quit example")
        run(shlex.split(quit_command[0].replace(":%s/" % old_admin, ":%d/" % admin)), 30)
        station.wait(60)
    except subprocess.TimeoutExpired:
        raise Failure("the station did not end after the quit example")
    finally:
        if station.poll() is None:
            station.kill()
            station.wait()
        v1.stop()
        err.close()
    errors = open(folder.file("stderr"), encoding="utf-8", errors="replace").read()
    check_sanitizer_clean(errors)
    check(station.returncode == 0, "the station ended with status %d" % station.returncode)
    # an in-process restart may have rotated the log: every file of it counts
    stem, ext = os.path.splitext(log)
    rows = [row for path in sorted(glob.glob(stem + "*" + ext)) for row in log_rows(path)]
    check(len(rows) > 50, "the log has %d lines" % len(rows))
    bad = [t for _, kind, t in rows if kind in ("E", "W")]
    check(not bad, "errors or warnings in the log of the README's station:\n" + "\n".join(bad[:20]))


if __name__ == "__main__":
    sys.exit(run_case({"example": example}, "readme_case.py"))
