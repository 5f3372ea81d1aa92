"""End-to-end case of sound capture: the station's own main linked with a capture device that plays a raw
PCM file at real time (tests/e2e/capture/toneFileDevice.cpp), against the version-1 test server.
Usage: capture_case.py capture"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import (Server, Station, check, check_decodes, endpoint_lines, make_track, must, near,  # noqa: E402
                     probe, run_case, tones, wait_until, write_playlist)

BIN = os.environ.get("VANDREL_TONE_CAPTURE_BIN", "vandrel_tone_capture")
CAPTURED_TONE, PLAYLIST_TONE = 1000, 500


def case_capture(folder):
    """capture=1: the sound input is the live source from the start, titled "Live"; the playlist stays off air."""
    raw = folder.file("input.raw")
    must(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw", raw,
          "synth", "2", "sine", str(CAPTURED_TONE), "vol", "0.5"])
    playlist = write_playlist(folder, [make_track(folder, "wav", "playlist", 4, PLAYLIST_TONE)])
    server = Server(folder, "mp3")
    extra = "capture=1\ncapturedevice=%s\ncapturesamplerate=44100\ncapturechannels=2\n" % raw
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)], extra, binary=BIN)
    try:
        check(wait_until(lambda: any(s == "Live" for _, s in server.titles()), 40), "no title \"Live\" arrived")
        check(wait_until(lambda: os.path.exists(server.path("stream.bin"))
                         and os.path.getsize(server.path("stream.bin")) > 12 * 16000, 60),
              "less than 12 s of audio arrived")
        check(station.running(), "vandrel ended early")
    finally:
        station.stop()
        server.stop()
    check(station.log_matching("[captureUnix] Opening audio device " + raw), "the device was not opened")
    check(not station.log_matching("Processing delay"), "captured audio was lost")
    titles = [s for _, s in server.titles()]
    check(titles and all(s == "Live" for s in titles), "titles %s" % titles[:5])

    stream = server.path("stream.bin")
    info = probe(stream)
    check(info["codec_name"] == "mp3" and info["sample_rate"] == "44100" and info["channels"] == 2,
          "%s %s Hz %s channels" % (info["codec_name"], info["sample_rate"], info["channels"]))
    check_decodes(stream, folder, "mp3")
    freqs = [f for f in tones(stream) if f > 0]
    check(len(freqs) > 200, "only %d loud windows in the recording" % len(freqs))
    captured = sum(1 for f in freqs if near(f, CAPTURED_TONE))
    check(captured >= 0.95 * len(freqs), "%d of %d windows hold the captured tone" % (captured, len(freqs)))
    check(not any(near(f, PLAYLIST_TONE) for f in freqs), "the playlist reached the air")


if __name__ == "__main__":
    sys.exit(run_case({"capture": case_capture}, __file__))
