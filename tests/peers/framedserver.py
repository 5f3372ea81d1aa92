#!/usr/bin/env python3
"""A small streaming server for tests: the server side of the framed source connection (versions 2 and 2.1).

Every unit on the wire is a frame: 0x5A, 0x00, type (16-bit big-endian), payload length n (16-bit big-endian,
at most 16377), n payload bytes, 0x00. Requests are answered with a frame of the same type whose text begins with
"ACK" or "NAK"; audio, metadata parts and file data get no answer. Version 2.1 asks for a key first and sends
the user id and password XTEA-enciphered as hexadecimal text.

Everything received is recorded under --record DIR:
  frames.tsv      conn, arrival time, type (hex), payload length, payload as hex (requests only, cut at 256 bytes)
  audio.bin       the audio payloads of every connection, concatenated
  arrivals.tsv    conn, offset in audio.bin, length, arrival time, frame type (hex) per audio frame
  documents.tsv   conn, completion time, type (hex), parts, file name under docs/ of each metadata document
  files.tsv       conn, completion time, kind, announced length, file name under files/ (empty for a clear)
  logins.tsv      conn, time, version, stream id, user id, password (deciphered), accepted (1/0)
On start it prints "READY <port>" on standard output. It stops on SIGTERM/SIGINT or after --duration seconds.

Misbehaviour on purpose (--mode, may be given more than once; TYPE is a message type in hex such as 1002):
  nak=TYPE:REASON   answers TYPE with "NAK:REASON" (for 1001 "NAK:2.1:REASON")
  barenak=TYPE      answers TYPE with a bare "NAK"
  bareack=TYPE      answers TYPE with a bare "ACK"
  wrongtype=TYPE:T  answers TYPE with a frame of type T
  grant=TEXT        answers the payload negotiation with "ACK:TEXT"
  key=TEXT          the cipher key sent (default "vandrelkey")
  onebytereplies    sends every reply one byte at a time
  onebytereads      reads the connection one byte at a time
  silent            never answers anything
  silentafter=TYPE  answers nothing from the first TYPE request on
  pause=S@T         stops reading for S seconds, T seconds after standby
  halfrate          reads at half the announced bit rate after standby
  close=S           closes each connection S seconds after standby
  refusetransfer    refuses every file announcement with "NAK:Not allowed"
  refuselogins=N,M  refuses the login of the connections numbered N, M, ... with "NAK:2.1:Deny"
"""
import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time

from peerloop import serve_each

lock = threading.Lock()
stop = threading.Event()
conn_counter = [0]

AUDIO_TYPES = {0x7000, 0x8000, 0x8003, 0x8004}
METADATA_TYPES = {0x3901, 0x3902}
REPLY_TYPES = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x1040, 0x1050,
               0x1100, 0x1101, 0x1102, 0x1103}
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def xtea_decipher(a, b, key):
    total = (DELTA * 32) & MASK
    for _ in range(32):
        b = (b - ((((a << 4) ^ (a >> 5)) + a) ^ (total + key[(total >> 11) & 3]))) & MASK
        total = (total - DELTA) & MASK
        a = (a - ((((b << 4) ^ (b >> 5)) + b) ^ (total + key[total & 3]))) & MASK
    return a, b


def decode_field(hex_text, key_text):
    """The server role's reading of an enciphered login field."""
    key_bytes = (key_text.encode("latin-1") + b"\0" * 16)[:16]
    key = struct.unpack(">4I", key_bytes)
    if len(hex_text) % 16:
        hex_text += "0" * (16 - len(hex_text) % 16)
    out = b""
    for i in range(0, len(hex_text), 16):
        a, b = int(hex_text[i:i + 8], 16), int(hex_text[i + 8:i + 16], 16)
        a, b = xtea_decipher(a, b, key)
        for word in (a, b):
            out += struct.pack(">I", word).split(b"\0")[0]
    return out.decode("latin-1")


def append(path, line):
    with lock:
        with open(path, "a") as f:
            f.write(line + "\n")


def text_of(payload):
    """The server role's text: every trailing zero byte dropped."""
    return payload.rstrip(b"\0").decode("latin-1")


