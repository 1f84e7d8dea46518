#!/usr/bin/env python3
"""Drills of the built program against faults of a real system: the area file
and the exchange text are replaced whole or not at all.

On a board of 32,767 areas (the largest area file, as bench/bench.py writes
it): SIGKILL, SIGINT and SIGTERM at random moments of an import; two imports
at once; an export during an import; a file-size limit on each command; an
export into a FIFO and into a pipe; an import whose standard output is a closed
pipe; a full 1 MiB tmpfs (as root, where one can be mounted); as nobody (as
root), a directory where no file can be made: a text of comments, a read
error, SIGINT at random moments, a full TMPDIR and a full board; kill -9 at
each write of the copy over a hard-linked area file (where strace exists).
On small boards: links, a read-only directory, a file of another owner, a
read-only file, permission bits, a bind-mounted area file. Prints a tally of
what each drill saw.

Exit status 0 when every drill held, 1 when one did not, 77 (skipped) when the
program does not keep a backup yet (it still rewrites the area file in place).

Usage: replace_drills.py TSAREAP [--long] [--seed N]
"""
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import bench  # noqa: E402

SKIPPED = 77
NOBODY = 65534
failures = []
tallies = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def area_file(areas, variant):
    """The bytes of an area file of that many areas; variants differ in every
    text field."""
    original = bench.full_text
    if variant:
        bench.full_text = lambda width, number, name: original(width, number, variant + name)
    try:
        return b"".join(bench.record(n) for n in range(1, areas + 1))
    finally:
        bench.full_text = original


