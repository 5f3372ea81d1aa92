"""Debian's icecast2 as an origin server for the relay's tests and benchmark: on 127.0.0.1 and a free port,
run as nobody (it refuses root) from a config written into a folder of its own, fed by ffmpeg in real time,
its title set through its admin interface. stop() ends ffmpeg and icecast2 by their pids."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from urllib.parse import quote

SOURCE_PW, ADMIN_PW = "relay-source", "relay-admin"
CONFIG = """<icecast>
  <limits><sources>2</sources><clients>10</clients></limits>
  <authentication>
    <source-password>%s</source-password>
    <admin-user>admin</admin-user><admin-password>%s</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <mount type="normal"><mount-name>/live</mount-name><charset>UTF-8</charset></mount>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir><logdir>%s</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
</icecast>
"""


def _free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _until(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def _stop(proc):
    if proc is not None and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Icecast:
    def __init__(self):
        # a folder of its own that nobody can read: the test's folder is the caller's only
        self.dir = tempfile.mkdtemp(prefix="vandrel-icecast-")
        os.chmod(self.dir, 0o755)
        logs = os.path.join(self.dir, "log")
        os.mkdir(logs)
        os.chmod(logs, 0o777)
        self.port = _free_port()
        conf = os.path.join(self.dir, "icecast.xml")
        with open(conf, "w") as f:
            f.write(CONFIG % (SOURCE_PW, ADMIN_PW, self.port, logs))
        os.chmod(conf, 0o644)
        self.feeder = None
        self.proc = subprocess.Popen(["/usr/bin/icecast2", "-c", conf], user="nobody", stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not _until(lambda: self._curl("/").returncode == 0, 20):
            self.stop()
            raise RuntimeError("icecast2 did not start")

    def _curl(self, path, admin=False):
        cmd = ["curl", "-s", "-m", "3"] + (["-u", "admin:" + ADMIN_PW] if admin else [])
        return subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (self.port, path)], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)

    def feed(self, mp3):
        """ffmpeg sends the file, looped, at its own rate to the mount /live."""
        self.feeder = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", mp3, "-c", "copy", "-content_type",
             "audio/mpeg", "-f", "mp3", "icecast://source:%s@127.0.0.1:%d/live" % (SOURCE_PW, self.port)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def mounted():
            listed = self._curl("/admin/listmounts", admin=True)
            return listed.returncode == 0 and b"/live" in listed.stdout
        if not _until(mounted, 20):
            raise RuntimeError("ffmpeg's source did not reach icecast2")

    def set_title(self, title):
        if self._curl("/admin/metadata?mount=/live&mode=updinfo&song=" + quote(title), admin=True).returncode:
            raise RuntimeError("icecast2 did not take the title")

    def url(self):
        return "http://127.0.0.1:%d/live" % self.port

    def stop(self):
        _stop(self.feeder)
        _stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)
