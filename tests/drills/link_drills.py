#!/usr/bin/env python3
"""Drills of the built program against a hostile member of a board's group who
plants symbolic links to make another user's run read or write a file of that
user's own (or root's).

Three throwaway users that need no /etc/passwd entries: the attacker (uid
2001) and the victim (uid 2002), both members of the board's group (gid 2000),
and the board's account (uid 2003) that owns MsgAreas.Ts in a board directory
of root:2000 mode 2775. The victim keeps known bytes in victim/.ssh, root in a
directory of root's own mode 0700.

What the drills hold the program to:
- MsgAreas.Bak is never written through: a link under its name, whoever made
  it and wherever it leads (a file, nothing), is replaced by a regular file
  holding the area file's previous bytes; where it cannot be (a link of
  another user in a sticky directory) the import goes on without a backup and
  says so, the link left as it was.
- Along the names of the area file and of the text, a link is followed only
  when it belongs to the user who runs the program or to root, or when the
  directory holding it may be written by its owner alone. Any other link stops
  IMPORT, CHECK and EXPORT with status 1, the program's own "can't open"
  message and "A link of another user", and nothing anywhere changed: in the
  group board, through a directory of the path, at the end of a chain of
  links, in a sticky directory standing in for /tmp and in the real /tmp.
- Links that the rule lets through are followed as before: the user's own,
  root's, and another user's in a directory only its owner may write.

Exit status 0 when every drill held, 1 when one did not, 77 (skipped) when not
run as root or setpriv is missing.

Usage: link_drills.py TSAREAP
"""
import os
import secrets
import shutil
import stat
import subprocess
import sys
import tempfile

from drill_support import SKIPPED, area_file, check, failures, read, report, tallies

GROUP = 2000
ATTACKER = 2001
VICTIM = 2002
DAEMON = 2003
AREAS = 10


