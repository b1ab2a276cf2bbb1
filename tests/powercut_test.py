#!/usr/bin/env python3
"""A power cut at every point of a step of the shared wall.

Records the file operations of one step (a caller's add, a -sync that
imports and posts, or the sysop's -remove) with strace, replays them on a model of the disk that
keeps, for every file, what was written and what was flushed, and for every
folder, its names as the process saw them and as they were last flushed.
After each operation the model is cut as a power cut may leave it, and the
folder is rebuilt from that on the real disk:

  flushed   every write and every name since the last flush of its file
            or folder lost (what a disk owes nothing more than)
  names     the folders' names all kept, the files' data only as flushed
            (a rename that reached the disk before the data it names)
  data      the files' data all kept, the folders' names only as flushed
  one       as flushed, but for one change of names past its folders' last
            flush (a disk that writes them out of order)

Then a plain `kvxwall -sync` runs (a call that only looks, for a wall that
is not shared), and the step must be whole or absent:
the entry on the wall, in the log and in the area once each, or none of
them; the wall whole; nothing left half done.

With `plain`, a call adds two entries to a wall that is not shared: each
on the wall and in the log once or neither, the second only with the first.

    powercut_test.py DOOR add|plain|sync|remove
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

DOOR, STEP = sys.argv[1], sys.argv[2]
TRACED = ("openat,open,creat,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,link,linkat,"
          "unlink,unlinkat,mkdir,mkdirat,rmdir,ftruncate,close,dup,dup2,dup3,lseek,fchmod")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


class Node:
    """A file or a folder of the model: as the process saw it, and as flushed."""

    def __init__(self, folder, data=b"", mode=0o644):
        self.folder = folder
        self.data = bytearray(data)  # a file's bytes as written
        self.flushed = bytes(data)  # and as last flushed
        self.names = {}  # a folder's names as the process saw them
        self.kept = {}  # and as last flushed
        self.mode = mode


def unhex(text):
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode()).decode("latin-1")


def snapshot(path):
    """The folder on disk as the model's root, everything flushed."""
    st = os.lstat(path)
    if os.path.isdir(path) and not os.path.islink(path):
        node = Node(True, mode=st.st_mode & 0o7777)
        for name in os.listdir(path):
            node.names[name] = snapshot(os.path.join(path, name))
        node.kept = dict(node.names)
        return node
    with open(path, "rb") as f:
        return Node(False, f.read(), st.st_mode & 0o7777)


def names_of(node, names_kept, one):
    """A folder's names after the cut; `one`, a change of names (a create,
    a rename, a link, an unlink), is kept past its folders' last flush, as a
    disk that writes its changes out of order may."""
    names = dict(node.kept if names_kept else node.names)
    for folder, name, child, pending in one or []:
        if folder is node and pending:
            if child is None:
                names.pop(name, None)
            else:
                names[name] = child
    return names


def rebuild(root, path, names_kept, data_kept, one=None):
    """Writes the model, cut as a power cut may leave it, at `path`."""
    for name, node in names_of(root, names_kept, one).items():
        where = os.path.join(path, name)
        if node.folder:
            os.mkdir(where)
            rebuild(node, where, names_kept, data_kept, one)
        else:
            with open(where, "wb") as f:
                f.write(node.flushed if data_kept else bytes(node.data))
        os.chmod(where, node.mode)


