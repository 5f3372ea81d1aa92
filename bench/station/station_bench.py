#!/usr/bin/python3
"""Station benchmark: what the real vandrel process costs per hour of audio, against the bare codecs.

The main table runs at air speed (timemultiplier 1): for each row (N endpoints of one codec, one local test
server per endpoint) the given vandrel binary plays one playlist of four generated files, and the tool
measures, between a warm-up mark and an end mark, the CPU of the process (utime + stime from /proc/PID/stat),
its wake-ups (voluntary + involuntary context switches summed over /proc/PID/task/*/status, as a rate over
the window) and its peak memory (VmHWM). The same run measures the floor the same way: codecFloor, the bare
codec fed the same decoded PCM at air speed in 333 ms pieces, N of them at once for an N-endpoint row. Each
row is shown as a multiple of its floor, with the targets and whether they are met.

With --multiplier M the tool also runs the older fast rows: the station at timemultiplier M over
--audio-seconds of audio, against ffmpeg doing the same work once.

A tool, not a test: it takes minutes. Standard library only; run it with /usr/bin/python3.
"""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(SOURCE_DIR, "tests", "peers", "v1server.py")
FRAMED_SERVER = os.path.join(SOURCE_DIR, "tests", "peers", "framedserver.py")
PYTHON = "/usr/bin/python3"
PASSWORD = "bench-source"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# The LAME quality that the MP3 layer uses for mp3quality 0 (platform/mp3enc/mp3senc.cpp, codecQuality).
LAME_QUALITY_FOR_DEFAULT = 5

CODECS = {
    # name: (config encoder, bit rate, label)
    "mp3": ("mp3", 128000, "MP3 128k"),
    "aac": ("aacp", 64000, "HE-AAC 64k"),
    # MP3 endpoints over framed 2.1, each with the intro file converted for it at start-up
    "zint": ("mp3", 128000, "MP3 128k framed 2.1"),
}
# the codec of the audio a row's servers record, and of its floor
AUDIO_CODEC = {"mp3": "mp3", "aac": "aac", "zint": "mp3"}


def log(text):
    print("station_bench: " + text, file=sys.stderr, flush=True)


def run_quiet(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, **kw)


# ---------------------------------------------------------------------------------------------------------
# audio fixtures

def make_playlist(folder, total_seconds):
    """Four files of a quarter of the span each, one per decoder, one of them at 48 kHz so that the
    resampler works too. Tones over pink noise: the encoders see broadband content."""
    audio = os.path.join(folder, "audio")
    os.makedirs(audio, exist_ok=True)
    length = "%.3f" % (total_seconds / 4.0)

    def signal_of(f1, f2):
        return ["synth", length, "sine", str(f1), "sine", str(f2),
                "synth", length, "pinknoise", "mix", "pinknoise", "mix", "vol", "0.5"]

    def sox_to(rate, target, effects):
        return ["sox", "-n", "-r", str(rate), "-c", "2", "-b", "16"] + target + effects

    def piped(first, second):
        p1 = subprocess.Popen(first, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            subprocess.run(second, stdin=p1.stdout, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        finally:
            p1.stdout.close()
            p1.wait(timeout=60)

    files = [os.path.join(audio, n) for n in ("one.mp3", "two.ogg", "three.flac", "four.wav")]
    piped(sox_to(44100, ["-t", "wav", "-"], signal_of(330, 495)), ["lame", "--quiet", "-b", "192", "-", files[0]])
    piped(sox_to(48000, ["-t", "wav", "-"], signal_of(262, 392)), ["oggenc", "-Q", "-q", "5", "-o", files[1], "-"])
    run_quiet(sox_to(44100, [files[2]], signal_of(440, 660)))
    run_quiet(sox_to(44100, [files[3]], signal_of(294, 587)))
    playlist = os.path.join(folder, "playlist.lst")
    with open(playlist, "w") as f:
        f.write("".join(p + "\n" for p in files))
    return files, playlist


# ---------------------------------------------------------------------------------------------------------
# stream frames: how much audio a recorded stream holds

MP3_RATES = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}
MP3_KBPS_V1 = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)
MP3_KBPS_V2 = (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)
ADTS_RATES = (96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350)


