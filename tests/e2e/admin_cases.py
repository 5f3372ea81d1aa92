"""End-to-end cases of the admin interface on the real vandrel binary: the action paths, the form API
with curl and xmllint, the level stream read by a socket client, an image push that reads nothing.
Usage: admin_cases.py CASE"""
import base64
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (Server, Station, check, check_rate, endpoint_lines, make_track, must, run, run_case,  # noqa: E402
                     wait_until, write_playlist)

USER, PASSWORD = "admin", "e2e-admin-pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def admin_lines(port, extra=""):
    return "adminport=%d\nadminuser=%s\nadminpassword=%s\n%s" % (port, USER, PASSWORD, extra)


def curl(port, path, data=None, auth=True, limit=20):
    """(status, head text, body bytes) of one request"""
    cmd = ["curl", "-s", "-i", "--max-time", str(limit), "http://127.0.0.1:%d%s" % (port, path)]
    if auth:
        cmd[1:1] = ["-u", "%s:%s" % (USER, PASSWORD)]
    if data is not None:
        cmd[1:1] = ["--data", data]
    status, out, err = run(cmd, limit + 5)
    check(status == 0, "curl %s failed (%d): %s" % (path, status, err))
    head, _, body = out.partition(b"\r\n\r\n")
    code = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
    return code, head.decode("latin-1"), body


def well_formed(folder, body, what):
    path = folder.file("answer.xml")
    with open(path, "wb") as f:
        f.write(body)
    status, _, err = run(["xmllint", "--noout", path])
    check(status == 0, "%s is not well-formed: %s\n%r" % (what, err, body[:2000]))


def serving(port):
    """true once the admin server answers"""
    def answers():
        status, out, _ = run(["curl", "-s", "-o", "/dev/null", "--max-time", "2", "http://127.0.0.1:%d/crossdomain.xml" % port], 5)
        return status == 0
    return answers


def quiet_station(folder, extra, seconds=60):
    """A station that plays one long tone to one test server"""
    playlist = write_playlist(folder, [make_track(folder, "wav", "tone", seconds, 440)])
    server = Server(folder, "srv")
    return server, Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)], extra)


def case_quit(folder):
    port = free_port()
    server, station = quiet_station(folder, admin_lines(port))
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")
        code, _, body = curl(port, "/quit", auth=False)
        check(code == 401, "/quit without credentials answered %d" % code)
        check(station.running(), "a refused /quit stopped the station")
        code, _, body = curl(port, "/quit")
        check(code == 200 and body == b"<html><body>OK</body></html>", "/quit answered %d %r" % (code, body))
        check(wait_until(lambda: not station.running(), 30), "vandrel did not end after /quit")
    finally:
        station.stop()
        server.stop()


def case_restart(folder):
    port = free_port()
    server, station = quiet_station(folder, admin_lines(port))
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")
        accepted = lambda: [c for c in server.connections() if c[2]]  # noqa: E731
        check(wait_until(lambda: len(accepted()) == 1, 30), "the endpoint did not connect")
        code, _, _ = curl(port, "/restart")
        check(code == 200, "/restart answered %d" % code)
        # the new life connects its endpoint anew (and starts its log file again)
        check(wait_until(lambda: len(accepted()) == 2, 40), "no second start")
        pids = set(t.rsplit(" ", 1)[1] for _, _, t in station.log_matching("[MAIN] PID: "))
        check(pids == {str(station.proc.pid)}, "the restart ran in another process: %s" % pids)
        check(wait_until(serving(port), 30), "the admin server does not answer after the restart")
        code, _, body = curl(port, "/api", "op=test&seq=2")
        check(code == 200 and b'<response seq="2">' in body, "after the restart: %d %r" % (code, body))
        check(station.running(), "vandrel ended")
    finally:
        station.stop()
        server.stop()


def case_status(folder):
    port = free_port()
    server, station = quiet_station(folder, admin_lines(port))
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")

        def sent():
            code, _, body = curl(port, "/api", "op=getstatus&seq=3")
            m = re.search(rb"<bytessent>(\d+)</bytessent>", body)
            return code == 200 and m is not None and int(m.group(1)) > 16000 and body

        check(wait_until(sent, 40), "getstatus never showed audio sent")
        body = sent()
        well_formed(folder, body, "getstatus")
        check(b'<activesource source="playlist">' in body and b"tone.wav</currenttrack>" in body,
              "getstatus: %r" % body)
        check(b"<name>e2e-1</name>" in body, "getstatus names no endpoint: %r" % body)
        for op in ("getoptions", "getendpoints", "listplaylists", "listevents", "listdjs", "logdata"):
            code, _, body = curl(port, "/api", "op=%s&seq=1" % op)
            check(code == 200, "%s answered %d" % (op, code))
            well_formed(folder, body, op)
            check(PASSWORD.encode() not in body and b"e2e-source" not in body, "%s shows a secret" % op)
    finally:
        station.stop()
        server.stop()


