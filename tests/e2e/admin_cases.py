"""End-to-end cases of the admin interface on the real vandrel binary: the action paths, the form API
with curl and xmllint, the level stream read by a socket client, an image push that reads nothing.
Usage: admin_cases.py CASE"""
import base64
import contextlib
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (Server, Station, check, check_rate, endpoint_lines, free_port, make_track, must, run, run_case,  # noqa: E402
                     wait_until, write_playlist)

USER, PASSWORD = "admin", "e2e-admin-pass"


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


@contextlib.contextmanager
def admin_station(folder, extra="", seconds=60):
    """(port, server, station) of a quiet station with the admin port open and answering; both end after"""
    port = free_port()
    server, station = quiet_station(folder, admin_lines(port, extra), seconds)
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")
        yield port, server, station
    finally:
        station.stop()
        server.stop()


def case_quit(folder):
    with admin_station(folder) as (port, server, station):
        code, _, body = curl(port, "/quit", auth=False)
        check(code == 401, "/quit without credentials answered %d" % code)
        check(station.running(), "a refused /quit stopped the station")
        code, _, body = curl(port, "/quit")
        check(code == 200 and body == b"<html><body>OK</body></html>", "/quit answered %d %r" % (code, body))
        check(wait_until(lambda: not station.running(), 30), "vandrel did not end after /quit")


def case_restart(folder):
    with admin_station(folder) as (port, server, station):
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


def case_status(folder):
    with admin_station(folder) as (port, server, station):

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
    images = folder.file("vuimages")
    os.makedirs(images)
    for n in range(3):
        # large parts fill a client's socket buffer within a few frames
        with open(os.path.join(images, "vuimage_%d.png" % n), "wb") as f:
            f.write(bytes([n]) * 300000)
    with admin_station(folder, "vuimagedirectory=%s/\n" % images, 80) as (port, server, station):
        stuck = None
        try:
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
    conns = [c for c in server.connections() if c[2]]
    check(len(conns) == 1, "%d source connections" % len(conns))
    _, arrivals = server.stream_of(conns[0][0], folder)
    check_rate([a for a in arrivals if a[3] >= since - 5], since, 128000, "while an image client read nothing")


def case_policy(folder):
    first = folder.file("first.xml")
    second = folder.file("second.xml")
    with open(first, "w") as f:
        f.write('<?xml version="1.0"?>\n<cross-domain-policy><allow-access-from domain="a"/></cross-domain-policy>\n')
    with open(second, "w") as f:
        f.write('<?xml version="1.0"?>\n<cross-domain-policy><allow-access-from domain="b"/></cross-domain-policy>\n')
    with admin_station(folder, "flashpolicyfile=%s\napidebug=1\n" % first) as (port, server, station):
        code, head, body = curl(port, "/crossdomain.xml", auth=False)
        check(code == 200 and body == open(first, "rb").read(), "policy file: %d %r" % (code, body))
        check("text/xml" in head, "policy content type: %s" % head)
        code, _, body = curl(port, "/api", "op=setoptions&seq=4&flashpolicyfile=" + second)
        check(code == 200, "setoptions answered %d %r" % (code, body))
        check(wait_until(lambda: curl(port, "/crossdomain.xml", auth=False, limit=2)[2] == open(second, "rb").read(), 30),
              "the new policy file is not served")
        curl(port, "/api", "op=getendpoints&seq=5")
        curl(port, "/api", "op=test&seq=6&password=typed-secret")
    log = open(station.log_path, encoding="utf-8", errors="replace").read()
    check("[API] " in log, "apidebug wrote no answer copy")
    for secret in (PASSWORD, "e2e-source", "typed-secret"):
        check(secret not in log, "the log holds the secret %s" % secret)


# ---- attacks from other loopback addresses while a legitimate client on 127.0.0.1 is served ----

AUTH = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
FORM = b"op=test&seq=1"


def read_to_close(s):
    """what arrives until the station closes (or the socket's time-out ends it)"""
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    return data


def legit(port):
    """(seconds, answer) of one authenticated /api request from 127.0.0.1"""
    start = time.time()
    data = b""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(("POST /api HTTP/1.0\r\nAuthorization: Basic %s\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: %d\r\n\r\n" % (AUTH, len(FORM))).encode() + FORM)
        data = read_to_close(s)
    except OSError:
        pass
    return time.time() - start, data


class legitimate:
    """Serves itself every half second while an attack runs; worst() is the longest wait it saw"""

    def __init__(self, port):
        import threading
        self.port, self.times, self.failures, self.done = port, [], [], False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done:
            took, data = legit(self.port)
            self.times.append(took)
            if b'<response seq="1">' not in data:
                self.failures.append(data[:200])
            time.sleep(0.5)

    def stop(self):
        self.done = True
        self.thread.join(15)
        check(self.times, "the legitimate client never ran")
        check(not self.failures, "the legitimate client was refused: %r" % self.failures[:3])
        check(max(self.times) < 1.0, "the legitimate client waited %.2f s (of %d requests)" % (max(self.times), len(self.times)))
        return max(self.times), len(self.times)


