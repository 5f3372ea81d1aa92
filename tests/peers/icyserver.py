#!/usr/bin/env python3
"""A small origin server for the relay's tests: it answers every GET the same way, chosen on the command line.

On start it prints "READY <port>" on standard output; it stops on SIGTERM/SIGINT or after --duration seconds.
Each request is recorded under --record FILE as one JSON line: {"conn": n, "at": epoch seconds, "request": the
request text up to its empty line}.

The answer:
  --status LINE          the status line (default "HTTP/1.0 200 OK"; e.g. "ICY 200 OK", "HTTP/1.1 404 Not Found")
  --location URL         with a 3xx status: the Location line ("{port}" stands for this server's port)
  --content-type T       (default audio/mpeg); --framed makes it misc/zintaro(T)
  --header LINE          one more header line (repeatable), e.g. "icy-br:128", "icy-metaint:-5"
  --header-size N        pads the header with an X-Pad line to exactly N bytes, its empty line included
  --stall before|after   sends nothing, or only the header, and keeps the connection open
  --garbage N            N bytes without a sync byte after the header, before the stream
  --chunked              the body in chunked transfer coding ("Transfer-Encoding: chunked" is sent), each
                         piece cut into chunks of uneven sizes, some with an extension
The stream after the header, looped, at --kbps (0: as fast as the peer reads):
  --mp3 FILE             the audio (without it: zero bytes)
  --metaint N            version-1 layout: a length byte after every N audio bytes ("icy-metaint:N" is sent)
  --title SEC:TEXT       (repeatable) from SEC seconds after the header on, the next title block says
                         StreamTitle='TEXT'; (sent once; every other length byte is 0)
  --framed               framed layout: audio in 0x7000 frames of --frame-payload bytes; a --title is sent as
                         one song-style 0x3901 document (artist and name split at " - ") in --title-parts
                         parts
  --frame SEC:HEX        (repeatable, framed) at SEC seconds one frame or any bytes, given as hex, goes out
                         between two audio frames
"""
import argparse
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
from xml.sax.saxutils import escape

stop = threading.Event()
record_lock = threading.Lock()
counter = [0]


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--duration", type=float, default=120.0)
    p.add_argument("--record")
    p.add_argument("--status", default="HTTP/1.0 200 OK")
    p.add_argument("--location")
    p.add_argument("--content-type", default="audio/mpeg")
    p.add_argument("--header", action="append", default=[])
    p.add_argument("--header-size", type=int, default=0)
    p.add_argument("--stall", choices=["before", "after"])
    p.add_argument("--garbage", type=int, default=0)
    p.add_argument("--chunked", action="store_true")
    p.add_argument("--mp3")
    p.add_argument("--kbps", type=int, default=128)
    p.add_argument("--metaint", type=int, default=0)
    p.add_argument("--title", action="append", default=[])
    p.add_argument("--framed", action="store_true")
    p.add_argument("--frame-payload", type=int, default=1024)
    p.add_argument("--title-parts", type=int, default=1)
    p.add_argument("--frame", action="append", default=[])
    return p.parse_args()


def timed(items, convert):
    out = []
    for item in items:
        sec, _, rest = item.partition(":")
        out.append((float(sec), convert(rest)))
    return sorted(out, key=lambda e: e[0])


def frame(kind, payload):
    return b"Z\x00" + struct.pack(">HH", kind, len(payload)) + payload + b"\x00"