class Model:
    def __init__(self, work):
        self.work = work
        self.root = snapshot(work)
        self.fds = {}  # (pid, fd) -> [node, append, position]
        self.changes = []  # each change of names: [[folder, name, node or None, not flushed yet], ...]

    def changed(self, *parts):
        self.changes.append([[folder, name, node, True] for folder, name, node in parts])

    def find(self, path):
        """The node at the real path `path`, if it is in the folder."""
        if path != self.work and not path.startswith(self.work + "/"):
            return None
        node = self.root
        for part in [p for p in path[len(self.work):].split("/") if p]:
            node = node.names.get(part) if node and node.folder else None
        return node

    def place(self, folder, name):
        """The folder node and the last part of `name` taken in `folder`."""
        full = os.path.normpath(name if name.startswith("/") else folder + "/" + name)
        parent, _, last = full.rpartition("/")
        return self.find(parent), last

    def apply(self, pid, call, args, result):
        fd = lambda a: (pid, int(a.split("<")[0])) if a[0].isdigit() else None
        folder = lambda a: unhex(a.split("<", 1)[1][:-1]) if "<" in a else self.work
        text = lambda a: unhex(a[1:-1])
        if call in ("openat", "open", "creat"):
            base, name, flags = (folder(args[0]), text(args[1]), args[2]) if call == "openat" else (
                self.work, text(args[0]), args[1] if call == "open" else "O_CREAT|O_TRUNC|O_WRONLY")
            parent, last = self.place(base, name)
            full = os.path.normpath(name if name.startswith("/") else base + "/" + name)
            if full == self.work:
                self.fds[(pid, result)] = [self.root, False, 0]
                return
            if parent is None or not parent.folder:
                return
            node = parent.names.get(last)
            if node is None and "O_CREAT" in flags:
                mode = int(args[-1], 8) & ~0o022 if args[-1][0] == "0" else 0o644
                node = parent.names[last] = Node(False, mode=mode)
                self.changed((parent, last, node))
            if node is None:
                return
            if "O_TRUNC" in flags:
                del node.data[:]
            self.fds[(pid, result)] = [node, "O_APPEND" in flags, 0]
        elif call in ("write", "pwrite64"):
            f = self.fds.get(fd(args[0]))
            if f and not f[0].folder:
                data = text(args[1]).encode("latin-1")[:result]
                at = len(f[0].data) if f[1] else int(args[3]) if call == "pwrite64" else f[2]
                f[0].data[at:at + len(data)] = data
                if call == "write":
                    f[2] = at + len(data)
        elif call == "lseek":
            f = self.fds.get(fd(args[0]))
            if f:
                f[2] = result
        elif call == "ftruncate":
            f = self.fds.get(fd(args[0]))
            if f:
                del f[0].data[int(args[1]):]
        elif call == "fchmod":
            f = self.fds.get(fd(args[0]))
            if f:
                f[0].mode = int(args[1], 8)
        elif call in ("fsync", "fdatasync"):
            f = self.fds.get(fd(args[0]))
            if f and f[0].folder:
                f[0].kept = dict(f[0].names)
                for change in self.changes:
                    for part in change:
                        part[3] = part[3] and part[0] is not f[0]
            elif f:
                f[0].flushed = bytes(f[0].data)
        elif call in ("mkdirat", "mkdir"):
            base, name, mode = (folder(args[0]), text(args[1]), args[2]) if call == "mkdirat" else (
                self.work, text(args[0]), args[1])
            parent, last = self.place(base, name)
            if parent is not None:
                parent.names[last] = Node(True, mode=int(mode, 8) & ~0o022)
                self.changed((parent, last, parent.names[last]))
        elif call in ("renameat", "renameat2", "rename", "linkat", "link"):
            if call in ("rename", "link"):
                src, dst = self.place(self.work, text(args[0])), self.place(self.work, text(args[1]))
            else:
                src, dst = self.place(folder(args[0]), text(args[1])), self.place(folder(args[2]), text(args[3]))
            if src[0] is None or dst[0] is None or src[1] not in src[0].names:
                return
            node = src[0].names[src[1]] if call.startswith("link") else src[0].names.pop(src[1])
            dst[0].names[dst[1]] = node
            # A rename is one change of both folders: it reaches the disk whole or not at all.
            self.changed((dst[0], dst[1], node), *([] if call.startswith("link") else [(src[0], src[1], None)]))
        elif call in ("unlinkat", "unlink", "rmdir"):
            parent, last = self.place(folder(args[0]), text(args[1])) if call == "unlinkat" else self.place(
                self.work, text(args[0]))
            if parent is not None and parent.names.pop(last, None) is not None:
                self.changed((parent, last, None))
        elif call == "close":
            self.fds.pop(fd(args[0]), None)
        elif call in ("dup", "dup2", "dup3"):
            f = self.fds.get(fd(args[0]))
            if f:
                self.fds[(pid, result)] = f


LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\) = (-?\d+)(?:<(.*)>)?")


def trace(work, argv, stdin):
    log = os.path.join(tempfile.gettempdir(), "kvxwall-powercut-%d.trace" % os.getpid())
    subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", "1048576", "-e", "trace=" + TRACED, "-o", log] + argv,
                   input=stdin, cwd=work, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = LINE.match(line)
            if m and int(m.group(4)) >= 0:
                calls.append((int(m.group(1)), m.group(2), m.group(3).split(", "), int(m.group(4))))
    os.unlink(log)
    return calls


def door(work, *argv, stdin=b""):
    subprocess.run([DOOR] + list(argv), input=stdin, cwd=work, env=ENV, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def posts(work, text):
    area = os.path.join(work, "area")
    return sum(text in read(os.path.join(area, n)) for n in os.listdir(area) if n.endswith(".msg"))


def problems(work):
    """What is wrong with the folder after a cut and a -sync, if anything."""
    wall, log = read(os.path.join(work, "kvxwall.dat")), read(os.path.join(work, "kvxwall.log"))
    said = []
    if wall.count("\n") != 44:
        said.append("the wall is not whole")
    if os.path.exists(os.path.join(work, "kvxwall.jnl")) and os.path.getsize(os.path.join(work, "kvxwall.jnl")):
        said.append("a change is left unfinished")
    spool = os.path.join(work, "kvxwall.out")
    left = [n for n in os.listdir(spool) if not n.endswith(".sent")] if os.path.isdir(spool) else []
    if left:
        said.append("the spool still holds " + " ".join(left))
    for line in log.split("\n")[:-1]:
        if line.count("\t") < 6:
            said.append("a log line is cut: " + line[:60])
    if STEP == "remove":
        w = wall.count("kill me\r\n")
        l = len([x for x in log.split("\n") if "\tremoved\t" in x and "\tkill me\t" in x])
        if w + l != 1:
            said.append("on the wall %d times, logged removed %d times" % (w, l))
    elif STEP == "plain":
        counts = []
        for text in ("first one", "kill me"):
            added = [line for line in log.split("\n") if "\tadded\t" in line and "\t%s\t" % text in line]
            w, l = wall.count(text + "\r\n"), len(added)
            counts.append(w)
            if w > 1 or l != w:
                said.append("%s on the wall %d times, logged %d times" % (text, w, l))
        if counts[1] and not counts[0]:
            said.append("the second entry on the wall without the first")
    elif STEP == "add":
        added = [line for line in log.split("\n") if "\tadded\t" in line and "\tkill me\t" in line]
        w, l, p = wall.count("kill me\r\n"), len(added), posts(work, "kill me")
        if w > 1 or l != w or p != w:
            said.append("on the wall %d times, logged %d times, posted %d times" % (w, l, p))
    else:
        for n in (2, 3, 4):
            w = wall.count("remote entry %d\r\n" % n)
            l = len([x for x in log.split("\n") if "\timported\t" in x and "\tremote entry %d\t" % n in x])
            if w != 1 or l != 1:
                said.append("remote entry %d on the wall %d times, logged %d times" % (n, w, l))
        if posts(work, "local waiting") != 1:
            said.append("the waiting entry posted %d times" % posts(work, "local waiting"))
    return said


def tossed(work, n):
    """A message as the tosser leaves one it brought in from 2:999/2."""
    header = b"Remote%d" % n + bytes(36 - len(b"Remote%d" % n)) + b"All" + bytes(33) + bytes(72)
    header += b"21 Dec 26  10:00:00" + bytes(190 - 144 - 19)
    text = b"\x01MSGID: 2:999/2 0000000%d\rremote entry %d\r * Origin: B (2:999/2)\r\x00" % (n, n)
    with open(os.path.join(work, "area", "%d.msg" % n), "wb") as f:
        f.write(header + text)


def clear(work):
    for name in os.listdir(work):
        path = os.path.join(work, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def setup(work):
    clear(work)
    if STEP == "plain":
        door(work, "-stdio", "-cp437", "-name", "First", stdin=b"n ")
        return ["-stdio", "-cp437", "-name", "K"], b"ywfirst one\rywkill me\rn "
    os.mkdir(os.path.join(work, "area"))
    with open(os.path.join(work, "kvxwall.ini"), "w") as f:
        f.write("[echo]\nkind = msg\nbase = %s/area\naddress = 2:999/1\nbbs = Cut BBS\narea = KVXWALL\n" % work)
    os.chmod(os.path.join(work, "kvxwall.ini"), 0o644)
    if STEP == "add":
        door(work, "-stdio", "-cp437", "-name", "First", stdin=b"n ")
        return ["-stdio", "-cp437", "-name", "K"], b"ywkill me\rn "
    if STEP == "remove":
        door(work, "-stdio", "-cp437", "-name", "K", stdin=b"ywkill me\rn ")
        door(work, "-sync")
        return ["-remove", "11"], b""
    for n in (2, 3, 4):
        tossed(work, n)
    os.rename(os.path.join(work, "area"), os.path.join(work, "area.x"))  # an entry waits: the area is away
    door(work, "-stdio", "-cp437", "-name", "Local", stdin=b"ywlocal waiting\rn ")
    os.rename(os.path.join(work, "area.x"), os.path.join(work, "area"))
    return ["-sync"], b""


def after(work):
    """The run after the cut: the sysop's -sync, or for a wall that is not
    shared, a call that only looks at the wall and the sysop's -export."""
    if STEP == "plain":
        door(work, "-stdio", "-cp437", "-name", "Next", stdin=b"n ")
        door(work, "-export")  # the sysop's command: the journal emptied
    else:
        door(work, "-sync")


def main():
    work = os.path.realpath(tempfile.mkdtemp(prefix="kvxwall-powercut-"))
    try:
        argv, stdin = setup(work)
        model = Model(work)
        calls = trace(work, [DOOR] + argv, stdin)
        if not any(c[1] in ("fsync", "fdatasync") for c in calls):
            print("strace saw no flush: nothing was traced")
            return 1
        failures = points = 0
        seen = set()
        for k, (pid, call, args, result) in enumerate(calls):
            model.apply(pid, call, args, result)
            for cut, names_kept, data_kept, one in list(cuts(model)):
                # Each distinct state once: most calls change nothing the cut keeps.
                key = repr(state(model.root, names_kept, data_kept, one))
                if key in seen:
                    continue
                seen.add(key)
                points += 1
                clear(work)
                rebuild(model.root, work, names_kept, data_kept, one)
                after(work)
                for said in problems(work):
                    print("cut (%s) after %s #%d: %s" % (cut, call, k, said))
                    failures += 1
        print("%s: a power cut at %d points of %d calls, %d failures" % (STEP, points, len(calls), failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def state(node, names_kept, data_kept, one=None):
    return tuple(sorted((n, state(c, names_kept, data_kept, one) if c.folder else
                         (c.flushed if data_kept else bytes(c.data)))
                        for n, c in names_of(node, names_kept, one).items()))


def cuts(model):
    """The ways a cut may leave the model now: (what, names kept, data kept, one change past a flush)."""
    yield "flushed", True, True, None
    yield "names", False, True, None
    yield "data", True, False, None
    for change in model.changes:
        if any(part[3] for part in change):
            yield "only the change of " + change[0][1], True, True, change


if __name__ == "__main__":
    sys.exit(main())
