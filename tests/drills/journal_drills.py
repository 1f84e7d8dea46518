#!/usr/bin/env python3
"""Drills of the built program's rewrites in place and their journal, on small
boards, with real processes and users (as root, with setpriv):

- faults at every call of an import that a full disk, an input/output error
  or a failed sync can hit (each fsync, write, ftruncate, fallocate, rename
  and link, one at a time, by strace's fault injection), in each setup: a
  plain directory, a second hard link, a directory that takes no new file
  (the backup rewritten in place), a group board (the area file of another
  member). Status 1 must leave the area file and its backup byte for byte as
  they were, status 0 the new file and the old one as the backup (or the
  older backup with the note that none could be made); no journal may stay;
- a member's kill -9 inside the copy over a group board's area file, then an
  outsider's EXPORT (refused: the file is left half written), another
  member's EXPORT (puts it back and says so) and CHECK and IMPORT;
- a name planted under the journal's name by another member;
- a kill inside the copy with $TMPDIR set, then a run with it unset;
- a kill at each unlink of an import, then an import that changes nothing:
  it must leave nothing behind, the older backup's copy included.

Exit status 0 when every drill held, 1 when one did not, 77 (skipped) when
strace or setpriv is missing or the drills do not run as root.

Usage: journal_drills.py TSAREAP
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from drill_support import SKIPPED, area_file, check, read, report, tallies, write  # noqa: E402

# Accounts of the drills' own (no /etc/passwd entries needed), so that the
# directories under /var/tmp they use are no other run's.
GROUP = 64970
OWNER, MEMBER_A, MEMBER_B, OUTSIDER, CLOSED_USER = 64971, 64972, 64973, 64974, 64975
OWN_DIRECTORIES = ["/var/tmp/tsareap-%d" % u for u in (OWNER, MEMBER_A, MEMBER_B, OUTSIDER,
                                                        CLOSED_USER)] + \
    ["/var/tmp/tsareap-g%d" % GROUP]
FAULTS = [("fsync", "EIO"), ("fdatasync", "EIO"), ("write", "ENOSPC"), ("write", "EIO"),
          ("ftruncate", "EIO"), ("fallocate", "ENOSPC"), ("rename", "EIO"), ("link", "EIO")]


class Runs:
    def __init__(self, exe, root):
        self.exe = exe
        self.root = root
        # Where the traced runs of any user write their logs.
        self.logs = os.path.join(root, "logs")
        os.makedirs(self.logs)
        os.chmod(self.logs, 0o1777)

    def run(self, board, mode, text, user=None, member=False, strace=(), tmpdir=None):
        env = {"TESSARIN": board, "LANG": "C", "PATH": "/usr/bin:/bin"}
        if tmpdir:
            env["TMPDIR"] = tmpdir
        command = [self.exe, mode, text]
        if strace:
            command = ["strace", "-o", "/dev/null"] + list(strace) + command
        if user is not None:
            groups = ["--groups=%d" % GROUP] if member else ["--clear-groups"]
            command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user] + groups + command
        p = subprocess.run(command, cwd=board, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return p.returncode, p.stdout, p.stderr


def journals(board):
    """The journals left in the board and under /var/tmp for its area file."""
    found = glob.glob(os.path.join(board, "*.sav"))
    for directory in OWN_DIRECTORIES:
        found += glob.glob(os.path.join(directory, "MsgAreas.Ts-*.sav"))
    return found


def remove_own_directories():
    for directory in OWN_DIRECTORIES:
        shutil.rmtree(directory, ignore_errors=True)


def others(board):
    return sorted(n for n in os.listdir(board) if n not in ("MsgAreas.Ts", "MsgAreas.Bak",
                                                            "Second.Ts", "texts"))


class Setup:
    """One kind of board: how it is made, and who imports into it."""

    def __init__(self, runs, name, old, older):
        self.runs = runs
        self.name = name
        self.old = old
        self.older = older
        self.board = os.path.join(runs.root, name)
        self.area = os.path.join(self.board, "MsgAreas.Ts")
        self.backup = os.path.join(self.board, "MsgAreas.Bak")
        self.user = None
        self.member = False

    def reset(self):
        if os.path.isdir(self.board):
            os.chmod(self.board, 0o755)
            shutil.rmtree(self.board)
        os.makedirs(self.board)
        write(self.area, self.old)
        write(self.backup, self.older)
        for path in (self.area, self.backup):
            os.chmod(path, 0o644)
        if self.name == "linked":
            os.link(self.area, os.path.join(self.board, "Second.Ts"))
        if self.name == "closed":
            # The user may write the files but make none in their directory.
            for path in (self.area, self.backup):
                os.chown(path, CLOSED_USER, CLOSED_USER)
            os.chmod(self.board, 0o755)
            self.user = CLOSED_USER
        if self.name == "group":
            os.chown(self.board, 0, GROUP)
            os.chmod(self.board, 0o2775)
            for path in (self.area, self.backup):
                os.chown(path, OWNER, GROUP)
                os.chmod(path, 0o664)
            self.user, self.member = MEMBER_A, True
        remove_own_directories()

    def run(self, mode, text, strace=(), user=None, member=None, tmpdir=None):
        return self.runs.run(self.board, mode, text, self.user if user is None else user,
                             self.member if member is None else member, strace, tmpdir)


def count_calls(setup, text):
    setup.reset()
    log = os.path.join(setup.runs.logs, "calls.log")
    names = sorted({call for call, _ in FAULTS})
    if os.path.exists(log):
        os.unlink(log)
    status, _, err = setup.run("IMPORT", text,
                               strace=("-o", log, "-e", "trace=" + ",".join(names)))
    made = {}
    if os.path.exists(log):
        for line in open(log):
            m = re.match(r"(\w+)\(", line)
            if m:
                made[m.group(1)] = made.get(m.group(1), 0) + 1
    return status, made, err


def fault_drill(runs, name, old, new, older, text):
    setup = Setup(runs, name, old, older)
    status, made, err = count_calls(setup, text)
    if not check(status == 0 and read(setup.area) == new,
                 "%s: a traced import goes through: %d %r" % (name, status, err)):
        return
    seen = {"as they were": 0, "replaced": 0}
    for call, error in FAULTS:
        for n in range(1, made.get(call, 0) + 1):
            setup.reset()
            what = "%s: %s fails with %s at #%d" % (name, call, error, n)
            status, _, err = setup.run("IMPORT", text, strace=(
                "-e", "inject=%s:error=%s:when=%d" % (call, error, n)))
            area, backup = read(setup.area), read(setup.backup)
            # Every sync of a rewrite is one that the files rely on.
            check(status == 1 or not call.endswith("sync"),
                  "%s: a failed sync fails the run: %d %r" % (what, status, err))
            if status == 1:
                check(area == old and backup == older,
                      "%s: status 1 leaves both files as they were" % what)
                check(b"can't" in err, "%s: status 1 says why: %r" % (what, err))
                seen["as they were"] += 1
            else:
                check(status == 0 and area == new and backup in (old, older) and
                      (backup == old) != (b"No backup" in err),
                      "%s: status %d, the new file and a whole backup: %r" % (what, status, err))
                seen["replaced"] += 1
            check(journals(setup.board) == [], "%s: no journal stays: %s" % (
                what, journals(setup.board)))
            left = [x for x in others(setup.board) if not re.fullmatch(r".*-[0-9a-z]{6}\.tmp", x)]
            check(left == [], "%s: nothing else stays: %s" % (what, left))
    tallies.append("%s: a fault at each of %d calls: %s" % (
        name, sum(made.get(c, 0) for c, _ in FAULTS) * 1,
        ", ".join("%s %d" % kv for kv in seen.items())))


def copy_writes(setup, text):
    """The write calls of an import that copy the new bytes over the area file."""
    setup.reset()
    log = os.path.join(setup.runs.logs, "writes.log")
    if os.path.exists(log):
        os.unlink(log)
    setup.run("IMPORT", text, strace=("-o", log, "-e", "trace=openat,write"))
    writes, copy, fd, journal = 0, [], None, False
    for line in open(log):
        if line.startswith("openat(") and ".sav\"" in line:
            journal = True
        elif (line.startswith("openat(") and journal and '"%s"' % setup.area in line and
              "O_WRONLY" in line):
            fd = int(line.rsplit("=", 1)[1])
        elif line.startswith("write("):
            writes += 1
            if fd is not None and line.startswith("write(%d," % fd):
                copy.append(writes)
    return copy


def group_kill_drill(runs, old, new, older, text):
    setup = Setup(runs, "group", old, older)
    copy = copy_writes(setup, text)
    if not check(len(copy) > 2, "group: the copy takes %d writes" % len(copy)):
        return
    area = setup.area.encode()
    put_back = b"Put back %s as it was before a run that was stopped\n" % area
    left_half = (b"\xfe Error: can't open %s for reading!\n"
                 b"  Left half written by a stopped run of another user\n" % area)
    out = os.path.join(runs.root, "out")
    os.makedirs(out, exist_ok=True)
    os.chmod(out, 0o1777)
    for n in (copy[0], copy[len(copy) // 2], copy[-1]):
        setup.reset()
        status, _, _ = setup.run("IMPORT", text, strace=(
            "-e", "inject=write:signal=SIGKILL:when=%d" % n))
        check(status != 0, "group, kill at write %d: the import was killed" % n)
        torn = read(setup.area)
        status, _, err = setup.run("EXPORT", os.path.join(out, "outsider.txt"), user=OUTSIDER,
                                   member=False)
        check(status == 1 and err == left_half and read(setup.area) == torn,
              "group, kill at write %d: the outsider's export is refused: %d %r" % (n, status, err))
        status, _, err = setup.run("EXPORT", os.path.join(out, "b.txt"), user=MEMBER_B)
        check(status == 0 and err == put_back and read(setup.area) == old,
              "group, kill at write %d: member B's export puts it back: %d %r" % (n, status, err))
        status, _, err = setup.run("CHECK", text, user=MEMBER_B)
        check(status == 0 and err == b"", "group, kill at write %d: B's check: %r" % (n, err))
        status, _, err = setup.run("IMPORT", text, user=MEMBER_B)
        check(status == 0 and read(setup.area) == new and read(setup.backup) == old,
              "group, kill at write %d: B's import: %d %r" % (n, status, err))
        check(journals(setup.board) == [], "group, kill at write %d: no journal stays" % n)
    tallies.append("group board, kill -9 in a member's copy at 3 writes: held")

    # A member plants a file under the journal's first name: the next
    # member's import is not blocked by it.
    setup.reset()
    status, _, _ = setup.run("IMPORT", text, strace=(
        "-e", "inject=write:signal=SIGKILL:when=%d" % copy[len(copy) // 2]))
    names = journals(setup.board)
    if check(len(names) == 1, "group: the killed import left one journal: %s" % names):
        planted = names[0]
        setup.run("EXPORT", os.path.join(out, "b.txt"), user=MEMBER_B)
        write(planted, b"planted by a member")
        os.chown(planted, MEMBER_A, GROUP)
        # Sticky: member B cannot remove what A planted.
        os.chmod(setup.board, 0o3775)
        status, _, err = setup.run("IMPORT", text, user=MEMBER_B)
        check(status == 0 and read(setup.area) == new and read(planted) == b"planted by a member",
              "group: a planted name blocks no import: %d %r" % (status, err))
    tallies.append("group board, a planted journal name: held")


def tmpdir_drill(runs, old, new, older, text):
    """A kill inside the copy with $TMPDIR set, the next run without it."""
    setup = Setup(runs, "closed", old, older)
    tmp = os.path.join(runs.root, "tmpdir")
    os.makedirs(tmp, exist_ok=True)
    os.chmod(tmp, 0o1777)
    copy = copy_writes(setup, text)
    if not check(len(copy) > 2, "closed: the copy takes %d writes" % len(copy)):
        return
    setup.reset()
    setup.run("IMPORT", text, tmpdir=tmp, strace=(
        "-e", "inject=write:signal=SIGKILL:when=%d" % copy[len(copy) // 2]))
    status, _, err = setup.run("CHECK", text)
    check(status == 0 and err.startswith(b"Put back ") and read(setup.area) == old and
          read(setup.backup) == older,
          "closed: a kill with $TMPDIR set is put back without it: %d %r" % (status, err))
    tallies.append("a directory that takes no new file, $TMPDIR switched after a kill: held")


def unlink_kill_drill(runs, name, old, new, older, texts):
    """kill -9 at each unlink of an import, then an import of the text of
    whichever area file stands (one that changes nothing): nothing that the
    killed run made may stay, and both files are whole."""
    setup = Setup(runs, name, old, older)
    setup.reset()
    log = os.path.join(runs.logs, "unlinks.log")
    if os.path.exists(log):
        os.unlink(log)
    setup.run("IMPORT", texts[new], strace=("-o", log, "-e", "trace=unlink,unlinkat"))
    count = sum(1 for line in open(log) if line.startswith("unlink"))
    seen = {"old": 0, "new": 0}
    for n in range(1, count + 1):
        setup.reset()
        setup.run("IMPORT", texts[new], strace=(
            "-e", "inject=unlink,unlinkat:signal=SIGKILL:when=%d" % n))
        setup.run("EXPORT", os.path.join(runs.logs, "any.txt"))
        area = read(setup.area)
        what = "%s: kill at unlink #%d" % (name, n)
        if not check(area in (old, new), "%s: the area file is whole" % what):
            continue
        status, _, err = setup.run("IMPORT", texts[area])
        check(status == 0 and read(setup.area) == area and
              read(setup.backup) in (old, older),
              "%s: the import that changes nothing: %d %r" % (what, status, err))
        check(others(setup.board) == [] and journals(setup.board) == [],
              "%s: nothing stays: %s %s" % (what, others(setup.board), journals(setup.board)))
        seen["old" if area == old else "new"] += 1
    tallies.append("%s: kill -9 at each of %d unlinks, then an import that changes nothing: %s" % (
        name, count, ", ".join("%s %d" % kv for kv in seen.items())))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0 or shutil.which("strace") is None or shutil.which("setpriv") is None:
        print("skipped: the drills run as root with strace and setpriv")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="tsareap-journal-drills-")
    os.chmod(root, 0o755)
    runs = Runs(exe, root)
    try:
        texts = os.path.join(root, "texts")
        os.makedirs(texts)
        os.chmod(texts, 0o755)

        def text_of(areas, name):
            maker = os.path.join(root, "maker")
            os.makedirs(maker, exist_ok=True)
            write(os.path.join(maker, "MsgAreas.Ts"), areas)
            text = os.path.join(texts, name)
            runs.run(maker, "EXPORT", text)
            os.chmod(text, 0o644)
            return text

        # Small boards for a fault at each call; boards whose copy takes
        # several writes for the kills inside it.
        old, new, older = area_file(40, ""), area_file(40, "N"), area_file(30, "O")
        text = text_of(new, "new.txt")
        small_texts = {new: text, old: text_of(old, "old.txt")}
        for name in ("plain", "linked", "closed", "group"):
            fault_drill(runs, name, old, new, older, text)
            unlink_kill_drill(runs, name, old, new, older, small_texts)
        old, new, older = area_file(2000, ""), area_file(2000, "N"), area_file(1500, "O")
        text = text_of(new, "big.txt")
        group_kill_drill(runs, old, new, older, text)
        tmpdir_drill(runs, old, new, older, text)
    finally:
        for path in glob.glob(os.path.join(root, "*")):
            if os.path.isdir(path):
                os.chmod(path, 0o755)
        shutil.rmtree(root, ignore_errors=True)
        remove_own_directories()
    return report()


if __name__ == "__main__":
    sys.exit(main())