def mp3_frame(b, i):
    """(length, seconds) of a Layer III frame at i, or None."""
    if b[i] != 0xFF or (b[i + 1] & 0xE0) != 0xE0:
        return None
    version = (b[i + 1] >> 3) & 3
    if version == 1 or ((b[i + 1] >> 1) & 3) != 1:
        return None
    bi, ri, pad = b[i + 2] >> 4, (b[i + 2] >> 2) & 3, (b[i + 2] >> 1) & 1
    if bi in (0, 15) or ri == 3:
        return None
    rate = MP3_RATES[version][ri]
    if version == 3:
        return 144000 * MP3_KBPS_V1[bi] // rate + pad, 1152.0 / rate
    return 72000 * MP3_KBPS_V2[bi] // rate + pad, 576.0 / rate


def adts_frame(b, i):
    if b[i] != 0xFF or (b[i + 1] & 0xF6) != 0xF0:
        return None
    ri = (b[i + 2] >> 2) & 0xF
    if ri >= len(ADTS_RATES):
        return None
    length = ((b[i + 3] & 3) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5)
    if length < 7:
        return None
    blocks = (b[i + 6] & 3) + 1
    return length, 1024.0 * blocks / ADTS_RATES[ri]


def stream_byte_rate(path, codec):
    """Bytes per second of audio of a recorded stream, from its frames; None when it holds too few."""
    frame = mp3_frame if codec == "mp3" else adts_frame
    with open(path, "rb") as f:
        b = f.read()
    i, frames, seconds, framed = 0, 0, 0.0, 0
    while i + 7 <= len(b):
        got = frame(b, i)
        # a frame counts only when the next one follows where it says, so that a stray sync is skipped
        if got and (i + got[0] + 7 > len(b) or frame(b, i + got[0])):
            i += got[0]
            frames += 1
            seconds += got[1]
            framed += got[0]
        else:
            i += 1
    if frames < 100 or seconds <= 0:
        return None
    return framed / seconds


# ---------------------------------------------------------------------------------------------------------
# processes

class testServer:
    def __init__(self, folder, budget, framed=False):
        self.record = folder
        self.framed = framed
        os.makedirs(folder, exist_ok=True)
        if framed:
            cmd = [PYTHON, FRAMED_SERVER, "--record", folder, "--duration", str(int(budget))]
        else:
            cmd = [PYTHON, SERVER, "--password", PASSWORD, "--record", folder, "--duration", str(int(budget))]
        # a start that fails on a loaded machine is tried again rather than losing the whole run
        for attempt in range(3):
            with open(os.path.join(folder, "server.err"), "a") as err:
                self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err)
            try:
                self.port = self._ready(10.0)
                return
            except RuntimeError:
                if attempt == 2:
                    raise
                log("test server did not start in %s; trying again" % folder)

    def _ready(self, limit):
        deadline = time.time() + limit
        line = b""
        while time.time() < deadline and not line.endswith(b"\n"):
            r, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if r:
                c = os.read(self.proc.stdout.fileno(), 256)
                if not c:
                    break
                line += c
        parts = line.decode(errors="replace").split()
        if len(parts) != 2 or parts[0] != "READY":
            self.stop()
            raise RuntimeError("test server did not start (see %s)" % os.path.join(self.record, "server.err"))
        return int(parts[1])

    def stream_path(self):
        return os.path.join(self.record, "audio.bin" if self.framed else "stream.bin")

    def received(self):
        try:
            return os.path.getsize(self.stream_path())
        except OSError:
            return 0

    def connections(self):
        try:
            with open(os.path.join(self.record, "logins.tsv" if self.framed else "connections.tsv")) as f:
                return sum(1 for _ in f)
        except OSError:
            return 0

    def stop(self):
        stop_process(self.proc, 5.0)


def stop_process(proc, grace):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)
    for s in (proc.stdout, proc.stderr):
        if s:
            s.close()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def task_switches(pid):
    """{(pid, tid): (voluntary, involuntary) context switches} of every thread of pid still there."""
    counts = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return counts
    for tid in tids:
        voluntary = involuntary = 0
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        voluntary = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        involuntary = int(line.split()[1])
        except (OSError, ValueError):
            continue
        counts[(pid, tid)] = (voluntary, involuntary)
    return counts


