"""Raw-socket clients for the HTTP server test fixture.

Usage: httpClients.py PORT SCENARIO [IDLE_MS]. Exits 0 when the scenario behaves, else
prints what went wrong and exits 1. Every wait is bounded by a socket time-out.
"""
import socket
import sys
import time

TIMEOUT = 10.0


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class reader:
    def __init__(self, s):
        self.s = s
        self.pending = b""
        self.closed = False

    def fill(self):
        try:
            data = self.s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            data = b""
        if not data:
            self.closed = True
        self.pending += data
        return bool(data)

    def answer(self):
        """One answer by its Content-Length, or None when the server closed first."""
        while True:
            head_end = self.pending.find(b"\r\n\r\n")
            if head_end >= 0:
                head = self.pending[:head_end].decode("latin-1")
                length = 0
                for line in head.split("\r\n")[1:]:
                    name, _, value = line.partition(":")
                    if name.lower() == "content-length":
                        length = int(value)
                total = head_end + 4 + length
                if len(self.pending) >= total:
                    body = self.pending[head_end + 4:total]
                    self.pending = self.pending[total:]
                    return head, body.decode("latin-1")
            if not self.fill():
                return None

    def closes_silently(self):
        """True when the server closes without sending a byte."""
        while self.fill():
            pass
        return self.pending == b""

    def closes(self):
        while self.fill():
            pass
        return self.closed

    def refusal(self):
        """The status code of the one answer before the server closes, or None."""
        got = self.answer()
        if got is None or not self.closes() or self.pending:
            return None
        return int(got[0].split(" ", 2)[1])


def fields(body):
    return dict(line.split("=", 1) for line in body.split("\n") if "=" in line)


def expect(condition, what):
    if not condition:
        print("FAILED: " + what)
        sys.exit(1)


def app_request(method, target, version="HTTP/1.1", headers=(), body=b""):
    lines = ["%s %s %s" % (method, target, version)] + list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def keepalive(port, _idle):
    s = connect(port)
    r = reader(s)
    for n in range(3):
        s.sendall(app_request("GET", "/app?n=%d" % n))
        got = r.answer()
        expect(got is not None, "answer %d on the kept connection" % n)
        expect(fields(got[1])["params"] == "n=%d" % n, "parameters of request %d: %r" % (n, got[1]))
    s.sendall(app_request("GET", "/content", headers=["Connection: close"]))
    expect(r.answer() == ("HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:5", "hello"), "last answer")
    expect(r.closes(), "closed after Connection: close")


def connection_fate(port, _idle):
    cases = [
        ("HTTP/1.0", None, True),
        ("HTTP/1.0", "Keep-Alive", False),
        ("HTTP/1.0", "keep-alive, foo", True),
        ("HTTP/1.1", None, False),
        ("HTTP/1.1", "close", True),
        ("HTTP/1.1", "CLOSE", True),
        ("HTTP/1.1", "close, foo", False),
    ]
    for version, value, closes in cases:
        s = connect(port)
        r = reader(s)
        headers = [] if value is None else ["Connection: " + value]
        s.sendall(app_request("GET", "/content", version, headers))
        expect(r.answer() is not None, "answer for %s %s" % (version, value))
        if closes:
            expect(r.closes(), "closed: %s %s" % (version, value))
        else:
            s.sendall(app_request("GET", "/content", "HTTP/1.1", ["Connection: close"]))
            expect(r.answer() is not None, "kept open: %s %s" % (version, value))
        s.close()


def chunked(port, _idle):
    s = connect(port)
    r = reader(s)
    s.sendall(app_request("POST", "/app", headers=["Transfer-Encoding: Chunked"]) +
              b"4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\nX-T: v\r\nX-Other:  two words \r\n\r\n")
    got = r.answer()
    expect(got is not None, "answer to a chunked body")
    f = fields(got[1])
    expect(f["body"] == "Wikipedia", "body %r" % f["body"])
    expect("x-t:v" in f["headers"].split("|") and "x-other:two words" in f["headers"].split("|"), "trailers %r" % f["headers"])


