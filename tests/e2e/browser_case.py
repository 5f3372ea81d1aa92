"""A real browser engine on the admin interface: headless Chromium, driven through chromedriver, shows
the VU image of the current level in an <img> on /vumeterleft (images of distinct widths, so the width
names the image), and renders the 400 and 415 pages that curl got for hostile input, replayed by a small
test server, with their text intact and no element beyond html, head, title, body and p."""
import base64
import os
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import PEERS, PYTHON, _spawn, check, run, run_case, wait_until  # noqa: E402
import admin_cases  # noqa: E402
from admin_cases import PASSWORD, USER, free_port, quiet_station, serving  # noqa: E402

ALLOWED = {"HTML", "HEAD", "TITLE", "BODY", "P"}
HOSTILE_TYPE = 'text/<script>alert(1)</script>&amp;"x\''
HOSTILE_PAIR = "a=<b onload=x>=c"


def png(width, height=2):
    """A grey PNG of that size"""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--disable-extensions", "--proxy-server=direct://", "--proxy-bypass-list=*"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    return driver


def case_browser(folder):
    port = free_port()
    images = folder.file("vuimages")
    os.makedirs(images)
    for n in range(103):
        with open(os.path.join(images, "vuimage_%d.png" % n), "wb") as f:
            f.write(png(n + 1))
    server, station = quiet_station(folder, admin_cases.admin_lines(port, "vuimagedirectory=%s/\n" % images), 90)
    replay = None
    driver = None
    try:
        check(wait_until(serving(port), 30), "the admin server does not answer")
        check(wait_until(lambda: server.arrivals(), 30), "no audio reached the server")

        # what curl gets for hostile input, kept whole for the replay server
        pages = folder.file("pages")
        os.makedirs(pages)
        for name, args in (("415", ["-H", "Content-Type: " + HOSTILE_TYPE, "--data", "op=test&seq=1"]),
                           ("400", ["--data-binary", HOSTILE_PAIR])):
            status, out, err = run(["curl", "-s", "-i", "--max-time", "10", "-u", "%s:%s" % (USER, PASSWORD)] + args +
                                   ["http://127.0.0.1:%d/api" % port])
            check(status == 0 and out.startswith(b"HTTP/1.1 " + name.encode()), "curl %s: %r" % (name, out[:200]))
            with open(os.path.join(pages, name), "wb") as f:
                f.write(out)
        with open(os.path.join(pages, "meter.html"), "wb") as f:
            body = b'<html><body><img id="meter" src="http://127.0.0.1:%d/vumeterleft"></body></html>' % port
            f.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        replay = _spawn([PYTHON, os.path.join(PEERS, "replayserver.py"), "--dir", pages],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = replay.stdout.readline()
        check(line.startswith("READY"), "the replay server did not start")
        replay_port = int(line.split()[1])

        driver = browser()
        token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + token}})

        driver.get("http://127.0.0.1:%d/meter.html" % replay_port)
        width = lambda: driver.execute_script("return document.getElementById('meter').naturalWidth")  # noqa: E731
        check(wait_until(lambda: width() > 1, 20), "the meter image never showed")
        shown = width() - 1
        # a sine at half scale has the mean 0.5 * 2/pi of full scale: level 74
        check(70 <= shown <= 78, "the meter shows image %d for a tone of level 74" % shown)

        for name, text in (("415", HOSTILE_TYPE), ("400", "badly formed POST data (" + HOSTILE_PAIR + ")")):
            driver.get("http://127.0.0.1:%d/%s" % (replay_port, name))
            tags = set(driver.execute_script(
                "return Array.from(document.getElementsByTagName('*')).map(e => e.tagName)"))
            check(tags <= ALLOWED, "the %s page has the elements %s" % (name, sorted(tags - ALLOWED)))
            shown_text = driver.execute_script("return document.body.innerText")
            check(text in shown_text, "the %s page shows %r, not %r" % (name, shown_text, text))
    finally:
        if driver:
            driver.quit()
        if replay and replay.poll() is None:
            replay.kill()
            replay.wait()
        station.stop()
        server.stop()


if __name__ == "__main__":
    sys.exit(run_case({"browser": case_browser}, "browser_case.py"))