class processMeter:
    """CPU and wake-ups of a set of processes between two marks. A thread born inside the window counts
    from zero; one that ends inside it counts up to its last sample, so the meter samples now and then."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.base = None
        self.last = {}

    def _switches(self):
        counts = {}
        for pid in self.pids:
            counts.update(task_switches(pid))
        return counts

    def _cpu(self):
        return sum(cpu_seconds(pid) for pid in self.pids)

    def start(self):
        self.base = (time.time(), self._cpu(), self._switches())
        self.last = dict(self.base[2])

    def sample(self):
        self.last.update(self._switches())

    def stop(self):
        self.sample()
        now, cpu = time.time(), self._cpu()
        voluntary = involuntary = 0
        for tid, (v, i) in self.last.items():
            v0, i0 = self.base[2].get(tid, (0, 0))
            voluntary += v - v0
            involuntary += i - i0
        return {"wall": now - self.base[0], "cpu": cpu - self.base[1], "switches": voluntary + involuntary,
                "involuntary": involuntary, "threads": len(self.last)}


def station_config(folder, playlist, codec, servers, multiplier, intro=None):
    encoder, bitrate, _ = CODECS[codec]
    protocol = 3 if codec == "zint" else 1
    lines = [
        "logfile=" + os.path.join(folder, "vandrel.log"),
        "screenlog=0",
        "playlistfile=" + playlist,
        "shuffle=0",
        "calendarfile=" + os.path.join(folder, "calendar.xml"),
        "calendarrewrite=0",
        "configrewrite=0",
        "timemultiplier=%d" % multiplier,
    ]
    for n, server in enumerate(servers, 1):
        lines += ["endpointname_%d=bench-%d" % (n, n), "encoder_%d=%s" % (n, encoder),
                  "bitrate_%d=%d" % (n, bitrate), "samplerate_%d=44100" % n, "channels_%d=2" % n,
                  "serverip_%d=127.0.0.1" % n, "serverport_%d=%d" % (n, server.port),
                  "password_%d=%s" % (n, PASSWORD), "outprotocol_%d=%d" % (n, protocol)]
    if intro:
        # the converter reports its longest hold of the DSP mutex per block
        lines += ["serverintrofile=" + intro, "fileconverterdebug=1", "replaygaintmpdir=" + folder + "/"]
    path = os.path.join(folder, "station.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def converter_hold(folder):
    """The converter's longest DSP-mutex hold per block (microseconds) from the station's log, or None."""
    longest = None
    try:
        for line in open(os.path.join(folder, "vandrel.log"), encoding="utf-8", errors="replace"):
            if "Longest DSP hold per block " in line:
                value = int(line.rsplit("Longest DSP hold per block ", 1)[1].split()[0])
                longest = value if longest is None else max(longest, value)
    except OSError:
        pass
    return longest


def run_station(binary, folder, playlist, codec, count, multiplier, warmup, span, limit, intro=None):
    """Runs one row; returns its measurements."""
    _, bitrate, _ = CODECS[codec]
    nominal = bitrate / 8.0
    servers = []
    station = None
    try:
        for n in range(count):
            servers.append(testServer(os.path.join(folder, "server-%d" % (n + 1)), limit + 30, codec == "zint"))
        conf = station_config(folder, playlist, codec, servers, multiplier, intro if codec == "zint" else None)
        out = open(os.path.join(folder, "vandrel.out"), "w")
        station = subprocess.Popen([binary, conf], cwd=folder, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        out.close()
        started = time.time()
        meter = processMeter([station.pid])
        start_sizes = None
        end_sizes = None
        last_sample = 0.0
        while end_sizes is None:
            if station.poll() is not None:
                raise RuntimeError("vandrel ended early (exit %s); see %s" % (station.returncode, folder))
            if time.time() - started > limit:
                raise RuntimeError("row took longer than %ds; see %s" % (limit, folder))
            time.sleep(0.1)
            sizes = [s.received() for s in servers]
            heard = min(sizes) / nominal
            if start_sizes is None:
                if heard >= warmup:
                    meter.start()
                    start_sizes = sizes
            elif heard - min(start_sizes) / nominal >= span:
                measured = meter.stop()
                end_sizes = sizes
                peak = peak_mib(station.pid)
            elif time.time() - last_sample >= 0.5:
                meter.sample()
                last_sample = time.time()
        stop_process(station, 20.0)
        exit_code = station.returncode
        station = None
    finally:
        if station is not None:
            stop_process(station, 5.0)
        for s in servers:
            s.stop()

    audio = []
    for n, s in enumerate(servers):
        rate = stream_byte_rate(s.stream_path(), AUDIO_CODEC[codec]) or nominal
        audio.append((end_sizes[n] - start_sizes[n]) / rate)
    reconnects = sum(max(0, s.connections() - 1) for s in servers)
    seconds = sum(audio) / len(audio)
    wall = measured["wall"]
    return {
        "audio": seconds,
        "wall": wall,
        "speed": seconds / wall if wall > 0 else 0.0,
        "cpu_hour": measured["cpu"] / seconds * 3600.0,
        "wakeups": measured["switches"] / wall if wall > 0 else 0.0,
        "involuntary": measured["involuntary"] / wall if wall > 0 else 0.0,
        "threads": measured["threads"],
        "peak": peak,
        "reconnects": reconnects,
        "exit": exit_code,
        "converter_hold": converter_hold(folder),
    }


def decode_pcm(files, folder):
    """The playlist's files decoded once to raw 44.1 kHz stereo s16le, in playlist order: the floor's input."""
    path = os.path.join(folder, "playlist.s16le")
    inputs = []
    for f in files:
        inputs += ["-i", f]
    graph = ("".join("[%d:a]" % n for n in range(len(files))) +
             "concat=n=%d:v=0:a=1,aresample=44100,aformat=channel_layouts=stereo[o]" % len(files))
    run_quiet(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"] + inputs +
              ["-filter_complex", graph, "-map", "[o]", "-f", "s16le", "-acodec", "pcm_s16le", "-ar", "44100",
               "-ac", "2", "-y", path])
    return path


def run_floor(floor, pcm, codec, count, warmup, span, folder):
    """count codecFloor processes at once, measured like the station over span wall seconds after warmup;
    they run at air speed, so wall time is audio time."""
    procs = []
    try:
        for n in range(count):
            err = open(os.path.join(folder, "floor-%d.err" % (n + 1)), "w")
            procs.append(subprocess.Popen([floor, codec, pcm, "%.3f" % (warmup + span + 30)],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err))
            err.close()
        meter = processMeter([p.pid for p in procs])
        started = time.time()
        marked = False
        last_sample = 0.0
        while True:
            for p in procs:
                if p.poll() is not None:
                    raise RuntimeError("codecFloor ended early (exit %s); see %s" % (p.returncode, folder))
            time.sleep(0.1)
            now = time.time()
            if not marked and now - started >= warmup:
                meter.start()
                marked = True
            elif marked and now - meter.base[0] >= span:
                measured = meter.stop()
                peak = sum(peak_mib(p.pid) for p in procs)
                break
            elif marked and now - last_sample >= 0.5:
                meter.sample()
                last_sample = now
    finally:
        for p in procs:
            stop_process(p, 5.0)
    wall = measured["wall"]
    return {"audio": wall, "cpu_hour": measured["cpu"] / wall * 3600.0,
            "wakeups": measured["switches"] / wall, "involuntary": measured["involuntary"] / wall, "peak": peak}


def run_ffmpeg(files, count, bitrate, total_seconds, folder):
    """ffmpeg's CPU seconds per hour of audio for the same work."""
    inputs = []
    for f in files:
        inputs += ["-i", f]
    labels = "".join("[o%d]" % n for n in range(count))
    graph = ("".join("[%d:a]" % n for n in range(len(files))) +
             "concat=n=%d:v=0:a=1,aresample=44100:ochl=stereo,asplit=%d%s" % (len(files), count, labels))
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"] + inputs + ["-filter_complex", graph]
    for n in range(count):
        cmd += ["-map", "[o%d]" % n, "-c:a", "libmp3lame", "-b:a", "%dk" % (bitrate // 1000),
                "-compression_level", str(LAME_QUALITY_FOR_DEFAULT), "-f", "mp3", "-y", "/dev/null"]
    errors = os.path.join(folder, "ffmpeg.err")
    with open(errors, "w") as err:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.time() + 600
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.time() > deadline:
            proc.kill()
            pid, status, usage = os.wait4(proc.pid, 0)
            raise RuntimeError("ffmpeg took longer than 600s")
        time.sleep(0.05)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        with open(errors, errors="replace") as f:
            raise RuntimeError("ffmpeg failed: " + f.read().strip()[-500:])
    return (usage.ru_utime + usage.ru_stime) / total_seconds * 3600.0


# ---------------------------------------------------------------------------------------------------------

def parse_rows(text):
    rows = []
    for item in text.split(","):
        codec, _, count = item.strip().partition(":")
        if codec not in CODECS or not count.isdigit() or int(count) < 1:
            raise SystemExit("station_bench: bad row %r (codec:endpoints, codec mp3, aac or zint)" % item)
        rows.append((codec, int(count)))
    return rows


# Targets for the air-speed table: CPU as a multiple of the floor, wake-ups, memory.
TARGET_FIRST_MP3 = 1.35      # one MP3 endpoint against one floor
TARGET_FURTHER_MP3 = 1.2     # each MP3 endpoint after the first against one bare codec
TARGET_SIXTEEN_MP3 = 1.25    # sixteen MP3 endpoints against sixteen floors at once
TARGET_AAC = 1.15            # one HE-AAC endpoint against its floor
WAKEUPS_STATION, WAKEUPS_PER_ENDPOINT = 60.0, 20.0
MEMORY_MB_STATION, MEMORY_MB_PER_ENDPOINT = 12.0, 2.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary", help="the vandrel binary (a release build)")
    ap.add_argument("--floor", help="the codecFloor binary (default: bin/codecFloor beside the vandrel binary)")
    ap.add_argument("--rows", default="mp3:1,mp3:4,mp3:16,aac:1",
                    help="codec:endpoints, comma-separated (default %(default)s)")
    ap.add_argument("--seconds", type=float, default=120.0,
                    help="audio measured per air-speed row, and per floor (default %(default)s)")
    ap.add_argument("--warmup-seconds", type=float, default=10.0,
                    help="audio before the measurement starts (default %(default)s)")
    ap.add_argument("--multiplier", type=int, default=0,
                    help="also run the fast rows at this timemultiplier, for long runs; 0 skips them "
                         "(default %(default)s)")
    ap.add_argument("--audio-seconds", type=float, default=600.0,
                    help="audio measured per fast row (default %(default)s)")
    ap.add_argument("--row-timeout", type=int, default=900, help="wall seconds allowed per run")
    ap.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (logs, recordings)")
    ap.add_argument("--no-ffmpeg", action="store_true", help="skip the ffmpeg comparison of the fast rows")
    args = ap.parse_args()

    binary = os.path.abspath(args.binary)
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(binary), "codecFloor"))
    for exe in (binary, floor):
        if not os.access(exe, os.X_OK):
            raise SystemExit("station_bench: %s is not an executable (build the vandrel and codecFloor "
                             "targets with -DVANDREL_BENCH=ON)" % exe)
    if (args.multiplier < 0 or args.seconds < 10 or args.warmup_seconds < 0 or
            (args.multiplier and args.audio_seconds < 10)):
        raise SystemExit("station_bench: bad multiplier or span")
    rows = parse_rows(args.rows)
    if args.keep:
        work = os.path.abspath(args.keep)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="station-bench-")

    realtime, fast, floors = [], [], {}
    load_before = os.getloadavg()
    try:
        length = max(args.seconds + args.warmup_seconds + 30, args.audio_seconds if args.multiplier else 0)
        log("generating %d s of audio in %s" % (length, work))
        files, playlist = make_playlist(work, length)
        pcm = decode_pcm(files, work)
        for codec, count in rows:
            label = "%s x%d" % (CODECS[codec][2], count)
            log("%s: vandrel at timemultiplier 1" % label)
            r = run_station(binary, fresh(work, "%s-%d-realtime" % (codec, count)), playlist, codec, count, 1,
                            args.warmup_seconds, args.seconds, args.row_timeout, files[2])
            log("%s: %d codec floor%s at air speed" % (label, count, "s" if count > 1 else ""))
            floors[(codec, count)] = run_floor(floor, pcm, AUDIO_CODEC[codec], count, args.warmup_seconds,
                                               args.seconds, fresh(work, "%s-%d-floor" % (codec, count)))
            realtime.append((codec, count, label, r))
        if args.multiplier:
            for codec, count in rows:
                label = "%s x%d" % (CODECS[codec][2], count)
                log("%s: vandrel at timemultiplier %d" % (label, args.multiplier))
                r = run_station(binary, fresh(work, "%s-%d" % (codec, count)), playlist, codec, count,
                                args.multiplier, args.warmup_seconds, args.audio_seconds, args.row_timeout)
                if codec == "mp3" and not args.no_ffmpeg:
                    log("%s: ffmpeg" % label)
                    r["ff_hour"] = run_ffmpeg(files, count, CODECS[codec][1], length,
                                              fresh(work, "%s-%d-ffmpeg" % (codec, count)))
                fast.append((label, r))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print_realtime(realtime, floors, args, load_before, os.getloadavg())
    if fast:
        print()
        print_fast(fast, args)


