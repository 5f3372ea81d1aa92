"""Writes one large ID3v2.4 frame into FILE with mutagen.

usage: makeLargeId3Tag.py FILE picture BYTES            an APIC of BYTES random bytes
       makeLargeId3Tag.py FILE title CHARACTERS ENCODING  a TIT2 of CHARACTERS characters
"""
import os
import sys

from mutagen import id3


def main():
    path, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    tags = id3.ID3()
    if kind == "picture":
        tags.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="front", data=os.urandom(count)))
    else:
        encoding = int(sys.argv[4])
        piece = "Caf\u00e9 Cr\u00e8me " if encoding == 0 else "Caf\u00e9 \u2615 \u6771\u4eac "
        text = (piece * (count // len(piece) + 1))[:count]
        tags.add(id3.TIT2(encoding=encoding, text=[text]))
    open(path, "wb").close()
    tags.save(path, v2_version=4)


main()
