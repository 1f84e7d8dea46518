#!/usr/bin/env python3
"""Drills of the built program against faults of a real system: the area file
and the exchange text are replaced whole or not at all.

On a board of 32,767 areas (the largest area file, as bench/bench.py writes
it): SIGKILL and each kind of signal the program cleans up after (SIGINT,
SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU, a real-time one) at random
moments of an import; two imports at once; an export during an import; a
file-size limit on each command; an export into a FIFO and into a pipe; an
import whose standard output is a closed pipe; a full 1 MiB tmpfs (as root,
where one can be mounted); runs that meet (two imports with an export looping
meanwhile, another run's lock, an export piped into an import, a sticky
directory with a backup of another owner) and what a killed import leaves; a
directory and unreadable files refused at once; as nobody (as root), a
directory where no file can be made: a text of comments, a read error, SIGINT
at random moments, a full TMPDIR and a full board; kill -9 at each write of
the copy over a hard-linked area file (where strace exists); area files that
the import copies over: a group board imported by another member of the group
(as root, with setpriv) under kill -9 at random and five imports at once, and
a hard-linked area file under five imports at once with an export looping
meanwhile. On small boards: links, a read-only directory, a file of another
owner, a read-only file, permission bits, a bind-mounted area file; SIGINT at
random moments, and at each file call of a run (strace's fault injection,
where strace is installed). A run ended by a signal must leave the files as
they were. Prints a tally of what each drill saw.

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
from drill_support import (SKIPPED, area_file, check, drill_args, read, report,  # noqa: E402
                           tallies, write)

NOBODY = 65534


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
    exe, long_mode, seed = drill_args(__doc__)
    rng = random.Random(seed)
    loops = 100 if long_mode else 10
    root = tempfile.mkdtemp(prefix="tsareap-drills-")
    os.chmod(root, 0o755)
    d = Drill(exe, root)
    try:
        # The probe: an import that changes an existing area file keeps a
        # backup (one that changes nothing replaces nothing).
        probe = d.board("probe")
        write(os.path.join(probe, "MsgAreas.Ts"), area_file(2, ""))
        d.run(probe, "EXPORT", "areas.txt")
        write(os.path.join(probe, "MsgAreas.Ts"), area_file(2, "P"))
        d.run(probe, "IMPORT", "areas.txt")
        if not os.path.exists(os.path.join(probe, "MsgAreas.Bak")):
            print("skipped: the program does not keep a backup of the area file yet")
            return SKIPPED
        print("seed %d, %d rounds a drill" % (seed, loops), flush=True)
        drills(d, rng, loops)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report()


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
    backup = os.path.join(board, "MsgAreas.Bak")

    def reset():
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, old)

    start = time.monotonic()
    reset()
    d.run(board, "IMPORT", text_path["A"])
    import_seconds = time.monotonic() - start
    check(read(area) == new["A"] and read(backup) == old, "a plain import replaces and keeps")

    def no_core():
        import resource
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    # Signals at random moments of an import: SIGKILL, and every kind of
    # signal that the program cleans up after.
    for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                signal.SIGALRM, signal.SIGUSR1, signal.SIGXCPU, signal.SIGRTMIN):
        seen = {"old": 0, "new": 0, "left temporary": 0, "ended by signal": 0, "finished": 0}
        for _ in range(loops):
            reset()
            p = d.start(board, "IMPORT", text_path["A"], stdout=subprocess.DEVNULL,
                        preexec=no_core)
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
                if sig != signal.SIGKILL:
                    check(data == old and not os.path.exists(backup),
                          "%s: ended by the signal with the files changed" % sig.name)
            else:
                check(p.returncode == 0, "%s: status %d" % (sig.name, p.returncode))
                seen["finished"] += 1
            extra = [n for n in names(board) if n not in ("MsgAreas.Ts", "MsgAreas.Bak")]
            if sig == signal.SIGKILL:
                seen["left temporary"] += 1 if extra else 0
            else:
                check(extra == [], "%s: nothing else in the directory: %s" % (sig.name, extra))
            if os.path.exists(backup):
                check(read(backup) == old, "%s: the backup is the old file" % sig.name)
            elif data == new["A"]:
                check(False, "%s: a new area file without a backup" % sig.name)
        tallies.append("%-9s %s" % (sig.name, ", ".join("%s %d" % kv for kv in seen.items())))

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
        check(names(board) == ["MsgAreas.Bak", "MsgAreas.Ts"], "two imports: nothing else left")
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
    # The text alone on standard output; the console on standard error, the
    # spinner's steps (a character and a backspace) taken out.
    err = re.sub(rb"[|/\\-]\x08", b"", err)
    check(p.returncode == 0 and got == text["old"] and err.endswith(b"... \xfb\n"),
          "export into a pipe: status %d, %d of %d bytes, console %r" %
          (p.returncode, len(got), len(text["old"]), err[-40:]))
    tallies.append("FIFO and pipe exports: every byte through, the console's own on standard error")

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

    lock_drills(d, rng, loops, old, new, text, text_path, import_seconds)
    shared_file_drills(d, rng, loops, old, new, text_path)
    tmpfs_drill(d, old, text_path)
    closed_directory_drills(d, rng, loops, old, new["A"], text_path["A"], import_seconds,
                            (new["B"], text_path["B"]))
    hard_link_kill_drill(d, old, new["A"], text_path["A"], loops >= 100)
    hard_link_meeting_drill(d, loops, old, new, text_path)
    small_drills(d)
    small_signal_drills(d, rng, loops)


def lock_drills(d, rng, loops, old, new, text, text_path, import_seconds):
    """Runs that meet: two imports at once with an export looping meanwhile,
    the export piped into an import, waits that cannot help, a sticky
    directory, and what a killed run leaves."""
    import threading
    board = d.board("locks")
    area = os.path.join(board, "MsgAreas.Ts")
    backup = os.path.join(board, "MsgAreas.Bak")
    held_off = (b"\xfe Error: can't open " + area.encode() + b" for writing!\n"
                b"  Held by another run\n")

    def reset():
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, old)

    # Two imports at once while an export reads the area file over and over:
    # each export reads one whole file, each import puts its file in place
    # whole or, held off for ten seconds, not at all.
    exported = d.board("locks-exported")
    seen = {"A won": 0, "B won": 0, "held off": 0, "exports": 0}
    for _ in range(loops):
        reset()
        done = threading.Event()
        results = []

        def export_loop():
            while not done.is_set():
                out = os.path.join(exported, "out.txt")
                status, _, _ = d.run(board, "EXPORT", out)
                results.append((status, read(find_text(exported, "out"))))
                time.sleep(0.02)
        exporter = threading.Thread(target=export_loop)
        exporter.start()
        time.sleep(rng.uniform(0, import_seconds))
        ps = [d.start(board, "IMPORT", text_path[k], stdout=subprocess.DEVNULL)
              for k in ("A", "B")]
        errors = [p.communicate()[1] for p in ps]
        done.set()
        exporter.join()
        data = read(area)
        check(data in (old, new["A"], new["B"]), "imports and exports: the area file is whole")
        check(read(backup) in (old, new["A"], new["B"]) if os.path.exists(backup) else
              data == old, "imports and exports: the backup is a whole earlier file")
        check(set(names(board)) <= {"MsgAreas.Ts", "MsgAreas.Bak"},
              "imports and exports: nothing else left: %s" % names(board))
        for p, err in zip(ps, errors):
            if p.returncode != 0:
                check(p.returncode == 1 and err.endswith(held_off) and b"\xfb" not in err,
                      "an import held off: status %d, %r" % (p.returncode, err[-120:]))
                seen["held off"] += 1
        for status, got in results:
            check(status == 0 and got in (text["old"], text["A"], text["B"]),
                  "an export during imports reads a whole file")
        seen["exports"] += len(results)
        if data == new["A"]:
            seen["A won"] += 1
        elif data == new["B"]:
            seen["B won"] += 1
    tallies.append("two imports and a looping export: " +
                   ", ".join("%s %d" % kv for kv in seen.items()))

    # A board holding the area file open holds no import back; a lock of
    # another run (taken here as the program takes it) is waited for ten
    # seconds, then refused after the text's own messages, with no check mark.
    import fcntl
    reset()
    with open(area, "rb") as board_reader:
        start = time.monotonic()
        status, _, err = d.run(board, "IMPORT", text_path["A"])
        took = time.monotonic() - start
        check(status == 0 and read(area) == new["A"] and took < 8,
              "a board holding the file open: status %d, %.1f s" % (status, took))
    held = []
    for mode, operation, message in (
            ("IMPORT", fcntl.LOCK_SH, held_off),
            ("EXPORT", fcntl.LOCK_EX,
             b"\xfe Error: can't open " + area.encode() + b" for reading!\n"
             b"  Held by another run\n")):
        reset()
        out_dir = d.board("locks-held-out")
        target = text_path["A"] if mode == "IMPORT" else os.path.join(out_dir, "out.txt")
        with open(area, "rb") as other_run:
            fcntl.flock(other_run, operation)
            start = time.monotonic()
            status, out, err = d.run(board, mode, target)
            took = time.monotonic() - start
        held.append("%s %.1f s" % (mode.lower(), took))
        check(status == 1 and err.endswith(message) and b"\xfb" not in out + err and
              read(area) == old and names(board) == ["MsgAreas.Ts"] and names(out_dir) == [] and
              took >= 8.5, "%s while another run holds the area file: status %d, %.1f s, %r" %
              (mode, status, took, err[-100:]))
    tallies.append("another run's lock: waited for, then refused (%s); a board holding the "
                   "file open: no wait" % ", ".join(held))

    # The export piped into an import of the same board never waits for
    # itself: the import locks only once it has read the text whole, and the
    # text comes alone, so the import takes it without a message.
    reset()
    start = time.monotonic()
    env = {"TESSARIN": board, "LANG": "C", "PATH": "/usr/bin:/bin"}
    exporter = subprocess.Popen([d.exe, "EXPORT", "/dev/stdout"], cwd=board, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
    importer = subprocess.Popen([d.exe, "IMPORT", "/dev/stdin"], cwd=board, env=env,
                                stdin=exporter.stdout, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
    exporter.stdout.close()
    exporter.wait()
    _, err = importer.communicate()
    took = time.monotonic() - start
    check(exporter.returncode == 0 and importer.returncode == 0 and err == b"" and
          read(area) == old and took < 8,
          "EXPORT /dev/stdout | IMPORT /dev/stdin: statuses %s %s, %.1f s, %r" %
          (exporter.returncode, importer.returncode, took, err[:100]))
    tallies.append("EXPORT /dev/stdout | IMPORT /dev/stdin: %.2f s, no wait" % took)

    # Waits that cannot help fail at once.
    reset()
    os.mkdir(os.path.join(board, "Dir.Txt"))
    start = time.monotonic()
    status, _, err = d.run(board, "IMPORT", "dir.txt")
    took = [time.monotonic() - start]
    check(status == 1 and b"can't open" in err, "a directory as the text is refused")
    os.rmdir(os.path.join(board, "Dir.Txt"))
    refused = ["directory as the text"]
    if os.geteuid() == 0:
        closed = os.path.join(board, "Closed.Txt")
        write(closed, text["A"])
        os.chmod(closed, 0o600)
        start = time.monotonic()
        status, _, err = d.run(board, "IMPORT", "closed.txt", preexec=as_nobody)
        took.append(time.monotonic() - start)
        check(status == 1 and b"can't open" in err and b"for reading!" in err and
              read(area) == old, "an unreadable text is refused")
        os.unlink(closed)
        os.chmod(area, 0o600)
        exported_dir = d.board("locks-closed-export")
        os.chmod(exported_dir, 0o777)
        start = time.monotonic()
        status, _, err = d.run(board, "EXPORT", os.path.join(exported_dir, "out.txt"),
                               preexec=as_nobody)
        took.append(time.monotonic() - start)
        check(status == 1 and b"for reading!" in err and names(exported_dir) == [],
              "an unreadable area file is refused")
        os.chmod(area, 0o644)
        refused += ["unreadable text", "unreadable area file"]
    else:
        refused.append("unreadable files skipped (not root)")
    check(max(took) < 8, "refusals that cannot clear come at once: %s" % took)
    tallies.append("no wait where it cannot help: %s, longest %.2f s" %
                   (", ".join(refused), max(took)))

    # A sticky directory whose backup another user owns: refused, nothing
    # left, however often it is tried.
    if os.geteuid() == 0:
        sticky = d.board("sticky")
        os.chmod(sticky, 0o1777)
        small = area_file(3, "")
        s_area = os.path.join(sticky, "MsgAreas.Ts")
        s_backup = os.path.join(sticky, "MsgAreas.Bak")
        write(s_area, small)
        os.chown(s_area, NOBODY, NOBODY)
        write(s_backup, b"another user's backup")
        os.chmod(s_backup, 0o666)
        os.chown(s_backup, 12345, 12345)
        os.chmod(text_path["A"], 0o644)
        os.chmod(os.path.dirname(text_path["A"]), 0o755)
        refusals = 0
        for _ in range(3):
            status, _, err = d.run(sticky, "IMPORT", text_path["A"], preexec=as_nobody)
            ok = (status == 1 and
                  err.endswith(b"can't replace " + s_area.encode() + b"!\n") and
                  read(s_area) == small and read(s_backup) == b"another user's backup" and
                  names(sticky) == ["MsgAreas.Bak", "MsgAreas.Ts"])
            check(ok, "sticky directory: status %d, %s" % (status, names(sticky)))
            refusals += ok
        tallies.append("sticky directory, backup of another owner: %d of 3 refused, nothing left"
                       % refusals)
    else:
        tallies.append("sticky directory: skipped (not root)")

    # What a killed import leaves, the next run removes.
    seen = {"left something": 0, "removed by the next run": 0}
    for _ in range(loops):
        reset()
        p = d.start(board, "IMPORT", text_path["A"], stdout=subprocess.DEVNULL)
        time.sleep(rng.uniform(import_seconds * 0.2, import_seconds * 0.9))
        p.kill()
        p.wait()
        if set(names(board)) - {"MsgAreas.Ts", "MsgAreas.Bak"}:
            seen["left something"] += 1
            status, _, _ = d.run(board, "IMPORT", text_path["B"])
            clean = status == 0 and names(board) == ["MsgAreas.Bak", "MsgAreas.Ts"]
            check(clean and read(area) == new["B"], "the next run removes what a kill left: %s" %
                  names(board))
            seen["removed by the next run"] += clean
    tallies.append("kill -9 then another import: " +
                   ", ".join("%s %d" % kv for kv in seen.items()))


def var_tmp_left(uids):
    """What lies in the users' own directories under /var/tmp, where the
    program would go were TMPDIR of no use."""
    left = set()
    for uid in uids:
        own = "/var/tmp/tsareap-%d" % uid
        if os.path.isdir(own):
            left |= {own + "/" + n for n in os.listdir(own)}
    return left


def digest(data):
    import hashlib
    return hashlib.sha256(data).digest()


class Files:
    """The whole area files of a drill and their texts, known by key ("old",
    "A", ...), to tell which one a file or an exported text is."""

    def __init__(self, files, text_paths):
        self.files = files
        self.by_digest = {digest(data): key for key, data in files.items()}
        self.by_text = {digest(read(path)): key for key, path in text_paths.items()}

    def which(self, data):
        """The key of the whole file data is, or None for anything else."""
        return self.by_digest.get(digest(data))

    def text_of(self, data):
        """The key of the area file whose export data is, or None."""
        return self.by_text.get(digest(data))

    def describe(self, data):
        """What a file holds: one whole file, or runs of areas taken from each."""
        key = self.which(data)
        if key is not None:
            return "the %s file, whole" % key
        runs = []
        size = bench.RECORD_SIZE
        for at in range(0, len(data), size):
            piece = data[at:at + size]
            got = next((k for k, f in self.files.items() if f[at:at + size] == piece), "?")
            if runs and runs[-1][2] == got:
                runs[-1][1] = at // size + 1
            else:
                runs.append([at // size + 1, at // size + 1, got])
        return "%d bytes: %s" % (len(data), ", ".join(
            "areas %d-%d %s" % tuple(r) for r in runs[:12]) + (" ..." if len(runs) > 12 else ""))


def shared_file_drills(d, rng, loops, old, new, text_path):
    """Area files that a new file beside them cannot replace, so that the
    import copies the new bytes over them: a group board's file (a new file
    could not get its owner) and a hard-linked file (its other name would go
    on seeing the old one). kill -9 at random, five imports of five texts at
    once, an export looping meanwhile: the area file is always one whole area
    file, the backup a whole earlier one, and nothing is left behind."""
    texts = os.path.dirname(text_path["A"])
    files = {"old": old, "A": new["A"], "B": new["B"]}
    paths = dict(text_path)
    five = ("A", "B", "C", "D", "E")
    for key in five[2:]:
        files[key] = area_file(32767, key)
        make = d.board("make-" + key)
        write(os.path.join(make, "MsgAreas.Ts"), files[key])
        status, _, _ = d.run(make, "EXPORT", os.path.join(texts, key + ".txt"))
        check(status == 0, "export of the %s board" % key)
        paths[key] = find_text(texts, key)
    known = Files(files, paths)
    tmpdir = user_tmpdir(d)
    root_uids = (0, NOBODY)
    var_tmp_before = var_tmp_left(root_uids)

    def settled(what, board, area, finished, earlier="old", others=(), owner=None):
        """Checks a board after runs that ended: the area file is the file of
        an import that finished with status 0 (the last of them to put its
        file in place) or, where none did, the earlier one; the backup is a
        file that it replaced: the earlier one or another finished import's;
        the other names see the same file; nothing is left anywhere.
        finished: the keys of the imports that ended with status 0. The key
        of the area file."""
        backup = os.path.join(board, "MsgAreas.Bak")
        data = read(area)
        final = known.which(data)
        check(final in finished if finished else final == earlier,
              "%s: the area file is %s (imports with status 0: %s)" %
              (what, known.describe(data), ", ".join(finished) or "none"))
        if os.path.exists(backup):
            held = read(backup)
            kept = known.which(held)
            # A kill -9 after the backup was made may leave it beside the
            # file as it was.
            replaced = ({earlier} | set(finished)) - ({final} if final in finished else set())
            check(kept in replaced,
                  "%s: the backup is %s (area file %s)" % (what, known.describe(held), final))
        else:
            check(not finished, "%s: no backup after imports with status 0" % what)
        for other in others:
            check(os.path.samefile(other, area), "%s: %s still names the area file" %
                  (what, other))
        check(set(names(board)) <= {"MsgAreas.Ts", "MsgAreas.Bak"},
              "%s: nothing left in the board directory: %s" % (what, names(board)))
        for other in others:
            check(names(os.path.dirname(other)) == [os.path.basename(other)],
                  "%s: nothing left beside %s: %s" % (what, other,
                                                       names(os.path.dirname(other))))
        check(left_in(tmpdir) == [], "%s: nothing left in TMPDIR: %s" % (what, left_in(tmpdir)))
        left = var_tmp_left(root_uids) - var_tmp_before
        check(not left, "%s: nothing left in /var/tmp: %s" % (what, sorted(left)))
        if owner is not None:
            info = os.stat(area)
            check((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == owner,
                  "%s: the area file keeps its owner, group and bits: %d:%d %o" %
                  (what, info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)))
        return final

    def five_at_once(what, board, area, run_as=(), others=(), owner=None, during=None):
        """Five imports of the five texts at once (and during() meanwhile);
        checks what they leave; the key of the file in place."""
        ps = {k: d.start(board, "IMPORT", paths[k], wrapper=run_as, tmpdir=tmpdir)
              for k in five}
        if during is not None:
            during()
        ended = {k: p.communicate() + (p.returncode,) for k, p in ps.items()}
        finished = [k for k, (_, _, status) in ended.items() if status == 0]
        for k, (out, err, status) in ended.items():
            if status == 0:
                check(b"\xfb" in out, "%s: import %s finished without its check mark" % (what, k))
            else:
                # Held off by the others' locks for ten seconds: refused whole.
                check(status == 1 and b"can't open" in err and b"\xfb" not in out,
                      "%s: import %s: status %d, %r" % (what, k, status, err[-160:]))
        return settled(what, board, area, finished, others=others, owner=owner), len(finished)

    # The group board: the area file daemon:users 0664 in a 2775 directory of
    # daemon:users, imported by another member of users.
    setpriv = shutil.which("setpriv")
    import grp
    import pwd
    try:
        owner_uid = pwd.getpwnam("daemon").pw_uid
        group_gid = grp.getgrnam("users").gr_gid
    except KeyError:
        owner_uid = group_gid = None
    if os.geteuid() != 0 or setpriv is None or owner_uid is None:
        tallies.append("group board: skipped (%s)" % (
            "not root" if os.geteuid() != 0 else "no setpriv" if setpriv is None else
            "no daemon user or users group"))
    else:
        member = (setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                  "--groups=%d" % group_gid, "--")
        for key in paths:
            os.chmod(paths[key], 0o644)
        os.chmod(texts, 0o755)
        board = d.board("group")
        os.chown(board, owner_uid, group_gid)
        os.chmod(board, 0o2775)
        area = os.path.join(board, "MsgAreas.Ts")
        backup = os.path.join(board, "MsgAreas.Bak")
        owner = (owner_uid, group_gid, 0o664)
        out_dir = d.board("group-out")
        os.chmod(out_dir, 0o777)

        def reset():
            for name in os.listdir(board):
                os.unlink(os.path.join(board, name))
            write(area, old)
            os.chown(area, owner_uid, group_gid)
            os.chmod(area, 0o664)

        seconds = 0
        for _ in range(3):
            reset()
            start = time.monotonic()
            status, _, err = d.run(board, "IMPORT", paths["A"], wrapper=member, tmpdir=tmpdir)
            seconds = max(seconds, time.monotonic() - start)
            check(status == 0 and err == b"",
                  "group board: a member's import: %d %r" % (status, err))
            settled("group board, one import", board, area, ["A"], owner=owner)

        # kill -9 at random moments of an import. A kill inside the copy over
        # the file may leave it cut; the next run of any mode puts the old
        # bytes back first. What else a kill leaves, the next import removes.
        seen = {"old": 0, "new": 0, "cut by the kill": 0, "put back by the next run": 0,
                "left something": 0, "removed by the next import": 0}
        for n in range(1, loops + 1):
            what = "group board, kill -9 round %d" % n
            reset()
            p = d.start(board, "IMPORT", paths["A"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, wrapper=member, tmpdir=tmpdir)
            # Most of the moments fall late in the run, where the file is
            # put in place.
            time.sleep(rng.uniform(seconds * 0.3, seconds * 1.5))
            p.kill()
            p.wait()
            killed = read(area)
            if os.path.exists(backup):
                held = read(backup)
                check(known.which(held) == "old",
                      "%s: the backup is %s" % (what, known.describe(held)))
            status, _, err = d.run(board, "EXPORT", os.path.join(out_dir, "out.txt"),
                                   wrapper=member, tmpdir=tmpdir)
            data = read(area)
            now = known.which(data)
            check(now in ("old", "A"), "%s: after the next run the area file is %s (right "
                  "after the kill: %s)" % (what, known.describe(data), known.describe(killed)))
            check(status == 0 and (now is None or
                                   known.text_of(read(find_text(out_dir, "out"))) == now),
                  "%s: the next run exports the area file: status %d, %r" % (what, status, err))
            if known.which(killed) is None:
                seen["cut by the kill"] += 1
                put_back = now == "old" and b"Put back " + area.encode() in err
                check(put_back, "%s: the next run puts the old bytes back and says so: %r" %
                      (what, err))
                seen["put back by the next run"] += put_back
            seen["old" if now == "old" else "new"] += 1
            if set(names(board)) - {"MsgAreas.Ts", "MsgAreas.Bak"} or left_in(tmpdir):
                seen["left something"] += 1
                left = names(board) + left_in(tmpdir)
                status, _, err = d.run(board, "IMPORT", paths["B"], wrapper=member,
                                       tmpdir=tmpdir)
                check(status == 0, "%s: the next import: status %d, %r" % (what, status, err))
                clean = settled(what + ", then an import (%s left)" % left, board, area,
                                ["B"], earlier=now, owner=owner) == "B"
                seen["removed by the next import"] += clean
            elif now is not None:
                settled(what, board, area, ["A"] if now == "A" else [], owner=owner)
        tallies.append("group board, kill -9 at random: " +
                       ", ".join("%s %d" % kv for kv in seen.items()))

        seen = dict((k, 0) for k in five)
        seen["imports with status 0"] = 0
        for n in range(1, loops + 1):
            reset()
            final, finished = five_at_once("group board, five imports round %d" % n, board, area,
                                           run_as=member, owner=owner)
            seen[final] = seen.get(final, 0) + 1
            seen["imports with status 0"] += finished
        tallies.append("group board, five imports at once, %d rounds: in place %s" % (
            loops, ", ".join("%s %d" % kv for kv in seen.items())))

    # A hard-linked area file, its second name in another directory: five
    # imports at once while an export reads it over and over; each export
    # reads one whole area file.
    import threading
    board = d.board("linked")
    other = os.path.join(d.board("linked-other"), "Areas.Ts")
    area = os.path.join(board, "MsgAreas.Ts")
    exported = d.board("linked-exported")
    seen = dict((k, 0) for k in five)
    seen["imports with status 0"] = 0
    exports = dict((k, 0) for k in files)
    for n in range(1, loops + 1):
        what = "hard-linked area file, five imports and an export round %d" % n
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        if os.path.exists(other):
            os.unlink(other)
        write(area, old)
        os.link(area, other)
        done = threading.Event()
        results = []

        def export_loop():
            while not done.is_set():
                status, _, err = d.run(board, "EXPORT", os.path.join(exported, "out.txt"),
                                       tmpdir=tmpdir)
                results.append((status, err, known.text_of(read(find_text(exported, "out")))))
        exporter = threading.Thread(target=export_loop)
        exporter.start()

        def meanwhile():
            time.sleep(rng.uniform(0, 0.2))

        try:
            final, finished = five_at_once(what, board, area, others=[other], during=meanwhile)
        finally:
            done.set()
            exporter.join()
        for status, err, key in results:
            check(status == 0 and key is not None,
                  "%s: an export read no whole area file: status %d, %r" % (what, status, err))
            if key is not None:
                exports[key] += 1
        seen[final] = seen.get(final, 0) + 1
        seen["imports with status 0"] += finished
    tallies.append("hard-linked area file, five imports at once, %d rounds: in place %s; "
                   "exports read whole %s" % (loops, ", ".join("%s %d" % kv for kv in seen.items()),
                                              ", ".join("%s %d" % kv for kv in exports.items())))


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


def closed_directory_drills(d, rng, loops, old, new, text, import_seconds, second):
    """A directory where the user can make no file: nothing is rewritten in
    place before the new file is whole, which is built in the user's own
    directory under TMPDIR; a signal ends the run only with the area file as
    it was; two imports at once take turns; an import that changes nothing
    leaves the file alone. second: another board's bytes and their text."""
    if os.geteuid() != 0:
        tallies.append("closed directory: skipped (not root, cannot run as nobody)")
        return
    tmpdir = user_tmpdir(d)
    os.chmod(text, 0o644)
    os.chmod(second[1], 0o644)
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
            # A signal that comes while the old bytes are saved or the new
            # ones copied is held until the run ends: one that ends the run
            # came before, with the area file as it was.
            seen["ended by signal, new file in place"] += 1 if data == new else 0
            check(data == old, "closed directory, SIGINT: ended by the signal with the area file "
                  "as it was")
        else:
            check(p.returncode == 0 and data == new and err == note,
                  "closed directory, SIGINT: status %d, %r" % (p.returncode, err))
            seen["finished"] += 1
    tallies.append("closed directory, SIGINT: " + ", ".join("%s %d" % kv for kv in seen.items()))

    # Two imports at once: the second waits for the first's lock, then copies
    # its own file over the first's; neither fails, nothing is mixed.
    seen = {"A last": 0, "B last": 0}
    for _ in range(max(2, loops // 2)):
        os.chmod(board, 0o755)
        write(area, old)
        os.chmod(board, 0o555)
        ps = [d.start(board, "IMPORT", t, stdout=subprocess.DEVNULL, preexec=as_nobody,
                      tmpdir=tmpdir) for t in (text, second[1])]
        errors = [p.communicate()[1] for p in ps]
        data = read(area)
        check(all(p.returncode == 0 for p in ps) and errors == [note, note] and
              data in (new, second[0]) and names(board) == ["MsgAreas.Ts"] and
              left_in(tmpdir) == [],
              "closed directory, two imports at once: statuses %s, %r" %
              ([p.returncode for p in ps], errors))
        seen["A last" if data == new else "B last"] += 1
    tallies.append("closed directory, two imports at once: both went through, " +
                   ", ".join("%s %d" % kv for kv in seen.items()))

    # An import that changes nothing puts nothing in place here either: the
    # new file, built in the user's own directory, equals the old one.
    os.chmod(board, 0o755)
    write(area, new)
    os.chmod(board, 0o555)
    before = os.stat(area)
    status, out, err = d.run(board, "IMPORT", text, preexec=as_nobody, tmpdir=tmpdir)
    after = os.stat(area)
    check(status == 0 and out.endswith(b"\xfb\n") and err == b"" and read(area) == new and
          (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns) and
          names(board) == ["MsgAreas.Ts"] and left_in(tmpdir) == [],
          "closed directory, an import that changes nothing: status %d, %r" % (status, err))
    tallies.append("closed directory, an import that changes nothing: the file untouched")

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


def hard_link_kill_drill(d, old, new, text, every_write):
    """kill -9 at every write of the copy over a hard-linked area file (at
    every tenth and the last one, unless every_write): the file is the old
    one or the new one once the next run has put back what a kill left, and
    that run says so."""
    if shutil.which("strace") is None:
        tallies.append("hard link, kill -9 in the copy: skipped (no strace)")
        return
    board = d.board("hard-big")
    area = os.path.join(board, "MsgAreas.Ts")
    second = os.path.join(board, "Second.Ts")
    backup = os.path.join(board, "MsgAreas.Bak")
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
    if not every_write:
        copy = copy[::10] + copy[-1:]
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
        extra = [x for x in names(board) if x not in ("MsgAreas.Ts", "Second.Ts", "MsgAreas.Bak")]
        check(all(re.fullmatch(r"MsgAreas\.Ts-[0-9a-z]{6}\.tmp", x) for x in extra) and
              (not os.path.exists(backup) or read(backup) == old),
              "hard link, kill at write %d: no saved bytes left: %s" % (n, names(board)))
        seen["put back"] += 1 if err.startswith(put_back) else 0
        seen["temporary file left"] += 1 if extra else 0
        seen["old" if data == old else "new"] += 1
    tallies.append("hard link, kill -9 at %d of the writes of the copy: %s" % (
        len(copy), ", ".join("%s %d" % kv for kv in seen.items())))


def hard_link_meeting_drill(d, loops, old, new, text_path):
    """Two imports at once over a hard-linked area file (the new bytes copied
    over it): the second waits for the first's lock instead of failing on its
    saved bytes; the file, its second name and the backup are whole; an
    import that changes nothing then leaves the file and the backup alone."""
    board = d.board("hard-meet")
    area = os.path.join(board, "MsgAreas.Ts")
    second = os.path.join(board, "Second.Ts")
    backup = os.path.join(board, "MsgAreas.Bak")
    seen = {"A last": 0, "B last": 0}
    for _ in range(max(2, loops // 2)):
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, old)
        os.link(area, second)
        ps = [d.start(board, "IMPORT", text_path[k], stdout=subprocess.DEVNULL)
              for k in ("A", "B")]
        errors = [p.communicate()[1] for p in ps]
        data = read(area)
        check(all(p.returncode == 0 for p in ps) and errors == [b"", b""] and
              data in (new["A"], new["B"]) and read(second) == data and
              read(backup) in (old, new["A"], new["B"]) and read(backup) != data and
              names(board) == ["MsgAreas.Bak", "MsgAreas.Ts", "Second.Ts"],
              "hard link, two imports at once: statuses %s, %r, %s" %
              ([p.returncode for p in ps], errors, names(board)))
        seen["A last" if data == new["A"] else "B last"] += 1
    last = "A" if read(area) == new["A"] else "B"
    before = [os.stat(area), os.stat(backup)]
    kept = read(backup)
    status, _, err = d.run(board, "IMPORT", text_path[last])
    after = [os.stat(area), os.stat(backup)]
    check(status == 0 and err == b"" and read(area) == new[last] and read(backup) == kept and
          [(s.st_ino, s.st_mtime_ns, s.st_nlink) for s in after] ==
          [(s.st_ino, s.st_mtime_ns, s.st_nlink) for s in before],
          "hard link, an import that changes nothing: status %d, %r" % (status, err))
    tallies.append("hard link, two imports at once: both went through, " +
                   ", ".join("%s %d" % kv for kv in seen.items()) +
                   "; an import that changes nothing: the files untouched")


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
          read(os.path.join(board, "MsgAreas.Bak")) == old, "a symbolic link stays a link")

    # Two hard links both see the new file.
    board = d.board("hard")
    write(os.path.join(board, "MsgAreas.Ts"), old)
    os.link(os.path.join(board, "MsgAreas.Ts"), os.path.join(board, "Second.Ts"))
    status, _, _ = d.run(board, "IMPORT", text)
    check(status == 0 and read(os.path.join(board, "Second.Ts")) == new and
          read(os.path.join(board, "MsgAreas.Ts")) == new and
          read(os.path.join(board, "MsgAreas.Bak")) == old, "every hard link sees the new file")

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
              read(os.path.join(board, "MsgAreas.Bak")) == old,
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
                      read(os.path.join(board, "MsgAreas.Bak")) == old and
                      names(board) == ["MsgAreas.Bak", "MsgAreas.Ts"],
                      "a bind-mounted area file gets the new bytes: %d %r" % (status, err))
            finally:
                subprocess.run(["umount", os.path.join(board, "MsgAreas.Ts")])
            done.append("bind-mounted file")
    tallies.append("small boards held: " + ", ".join(done))


def small_signal_drills(d, rng, loops):
    """SIGINT on a small board, where a good part of a run is the putting in
    place: at random moments, and at each file call of a run. A run ended by
    the signal leaves the files as they were; one that finishes has put the
    new file in place and kept the old one as the backup."""
    old = area_file(3, "")
    new = area_file(3, "N")
    prior = area_file(2, "P")
    texts = d.board("sig-texts")
    make = d.board("sig-make")
    write(os.path.join(make, "MsgAreas.Ts"), new)
    d.run(make, "EXPORT", os.path.join(texts, "new.txt"))
    text = find_text(texts, "new")
    # What the export writes of the board's own (old) area file.
    write(os.path.join(make, "MsgAreas.Ts"), old)
    d.run(make, "EXPORT", os.path.join(texts, "old.txt"))
    old_text = read(find_text(texts, "old"))
    board = d.board("sig-board")
    area = os.path.join(board, "MsgAreas.Ts")
    backup = os.path.join(board, "MsgAreas.Bak")
    second = os.path.join(board, "Second.Ts")
    out_text = os.path.join(board, "Out.Txt")

    def reset(linked):
        for name in os.listdir(board):
            os.unlink(os.path.join(board, name))
        write(area, old)
        write(backup, prior)
        write(out_text, b"the previous text\r\n")
        if linked:
            os.link(area, second)

    def judge(what, mode, returncode, linked, seen):
        """Checks one run's files against its status; counts the outcome."""
        expected = ["MsgAreas.Ts", "MsgAreas.Bak", "Out.Txt"] + (["Second.Ts"] if linked else [])
        check(names(board) == sorted(expected), "%s: nothing left: %s" % (what, names(board)))
        if linked:
            check(read(second) == read(area), "%s: both links see one file" % what)
        if mode == "IMPORT":
            as_they_were = read(area) == old and read(backup) == prior
            replaced = read(area) == new and read(backup) == old
        else:
            as_they_were = read(out_text) == b"the previous text\r\n"
            replaced = read(out_text) == old_text
        if returncode == -signal.SIGINT:
            check(as_they_were, "%s: ended by SIGINT with the files changed" % what)
            seen["ended by signal"] += 1
        else:
            check(returncode == 0 and replaced, "%s: status %d" % (what, returncode))
            seen["finished"] += 1

    seen = {"ended by signal": 0, "finished": 0}
    start = time.monotonic()
    reset(False)
    d.run(board, "IMPORT", text)
    seconds = time.monotonic() - start
    for _ in range(loops * 40):
        reset(False)
        p = d.start(board, "IMPORT", text, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, seconds * 1.5))
        p.send_signal(signal.SIGINT)
        p.wait()
        judge("random SIGINT", "IMPORT", p.returncode, False, seen)
    tallies.append("SIGINT at random on a small board: %s" %
                   ", ".join("%s %d" % kv for kv in seen.items()))

    strace = shutil.which("strace")
    if strace is None:
        tallies.append("SIGINT at each file call: skipped (no strace)")
        return
    calls = ["openat", "read", "write", "fsync", "link", "linkat", "rename", "renameat",
             "renameat2", "unlink", "unlinkat", "ftruncate", "fchmod", "newfstatat", "lseek",
             "close"]
    env = {"TESSARIN": board, "LANG": "C", "PATH": "/usr/bin:/bin"}

    def traced(mode, target, extra):
        return subprocess.run([strace, "-f", "-qq"] + extra + [d.exe, mode, target], cwd=board,
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)

    for mode, linked in (("IMPORT", False), ("IMPORT", True), ("EXPORT", False)):
        target = text if mode == "IMPORT" else out_text
        # How often the run makes each call.
        reset(linked)
        count = os.path.join(d.root, "calls")
        p = traced(mode, target, ["-o", count, "-e", "trace=" + ",".join(calls)])
        if p.returncode != 0:
            tallies.append("SIGINT at each file call: skipped (strace cannot trace here)")
            return
        made = {}
        with open(count) as f:
            for line in f:
                m = re.match(r"\d+\s+(\w+)\(", line)
                if m:
                    made[m.group(1)] = made.get(m.group(1), 0) + 1
        seen = {"ended by signal": 0, "finished": 0}
        for call, times in sorted(made.items()):
            for n in range(1, times + 1):
                reset(linked)
                p = traced(mode, target,
                           ["-o", "/dev/null", "-e", "inject=%s:signal=SIGINT:when=%d" % (call, n)])
                # strace passes on the death of its tracee as its own status.
                code = p.returncode if p.returncode != 128 + signal.SIGINT else -signal.SIGINT
                judge("%s%s, SIGINT at %s #%d" % (mode, " (linked)" if linked else "", call, n),
                      mode, code, linked, seen)
        tallies.append("SIGINT at each file call, %s%s: %d calls, %s" % (
            mode, " of a hard-linked area file" if linked else "", sum(made.values()),
            ", ".join("%s %d" % kv for kv in seen.items())))


if __name__ == "__main__":
    sys.exit(main())
