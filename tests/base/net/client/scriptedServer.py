"""HTTP/1.1 test peer for the client tests: each path stands for one way of answering.

Prints its loopback port on the first line of standard output, then serves until it is
killed or its watchdog ends it.
"""
import os
import socket
import sys
import threading
import time

WATCHDOG_SECONDS = 90
lock = threading.Lock()
connection_count = 0
flaky_seen = set()


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, b""
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get(b"content-length", b"0") or b"0")
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    return (lines[0], head, rest[:length]), rest[length:]


def send_pieces(conn, data, size):
    for start in range(0, len(data), size):
        conn.sendall(data[start:start + size])
        time.sleep(0.002)


# paths answered with fixed bytes: (answer, whether the connection stays open)
FIXED = {
    b"/close": (b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\ndone", False),
    b"/redirect": (b"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved", True),
    b"/short": (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", False),
    b"/eof": (b"HTTP/1.1 200 OK\r\n\r\nuntil the end", False),
    b"/badchunk": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", True),
    b"/wrongchunk": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", True),
    b"/badlength": (b"HTTP/1.1 200 OK\r\nContent-Length: 4abc\r\n\r\nabcd", True),
    b"/gzip": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", True),
    b"/badstatus": (b"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", True),
    b"/forged": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: a\x1bb\r\n\r\n", True),
}


def answer(conn, number, request):
    """Returns False when the connection is to be closed."""
    request_line, head, _ = request
    method, target = request_line.split(b" ")[0:2]
    path = target.split(b"?")[0]
    if path in FIXED:
        data, keep_open = FIXED[path]
        conn.sendall(data)
        return keep_open
    if path == b"/ka":
        body = b"connection %d" % number
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
        return True
    if path == b"/echo":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(head), head))
        return True
    if path == b"/chunked":
        data = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
                b"1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                b"5\r\nhello\r\n"
                b"0\r\nX-Trailer: done\r\nX-Count:  2 \r\n\r\n")
        send_pieces(conn, data, 7)
        return True
    if path == b"/big":
        body = b"x" * 100000
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
        return True
    if path == b"/nobody":
        if method == b"HEAD":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n")
        else:
            conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
        return True
    if path.startswith(b"/flaky"):
        with lock:
            first = target not in flaky_seen
            flaky_seen.add(target)
        if first:
            return False
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nsecond try")
        return True
    if path == b"/silent":
        conn.settimeout(30)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
        return False
    conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    return True


def serve(conn):
    global connection_count
    with lock:
        connection_count += 1
        number = connection_count
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    try:
        while True:
            request, pending = read_request(conn, pending)
            if request is None or not answer(conn, number, request):
                break
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    threading.Timer(WATCHDOG_SECONDS, lambda: os._exit(0)).start()
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
