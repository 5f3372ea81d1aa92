#!/usr/bin/env python3
"""A framed (version 2 or 2.1) DJ source for the end-to-end tests, written from the frame format: the
handshake request by request, then MP3 frames at the file's bit rate and a metadata document in parts
in a given order. On demand it sends noise between the frames (garbage, a bad terminator, an
oversized header), one byte per send, or goes silent.

Prints one line per reply ("REPLY <type hex> <text>") and "SENT <audio bytes>"; exit 1 when a request
is refused or the server ends the connection."""
import argparse
import socket
import struct
import sys
import time

M = 0xFFFFFFFF
DELTA = 0x9E3779B9


def xtea_hex(text, key_text):
    """the version 2.1 login field: XTEA, 32 cycles, key and text zero-padded, blocks as lower-case hex"""
    data = text.encode()
    if not data:
        return ""
    key = (key_text.encode()[:16] + b"\0" * 16)[:16]
    k = struct.unpack(">4I", key)
    data += b"\0" * (-len(data) % 8)
    out = ""
    for at in range(0, len(data), 8):
        v0, v1 = struct.unpack(">2I", data[at:at + 8])
        s = 0
        for _ in range(32):
            v0 = (v0 + ((((v1 << 4) ^ (v1 >> 5)) + v1) ^ (s + k[s & 3]))) & M
            s = (s + DELTA) & M
            v1 = (v1 + ((((v0 << 4) ^ (v0 >> 5)) + v0) ^ (s + k[(s >> 11) & 3]))) & M
        out += "%08x%08x" % (v0, v1)
    return out


def frame(kind, payload):
    return b"Z\0" + struct.pack(">HH", kind, len(payload)) + payload + b"\0"


def text(kind, value):
    return frame(kind, value.encode() + b"\0")


class Source:
    def __init__(self, args):
        self.args = args
        self.sock = socket.create_connection((args.host, args.port), timeout=30)

    def send(self, data):
        if self.args.one_byte:
            for i in range(len(data)):
                self.sock.sendall(data[i:i + 1])
        else:
            self.sock.sendall(data)

    def reply(self):
        head = self.recv(6)
        sync, _, kind, length = struct.unpack(">BBHH", head)
        rest = self.recv(length + 1)
        if sync != 0x5A or rest[-1:] != b"\0":
            sys.exit("bad reply frame")
        value = rest[:-1].rstrip(b"\0").decode("utf-8", "replace")
        print("REPLY %04x %s" % (kind, value), flush=True)
        return kind, value

    def recv(self, n):
        got = b""
        while len(got) < n:
            part = self.sock.recv(n - len(got))
            if not part:
                print("CLOSED", flush=True)
                sys.exit(1)
            got += part
        return got

    def ask(self, kind, value, want="ACK"):
        self.send(text(kind, value))
        got_kind, got = self.reply()
        if got_kind != kind or not got.startswith(want):
            sys.exit(1)
        return got


def metadata_parts(document, order, kind):
    data = document.encode()
    span = len(order)
    size = -(-len(data) // span)
    pieces = [data[i * size:(i + 1) * size] for i in range(span)]
    return [frame(kind, struct.pack(">HHH", 1, span, i) + pieces[i - 1]) for i in order]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--version", choices=["2", "2.1"], default="2")
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--mp3", required=True)
    p.add_argument("--bitrate", type=int, default=128000)
    p.add_argument("--metadata", default="", help="a frame-id style document sent after a third of the audio")
    p.add_argument("--order", default="1", help="the part indices in sending order, e.g. 1,3,2")
    p.add_argument("--noise", action="store_true", help="garbage, a bad terminator and an oversized header between frames")
    p.add_argument("--one-byte", action="store_true", help="every byte in a send of its own")
    p.add_argument("--silent-after", type=float, default=-1, help="stop sending after this many seconds of audio")
    args = p.parse_args()

    s = Source(args)
    user, password = args.user, args.password
    if args.version == "2.1":
        key = s.ask(0x1009, "2.1").split(":", 1)[1]
        user, password = xtea_hex(user, key), xtea_hex(password, key)
    s.ask(0x1001, "%s:1:%s:%s" % (args.version, user, password), "ACK:%s:Allow" % args.version)
    s.ask(0x1040, "audio/mpeg")
    s.ask(0x1002, "%d:%d" % (args.bitrate, args.bitrate))
    s.ask(0x1003, "%d:0" % (args.bitrate // 400))
    s.ask(0x1008, "16377:0")
    for kind, value in ((0x1100, "framed e2e"), (0x1101, "test"), (0x1102, "http://127.0.0.1/"), (0x1103, "0")):
        s.ask(kind, value)
    s.ask(0x1006, "")
    s.send(frame(0x1004, b""))
    if not s.reply()[1].startswith("ACK"):
        return 1

    audio = open(args.mp3, "rb").read()
    chunk = 4096
    per_second = args.bitrate / 8.0
    noise = b"garbage" + b"Z\0\x11\x00\x00\x01x\x01" + b"Z\0\x11\x00\x3f\xfa"
    start = time.time()
    sent = 0
    parts = metadata_parts(args.metadata, [int(i) for i in args.order.split(",")], 0x3902) if args.metadata else []
    try:
        while sent < len(audio):
            if 0 <= args.silent_after <= sent / per_second:
                time.sleep(3600)
            if parts and sent >= len(audio) // 3:
                for part in parts:
                    s.send(part)
                parts = []
            if args.noise:
                s.send(noise)
            piece = audio[sent:sent + chunk]
            s.send(frame(0x7000, piece))
            sent += len(piece)
            ahead = start + sent / per_second - time.time()
            if ahead > 0:
                time.sleep(ahead)
    except OSError as e:
        print("SENT %d" % sent, flush=True)
        print("ENDED %s" % e, flush=True)
        return 1
    print("SENT %d" % sent, flush=True)
    s.send(frame(0x1005, b"\0"))
    s.reply()
    return 0


if __name__ == "__main__":
    sys.exit(main())
