"""End-to-end cases of the decode thread on the real vandrel binary: playlists of files that give no audio,
a folder that goes away, files that would block or never end, no encoder to set the pace, MP3 lengths,
files that end in gigabytes of zeros.
Usage: decode_cases.py CASE   (one ctest test per case)"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (Server, Station, check, endpoint_lines, make_track, must, run_case,  # noqa: E402
                     tone_start, wait_until, write_playlist)
from station import tones as tones_of  # noqa: E402

SHUTDOWN_LIMIT = 5 + 3  # shutdownTimeout, and a little for a loaded machine
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def cpu_share(station, seconds):
    """Share of one processor the station used over a window of that many seconds."""
    before, at = cpu_seconds(station.proc.pid), time.time()
    time.sleep(seconds)
    return (cpu_seconds(station.proc.pid) - before) / (time.time() - at)


def stop_in_time(station):
    at = time.time()
    station.stop()
    took = time.time() - at
    check(took <= SHUTDOWN_LIMIT, "SIGTERM took %.1f s to end the station" % took)


def decode_lines(station):
    return [r for r in station.log() if r[2].startswith("[DECODE]")]


def opened(station):
    return [r for r in station.log() if r[2].startswith("[DECODE] Next file is ")]


def case_unfed(folder):
    """With no encoder left (the only endpoint fails at set-up) the playlist still keeps real time."""
    playlist = write_playlist(folder, [make_track(folder, "wav", "one", 1, 500),
                                       make_track(folder, "wav", "two", 1, 900)])
    server = Server(folder, "server")
    lines = endpoint_lines(1, "aacp", 64000, server.port).replace("samplerate_1=44100", "samplerate_1=8000")
    station = Station(folder, playlist, [lines])
    try:
        check(wait_until(lambda: opened(station), 30), "no file was opened")
        window = 6.0
        first = len(opened(station))
        share = cpu_share(station, window)
        tracks = len(opened(station)) - first
        check(station.running(), "vandrel ended early")
    finally:
        stop_in_time(station)
        server.stop()
    print("%.0f%% of a processor, %d tracks of 1 s in %.0f s" % (share * 100, tracks, window))
    check(tracks <= window + 2, "%d tracks of 1 s in %.0f s" % (tracks, window))
    check(share < 0.3, "%.0f%% of a processor with nothing to encode" % (share * 100))


def case_badfiles(folder):
    """A list of only files that give no audio is tried ever more slowly, not in a busy loop."""
    empty = folder.file("empty.mp3")
    open(empty, "w").close()
    os.mkdir(folder.file("folder.flac"))
    playlist = write_playlist(folder, [empty, folder.file("folder.flac"), folder.file("missing.wav")])
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: opened(station), 30), "no file was opened")
        share = cpu_share(station, 12.0)
        check(station.running(), "vandrel ended early")
    finally:
        stop_in_time(station)
        server.stop()
    lines = decode_lines(station)
    tries = len(opened(station))
    print("%.0f%% of a processor, %d tries, %d decode lines" % (share * 100, tries, len(lines)))
    check(share < 0.3, "%.0f%% of a processor for a list of bad files" % (share * 100))
    # ten tries at once, then waits of 1, 2, 4, 8 s: well under twenty tries in the window
    check(tries <= 20, "%d tries of bad files" % tries)
    check(len(lines) <= 80, "%d decode lines for a list of bad files" % len(lines))
    check(any("folder.flac is not a regular file, skipped" in r[2] for r in lines), "no line names the folder")
    check(any("empty.mp3 gave no audio, skipped" in r[2] for r in lines), "no line names the empty file")
    check(not any("9223372036854775807" in r[2] for r in lines), "a folder was given a length")


def case_commands(folder):
    """A list of only failing commands does not end the station; SIGTERM does, with status 0."""
    playlist = write_playlist(folder, ["#!false"])
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: any("false" in r[2] for r in decode_lines(station)), 30),
              "the failing command was never reported")
        time.sleep(8)
        check(station.running(), "vandrel ended after a list of failing commands")
    finally:
        stop_in_time(station)
        server.stop()
    check(not station.log_matching("bailing out"), "the station bailed out")


def case_vanish(folder):
    """The music folder gone for 2 s does not end the station; the files play again once it is back."""
    music = folder.file("music")
    os.mkdir(music)
    tracks = [make_track(folder, "wav", "music/a%d" % i, 1, 500 + 100 * i) for i in range(3)]
    playlist = write_playlist(folder, tracks)
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: station.log_matching("[DECODE] a1.wav::"), 40), "the music never played")
        os.rename(music, folder.file("away"))
        gone = time.time()
        check(wait_until(lambda: station.log_matching("Error opening"), 20), "the outage was not noticed")
        time.sleep(max(0.0, 2.0 - (time.time() - gone)))
        check(station.running(), "vandrel ended during the outage")
        os.rename(folder.file("away"), music)

        def played_after_the_outage():
            rows = station.log()
            last_error = max(i for i, r in enumerate(rows) if "Error opening" in r[2])
            return any(re.match(r"\[DECODE\] a\d\.wav::", r[2]) for r in rows[last_error:])
        played_again = wait_until(played_after_the_outage, 40)
        check(station.running(), "vandrel ended during the outage")
        check(played_again, "the music did not play again after the folder came back")
    finally:
        stop_in_time(station)
        server.stop()
    check(not station.log_matching("bailing out"), "the station bailed out")


def case_blocking(folder):
    """A FIFO and /dev/zero named x.flac in the list are skipped; the other files play; SIGTERM works."""
    good = [make_track(folder, "wav", "good%d" % i, 1, 500 + 200 * i) for i in range(2)]
    fifo = folder.file("pipe.mp3")
    os.mkfifo(fifo)
    zero = folder.file("x.flac")
    os.symlink("/dev/zero", zero)
    playlist = write_playlist(folder, [good[0], fifo, zero, good[1]])
    server = Server(folder, "server")
    # no look-ahead: the upcoming-songs list reads the files named in it, which is not the decoder's part
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)], "nextlookahead=0\n")
    try:
        rounds = lambda: len(station.log_matching("[DECODE] good1.wav::"))  # noqa: E731
        check(wait_until(lambda: rounds() >= 2, 40), "the files after the FIFO and /dev/zero did not play twice")
        check(station.running(), "vandrel ended early")
        stream = server.path("stream.bin")
        size = os.path.getsize(stream) if os.path.exists(stream) else 0
        time.sleep(3)
        check(os.path.exists(stream) and os.path.getsize(stream) > size, "the stream stopped")
    finally:
        stop_in_time(station)
        server.stop()
    lines = decode_lines(station)
    check(any("pipe.mp3 is not a regular file, skipped" in r[2] for r in lines), "no line names the FIFO")
    check(any("x.flac is not a regular file, skipped" in r[2] for r in lines), "no line names /dev/zero")


def case_mp3length(folder):
    """An ffmpeg-made 128 kbit/s MP3 (whose first frame is an Info frame) is logged with its true length."""
    seconds = 30.04
    wav = folder.file("tone.wav")
    must(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", "440", "vol", "0.5"])
    mp3 = folder.file("Tone A.mp3")
    # ffmpeg's own choice of rate, 128 kbit/s, writes the Info frame at 64 kbit/s
    must(["ffmpeg", "-v", "error", "-i", wav, "-codec:a", "libmp3lame", mp3])
    rate = must(["ffprobe", "-v", "error", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", mp3]).decode().strip()
    check(rate == "128000", "the fixture is %s bit/s" % rate)
    playlist = write_playlist(folder, [mp3])
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: station.log_matching("[DECODE] Tone A.mp3::"), 30), "the file was not opened")
    finally:
        stop_in_time(station)
        server.stop()
    line = station.log_matching("[DECODE] Tone A.mp3::")[0][2]
    size, logged = line.split("::")[1:3]
    print(line)
    check(int(size) > 0, "no audio bytes in " + line)
    check(abs(float(logged) - seconds) <= 0.1, "logged %s s for a %.2f s file" % (logged, seconds))


def case_replaygain(folder):
    """With calculatereplaygain on, each queued file gets its gain tag before it plays, the decode thread
    begins only once the second file is done (replaygainrunahead 2), and no temporary is left."""
    tracks = [make_track(folder, kind, "rg" + kind, 3, tone) for kind, tone in (("flac", 440), ("ogg", 550),
                                                                                  ("mp3", 660))]
    work = folder.file("work")
    os.mkdir(work)
    playlist = write_playlist(folder, tracks)
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)],
                      "calculatereplaygain=1\nrgcalcdebug=1\nreplaygaintmpdir=%s/\n" % work)
    try:
        check(wait_until(lambda: len(station.log_matching("[RGCALC] Done")) >= 3, 60), "not every file was measured")
        check(wait_until(lambda: station.log_matching("[DECODE] Begin decoding"), 30), "decoding never began")
    finally:
        stop_in_time(station)
        server.stop()
    texts = [r[2] for r in station.log()]
    done = [i for i, t in enumerate(texts) if t.startswith("[RGCALC] Done")]
    begin = texts.index("[DECODE] Begin decoding")
    check(begin > done[1], "decoding began before the second file was done")
    for path in tracks:
        tags = must(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "default=nw=1",
                     path]).decode()
        check(re.search(r"(?i)replaygain_track_gain=-?[0-9.]+ db", tags), "no gain in %s:\n%s" % (path, tags))
    check(os.listdir(work) == [], "left in the work folder: %s" % os.listdir(work))
    leftovers = [n for n in os.listdir(folder.path) if n.startswith(".rg")]
    check(leftovers == [], "temporaries beside the files: %s" % leftovers)


def case_zerotails(folder):
    """MP3, FLAC and Ogg files that end in 5 GB of zeros (sparse) play their audio and the next file
    follows at once: one warning each, no gap in what the server receives."""
    tones = (("mp3", 440), ("flac", 550), ("ogg", 660))
    tracks = []
    for kind, tone in tones:
        path = make_track(folder, kind, "tail" + kind, 3, tone)
        os.truncate(path, os.path.getsize(path) + (5 << 30))
        tracks.append(path)
    tracks.append(make_track(folder, "wav", "after", 3, 880))
    playlist = write_playlist(folder, tracks)
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: station.log_matching("after.wav"), 40), "the file after the tails never opened")
        stream = server.path("stream.bin")
        check(wait_until(lambda: os.path.exists(stream) and os.path.getsize(stream) >= 14 * 16000, 60),
              "the server did not receive the four files' audio")
    finally:
        stop_in_time(station)
        server.stop()
    rows = station.log()
    # the first round of the list; the decoder runs ahead of real time while the output ring fills
    opened_at = [next(i for i, r in enumerate(rows) if "Next file is " + p in r[2]) for p in tracks]
    took = rows[opened_at[-1]][0] - rows[opened_at[0]][0]
    print("the three files took %.0f s to decode" % took)
    check(took <= 9 + 3, "the three 3 s files took %.0f s" % took)
    skipped = [r[2] for r in rows[opened_at[0]:opened_at[-1]] if r[1] == "W" and "the rest of the file is skipped" in r[2]]
    check(len(skipped) == 3, "%d skip warnings in one round: %s" % (len(skipped), skipped))
    arrivals = server.arrivals()
    gaps = [b[3] - a[3] for a, b in zip(arrivals, arrivals[1:])]
    print("longest pause between arrivals %.2f s" % max(gaps))
    check(max(gaps) <= 2.0, "the server received nothing for %.1f s" % max(gaps))
    freqs = tones_of(server.path("stream.bin"))
    at = [tone_start(freqs, tone) for tone in (440, 550, 660, 880)]
    check(None not in at, "tones found at %s" % at)
    for (kind, _), start, following in zip(tones, at, at[1:]):
        check(following - start <= 3 + 0.5, "the %s file's tone lasted %.2f s in the stream" % (kind, following - start))


def case_tagreads(folder):
    """Each file's tags are read at most once per play, for the upcoming-songs block and the decoder
    together: an MP3's tag header line is logged at most once for each file opened (and the few read
    ahead), not once per entry of the block and again by the decoder."""
    tracks = [make_track(folder, "mp3", "song%d" % i, 2, 400 + 100 * i, artist="Artist", title="Song %d" % i)
              for i in range(4)]
    playlist = write_playlist(folder, tracks)
    server = Server(folder, "server")
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: len(opened(station)) >= 10, 60), "fewer than ten files were opened")
    finally:
        stop_in_time(station)
        server.stop()
    rows = station.log()
    plays = len(opened(station))
    reads = len([r for r in rows if r[2].startswith("[ID3V2] Version")])
    print("%d tag header lines for %d files opened" % (reads, plays))
    # nextlookahead (3) and the soon entry may be read ahead of the last opening
    check(reads <= plays + 4, "%d tag header lines for %d files opened" % (reads, plays))
    check(reads >= len(tracks), "%d tag header lines for %d files" % (reads, len(tracks)))


def peak_rss_kib(folder, name, path):
    """The station's peak resident size while one file plays in a list of its own."""
    server = Server(folder, name + "-server")
    station = Station(folder, write_playlist(folder, [path]), [endpoint_lines(1, "mp3", 128000, server.port)])
    try:
        check(wait_until(lambda: len(station.log_matching(os.path.basename(path) + "::")) >= 2, 60),
              "%s did not play twice" % path)
        with open("/proc/%d/status" % station.proc.pid) as f:
            peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    finally:
        stop_in_time(station)
        server.stop()
    return peak


