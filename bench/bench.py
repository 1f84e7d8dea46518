#!/usr/bin/env python3
"""Measures tsareap on the largest area file it writes, against cat as the floor.

The area file has 32,767 areas with every text field at full width, every
number at the widest value its field's range allows (so that the import has
nothing to report), every flag set and AllGroups YES. The script measures:

  time          the export of that file, the import of the text back and cat
                of the same text to a file, interleaved, RUNS rounds (at least
                7); medians and their ratios to cat's;
  start-up      a run that only prints the usage text, against /bin/true,
                interleaved, and the shared libraries such a run loads;
  system calls  what the export and the import ask of the system for the two
                files (read, write, seek, truncate, sync, stat), counted from
                a trace (strace -f -e trace=desc,file), against the bytes they
                move;
  memory        the peak resident memory of each command at 32,767 areas and
                at 10 areas (as /usr/bin/time reports it), the median of 7
                runs;

and says which targets are met.

Usage: bench/bench.py TSAREAP [RUNS]
"""
import os
import re
import shutil
import statistics
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from area_record import FIELDS, KINDS, RECORD, TABLE  # noqa: E402
WIDEST = {"I": 0xFFFFFFFF}  # the flag sets: every flag set
LARGEST = {f.name: f.max for f in TABLE if f.kind in ("Byte", "Word")}


def full_text(width, number, name):
    """width - 1 characters without blanks at either end, and its zero byte."""
    body = ("%s %05d " % (name, number)) * 10
    return (body[:width - 2] + "X").encode("ascii")


def record(number):
    values = []
    for name, code, width in FIELDS:
        if name == "Number":
            values.append(number)
        elif KINDS.get(name) == "YesNo":
            values.append(1)
        elif name == "unused":
            values.append(b"")
        elif width:
            values.append(full_text(width, number, name))
        elif name in LARGEST:
            values.append(LARGEST[name])
        else:
            values.append(WIDEST[code])
    return struct.pack(RECORD, *values)


def write_area_file(path, areas):
    with open(path, "wb") as f:
        for n in range(1, areas + 1):
            f.write(record(n))


def run(argv, cwd, stdout_path, env):
    """Runs a command; returns (seconds, status)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    here = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.chdir(here)
    return seconds, os.waitstatus_to_exitcode(status)


TIME = "/usr/bin/time"
STRACE = shutil.which("strace") or "/usr/bin/strace"


def peak_kib(argv, cwd, stdout_path, env):
    """The peak resident memory of a command in KiB, from /usr/bin/time: a
    child of this interpreter would count the interpreter's own pages, which
    the kernel carries over into the command it executes."""
    report = os.path.join(os.path.dirname(stdout_path), "peak")
    seconds, status = run([TIME, "-f", "%M", "-o", report] + argv, cwd, stdout_path, env)
    if status not in (0, 1):
        sys.exit("%s ended with status %d" % (" ".join(argv), status))
    with open(report) as f:
        return int(f.read().split()[-1])


# The system calls counted against the bytes moved, by kind; every other call
# on the two files (open, close, descriptor copies, renames) is listed apart.
CALL_KINDS = {
    "read": "read", "pread64": "read", "readv": "read", "preadv": "read", "preadv2": "read",
    "write": "write", "pwrite64": "write", "writev": "write", "pwritev": "write",
    "pwritev2": "write",
    "lseek": "seek", "_llseek": "seek",
    "ftruncate": "truncate", "truncate": "truncate",
    "fsync": "sync", "fdatasync": "sync", "sync_file_range": "sync", "syncfs": "sync",
    "fstat": "stat", "newfstatat": "stat", "stat": "stat", "lstat": "stat", "statx": "stat",
    "access": "stat", "faccessat": "stat", "faccessat2": "stat",
}
COUNTED = ("read", "write", "seek", "truncate", "sync", "stat")
# Opens, closes, the stats of a name lookup and the like, beside one call per
# 4,096 bytes moved.
HANDFUL = 16
TRACE_LINE = re.compile(r'^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+|\?)')
FIRST_NUMBER = re.compile(r'^(-?\d+)\b')
PATH_ARG = re.compile(r'"((?:[^"\\]|\\.)*)"')


class CallCount:
    """The calls of one traced run that concern files of the board directory."""

    def __init__(self, trace, board_dir):
        self.kinds = dict((k, 0) for k in COUNTED)
        self.other = {}
        self.bytes = 0
        self.all_calls = 0
        self.libraries = []
        board_fds = set()
        for line in trace.splitlines():
            m = TRACE_LINE.match(line)
            if not m:
                continue
            name, args, result = m.groups()
            self.all_calls += 1
            value = int(result) if result.lstrip("-").isdigit() else -1
            fd_arg = FIRST_NUMBER.match(args)
            path = PATH_ARG.search(args)
            on_board = False
            if name in ("openat", "open", "creat"):
                p = path.group(1) if path else ""
                if value >= 0 and ".so" in p and p.startswith("/") and "ld.so.cache" not in p:
                    self.libraries.append(p)
                if self.in_board(p, board_dir) and "O_DIRECTORY" not in args:
                    on_board = True
                    if value >= 0:
                        board_fds.add(value)
            elif name in ("dup", "dup2", "dup3") or (name == "fcntl" and "F_DUPFD" in args):
                on_board = fd_arg is not None and int(fd_arg.group(1)) in board_fds
                if on_board and value >= 0:
                    board_fds.add(value)
            elif fd_arg is not None:
                on_board = int(fd_arg.group(1)) in board_fds
                if name == "close" and on_board:
                    board_fds.discard(int(fd_arg.group(1)))
            elif path is not None:
                # AT_FDCWD or a call that names a path.
                on_board = self.in_board(path.group(1), board_dir)
            if not on_board:
                continue
            kind = CALL_KINDS.get(name)
            if kind is None:
                self.other[name] = self.other.get(name, 0) + 1
                continue
            self.kinds[kind] += 1
            if kind in ("read", "write") and value > 0:
                self.bytes += value

    @staticmethod
    def in_board(path, board_dir):
        """A file of the board directory: a relative name (the commands run
        there) or one below it; not the directory itself."""
        if path in ("", ".", "./") or path.endswith("/"):
            return False
        if not path.startswith("/"):
            return True
        return path.startswith(board_dir.rstrip("/") + "/")

    def counted(self):
        return sum(self.kinds.values())

    def budget(self):
        return (self.bytes + 4095) // 4096 + HANDFUL


def trace(argv, cwd, stdout_path, env):
    """Runs a command under strace; returns the trace's text."""
    log = os.path.join(os.path.dirname(stdout_path), "trace")
    seconds, status = run([STRACE, "-f", "-e", "trace=desc,file", "-o", log] + argv, cwd,
                          stdout_path, env)
    if status not in (0, 1):
        sys.exit("strace %s ended with status %d" % (" ".join(argv), status))
    with open(log) as f:
        return f.read()