class Session:
    def __init__(self, conn, args):
        self.conn = conn
        self.args = args
        with lock:
            conn_counter[0] += 1
            self.cid = conn_counter[0]
        self.modes = args.mode or []
        self.key = "vandrelkey"
        for m in self.modes:
            if m.startswith("key="):
                self.key = m[4:]
        self.cipher = False
        self.bitrate = 0
        self.streaming_since = None
        self.received = 0
        self.silenced = "silent" in self.modes
        self.parts = {}
        self.documents = 0
        self.transfer = None  # [kind, length, bytes]
        self.files = 0

    def mode_value(self, name):
        for m in self.modes:
            if m.startswith(name + "="):
                return m[len(name) + 1:]
        return None

    def mode_for_type(self, name, frame_type):
        for m in self.modes:
            if m.startswith(name + "="):
                value = m[len(name) + 1:]
                t, _, rest = value.partition(":")
                if int(t, 16) == frame_type:
                    return rest if rest else ""
        return None

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            if stop.is_set():
                return None
            self.wait_for_pace()
            want = 1 if "onebytereads" in self.modes else n - len(data)
            try:
                chunk = self.conn.recv(want)
            except socket.timeout:
                continue
            if not chunk:
                return None
            data += chunk
        return data

    def wait_for_pace(self):
        if self.streaming_since is None:
            return
        while not stop.is_set():
            elapsed = time.time() - self.streaming_since
            pause = self.mode_value("pause")
            if pause:
                duration, at = (float(x) for x in pause.split("@"))
                if at <= elapsed < at + duration:
                    time.sleep(0.05)
                    continue
            if "halfrate" in self.modes and self.bitrate > 0:
                if self.received > elapsed * self.bitrate / 16:
                    time.sleep(0.02)
                    continue
            return

    def read_frame(self):
        header = self.recv_exact(6)
        if header is None:
            return None
        sync, _, frame_type, n = struct.unpack(">BBHH", header)
        if sync != 0x5A or n > 16377:
            raise OSError("bad frame header %r" % header)
        rest = self.recv_exact(n + 1)
        if rest is None:
            return None
        if rest[-1] != 0:
            raise OSError("frame not terminated")
        return frame_type, rest[:-1]

    def reply(self, frame_type, text):
        if self.silenced:
            return
        wrong = self.mode_for_type("wrongtype", frame_type)
        if wrong is not None:
            frame_type = int(wrong, 16)
        payload = text.encode("latin-1") + b"\0"
        frame = struct.pack(">BBHH", 0x5A, 0, frame_type, len(payload)) + payload + b"\0"
        if "onebytereplies" in self.modes:
            for i in range(len(frame)):
                self.conn.sendall(frame[i:i + 1])
                time.sleep(0.002)
        else:
            self.conn.sendall(frame)

    def answer(self, frame_type, accepted):
        """The misbehaviour asked for, else the role's own answer."""
        reason = self.mode_for_type("nak", frame_type)
        if reason is not None:
            return "NAK:2.1:" + reason if frame_type == 0x1001 else "NAK:" + reason
        if self.mode_for_type("barenak", frame_type) is not None:
            return "NAK"
        if self.mode_for_type("bareack", frame_type) is not None:
            return "ACK"
        return accepted

    def handle_request(self, frame_type, payload):
        text = text_of(payload)
        fields = [f for f in text.split(":") if f]
        after = self.mode_value("silentafter")
        if after is not None and int(after, 16) == frame_type:
            self.silenced = True
        if frame_type == 0x1009:
            self.cipher = True
            return self.reply(frame_type, self.answer(frame_type, "ACK:" + self.key))
        if frame_type == 0x1001:
            refused = self.mode_value("refuselogins")
            if refused is not None and str(self.cid) in refused.split(","):
                return self.reply(frame_type, "NAK:2.1:Deny")
            ok = len(fields) >= 2
            version = fields[0] if fields else "2"
            raw = text.split(":")
            user, password = (raw[2], raw[3]) if len(raw) == 4 else ("", "")
            if self.cipher:
                user, password = decode_field(user, self.key), decode_field(password, self.key)
            ok = ok and len(raw) == 4 and user == self.args.user and password == self.args.password
            append(os.path.join(self.args.record, "logins.tsv"), "%d\t%.3f\t%s\t%s\t%s\t%s\t%d" % (
                self.cid, time.time(), version, raw[1] if len(raw) > 1 else "", user, password, 1 if ok else 0))
            return self.reply(frame_type, self.answer(frame_type, "ACK:%s:Allow" % version if ok
                                                      else "NAK:%s:Deny" % version))
        if frame_type == 0x1002:
            if len(fields) == 2:
                self.bitrate = int(fields[0]) if fields[0].isdigit() else 0
                return self.reply(frame_type, self.answer(frame_type, "ACK"))
            return self.reply(frame_type, "NAK:Parse error")
        if frame_type == 0x1003:
            return self.reply(frame_type, self.answer(frame_type, "ACK:" + (fields[0] if fields else "0")))
        if frame_type == 0x1008:
            grant = self.mode_value("grant")
            if grant is None:
                asked = int(fields[0]) if fields and fields[0].isdigit() else 16377
                grant = str(min(asked, 16377))
            return self.reply(frame_type, self.answer(frame_type, "ACK:" + grant))
        if frame_type == 0x1004:
            self.streaming_since = time.time()
            return self.reply(frame_type, self.answer(frame_type, "ACK:Data transfer mode"))
        if frame_type == 0x1050:
            kind, _, length = text.partition(":")
            if "refusetransfer" in self.modes:
                return self.reply(frame_type, "NAK:Not allowed")
            n = int(length) if length.isdigit() else 0
            if n == 0:
                self.record_file(kind, 0, None)
            else:
                self.transfer = [kind, n, b""]
            return self.reply(frame_type, self.answer(frame_type, "ACK:Ok"))
        if frame_type == 0x1040:
            return self.reply(frame_type, self.answer(frame_type, "ACK:Ok"))
        return self.reply(frame_type, self.answer(frame_type, "ACK:Ok" if frame_type in (0x1006, 0x1007) else "ACK"))

    def record_file(self, kind, length, data):
        self.files += 1
        name = ""
        if data is not None:
            name = "%d-%d-%s.bin" % (self.cid, self.files, kind)
            os.makedirs(os.path.join(self.args.record, "files"), exist_ok=True)
            with open(os.path.join(self.args.record, "files", name), "wb") as f:
                f.write(data)
        append(os.path.join(self.args.record, "files.tsv"),
               "%d\t%.3f\t%s\t%d\t%s" % (self.cid, time.time(), kind, length, name))

    def handle_metadata(self, frame_type, payload):
        if len(payload) < 6:
            return
        doc_id, span, index = struct.unpack(">HHH", payload[:6])
        key = (frame_type, doc_id)
        parts = self.parts.setdefault(key, {})
        if index == 1:
            parts.clear()
        parts[index] = payload[6:]
        if len(parts) == span and all(i in parts for i in range(1, span + 1)):
            self.documents += 1
            name = "%d-%d-%x.xml" % (self.cid, self.documents, frame_type)
            os.makedirs(os.path.join(self.args.record, "docs"), exist_ok=True)
            with open(os.path.join(self.args.record, "docs", name), "wb") as f:
                f.write(b"".join(parts[i] for i in range(1, span + 1)))
            append(os.path.join(self.args.record, "documents.tsv"),
                   "%d\t%.3f\t%x\t%d\t%s" % (self.cid, time.time(), frame_type, span, name))
            parts.clear()

    def handle_file_data(self, payload):
        if self.transfer is None:
            return
        self.transfer[2] += payload
        if len(self.transfer[2]) >= self.transfer[1]:
            kind, length, data = self.transfer
            self.transfer = None
            self.record_file(kind, length, data)

    def run(self):
        self.conn.settimeout(0.5)
        frames = os.path.join(self.args.record, "frames.tsv")
        close_after = self.mode_value("close")
        while not stop.is_set():
            if close_after is not None and self.streaming_since is not None and \
                    time.time() - self.streaming_since >= float(close_after):
                return
            frame = self.read_frame()
            if frame is None:
                return
            frame_type, payload = frame
            now = time.time()
            shown = payload[:256].hex() if frame_type in REPLY_TYPES else ""
            append(frames, "%d\t%.3f\t%x\t%d\t%s" % (self.cid, now, frame_type, len(payload), shown))
            if frame_type in AUDIO_TYPES:
                self.received += len(payload) + 7
                with lock:
                    with open(os.path.join(self.args.record, "audio.bin"), "ab") as f:
                        offset = f.tell()
                        f.write(payload)
                    with open(os.path.join(self.args.record, "arrivals.tsv"), "a") as f:
                        f.write("%d\t%d\t%d\t%.3f\t%x\n" % (self.cid, offset, len(payload), now, frame_type))
            elif frame_type in METADATA_TYPES:
                self.received += len(payload) + 7
                self.handle_metadata(frame_type, payload)
            elif frame_type == 0x1051:
                self.received += len(payload) + 7
                self.handle_file_data(payload)
            elif frame_type in REPLY_TYPES:
                self.handle_request(frame_type, payload)


def serve(listener, args):
    modes = args.mode or []
    paced = "halfrate" in modes or any(m.startswith("pause=") for m in modes) or "onebytereads" in modes
    serve_each(listener, stop, lambda c: Session(c, args).run(), small_window=paced)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--record", required=True)
    ap.add_argument("--mode", action="append")
    ap.add_argument("--duration", type=float, default=600.0)
    args = ap.parse_args()
    os.makedirs(args.record, exist_ok=True)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=serve, args=(listener, args), daemon=True).start()
    print("READY %d" % listener.getsockname()[1], flush=True)
    deadline = time.time() + args.duration
    while not stop.is_set() and time.time() < deadline:
        time.sleep(0.1)
    stop.set()
    listener.close()


if __name__ == "__main__":
    sys.exit(main())