class Drill:
    def __init__(self, exe, root):
        self.exe = exe
        self.root = root
        self.count = 0

    def board(self, name):
        path = os.path.join(self.root, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        os.chmod(path, 0o755)
        return path

    def start(self, board, mode, text, stdout=None, stderr=None, preexec=None, tmpdir=None,
              wrapper=()):
        env = {"TESSARIN": board, "LANG": "C", "PATH": "/usr/bin:/bin"}
        if tmpdir:
            env["TMPDIR"] = tmpdir
        return subprocess.Popen(list(wrapper) + [self.exe, mode, text], cwd=board, env=env,
                                stdin=subprocess.DEVNULL,
                                stdout=stdout if stdout is not None else subprocess.PIPE,
                                stderr=stderr if stderr is not None else subprocess.PIPE,
                                preexec_fn=preexec)

    def run(self, board, mode, text, preexec=None, tmpdir=None, wrapper=()):
        p = self.start(board, mode, text, preexec=preexec, tmpdir=tmpdir, wrapper=wrapper)
        out, err = p.communicate()
        return p.returncode, out, err


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def names(path):
    return sorted(os.listdir(path))


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    exe = os.path.abspath(args[0])
    long_mode = "--long" in args
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else int(time.time())
    rng = random.Random(seed)
    loops = 100 if long_mode else 10
    root = tempfile.mkdtemp(prefix="tsareap-drills-")
    os.chmod(root, 0o755)
    d = Drill(exe, root)
    try:
        # The probe: an import over an existing area file keeps a backup.
        probe = d.board("probe")
        write(os.path.join(probe, "MsgAreas.Ts"), area_file(2, ""))
        d.run(probe, "EXPORT", "areas.txt")
        d.run(probe, "IMPORT", "areas.txt")
        if not os.path.exists(os.path.join(probe, "Msgareas.Bak")):
            print("skipped: the program does not keep a backup of the area file yet")
            return SKIPPED
        print("seed %d, %d rounds a drill" % (seed, loops), flush=True)
        drills(d, rng, loops)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for line in tallies:
        print(line)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("every drill held")
    return 0


def drills(d, rng, loops):
    texts = d.board("texts")
    old = area_file(32767, "")
    new = {"A": area_file(32767, "A"), "B": area_file(32767, "B")}
    text = {}
    for key, data in (("old", old), ("A", new["A"]), ("B", new["B"])):
        b = d.board("make-" + key)
        write(os.path.join(b, "MsgAreas.Ts"), data)
        status, _, _ = d.run(b, "EXPORT", os.path.join(texts, key + ".txt"))
        check(status == 0, "export of the %s board" % key)
        text[key] = read(os.path.join(texts, key.upper() + ".Txt") if False else
                         find_text(texts, key))
    text_path = {key: find_text(texts, key) for key in text}

    board = d.board("board")
    area = os.path.join(board, "MsgAreas.Ts")
    backup = os.path.join(board, "Msgareas.Bak")

    def reset():
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, old)

    start = time.monotonic()
    reset()
    d.run(board, "IMPORT", text_path["A"])
    import_seconds = time.monotonic() - start
    check(read(area) == new["A"] and read(backup) == old, "a plain import replaces and keeps")

    # Signals at random moments of an import.
    for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM):
        seen = {"old": 0, "new": 0, "left temporary": 0, "ended by signal": 0, "finished": 0}
        for _ in range(loops):
            reset()
            p = d.start(board, "IMPORT", text_path["A"], stdout=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, import_seconds * 1.5))
            p.send_signal(sig)
            p.wait()
            data = read(area)
            whole = data in (old, new["A"])
            check(whole, "%s: the area file is whole" % sig.name)
            if p.returncode not in (0, -sig):
                print(p.stderr.read() if p.stderr else "", flush=True)
            seen["old" if data == old else "new"] += 1
            if p.returncode == -sig:
                seen["ended by signal"] += 1
            else:
                check(p.returncode == 0, "%s: status %d" % (sig.name, p.returncode))
                seen["finished"] += 1
            extra = [n for n in names(board) if n not in ("MsgAreas.Ts", "Msgareas.Bak")]
            if sig == signal.SIGKILL:
                seen["left temporary"] += 1 if extra else 0
            else:
                check(extra == [], "%s: nothing else in the directory: %s" % (sig.name, extra))
            if os.path.exists(backup):
                check(read(backup) == old, "%s: the backup is the old file" % sig.name)
            elif data == new["A"]:
                check(False, "%s: a new area file without a backup" % sig.name)
        tallies.append("%-8s %s" % (sig.name, ", ".join("%s %d" % kv for kv in seen.items())))

    # Two imports at once of two different texts; their ends meet in few of
    # the rounds, so there are more of them.
    seen = {"A": 0, "B": 0}
    for _ in range(loops * 3):
        reset()
        ps = [d.start(board, "IMPORT", text_path[k], stdout=subprocess.DEVNULL)
              for k in ("A", "B")]
        errors = [p.communicate()[1] for p in ps]
        statuses = [p.returncode for p in ps]
        if statuses != [0, 0]:
            print(errors, names(board), flush=True)
        data = read(area)
        check(data in (new["A"], new["B"]), "two imports: the result is one of the two")
        check(statuses == [0, 0], "two imports: statuses %s" % statuses)
        check(read(backup) in (old, new["A"], new["B"]), "two imports: the backup is whole")
        check(names(board) == ["MsgAreas.Ts", "Msgareas.Bak"], "two imports: nothing else left")
        seen["A" if data == new["A"] else "B"] += 1
    tallies.append("two imports at once: A won %(A)d, B won %(B)d" % seen)

    # An export during an import.
    seen = {"old text": 0, "new text": 0}
    out_text = os.path.join(d.board("exported"), "out.txt")
    for _ in range(loops):
        reset()
        p = d.start(board, "IMPORT", text_path["A"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, import_seconds * 1.2))
        status, _, _ = d.run(board, "EXPORT", out_text)
        p.wait()
        got = read(find_text(os.path.dirname(out_text), "out"))
        check(status == 0 and got in (text["old"], text["A"]), "export during an import is whole")
        seen["old text" if got == text["old"] else "new text"] += 1
    tallies.append("export during an import: %s" % ", ".join("%s %d" % kv for kv in seen.items()))

    # A file-size limit smaller than the file, on each command.
    def limited():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    reset()
    status, out, err = d.run(board, "IMPORT", text_path["A"], preexec=limited)
    check(status != 0 and b"can't write" in err and read(area) == old and
          names(board) == ["MsgAreas.Ts"], "import under a file-size limit keeps the old file")
    prior = os.path.join(d.board("limited"), "Areas.Txt")
    write(prior, b"the previous text\r\n")
    status, out, err = d.run(board, "EXPORT", prior, preexec=limited)
    check(status != 0 and b"can't write" in err and read(prior) == b"the previous text\r\n" and
          names(os.path.dirname(prior)) == ["Areas.Txt"],
          "export under a file-size limit keeps the old text")
    tallies.append("file-size limit: import and export refused, old files kept")

    # An export into a FIFO and into a pipe.
    reset()
    fifo_dir = d.board("fifo")
    fifo = os.path.join(fifo_dir, "areas.fifo")
    os.mkfifo(fifo)
    received = os.path.join(d.board("received"), "text")
    with open(received, "wb") as sink:
        reader = subprocess.Popen(["cat", fifo], stdout=sink)
        status, out, err = d.run(board, "EXPORT", fifo)
        reader.wait()
    got = read(received)
    check(status == 0 and got == text["old"] and names(fifo_dir) == ["areas.fifo"],
          "export into a FIFO: status %d, %d of %d bytes" % (status, len(got), len(text["old"])))
    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p = d.start(board, "EXPORT", "/dev/stdout", stdout=cat.stdin)
    cat.stdin.close()
    got = cat.stdout.read()
    _, err = p.communicate()
    cat.wait()
    # The spinner's steps (a character and a backspace) where it still turns
    # on standard output that is no terminal.
    got = re.sub(rb"[|/\\-]\x08", b"", got)
    at = got.find(text["old"])
    check(p.returncode == 0 and at > 0 and got[:at].endswith(b"... ") and
          got[at + len(text["old"]):] == b"\xfb\n",
          "export into a pipe: status %d, text at %d" % (p.returncode, at))
    tallies.append("FIFO and pipe exports: every byte through, the progress message first")

    # An import whose standard output is a closed pipe.
    reset()
    r, w = os.pipe()
    os.close(r)
    p = d.start(board, "IMPORT", text_path["A"], stdout=w)
    os.close(w)
    _, err = p.communicate()
    check(p.returncode == 0 and read(area) == new["A"] and read(backup) == old,
          "import into a closed pipe finishes: status %d" % p.returncode)
    tallies.append("import | true: status %d, new area file in place" % p.returncode)

    tmpfs_drill(d, old, text_path)
    closed_directory_drills(d, rng, loops, old, new["A"], text_path["A"], import_seconds)
    hard_link_kill_drill(d, old, new["A"], text_path["A"])
    small_drills(d)


