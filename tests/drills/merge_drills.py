#!/usr/bin/env python3
"""Drills of IMPORT --merge on a shared board: runs that merge at once never
lose each other's changes, never wait for ever on each other's locks, and a
run killed between its two locks leaves nothing that the next run does not
remove.

On a board of 2,000 areas, each round starts two merges at once, each
changing the Description of an area of its own:
  - met: the drill holds a shared lock on the area file, as a third run
    reading it would, until both merges have read the area file and let go
    of it (their locks gone from /proc/locks, their new files whole), so
    that both are built on the same records: exactly one of them may put
    its file in place, and the other must be refused;
  - free: as the runs come, with a CHECK --merge beside them.
  - new board: no area file at the start, each merge adding an area.
After every round the area file must be exactly the board with the change of
every merge that ended with status 0 and of no other; a merge that did not
must have been refused with the message of the run that came between (or of
a lock held all the while), and CHECK must have ended; the backup is a whole
area file the board had; nothing else is left in the board's directory.
Then a merge killed while it waits for the lock that puts its file in place
(SIGKILL: its temporary file stays, unlocked, and the next merge removes it;
SIGTERM: it removes it itself), the area file as it was.

Exit status 0 when every drill held, 1 when one did not.

Usage: merge_drills.py TSAREAP [--long] [--seed N]
"""
import fcntl
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
sys.path.insert(0, os.path.join(HERE, ".."))
from area_record import TABLE  # noqa: E402
from drill_support import area_file, check, drill_args, read, report, tallies, write  # noqa: E402

AREAS = 2000
RECORD = 300
DESCRIPTION = next(f for f in TABLE if f.name == "Description")
NUMBER = next(f for f in TABLE if f.name == "Number")
AREA_FILE = "MsgAreas.Ts"
BACKUP = "MsgAreas.Bak"
# How long a round's runs may take at most: the program waits ten seconds
# for a lock, and a run that takes far longer waits for ever.
RUN_LIMIT = 60


def refusal(board, reason):
    return ("\xfe Error: can't replace %s/%s!\n  %s\n" % (board, AREA_FILE, reason)).encode(
        "latin-1")


def held(board):
    return ("\xfe Error: can't open %s/%s for writing!\n  Held by another run\n" %
            (board, AREA_FILE)).encode("latin-1")


def with_description(record, number, value):
    """The record as a merge of `Number : number` and `Description : value`
    leaves it: the Number set, the value and its zero byte over the start of
    the Description, the bytes after it kept."""
    record = bytearray(record)
    record[NUMBER.offset:NUMBER.offset + 2] = number.to_bytes(2, "little")
    text = value.encode("ascii") + b"\0"
    record[DESCRIPTION.offset:DESCRIPTION.offset + len(text)] = text
    return bytes(record)


