"""Writes ID3 tags into an MP3 file with mutagen, then prints what mutagen reads back.

usage: makeId3Tags.py FILE v2 VERSION ENCODING   an ID3v2.VERSION tag, text frames in ENCODING
       makeId3Tags.py FILE v1                    an ID3v1 tag only

Output lines (tab-separated): SIZE n, then one line per frame: ID and its fields; binary
fields are base64.
"""
import base64
import sys

from mutagen import id3

LATIN1_TEXT = "Caf\u00e9 Cr\u00e8me & <Co>"
UNICODE_TEXT = "Caf\u00e9 \u2615 \u6771\u4eac \U0001d11e & <Co>"


def b64(data):
    return base64.b64encode(data).decode("ascii")


def write_v2(path, version, encoding):
    text = LATIN1_TEXT if encoding == 0 else UNICODE_TEXT
    tags = id3.ID3()
    E = encoding
    tags.add(id3.TIT2(encoding=E, text=[text]))
    tags.add(id3.TPE1(encoding=E, text=["Artist " + text]))
    tags.add(id3.TALB(encoding=E, text=["Album"]))
    tags.add(id3.TCON(encoding=E, text=["(17)Rock"]))
    tags.add(id3.TRCK(encoding=E, text=["3/12"]))
    tags.add(id3.TPOS(encoding=E, text=["1/2"]))
    tags.add(id3.TBPM(encoding=E, text=["120"]))
    tags.add(id3.TDRC(encoding=E, text=["2004-06-05T12:30" if version == 3 else "1999-02-03"]))
    tags.add(id3.TDOR(encoding=E, text=["1987"]))
    tags.add(id3.TIPL(encoding=E, people=[["producer", "Bob"]]))
    tags.add(id3.TXXX(encoding=E, desc="replaygain_track_gain", text=["-3.20 dB"]))
    tags.add(id3.TXXX(encoding=E, desc="mood", text=[text]))
    tags.add(id3.COMM(encoding=E, lang="eng", desc="c", text=[text]))
    tags.add(id3.USLT(encoding=E, lang="eng", desc="", text="la la " + text))
    tags.add(id3.WXXX(encoding=E, desc="home", url="http://example.com/?a=1&b=2"))
    tags.add(id3.WOAR(url="http://artist.example/"))
    tags.add(id3.POPM(email="rater@example.com", rating=128, count=7))
    tags.add(id3.PCNT(count=1234))
    tags.add(id3.UFID(owner="http://owner", data=b"\x01\x02abc"))
    tags.add(id3.PRIV(owner="owner@x", data=b"\x00\xffpriv"))
    tags.add(id3.GEOB(encoding=E, mime="text/plain", filename="a.txt", desc="notes", data=b"hello"))
    tags.add(id3.MCDI(data=b"\x00\x01\x02"))
    tags.add(id3.APIC(encoding=E, mime="image/png", type=3, desc="front", data=bytes(range(256)) * 12))
    tags.add(id3.APIC(encoding=E, mime="image/jpeg", type=4, desc="back", data=b"\xff\xd8" + b"\x00" * 999))
    if version == 3:
        tags.update_to_v23()
    tags.save(path, v1=0, v2_version=version, padding=lambda info: 2048)


def frame_fields(frame):
    fid = frame.FrameID
    if fid == "TXXX":
        return [frame.desc, str(frame.text[0])]
    if fid in ("COMM", "USLT"):
        text = frame.text if fid == "USLT" else frame.text[0]
        return [frame.lang, frame.desc, str(text)]
    if fid == "WXXX":
        return [frame.desc, frame.url]
    if fid == "APIC":
        return [frame.mime, str(int(frame.type)), frame.desc, b64(frame.data)]
    if fid == "POPM":
        return [frame.email, str(frame.rating), str(frame.count)]
    if fid == "PCNT":
        return [str(frame.count)]
    if fid in ("UFID", "PRIV"):
        return [frame.owner, b64(frame.data)]
    if fid == "GEOB":
        return [frame.mime, frame.filename, frame.desc, b64(frame.data)]
    if fid == "MCDI":
        return [b64(frame.data)]
    if fid in ("IPLS", "TIPL"):
        return [frame.people[0][0]]
    if fid.startswith("W"):
        return [frame.url]
    first = frame.text[0]
    return [getattr(first, "text", str(first))]


def print_frames(frames):
    for frame in frames:
        print("\t".join([frame.FrameID] + frame_fields(frame)))


def main():
    path, kind = sys.argv[1], sys.argv[2]
    if kind == "v2":
        write_v2(path, int(sys.argv[3]), int(sys.argv[4]))
        tags = id3.ID3(path, translate=False)
        print("SIZE\t%d" % tags.size)
        print_frames(tags.values())
    else:
        tags = id3.ID3()
        tags.add(id3.TIT2(encoding=0, text=["V1 Title \u00e9"]))
        tags.add(id3.TPE1(encoding=0, text=["V1 Artist"]))
        tags.add(id3.TALB(encoding=0, text=["V1 Album"]))
        tags.add(id3.TDRC(encoding=0, text=["1999"]))
        # the version-1 writer looks the comment up under the bare key
        tags["COMM"] = id3.COMM(encoding=0, lang="eng", desc="", text=["v1 comment"])
        tags.add(id3.TCON(encoding=0, text=["(17)"]))
        tags.add(id3.TRCK(encoding=0, text=["5"]))
        tags.save(path, v1=2)
        id3.delete(path, delete_v1=False, delete_v2=True)
        with open(path, "rb") as f:
            f.seek(-128, 2)
            frames = id3.ParseID3v1(f.read(128))
        print("SIZE\t128")
        print_frames(frames.values())


main()