def find_text(directory, stem):
    """The text the program wrote, under whatever case it gave the name."""
    for name in os.listdir(directory):
        if name.lower() == stem.lower() + ".txt":
            return os.path.join(directory, name)
    return os.path.join(directory, stem + ".txt")


def tmpfs_drill(d, old, text_path):
    if os.geteuid() != 0:
        tallies.append("full disk: skipped (not root)")
        return
    mount = d.board("tmpfs")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tsareap-drill", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        tallies.append("full disk: skipped (no tmpfs could be mounted)")
        return
    try:
        small = area_file(100, "")
        area = os.path.join(mount, "MsgAreas.Ts")
        write(area, small)
        status, out, err = d.run(mount, "IMPORT", text_path["A"])
        check(status != 0 and b"can't write" in err and read(area) == small and
              names(mount) == ["MsgAreas.Ts"], "import onto a full disk keeps the old file")
        prior = os.path.join(mount, "Areas.Txt")
        write(prior, b"the previous text\r\n")
        big = d.board("big")
        write(os.path.join(big, "MsgAreas.Ts"), old)
        status, out, err = d.run(big, "EXPORT", prior)
        check(status != 0 and b"can't write" in err and
              read(prior) == b"the previous text\r\n" and
              names(mount) == ["Areas.Txt", "MsgAreas.Ts"],
              "export onto a full disk keeps the old text")
        tallies.append("full disk (1 MiB tmpfs): import and export refused, old files kept")
    finally:
        subprocess.run(["umount", mount])


def user_tmpdir(d):
    """A TMPDIR that every user may make a directory of their own in."""
    path = os.path.join(d.root, "tmp")
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o1777)
    return path


def left_in(tmpdir):
    """What the runs left in the users' own directories under tmpdir."""
    left = []
    for own in os.listdir(tmpdir):
        left += [own + "/" + n for n in os.listdir(os.path.join(tmpdir, own))]
    return left


def closed_board(d, name, data):
    """A board directory of root's where nobody can make no file; the area
    file is nobody's to write."""
    board = d.board(name)
    area = os.path.join(board, "MsgAreas.Ts")
    os.chmod(board, 0o755)
    write(area, data)
    os.chmod(area, 0o666)
    os.chmod(board, 0o555)
    return board, area