class Board:
    """The board's directory, the texts beside it, and what the area file
    must hold: the records the runs that ended with status 0 made."""

    def __init__(self, exe, root):
        self.exe = exe
        self.dir = os.path.join(root, "board")
        self.texts = os.path.join(root, "texts")
        os.makedirs(self.dir)
        os.makedirs(self.texts)
        self.records = []
        # Every area file the board had: a backup is one of them.
        self.states = set()

    def reset(self, areas):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        self.records = []
        if areas:
            data = area_file(areas, "")
            write(os.path.join(self.dir, AREA_FILE), data)
            self.records = [data[i:i + RECORD] for i in range(0, len(data), RECORD)]
        self.states = {self.expected()}

    def expected(self):
        return b"".join(self.records)

    def text(self, name, number, value):
        path = os.path.join(self.texts, name)
        write(path, ("Number : %d\nDescription : %s\n" % (number, value)).encode("ascii"))
        return path

    def start(self, *args):
        env = {"TESSARIN": self.dir, "LANG": "C", "PATH": "/usr/bin:/bin"}
        return subprocess.Popen([self.exe, "--quiet"] + list(args), cwd=self.texts, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def took(self, changes):
        """The changes (number, value) of the merges of a round that ended
        with status 0, made in any order: the area file after each of them
        is one the board had."""
        before = list(self.records)
        for number, value in changes:
            self.change(number, value)
            self.states.add(self.expected())
            self.records = before
        for number, value in changes:
            self.change(number, value)
        self.states.add(self.expected())

    def change(self, number, value):
        records = list(self.records)
        while len(records) < number:
            records.append(bytes(RECORD))
        records[number - 1] = with_description(records[number - 1], number, value)
        self.records = records

    def check_files(self, what, left=()):
        names = sorted(os.listdir(self.dir))
        check(set(names) <= {AREA_FILE, BACKUP} | set(left),
              "%s: nothing else left in the board: %s" % (what, names))
        path = os.path.join(self.dir, AREA_FILE)
        if self.records:
            check(os.path.exists(path) and read(path) == self.expected(),
                  "%s: the area file holds every change of a run that ended with status 0, "
                  "and no other" % what)
        else:
            check(not os.path.exists(path), "%s: no area file made" % what)
        backup = os.path.join(self.dir, BACKUP)
        if os.path.exists(backup):
            check(read(backup) in self.states, "%s: the backup is an area file the board had" %
                  what)


def finish(runs, what):
    """Each run's status, standard output and standard error, every run ended
    within RUN_LIMIT seconds (else killed, its status None)."""
    ended = []
    deadline = time.monotonic() + RUN_LIMIT
    for p in runs:
        try:
            out, err = p.communicate(timeout=max(1, deadline - time.monotonic()))
            ended.append((p.returncode, out, err))
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            check(False, "%s: a run still waited after %d seconds" % (what, RUN_LIMIT))
            ended.append((None, out, err))
    return ended


def flock_owners(path):
    """The processes that hold a flock lock on the file at path."""
    info = os.stat(path)
    device = "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    owners = set()
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5] == device:
                owners.add(int(fields[4]))
    return owners


def wait_between_locks(board, runs, size, limit=8.0):
    """Waits until each run has read the area file and let go of it, and its
    new file is whole: it is between its two locks. False when that does not
    come within limit seconds (the runs' own wait for the lock is ten)."""
    area = os.path.join(board.dir, AREA_FILE)
    pids = {p.pid for p in runs}
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        temps = [n for n in os.listdir(board.dir) if n.endswith(".tmp")]
        whole = sum(1 for n in temps if os.path.getsize(os.path.join(board.dir, n)) == size)
        if whole == len(runs) and not (flock_owners(area) & pids):
            return True
        if any(p.poll() is not None for p in runs):
            return False
        time.sleep(0.005)
    return False


def merge_round(board, rnd, mode, tally):
    """Two merges at once, each on an area of its own."""
    numbers = [1 + (rnd * 2) % (AREAS - 1), 2 + (rnd * 2) % (AREAS - 1)]
    if mode == "new board":
        numbers = [1 + rnd % 3, 4 + rnd % 3]
    values = ["Round %d run %d" % (rnd, k) for k in range(2)]
    texts = [board.text("run%d.txt" % k, numbers[k], values[k]) for k in range(2)]
    what = "%s round %d" % (mode, rnd)
    runs = []
    check_run = None
    if mode == "met":
        area = os.path.join(board.dir, AREA_FILE)
        with open(area, "rb") as reader:
            fcntl.flock(reader, fcntl.LOCK_SH)
            runs = [board.start("--merge", "IMPORT", t) for t in texts]
            met = wait_between_locks(board, runs, len(board.expected()))
            check(met, "%s: both merges read the area file and wait to put theirs in place" %
                  what)
    else:
        runs = [board.start("--merge", "IMPORT", t) for t in texts]
        if mode == "free":
            check_run = board.start("--merge", "CHECK", texts[0])
    ended = finish(runs + ([check_run] if check_run else []), what)
    taken = []
    for k, (status, out, err) in enumerate(ended[:2]):
        if status == 0:
            check(out == b"" and err == b"", "%s: run %d said nothing" % (what, k))
            taken.append((numbers[k], values[k]))
            tally["taken"] += 1
        elif status == 1 and err == refusal(board.dir,
                                            "Changed by another run while this one read it"):
            tally["refused"] += 1
        elif status == 1 and err == held(board.dir):
            tally["held"] += 1
        else:
            check(False, "%s: run %d ended with %r: %r" % (what, k, status, err))
    if check_run is not None:
        status, out, err = ended[2]
        check(status in (0, 1), "%s: CHECK --merge ended with %r: %r" % (what, status, err))
        tally["checks"] += 1
    board.took(taken)
    if mode == "met":
        check(len(taken) == 1, "%s: of two merges built on the same records, one put its file "
              "in place (%d did)" % (what, len(taken)))
    board.check_files(what)


