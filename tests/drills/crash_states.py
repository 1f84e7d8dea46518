#!/usr/bin/env python3
"""Every state a power cut can leave of an import, and what the next run
makes of it.

An import of a new text over an old area file is recorded with strace in each
kind of board setup:

  plain      a board directory that takes new files, an older backup in it;
  hardlink   the same with a second hard link of the area file in another
             directory (the new bytes are copied over the file);
  nonew      a board directory that takes no new file (the area file and an
             older backup writable in it): the program rewrites the files in
             place through saved bytes in a directory of its own;
  tmpfs      the same with $TMPDIR on a tmpfs, whose contents a cut loses;
  group      a group board (the directory root's, setgid and group-writable,
             the files a third account's, mode 0664): one member imports,
             another runs next;

and, with --long, with more areas and more setups (no older backup, $TMPDIR
unset, a plain board with $TMPDIR on a tmpfs). The calls are replayed onto a
model of the directories (fs_replay.py), and every state a cut after any call
may leave is built: for each file and each directory on its own, the changes
made before its last completed sync are kept, and of the later ones any
prefix. Each state is written onto the real directories, and the next run of
each mode is run on it: EXPORT, CHECK of the new text, and IMPORT of the old
text. Each must see the old area file or the new one whole, or put the old
one back and say so ("Put back ..." on standard error): its status, standard
output and standard error (less that note) and the area file and backup it
leaves must be those of the same run on the whole old or new area file, and
the backup must be whole (the older one or the old area file, the latter
wherever the new area file stands) or absent where there was none. A run that
ends with status 0 or 2 on a torn area file is named as such.

As root, where a mount namespace can be made, the program runs as nobody (or
the group's members) in a namespace of its own, with /var/tmp bound to a
scratch directory and the tmpfs mounted there; otherwise as the user, in the
plain and hardlink setups only. The setups run side by side, each in a process
and directories of its own (--jobs N at most at once).

The control (--control, and always when no --setup is named) replays the
plain and hardlink setups as if the last sync of the new area file had not
been made: their states must fail.

Without --long, a moment whose combinations of kept changes pass 4,000 is
sampled (the report says so); --long takes every one. With --pages, a write
may also be cut at the end of any page (4 KiB of the file) that it covers,
not only whole; the combinations of pages grow too fast to take them all, so
there each moment is sampled beyond 4,000, --long or not.

Exit status 0 when every setup held (or failed only as KNOWN_FAILING says,
each such failure printed) and every control failed, 1 otherwise, 77 when
strace is missing.

Usage: crash_states.py TSAREAP [--long] [--pages] [--setup NAME]... [--areas N]
                       [--control] [--keep] [--verbose] [--seed N] [--jobs N]
"""
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fs_replay  # noqa: E402
from drill_support import SKIPPED, area_file  # noqa: E402

# Setups whose states fail with today's program, reported as expected
# failures until the program holds there; a listed setup that holds fails
# the run, so that the list is emptied as the program is mended.
KNOWN_FAILING = {}

NOBODY = 65534
# A group board's accounts (no /etc/passwd entries needed).
GROUP, MEMBER_A, MEMBER_B, BOARD_OWNER = 2000, 2001, 2002, 2003
SETUPS = {
    #            second link, takes new files, older backup, $TMPDIR
    "plain": dict(link=False, writable=True, backup=True, tmpdir="disk"),
    "hardlink": dict(link=True, writable=True, backup=True, tmpdir="disk"),
    "nonew": dict(link=False, writable=False, backup=True, tmpdir="disk"),
    "tmpfs": dict(link=False, writable=False, backup=True, tmpdir="memory"),
    "plain-nobak": dict(link=False, writable=True, backup=False, tmpdir="disk"),
    "plain-tmpfs": dict(link=False, writable=True, backup=True, tmpdir="memory"),
    "hardlink-nobak": dict(link=True, writable=True, backup=False, tmpdir="disk"),
    "nonew-nobak": dict(link=False, writable=False, backup=False, tmpdir="disk"),
    "nonew-vartmp": dict(link=False, writable=False, backup=True, tmpdir=None),
    "group": dict(link=False, writable=True, backup=True, tmpdir="disk", group=True),
}
SHORT = ["plain", "hardlink", "nonew", "tmpfs", "group"]
NEEDS_ROOT = {name for name, s in SETUPS.items()
              if not s["writable"] or s["tmpdir"] != "disk" or s.get("group")}