class Board:
    """A working directory with an area file of the given number of areas."""

    def __init__(self, root, areas, exe):
        self.dir = os.path.join(root, "areas-%d" % areas)
        os.makedirs(self.dir)
        self.areas = areas
        self.area_file = os.path.join(self.dir, "MsgAreas.Ts")
        write_area_file(self.area_file, areas)
        with open(self.area_file, "rb") as f:
            self.original = f.read()
        self.exe = exe
        self.env = {"TESSARIN": self.dir, "LANG": "C", "PATH": "/usr/bin:/bin"}
        self.console = os.path.join(root, "console-%d" % areas)

    def command(self, what):
        """The command line and the file that takes its standard output."""
        if what == "cat":
            return [shutil.which("cat"), "Areas.Txt"], os.path.join(self.dir, "Copy.Txt")
        if what == "true":
            return ["/bin/true"], self.console
        if what == "usage":
            return [self.exe], self.console
        return [self.exe, what.upper(), "areas.txt"], self.console

    def run(self, what):
        argv, out = self.command(what)
        return run(argv, self.dir, out, self.env)

    def peak(self, what):
        argv, out = self.command(what)
        return peak_kib(argv, self.dir, out, self.env)

    def calls(self, what):
        argv, out = self.command(what)
        return CallCount(trace(argv, self.dir, out, self.env), self.dir)

    def text_size(self):
        return os.path.getsize(os.path.join(self.dir, "Areas.Txt"))

    def check(self, what, result):
        want = 1 if what == "usage" else 0
        if result[1] != want:
            sys.exit("%s of %d areas ended with status %d" % (what, self.areas, result[1]))

    def check_round_trip(self):
        with open(self.area_file, "rb") as f:
            if f.read() != self.original:
                sys.exit("the import of %d areas did not give back the area file" % self.areas)


