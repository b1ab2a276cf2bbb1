#!/usr/bin/env python3
"""A network of BBSes sharing one wall, set up from the README as printed.

Every system gets its tosser's and mailer's settings, its folders, its
events and the door's [echo] settings from the README's blocks (the hub's
or a member's), with only the paths, names, addresses, hosts and ports
changed, and one line a link where the README says so. System 1 is the
hub, linked to every member; members 2-3, 4-5, ... are linked to one
another as well, so that an entry reaches them by two paths. In every
round a caller on every system adds an entry (or --entries of them), then
each system runs its events (one after another, or all at once:
--lockstep); after the last round the events run until every wall has
taken every entry (one system's mailer is down for the second round). Then
every log must hold every entry once, each origin's in the order they were
written, and no area a message twice (a loop's copy the tosser's dupe ring
had forgotten). One after another, a member then joins as printed and asks
the hub for the past: its wall must take every entry once and in order;
and an entry that comes again (its packets tossed a second time after the
tosser's own dupe check forgot them) is not taken.

    network_test.py README DOOR_DIR [--systems N] [--rounds R] [--entries E]
                    [--lockstep] [--figures]

With --figures it prints the passes until the network settles, the
messages carried for each entry and the time of a round, and checks
nothing more than that it settles.
"""
import argparse
import glob
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HUB = 1


def block_after(doc, marker):
    """The indented block first after the line holding `marker`, unindented."""
    at = doc.find(marker)
    if at < 0:
        raise SystemExit("the README has no line with " + marker)
    lines, started = [], False
    for line in doc[doc.find("\n", at) + 1:].split("\n"):
        if line.startswith("    "):
            lines.append(line[4:])
            started = True
        elif started and line.strip():
            break
    return lines


def free_ports(n):
    socks, ports = [], []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        socks.append(s)
        ports.append(s.getsockname()[1])
    for s in socks:
        s.close()
    return ports


