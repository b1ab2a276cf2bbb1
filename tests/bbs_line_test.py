#!/usr/bin/env python3
"""The BBS's line as the door found it, and nothing of the sysop's on it.

A BBS may hand a -stdio door one open file (its terminal or socket) as
standard input, output and error, as DayDream, forkpty() and inetd do.
Whatever the door does with the line's flags while it runs, the file must
be blocking again when the door ends, or the BBS's next read fails with
EAGAIN: tried over a whole call and over a logon -show. And a drop file the
door refuses (another node's) is said in the door's log, never on that
line; where standard error is the sysop's own, it is said there too.

    bbs_line_test.py DOOR
"""
import fcntl
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile

DOOR = sys.argv[1]
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def run(work, args, keys, stderr=subprocess.DEVNULL):
    """Runs the door on one pseudo-terminal as its input and output (and
    error, with stderr=None); its exit code, the flags of that open file
    when it has ended, and what the caller's end read."""
    master, slave = pty.openpty()
    os.write(master, keys)  # typed ahead: the door keeps them
    door = subprocess.Popen([DOOR] + args, stdin=slave, stdout=slave, stderr=slave if stderr is None else stderr,
                            cwd=work, env=ENV)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                seen += os.read(master, 65536)
                continue
            except OSError:
                break
        if door.poll() is not None:
            break
    door.wait(timeout=60)
    flags = fcntl.fcntl(slave, fcntl.F_GETFL)
    os.close(slave)
    os.close(master)
    return door.returncode, flags, seen


def main():
    work = tempfile.mkdtemp(prefix="kvxwall-line-")
    failures = 0
    try:
        for what, args, keys in (("a call", ["-stdio", "-name", "Flags"], b"ywkept blocking\rn "),
                                 ("a logon -show", ["-stdio", "-name", "Flags", "-show", "-nowait"], b""),
                                 ("a -show", ["-stdio", "-name", "Flags", "-show"], b" ")):
            code, flags, _ = run(work, args, keys)
            if code != 0 or flags & os.O_NONBLOCK:
                print("%s: exit code %d, the line left %s" % (what, code,
                                                               "non-blocking" if flags & os.O_NONBLOCK else "as found"))
                failures += 1
        # Another node's drop file: refused, said in the log and not on the
        # caller's line; on a standard error of the sysop's, said there.
        with open(os.path.join(work, "door.sys"), "w") as f:
            f.write("COM0:\r\n" + "".join("%s\r\n" % v for v in ["0", "0", "1"] + ["0"] * 5 + ["Other Caller"] +
                                            ["0"] * 9 + ["GR"] + ["0"] * 31))
        refused = ["-d", os.path.join(work, "door.sys"), "-n", "2", "-stdio"]
        code, _, seen = run(work, refused, b"", stderr=None)
        log = open(os.path.join(work, "kvxwall.log"), encoding="utf-8", errors="replace").read()
        if code != 10 or b"node" in seen or "another caller's drop file" not in log:
            print("a refused drop file: exit code %d, on the caller's line %r, in the log: %s" % (
                code, seen[-200:], "another caller's drop file" in log))
            failures += 1
        errors = tempfile.TemporaryFile()
        code, _, seen = run(work, refused, b"", stderr=errors)
        errors.seek(0)
        if code != 10 or b"another caller's drop file" not in errors.read():
            print("a refused drop file: not said on the sysop's standard error")
            failures += 1
        print("the line as the door found it: %d failures" % failures)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
