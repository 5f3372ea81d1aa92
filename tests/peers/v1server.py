#!/usr/bin/env python3
"""A small streaming server for tests: the server side of the version-1 source connection.

One instance serves one endpoint. Titles arrive as HTTP requests on the base port P; the stream arrives on P+1.
Everything received is recorded under --record DIR:
  stream.bin       the audio bytes of every connection, concatenated
  arrivals.tsv     conn, offset in stream.bin, length, arrival time (epoch seconds) per received chunk
  connections.tsv  conn, connect time, password accepted (1/0), header lines as JSON
  titles.tsv       arrival time, password accepted (1/0), decoded song text, raw query
On start it prints "READY <P>" on standard output. It stops on SIGTERM/SIGINT or after --duration seconds.

Misbehaviour on purpose (--mode): normal, refuse (answers "invalid password"), silent (never answers),
longline (answers an over-long line), close=S (closes each stream S seconds after its headers),
pause=S@T (stops reading for S seconds, T seconds after the headers), halfrate (reads at half the
announced bit rate).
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

lock = threading.Lock()
stop = threading.Event()
conn_counter = [0]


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
    listener.settimeout(0.5)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        yield conn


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
                append(os.path.join(args.record, "titles.tsv"),
                       "%.3f\t%d\t%s\t%s" % (time.time(), 1 if ok else 0, song.replace("\t", " "),
                                             query.replace("pass=" + fields.get("pass", ""), "pass=*")))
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


def serve_stream(listener, args):
    for conn in accepted(listener):
        if args.mode == "halfrate" or args.mode.startswith("pause="):
            # a small window, so that the sender feels the server's pace at once
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)

        def run(c=conn):
            with c:
                try:
                    stream_session(c, args)
                except OSError:
                    pass
        threading.Thread(target=run, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--password", default="changeme")
    ap.add_argument("--record", required=True)
    ap.add_argument("--mode", default="normal")
    ap.add_argument("--title-status", type=int, default=200)
    ap.add_argument("--duration", type=float, default=600.0)
    args = ap.parse_args()
    os.makedirs(args.record, exist_ok=True)
    base, titles, stream = bind_pair(args.port)
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=serve_titles, args=(titles, args), daemon=True).start()
    threading.Thread(target=serve_stream, args=(stream, args), daemon=True).start()
    print("READY %d" % base, flush=True)
    deadline = time.time() + args.duration
    while not stop.is_set() and time.time() < deadline:
        time.sleep(0.1)
    stop.set()
    titles.close()
    stream.close()


if __name__ == "__main__":
    sys.exit(main())