# Runs of the usage text and of /bin/true in each round of the start-up time.
START_UP_RUNS = 50
# Runs of each command for its peak memory.
PEAK_RUNS = 7


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    runs = max(7, int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    root = tempfile.mkdtemp(prefix="tsareap-bench-")
    try:
        large = Board(root, 32767, exe)
        small = Board(root, 10, exe)
        for board in (large, small):
            board.check("export", board.run("export"))
            board.check("import", board.run("import"))
            board.check_round_trip()
        times = {"export": [], "import": [], "cat": [], "usage": [], "true": []}
        for _ in range(runs):
            # Interleaved, so that a slow moment of the machine falls on all
            # three alike.
            for what in ("export", "import", "cat"):
                # What the previous command left for the disk to write would
                # otherwise be written back during the next one.
                os.sync()
                result = large.run(what)
                large.check(what, result)
                times[what].append(result[0])
            # The start-up: many short runs, each of the two in turn.
            for _ in range(START_UP_RUNS):
                for what in ("usage", "true"):
                    result = small.run(what)
                    small.check(what, result)
                    times[what].append(result[0])
        large.check_round_trip()
        calls = {}
        for what in ("export", "import"):
            calls[what] = large.calls(what)
        large.check_round_trip()
        usage_calls = small.calls("usage")
        # The peak moves by some 100 KiB from run to run (how many pages of
        # the shared libraries a fault maps at once depends on what the page
        # cache holds): the median of PEAK_RUNS interleaved runs, and their
        # range.
        samples = {}
        for _ in range(PEAK_RUNS):
            for board in (large, small):
                for what in ("export", "import", "cat"):
                    samples.setdefault((what, board.areas), []).append(board.peak(what))
            samples.setdefault(("usage", 10), []).append(small.peak("usage"))
            samples.setdefault(("true", 10), []).append(small.peak("true"))
        peak = dict((k, statistics.median(v)) for k, v in samples.items())
        small.check_round_trip()

        median = {what: statistics.median(t) for what, t in times.items()}
        print("area file: %d areas, %d bytes; text: %d bytes; %d rounds, interleaved" %
              (large.areas, len(large.original), large.text_size(), runs))
        print("%-8s %10s %10s %10s %8s" % ("", "median", "min", "max", "floor x"))
        for what in ("cat", "export", "import"):
            t = times[what]
            print("%-8s %9.1fms %9.1fms %9.1fms %8.2f" %
                  (what, median[what] * 1000, min(t) * 1000, max(t) * 1000,
                   median[what] / median["cat"]))
        print("start-up, %d runs each: usage text %.2f ms, /bin/true %.2f ms: %.2f times" %
              (len(times["usage"]), median["usage"] * 1000, median["true"] * 1000,
               median["usage"] / median["true"]))
        print("  shared libraries loaded: %s" %
              (", ".join(os.path.basename(l) for l in usage_calls.libraries) or "none"))
        print("system calls on the board's files, 32767 areas (of %s traced calls in all):" %
              "/".join(str(calls[w].all_calls) for w in ("export", "import")))
        print("  %-7s %s %7s %11s %7s  %s" % ("", " ".join("%8s" % k for k in COUNTED), "total",
                                            "bytes", "budget", "other calls"))
        for what in ("export", "import"):
            c = calls[what]
            print("  %-7s %s %7d %11d %7d  %s" %
                  (what, " ".join("%8d" % c.kinds[k] for k in COUNTED), c.counted(), c.bytes,
                   c.budget(),
                   ", ".join("%s %d" % kv for kv in sorted(c.other.items())) or "none"))
        print("peak resident memory (KiB), median (range) of %d runs:" % PEAK_RUNS)
        print("  %-12s %22s %22s" % ("", "32767 areas", "10 areas"))

        def shown(key):
            if key not in samples:
                return ""
            v = samples[key]
            return "%d (%d-%d)" % (peak[key], min(v), max(v))
        for what in ("cat", "export", "import", "usage", "true"):
            print("  %-12s %22s %22s" % (what, shown((what, 32767)), shown((what, 10))))
        memory = [peak[(w, n)] for w in ("export", "import") for n in (10, 32767)]
        targets = [
            ("export within 2.5 times the floor", median["export"] <= 2.5 * median["cat"]),
            ("import within 4 times the floor", median["import"] <= 4 * median["cat"]),
            ("file calls at most one per 4 KiB and %d" % HANDFUL,
             all(calls[w].counted() <= calls[w].budget() for w in ("export", "import"))),
            ("start-up within 1.5 times /bin/true", median["usage"] <= 1.5 * median["true"]),
            ("no libstdc++ loaded",
             not any("libstdc++" in l for l in usage_calls.libraries)),
            ("peak memory at most 1.5 MiB", max(memory) <= 1536),
            # None of the program's own memory grows with the file; the larger
            # run touches a few more pages of code (the spinner's), and the
            # figures move by as much from run to run.
            ("peak memory the same at both sizes (128 KiB)",
             all(abs(peak[(w, 32767)] - peak[(w, 10)]) <= 128 for w in ("export", "import"))),
        ]
        for name, met in targets:
            print("%-46s %s" % (name, "met" if met else "MISSED"))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
