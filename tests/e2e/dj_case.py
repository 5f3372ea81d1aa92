"""The DJ title page on djport of the running station: with nobody on air an update is refused with the
not-found answer and a warning, and the station goes on playing."""
import socket

from station import Server, Station, check, endpoint_lines, free_port, make_track, must, wait_until, write_playlist


def accepts(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def title_page(folder):
    playlist = write_playlist(folder, [make_track(folder, "wav", "tone", 6, 500)])
    server = Server(folder, "mp3")
    djport = free_port()
    station = Station(folder, playlist, [endpoint_lines(1, "mp3", 128000, server.port)], "djport=%d\n" % djport)
    try:
        check(wait_until(lambda: accepts(djport) or not station.running(), 60) and station.running(),
              "nothing answers on djport %d" % djport)
        # the request as a version-1 source client sends it
        answer = must(["curl", "-s", "-i", "--max-time", "20",
                       "http://127.0.0.1:%d/admin.cgi?pass=alice%%3Apw&mode=updinfo&song=A%%20B&url=x" % djport])
        status = answer.split(b"\r\n", 1)[0].decode("latin-1")
        check(status.startswith("HTTP/1.0 404 "), "answer to a title update with nobody on air: %r" % status)
        check(wait_until(lambda: station.log_matching("[TITLEUPDATE] No DJ connected"), 10),
              "no warning that no DJ is connected")
        check(station.running(), "vandrel ended after the title update")
    finally:
        station.stop()
        server.stop()
    warned = [r for r in station.log_matching("[TITLEUPDATE] No DJ connected") if r[1] == "W"]
    check(len(warned) == 1, "warnings: %s" % warned)
    # a refused request costs one line: its title is logged only once the login passed
    check(len(station.log_matching("[TITLEUPDATE]")) == 1, "title page lines: %s" % station.log_matching("[TITLEUPDATE]"))


CASES = {"djtitle": title_page}
