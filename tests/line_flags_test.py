#!/usr/bin/env python3
"""The BBS's line as the door found it.

A BBS may hand a -stdio door one open file (its terminal or socket) as both
standard input and output, as forkpty() and inetd do. Whatever the door
does with the line's flags while it runs, the file must be blocking again
when the door ends, or the BBS's next read fails with EAGAIN. Tried over a
whole call and over a logon -show, on a pseudo-terminal given as both.

    line_flags_test.py DOOR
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


def run(work, args, keys):
    """Runs the door on one pseudo-terminal as its input and output; the
    flags of that open file when it has ended."""
    master, slave = pty.openpty()
    os.write(master, keys)  # typed ahead: the door keeps them
    door = subprocess.Popen([DOOR] + args, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, cwd=work, env=ENV)
    while door.poll() is None:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                os.read(master, 65536)
            except OSError:
                break
    door.wait(timeout=60)
    flags = fcntl.fcntl(slave, fcntl.F_GETFL)
    os.close(slave)
    os.close(master)
    return door.returncode, flags


def main():
    work = tempfile.mkdtemp(prefix="kvxwall-flags-")
    failures = 0
    try:
        for what, args, keys in (("a call", ["-stdio", "-name", "Flags"], b"ywkept blocking\rn "),
                                 ("a logon -show", ["-stdio", "-name", "Flags", "-show", "-nowait"], b""),
                                 ("a -show", ["-stdio", "-name", "Flags", "-show"], b" ")):
            code, flags = run(work, args, keys)
            if code != 0 or flags & os.O_NONBLOCK:
                print("%s: exit code %d, the line left %s" % (what, code,
                                                               "non-blocking" if flags & os.O_NONBLOCK else "as found"))
                failures += 1
        print("the line as the door found it: %d failures" % failures)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
