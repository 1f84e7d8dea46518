#!/usr/bin/env python3
"""Times tsareap on the largest area file it writes, against cat as the floor.

The area file has 32,767 areas with every text field at full width, every
number at its widest, every flag set and AllGroups YES. The script times, in
the same run and interleaved, the export of that file, the import of the text
back, and cat of the same text to a file; it prints the medians, their ratios
to the floor and the peak resident memory of both commands at 32,767 areas and
at 10 areas (as /usr/bin/time reports them).

Usage: bench/bench.py TSAREAP [RUNS]
"""
import os
import shutil
import statistics
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from area_record import FIELDS, KINDS, RECORD  # noqa: E402
WIDEST = {"B": 255, "H": 65535, "I": 0xFFFFFFFF}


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


def peak_kib(argv, cwd, stdout_path, env):
    """The peak resident memory of a command in KiB, from /usr/bin/time: a
    child of this interpreter would count the interpreter's own pages, which
    the kernel carries over into the command it executes."""
    report = os.path.join(os.path.dirname(stdout_path), "peak")
    seconds, status = run([TIME, "-f", "%M", "-o", report] + argv, cwd, stdout_path, env)
    if status != 0:
        sys.exit("%s ended with status %d" % (" ".join(argv), status))
    with open(report) as f:
        return int(f.read().split()[-1])


TIME = "/usr/bin/time"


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
        return [self.exe, what.upper(), "areas.txt"], self.console

    def run(self, what):
        argv, out = self.command(what)
        return run(argv, self.dir, out, self.env)

    def peak(self, what):
        argv, out = self.command(what)
        return peak_kib(argv, self.dir, out, self.env)

    def text_size(self):
        return os.path.getsize(os.path.join(self.dir, "Areas.Txt"))

    def check(self, what, result):
        if result[1] != 0:
            sys.exit("%s of %d areas ended with status %d" % (what, self.areas, result[1]))

    def check_round_trip(self):
        with open(self.area_file, "rb") as f:
            if f.read() != self.original:
                sys.exit("the import of %d areas did not give back the area file" % self.areas)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    root = tempfile.mkdtemp(prefix="tsareap-bench-")
    try:
        large = Board(root, 32767, exe)
        small = Board(root, 10, exe)
        for board in (large, small):
            board.check("export", board.run("export"))
            board.check("import", board.run("import"))
            board.check_round_trip()
        times = {"export": [], "import": [], "cat": []}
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
        large.check_round_trip()
        peak = {}
        for board in (large, small):
            for what in ("export", "import", "cat"):
                peak[(what, board.areas)] = max(board.peak(what) for _ in range(3))
        small.check_round_trip()

        median = {what: statistics.median(t) for what, t in times.items()}
        print("area file: %d areas, %d bytes; text: %d bytes; %d runs each" %
              (large.areas, len(large.original), large.text_size(), runs))
        print("%-8s %10s %10s %10s %8s" % ("", "median", "min", "max", "floor x"))
        for what in ("cat", "export", "import"):
            t = times[what]
            print("%-8s %9.1fms %9.1fms %9.1fms %8.2f" %
                  (what, median[what] * 1000, min(t) * 1000, max(t) * 1000,
                   median[what] / median["cat"]))
        print("peak resident memory (KiB):  %12s %12s" % ("32767 areas", "10 areas"))
        for what in ("cat", "export", "import"):
            print("  %-26s %12d %12d" % (what, peak[(what, 32767)], peak[(what, 10)]))
        targets = [
            ("export within 4 times the floor", median["export"] <= 4 * median["cat"]),
            ("import within 8 times the floor", median["import"] <= 8 * median["cat"]),
            ("peak memory under 4 MiB",
             max(peak[(w, n)] for w in ("export", "import") for n in (10, 32767)) < 4096),
            # The larger run touches more pages of the C library's code and of
            # the allocator's first arena; none of the program's own memory
            # grows with the file.
            ("peak memory the same at both sizes (512 KiB)",
             all(abs(peak[(w, 32767)] - peak[(w, 10)]) <= 512 for w in ("export", "import"))),
        ]
        for name, met in targets:
            print("%-46s %s" % (name, "met" if met else "MISSED"))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
