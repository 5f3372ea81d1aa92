"""The demo a newcomer runs: scripts/demo.sh for 20 s; every listen address it prints serves a stream that
decodes, and the ICY title blocks carry the title the server last received; the station starts without an
error line about its calendar. SIGTERM and SIGHUP to the script alone, as Ctrl-C to its process group, stop
everything it started, the station included (which then logs its own shutdown)."""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.environ["VANDREL_SOURCE_DIR"]
BIN = os.environ["VANDREL_BIN"]


def fail(text):
    print("FAIL " + text, flush=True)
    sys.exit(1)


def icy_title(url):
    """The title of the first metadata block a listener asking for them gets."""
    host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(b"GET /stream HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                fail("%s closed before its header" % url)
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        metaint = int(re.search(rb"icy-metaint: *(\d+)", head, re.I).group(1))
        while len(body) < metaint + 1:
            chunk = s.recv(65536)
            if not chunk:
                fail("%s closed inside the audio" % url)
            body += chunk
        length = body[metaint] * 16
        while len(body) < metaint + 1 + length:
            body += s.recv(4096)
        block = body[metaint + 1:metaint + 1 + length].rstrip(b"\0").decode("utf-8", "replace")
    m = re.match(r"StreamTitle='(.*)';$", block)
    if not m:
        fail("%s: metadata block %r" % (url, block))
    return m.group(1)


def start_demo(folder):
    env = dict(os.environ, VANDREL_DEMO_DIR=folder)
    demo = subprocess.Popen(["bash", os.path.join(SOURCE, "scripts/demo.sh"), BIN], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env, start_new_session=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(demo.stdout), daemon=True)
    reader.start()
    return demo, lines


def group_gone(group, seconds):
    """True once no process of the group is left (the demo's session leader is reaped by then)."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.2)
    return False


def stop_demo(demo, how, folder):
    """Sends the signal (to the group for Ctrl-C, to the script alone otherwise) and checks that every process
    the demo started has ended and that the station logged its own shutdown."""
    if how == signal.SIGINT:
        os.killpg(demo.pid, how)
    else:
        demo.send_signal(how)
    try:
        demo.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(demo.pid, signal.SIGKILL)
        fail("the demo did not stop on %s" % how.name)
    if not group_gone(demo.pid, 20):
        os.killpg(demo.pid, signal.SIGKILL)
        fail("processes of the demo outlived %s" % how.name)
    log = open(os.path.join(folder, "vandrel.log"), encoding="utf-8", errors="replace").read()
    if not log.rstrip("\n").endswith("<***>\tLogger shutdown"):
        fail("after %s the station did not log its shutdown:\n%s" % (how.name, log[-1500:]))
    return log


def main():
    with tempfile.TemporaryDirectory(prefix="vandrel-demo-") as folder:
        demo, lines = start_demo(folder)
        try:
            time.sleep(20)
            urls = [l.split("listen: ", 1)[1].strip() for l in list(lines) if l.startswith("listen: ")]
            if len(urls) != 2:
                fail("listen addresses printed: %r" % lines)
            for n, url in enumerate(urls, 1):
                sample = os.path.join(folder, "listened-%d.bin" % n)
                got = subprocess.run(["curl", "-s", "--max-time", "6", "-o", sample, url])
                if got.returncode not in (0, 28) or os.path.getsize(sample) < 10000:
                    fail("%s gave %d bytes" % (url, os.path.getsize(sample) if os.path.exists(sample) else 0))
                probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                        "-of", "csv=p=0", sample], capture_output=True, text=True, timeout=30)
                if probe.stdout.strip() not in ("aac", "mp3"):
                    fail("%s: ffprobe says %r %r" % (url, probe.stdout, probe.stderr))
                decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", sample, "-f", "null", "-"],
                                         capture_output=True, text=True, timeout=60)
                if decoded.returncode != 0:
                    fail("%s does not decode: %s" % (url, decoded.stderr[-500:]))
                title = icy_title(url)
                with open(os.path.join(folder, "server-%d" % n, "titles.tsv"), encoding="utf-8") as f:
                    received = [l.rstrip("\n").split("\t") for l in f if l.strip()]
                accepted = [r[2] for r in received if r[1] == "1"]
                if not accepted or title != accepted[-1]:
                    fail("%s: ICY title %r, server received %r" % (url, title, accepted[-3:]))
                print("ok %s %s %r" % (url, probe.stdout.strip(), title), flush=True)
        finally:
            log = stop_demo(demo, signal.SIGTERM, folder)
        if "Could not load calendar file" in log:
            fail("the demo's calendar did not load: %s" % [l for l in log.splitlines() if "calendar" in l])
    for how in (signal.SIGHUP, signal.SIGINT):
        with tempfile.TemporaryDirectory(prefix="vandrel-demo-") as folder:
            demo, lines = start_demo(folder)
            log_path = os.path.join(folder, "vandrel.log")
            end = time.time() + 30
            while time.time() < end and not (os.path.exists(log_path) and
                                              "[MAIN] Playlist decoder thread starting" in open(log_path).read()):
                time.sleep(0.2)
            stop_demo(demo, how, folder)
    print("demo: 2 listen addresses play; SIGTERM, SIGHUP and Ctrl-C stop everything", flush=True)


if __name__ == "__main__":
    main()