def kill_drill(board, sig, tally):
    """A merge stopped while it waits for the lock that puts its file in
    place: the area file as it was; after SIGKILL its temporary file stays,
    unlocked, and the next merge removes it."""
    what = "a merge stopped by %s between its locks" % signal.Signals(sig).name
    board.reset(AREAS)
    area = os.path.join(board.dir, AREA_FILE)
    text = board.text("stopped.txt", 7, "Stopped")
    with open(area, "rb") as reader:
        fcntl.flock(reader, fcntl.LOCK_SH)
        p = board.start("--merge", "IMPORT", text)
        if not check(wait_between_locks(board, [p], len(board.expected())),
                     "%s: it waits to put its file in place" % what):
            p.kill()
        p.send_signal(sig)
        p.communicate()
    check(p.returncode == -sig, "%s: it ended by the signal (%r)" % (what, p.returncode))
    left = [n for n in os.listdir(board.dir) if n not in (AREA_FILE, BACKUP)]
    if sig == signal.SIGKILL:
        check(len(left) == 1 and left[0].endswith(".tmp"),
              "%s: its temporary file alone stays: %s" % (what, left))
        for name in left:
            with open(os.path.join(board.dir, name), "rb") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    free = True
                except OSError:
                    free = False
            check(free, "%s: no lock of it stays on its temporary file" % what)
    else:
        check(left == [], "%s: it removed its temporary file: %s" % (what, left))
    check(flock_owners(area) == set(), "%s: no lock of it stays on the area file" % what)
    board.check_files(what + ", the files as they were", left)
    # The next merge puts its change in place and removes what is left.
    p = board.start("--merge", "IMPORT", board.text("next.txt", 8, "Next"))
    status, _, err = finish([p], what)[0]
    check(status == 0, "%s: the next merge ended with %r: %r" % (what, status, err))
    if status == 0:
        board.took([(8, "Next")])
    board.check_files(what + ", after the next merge")
    tally["stopped"] += 1


def main():
    exe, long_mode, seed = drill_args(__doc__)
    rng = random.Random(seed)
    rounds = 200 if long_mode else 30
    root = tempfile.mkdtemp(prefix="tsareap-merge-drills-")
    try:
        board = Board(exe, root)
        print("seed %d, %d rounds" % (seed, rounds), flush=True)
        tally = {"taken": 0, "refused": 0, "held": 0, "checks": 0, "stopped": 0}
        board.reset(AREAS)
        for rnd in range(rounds):
            merge_round(board, rnd, rng.choice(("met", "free")), tally)
        for rnd in range(rounds // 3):
            board.reset(0)
            merge_round(board, rnd, "new board", tally)
        for sig in (signal.SIGKILL, signal.SIGTERM):
            kill_drill(board, sig, tally)
        tallies.append("merges at once: %(taken)d put in place, %(refused)d refused as changed "
                       "meanwhile, %(held)d held; %(checks)d checks beside them; %(stopped)d "
                       "stopped between their locks" % tally)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
