"""Pieces of the end-to-end tests: generated audio, test servers, a running station and the analysis
of what the servers recorded. Everything lives under one temporary folder per test."""
import bisect
import json
import os
import random
import shutil
import signal
import socket
import struct
import sys
import subprocess
import tempfile
import time
import traceback

PEERS = os.environ.get("VANDREL_PEERS_DIR", os.path.join(os.path.dirname(__file__), "..", "peers"))
BIN = os.environ.get("VANDREL_BIN", "vandrel")
PYTHON = "/usr/bin/python3"
PASSWORD = "e2e-source"
RATE = 8000  # analysis rate of the decoded audio
WINDOW = 0.05  # seconds per tone measurement


class Failure(Exception):
    pass


_children = []  # every process a case started, ended by end_children() whatever happened


def _spawn(cmd, **kwargs):
    proc = subprocess.Popen(cmd, **kwargs)
    _children.append(proc)
    return proc


def end_children():
    for proc in _children:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def check(condition, text):
    if not condition:
        raise Failure(text)


def check_sanitizer_clean(stderr_text):
    check("Sanitizer" not in stderr_text and "runtime error:" not in stderr_text,
          "sanitizer report:\n" + stderr_text[-3000:])


def run(cmd, limit=120):
    """Runs a tool; gives (status, stdout bytes, stderr text)."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def must(cmd, limit=120):
    status, out, err = run(cmd, limit)
    check(status == 0, "%s failed (%d): %s" % (cmd[0], status, err[-500:]))
    return out


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vandrel-e2e-")

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---- generated audio ----

def make_track(folder, kind, name, seconds, tone, artist="", title="", sweep_to=None):
    """A stereo 44.1 kHz track of one tone (or a linear sweep) as mp3, flac, ogg or wav; gives its path."""
    wav = folder.file(name + ".src.wav")
    # ":" makes the sweep linear in time, as the analysis of sweep positions assumes ("-" would be exponential)
    synth = "%d:%d" % (tone, sweep_to) if sweep_to else "%d" % tone
    must(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", synth, "vol", "0.5"])
    path = folder.file(name + "." + kind)
    if kind == "wav":
        os.rename(wav, path)
        return path
    if kind == "mp3":
        must(["lame", "--quiet", "-b", "128", "--tt", title, "--ta", artist, wav, path])
    elif kind == "flac":
        must(["flac", "--silent", "-f", "-o", path, "-T", "TITLE=" + title, "-T", "ARTIST=" + artist, wav])
    elif kind == "ogg":
        must(["oggenc", "--quiet", "-t", title, "-a", artist, "-o", path, wav])
    os.remove(wav)
    return path


def write_playlist(folder, paths):
    path = folder.file("playlist.lst")
    with open(path, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    return path



def calendar_text(*events):
    """The text of a calendar file holding the events, each (type, kind element, start in epoch seconds, length
    in seconds), on the day and at the time of their start in UTC."""
    def hms(seconds):
        return "%02d:%02d:%02d" % (seconds // 3600, seconds % 3600 // 60, seconds % 60)
    body = "".join('<event type="%s">\n%s\n<calendar  starttime="%s" startdate="%s" duration="%s" />\n</event>\n'
                   % (kind, element, time.strftime("%H:%M:%S", time.gmtime(start)),
                      time.strftime("%Y/%m/%d", time.gmtime(start)), hms(seconds))
                   for kind, element, start, seconds in events)
    return '<?xml version="1.0" encoding="UTF-8" ?>\n<eventlist>\n' + body + "</eventlist>\n"


# ---- ports the station listens on ----

def _bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


_given = set()  # ports handed out in this run: a case's second pick must not meet its first


def free_port(pair=False):
    """A port nothing holds on any address (with pair, one whose next port is free too, for djport), taken
    below the system's range of ephemeral ports: the station listens on every address, and the client sockets
    of a flood running beside it (127.0.0.2, source ports from that range) could otherwise hold it first.
    No port is handed out twice in one run, nor next to one handed out before (a pair's second port)."""
    top = max(_ephemeral_low(), 4096) - 2
    low = max(1024, min(20000, top - 3000))
    for _ in range(500):
        port = random.randint(low, top)
        if {port - 1, port, port + 1} & _given:
            continue
        if _bindable(port) and (not pair or _bindable(port + 1)):
            _given.update((port, port + 1) if pair else (port,))
            return port
    raise RuntimeError("no free port below the ephemeral range")


def free_port_pair():
    return free_port(pair=True)

# ---- test servers ----

class Server:
    """One version-1 test server (tests/peers/v1server.py) recording into its own folder."""

    def __init__(self, folder, name, mode="normal", port=0, password=PASSWORD, duration=300):
        self.record = folder.file(name)
        cmd = [PYTHON, os.path.join(PEERS, "v1server.py"), "--password", password, "--record", self.record,
               "--mode", mode, "--duration", str(duration), "--port", str(port)]
        self.proc = _spawn(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            self.proc.kill()
            self.proc.wait()
            raise Failure("test server %s did not start" % name)
        self.port = int(line.split()[1])
        self.stopped_at = None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.stopped_at is None:
            self.stopped_at = time.time()

    def path(self, name):
        return os.path.join(self.record, name)

    def arrivals(self):
        """[(conn, offset, length, time)]"""
        rows = []
        if os.path.exists(self.path("arrivals.tsv")):
            for line in open(self.path("arrivals.tsv")):
                c, o, n, t = line.split("\t")
                rows.append((int(c), int(o), int(n), float(t)))
        return rows

    def connections(self):
        """[(conn, time, accepted, headers)]"""
        rows = []
        if os.path.exists(self.path("connections.tsv")):
            for line in open(self.path("connections.tsv")):
                c, t, ok, headers = line.rstrip("\n").split("\t", 3)
                rows.append((int(c), float(t), ok == "1", json.loads(headers)))
        return rows

    def titles(self):
        """[(time, song)] of the accepted title updates"""
        rows = []
        if os.path.exists(self.path("titles.tsv")):
            for line in open(self.path("titles.tsv"), encoding="utf-8"):
                t, ok, song, _ = line.rstrip("\n").split("\t", 3)
                if ok == "1":
                    rows.append((float(t), song))
        return rows

    def stream(self):
        with open(self.path("stream.bin"), "rb") as f:
            return f.read()

    def stream_of(self, conn, folder):
        """The bytes of one connection, written to a file of their own; gives (path, that connection's arrivals)."""
        data = self.stream()
        rows = [a for a in self.arrivals() if a[0] == conn]
        path = folder.file("%s-conn%d.bin" % (os.path.basename(self.record), conn))
        with open(path, "wb") as f:
            for _, o, n, _ in rows:
                f.write(data[o:o + n])
        local, at = [], 0
        for c, _, n, t in rows:
            local.append((c, at, n, t))
            at += n
        return path, local


FRAMED_USER, FRAMED_PASSWORD = "e2e-dj", "e2e-secret"


class FramedServer:
    """One framed test server recording into its own folder."""

    def __init__(self, folder, name, modes=(), user=FRAMED_USER, password=FRAMED_PASSWORD):
        self.record = folder.file(name)
        cmd = [PYTHON, os.path.join(PEERS, "framedserver.py"), "--record", self.record, "--user", user,
               "--password", password, "--duration", "300"]
        for m in modes:
            cmd += ["--mode", m]
        self.proc = _spawn(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise Failure("framed test server %s did not start" % name)
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def rows(self, name):
        path = os.path.join(self.record, name)
        if not os.path.exists(path):
            return []
        return [line.rstrip("\n").split("\t") for line in open(path, encoding="latin-1")]

    def documents(self):
        """[(conn, time, type, text, path)]"""
        out = []
        for c, t, kind, _, name in self.rows("documents.tsv"):
            path = os.path.join(self.record, "docs", name)
            out.append((int(c), float(t), kind, open(path, "rb").read().decode("utf-8", "replace"), path))
        return out

    def files(self):
        """[(conn, kind, length, path or "")]"""
        return [(int(c), kind, int(n), os.path.join(self.record, "files", name) if name else "")
                for c, _, kind, n, name in self.rows("files.tsv")]

    def logins(self):
        return self.rows("logins.tsv")

    def arrivals(self):
        """[(conn, offset, length, time)] of the audio frames"""
        return [(int(c), int(o), int(n), float(t)) for c, o, n, t, _ in self.rows("arrivals.tsv")]

    def audio_bytes(self):
        path = os.path.join(self.record, "audio.bin")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def audio(self, folder):
        path = folder.file(os.path.basename(self.record) + ".aac")
        with open(path, "wb") as f:
            f.write(open(os.path.join(self.record, "audio.bin"), "rb").read())
        return path


# ---- the station ----

def endpoint_lines(n, encoder, bitrate, port, password=PASSWORD):
    return ("endpointname_%d=e2e-%d\nencoder_%d=%s\nbitrate_%d=%d\nsamplerate_%d=44100\nchannels_%d=2\n"
            "serverip_%d=127.0.0.1\nserverport_%d=%d\npassword_%d=%s\noutprotocol_%d=1\n"
            % (n, n, n, encoder, n, bitrate, n, n, n, n, port, n, password, n))


class Station:
    """The vandrel binary on a configuration of its own; stop() ends it with SIGTERM and checks how it ended."""

    def __init__(self, folder, playlist, endpoints, extra="", binary=None):
        self.folder = folder
        self.log_path = folder.file("vandrel.log")
        conf = ("log=1\nscreenlog=0\nlogfile=%s\nplaylistfile=%s\nshuffle=0\nxfade=0\ncalendarfile=%s\n"
                "calendarrewrite=0\nstreamtitle=E2E Station\ngenre=Test\n"
                % (self.log_path, playlist, folder.file("calendar.xml")))
        conf += "".join(endpoints) + extra
        self.conf = folder.file("station.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.err = open(folder.file("vandrel.stderr"), "wb")
        self.started = time.time()
        self.proc = _spawn([binary or BIN, self.conf], stdout=self.err, stderr=self.err, cwd=folder.path)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise Failure("vandrel did not stop within 30 s of SIGTERM")
        err = self.end()
        check(self.proc.returncode == 0, "vandrel ended with status %d:\n%s" % (self.proc.returncode, err[-2000:]))

    def end(self):
        """Kills the station if it still runs; gives its standard error, which must hold no sanitizer report."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        err = open(self.folder.file("vandrel.stderr"), encoding="utf-8", errors="replace").read()
        check_sanitizer_clean(err)
        return err

    def log(self):
        """[(epoch seconds, type, text)] of the log file"""
        return [r for r in log_rows(self.log_path) if r[0] is not None]

    def log_matching(self, fragment):
        return [r for r in self.log() if fragment in r[2]]


def log_rows(path):
    """[(epoch seconds or None where the time does not read, type, text)] of a log file"""
    rows = []
    if os.path.exists(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 3:
                continue
            try:
                at = time.mktime(time.strptime(parts[0], "%Y-%m-%d %H:%M:%S"))
            except ValueError:
                at = None
            text = "\t".join(parts[2:])
            rows.append((at, parts[1], text[4:] if text.startswith("msg:") else text))
    return rows


def wait_until(predicate, seconds, step=0.2):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# ---- analysis ----

def packets(path):
    """[(pts seconds, byte position, size)] of the stream's frames"""
    out = must(["ffprobe", "-v", "error", "-show_entries", "packet=pts_time,pos,size", "-of", "csv=p=0", path])
    rows = []
    for line in out.decode().splitlines():
        f = line.split(",")
        if len(f) >= 3 and f[0] not in ("", "N/A") and f[2] not in ("", "N/A"):
            rows.append((float(f[0]), int(f[2]), int(f[1])))
    return rows


def whole_frames(path, folder):
    """A copy of the stream cut before its last frame, which the end of a connection may have cut short."""
    frames = packets(path)
    check(len(frames) > 2, "%s holds no frames" % path)
    cut = frames[-1][1]
    out = folder.file(os.path.basename(path) + ".whole")
    with open(path, "rb") as f, open(out, "wb") as g:
        g.write(f.read(cut))
    return out


def probe(path):
    out = must(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path])
    streams = json.loads(out.decode())["streams"]
    check(len(streams) == 1, "%s: %d streams" % (path, len(streams)))
    return streams[0]


def check_decodes(path, folder, codec):
    """The whole stream decodes without an error in the decoder meant for it."""
    whole = whole_frames(path, folder)
    if codec == "mp3":
        status, _, err = run(["mpg123", "-q", "-w", folder.file("decoded.wav"), whole])
        check(status == 0 and "error" not in err.lower() and "illegal" not in err.lower(),
              "mpg123 on %s: %s" % (path, err[-500:]))
    else:
        status, _, err = run(["faad", "-q", "-o", folder.file("decoded.wav"), whole])
        check(status == 0 and "error" not in err.lower(), "faad on %s: %s" % (path, err[-500:]))
    os.remove(folder.file("decoded.wav"))


def tones(path):
    """The stream decoded to mono at RATE, measured as a frequency per WINDOW (zero crossings)."""
    raw = must(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", str(RATE), "-"])
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2])
    n = int(RATE * WINDOW)
    freqs = []
    for start in range(0, len(samples) - n + 1, n):
        w = samples[start:start + n]
        crossings = sum(1 for a, b in zip(w, w[1:]) if (a < 0 <= b) or (a >= 0 > b))
        loud = max(abs(x) for x in w) > 2000
        freqs.append(crossings / 2.0 / WINDOW if loud else 0.0)
    return freqs


def near(f, tone, tolerance=0.06):
    return abs(f - tone) <= tone * tolerance


def tone_start(freqs, tone, after=0.0, hold=10):
    """Decoded time (s) where the tone begins and holds for `hold` windows, searching from `after`."""
    for i in range(int(after / WINDOW), len(freqs) - hold):
        if all(near(f, tone) for f in freqs[i:i + hold]):
            return i * WINDOW
    return None


def arrival_of(time_in_stream, frames, arrivals):
    """Wall-clock arrival at the server of the frame that holds the decoded time."""
    pts = [f[0] for f in frames]
    i = max(0, bisect.bisect_right(pts, time_in_stream) - 1)
    pos = frames[i][1]
    for _, o, n, t in arrivals:
        if o <= pos < o + n:
            return t
    raise Failure("no arrival holds byte %d" % pos)


def rate_windows(arrivals, since, width=20.0, step=1.0):
    """Bits per second over every `width` window starting at `since` that the recording covers."""
    if not arrivals:
        return []
    end = arrivals[-1][3]
    rates, start = [], since
    while start + width <= end:
        got = sum(n for _, _, n, t in arrivals if start <= t < start + width)
        rates.append((start, got * 8.0 / width))
        start += step
    return rates


def check_rate(arrivals, since, bitrate, what):
    windows = rate_windows(arrivals, since)
    check(windows, "%s: the recording covers no 20 s window" % what)
    for start, r in windows:
        check(abs(r - bitrate) <= 0.1 * bitrate,
              "%s: %.0f bit/s in the 20 s from %.1f s (want %d +-10%%)" % (what, r, start - since + 5, bitrate))


def run_case(cases, script):
    """Runs the case named on the command line in a folder of its own; "PASS name" or "FAIL: why"."""
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        print("usage: %s %s" % (script, "|".join(cases)))
        return 2
    folder = Folder()
    try:
        cases[sys.argv[1]](folder)
    except Failure as f:
        print("FAIL: %s (files kept in %s)" % (f, folder.path) if os.environ.get("E2E_KEEP") else "FAIL: %s" % f)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        end_children()
        if not os.environ.get("E2E_KEEP"):
            folder.remove()
    print("PASS " + sys.argv[1])
    return 0
