#!/usr/bin/env python3
"""Fails when a folder depends on one above it. The order, lowest first:
base < config < metadata < platform < audio < programming < outputs < inputs < admin < app.
Checked: #include lines of the product's sources, and what each folder's CMakeLists.txt names in DEPS
(libraries vandrel_<top>_...) and SOURCES (paths into another top folder)."""
import os
import re
import sys

ORDER = ["base", "config", "metadata", "platform", "audio", "programming", "outputs", "inputs", "admin", "app"]
RANK = {name: i for i, name in enumerate(ORDER)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LIBRARY = re.compile(r"\bvandrel_([a-z]+)(?:_[A-Za-z0-9_]+)?\b")


def top_of(path):
    return path.split("/", 1)[0]


def check_tree(root):
    faults = []
    for top in ORDER:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for n, line in enumerate(f, 1):
                            m = INCLUDE.match(line)
                            if m and top_of(m.group(1)) in RANK and RANK[top_of(m.group(1))] > RANK[top]:
                                faults.append("%s:%d includes %s" % (rel, n, m.group(1)))
                elif name == "CMakeLists.txt":
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    for m in LIBRARY.finditer(text):
                        other = m.group(1)
                        if other in RANK and RANK[other] > RANK[top]:
                            faults.append("%s names %s" % (rel, m.group(0)))
                    for m in re.finditer(r"\$\{PROJECT_SOURCE_DIR\}/([a-z]+)/|(?:\.\./)+([a-z]+)/", text):
                        other = m.group(1) or m.group(2)
                        if other in RANK and RANK[other] > RANK[top]:
                            faults.append("%s compiles a source of %s/" % (rel, other))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check_tree(root)
    for fault in faults:
        print("layers: " + fault)
    if faults:
        print("layers: %d upward dependencies (order: %s)" % (len(faults), " < ".join(ORDER)))
        return 1
    print("layers: every folder depends only on folders below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
