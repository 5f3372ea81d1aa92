#!/usr/bin/env python3
"""A small streaming server for tests: the server side of the version-1 source connection.

One instance serves one endpoint. Titles arrive as HTTP requests on the base port P; the stream arrives on P+1.
Everything received is recorded under --record DIR:
  stream.bin       the audio bytes of every connection, concatenated
  arrivals.tsv     conn, offset in stream.bin, length, arrival time (epoch seconds) per received chunk
  connections.tsv  conn, connect time, password accepted (1/0), header lines as JSON
  titles.tsv       arrival time, password accepted (1/0), decoded song text, raw query
On start it prints "READY <P>" on standard output. It stops on SIGTERM/SIGINT or after --duration seconds.

With --listen L it also serves what its source sends, live, to any number of HTTP listeners on port L
(GET / or /stream; Content-Type from the source's header lines; with "Icy-MetaData: 1" the current title as
StreamTitle='...'; blocks every 16,000 bytes), so a browser or a media player can play the stream; it then
also prints "LISTEN <L>".

Misbehaviour on purpose (--mode): normal, refuse (answers "invalid password"), silent (never answers),
longline (answers an over-long line), close=S (closes each stream S seconds after its headers),
pause=S@T (stops reading for S seconds, T seconds after the headers), halfrate (reads at half the
announced bit rate), needsource (as a server with mounts: a title update while no stream is connected is
answered "HTTP/1.0 400 Bad Request" and not recorded).
"""
import argparse
import json
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse

import peerloop

lock = threading.Lock()
stop = threading.Event()
conn_counter = [0]
streaming = [0]  # stream sessions past their headers


class ListenerHub:
    """Hands every chunk the source sends to the connected listeners; a slow listener loses audio, never
    holds up the source."""
    METAINT = 16000
    QUEUE_LIMIT = 256

    def __init__(self):
        self.cond = threading.Condition()
        self.listeners = []
        self.content_type = "audio/mpeg"
        self.title = ""

    def set_headers(self, headers):
        for h in headers:
            if h.lower().startswith("content-type:"):
                with self.cond:
                    self.content_type = h.split(":", 1)[1].strip()

    def set_title(self, title):
        with self.cond:
            self.title = title

    def publish(self, data):
        with self.cond:
            for queue in self.listeners:
                if len(queue) < self.QUEUE_LIMIT:
                    queue.append(data)
            self.cond.notify_all()

    def serve(self, conn):
        conn.settimeout(5)
        req = b""
        while b"\r\n\r\n" not in req and len(req) < 16384:
            chunk = conn.recv(4096)
            if not chunk:
                return
            req += chunk
        lines = req.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) < 2 or parts[0] != "GET" or parts[1].split("?")[0] not in ("/", "/stream"):
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        wants_meta = any(l.lower().replace(" ", "") == "icy-metadata:1" for l in lines[1:])
        with self.cond:
            content_type = self.content_type
        head = "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nCache-Control: no-cache\r\n" % content_type
        if wants_meta:
            head += "icy-metaint: %d\r\n" % self.METAINT
        conn.sendall((head + "\r\n").encode("latin-1"))
        queue = []
        with self.cond:
            self.listeners.append(queue)
        until_meta = self.METAINT
        try:
            while not stop.is_set():
                with self.cond:
                    while not queue and not stop.is_set():
                        self.cond.wait(0.5)
                    pending = b"".join(queue)
                    queue.clear()
                    title = self.title
                while pending:
                    if not wants_meta:
                        conn.sendall(pending)
                        break
                    part = pending[:until_meta]
                    conn.sendall(part)
                    pending = pending[len(part):]
                    until_meta -= len(part)
                    if until_meta == 0:
                        conn.sendall(self.meta_block(title))
                        until_meta = self.METAINT
        except OSError:
            pass
        finally:
            with self.cond:
                self.listeners.remove(queue)

    @staticmethod
    def meta_block(title):
        text = ("StreamTitle='%s';" % title.replace("'", "\u2019")).encode("utf-8")[:255 * 16]
        blocks = (len(text) + 15) // 16
        return bytes([blocks]) + text + b"\0" * (blocks * 16 - len(text))


hub = ListenerHub()


def serve_listeners(listener):
    peerloop.serve_each(listener, stop, hub.serve)