def source(n):
    """the n-th extra client address: 127.0.0.2, 127.0.0.3, ..."""
    return "127.0.0.%d" % (2 + n)


def open_from(address, port):
    s = socket.socket()
    s.setblocking(False)
    s.bind((address, 0))
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return None
    return s


def hold_connections(port, addresses, count, seconds, trickle, opened_out):
    """Keeps `count` connections open from the addresses for the time, opening new ones for every one the
    station closes; a trickling one sends a head one byte every 5 s. Runs in a process of its own, so that
    the legitimate client's times are its own; puts how many it opened in opened_out."""
    import selectors
    watch = selectors.DefaultSelector()
    opened, alive, due = 0, {}, {}
    end = time.time() + seconds
    head = b"GET /api HTTP/1.1\r\nAuthorization: Basic " + AUTH.encode() + b"\r\nX-Slow: " + b"a" * 100000
    while time.time() < end:
        while len(alive) < count:
            s = open_from(addresses[opened % len(addresses)], port)
            opened += 1
            if s is None:
                break
            alive[s.fileno()] = [s, 0]
            due[s.fileno()] = time.time()
            watch.register(s, selectors.EVENT_READ)
        for key, _ in watch.select(0.2):
            fd = key.fd
            try:
                gone = alive[fd][0].recv(4096) == b""
            except OSError:
                gone = True
            if gone:
                watch.unregister(alive[fd][0])
                alive.pop(fd)[0].close()
                due.pop(fd, None)
        if trickle:
            now = time.time()
            for fd, entry in list(alive.items()):
                if due.get(fd, now + 1) <= now:
                    try:
                        entry[0].send(head[entry[1]:entry[1] + 1])
                        entry[1] += 1
                    except OSError:
                        pass
                    due[fd] = now + 5
    for entry in alive.values():
        entry[0].close()
    opened_out.value = opened


def attack(port, addresses, count, seconds, trickle):
    """hold_connections in its own process; how many connections it opened"""
    import multiprocessing
    opened = multiprocessing.Value("l", 0)
    worker = multiprocessing.Process(target=hold_connections, args=(port, addresses, count, seconds, trickle, opened))
    worker.start()
    worker.join(seconds + 30)
    if worker.is_alive():
        worker.kill()
        worker.join()
    return opened.value


def head_lifetime(port):
    """seconds from the connect until the station closes a head sent one byte every 5 s"""
    s = socket.socket()
    s.bind((source(1), 0))
    s.connect(("127.0.0.1", port))
    start = time.time()
    s.settimeout(5)
    for byte in b"GET /api HTTP/1.1\r\nX-Slow: " + b"a" * 10:
        if time.time() - start > 20:
            break
        try:
            s.send(bytes([byte]))
            if s.recv(1) == b"":
                break
        except socket.timeout:
            continue
        except OSError:
            break
    s.close()
    return time.time() - start


def case_flood(folder):
    with admin_station(folder, seconds=120) as (port, server, station):
        # a deadline, not an idle timer: the trickle does not keep the connection
        lifetime = head_lifetime(port)
        check(9.5 <= lifetime <= 12, "a head trickled one byte every 5 s was closed after %.1f s" % lifetime)
        for name, addresses, count, trickle in (
                ("slowloris from one address", [source(0)], 300, True),
                ("idle flood from one address", [source(0)], 1000, False),
                # more than the port holds: the oldest without a head make room
                ("slowloris from 40 addresses", [source(n) for n in range(40)], 400, True),
                ("idle flood from 40 addresses", [source(n) for n in range(40)], 1000, False)):
            client = legitimate(port)
            opened = attack(port, addresses, count, 15, trickle)
            worst, served = client.stop()
            print("%s: %d connections opened, legitimate client served %d times, worst %.3f s" % (name, opened, served, worst))
        refused = station.log_matching("closed at once from %s" % source(0))
        check(1 <= len(refused) <= 2, "%d lines for the refused connections of one address in a minute" % len(refused))
        full = station.log_matching("full (256 connections)")
        check(full and len(full) <= 4, "the full port was logged %d times" % len(full))
        check(station.running(), "vandrel ended")