def closed_directory_drills(d, rng, loops, old, new, text, import_seconds):
    """A directory where the user can make no file: nothing is rewritten in
    place before the new file is whole, which is built in the user's own
    directory under TMPDIR."""
    if os.geteuid() != 0:
        tallies.append("closed directory: skipped (not root, cannot run as nobody)")
        return
    tmpdir = user_tmpdir(d)
    os.chmod(text, 0o644)
    os.chmod(os.path.dirname(text), 0o755)
    board, area = closed_board(d, "closed-big", old)
    note = b"No backup of %s could be made\n" % area.encode()

    comments = os.path.join(d.board("comments"), "comments.txt")
    write(comments, b"; nothing but comments\r\n" * 1000)
    os.chmod(comments, 0o644)
    status, _, err = d.run(board, "IMPORT", comments, preexec=as_nobody, tmpdir=tmpdir)
    check(status == 1 and b"no area to import" in err and read(area) == old and
          names(board) == ["MsgAreas.Ts"] and left_in(tmpdir) == [],
          "closed directory, comments alone: the area file as it was")

    status, _, err = d.run(board, "IMPORT", "/proc/self/mem", preexec=as_nobody, tmpdir=tmpdir)
    check(status == 1 and b"can't read" in err and read(area) == old and
          names(board) == ["MsgAreas.Ts"] and left_in(tmpdir) == [],
          "closed directory, a read error: the area file as it was: %r" % err)

    seen = {"old": 0, "new": 0, "ended by signal": 0, "ended by signal, new file in place": 0,
            "finished": 0}
    for _ in range(loops):
        os.chmod(board, 0o755)
        write(area, old)
        os.chmod(board, 0o555)
        p = d.start(board, "IMPORT", text, stdout=subprocess.DEVNULL, preexec=as_nobody,
                    tmpdir=tmpdir)
        time.sleep(rng.uniform(0, import_seconds * 1.5))
        p.send_signal(signal.SIGINT)
        _, err = p.communicate()
        data = read(area)
        check(data in (old, new), "closed directory, SIGINT: the area file is whole")
        check(names(board) == ["MsgAreas.Ts"] and left_in(tmpdir) == [],
              "closed directory, SIGINT: nothing left: %s" % left_in(tmpdir))
        seen["old" if data == old else "new"] += 1
        if p.returncode == -signal.SIGINT:
            seen["ended by signal"] += 1
            # A signal that comes while the new file is put in place is held
            # until it is there.
            seen["ended by signal, new file in place"] += 1 if data == new else 0
        else:
            check(p.returncode == 0 and data == new and err == note,
                  "closed directory, SIGINT: status %d, %r" % (p.returncode, err))
            seen["finished"] += 1
    tallies.append("closed directory, SIGINT: " + ", ".join("%s %d" % kv for kv in seen.items()))

    # A full disk: TMPDIR on a small tmpfs (the new file cannot be built
    # whole), then the board on one (the copy over the file cannot be made).
    mount = d.board("small-tmp")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tsareap-drill", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        tallies.append("closed directory, full disk: skipped (no tmpfs could be mounted)")
        return
    try:
        os.chmod(mount, 0o1777)
        os.chmod(board, 0o755)
        write(area, old)
        os.chmod(board, 0o555)
        status, _, err = d.run(board, "IMPORT", text, preexec=as_nobody, tmpdir=mount)
        check(status == 1 and b"can't write" in err and read(area) == old and
              names(board) == ["MsgAreas.Ts"] and left_in(mount) == [],
              "closed directory, full TMPDIR: the area file as it was: %r" % err)
    finally:
        subprocess.run(["umount", mount])
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tsareap-drill", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return
    try:
        small = area_file(100, "")
        area = os.path.join(mount, "MsgAreas.Ts")
        write(area, small)
        os.chmod(area, 0o666)
        os.chmod(mount, 0o555)
        status, _, err = d.run(mount, "IMPORT", text, preexec=as_nobody, tmpdir=tmpdir)
        # The old bytes are saved in the user's own directory; the copy over
        # the file finds no room and they go back: it cannot be replaced.
        check(status == 1 and b"can't replace" in err and read(area) == small and
              names(mount) == ["MsgAreas.Ts"] and left_in(tmpdir) == [],
              "closed directory on a full disk: the area file as it was: %r" % err)
    finally:
        subprocess.run(["umount", mount])
    tallies.append("closed directory (as nobody): comments, read error, full TMPDIR, full board:"
                   " the area file as it was, nothing left")


