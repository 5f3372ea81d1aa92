"""`make setup` asks for privileges only when a package is missing: dpkg-query and sudo are stand-ins on PATH
that report every package installed (or none) and record whether they were called."""
import os
import stat
import subprocess
import sys
import tempfile

SOURCE = os.environ["VANDREL_SOURCE_DIR"]


def tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def run_setup(installed):
    with tempfile.TemporaryDirectory(prefix="vandrel-setup-") as folder:
        marker = os.path.join(folder, "escalated")
        tool(folder, "dpkg-query", "printf 'install ok installed'\n" if installed else "exit 1\n")
        # what a real sudo would run is not run: only that it was asked for
        sudo = tool(folder, "sudo", "echo \"$@\" > '%s'\n" % marker)
        env = dict(os.environ, PATH=folder + ":" + os.environ["PATH"])
        done = subprocess.run(["make", "-s", "-C", SOURCE, "setup", "SUDO=" + sudo], env=env,
                              capture_output=True, text=True, timeout=60)
        asked = open(marker).read().strip() if os.path.exists(marker) else None
        return done, asked


def main():
    done, asked = run_setup(installed=True)
    if done.returncode != 0 or asked is not None:
        print("FAIL nothing missing: status %d, sudo asked for %r\n%s" % (done.returncode, asked, done.stderr))
        return 1
    done, asked = run_setup(installed=False)
    if asked != "bash scripts/setup.sh" or "setup.sh: missing: cmake" not in done.stderr:
        print("FAIL packages missing: sudo asked for %r, stderr %r" % (asked, done.stderr))
        return 1
    print("ok: sudo only when something is missing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
