#!/usr/bin/env python3
"""Times tsareap on the largest area file it writes, against cat as the floor.

The area file has 32,767 areas with every text field at full width, every
number at its widest, every flag set and AllGroups YES. The script times, in
the same run and interleaved, the export of that file, the import of the text
back, and cat of the same text to a file; it prints the medians, their ratios
to the floor and the peak resident memory of both commands at 32,767 areas and
at 10 areas (from the rusage of each child, as wait4 reports it).

Usage: bench/bench.py TSAREAP [RUNS]
"""
import os
import shutil
import statistics
import struct
import sys
import tempfile
import time

FIELDS = [  # name, struct code, text width (0 for numbers)
    ("Number", "H", 0), ("Description", "31s", 31), ("Attribute", "B", 0),
    ("Kind", "B", 0), ("BaseType", "B", 0), ("Path", "80s", 80), ("Alias", "B", 0),
    ("ReadLevel", "H", 0), ("ReadFlags", "I", 0), ("WriteLevel", "H", 0),
    ("WriteFlags", "I", 0), ("SysopLevel", "H", 0), ("SysopFlags", "I", 0),
    ("OriginLine", "62s", 62), ("Aka", "H", 0), ("KillReceived", "H", 0),
    ("KillAll", "H", 0), ("MaxMsg", "H", 0), ("SysopName", "36s", 36),
    ("ReplyBoard", "H", 0), ("EchoTag", "21s", 21), ("QWKTag", "13s", 13),
    ("Group1", "B", 0), ("Group2", "B", 0), ("Group3", "B", 0), ("Group4", "B", 0),
    ("AllGroups", "B", 0), ("unused", "18s", 18),
]
RECORD = "<" + "".join(code for _, code, _ in FIELDS)
assert struct.calcsize(RECORD) == 300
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
        elif name == "AllGroups":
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
    """Runs a command; returns (seconds, peak resident KiB, status)."""
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    null = os.open(os.devnull, os.O_RDWR)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(null, 0)
            os.dup2(out, 1)
            os.dup2(null, 2)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    os.close(out)
    os.close(null)
    return seconds, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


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

    def export(self):
        return run([self.exe, "EXPORT", "areas.txt"], self.dir, self.console, self.env)

    def import_(self):
        return run([self.exe, "IMPORT", "areas.txt"], self.dir, self.console, self.env)

    def cat(self):
        cat = shutil.which("cat")
        return run([cat, "Areas.Txt"], self.dir, os.path.join(self.dir, "Copy.Txt"), self.env)

    def text_size(self):
        return os.path.getsize(os.path.join(self.dir, "Areas.Txt"))

    def check(self, what, result):
        if result[2] != 0:
            sys.exit("%s of %d areas ended with status %d" % (what, self.areas, result[2]))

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
            board.check("export", board.export())
            board.check("import", board.import_())
            board.check_round_trip()
        times = {"export": [], "import": [], "cat": []}
        peak = {}
        for _ in range(runs):
            # Interleaved, so that a slow moment of the machine falls on all
            # three alike.
            for what, step in (("export", large.export), ("import", large.import_),
                               ("cat", large.cat)):
                result = step()
                large.check(what, result)
                times[what].append(result[0])
                peak[(what, 32767)] = max(peak.get((what, 32767), 0), result[1])
        large.check_round_trip()
        for what, step in (("export", small.export), ("import", small.import_)):
            for _ in range(3):
                result = step()
                small.check(what, result)
                peak[(what, 10)] = max(peak.get((what, 10), 0), result[1])

        median = {what: statistics.median(t) for what, t in times.items()}
        print("area file: %d areas, %d bytes; text: %d bytes; %d runs each" %
              (large.areas, len(large.original), large.text_size(), runs))
        print("%-8s %10s %10s %10s %8s" % ("", "median", "min", "max", "floor x"))
        for what in ("cat", "export", "import"):
            t = times[what]
            print("%-8s %9.1fms %9.1fms %9.1fms %8.2f" %
                  (what, median[what] * 1000, min(t) * 1000, max(t) * 1000,
                   median[what] / median["cat"]))
        print("peak resident memory (KiB): export %d at 32767 areas, %d at 10; "
              "import %d at 32767 areas, %d at 10; cat %d" %
              (peak[("export", 32767)], peak[("export", 10)], peak[("import", 32767)],
               peak[("import", 10)], peak[("cat", 32767)]))
        targets = [
            ("export within 4 times the floor", median["export"] <= 4 * median["cat"]),
            ("import within 8 times the floor", median["import"] <= 8 * median["cat"]),
            ("peak memory under 4 MiB",
             max(peak[(w, n)] for w in ("export", "import") for n in (10, 32767)) < 4096),
            # Whole pages of the C library and the stack may differ by a few.
            ("peak memory the same at both sizes",
             all(abs(peak[(w, 32767)] - peak[(w, 10)]) <= 64 for w in ("export", "import"))),
        ]
        for name, met in targets:
            print("%-40s %s" % (name, "met" if met else "MISSED"))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