def hard_link_kill_drill(d, old, new, text):
    """kill -9 at every write of the copy over a hard-linked area file: the
    file is the old one or the new one once the next run has put back what a
    kill left, and that run says so."""
    if shutil.which("strace") is None:
        tallies.append("hard link, kill -9 in the copy: skipped (no strace)")
        return
    board = d.board("hard-big")
    area = os.path.join(board, "MsgAreas.Ts")
    second = os.path.join(board, "Second.Ts")
    backup = os.path.join(board, "Msgareas.Bak")
    comments = os.path.join(d.board("comments-2"), "comments.txt")
    write(comments, b"; nothing but comments\r\n")

    def reset():
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, old)
        os.link(area, second)

    # Which write calls copy the new bytes over the area file: those to the
    # descriptor that opens it for writing after the old bytes are saved.
    reset()
    log = os.path.join(d.root, "strace.log")
    status, _, _ = d.run(board, "IMPORT", text,
                         wrapper=("strace", "-o", log, "-e", "trace=openat,write"))
    if status != 0:
        tallies.append("hard link, kill -9 in the copy: skipped (strace could not run it)")
        return
    writes, copy, fd, saved = 0, [], None, False
    for line in open(log):
        if line.startswith("openat(") and ".sav\"" in line:
            saved = True
        elif line.startswith("openat(") and saved and '"%s"' % area in line and "O_WRONLY" in line:
            fd = int(line.rsplit("=", 1)[1])
        elif line.startswith("write("):
            writes += 1
            if fd is not None and line.startswith("write(%d," % fd):
                copy.append(writes)
    check(len(copy) > 100, "hard link: the copy takes %d writes" % len(copy))
    seen = {"put back": 0, "old": 0, "new": 0, "temporary file left": 0}
    for n in copy:
        reset()
        status, _, _ = d.run(board, "IMPORT", text, wrapper=(
            "strace", "-o", "/dev/null", "-e", "trace=write",
            "-e", "inject=write:signal=SIGKILL:when=%d" % n))
        status, _, err = d.run(board, "IMPORT", comments)
        put_back = b"Put back %s as it was before a run that was stopped\n" % area.encode()
        data = read(area)
        check(data in (old, new) and read(second) == data,
              "hard link, kill at write %d: the area file is whole" % n)
        # A kill inside the copy leaves saved bytes that the next run puts
        # back (the counts may shift by a console write from run to run: a
        # kill just after the copy leaves the new file, nothing to put back).
        check(status == 1 and (data == old) == err.startswith(put_back),
              "hard link, kill at write %d: the next run says what it put back: %r" % (n, err))
        # What kill -9 leaves of the new file itself is a temporary file;
        # the saved bytes are gone once they are back.
        extra = [x for x in names(board) if x not in ("MsgAreas.Ts", "Second.Ts", "Msgareas.Bak")]
        check(all(re.fullmatch(r"MsgAreas\.Ts-[0-9a-z]{6}\.tmp", x) for x in extra) and
              (not os.path.exists(backup) or read(backup) == old),
              "hard link, kill at write %d: no saved bytes left: %s" % (n, names(board)))
        seen["put back"] += 1 if err.startswith(put_back) else 0
        seen["temporary file left"] += 1 if extra else 0
        seen["old" if data == old else "new"] += 1
    tallies.append("hard link, kill -9 at each of the %d writes of the copy: %s" % (
        len(copy), ", ".join("%s %d" % kv for kv in seen.items())))