MODES = ("EXPORT", "CHECK", "IMPORT")
PUT_BACK, PUT_BACK_END = b"Put back ", b" as it was before a run that was stopped"


class Setup:
    """One board setup in its scratch directory: the directories the run
    works in, how to run the program there, and the bytes of each whole file."""

    def __init__(self, exe, root, name, areas, as_root):
        self.exe, self.root, self.name = exe, root, name
        self.kind = SETUPS[name]
        self.as_root = as_root
        self.uid, self.gid = (NOBODY, NOBODY) if as_root else (os.getuid(), os.getgid())
        self.next_user = (self.uid, self.gid)
        if self.kind.get("group"):
            # The import by one member of the board's group, the next runs
            # by another; the board's files belong to a third account.
            self.uid, self.gid = MEMBER_A, GROUP
            self.next_user = (MEMBER_B, GROUP)
        for d in ("board", "other", "texts", "tmp", "vartmp", "tmpfs", "out", "logs"):
            os.makedirs(self.path(d), exist_ok=True)
        for d in ("other", "tmp", "out", "logs", "texts"):
            self.own(self.path(d))
            os.chmod(self.path(d), 0o1777 if self.kind.get("group") else 0o755)
        os.chmod(self.path("vartmp"), 0o1777)
        os.chmod(self.path("tmpfs"), 0o1777)
        self.board = self.path("board")
        self.area = os.path.join(self.board, "MsgAreas.Ts")
        self.backup = os.path.join(self.board, "MsgAreas.Bak")
        self.old = area_file(areas, "")
        self.new = area_file(areas - 7, "N")
        self.older = area_file(areas + 3, "B")
        self.start_backup = self.older if self.kind["backup"] else None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def own(self, path):
        os.chown(path, *self.owner())

    def owner(self):
        """Who owns the board's files: the user, or on a group board its own
        account."""
        return (BOARD_OWNER, GROUP) if self.kind.get("group") else (self.uid, self.gid)

    def tmpdir(self):
        return {"disk": self.path("tmp"), "memory": self.path("tmpfs"), None: None}[
            self.kind["tmpdir"]]

    def roots(self):
        """(path the run sees, real path, lives in memory) of each root."""
        roots = [(self.board, self.board, False), (self.path("other"), self.path("other"), False),
                 (self.path("tmp"), self.path("tmp"), False)]
        if self.as_root:
            roots.append(("/var/tmp", self.path("vartmp"), False))
            roots.append((self.path("tmpfs"), self.path("tmpfs"), True))
        return roots

    def real_of(self, seen):
        if seen == "/var/tmp" or seen.startswith("/var/tmp/"):
            return self.path("vartmp") + seen[len("/var/tmp"):]
        return seen

    def board_mode(self, writable):
        """A board directory that the run's user may write, or (owned by
        root) one where it can make no new file."""
        if self.kind.get("group"):
            os.chown(self.board, 0, GROUP)
            os.chmod(self.board, 0o2775)
            return
        os.chown(self.board, self.uid if writable else 0, self.gid if writable else 0)
        os.chmod(self.board, 0o755)

    def lay_out(self, area, backup):
        """The board with these bytes as its area file and backup, and
        nothing else in the roots."""
        os.chmod(self.board, 0o755)
        for top in (self.board, self.path("other"), self.path("tmp"), self.path("vartmp"),
                    self.path("out")):
            for name in os.listdir(top):
                p = os.path.join(top, name)
                shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)
        put(self.area, area, self)
        if backup is not None:
            put(self.backup, backup, self)
        if self.kind["link"]:
            os.link(self.area, self.path("other", "MsgAreas.Ts"))
        self.board_mode(self.kind["writable"])

    def command(self, argv, log=None):
        """The program's command line: as root in a mount namespace of its
        own, as the user of the import (the one recorded) or of the next
        runs."""
        if log is not None:
            argv = ["strace", "-f", "-X", "raw", "-xx", "-s", "4194304", "-e",
                    fs_replay.TRACED, "-o", log, "--"] + argv
        if not self.as_root:
            return argv
        uid, gid = (self.uid, self.gid) if log is not None else self.next_user
        groups = ["--groups=%d" % GROUP] if self.kind.get("group") else ["--clear-groups"]
        argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid] + groups + ["--"] + argv
        memory = self.path("tmpfs") if self.kind["tmpdir"] == "memory" else ""
        script = ('mount --bind "$1" /var/tmp || exit 125; '
                  'if [ -n "$2" ]; then '
                  'mount -t tmpfs -o mode=1777,size=64m tmpfs "$2" || exit 125; fi; '
                  'shift 2; exec "$@"')
        return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                self.path("vartmp"), memory] + argv

    def run(self, mode, text, log=None):
        env = {"TESSARIN": self.board, "LANG": "C", "PATH": "/usr/bin:/bin"}
        if self.tmpdir():
            env["TMPDIR"] = self.tmpdir()
        argv = self.command([self.exe, mode, text], log)
        try:
            p = subprocess.run(argv, cwd=self.board, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            return ("timeout", b"", b"")
        if p.returncode == 125:
            raise RuntimeError("the mount namespace could not be set up: %r" % p.stderr)
        return (p.returncode, p.stdout, p.stderr)

    def files(self):
        return read_or_none(self.area), read_or_none(self.backup)

    def text(self, stem):
        return find_text(self.path("texts"), stem)

    def export_target(self):
        return self.path("out", "export.txt")


def put(path, data, setup):
    with open(path, "wb") as f:
        f.write(data)
    setup.own(path)
    os.chmod(path, 0o664 if setup.kind.get("group") else 0o644)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return None


def find_text(directory, stem):
    for name in os.listdir(directory):
        if name.lower() == stem.lower() + ".txt":
            return os.path.join(directory, name)
    return os.path.join(directory, stem + ".txt")


class Judge:
    """What the next runs must do: the same as on the whole old or new area
    file, run once on each, with each backup the board can hold."""

    def __init__(self, setup):
        self.s = setup
        self.cache = {}
        self.writer = None
        s = setup
        self.names = {s.old: "old", s.new: "new", s.older: "older", None: "absent"}

    def name(self, data):
        return self.names.get(data, "torn (%d bytes)" % len(data) if data is not None else "absent")

    def arguments(self, mode):
        s = self.s
        return {"EXPORT": s.export_target(), "CHECK": s.text("new"), "IMPORT": s.text("old")}[mode]

    def reference(self, mode, area, backup):
        key = (mode, area, backup)
        if key not in self.cache:
            s = self.s
            if self.writer is not None:
                self.writer.clear()
            s.lay_out(area, backup)
            status, out, err = s.run(mode, self.arguments(mode))
            after = s.files()
            text = read_or_none(s.export_target()) if mode == "EXPORT" else None
            self.cache[key] = (status, out, err, after, text)
        return self.cache[key]

    def backups(self):
        """The backups a state may hold beside the area file it holds."""
        s = self.s
        start = [s.start_backup]
        return {"old": start + [s.old], "new": [s.old] + self.final_backup}

    def verdict(self, mode, state, result, after, text):
        """None when the run did what it must, else what it did wrong."""
        s = self.s
        area, backup = state
        status, out, err = result
        lines = err.split(b"\n")
        put_back, put_back_backup = (any(line == PUT_BACK + name.encode() + PUT_BACK_END
                                         for line in lines) for name in (s.area, s.backup))
        err_rest = b"\n".join(line for line in lines if not line.startswith(PUT_BACK))
        # The area file's note speaks for the backup too: the two may be put
        # back as one.
        put_back_backup = put_back_backup or put_back
        if area not in (s.old, s.new) and not put_back:
            if status in (0, 2):
                return "reported success (status %s) on a torn area file" % status
            return "left the torn area file as it was (status %s)" % status
        seen_area = s.old if put_back else area
        allowed = self.backups()[self.name(seen_area)]
        if mode == "IMPORT":
            if not put_back_backup and backup not in allowed:
                return "ran beside a backup that is %s" % self.name(backup)
            candidates = allowed if put_back_backup else [backup]
        else:
            if put_back and after[0] != s.old:
                return "said it put the area file back, and left it %s" % self.name(after[0])
            if (not put_back and after[0] != area) or (not put_back_backup and after[1] != backup):
                return "changed the files without saying so: area %s, backup %s" % (
                    self.name(after[0]), self.name(after[1]))
            if after[1] not in allowed:
                return "left a backup that is %s beside the %s area file" % (
                    self.name(after[1]), self.name(after[0]))
            candidates = [after[1]]
        for b in candidates:
            r_status, r_out, r_err, r_after, r_text = self.reference(mode, seen_area, b)
            if (status, out, err_rest, text) == (r_status, r_out, r_err, r_text) and (
                    mode != "IMPORT" or after == r_after):
                return None
        r_status, r_out, r_err, r_after, r_text = self.reference(mode, seen_area, candidates[0])
        what = []
        if status != r_status:
            what.append("status %s where the whole file gives %s" % (status, r_status))
        if out != r_out:
            what.append("another standard output")
        if err_rest != r_err:
            what.append("standard error %r" % err_rest.decode("latin-1")[-300:])
        if text != r_text:
            what.append("another text")
        if mode == "IMPORT" and after != r_after:
            what.append("left area %s and backup %s" % (self.name(after[0]), self.name(after[1])))
        return "; ".join(what) or "differs from the run on the whole file"


def record(setup, verbose, pages):
    """The import of the new text over the old area file, traced; the model
    of its calls."""
    s = setup
    s.lay_out(s.old, s.start_backup)
    log = s.path("logs", "import.log")
    roots = s.roots()
    model = fs_replay.Model(roots, s.uid, s.gid, s.board, pages)
    status, out, err = s.run("IMPORT", s.text("new"), log=log)
    if status != 0:
        raise RuntimeError("the recorded import ended with status %s: %r" % (status, err))
    calls = fs_replay.parse_log(log)
    model.replay(calls)
    outside = [c for c in model.outside if '"/dev/' not in c.brief()]
    if outside:
        raise fs_replay.ReplayError("the run changed files outside its roots: "
                                    + "; ".join(c.brief()[:120] for c in outside))
    final = model.final_tree()
    # The model's end must be what the disk holds.
    for seen, ident, is_dir in final.walk():
        real = s.real_of(seen)
        if is_dir:
            if not os.path.isdir(real):
                raise fs_replay.ReplayError("the model ends with a directory %s" % seen)
        elif read_or_none(real) != final.file(ident)[0]:
            raise fs_replay.ReplayError("the model ends with other bytes in %s: %d where %d"
                                        % (seen, len(final.file(ident)[0]),
                                           len(read_or_none(real) or b"")))
    for seen, real, memory in roots:
        count = sum(len(f) + len(d) for _, d, f in os.walk(real))
        if not memory and count != sum(1 for p, _, _ in final.walk() if p.startswith(seen)):
            raise fs_replay.ReplayError("the model ends with other names under %s" % seen)
    if verbose:
        for c in calls:
            if c.name in fs_replay.WRITING or c.name in ("fsync", "fdatasync", "sync", "syncfs"):
                print("  %4d %s" % (c.index, c.brief()[:160]))
    return model, final


def describe(model, t, counts):
    """Where a state comes from: the call the cut follows and the calls whose
    changes it lost."""
    lost = model.dropped(t, counts)
    calls = {c.index: c for c in model.calls}
    what = "cut after call %d" % t
    if t in calls:
        what += " (%s)" % short(calls[t])
    if lost:
        what += ", lost: " + ", ".join("%d %s" % (i, short(calls[i])) for i in lost)
    return what


def short(call):
    """A call in a few words: its name and the last names of its paths."""
    names = [os.path.basename(a.decode("latin-1").rstrip("/")) for a in call.args
             if isinstance(a, bytes) and a and a[:1] == b"/"]
    return call.name + ("(%s)" % ", ".join(names) if names else "")


def check_setup(exe, root, name, areas, as_root, verbose, control=False, limit=None, rng=None,
                pages=False):
    """The states of one setup that failed: [(where it comes from, its area
    file and backup, [(mode, what went wrong)])]."""
    s = Setup(exe, os.path.join(root, name + ("-control" if control else "")), name, areas,
              as_root)
    # The texts, exported from the whole files.
    for data, stem in ((s.new, "new"), (s.old, "old")):
        s.lay_out(data, None)
        status, _, err = s.run("EXPORT", s.path("texts", stem + ".txt"))
        if status != 0:
            raise RuntimeError("the export of the %s file ended with %s: %r" % (stem, status, err))
    model, final = record(s, verbose, pages)
    judge = Judge(s)
    final_backup = final.content(s.backup)
    judge.final_backup = [final_backup] if final_backup != s.old else []
    ignored = last_syncs(model, final, s.area) if control else []
    writer = fs_replay.Writer(model, s.real_of, s.path("vault"))
    judge.writer = writer
    states = model.states(ignored, limit=limit, rng=rng)
    failures = []
    for t, kept, counts in states:
        tree = model.tree(t, kept)
        files = (tree.content(s.area), tree.content(s.backup))
        wrong = []
        for mode in MODES:
            writer.write(tree)
            result = s.run(mode, judge.arguments(mode))
            after = s.files()
            text = read_or_none(s.export_target()) if mode == "EXPORT" else None
            problem = judge.verdict(mode, files, result, after, text)
            if problem:
                if verbose:
                    problem += " [standard error: %r]" % result[2].decode("latin-1")
                wrong.append((mode, problem))
            if os.path.exists(s.export_target()):
                os.unlink(s.export_target())
        if wrong:
            failures.append((describe(model, t, counts), "area %s, backup %s" % (
                judge.name(files[0]), judge.name(files[1])), wrong))
    return s, model, states, failures


def report(label, model, states, failures, verbose):
    """The lines that tell what a setup's states came to."""
    lines = ["%s: %d calls, %d states%s, %d runs, %d states failed"
             % (label, len(model.calls), len(states), " (sampled)" if model.sampled else "",
                len(states) * len(MODES), len(failures))]
    shown = failures if verbose else failures[:8]
    for where, files, wrong in shown:
        lines.append("  %s [%s]:" % (where, files))
        lines += ["    %s %s" % (mode, problem) for mode, problem in wrong]
    if len(shown) < len(failures):
        lines.append("  ... and %d more (--verbose shows them)" % (len(failures) - len(shown)))
    return lines


def one_setup(job):
    """A setup's run, in a process of its own: its report and how many of
    its states failed."""
    exe, root, name, control, areas, as_root, verbose, long_mode, pages, seed = job
    label = name + (" (control: the new area file's last sync left out)" if control else "")
    s, model, states, failures = check_setup(
        exe, root, name, areas, as_root, verbose, control,
        limit=None if long_mode and not pages else 4000, rng=random.Random(seed), pages=pages)
    return label, report(label, model, states, failures, verbose), len(failures)


def last_syncs(model, final, area):
    """The syncs that made the new area file's last bytes durable: those of
    the file that ends under its name, after its last change."""
    for seen, ident, is_dir in final.walk():
        if seen == area:
            node = model.nodes[ident]
            last = node.ops[-1][0] if node.ops else 0
            syncs = [index for index, _ in node.syncs if index > last]
            if syncs:
                return syncs
    raise RuntimeError("the control found no sync of the new area file")


def isolates(root):
    """Whether a mount namespace can be made here with /var/tmp bound to a
    directory of the drill's own (a container may forbid it)."""
    probe = os.path.join(root, "probe")
    os.mkdir(probe)
    try:
        return subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "--bind",
                               probe, "/var/tmp"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False
    finally:
        os.rmdir(probe)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    exe = os.path.abspath(args[0])
    long_mode = "--long" in args
    verbose = "--verbose" in args
    picked = [args[i + 1] for i, a in enumerate(args) if a == "--setup"]
    areas = int(args[args.index("--areas") + 1]) if "--areas" in args else (
        3000 if long_mode else 250)
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else 1
    workers = int(args[args.index("--jobs") + 1]) if "--jobs" in args else os.cpu_count() or 1
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="tsareap-crash-")
    os.chmod(root, 0o755)
    # A run stopped with SIGTERM still removes its directories.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    as_root = os.geteuid() == 0 and isolates(root)
    setups = picked or (list(SETUPS) if long_mode else SHORT)
    held, unexpected, expected = [], [], []
    try:
        runs = [(name, False) for name in setups]
        if "--control" in args or not picked:
            runs += [("plain", True), ("hardlink", True)]
        jobs = []
        for name, control in runs:
            if name in NEEDS_ROOT and not as_root:
                print("%s: skipped (needs root, other users and a mount namespace)" % name)
                continue
            jobs.append((exe, root, name, control, areas, as_root, verbose, long_mode,
                         "--pages" in args, seed))
        with concurrent.futures.ProcessPoolExecutor(min(len(jobs), workers) or 1) as pool:
            for job, (label, lines, failed) in zip(jobs, pool.map(one_setup, jobs)):
                print("\n".join(lines), flush=True)
                name, control = job[2], job[3]
                if control:
                    verdict = ": failed, as it must" if failed else ": held, so the check is blind"
                    (held if failed else unexpected).append(label + verdict)
                elif not failed:
                    (unexpected if name in KNOWN_FAILING else held).append(
                        name + (": held, so take it off the known failures"
                                if name in KNOWN_FAILING else ": held"))
                elif name in KNOWN_FAILING:
                    expected.append("%s: failed as known (%s)" % (name, KNOWN_FAILING[name]))
                else:
                    unexpected.append("%s: %d states failed" % (name, failed))
    finally:
        if "--keep" in args:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for line in held:
        print("held: " + line)
    for line in expected:
        print("expected failure: " + line)
    for line in unexpected:
        print("FAILED: " + line)
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