def read_level_stream(port, seconds):
    s = socket.create_connection(("127.0.0.1", port), 5)
    auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
    s.sendall(("GET /vu.bin?period=50 HTTP/1.1\r\nAuthorization: Basic %s\r\n\r\n" % auth).encode())
    s.settimeout(1)
    data, end = b"", time.time() + seconds
    while time.time() < end:
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    s.close()
    return data


def case_vu(folder):
    port = free_port()
    images = folder.file("vuimages")
    os.makedirs(images)
    for n in range(3):
        # large parts fill a client's socket buffer within a few frames
        with open(os.path.join(images, "vuimage_%d.png" % n), "wb") as f:
            f.write(bytes([n]) * 300000)
    server, station = quiet_station(folder, admin_lines(port, "vuimagedirectory=%s/\n" % images), 80)
    stuck = None
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")
        check(wait_until(lambda: server.arrivals(), 30), "no audio reached the server")
        data = read_level_stream(port, 3)
        header = b"HTTP/1.1 200 OK\r\nContent-Type: misc/vq-vu\r\n\r\n"
        check(data.startswith(header), "level stream header: %r" % data[:80])
        records = data[len(header):]
        check(len(records) >= 3 * 20 and records[0] == 0xA5, "too few records in 3 s at 50 ms: %d bytes" % len(records))
        check(all(records[i] == 0xA5 for i in range(0, len(records) - len(records) % 3, 3)), "stereo records are 3 bytes")
        check(30 <= records[1] <= 102, "the tone's level is %d" % records[1])

        # an image client that reads nothing must not slow the audio down
        stuck = socket.socket()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(("127.0.0.1", port))
        auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        stuck.sendall(("GET /vumeterleft HTTP/1.1\r\nAuthorization: Basic %s\r\n\r\n" % auth).encode())
        since = time.time()
        check(wait_until(lambda: station.log_matching("[VUPUSH] Socket error"), 40), "the stuck client was not dropped")
        check(time.time() - since >= 9, "the stuck client was dropped before 10 s without progress")
        time.sleep(20)
    finally:
        if stuck:
            stuck.close()
        station.stop()
        server.stop()
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%d source connections" % len(conns))
    _, arrivals = server.stream_of(conns[0][0], folder)
    check_rate([a for a in arrivals if a[3] >= since - 5], since, 128000, "while an image client read nothing")


def case_policy(folder):
    port = free_port()
    first = folder.file("first.xml")
    second = folder.file("second.xml")
    with open(first, "w") as f:
        f.write('<?xml version="1.0"?>\n<cross-domain-policy><allow-access-from domain="a"/></cross-domain-policy>\n')
    with open(second, "w") as f:
        f.write('<?xml version="1.0"?>\n<cross-domain-policy><allow-access-from domain="b"/></cross-domain-policy>\n')
    server, station = quiet_station(folder, admin_lines(port, "flashpolicyfile=%s\napidebug=1\n" % first))
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")
        code, head, body = curl(port, "/crossdomain.xml", auth=False)
        check(code == 200 and body == open(first, "rb").read(), "policy file: %d %r" % (code, body))
        check("text/xml" in head, "policy content type: %s" % head)
        code, _, body = curl(port, "/api", "op=setoptions&seq=4&flashpolicyfile=" + second)
        check(code == 200, "setoptions answered %d %r" % (code, body))
        check(wait_until(lambda: curl(port, "/crossdomain.xml", auth=False, limit=2)[2] == open(second, "rb").read(), 30),
              "the new policy file is not served")
        curl(port, "/api", "op=getendpoints&seq=5")
        curl(port, "/api", "op=test&seq=6&password=typed-secret")
    finally:
        station.stop()
        server.stop()
    log = open(station.log_path, encoding="utf-8", errors="replace").read()
    check("[API] " in log, "apidebug wrote no answer copy")
    for secret in (PASSWORD, "e2e-source", "typed-secret"):
        check(secret not in log, "the log holds the secret %s" % secret)


CASES = {"quit": case_quit, "restart": case_restart, "status": case_status, "vu": case_vu, "policy": case_policy}

if __name__ == "__main__":
    sys.exit(run_case(CASES, "admin_cases.py"))