def small_drills(d):
    old = area_file(3, "")
    new = area_file(3, "N")
    texts = d.board("small-texts")
    make = d.board("small-make")
    write(os.path.join(make, "MsgAreas.Ts"), new)
    d.run(make, "EXPORT", os.path.join(texts, "new.txt"))
    text = find_text(texts, "new")

    # A symbolic link stays a link; the backup lies beside it.
    board = d.board("link")
    real = d.board("link-real")
    write(os.path.join(real, "areas.dat"), old)
    os.symlink(os.path.join(real, "areas.dat"), os.path.join(board, "MsgAreas.Ts"))
    status, _, _ = d.run(board, "IMPORT", text)
    check(status == 0 and os.path.islink(os.path.join(board, "MsgAreas.Ts")) and
          read(os.path.join(real, "areas.dat")) == new and names(real) == ["areas.dat"] and
          read(os.path.join(board, "Msgareas.Bak")) == old, "a symbolic link stays a link")

    # Two hard links both see the new file.
    board = d.board("hard")
    write(os.path.join(board, "MsgAreas.Ts"), old)
    os.link(os.path.join(board, "MsgAreas.Ts"), os.path.join(board, "Second.Ts"))
    status, _, _ = d.run(board, "IMPORT", text)
    check(status == 0 and read(os.path.join(board, "Second.Ts")) == new and
          read(os.path.join(board, "MsgAreas.Ts")) == new and
          read(os.path.join(board, "Msgareas.Bak")) == old, "every hard link sees the new file")

    # The permission bits go over.
    board = d.board("bits")
    write(os.path.join(board, "MsgAreas.Ts"), old)
    os.chmod(os.path.join(board, "MsgAreas.Ts"), 0o640)
    status, _, _ = d.run(board, "IMPORT", text)
    check(status == 0 and stat.S_IMODE(os.stat(os.path.join(board, "MsgAreas.Ts")).st_mode) ==
          0o640, "the permission bits go over")
    done = ["symbolic link", "hard links", "permission bits"]

    if os.geteuid() == 0:
        os.chmod(text, 0o644)
        os.chmod(texts, 0o755)
        # A read-only directory: the new file is copied over the old one,
        # and no backup can be made.
        board = d.board("closed")
        write(os.path.join(board, "MsgAreas.Ts"), old)
        os.chmod(os.path.join(board, "MsgAreas.Ts"), 0o666)
        os.chmod(board, 0o555)
        tmpdir = user_tmpdir(d)
        status, _, err = d.run(board, "IMPORT", text, preexec=as_nobody, tmpdir=tmpdir)
        check(status == 0 and read(os.path.join(board, "MsgAreas.Ts")) == new and
              names(board) == ["MsgAreas.Ts"] and left_in(tmpdir) == [] and
              err == b"No backup of %s/MsgAreas.Ts could be made\n" % board.encode(),
              "a read-only directory: copied over, no backup, said so: %r" % err)
        # A file of another owner: its owner stays, the backup is made.
        board = d.board("shared")
        os.chmod(board, 0o777)
        write(os.path.join(board, "MsgAreas.Ts"), old)
        os.chmod(os.path.join(board, "MsgAreas.Ts"), 0o666)
        status, _, _ = d.run(board, "IMPORT", text, preexec=as_nobody)
        info = os.stat(os.path.join(board, "MsgAreas.Ts"))
        check(status == 0 and info.st_uid == 0 and
              read(os.path.join(board, "MsgAreas.Ts")) == new and
              read(os.path.join(board, "Msgareas.Bak")) == old,
              "a file of another owner keeps its owner")
        # A file that may not be written is left alone.
        board = d.board("readonly")
        os.chmod(board, 0o777)
        write(os.path.join(board, "MsgAreas.Ts"), old)
        os.chmod(os.path.join(board, "MsgAreas.Ts"), 0o444)
        status, _, err = d.run(board, "IMPORT", text, preexec=as_nobody)
        check(status != 0 and b"for writing!" in err and
              read(os.path.join(board, "MsgAreas.Ts")) == old and names(board) == ["MsgAreas.Ts"],
              "a read-only file is left alone")
        done += ["read-only directory", "other owner", "read-only file"]
        # A file mounted over the area file's name, which rename cannot
        # replace: the new bytes are copied over it, the backup beside.
        board = d.board("bound")
        real = os.path.join(d.board("bound-real"), "areas.dat")
        write(os.path.join(board, "MsgAreas.Ts"), old)
        write(real, old)
        if subprocess.run(["mount", "--bind", real, os.path.join(board, "MsgAreas.Ts")],
                          stderr=subprocess.DEVNULL).returncode == 0:
            try:
                status, _, err = d.run(board, "IMPORT", text)
                check(status == 0 and err == b"" and read(real) == new and
                      read(os.path.join(board, "Msgareas.Bak")) == old and
                      names(board) == ["MsgAreas.Ts", "Msgareas.Bak"],
                      "a bind-mounted area file gets the new bytes: %d %r" % (status, err))
            finally:
                subprocess.run(["umount", os.path.join(board, "MsgAreas.Ts")])
            done.append("bind-mounted file")
    tallies.append("small boards held: " + ", ".join(done))


if __name__ == "__main__":
    sys.exit(main())
