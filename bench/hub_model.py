#!/usr/bin/env python3
"""A hub of M members, modelled on its real crashmail with no mailer.

The hub's blocks are the README's, written for M members (one line a link,
as printed); one real member (the README's member blocks, its door) adds
entries and its toss.sh scans them into a packet for the hub, which is put
in the hub's inbound as its box would be. The hub's toss.sh then sends
each on to every other member, its dupe ring full as in steady state: the
packets it writes are measured (their count, bytes and messages) and its
run is timed.

    hub_model.py README DOOR_DIR [MEMBERS...]

For each M it prints the bytes one entry costs at the hub (the packet in
and every packet out), the copies it sends, and the time of the hub's toss
of one entry and of a round's (one entry from each member, M in all).
"""
import glob
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from network_test import HUB, Network  # noqa: E402  (the README's blocks, written for each system)

MEMBER = 2


def fill_ring(net):
    """The hub's dupe ring as a hub's in steady state: as many MSGIDs as the
    printed DUPEFILE line keeps (crashmail's format: CDU2, then for each a
    16-bit size, the CRC-32 of the MSGID, the MSGID and the area's tag)."""
    prefs = open(net.dir(HUB, "ftn", "crashmail.prefs")).read()
    m = re.search(r'^DUPEFILE "([^"]+)" (\d+)', prefs, re.M)
    with open(m.group(1), "wb") as f:
        f.write(b"CDU2")
        for i in range(int(m.group(2))):
            msgid = b"2:999/%d %08x" % (2 + i % 1000, i)
            body = struct.pack("<I", zlib.crc32(msgid)) + msgid + b"\0KVXWALL\0"
            f.write(struct.pack("<H", len(body)) + body)


def packet_for_hub(net):
    """The packet system 2's last scan made for the hub, from its flow file."""
    for flow in glob.glob(net.dir(MEMBER, "ftn", "outb", "03e70001.?lo")):
        for line in open(flow):
            path = line.strip().lstrip("^#~")
            if path.endswith(".pkt") and os.path.exists(path):
                return path
    raise SystemExit("the member's scan made no packet for the hub")


def hub_toss(net, packet):
    """The hub's toss.sh of `packet`: seconds, and the packets it wrote."""
    for old in glob.glob(net.dir(HUB, "ftn", "pkt", "*")) + glob.glob(net.dir(HUB, "ftn", "outb", "*")):
        os.remove(old)
    shutil.copy(packet, net.dir(HUB, "ftn", "inb", "00000000.pkt"))
    began = time.monotonic()
    net.shell(net.dir(HUB, "ftn", "toss.sh"))
    spent = time.monotonic() - began
    return spent, glob.glob(net.dir(HUB, "ftn", "pkt", "*.pkt"))


def messages(path):
    """Messages in a type-2 packet: after its 58-byte header each is 02 00,
    six words, a 20-byte date and four NUL-ended strings; 00 00 ends it."""
    data, at, count = open(path, "rb").read(), 58, 0
    while data[at:at + 2] == b"\x02\x00":
        at += 2 + 12 + 20
        for _ in range(4):
            at = data.index(b"\x00", at) + 1
        count += 1
    return count


def model(readme, door_dir, members):
    root = tempfile.mkdtemp(prefix="kvxwall-hub-")
    try:
        # No mailer listens: the ports only fill in the printed lines.
        net = Network(readme, door_dir, members + 1, root, ports=range(24554, 24555 + members))
        for s in (HUB, MEMBER):
            net.set_up(s)
        fill_ring(net)
        out = {}
        for entries in (1, members):
            for e in range(entries):
                net.add(MEMBER, "entry %d of a round" % e)
            net.shell(net.dir(MEMBER, "ftn", "toss.sh"))
            packet = packet_for_hub(net)
            size_in = os.path.getsize(packet)
            spent, written = hub_toss(net, packet)
            size_out = sum(os.path.getsize(p) for p in written)
            copies = sum(messages(p) for p in written)
            out[entries] = (size_in + size_out, copies, spent)
            assert messages(packet) == entries, "the member's packet holds every entry"
            os.remove(packet)
        one, round_ = out[1], out[members]
        print("  %7d %14d %16.0f %11d %15.3f s %14.3f s %16d" % (
            members, one[0], one[0] / members, one[1], one[2], round_[2], round_[1]))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    readme, door_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    sizes = [int(a) for a in sys.argv[3:]] or [50, 100, 200, 1000]
    print("A hub of M members on its real crashmail (the README's blocks for M links; no mailer)")
    print("  members  bytes an entry  a member's share  copies out  one entry's toss  a round's toss"
          "  a round's copies")
    for m in sizes:
        model(readme, door_dir, m)


if __name__ == "__main__":
    main()
