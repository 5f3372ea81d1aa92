#!/usr/bin/python3
"""Station benchmark: the CPU time and peak memory of the real vandrel process per hour of audio.

Each row runs the given vandrel binary on one playlist of four generated files, with N endpoints and one
local test server per endpoint, sped up through `timemultiplier`: the senders' byte credit runs that many
times faster, and decoder and encoders follow as fast as the senders take audio. Only the vandrel process is
measured (utime + stime from /proc/PID/stat between a warm-up mark and the end mark, VmHWM at the end), and
the audio between the two marks is what the servers received, timed by the frames of the recorded stream.
For MP3 rows the same four files go once through ffmpeg (concat, aresample, asplit into N LAME encoders at
the same bit rate and LAME quality) and the table shows vandrel's CPU against ffmpeg's.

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
PYTHON = "/usr/bin/python3"
PASSWORD = "bench-source"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# The LAME quality that the MP3 layer uses for mp3quality 0 (platform/mp3enc/mp3senc.cpp, codecQuality).
LAME_QUALITY_FOR_DEFAULT = 5

CODECS = {
    # name: (config encoder, bit rate, label)
    "mp3": ("mp3", 128000, "MP3 128k"),
    "aac": ("aacp", 64000, "HE-AAC 64k"),
}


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
    def __init__(self, folder, budget):
        self.record = folder
        self.proc = subprocess.Popen([PYTHON, SERVER, "--password", PASSWORD, "--record", folder,
                                      "--duration", str(int(budget))],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = self._ready(10.0)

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
        parts = line.decode().split()
        if len(parts) != 2 or parts[0] != "READY":
            self.stop()
            raise RuntimeError("test server did not start")
        return int(parts[1])

    def received(self):
        try:
            return os.path.getsize(os.path.join(self.record, "stream.bin"))
        except OSError:
            return 0

    def connections(self):
        try:
            with open(os.path.join(self.record, "connections.tsv")) as f:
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


def station_config(folder, playlist, codec, servers, multiplier):
    encoder, bitrate, _ = CODECS[codec]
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
                  "password_%d=%s" % (n, PASSWORD), "outprotocol_%d=1" % n]
    path = os.path.join(folder, "station.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def run_station(binary, folder, playlist, codec, count, multiplier, warmup, span, limit):
    """Runs one row; returns its measurements."""
    _, bitrate, _ = CODECS[codec]
    nominal = bitrate / 8.0
    servers = []
    station = None
    try:
        for n in range(count):
            servers.append(testServer(os.path.join(folder, "server-%d" % (n + 1)), limit + 30))
        conf = station_config(folder, playlist, codec, servers, multiplier)
        out = open(os.path.join(folder, "vandrel.out"), "w")
        station = subprocess.Popen([binary, conf], cwd=folder, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        out.close()
        started = time.time()
        start_mark = None
        end_mark = None
        while end_mark is None:
            if station.poll() is not None:
                raise RuntimeError("vandrel ended early (exit %s); see %s" % (station.returncode, folder))
            if time.time() - started > limit:
                raise RuntimeError("row took longer than %ds; see %s" % (limit, folder))
            time.sleep(0.1)
            sizes = [s.received() for s in servers]
            heard = min(sizes) / nominal
            if start_mark is None:
                if heard >= warmup:
                    start_mark = (time.time(), cpu_seconds(station.pid), sizes)
            elif heard - min(start_mark[2]) / nominal >= span:
                end_mark = (time.time(), cpu_seconds(station.pid), sizes)
                peak = peak_mib(station.pid)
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
        rate = stream_byte_rate(os.path.join(s.record, "stream.bin"), codec) or nominal
        audio.append((end_mark[2][n] - start_mark[2][n]) / rate)
    reconnects = sum(max(0, s.connections() - 1) for s in servers)
    seconds = sum(audio) / len(audio)
    wall = end_mark[0] - start_mark[0]
    return {
        "audio": seconds,
        "wall": wall,
        "speed": seconds / wall if wall > 0 else 0.0,
        "cpu_hour": (end_mark[1] - start_mark[1]) / seconds * 3600.0,
        "peak": peak,
        "reconnects": reconnects,
        "exit": exit_code,
    }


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
            raise SystemExit("station_bench: bad row %r (codec:endpoints, codec mp3 or aac)" % item)
        rows.append((codec, int(count)))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary", help="the vandrel binary (a release build)")
    ap.add_argument("--rows", default="mp3:1,mp3:4,mp3:16,aac:1",
                    help="codec:endpoints, comma-separated (default %(default)s)")
    ap.add_argument("--audio-seconds", type=float, default=600.0,
                    help="audio measured per row, also the length of the playlist (default %(default)s)")
    ap.add_argument("--warmup-seconds", type=float, default=20.0,
                    help="audio received before the measurement starts (default %(default)s)")
    ap.add_argument("--multiplier", type=int, default=8,
                    help="timemultiplier of the fast run (default %(default)s)")
    ap.add_argument("--realtime-seconds", type=float, default=60.0,
                    help="audio of the same row at timemultiplier 1 as a check; 0 skips it (default %(default)s)")
    ap.add_argument("--row-timeout", type=int, default=900, help="wall seconds allowed per run")
    ap.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (logs, recordings)")
    ap.add_argument("--no-ffmpeg", action="store_true", help="skip the ffmpeg comparison")
    args = ap.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        raise SystemExit("station_bench: %s is not an executable" % binary)
    if args.multiplier < 1 or args.audio_seconds < 10 or args.warmup_seconds < 0 or args.realtime_seconds < 0:
        raise SystemExit("station_bench: bad multiplier or span")
    rows = parse_rows(args.rows)
    if args.keep:
        work = os.path.abspath(args.keep)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="station-bench-")

    results = []
    try:
        log("generating %d s of audio in %s" % (args.audio_seconds, work))
        files, playlist = make_playlist(work, args.audio_seconds)
        for codec, count in rows:
            label = "%s x%d" % (CODECS[codec][2], count)
            log("%s: vandrel at timemultiplier %d" % (label, args.multiplier))
            r = run_station(binary, fresh(work, "%s-%d" % (codec, count)), playlist, codec, count,
                            args.multiplier, args.warmup_seconds, args.audio_seconds, args.row_timeout)
            if args.realtime_seconds > 0:
                log("%s: vandrel at timemultiplier 1" % label)
                r["realtime"] = run_station(binary, fresh(work, "%s-%d-realtime" % (codec, count)), playlist,
                                            codec, count, 1, min(args.warmup_seconds, 5.0),
                                            args.realtime_seconds, args.row_timeout)
            if codec == "mp3" and not args.no_ffmpeg:
                log("%s: ffmpeg" % label)
                r["ff_hour"] = run_ffmpeg(files, count, CODECS[codec][1], args.audio_seconds,
                                          fresh(work, "%s-%d-ffmpeg" % (codec, count)))
            results.append((label, r))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print_table(results, args)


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


def print_table(results, args):
    head = ("row", "audio s", "wall s", "speed", "CPU s/h", "core %", "peak MiB",
            "1x CPU s/h", "1x core %", "ffmpeg s/h", "ratio", "1x ratio", "notes")
    lines = []
    for label, r in results:
        rt = r.get("realtime")
        ff = r.get("ff_hour")
        notes = notes_of(r, "") + (notes_of(rt, "1x: ") if rt else [])
        lines.append((label, "%.0f" % r["audio"], "%.1f" % r["wall"], "%.1fx" % r["speed"],
                      "%.1f" % r["cpu_hour"], "%.2f" % (r["cpu_hour"] / 36.0), "%.1f" % r["peak"],
                      "%.1f" % rt["cpu_hour"] if rt else "-", "%.2f" % (rt["cpu_hour"] / 36.0) if rt else "-",
                      "%.1f" % ff if ff else "-", "%.2f" % (r["cpu_hour"] / ff) if ff else "-",
                      "%.2f" % (rt["cpu_hour"] / ff) if ff and rt else "-", ", ".join(notes)))
    widths = [max(len(str(x[i])) for x in [head] + lines) for i in range(len(head))]
    print("vandrel station benchmark: timemultiplier %d, %.0f s of audio per row after %.0f s warm-up;"
          % (args.multiplier, args.audio_seconds, args.warmup_seconds))
    if args.realtime_seconds > 0:
        print("1x columns: the same row at timemultiplier 1 over %.0f s of audio" % args.realtime_seconds)
    print("CPU s/h = vandrel utime+stime per hour of audio; core % = CPU s/h as a share of one core;")
    print("ratio = vandrel / ffmpeg (decode once, resample, N LAME encoders at quality %d)"
          % LAME_QUALITY_FOR_DEFAULT)
    for row in [head] + lines:
        print("  ".join(str(v).ljust(w) if i == 0 or i == len(head) - 1 else str(v).rjust(w)
                        for i, (v, w) in enumerate(zip(row, widths))).rstrip())


if __name__ == "__main__":
    main()
