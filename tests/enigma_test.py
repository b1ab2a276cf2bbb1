#!/usr/bin/env python3
"""ENiGMA½'s blocks of the handbook, as ENiGMA½ takes them.

Each printed menu and item is read as Hjson, ENiGMA½'s own configuration
format (hjson-cli, a reference implementation), and must say what the
page promises: the door's menu an abracadabra door with a DOOR32 drop
file, the doors menu's item reaching it, the logon's door a -show whose
`next` goes on through the stock login sequence, and the art menu naming
the exported ANSI file by its full path and extension. Then the two doors
run as ENiGMA½'s abracadabra runs them (its placeholders filled in, in
`cwd`, on a pseudo-terminal, only the paths changed), and `kvxwall
-export` writes the file the art menu shows.

    enigma_test.py HANDBOOK_DIR DOOR
"""
import glob
import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE, DOOR = sys.argv[1], os.path.abspath(sys.argv[2])
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0", LANG="C.UTF-8")


def handbook():
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read() + "\n"
    for page in sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))):
        text += open(page, encoding="utf-8").read() + "\n"
    return text


def block_after(doc, marker):
    """The indented block that comes first after the line holding marker."""
    at = doc.find(marker)
    if at < 0:
        raise SystemExit("the handbook has no line with: " + marker)
    lines = []
    for line in doc[doc.index("\n", at) + 1:].split("\n"):
        if line.startswith("    "):
            lines.append(line[4:])
        elif lines and line:
            break
    return "\n".join(lines) + "\n"


def hjson(block):
    out = subprocess.run(["hjson-cli", "-c"], input=block, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("not Hjson ENiGMA½ can read: " + out.stderr + "\n" + block)
    return json.loads(out.stdout)


def check(ok, what):
    if not ok:
        raise SystemExit("FAIL: " + what)


def run_door(menu, work, keys_after):
    """Runs a door menu as abracadabra does; keys_after maps text the
    caller waits for to the keys then typed. Returns the exit code and what
    the caller saw."""
    config = menu["config"]
    cwd = config["cwd"].replace("/bbs/doors/kvxwall", work + "/door")
    drop = work + "/drop/DOOR32.SYS"
    fill = {"{dropFilePath}": drop, "{node}": "1"}
    args = [fill.get(a, a) for a in config["args"]]
    cmd = DOOR if config["cmd"] == "/usr/local/bin/kvxwall" else config["cmd"]
    master, slave = pty.openpty()
    door = subprocess.Popen([cmd] + args, stdin=slave, stdout=slave, stderr=slave, cwd=cwd, env=ENV)
    os.close(slave)
    seen, waiting = b"", list(keys_after)
    asked = 0  # the door's questions answered, as a CP437 terminal of 80x25 would
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                seen += os.read(master, 65536)
            except OSError:
                break
        for question in range(asked, seen.count(b"\x1b[6n")):
            os.write(master, b"\x1b[1;3R" if question == 0 else b"\x1b[?1;2c\x1b[25;80R")
            asked += 1
        if waiting and waiting[0][0] in seen:
            os.write(master, waiting.pop(0)[1])
        if not ready and door.poll() is not None:
            break
    os.close(master)
    door.wait(timeout=10)
    return door.returncode, seen


def main():
    doc = handbook()
    door = hjson(block_after(doc, "next to the stock examples, in `menus:`:"))
    item = hjson(block_after(doc, "the command a caller types at that menu:"))
    logon = hjson(block_after(doc, "menu with `\"-show\"` first in `args`:"))
    ini = block_after(doc, "Or show the exported ANSI file as art, with no door run: in")
    art = hjson(block_after(doc, "and, in the login file, a menu in the same place in the chain:"))

    (door_name, door_menu), = door.items()
    check(door_menu["module"] == "abracadabra", "the door is an abracadabra menu")
    c = door_menu["config"]
    check(c["dropFileType"] == "DOOR32" and c["io"] == "stdio", "a DOOR32.SYS, on standard input and output")
    check("{dropFilePath}" in c["args"] and "{node}" in c["args"], "the drop file and the node are passed")
    check(item["action"] == "@menu:" + door_name, "the doors menu's item reaches the door's menu")
    check(item["value"]["command"], "the item has a command")
    (_, logon_menu), = logon.items()
    check(logon_menu["config"]["args"][0] == "-show", "the logon's door is a -show")
    check("-nowait" not in logon_menu["config"]["args"], "the logon's -show waits")
    check(logon_menu["next"] == "fullLoginSequenceOnelinerz", "the logon goes on to the stock menu after it")
    (_, art_menu), = art.items()
    ansi = [l.split("=", 1)[1].strip() for l in ini.splitlines() if l.startswith("ansi")][0]
    check(art_menu["art"] == ansi and ansi.endswith(".ans"), "the art is the exported file, by its full path")
    check(art_menu["config"]["pause"] is True, "the art waits for the caller")

    work = tempfile.mkdtemp(prefix="kvxwall-enigma-")
    try:
        for d in ("door", "drop", "text"):
            os.mkdir(os.path.join(work, d))
        with open(work + "/drop/DOOR32.SYS", "w", newline="") as f:
            f.write("0\r\n0\r\n38400\r\nENiGMA 1/2 v0.1.0\r\n1\r\nReal\r\nEnig Ma\r\n20\r\n30\r\n1\r\n1\r\n")
        code, seen = run_door(door_menu, work, [(b"vandallize", b"n"), (b"Version Date", b" ")])
        check(code == 0 and b"Scrivelle Wall" in seen, "the door's menu runs the door: exit %s" % code)
        code, seen = run_door(logon_menu, work, [(b"[Hit a key]", b" ")])
        check(code == 0 and b"Scrivelle Wall" in seen and b"vandallize" not in seen, "the logon shows the wall")

        with open(work + "/door/kvxwall.ini", "w") as f:
            f.write(ini.replace("/bbs/text", work + "/text"))
        out = subprocess.run([DOOR, "-export"], cwd=work + "/door", env=ENV, capture_output=True, text=True)
        check(out.returncode == 0, "-export: " + out.stderr)
        shown = open(art_menu["art"].replace("/bbs/text", work + "/text"), "rb").read()
        check(shown.startswith(b"\x1b[") and b"SAUCE00" in shown, "the art menu's file is the ANSI wall")
    finally:
        shutil.rmtree(work)
    print("ENiGMA½'s blocks: read as Hjson, the door and the logon run, the art exported")


main()