def pipelined(port, _idle):
    s = connect(port)
    r = reader(s)
    s.sendall(app_request("GET", "/app?n=1") +
              app_request("POST", "/app?n=2", headers=["Content-Length: 3"], body=b"abc") +
              app_request("POST", "/app?n=3", headers=["Transfer-Encoding: chunked"], body=b"2\r\nxy\r\n0\r\n\r\n") +
              app_request("GET", "/content"))
    for n, body in ((1, ""), (2, "abc"), (3, "xy")):
        got = r.answer()
        expect(got is not None, "answer %d" % n)
        f = fields(got[1])
        expect(f["params"] == "n=%d" % n and f["body"] == body, "answer %d in order: %r" % (n, got[1]))
    expect(r.answer() == ("HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:5", "hello"), "fourth answer")


def bytewise(port, _idle):
    request = app_request("POST", "/app?q=%41", headers=["Transfer-Encoding: chunked", "X-H: 1"],
                          body=b"3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n")
    whole = connect(port)
    whole.sendall(request)
    expected = reader(whole).answer()
    slow = connect(port)
    for i in range(len(request)):
        slow.sendall(request[i:i + 1])
        time.sleep(0.001)
    got = reader(slow).answer()
    expect(expected is not None and got == expected, "byte by byte %r against %r" % (got, expected))
    expect(fields(got[1])["body"] == "abcd", "body %r" % got[1])


def stall(port, limit_ms):
    """A head that stalls, and one that trickles, are closed once the head's time is up."""
    for trickle in (False, True):
        s = connect(port)
        start = time.monotonic()
        s.sendall(b"GET /content HTTP/1.1\r\nHost: partial")
        if trickle:
            # a byte every quarter of the limit: progress, but the head never completes in time
            s.settimeout(limit_ms / 4000.0)
            while time.monotonic() - start < 4 * limit_ms / 1000.0:
                try:
                    s.sendall(b"x")
                    if s.recv(1) == b"":
                        break
                except socket.timeout:
                    continue
                except (BrokenPipeError, ConnectionResetError):
                    break
            s.settimeout(TIMEOUT)
        closed = reader(s).closes_silently()
        elapsed_at_close = time.monotonic() - start
        expect(closed, "a stalled request is closed without an answer (trickling: %s)" % trickle)
        expect(elapsed_at_close >= limit_ms / 1000.0, "not closed before the limit")
        expect(elapsed_at_close < 3.5 * limit_ms / 1000.0, "closed %.1f s after the start: a trickle kept it" % elapsed_at_close)


def oversized(port, _idle):
    cases = [
        ("header just inside the limit", [("X-Big: " + "a" * 60000)], b"", 200),
        ("header beyond the limit", [("X-Big: " + "a" * 70000)], b"", 431),
        ("many headers beyond the limit", ["X-%d: %s" % (i, "b" * 100) for i in range(700)], b"", 431),
        ("body by length at one mebibyte", ["Content-Length: 1048576"], b"z" * 1048576, 200),
        ("body by length beyond the limit", ["Content-Length: 16777217"], b"z" * 1000, 413),
        ("chunk beyond the limit", ["Transfer-Encoding: chunked"], b"1000001\r\n" + b"z" * 1000, 413),
        ("chunk size line without end", ["Transfer-Encoding: chunked"], b"1" * 70000, 413),
    ]
    for name, headers, body, status in cases:
        s = connect(port)
        try:
            s.sendall(app_request("POST", "/app", headers=headers, body=body))
        except (BrokenPipeError, ConnectionResetError):
            pass
        r = reader(s)
        if status == 200:
            got = r.answer()
            expect(got is not None and len(fields(got[1])["body"]) == len(body), name)
        else:
            got = r.refusal()
            expect(got == status, "%s: %r instead of %d and a close" % (name, got, status))
        s.close()


SCENARIOS = {
    "keepalive": keepalive,
    "connectionFate": connection_fate,
    "chunked": chunked,
    "pipelined": pipelined,
    "bytewise": bytewise,
    "stall": stall,
    "oversized": oversized,
}

if __name__ == "__main__":
    port = int(sys.argv[1])
    idle_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    SCENARIOS[sys.argv[2]](port, idle_ms)
    print("OK")
