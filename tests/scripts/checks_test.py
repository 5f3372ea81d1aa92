"""The tree checks of CI catch what they are for: an include of a folder above, a CMake file naming a
library above, a sleep that is not listed with its reason, and code or a file name that speaks of the
documents the code was written from (the words are built from pieces here, so this file holds none)."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPTS = os.path.join(os.environ["VANDREL_SOURCE_DIR"], "scripts")


def tree(files):
    root = tempfile.mkdtemp(prefix="vandrel-checks-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def tracked(root):
    """the check of words reads what git lists"""
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "-A"], check=True)


def run(script, root):
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), root], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout


CLEAN = {
    "base/a.h": "#pragma once\n",
    "audio/b.cpp": '#include "base/a.h"\n#include "audio/c.h"\n',
    "audio/CMakeLists.txt": "vandrel_library(vandrel_audio_b SOURCES b.cpp DEPS vandrel_base_util)\n",
    "scripts/sleeps.txt": "# none\naudio/d.cpp\tusleep(1000);\n",
    "audio/d.cpp": "void f() {\n    usleep(1000); // a device that cannot signal\n}\n",
    # ordinary words that only look alike
    "audio/e.cpp": "// a special aspect: inspect part 3 of the spectrum, partner 2\n",
}

SHORT, LONG, CHAPTER = "sp" + "ec", "sp" + "ecification", "Pa" + "rt"

CASES = [
    # (name, script, files added to the clean tree, fails, text in the output)
    ("clean tree", "check-layers.py", {}, False, "every folder depends only on folders below it"),
    ("upward include", "check-layers.py", {"config/x.cpp": '#include "app/run.h"\n'}, True,
     "config/x.cpp:1 includes app/run.h"),
    ("upward library", "check-layers.py", {"metadata/CMakeLists.txt": "vandrel_library(m DEPS vandrel_outputs_titles)\n"},
     True, "metadata/CMakeLists.txt names vandrel_outputs_titles"),
    ("upward source", "check-layers.py",
     {"audio/CMakeLists.txt": "vandrel_library(a SOURCES ${PROJECT_SOURCE_DIR}/app/inputRings.cpp)\n"}, True,
     "compiles a source of app/"),
    ("listed sleep", "check-sleeps.py", {}, False, "every sleep call is listed with its reason"),
    ("unlisted sleep", "check-sleeps.py", {"outputs/e.cpp": "void g() {\n    sleepFor(0, 10000); // why\n}\n"}, True,
     "outputs/e.cpp:2 sleepFor(0, 10000);   <- not in scripts/sleeps.txt"),
    ("clean words", "check-words.py", {}, False, "no code, comment or file name speaks"),
    ("the short word in a comment", "check-words.py", {"audio/f.cpp": "// as the %s says\n" % SHORT}, True,
     "audio/f.cpp:1: '%s'" % SHORT),
    ("the long word, capitalised", "check-words.py", {"audio/f.py": "# %s\n" % LONG.capitalize()}, True,
     "audio/f.py:1: '%s'" % LONG.capitalize()),
    ("a chapter number in a test name", "check-words.py", {"tests/t.cpp": "TEST(a, follows%s3)\n" % CHAPTER},
     True, "tests/t.cpp:1: '%s3'" % CHAPTER),
    ("a chapter number in a comment", "check-words.py", {"tests/t.cpp": "// see %s 4.101\n" % CHAPTER}, True,
     "tests/t.cpp:1: '%s 4'" % CHAPTER),
    ("the word in a file name", "check-words.py", {"tests/%sParserTest.cpp" % SHORT: "\n"}, True,
     "tests/%sParserTest.cpp: name holds" % SHORT),
    ("the documentation may name what the check does", "check-words.py",
     {"README.md": "no code speaks of its %s\n" % LONG}, False, "no code, comment or file name speaks"),
    ("sleep without a reason", "check-sleeps.py",
     {"audio/d.cpp": "void f() {\n    int x = 0;\n    usleep(1000);\n}\n"}, True, "audio/d.cpp:3 has no reason beside it"),
]


def main():
    failures = 0
    for name, script, extra, fails, text in CASES:
        files = dict(CLEAN)
        files.update(extra)
        root = tree(files)
        if script == "check-words.py":
            tracked(root)
        try:
            code, out = run(script, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        if (code != 0) != fails or text not in out:
            print("FAIL %s: exit %d, output:\n%s" % (name, code, out))
            failures += 1
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
