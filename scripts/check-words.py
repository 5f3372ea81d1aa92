#!/usr/bin/env python3
"""Fails when a tracked file's name or text speaks of the documents the code was written from: the short and
the long word for such a document (any case, whole words, as WORDS spells them) and the word for a chapter of
it followed by a number (capitalised, also inside an identifier, as NUMBERED spells it). Scans every file git
lists; the documentation (Markdown, which may tell what this check does) and binary files are checked by name
only."""
import re
import subprocess
import sys

# built from pieces so that this file does not hold the words it looks for
WORDS = re.compile(r"\b(?:" + "sp" + "ec(?:" + "ification)?s?" + r")\b", re.IGNORECASE)
# also inside an identifier; the lower-case word is ordinary English and passes
NUMBERED = re.compile(r"(?:\b|(?<=[a-z0-9_]))" + "Pa" + r"rts?(?:\s+|_)?[0-9]")
# the same in names, where words are joined by capitals, '_', '-' or '.'
NAME_WORDS = re.compile(r"(?:^|[^a-z])(?:" + "sp" + "ec(?:" + "ification)?s?" + r")(?:[^a-z]|$)", re.IGNORECASE)
NAME_NUMBERED = re.compile("Pa" + r"rts?[_\-.]?[0-9]")


def hits_in_text(text):
    for n, line in enumerate(text.splitlines(), 1):
        for pattern in (WORDS, NUMBERED):
            m = pattern.search(line)
            if m:
                yield n, m.group(0).strip()
                break


def hits_in_name(path):
    for piece in path.split("/"):
        # a name split at its capitals: "fooBarBaz" -> "foo Bar Baz"
        spaced = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", " ", piece)
        for pattern in (NAME_WORDS, NAME_NUMBERED):
            m = pattern.search(spaced)
            if m:
                return m.group(0)
    return None


def check(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    faults = []
    for path in filter(None, listed.decode("utf-8", "replace").split("\0")):
        found = hits_in_name(path)
        if found:
            faults.append("%s: name holds %r" % (path, found))
        try:
            with open("%s/%s" % (root, path), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"\0" in data or path.endswith(".md"):
            continue
        for n, word in hits_in_text(data.decode("utf-8", "replace")):
            faults.append("%s:%d: %r" % (path, n, word))
    return faults


def main():
    # the tree to check: the argument, else the repository this runs in
    root = sys.argv[1] if len(sys.argv) > 1 else subprocess.run(
        ["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True, text=True).stdout.strip()
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print("check-words: %d place(s) speak of the source documents; reword them" % len(faults))
        return 1
    print("words: no code, comment or file name speaks of the source documents")
    return 0


if __name__ == "__main__":
    sys.exit(main())