def fresh(work, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def notes_of(r, tag):
    notes = []
    if r["reconnects"]:
        notes.append("%s%d reconnects" % (tag, r["reconnects"]))
    if r["exit"] != 0:
        notes.append("%sexit %d" % (tag, r["exit"]))
    return notes


def print_columns(head, lines):
    widths = [max(len(str(x[i])) for x in [head] + lines) for i in range(len(head))]
    for row in [head] + lines:
        print("  ".join(str(v).ljust(w) if i == 0 or i == len(head) - 1 else str(v).rjust(w)
                        for i, (v, w) in enumerate(zip(row, widths))).rstrip())


def targets_of(realtime, floors):
    """(text, measured, limit) per target that the rows measured allow."""
    by_row = {(codec, count): r for codec, count, _, r in realtime}
    out = []
    mp3_one, mp3_floor = by_row.get(("mp3", 1)), floors.get(("mp3", 1))
    if mp3_one:
        out.append(("MP3 x1 within %.2fx its floor" % TARGET_FIRST_MP3,
                    mp3_one["cpu_hour"] / mp3_floor["cpu_hour"], TARGET_FIRST_MP3, "x"))
    for codec, count, label, r in realtime:
        if codec == "mp3" and count > 1 and mp3_one:
            further = (r["cpu_hour"] - mp3_one["cpu_hour"]) / (count - 1)
            out.append(("each MP3 endpoint after the first (from x%d) within %.2fx the bare codec"
                        % (count, TARGET_FURTHER_MP3), further / mp3_floor["cpu_hour"], TARGET_FURTHER_MP3, "x"))
    if ("mp3", 16) in by_row:
        out.append(("MP3 x16 within %.2fx of sixteen floors at once" % TARGET_SIXTEEN_MP3,
                    by_row[("mp3", 16)]["cpu_hour"] / floors[("mp3", 16)]["cpu_hour"], TARGET_SIXTEEN_MP3, "x"))
    if ("aac", 1) in by_row:
        out.append(("HE-AAC x1 within %.2fx its floor" % TARGET_AAC,
                    by_row[("aac", 1)]["cpu_hour"] / floors[("aac", 1)]["cpu_hour"], TARGET_AAC, "x"))
    for codec, count, label, r in realtime:
        limit = WAKEUPS_STATION + WAKEUPS_PER_ENDPOINT * count
        out.append(("%s wake-ups/s <= %.0f + %.0f per endpoint" % (label, WAKEUPS_STATION, WAKEUPS_PER_ENDPOINT),
                    r["wakeups"], limit, "/s"))
    for codec, count, label, r in realtime:
        limit = MEMORY_MB_STATION + MEMORY_MB_PER_ENDPOINT * count
        out.append(("%s peak memory <= %.0f MiB + %.0f per endpoint"
                    % (label, MEMORY_MB_STATION, MEMORY_MB_PER_ENDPOINT), r["peak"], limit, " MiB"))
    return out


def print_realtime(realtime, floors, args, load_before, load_after):
    head = ("row", "audio s", "CPU s/h", "core %", "wake-ups/s", "invol./s", "threads", "peak MiB",
            "floor s/h", "floor wake-ups/s", "invol./s", "x floor", "notes")
    lines = []
    for codec, count, label, r in realtime:
        f = floors[(codec, count)]
        lines.append((label, "%.0f" % r["audio"], "%.1f" % r["cpu_hour"], "%.2f" % (r["cpu_hour"] / 36.0),
                      "%.0f" % r["wakeups"], "%.0f" % r["involuntary"], "%d" % r["threads"], "%.1f" % r["peak"],
                      "%.1f" % f["cpu_hour"], "%.0f" % f["wakeups"], "%.0f" % f["involuntary"],
                      "%.2f" % (r["cpu_hour"] / f["cpu_hour"]), ", ".join(notes_of(r, ""))))
    print("vandrel station at air speed (timemultiplier 1): %.0f s of audio per row after %.0f s warm-up;"
          % (args.seconds, args.warmup_seconds))
    print("binary: %s" % os.path.abspath(args.binary))
    print("floor = codecFloor, the bare codec fed the same PCM at air speed in 333 ms pieces, one per endpoint")
    print("at once, measured over the same span; it leaves out decoding, which the station does too.")
    print("CPU s/h = utime+stime per hour of audio; core % = the same as a share of one core; wake-ups/s =")
    print("voluntary + involuntary context switches of every thread over the window, invol./s the involuntary")
    print("part (preemptions, which grow with the machine's load); threads = threads seen in the window;")
    print("peak = VmHWM of the vandrel process (MiB); floor wake-ups are summed over its processes.")
    print("load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after; %d CPUs"
          % (load_before + load_after + (os.cpu_count(),)))
    print_columns(head, lines)
    print()
    print("targets:")
    for text, measured, limit, unit in targets_of(realtime, floors):
        shown = ("%.2f%s" if unit == "x" else "%.1f%s") % (measured, unit)
        bound = ("%.2f%s" if unit == "x" else "%.0f%s") % (limit, unit)
        print("  %-74s %10s  (limit %s)  %s" % (text, shown, bound, "met" if measured <= limit else "MISSED"))
    print_framed_comparison(realtime)


def print_framed_comparison(realtime):
    """Framed 2.1 against version 1 for every endpoint count that ran both."""
    by_row = {(codec, count): r for codec, count, _, r in realtime}
    counts = sorted(count for codec, count in by_row if codec == "zint" and ("mp3", count) in by_row)
    if not counts:
        return
    print()
    print("framed 2.1 against version 1 (MP3 128k, CPU seconds per hour of audio):")
    for count in counts:
        framed, plain = by_row[("zint", count)], by_row[("mp3", count)]
        hold = framed.get("converter_hold")
        print("  x%d: framed 2.1 %.1f s/h, version 1 %.1f s/h, ratio %.2f; converter's longest DSP-mutex hold "
              "per block %s" % (count, framed["cpu_hour"], plain["cpu_hour"], framed["cpu_hour"] / plain["cpu_hour"],
                                "%d us" % hold if hold is not None else "not logged"))


def print_fast(results, args):
    head = ("row", "audio s", "wall s", "speed", "CPU s/h", "core %", "wake-ups/s", "peak MiB",
            "ffmpeg s/h", "ratio", "notes")
    lines = []
    for label, r in results:
        ff = r.get("ff_hour")
        lines.append((label, "%.0f" % r["audio"], "%.1f" % r["wall"], "%.1fx" % r["speed"],
                      "%.1f" % r["cpu_hour"], "%.2f" % (r["cpu_hour"] / 36.0), "%.0f" % r["wakeups"],
                      "%.1f" % r["peak"], "%.1f" % ff if ff else "-", "%.2f" % (r["cpu_hour"] / ff) if ff else "-",
                      ", ".join(notes_of(r, ""))))
    print("vandrel station sped up: timemultiplier %d, %.0f s of audio per row after %.0f s warm-up;"
          % (args.multiplier, args.audio_seconds, args.warmup_seconds))
    print("ratio = vandrel / ffmpeg (decode once, resample, N LAME encoders at quality %d)"
          % LAME_QUALITY_FOR_DEFAULT)
    print_columns(head, lines)


if __name__ == "__main__":
    main()