def case_bigcover(folder):
    """An MP3 with an 8 MB cover picture costs at most about twice the picture over the same MP3
    without it: the picture is read once for the upcoming-songs block and the decoder together."""
    plain = make_track(folder, "mp3", "plain", 4, 440)
    picture = os.urandom(8 << 20)
    body = b"\x00image/jpeg\x00\x03front\x00" + picture
    frame = b"APIC" + len(body).to_bytes(4, "big") + b"\x00\x00" + body
    n = len(frame)
    syncsafe = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
    covered = folder.file("covered.mp3")
    with open(covered, "wb") as f, open(plain, "rb") as audio:
        f.write(b"ID3\x03\x00\x00" + syncsafe + frame + audio.read())
    without = peak_rss_kib(folder, "plain", plain)
    with_cover = peak_rss_kib(folder, "covered", covered)
    cost = (with_cover - without) * 1024.0 / len(picture)
    print("peak RSS %d KiB without the picture, %d KiB with it: %.2f times the picture" % (without, with_cover, cost))
    # the picture's base64 text is a third larger than the picture, and its bytes are held while it
    # is made: 2 in a release build; a sanitised build keeps freed blocks a while, hence the margin.
    # Each further reading of the tags adds more than 2.
    check(cost <= 4.0, "the 8 MB picture costs %.2f times its size" % cost)


CASES = {
    "unfed": case_unfed,
    "badfiles": case_badfiles,
    "commands": case_commands,
    "vanish": case_vanish,
    "blocking": case_blocking,
    "mp3length": case_mp3length,
    "replaygain": case_replaygain,
    "zerotails": case_zerotails,
    "tagreads": case_tagreads,
    "bigcover": case_bigcover,
}


if __name__ == "__main__":
    sys.exit(run_case(CASES, "decode_cases.py"))
