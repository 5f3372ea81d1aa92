#!/usr/bin/env python3
"""Lists every sleep call of the product code and fails on one that scripts/sleeps.txt does not name.
Threads wait for their condition (a condition variable, an event, poll); a fixed sleep is left only where
nothing can signal, and each such call carries its reason in a comment beside it. sleeps.txt names each
call as "path<TAB>the call's line, blanks folded" so that moving code keeps the entry."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PRODUCT = ["base", "config", "metadata", "platform", "audio", "programming", "outputs", "inputs", "admin", "app"]
CALL = re.compile(r"\b(sleepFor|sleepSeconds|waitForStop|usleep|nanosleep|sleep_for|sleep_until|sleep)\s*\(")
DEFINITION = re.compile(r"^\s*(int|void|bool)\s+(sleepFor|sleepSeconds|waitForStop)\s*\(")


def folded(line):
    return " ".join(line.strip().split())


def calls(root):
    found = []
    for top in PRODUCT:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
                for n, line in enumerate(lines, 1):
                    code = line.split("//", 1)[0]
                    # a wait for the stop alone sleeps until it comes: no period in it
                    if CALL.search(code) and not DEFINITION.match(code) and "waitForStop(-1)" not in code:
                        found.append((rel, n, folded(code), line, lines[max(0, n - 4):n - 1]))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    listed = set()
    with open(os.path.join(root, "scripts", "sleeps.txt"), encoding="utf-8") as f:
        for entry in f:
            if entry.strip() and not entry.startswith("#"):
                path, code = entry.rstrip("\n").split("\t", 1)
                listed.add((path, folded(code)))
    faults = 0
    for rel, n, code, line, before in calls(root):
        reason = "//" in line or any(b.strip().startswith("//") for b in before)
        known = (rel, code) in listed
        print("sleeps: %s:%d %s%s" % (rel, n, code, "" if known else "   <- not in scripts/sleeps.txt"))
        if not known or not reason:
            faults += 1
            if not reason:
                print("sleeps: %s:%d has no reason beside it" % (rel, n))
    if faults:
        print("sleeps: %d sleep call(s) not allowed; wait for the condition instead, or list it with its reason"
              % faults)
        return 1
    print("sleeps: every sleep call is listed with its reason")
    return 0


if __name__ == "__main__":
    sys.exit(main())