def title_frames(text, parts, ident):
    """The title as a song-style document; "Artist - Song" gives both fields."""
    artist, _, name = text.rpartition(" - ")
    xml = ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><song><artist>%s</artist><name>%s</name>"
           "</song></metadata>" % (escape(artist), escape(name))).encode("utf-8")
    size = -(-len(xml) // parts)
    pieces = [xml[i:i + size] for i in range(0, len(xml), size)] or [b""]
    return b"".join(frame(0x3901, struct.pack(">HHH", ident, len(pieces), n + 1) + piece)
                    for n, piece in enumerate(pieces))


def header_text(args, port):
    lines = [args.status]
    if args.location is not None:
        lines.append("Location: " + args.location.replace("{port}", str(port)))
    if not args.status.split(" ")[1:2] or not args.status.split(" ")[1].startswith("3"):
        ctype = "misc/zintaro(%s)" % args.content_type if args.framed else args.content_type
        lines.append("Content-Type: " + ctype)
        if args.metaint > 0:
            lines.append("icy-metaint:%d" % args.metaint)
    if args.chunked:
        lines.append("Transfer-Encoding: chunked")
    lines.extend(args.header)
    text = "\r\n".join(lines) + "\r\n"
    if args.header_size:
        pad = args.header_size - len(text) - len("X-Pad: \r\n\r\n")
        text += "X-Pad: " + "x" * max(pad, 0) + "\r\n"
    return (text + "\r\n").encode("latin-1")


class Stream:
    """The bytes after the header, made in steps of about a tenth of a second of audio."""

    def __init__(self, args, audio):
        self.args = args
        self.audio = audio or b"\x00" * 4096
        self.at = 0
        self.to_meta = args.metaint
        self.titles = timed(args.title, lambda t: t)
        self.frames = timed(args.frame, bytes.fromhex)
        self.ident = 1

    def take(self, n):
        out = bytearray()
        while len(out) < n:
            piece = self.audio[self.at:self.at + n - len(out)]
            out += piece
            self.at = (self.at + len(piece)) % len(self.audio)
        return bytes(out)

    def due(self, timed_items, elapsed):
        out = []
        while timed_items and timed_items[0][0] <= elapsed:
            out.append(timed_items.pop(0)[1])
        return out

    def icy(self, count, elapsed):
        out = bytearray()
        while count > 0:
            if self.args.metaint <= 0:
                out += self.take(count)
                break
            n = min(count, self.to_meta)
            out += self.take(n)
            count -= n
            self.to_meta -= n
            if self.to_meta == 0:
                titles = self.due(self.titles, elapsed)
                if titles:
                    block = ("StreamTitle='%s';" % titles[-1]).encode("utf-8")
                    length = -(-len(block) // 16)
                    out += bytes([length]) + block.ljust(length * 16, b"\x00")
                else:
                    out += b"\x00"
                self.to_meta = self.args.metaint
        return bytes(out)

    def framed(self, count, elapsed):
        out = bytearray()
        for raw in self.due(self.frames, elapsed):
            out += raw
        for text in self.due(self.titles, elapsed):
            out += title_frames(text, self.args.title_parts, self.ident)
            self.ident += 1
        while count > 0:
            n = min(count, self.args.frame_payload)
            out += frame(0x7000, self.take(n))
            count -= n
        return bytes(out)

    def next(self, count, elapsed):
        return self.framed(count, elapsed) if self.args.framed else self.icy(count, elapsed)


def chunks(data, turn):
    """data as chunks of uneven sizes: chunk-size lines that reached the audio would be heard"""
    out = bytearray()
    at = 0
    sizes = (1, 517, 3001, 64, 1200)
    while at < len(data):
        n = min(sizes[turn % len(sizes)], len(data) - at)
        ext = ";piece=%d" % turn if turn % 2 else ""
        out += b"%x%s\r\n" % (n, ext.encode()) + data[at:at + n] + b"\r\n"
        at += n
        turn += 1
    return bytes(out)


def record(args, conn, request):
    if not args.record:
        return
    with record_lock, open(args.record, "a") as f:
        f.write(json.dumps({"conn": conn, "at": time.time(), "request": request}) + "\n")


def serve(conn_socket, args, port, audio):
    with record_lock:
        counter[0] += 1
        conn = counter[0]
    conn_socket.settimeout(0.5)
    try:
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 65536 and not stop.is_set():
            try:
                got = conn_socket.recv(4096)
            except socket.timeout:
                continue
            if not got:
                return
            request += got
        record(args, conn, request.decode("latin-1"))
        if args.stall == "before":
            stop.wait()
            return
        conn_socket.sendall(header_text(args, port))
        if args.stall == "after" or args.status.split(" ")[1:2] and not args.status.split(" ")[1].startswith("2"):
            if args.stall == "after":
                stop.wait()
            return
        body = (lambda data: chunks(data, sent)) if args.chunked else (lambda data: data)
        sent = 0
        if args.garbage:
            conn_socket.sendall(body(bytes((i * 7 + 1) % 89 + 1 for i in range(args.garbage))))
        stream = Stream(args, audio)
        start = time.time()
        step = 0.1
        per_step = max(1, args.kbps * 1000 // 8 // 10) if args.kbps > 0 else 16384
        while not stop.is_set():
            elapsed = time.time() - start
            conn_socket.sendall(body(stream.next(per_step, elapsed)))
            sent += 1
            if args.kbps > 0:
                pause = start + sent * step - time.time()
                if pause > 0:
                    stop.wait(pause)
    except (OSError, socket.timeout):
        pass
    finally:
        conn_socket.close()


def main():
    args = parse_args()
    audio = open(args.mp3, "rb").read() if args.mp3 else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    listener.settimeout(0.2)
    port = listener.getsockname()[1]
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    print("READY %d" % port, flush=True)
    deadline = time.time() + args.duration
    while not stop.is_set() and time.time() < deadline:
        try:
            conn_socket, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        threading.Thread(target=serve, args=(conn_socket, args, port, audio), daemon=True).start()
    stop.set()
    listener.close()
    os._exit(0)


if __name__ == "__main__":
    main()
