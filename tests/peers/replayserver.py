#!/usr/bin/env python3
"""A small HTTP server for tests that answers GET /NAME with the bytes of the file NAME of --dir, sent as
they are: each file is a whole HTTP answer (status line, headers, body) as another client received it.
It binds 127.0.0.1 on a port of the system's choice, prints "READY <port>" and stops on SIGTERM or after
--duration seconds."""
import argparse
import os
import signal
import socket
import sys
import threading


def serve(conn, folder):
    with conn:
        conn.settimeout(10)
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        parts = request.split(b" ", 2)
        name = os.path.basename(parts[1].decode("latin-1").lstrip("/")) if len(parts) > 1 else ""
        path = os.path.join(folder, name)
        if name and os.path.isfile(path):
            with open(path, "rb") as f:
                conn.sendall(f.read())
        else:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--duration", type=float, default=300.0)
    args = ap.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Timer(args.duration, lambda: os._exit(0)).start()
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.dir), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