class Network:
    def __init__(self, readme, door_dir, systems, root, ports=None):
        # The handbook: the README and its pages under docs/.
        pages = [readme] + sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(readme)), "docs", "*.md")))
        self.doc = "\n".join(open(p, encoding="utf-8").read() for p in pages)
        self.door_dir = door_dir
        self.n = systems
        self.root = root
        self.ports = dict(zip(range(1, systems + 1), ports or free_ports(systems)))
        self.env = dict(os.environ, PATH=door_dir + os.pathsep + os.environ["PATH"])
        self.joined = None  # a member that joined late, linked to the hub only
        self.lock = threading.Lock()
        self.rng = random.Random()
        self.kill_chance, self.kills_left, self.killed = 0.0, 0, []
        self.inject = None  # (system, ...): its crashmail is killed in its next events
        self.spent, self.binkd = {}, {}  # seconds of each system's events, and of its binkd calls
        self.passes = 0
        self.blocks = {
            role: {
                "folders": block_after(self.doc, "**At the hub**" if role == "hub" else "**At a member**"),
                "prefs": block_after(self.doc, "`/srv/ftn/crashmail.prefs` at the " + role),
                "binkd": block_after(self.doc, "`/srv/ftn/binkd.cfg` at the " + role),
                "events": block_after(self.doc, "The " + role + "'s events"),
            }
            for role in ("hub", "member")
        }
        self.ini = block_after(self.doc, "shared with other BBSes through an FTN echo area")
        self.toss = block_after(self.doc, "`/srv/ftn/toss.sh`, the round's")
        self.rescan = block_after(self.doc, "before the hub's next events")

    # Who links to whom: the hub to every member, and 2-3, 4-5, ...
    def cross(self, s):
        if s == HUB or s == self.joined:
            return []
        mate = s + 1 if s % 2 == 0 else s - 1
        return [mate] if 2 <= mate <= self.n else []

    def links(self, s):
        return list(range(2, self.n + 1)) if s == HUB else [HUB] + self.cross(s)

    def dir(self, s, *parts):
        return os.path.join(self.root, "s%d" % s, *parts)

    def lines_for(self, s, lines):
        """The README's lines for system `s`: a line naming the example's
        link once for each of this system's links of that kind, then its own
        address, paths, host, port and names."""
        if s == HUB:
            me, kinds = 1, [(2, self.links(s))]
        else:
            me, kinds = 2, [(1, [HUB]), (3, self.cross(s))]
        out = []
        for line in lines:
            for example, actual in kinds:
                if re.search(r"2[:-]999[/-]%d\b|bbs%d\.example|hub\.example" % (example, example), line) and (
                    example != 1 or "hub.example" in line or re.search(r"2[:-]999[/-]1\b", line)
                ):
                    out += [self.link_line(line, example, a) for a in actual]
                    break
            else:
                out.append(line)
        return [self.own(s, me, line) for line in out]

    def link_line(self, line, example, actual):
        host = "hub.example" if example == HUB else "bbs%d.example" % example
        line = line.replace(host + ":24554", "127.0.0.1:%d" % self.ports[actual])
        line = re.sub(r"2:999/%d\b" % example, "2:999/L%d" % actual, line)
        return re.sub(r"2-999-%d\b" % example, "2-999-L%d" % actual, line)

    def own(self, s, example, line):
        line = re.sub(r"2:999/%d\b" % example, "2:999/%d" % s, line)
        line = re.sub(r"2-999-%d\b" % example, "2-999-%d" % s, line)
        line = line.replace("2:999/L", "2:999/").replace("2-999-L", "2-999-")
        line = line.replace("listen 0.0.0.0:24554", "listen 127.0.0.1:%d" % self.ports[s])
        line = line.replace("/srv/ftn", self.dir(s, "ftn")).replace("/bbs/doors/kvxwall", self.dir(s, "door"))
        line = re.sub(r'^sysname ".*"', 'sysname "System %d"' % s, line)
        return re.sub(r"^bbs = .*", "bbs = System %d" % s, line)

    def role(self, s):
        return self.blocks["hub" if s == HUB else "member"]

    def shell(self, command, ok_codes=(0,)):
        r = subprocess.run(["bash", "-c", command], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=120)
        if r.returncode not in ok_codes:
            raise SystemExit("failed (%d): %s\n%s" % (r.returncode, command, r.stdout.decode(errors="replace")))
        return r

    def setup(self):
        for s in range(1, self.n + 1):
            self.set_up(s)
            self.start(s)

    def set_up(self, s):
        """System `s`'s folders and settings, as printed, for its links."""
        b = self.role(s)
        for line in self.lines_for(s, b["folders"]):
            self.shell(line)
        os.makedirs(self.dir(s, "door"), exist_ok=True)
        with open(self.dir(s, "ftn", "crashmail.prefs"), "w") as f:
            f.write("\n".join(self.lines_for(s, b["prefs"])) + "\n")
        with open(self.dir(s, "ftn", "binkd.cfg"), "w") as f:
            f.write("\n".join(self.lines_for(s, b["binkd"])) + "\n")
        script = self.dir(s, "ftn", "toss.sh")
        with open(script, "w") as f:
            f.write("\n".join(self.own(s, 1, line) for line in self.toss) + "\n")
        os.chmod(script, 0o755)
        ini = self.dir(s, "door", "kvxwall.ini")
        with open(ini, "w") as f:  # the README's [echo] example is the hub's, 2:999/1
            f.write("\n".join(self.own(s, 1, line) for line in self.ini) + "\n")
        os.chmod(ini, 0o644)

    def join(self):
        """A member joins as printed: linked to the hub only, the hub's
        blocks given its link's lines and its binkd restarted, then the
        hub's rescan of the echo's newest entries for it."""
        new = self.n + 1
        self.n, self.joined = new, new
        self.ports[new] = free_ports(1)[0]
        self.set_up(new)
        self.start(new)
        self.halt(HUB)
        self.set_up(HUB)
        self.start(HUB)
        for line in self.rescan:
            self.shell(self.own(HUB, 1, line.replace("2:999/4", "2:999/L%d" % new)))
        return new

    def start(self, s):
        self.shell("binkd -D '%s'" % self.dir(s, "ftn", "binkd.cfg"))
        for _ in range(500):  # its mailer answers before its links call it
            try:
                socket.create_connection(("127.0.0.1", self.ports[s]), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise SystemExit("binkd of system %d does not answer" % s)

    def halt(self, *systems):
        pids = []
        for s in systems:
            try:
                pids.append(int(open(self.dir(s, "ftn", "binkd.pid")).read().split()[0]))
                os.kill(pids[-1], signal.SIGTERM)
            except (OSError, ValueError, IndexError):
                pass
        for pid in pids:
            try:
                for _ in range(500):  # gone, and its port free
                    os.kill(pid, 0)
                    time.sleep(0.02)
            except OSError:
                pass

    def stop(self):
        self.halt(*range(1, self.n + 1))

    def add(self, s, message):
        r = subprocess.run(["kvxwall", "-stdio", "-cp437", "-name", "Caller %d" % s], cwd=self.dir(s, "door"),
                           input=("yw" + message + "\rn ").encode(), env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60)
        if r.returncode != 0:
            raise SystemExit("the add on system %d failed: %s" % (s, r.stderr.decode(errors="replace")))

    def events(self, s, before_toss=None):
        """Runs system `s`'s events as the README prints them. A call to a
        link may fail (it is busy with another session): its mail waits for
        the next events. `before_toss` is called with the system's boxes
        before their packets are moved to be tossed."""
        for line in self.lines_for(s, self.role(s)["events"]):
            if "/in/*/" in line and before_toss:
                for box in glob.glob(self.dir(s, "ftn", "in", "*")):
                    before_toss(box)
            if self.inject and self.inject[0] == s and "toss.sh" in line:
                # crashmail killed at its first rename: the packets it wrote
                # are not finished, and what it tossed and scanned is marked
                # as done (in the ring, as far as it was written, and sent).
                self.inject = None
                self.shell("strace -f -qq -o /dev/null -e trace=rename -e inject=rename:signal=SIGKILL:when=1 " + line,
                           ok_codes=(128 + signal.SIGKILL,))
                continue
            if self.kill(s, line):
                return  # the rest of the events did not run
            began = time.monotonic()
            self.shell(line, ok_codes=(0, 1) if line.startswith("binkd ") else (0,))
            spent = time.monotonic() - began
            with self.lock:
                self.spent[s] = self.spent.get(s, 0.0) + spent
                if line.startswith("binkd "):
                    self.binkd[s] = self.binkd.get(s, 0.0) + spent

    def kill(self, s, line):
        """With the chance set, runs `line` and kills it (and all it
        started) at a random point, as a reboot or a timeout would. True when
        it was killed before it ended."""
        with self.lock:
            if self.kills_left <= 0 or self.rng.random() >= self.kill_chance:
                return False
            delay = self.rng.uniform(0, 0.04)
        p = subprocess.Popen(["bash", "-c", line], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            p.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            with self.lock:
                self.kills_left -= 1
                self.killed.append("system %d: %s" % (s, re.sub(re.escape(self.dir(s)) + "/?", "", line)[:50]))
            return True
        return False

    def event_pass(self, lockstep, down=()):
        self.passes += 1
        if not lockstep:
            for s in range(1, self.n + 1):
                if s not in down:
                    self.events(s)
            return
        errors = []

        def run(s):
            try:
                self.events(s)
            except BaseException as e:  # reported by the main thread
                errors.append(e)

        threads = [threading.Thread(target=run, args=(s,)) for s in range(1, self.n + 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]

    def taken(self, s):
        """The entries system `s`'s log says its wall took, in order: added
        here or imported."""
        out = []
        if not os.path.exists(self.dir(s, "door", "kvxwall.log")):
            return out
        with open(self.dir(s, "door", "kvxwall.log"), encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) > 5 and fields[3] in ("added", "imported"):
                    out.append(fields[5])
        return out

    def stuck(self, s):
        """What a killed event left that the next events did not clear:
        busy flags and files, packets not tossed, entries not posted."""
        left = []
        for pattern in ("ftn/outb/*.[bc]sy", "ftn/crashmail.prefs.busy", "ftn/in/*/*", "ftn/inb/*",
                        "ftn/tmp/*", "door/kvxwall.out/*"):
            # The spool keeps the last one posted; an empty file a killed
            # session began receiving holds no mail (kill-old-partial-files
            # clears it in a day).
            left += [os.path.relpath(f, self.dir(s)) for f in glob.glob(self.dir(s, *pattern.split("/")))
                     if not f.endswith(".sent") and not (pattern == "ftn/tmp/*" and os.path.getsize(f) == 0)]
        return left

    def area_entries(self, s):
        """The entries system `s`'s area holds, by message number."""
        area, out = self.dir(s, "ftn", "msg", "kvxwall"), []
        for n in sorted(int(f[:-4]) for f in os.listdir(area) if f.endswith(".msg")):
            with open(os.path.join(area, "%d.msg" % n), "rb") as f:
                m = re.search(rb"round \d+(?: entry \d+)? of system \d+(?!\d)|after the loss of system 1", f.read())
            if m:
                out.append(m.group(0).decode())
        return out

    def area_copies(self, s):
        """MSGIDs that system `s`'s area holds more than once: copies a loop
        brought that the tosser's dupe ring no longer knew."""
        seen = {}
        area = self.dir(s, "ftn", "msg", "kvxwall")
        for name in os.listdir(area):
            with open(os.path.join(area, name), "rb") as f:
                m = re.search(rb"\x01MSGID: ([^\r]*)\r", f.read())
            if m:
                seen[m.group(1)] = seen.get(m.group(1), 0) + 1
        return sorted(k.decode(errors="replace") for k, n in seen.items() if n > 1)

    def carried(self):
        """Echomail messages that came over a link to any system, from the
        tossers' logs (each toss's "Read messages")."""
        total = 0
        for s in range(1, self.n + 1):
            with open(self.dir(s, "ftn", "crashmail.log"), errors="replace") as f:
                for line in f:
                    m = re.search(r"Read messages:\s+(\d+)", line)
                    if m:
                        total += int(m.group(1))
        return total


def entry(r, s, e=0):
    return "round %d of system %d" % (r, s) if e == 0 else "round %d entry %d of system %d" % (r, e, s)


def run(args):
    root = tempfile.mkdtemp(prefix="kvxwall-network-")
    net = Network(args.readme, os.path.abspath(args.door_dir), args.systems, root)
    failures = []
    try:
        if args.figures:
            # crashmail timed by a stand-in of the same name on the PATH
            real, times = shutil.which("crashmail", path=net.env["PATH"]), os.path.join(root, "crashmail.times")
            os.makedirs(os.path.join(root, "bin"))
            with open(os.path.join(root, "bin", "crashmail"), "w") as f:
                f.write('#!/bin/bash\nstart=$(date +%%s%%N)\n%s "$@"\nrc=$?\n'
                        'echo "$2 $(( $(date +%%s%%N) - start ))" >> %s\nexit $rc\n' % (real, times))
            os.chmod(os.path.join(root, "bin", "crashmail"), 0o755)
            net.env["PATH"] = os.path.join(root, "bin") + os.pathsep + net.env["PATH"]
        net.setup()
        stash = os.path.join(root, "stash")
        round_seconds = []
        extra = []
        if args.kills:
            seed = args.seed if args.seed is not None else random.randrange(1 << 30)
            print("kills with seed %d" % seed)
            net.rng.seed(seed)
            lines = sum(len(net.lines_for(s, net.role(s)["events"])) for s in range(1, net.n + 1))
            # Sixteen times the chance the budget needs: a line that ends
            # before its kill's moment is not counted.
            net.kill_chance, net.kills_left = min(1.0, 16.0 * args.kills / (lines * args.rounds)), args.kills
        for r in range(1, args.rounds + 1):
            for s in range(1, net.n + 1):
                for e in range(args.entries):
                    net.add(s, entry(r, s, e))
            if r == 3 and not args.figures and not args.lockstep and not args.kills:
                # System 1 loses its serials and its spool (a folder restored
                # without them) right after an add: the next entry's MSGID
                # must not be the last one's, or every link drops it as a dupe.
                shutil.rmtree(net.dir(1, "door", "kvxwall.out"), ignore_errors=True)
                os.remove(net.dir(1, "door", "kvxwall.ser"))
                extra.append("after the loss of system 1")
                net.add(1, extra[-1])
            began = time.monotonic()
            if r == args.kill_crashmail and not args.figures:
                net.inject = (HUB,)
            if r == 3 and not args.figures and not args.lockstep and not args.kills:
                # What comes to system 2 in the third round is kept aside, to
                # come again at the end.
                for s in range(1, net.n + 1):
                    keep = (lambda box: shutil.copytree(box, os.path.join(stash, os.path.basename(box)),
                                                        dirs_exist_ok=True)) if s == 2 else None
                    net.events(s, keep)
            elif r == 2 and not args.figures and not args.lockstep and net.n >= 4:
                # A binkd killed in a call from system 3 to the hub left its
                # busy flag behind twenty minutes ago, and its process number
                # now belongs to another binkd (system 3's own): the printed
                # kill-old-bsy clears it, and the link carries mail again.
                flag = net.dir(3, "ftn", "outb", "03e70001.bsy")
                with open(flag, "w") as f:
                    f.write(open(net.dir(3, "ftn", "binkd.pid")).read().split()[0] + "\n")
                old = time.time() - 1200
                os.utime(flag, (old, old))
                # A crashmail killed on system 5 left its busy file, and one
                # killed on system 6 while it rewrote its stats file left it
                # empty; a door killed on system 2 while it posted left its
                # own: toss.sh clears all three. A binkd killed just now in a
                # call from system 5 to the hub left its flag: the events'
                # first line clears it, the binkd being gone.
                with open(net.dir(2, "ftn", "crashmail.prefs.busy"), "w") as f:
                    f.write("kvxwall 999999 %s" % open("/proc/sys/kernel/random/boot_id").read())
                if net.n >= 6:
                    with open(net.dir(5, "ftn", "outb", "03e70001.bsy"), "w") as f:
                        f.write("%d\n" % 999999)
                    open(net.dir(5, "ftn", "crashmail.prefs.busy"), "w").close()
                    open(net.dir(6, "ftn", "crashmail.stats"), "w").close()
                # System 4's mailer is down for a round: its links' calls to
                # it fail, and its own events do not run.
                net.halt(4)
                net.event_pass(False, down=(4,))
                net.start(4)
            else:
                net.event_pass(args.lockstep)
            round_seconds.append(time.monotonic() - began)
        net.kill_chance = 0.0  # the next events run whole: they must clear what the kills left

        def written(o):  # system o's entries, in the order they were added
            return [entry(r, o, e) for r in range(1, args.rounds + 1) for e in range(args.entries)]

        want = [w for s in range(1, net.n + 1) for w in written(s)] + extra
        passes = 0
        while any(sorted(set(net.taken(s))) != sorted(want) for s in range(1, net.n + 1)) and passes < 10:
            net.event_pass(args.lockstep)
            passes += 1
        for s in range(1, net.n + 1):
            got = net.taken(s)
            for w in want:
                if got.count(w) != 1:
                    failures.append("system %d took \"%s\" %d times" % (s, w, got.count(w)))
            for o in range(1, net.n + 1):
                mine = [g for g in got if g.endswith(" of system %d" % o) and g not in extra]
                if mine != written(o):
                    failures.append("system %d took system %d's entries in another order: %s" % (s, o, mine))
        # Mail still on its way (a loop's copy fetched in the last pass) is
        # gone after the next events; what a kill left stuck is not.
        before = {s: net.stuck(s) for s in range(1, net.n + 1)}
        net.event_pass(args.lockstep)
        for s in range(1, net.n + 1):
            left = sorted(set(before[s]) & set(net.stuck(s)))
            if left:
                failures.append("system %d has left after two passes of its events: %s" % (s, left))
            copies = net.area_copies(s)
            # A crashmail killed in its toss has put messages in the area that
            # its toss again puts there a second time: the price of sending
            # them on. Only the door's memory keeps them off the wall there.
            if copies and not (s == HUB and args.kill_crashmail) and not args.kills:
                failures.append("system %d's area holds %d entries more than once: %s" % (s, len(copies), copies[:3]))
        if not args.figures and not args.lockstep:
            # A member joins and asks the hub for the past: its wall takes
            # the newest entries that went round before (all of them, when
            # they are fewer than the rescan's bound), once and in order.
            new = net.join()
            bound = int(re.search(r"RESCANMAX (\d+)", "\n".join(net.rescan)).group(1))
            for _ in range(4):
                net.event_pass(False)
                if sorted(net.taken(new)) == sorted(want) or len(net.taken(new)) >= bound:
                    break
            got, sent = net.taken(new), set(net.area_entries(HUB)[-bound:])
            if len(want) <= bound and sorted(got) != sorted(want) or sorted(got) != sorted(sent):
                failures.append("the member that joined took %d entries, not the %d the hub sent: %s" %
                                (len(got), len(sent), sorted(set(got) ^ sent)))
            for o in range(1, new):
                mine = [g for g in got if g.endswith(" of system %d" % o) and g not in extra]
                if mine != written(o)[len(written(o)) - len(mine):]:  # the newest, in order
                    failures.append("the member that joined took system %d's entries in another order: %s" % (o, mine))
        if args.figures:
            crashmail = {}
            for line in open(times):
                prefs, ns = line.rsplit(" ", 1)
                for s in range(1, net.n + 1):
                    if prefs == net.dir(s, "ftn", "crashmail.prefs"):
                        crashmail[s] = crashmail.get(s, 0.0) + int(ns) / 1e9
            hub, binkd, toss = (t / net.passes for t in (net.spent[HUB], net.binkd[HUB], crashmail[HUB]))
            print("  %-8d %14d %22.1f %14.2f s %14.2f s %10.2f s %10.2f s %6.2f" % (
                net.n, passes, net.carried() / len(want), sum(round_seconds) / len(round_seconds), hub, binkd, toss,
                hub / (binkd + toss)))
        elif not args.lockstep and not args.kills:  # a kill may have come before system 2's boxes were kept
            # Tossed again once the tosser's dupe check has forgotten them:
            # the door's own memory keeps them off the wall.
            before = net.taken(2)
            area = net.dir(2, "ftn", "msg", "kvxwall")
            messages = len(os.listdir(area))
            os.remove(net.dir(2, "ftn", "dupes"))
            for box in os.listdir(stash):
                shutil.copytree(os.path.join(stash, box), net.dir(2, "ftn", "in", box), dirs_exist_ok=True)
            net.events(2)
            if len(os.listdir(area)) <= messages:
                failures.append("the tosser did not toss the packets that came again")
            if net.taken(2) != before:
                failures.append("system 2 took entries that came again: %s" % net.taken(2)[len(before):])
        print("%d systems, %d rounds%s: settled after %d more event passes" %
              (net.n, args.rounds, ", events in lockstep" if args.lockstep else "", passes))
        if args.kills:
            print("%d event lines killed:\n  %s" % (len(net.killed), "\n  ".join(net.killed)))
    finally:
        net.stop()
        if failures or args.keep:
            print("kept for a look: " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("readme")
    p.add_argument("door_dir")
    p.add_argument("--systems", type=int, default=6)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--entries", type=int, default=1, help="entries each system adds a round")
    p.add_argument("--lockstep", action="store_true")
    p.add_argument("--figures", action="store_true")
    p.add_argument("--kills", type=int, default=0, help="event lines killed at random points in the rounds")
    p.add_argument("--seed", type=int)
    p.add_argument("--kill-crashmail", type=int, default=1, metavar="ROUND",
                   help="the round in which the hub's crashmail is killed at its first rename (0: none)")
    p.add_argument("--keep", action="store_true")
    sys.exit(run(p.parse_args()))


if __name__ == "__main__":
    main()