def append(path, line):
    with lock:
        with open(path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def bind_pair(port):
    """Binds P and P+1; with port 0 tries free pairs until both bind."""
    for _ in range(200):
        base = port
        if base == 0:
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            base = probe.getsockname()[1]
            probe.close()
            if base >= 65535:
                continue
        socks = []
        try:
            for p in (base, base + 1):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", p))
                s.listen(16)
                socks.append(s)
            return base, socks[0], socks[1]
        except OSError:
            for s in socks:
                s.close()
            if port != 0:
                raise
    raise RuntimeError("no free port pair")


def read_line(conn, limit=65536):
    data = b""
    while not data.endswith(b"\n"):
        b = conn.recv(1)
        if not b:
            return None
        data += b
        if len(data) > limit:
            return None
    return data.rstrip(b"\r\n").decode("utf-8", "replace")


def accepted(listener):
    """The connections of a listener until the server stops."""
    return peerloop.accepted(listener, stop)


def serve_titles(listener, args):
    for conn in accepted(listener):
        with conn:
            conn.settimeout(5)
            try:
                req = b""
                while b"\r\n\r\n" not in req and len(req) < 65536:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    req += chunk
                first = req.split(b"\r\n", 1)[0].decode("latin-1")
                parts = first.split(" ")
                target = parts[1] if len(parts) > 1 else ""
                query = target.split("?", 1)[1] if "?" in target else ""
                fields = {}
                for item in query.split("&"):
                    if "=" in item:
                        k, v = item.split("=", 1)
                        fields.setdefault(k, v)
                ok = urllib.parse.unquote(fields.get("pass", "")) == args.password
                song = urllib.parse.unquote(fields.get("song", ""), errors="replace")
                if ok and args.mode == "needsource":
                    with lock:
                        mounted = streaming[0] > 0
                    if not mounted:
                        conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
                        continue
                append(os.path.join(args.record, "titles.tsv"),
                       "%.3f\t%d\t%s\t%s" % (time.time(), 1 if ok else 0, song.replace("\t", " "),
                                             query.replace("pass=" + fields.get("pass", ""), "pass=*")))
                if ok:
                    hub.set_title(song)
                status = args.title_status if ok else 403
                conn.sendall(("HTTP/1.0 %d OK\r\n\r\n" % status).encode())
            except OSError:
                pass


def stream_session(conn, args):
    with lock:
        conn_counter[0] += 1
        cid = conn_counter[0]
    mode = args.mode
    connected = time.time()
    conn.settimeout(1.0)
    password = None
    while password is None and not stop.is_set():
        try:
            password = read_line(conn)
            if password is None:
                return
        except socket.timeout:
            continue
    accepted = password == args.password and mode != "refuse"
    if mode == "silent":
        while not stop.is_set():
            time.sleep(0.2)
        return
    if mode == "longline":
        conn.sendall(b"OK2" + b"x" * 10000 + b"\r\n\r\n")
    elif not accepted:
        conn.sendall(b"invalid password\r\n")
        append(os.path.join(args.record, "connections.tsv"), "%d\t%.3f\t0\t[]" % (cid, connected))
        return
    else:
        conn.sendall(b"OK2\r\nicy-caps:11\r\n\r\n")
    headers = []
    while not stop.is_set():
        try:
            line = read_line(conn)
        except socket.timeout:
            continue
        if line is None:
            return
        if line == "":
            break
        headers.append(line)
    append(os.path.join(args.record, "connections.tsv"),
           "%d\t%.3f\t1\t%s" % (cid, connected, json.dumps(headers)))
    hub.set_headers(headers)
    with lock:
        streaming[0] += 1
    try:
        receive_stream(conn, args, cid, mode, headers)
    finally:
        with lock:
            streaming[0] -= 1


def receive_stream(conn, args, cid, mode, headers):
    bitrate = 0
    for h in headers:
        if h.lower().startswith("icy-br:"):
            try:
                bitrate = int(h.split(":", 1)[1]) * 1000
            except ValueError:
                pass
    start = time.time()
    close_after = float(mode.split("=", 1)[1]) if mode.startswith("close=") else None
    pause = None
    if mode.startswith("pause="):
        dur, at = mode.split("=", 1)[1].split("@")
        pause = (float(at), float(dur))
    received = 0
    stream_path = os.path.join(args.record, "stream.bin")
    arrivals = os.path.join(args.record, "arrivals.tsv")
    while not stop.is_set():
        now = time.time()
        if close_after is not None and now - start >= close_after:
            return
        if pause is not None and pause[0] <= now - start < pause[0] + pause[1]:
            time.sleep(0.05)
            continue
        want = 65536
        if mode == "halfrate" and bitrate > 0:
            allowed = int((now - start) * bitrate / 16) - received
            if allowed <= 0:
                time.sleep(0.02)
                continue
            want = min(want, allowed)
        try:
            data = conn.recv(want)
        except socket.timeout:
            continue
        except OSError:
            return
        if not data:
            return
        with lock:
            with open(stream_path, "ab") as f:
                offset = f.tell()
                f.write(data)
            with open(arrivals, "a") as f:
                f.write("%d\t%d\t%d\t%.3f\n" % (cid, offset, len(data), time.time()))
        received += len(data)
        hub.publish(data)


def serve_stream(listener, args):
    paced = args.mode == "halfrate" or args.mode.startswith("pause=")
    peerloop.serve_each(listener, stop, lambda c: stream_session(c, args), small_window=paced)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--password", default="changeme")
    ap.add_argument("--record", required=True)
    ap.add_argument("--mode", default="normal")
    ap.add_argument("--title-status", type=int, default=200)
    ap.add_argument("--duration", type=float, default=600.0)
    ap.add_argument("--listen", type=int, default=None, help="serve the stream to listeners on this port (0: any)")
    args = ap.parse_args()
    os.makedirs(args.record, exist_ok=True)
    base, titles, stream = bind_pair(args.port)
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=serve_titles, args=(titles, args), daemon=True).start()
    threading.Thread(target=serve_stream, args=(stream, args), daemon=True).start()
    listen = None
    if args.listen is not None:
        listen = socket.socket()
        listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listen.bind(("127.0.0.1", args.listen))
        listen.listen(16)
        threading.Thread(target=serve_listeners, args=(listen,), daemon=True).start()
    print("READY %d" % base, flush=True)
    if listen is not None:
        print("LISTEN %d" % listen.getsockname()[1], flush=True)
    deadline = time.time() + args.duration
    while not stop.is_set() and time.time() < deadline:
        time.sleep(0.1)
    stop.set()
    titles.close()
    stream.close()
    if listen is not None:
        listen.close()


if __name__ == "__main__":
    sys.exit(main())