def rss_kb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def send_body(address, port, size, results):
    """an unauthenticated request with a body of the size; the status it got (0: none)"""
    status = 0
    try:
        s = socket.socket()
        s.bind((address, 0))
        s.settimeout(20)
        s.connect(("127.0.0.1", port))
        s.sendall(b"POST /api HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % size)
        piece = b"x" * 65536
        try:
            for _ in range(size // len(piece)):
                s.sendall(piece)
        except OSError:
            pass  # refused before the body
        data = read_to_close(s)
        if data.startswith(b"HTTP/"):
            status = int(data.split(b" ", 2)[1])
    except OSError:
        pass
    results.append(status)


def case_bodies(folder):
    import threading
    with admin_station(folder, seconds=120) as (port, server, station):
        legit(port)
        time.sleep(2)
        before = rss_kb(station.proc.pid)
        client = legitimate(port)
        results, peak = [], before
        # 40 connections, 8 from each of 5 addresses
        senders = [threading.Thread(target=send_body, args=(source(n % 5), port, 16 * 1024 * 1024, results)) for n in range(40)]
        for t in senders:
            t.start()
        while any(t.is_alive() for t in senders):
            peak = max(peak, rss_kb(station.proc.pid))
            time.sleep(0.05)
        worst, _ = client.stop()
        time.sleep(2)
        after = rss_kb(station.proc.pid)
        print("40 bodies of 16 MiB: RSS before %d kB, peak %d kB, after %d kB; legitimate client worst %.3f s"
              % (before, peak, after, worst))
        check(results.count(401) == 40, "answers to the unauthenticated bodies: %s" % sorted(results))
        check(peak - before < 20 * 1024, "RSS rose by %d kB during the attack" % (peak - before))
        check(after - before < 5 * 1024, "RSS stayed %d kB above its start" % (after - before))
        check(station.running(), "vandrel ended")


def guess(address, port, results, until):
    wrong = base64.b64encode(("%s:guess" % USER).encode()).decode()
    while time.time() < until:
        try:
            s = socket.socket()
            s.bind((address, 0))
            s.settimeout(max(1, until - time.time() + 1))
            s.connect(("127.0.0.1", port))
            s.sendall(("GET /nextsong HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % wrong).encode())
            data = s.recv(4096)
            s.close()
            if data.startswith(b"HTTP/1.1 401"):
                results.append(time.time())
        except OSError:
            time.sleep(0.05)


def case_guessing(folder):
    import threading
    with admin_station(folder, seconds=120) as (port, server, station):
        client = legitimate(port)
        results, seconds = [], 20
        until = time.time() + seconds
        guessers = [threading.Thread(target=guess, args=(source(0), port, results, until)) for _ in range(8)]
        for t in guessers:
            t.start()
        for t in guessers:
            t.join(seconds + 40)
        worst, _ = client.stop()
        rate = len(results) / float(seconds)
        print("guessing from one address: %d answers in %d s (%.1f a second); legitimate client worst %.3f s"
              % (len(results), seconds, rate, worst))
        check(rate < 5, "%.1f guesses a second were answered" % rate)
        lines = station.log_matching("Login failed from %s" % source(0))
        check(len(lines) == 1, "%d failure lines for one address within a minute" % len(lines))
        check('as user "%s"' % USER in lines[0][2] and "guess" not in lines[0][2], "failure line: %s" % lines[0][2])


def raw(port, request, limit=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=limit)
    s.sendall(request)
    return read_to_close(s)


def case_refusals(folder):
    with admin_station(folder) as (port, server, station):
        not_found = b"<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found (Portle)</BODY></HTML>"
        code, head, body = curl(port, "/no/such/path")
        check(head.startswith("HTTP/1.0 404 Resource Not Found") and body == not_found, "unknown path: %s %r" % (head, body))
        code, head, body = curl(port, "/quit", auth=False)
        check(code == 401 and "WWW-Authenticate: Basic" in head and b"<body>Unauthorized</body>" in body,
              "no credentials: %s %r" % (head, body))
        code, head, body = curl(port, "/api", "op=nosuchop&seq=1")
        check(code == 400 and b"Missing or unknown op parameter (nosuchop)" in body, "unknown op: %d %r" % (code, body))
        for scheme in ("Bearer", "Digest", ""):
            answer = raw(port, ("GET /nextsong HTTP/1.0\r\nAuthorization: %s %s\r\n\r\n" % (scheme, AUTH)).encode())
            check(answer.startswith(b"HTTP/1.1 401 "), "the scheme %r with the right credential: %r" % (scheme, answer[:60]))
        big = folder.file("big.form")
        with open(big, "wb") as f:
            f.write(b"op=test&seq=1&pad=" + b"p" * (1024 * 1024))
        status, out, _ = run(["curl", "-s", "-i", "--max-time", "20", "-u", "%s:%s" % (USER, PASSWORD), "--data-binary", "@" + big,
                              "http://127.0.0.1:%d/api" % port], 30)
        check(out.startswith(b"HTTP/1.1 413 "), "a body above 1 MiB: %r" % out[:80])
        answer = raw(port, b"GET /api HTTP/1.1\r\nX-Big: " + b"h" * 70000 + b"\r\n\r\n")
        check(answer.startswith(b"HTTP/1.1 431 "), "a head above its limit: %r" % answer[:80])
        answer = raw(port, b"GET /api\r\n\r\n")
        check(answer.startswith(b"HTTP/1.1 400 "), "a bad request line: %r" % answer[:80])
        check(station.running(), "vandrel ended")


CASES = {"quit": case_quit, "restart": case_restart, "status": case_status, "vu": case_vu, "policy": case_policy,
         "flood": case_flood, "bodies": case_bodies, "guessing": case_guessing, "refusals": case_refusals}

if __name__ == "__main__":
    sys.exit(run_case(CASES, "admin_cases.py"))