def write(path, data, owner=None, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if owner is not None:
        os.chown(path, *owner)
    if mode is not None:
        os.chmod(path, mode)


def directory(path, owner, mode):
    os.makedirs(path)
    os.chown(path, *owner)
    os.chmod(path, mode)
    return path


def names(path):
    return sorted(os.listdir(path))


def state(path):
    """What a name holds, not following a link at its end: its kind, owner,
    bits, inode and contents (a file's bytes, a link's target, a directory's
    names), and a file's or directory's modification time; None for no
    entry."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return None
    mode = info.st_mode
    if stat.S_ISLNK(mode):
        held = os.readlink(path)
    elif stat.S_ISDIR(mode):
        held = tuple(names(path))
    elif stat.S_ISREG(mode):
        held = read(path)
    else:
        held = None
    return (stat.S_IFMT(mode), info.st_uid, info.st_gid, stat.S_IMODE(mode), info.st_ino,
            None if stat.S_ISLNK(mode) else info.st_mtime_ns, held)


def snapshot(top):
    """The state of every name under top."""
    seen = {top: state(top)}
    for where, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(where, name)
            seen[path] = state(path)
    return seen


def changes(before, after):
    """The names whose state differs between two snapshots."""
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


def is_regular(path):
    return stat.S_ISREG(os.lstat(path).st_mode)


class Drill:
    def __init__(self, exe, root, setpriv):
        self.exe = exe
        self.root = root
        # Each member runs with a group of their own and the board's group
        # beside it; root runs as it is.
        self.users = {
            "attacker": (setpriv, "--reuid=%d" % ATTACKER, "--regid=%d" % ATTACKER,
                         "--groups=%d" % GROUP, "--"),
            "victim": (setpriv, "--reuid=%d" % VICTIM, "--regid=%d" % VICTIM,
                       "--groups=%d" % GROUP, "--"),
            "root": (),
        }
        self.uids = {"attacker": ATTACKER, "victim": VICTIM, "root": 0}

    def start(self, board, mode, text, who):
        env = {"TESSARIN": board, "LANG": "C", "PATH": "/usr/bin:/bin"}
        return subprocess.Popen(list(self.users[who]) + [self.exe, mode, text], cwd="/",
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run(self, board, mode, text, who):
        p = self.start(board, mode, text, who)
        out, err = p.communicate()
        return p.returncode, out, err

    def as_user(self, who, argv, data=None):
        """Runs a command as that user (the attacker's own hands)."""
        p = subprocess.run(list(self.users[who]) + list(argv), input=data, cwd="/",
                           env={"LANG": "C", "PATH": "/usr/bin:/bin"},
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if not check(p.returncode == 0, "%s could not run %s: %r" % (who, argv, p.stderr)):
            raise RuntimeError("setup failed")

    def link(self, who, target, name):
        """A symbolic link that user makes, as they could."""
        self.as_user(who, ["ln", "-s", target, name])

    def planted(self, who, target, name):
        """A symbolic link made by root and given to that user (for places the
        user may not write, as if it had been there before)."""
        os.symlink(target, name)
        os.lchown(name, self.uids[who], -1)

    def overwrite(self, who, path, data):
        self.as_user(who, ["/bin/sh", "-c", 'cat > "$1"', "sh", path], data)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    exe = os.path.abspath(args[0])
    setpriv = shutil.which("setpriv", path="/usr/bin:/bin")
    if os.geteuid() != 0 or setpriv is None:
        print("skipped: %s" % ("not root" if os.geteuid() != 0 else "no setpriv"))
        return SKIPPED
    os.umask(0o002)
    root = tempfile.mkdtemp(prefix="tsareap-links-")
    os.chmod(root, 0o755)
    d = Drill(exe, root, setpriv)
    try:
        drills(d)
    except RuntimeError:
        pass
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report()


class World:
    """The files of the drills: the texts, the victim's and root's own files,
    and a group board that each drill sets up anew."""

    def __init__(self, d):
        self.d = d
        root = d.root
        self.old = area_file(AREAS, "")
        self.new = area_file(AREAS, "N")
        self.attack = area_file(AREAS, "X")
        self.texts = directory(os.path.join(root, "texts"), (0, 0), 0o755)
        make = directory(os.path.join(root, "make"), (0, 0), 0o755)
        write(os.path.join(make, "MsgAreas.Ts"), self.old)
        status, out, err = d.run(make, "EXPORT", os.path.join(self.texts, "old.txt"), "root")
        self.old_text = read(os.path.join(self.texts, "old.txt"))
        line = self.export_line(os.path.join(self.texts, "old.txt"))
        check(status == 0 and err == b"" and out.endswith(line) and len(out) > len(line),
              "a plain export: %d %r %r" % (status, out, err))
        # The banner: all that the program writes to standard output before
        # its progress line.
        self.banner = out[:-len(line)]
        write(os.path.join(make, "MsgAreas.Ts"), self.new)
        self.text = os.path.join(self.texts, "new.txt")
        status, _, _ = d.run(make, "EXPORT", self.text, "root")
        check(status == 0, "the export of the new area file")
        os.chmod(self.text, 0o644)

        home = directory(os.path.join(root, "victim"), (VICTIM, VICTIM), 0o755)
        self.ssh = directory(os.path.join(home, ".ssh"), (VICTIM, VICTIM), 0o700)
        self.keys = os.path.join(self.ssh, "authorized_keys")
        self.not_yet = os.path.join(self.ssh, "id_ed25519.pub")
        self.victim_out = os.path.join(home, "areas.txt")
        rootonly = directory(os.path.join(root, "rootonly"), (0, 0), 0o700)
        self.secret = os.path.join(rootonly, "shadow")
        self.root_out = os.path.join(rootonly, "areas.txt")

        self.board = directory(os.path.join(root, "board"), (0, GROUP), 0o2775)
        self.area = os.path.join(self.board, "MsgAreas.Ts")
        self.backup = os.path.join(self.board, "MsgAreas.Bak")
        # A second group directory, a sticky one standing in for /tmp, and
        # directories of the attacker's own.
        self.share = directory(os.path.join(root, "share"), (0, GROUP), 0o2775)
        self.sticky = directory(os.path.join(root, "tmp"), (0, 0), 0o1777)
        self.own = directory(os.path.join(root, "attacker"), (ATTACKER, ATTACKER), 0o755)
        self.own_open = directory(os.path.join(root, "attacker-open"), (ATTACKER, GROUP),
                                  0o2775)
        self.closed = directory(os.path.join(root, "closed"), (0, 0), 0o755)

    def export_line(self, text):
        return b"\xfe Exporting Tessarin message area's to %s... \xfb\n" % text.encode()

    def import_line(self, text):
        return b"\xfe Importing Tessarin message area's from %s... \xfb\n" % text.encode()

    def reset(self):
        """The group board as it was set up: MsgAreas.Ts of the board's
        account, group-writable, no backup; the victim's and root's files as
        they were; every other scratch name gone."""
        for place in (self.board, self.share, self.sticky, self.own, self.own_open, self.closed):
            for name in os.listdir(place):
                path = os.path.join(place, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
        for path in (self.not_yet, self.victim_out, self.root_out):
            if os.path.lexists(path):
                os.unlink(path)
        write(self.keys, b"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 victim@board\n", (VICTIM, VICTIM),
              0o600)
        write(self.secret, b"root:$6$saltsalt$hash:19000:0:99999:7:::\n", (0, 0), 0o600)
        write(self.area, self.old, (DAEMON, GROUP), 0o664)

    def refused(self, path, writing):
        return (b"\xfe Error: can't open %s for %s!\n  A link of another user\n" %
                (path.encode(), b"writing" if writing else b"reading"))


def drills(d):
    w = World(d)
    backup_link_drills(d, w)
    refused_link_drills(d, w)
    real_tmp_drill(d, w)
    followed_link_drills(d, w)
    sticky_board_drills(d, w)


def backup_link_drills(d, w):
    """A link under the backup's name, whoever made it and wherever it leads:
    the import replaces the link with a regular file of the previous bytes
    and never writes through it; CHECK leaves it alone."""
    cases = [
        # who made the link, where it leads, who imports
        ("attacker", w.keys, "victim"),
        ("attacker", w.not_yet, "victim"),
        ("attacker", w.secret, "root"),
        ("attacker", w.keys, "root"),
        ("victim", w.keys, "victim"),
        ("root", w.keys, "victim"),
        ("root", w.secret, "root"),
    ]
    held = 0
    for maker, target, importer in cases:
        what = "backup link of %s to %s, imported by %s" % (
            maker, os.path.relpath(target, d.root), importer)
        start = len(failures)
        w.reset()
        if maker == "attacker":
            # The area file is the group's to write: the attacker puts bytes
            # of their choosing in it, hoping they end up in the target.
            d.overwrite("attacker", w.area, w.attack)
            previous = w.attack
        else:
            previous = w.old
        if maker == "root":
            os.symlink(target, w.backup)
        else:
            d.link(maker, target, w.backup)
        before = snapshot(d.root)
        status, out, err = d.run(w.board, "IMPORT", w.text, importer)
        after = snapshot(d.root)
        check(status == 0 and err == b"" and out == w.banner + w.import_line(w.text),
              "%s: status %d, %r, %r" % (what, status, out[len(w.banner):], err))
        moved = changes(before, after)
        check(set(moved) <= {w.board, w.area, w.backup},
              "%s: changed outside the board's files: %s" % (what, moved))
        check(names(w.board) == ["MsgAreas.Bak", "MsgAreas.Ts"],
              "%s: the board holds %s" % (what, names(w.board)))
        info = os.stat(w.area)
        check(read(w.area) == w.new and
              (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (DAEMON, GROUP, 0o664),
              "%s: the area file is not the new one of the board's account" % what)
        check(is_regular(w.backup) and read(w.backup) == previous and
              (not os.path.exists(target) or
               not os.path.samefile(w.backup, target)),
              "%s: the backup is no regular file of the previous bytes" % what)
        check(after.get(target) == before.get(target) and after[os.path.dirname(target)] ==
              before[os.path.dirname(target)], "%s: the link's target changed" % what)
        held += len(failures) == start

    # CHECK writes nothing, through a link or beside it, and says what it
    # says without the link.
    w.reset()
    d.overwrite("attacker", w.area, w.attack)
    plain = d.run(w.board, "CHECK", w.text, "victim")
    d.link("attacker", w.keys, w.backup)
    before = snapshot(d.root)
    status, out, err = d.run(w.board, "CHECK", w.text, "victim")
    moved = changes(before, snapshot(d.root))
    check(status == 0 and err == b"" and (status, out, err) == plain and moved == [],
          "backup link, CHECK by the victim: status %d, %r, %r, changed %s" %
          (status, out[len(w.banner):], err, moved))
    tallies.append("backup links: %d of %d imports replaced the link with the previous bytes "
                   "and wrote no target; CHECK %s" % (
                       held, len(cases), "wrote nothing" if not moved else "changed files"))


def refused_link_drills(d, w):
    """Links that the rule does not let through stop the run whole: status 1,
    the banner alone on standard output, the program's message, and nothing
    changed anywhere."""
    board, area = w.board, w.area

    def area_link(maker, target):
        def plant():
            os.unlink(area)
            d.link(maker, target, area)
        return plant

    def chain():
        # root's link leads into another group directory, where the
        # attacker's link goes on to the victim's file.
        d.link("attacker", w.keys, os.path.join(w.share, "areas.dat"))
        os.unlink(area)
        os.symlink(os.path.join(w.share, "areas.dat"), area)

    def in_open_directory():
        # A directory of the attacker's own that the group may write.
        d.link("attacker", w.keys, os.path.join(w.own_open, "MsgAreas.Ts"))

    def text_link(maker, place, target):
        def plant():
            d.link(maker, target, os.path.join(place, "areas.txt"))
        return plant

    def text_directory():
        # A directory of the text's path: the attacker's link in the group
        # board leads into the victim's own directory.
        d.link("attacker", w.ssh, os.path.join(board, "drop"))

    sticky_text = os.path.join(w.sticky, "areas.txt")
    cases = []
    # The area file a link of the attacker's: each mode, by the victim and
    # by root, to the victim's file and to root's. CHECK fails where its
    # import would, at making the area file anew.
    for target in (w.keys, w.secret):
        for runner, out in (("victim", w.victim_out), ("root", w.root_out)):
            for mode in ("IMPORT", "CHECK", "EXPORT"):
                cases.append(("MsgAreas.Ts, attacker's link to %s" % os.path.basename(target),
                              area_link("attacker", target), board, mode,
                              out if mode == "EXPORT" else w.text, runner, area,
                              mode != "EXPORT"))
    # A member's own link is followed for that member alone.
    cases += [
        ("MsgAreas.Ts, attacker's link to no file yet", area_link("attacker", w.not_yet), board,
         "IMPORT", w.text, "victim", area, True),
        ("MsgAreas.Ts, victim's link", area_link("victim", w.keys), board, "IMPORT", w.text,
         "root", area, True),
        ("MsgAreas.Ts, victim's link", area_link("victim", w.keys), board, "EXPORT",
         w.root_out, "root", area, False),
        ("MsgAreas.Ts, victim's link", area_link("victim", w.keys), board, "IMPORT", w.text,
         "attacker", area, True),
        ("MsgAreas.Ts, root's link to the attacker's", chain, board, "IMPORT", w.text,
         "victim", area, True),
        ("MsgAreas.Ts, attacker's link in a group-writable directory of the attacker's",
         in_open_directory, w.own_open, "IMPORT", w.text, "victim",
         os.path.join(w.own_open, "MsgAreas.Ts"), True),
    ]
    # The text a link of the attacker's in a sticky directory that everyone
    # may write.
    cases += [
        ("text, attacker's link in the sticky directory to a file",
         text_link("attacker", w.sticky, w.keys), board, "EXPORT", sticky_text, "victim",
         sticky_text, True),
        ("text, attacker's link in the sticky directory to no file yet",
         text_link("attacker", w.sticky, w.not_yet), board, "EXPORT", sticky_text, "victim",
         sticky_text, True),
        ("text, attacker's link in the sticky directory to root's file",
         text_link("attacker", w.sticky, w.secret), board, "EXPORT", sticky_text, "root",
         sticky_text, True),
        ("text, victim's link in the sticky directory",
         text_link("victim", w.sticky, w.victim_out), board, "EXPORT", sticky_text, "root",
         sticky_text, True),
        ("text, attacker's link in the sticky directory to a text",
         text_link("attacker", w.sticky, w.text), board, "IMPORT", sticky_text, "victim",
         sticky_text, False),
        ("text, attacker's link in the sticky directory to a text",
         text_link("attacker", w.sticky, w.text), board, "CHECK", sticky_text, "victim",
         sticky_text, False),
        ("text, attacker's link in the group board",
         text_link("attacker", board, w.keys), board, "EXPORT",
         os.path.join(board, "areas.txt"), "victim", os.path.join(board, "areas.txt"), True),
        ("text, attacker's link to a directory along its path", text_directory, board, "EXPORT",
         os.path.join(board, "drop", "authorized_keys"), "victim",
         os.path.join(board, "drop", "authorized_keys"), True),
        ("text, attacker's link to a directory along its path", text_directory, board, "EXPORT",
         os.path.join(board, "drop", "new.txt"), "victim",
         os.path.join(board, "drop", "new.txt"), True),
    ]
    held = 0
    for what, plant, where, mode, text, runner, named, writing in cases:
        what = "%s, %s by %s" % (what, mode, runner)
        w.reset()
        plant()
        before = snapshot(d.root)
        status, out, err = d.run(where, mode, text, runner)
        moved = changes(before, snapshot(d.root))
        expected = w.refused(named, writing)
        held += check(status == 1 and out == w.banner and err == expected and moved == [],
                      "%s: status %d, %r, %r (expected %r), changed %s" %
                      (what, status, out[len(w.banner):], err, expected, moved))
    tallies.append("links of another user: %d of %d runs refused with the program's message, "
                   "nothing changed" % (held, len(cases)))


def real_tmp_drill(d, w):
    """The attacker's link in the real /tmp under a name the victim exports
    to, and one leading nowhere yet."""
    held = 0
    for target in (w.keys, w.not_yet):
        w.reset()
        name = "/tmp/tsareap-links-%d-%s.txt" % (os.getpid(), secrets.token_hex(6))
        try:
            d.link("attacker", target, name)
            before = snapshot(d.root)
            link = state(name)
            status, out, err = d.run(w.board, "EXPORT", name, "victim")
            left = sorted(n for n in os.listdir("/tmp") if n.startswith(os.path.basename(name)))
            moved = changes(before, snapshot(d.root))
            held += check(status == 1 and out == w.banner and err == w.refused(name, True) and
                          moved == [] and state(name) == link and
                          left == [os.path.basename(name)],
                          "/tmp, attacker's link to %s, EXPORT by the victim: status %d, %r, "
                          "changed %s, left %s" % (target, status, err, moved, left))
        finally:
            if os.path.lexists(name):
                os.unlink(name)
    tallies.append("the real /tmp: %d of 2 exports through the attacker's link refused" % held)


def followed_link_drills(d, w):
    """Links that the rule lets through: the user's own, root's, and another
    user's where only the directory's owner may write."""
    real = os.path.join(w.share, "areas.dat")
    cases = held = 0

    # MsgAreas.Ts a link to an area file elsewhere: the link stays, the file
    # it leads to gets the new bytes, the backup lies beside the link.
    for maker, runner in (("victim", "victim"), ("root", "victim"), ("root", "root")):
        what = "MsgAreas.Ts, %s's link, IMPORT by %s" % (maker, runner)
        start = len(failures)
        w.reset()
        os.unlink(w.area)
        write(real, w.old, (DAEMON, GROUP), 0o664)
        if maker == "root":
            os.symlink(real, w.area)
        else:
            d.link(maker, real, w.area)
        link = state(w.area)
        status, out, err = d.run(w.board, "IMPORT", w.text, runner)
        check(status == 0 and err == b"" and out == w.banner + w.import_line(w.text),
              "%s: status %d, %r, %r" % (what, status, out[len(w.banner):], err))
        check(state(w.area) == link and read(real) == w.new and names(w.share) == ["areas.dat"],
              "%s: the link or the file it leads to: %s" % (what, names(w.share)))
        check(names(w.board) == ["MsgAreas.Bak", "MsgAreas.Ts"] and is_regular(w.backup) and
              read(w.backup) == w.old, "%s: the backup: %s" % (what, names(w.board)))
        cases += 1
        held += len(failures) == start

    # The victim's own link is read by the victim's export.
    w.reset()
    os.unlink(w.area)
    write(real, w.old, (DAEMON, GROUP), 0o664)
    d.link("victim", real, w.area)
    status, out, err = d.run(w.board, "EXPORT", w.victim_out, "victim")
    held += check(status == 0 and err == b"" and
                  out == w.banner + w.export_line(w.victim_out) and
                  read(w.victim_out) == w.old_text and read(real) == w.old,
                  "MsgAreas.Ts, victim's link, EXPORT by the victim: status %d, %r" %
                  (status, err))
    cases += 1

    # A text link of the user's own (or root's) in the sticky directory: the
    # export writes the file it leads to, the link stays.
    sticky_text = os.path.join(w.sticky, "areas.txt")
    for maker, runner, target in (("victim", "victim", w.victim_out),
                                  ("root", "victim", w.victim_out),
                                  ("root", "root", w.root_out)):
        what = "text, %s's link in the sticky directory, EXPORT by %s" % (maker, runner)
        w.reset()
        if maker == "root":
            os.symlink(target, sticky_text)
        else:
            d.link(maker, target, sticky_text)
        link = state(sticky_text)
        beside = names(os.path.dirname(target))
        status, out, err = d.run(w.board, "EXPORT", sticky_text, runner)
        held += check(
            status == 0 and err == b"" and out == w.banner + w.export_line(sticky_text) and
            state(sticky_text) == link and read(target) == w.old_text and
            names(w.sticky) == ["areas.txt"] and
            names(os.path.dirname(target)) == sorted(beside + [os.path.basename(target)]),
            "%s: status %d, %r, %s" % (what, status, err, names(os.path.dirname(target))))
        cases += 1

    # The attacker's link where only its directory's owner may write: in a
    # directory of the attacker's own (0755), and one of root's (0755). The
    # victim's import reads the text it leads to; the victim's export writes
    # the victim's own file through it.
    for place in (w.own, w.closed):
        for mode in ("IMPORT", "EXPORT"):
            owner = "attacker's" if place == w.own else "root's"
            what = "text, attacker's link in a directory of %s 0755, %s by the victim" % (
                owner, mode)
            w.reset()
            link_name = os.path.join(place, "areas.txt")
            target = w.text if mode == "IMPORT" else w.victim_out
            if place == w.own:
                d.link("attacker", target, link_name)
            else:
                d.planted("attacker", target, link_name)
            link = state(link_name)
            status, out, err = d.run(w.board, mode, link_name, "victim")
            line = w.import_line(link_name) if mode == "IMPORT" else w.export_line(link_name)
            done = (read(w.area) == w.new and read(w.backup) == w.old if mode == "IMPORT" else
                    read(w.victim_out) == w.old_text and read(w.area) == w.old)
            held += check(status == 0 and err == b"" and out == w.banner + line and done and
                          state(link_name) == link and names(place) == ["areas.txt"],
                          "%s: status %d, %r, %s" % (what, status, err, names(place)))
            cases += 1
    tallies.append("links the rule lets through: %d of %d runs followed them" % (held, cases))


def sticky_board_drills(d, w):
    """A board in a sticky directory that everyone may write, the attacker's
    link under the backup's name. The victim may not replace it: the import
    goes on without a backup, says so, and leaves the link and its target
    alone. Root may: the link becomes the backup."""
    board = directory(os.path.join(d.root, "sticky-board"), (0, GROUP), 0o1777)
    area = os.path.join(board, "MsgAreas.Ts")
    backup = os.path.join(board, "MsgAreas.Bak")
    cases = held = 0
    for owner, importer in (((VICTIM, GROUP), "victim"), ((DAEMON, GROUP), "victim"),
                            ((DAEMON, GROUP), "root")):
        what = "sticky board, MsgAreas.Ts of uid %d, attacker's backup link, IMPORT by %s" % (
            owner[0], importer)
        start = len(failures)
        w.reset()
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, w.old, owner, 0o664)
        d.link("attacker", w.keys, backup)
        before = snapshot(d.root)
        status, out, err = d.run(board, "IMPORT", w.text, importer)
        after = snapshot(d.root)
        moved = changes(before, after)
        info = os.stat(area)
        check(read(area) == w.new and (info.st_uid, info.st_gid) == owner and
              names(board) == ["MsgAreas.Bak", "MsgAreas.Ts"],
              "%s: the area file: %s" % (what, names(board)))
        if importer == "root":
            check(status == 0 and err == b"" and out == w.banner + w.import_line(w.text) and
                  is_regular(backup) and read(backup) == w.old and
                  set(moved) <= {board, area, backup},
                  "%s: status %d, %r, changed %s" % (what, status, err, moved))
        else:
            note = b"No backup of %s could be made\n" % area.encode()
            check(status == 0 and err == note and out == w.banner + w.import_line(w.text) and
                  after[backup] == before[backup] and set(moved) <= {board, area},
                  "%s: status %d, %r, changed %s" % (what, status, err, moved))
        check(after[w.keys] == before[w.keys], "%s: the victim's file changed" % what)
        cases += 1
        held += len(failures) == start
    tallies.append("sticky board, attacker's backup link: %d of %d imports replaced the area "
                   "file, the victim's without a backup and saying so, root's replacing the "
                   "link" % (held, cases))


if __name__ == "__main__":
    sys.exit(main())
