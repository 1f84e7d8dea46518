#!/usr/bin/env python3
"""Measures tsareap on the largest area file it writes, against the same job
done the plainest fast way with the same durable replacement of its output,
and against cat as the floor.

The area file has 32,767 areas with every text field at full width, every
number at the widest value its field's range allows (so that the import has
nothing to report), every flag set and AllGroups YES. The limit of each
command is durable_limit (bench/durable_limit.c, built by bench/run-bench at
-O2): plain C that formats the text from the records (export) or parses the
text into records (import) itself, reading and writing in pieces of 1 MiB; it
writes to a file beside the target, syncs that file, links the old area file
as the backup (the import's limit only), renames the new file over the target
and syncs the directory. Before the rounds and after them, the script checks
that each limit writes what tsareap writes, byte for byte: the text of the
export, and the area file and the backup of the import (made over an old area
file that differs from the new one). It measures:

  time          the export of that file, the export's limit, the import of the
                text back (over the area file less its last record, put there
                before each import, so that the import replaces the file and
                keeps a backup as its limit does: an import whose new file
                equals the old one puts nothing in place), the import's limit
                and cat of the same text to a
                file, interleaved, each command after a sync of the disk, in
                three series of RUNS rounds (at least 7) each; medians over
                all rounds and their ratios to each command's limit and to
                cat's, the median processor time (user and system), and for
                each series the ratio of its medians and the ratios round by
                round, to show how steady they are (a target on a ratio is
                met only if it is met in each series);
  check         CHECK of the text against the area file it was exported from,
                beside an IMPORT of the same text (whose new file equals the
                old one and is not put in place), in the same rounds; its
                system calls; and its peak memory beside cat's for the text
                and for 50 copies of it, with that area file and with none;
  notes         the import of the text with a sysop's notes, comment lines
                after each block to 10 times the text's bytes, against its
                limit's import of the same text (checked first, and again
                after, to write the same area file and backup), interleaved,
                RUNS rounds after the series;
  start-up      a run that only prints the usage text, against /bin/true,
                interleaved, and the shared libraries such a run loads;
  system calls  what the export and the import (and their limits) ask of the
                system for the two files (read, write, seek, truncate, sync,
                stat), counted from a trace (strace -f -e trace=desc,file),
                against the bytes they move; and every call of a run (strace
                -f with no filter: the program's execve, the loader's calls,
                failed calls and the exit_group all count) of the export, the
                import, the import that writes nothing and CHECK, and of the
                limits, at 32,767 areas and at 10;
  memory        the peak resident memory of each command at 32,767 areas and
                at 10 areas (as /usr/bin/time reports it), the median of 7
                runs;
  instructions  with --callgrind (or BENCH_CALLGRIND=1 in the environment):
                the export, the import and their limits run once each under
                valgrind --tool=callgrind; instructions per byte of the text,
                tsareap's beside its limit's, and for tsareap the five
                functions of most cost of their own and the five of most
                inclusive cost (leaving out those, like main, that hold almost
                all of the run);

and prints one table of the targets: each with its figure and whether it is
met. Every ratio of times is of commands run side by side, interleaved, in this
one run: the machine may be shared and busy, and a slow stretch then falls on
both sides of a ratio alike.

Usage: bench/bench.py TSAREAP DURABLE_LIMIT [RUNS] [--callgrind]
"""
import os
import re
import subprocess
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from area_record import FIELDS, KINDS, RECORD, TABLE  # noqa: E402
RECORD_SIZE = struct.calcsize(RECORD)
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


DEFAULT_SIGNALS = sorted(set(signal.valid_signals()) - {signal.SIGKILL, signal.SIGSTOP})


def run(argv, cwd, stdout_path, env):
    """Runs a command; returns (seconds, status, seconds of processor time in
    the command and in the system on its behalf)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    here = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        # Every signal at its default action, as a command typed at a shell
        # starts: a bench run in the background (SIGINT and SIGQUIT ignored)
        # or from this interpreter (SIGPIPE, SIGXFSZ) measures the same.
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions,
                             setsigdef=DEFAULT_SIGNALS)
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.chdir(here)
    return seconds, os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime


TIME = "/usr/bin/time"
STRACE = shutil.which("strace") or "/usr/bin/strace"


def peak_kib(argv, cwd, stdout_path, env):
    """The peak resident memory of a command in KiB, from /usr/bin/time: a
    child of this interpreter would count the interpreter's own pages, which
    the kernel carries over into the command it executes."""
    report = os.path.join(os.path.dirname(stdout_path), "peak")
    status = run([TIME, "-f", "%M", "-o", report] + argv, cwd, stdout_path, env)[1]
    if status not in (0, 1, 2):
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
# BLOCK bytes moved.
HANDFUL = 64
BLOCK = 65536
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
        return (self.bytes + BLOCK - 1) // BLOCK + HANDFUL


def trace(argv, cwd, stdout_path, env, calls="desc,file"):
    """Runs a command under strace, tracing the given classes of calls (None:
    every call); returns the trace's text."""
    log = os.path.join(os.path.dirname(stdout_path), "trace")
    only = ["-e", "trace=" + calls] if calls else []
    status = run([STRACE, "-f"] + only + ["-o", log] + argv, cwd, stdout_path, env)[1]
    if status not in (0, 1, 2):
        sys.exit("strace %s ended with status %d" % (" ".join(argv), status))
    with open(log) as f:
        return f.read()


# A call in a trace of strace -f: "name(" at the line's start, after the
# process id; a call another process cut in two ("<unfinished ...>", then
# "<... name resumed>") counts once, and signals ("---") and exits ("+++")
# are no calls.
CALL_START = re.compile(r'^(?:\d+\s+)?(\w+)\(')


def every_call(trace_text):
    """The calls of a trace of every call, by name."""
    names = {}
    for line in trace_text.splitlines():
        m = CALL_START.match(line)
        if m:
            names[m.group(1)] = names.get(m.group(1), 0) + 1
    return names


class Board:
    """A working directory with an area file of the given number of areas."""

    def __init__(self, root, areas, exe, limit, name=None):
        self.root = root
        self.dir = os.path.join(root, name or "areas-%d" % areas)
        os.makedirs(self.dir)
        self.areas = areas
        self.area_file = os.path.join(self.dir, "MsgAreas.Ts")
        write_area_file(self.area_file, areas)
        with open(self.area_file, "rb") as f:
            self.original = f.read()
        self.exe = exe
        self.limit = limit
        self.env = {"TESSARIN": self.dir, "LANG": "C", "PATH": "/usr/bin:/bin"}
        self.console = os.path.join(root, "console-%d" % areas)
        self.backup = None

    def name_backup(self):
        """Takes the name the import gave its backup as the import limit's."""
        names = [n for n in os.listdir(self.dir) if n.lower() == "msgareas.bak"]
        if len(names) != 1:
            sys.exit("the import of %d areas left no backup of the area file" % self.areas)
        self.backup = names[0]

    def contents(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def put(self, name, data):
        """A new file of data in place of the old one (never written into:
        the old one may be the file of another name too)."""
        path = os.path.join(self.dir, name)
        with open(path + ".new", "wb") as f:
            f.write(data)
        os.replace(path + ".new", path)

    def check_limits(self):
        """Checks that each limit writes what tsareap writes, byte for byte:
        the export's text; the import's area file and its backup, made over
        the same old area file (the area file less its last record), which
        both keep as the backup. Leaves the board as it was."""
        self.check("export", self.run("export"))
        text = self.contents("Areas.Txt")
        self.check("export-limit", self.run("export-limit"))
        if self.contents("Areas.Txt") != text:
            sys.exit("the export's limit of %d areas writes another text than the export" %
                     self.areas)
        self.check_import_limit("")

    def check_import_limit(self, prefix):
        """Checks that the import's limit writes what the import writes from
        the text of the commands named prefix + "import": the area file and
        its backup, made over the area file less its last record. Leaves the
        board as it was."""
        old = self.original[:-RECORD_SIZE]
        text = self.text_of(prefix + "import")[1]
        written = {}
        for what in ("import", "import-limit"):
            self.put("MsgAreas.Ts", old)
            self.check(prefix + what, self.run(prefix + what))
            written[what] = (self.contents("MsgAreas.Ts"), self.contents(self.backup))
        if written["import"] != (self.original, old):
            sys.exit("the import of %s (%d areas) did not give back the area file and keep "
                     "the old one" % (text, self.areas))
        if written["import-limit"] != written["import"]:
            sys.exit("the import's limit of %s (%d areas) writes another area file or backup "
                     "than the import" % (text, self.areas))

    @staticmethod
    def text_of(what):
        """The command without its text's prefix, and the text it reads: a
        command named "notes-..." reads the text with the sysop's notes."""
        if what.startswith("notes-"):
            return what[len("notes-"):], NOTES_TEXT
        return what, "Areas.Txt"

    def command(self, what):
        """The command line and the file that takes its standard output."""
        what, text = self.text_of(what)
        if what == "cat":
            return [shutil.which("cat"), text], os.path.join(self.dir, "Copy.Txt")
        if what == "true":
            return ["/bin/true"], self.console
        if what == "usage":
            return [self.exe], self.console
        if what == "export-limit":
            return [self.limit, "export", "MsgAreas.Ts", text], self.console
        if what == "import-limit":
            return ([self.limit, "import", text, "MsgAreas.Ts", self.backup],
                    self.console)
        if what == "import-same":
            return [self.exe, "IMPORT", text], self.console
        return [self.exe, what.upper(), text], self.console

    def ready(self, what):
        """Before an import or its limit: the area file less its last record,
        which the import replaces (one that would come out the same is not
        replaced at all)."""
        what = self.text_of(what)[0]
        if what in ("import", "import-limit"):
            self.put("MsgAreas.Ts", self.original[:-RECORD_SIZE])
        elif what in ("check", "import-same"):
            # The area file the text was exported from: the import's new
            # file equals it and is not put in place.
            self.put("MsgAreas.Ts", self.original)

    def run(self, what):
        self.ready(what)
        argv, out = self.command(what)
        return run(argv, self.dir, out, self.env)

    def peak(self, what):
        self.ready(what)
        argv, out = self.command(what)
        return peak_kib(argv, self.dir, out, self.env)

    def calls(self, what):
        self.ready(what)
        argv, out = self.command(what)
        return CallCount(trace(argv, self.dir, out, self.env), self.dir)

    def every_call(self, what):
        """Every call of a run, by name: from the execve of the command, the
        loader's calls included, to its exit_group."""
        self.ready(what)
        argv, out = self.command(what)
        return every_call(trace(argv, self.dir, out, self.env, calls=None))

    def callgrind(self, what):
        """Runs a command once under callgrind; returns its profile's file."""
        self.ready(what)
        argv, out = self.command(what)
        profile = os.path.join(self.root, "callgrind-%s" % what)
        result = run([VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + profile] + argv,
                     self.dir, out, self.env)
        self.check(what, result)
        return profile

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
        if self.backup is not None:
            with open(os.path.join(self.dir, self.backup), "rb") as f:
                if f.read() != self.original[:-RECORD_SIZE]:
                    sys.exit("the backup of %d areas is not the area file it replaced" %
                             self.areas)


# The board's text with a sysop's notes: comment lines after each block, to
# NOTES_TIMES times the bytes of the text the export writes.
NOTES_TEXT = "Notes.Txt"
NOTES_TIMES = 10
RULE = b"; " + b"-" * 77 + b"\r\n"
NOTE_LINES = [(b"; " + line + b"\r\n") for line in (
    b"moved here from the old board when its disk failed; the flags are the old ones",
    b"ask the moderator before changing who may write here",
    b"fed by the hub twice a day",
    b"",
    b"keep the messages for 30 days at most, the disk is small",
    b"- the group letters follow the list that the net's coordinator sends",
    b"renamed at the users' wish; the old name still comes in from two links",
    b"no binaries, no adverts",
    b"checked by hand after each change of the hub",
    b"users of level 20 and up read it, 50 and up write",
)] + [b";\r\n", b";;; end of the notes\r\n"]


def notes(number, size):
    """size bytes of comment lines (size at least 3), the notes after block
    number (from 1; on the bench's boards, whose every area is defined, the
    block of area number): its first line names the area, then the lines of NOTE_LINES from one that
    number chooses, over and over, and a line that makes up the size."""
    lines = [b"; notes on area %d\r\n" % number]
    left = size - len(lines[0])
    at = number % len(NOTE_LINES)
    while left > 0:
        line = NOTE_LINES[at]
        at = (at + 1) % len(NOTE_LINES)
        if len(line) != left and left - len(line) < 3:
            line = b";" + b"." * (left - 3) + b"\r\n"
        lines.append(line)
        left -= len(line)
    return b"".join(lines)


def notes_text(text):
    """The export's text with notes after each of its blocks, NOTES_TIMES
    times its bytes in all: the header, then each block and its notes."""
    parts = text.split(RULE)
    if len(parts) < 3 or parts[0] != b"":
        sys.exit("the export's text does not begin with a header and a block")
    header, blocks = parts[1], parts[2:]
    padding = (NOTES_TIMES - 1) * len(text)
    out = [RULE, header]
    for i, block in enumerate(blocks):
        size = padding * (i + 1) // len(blocks) - padding * i // len(blocks)
        out += [RULE, block, notes(i + 1, size)]
    whole = b"".join(out)
    if len(whole) != NOTES_TIMES * len(text):
        sys.exit("the text with notes has %d bytes, not %d" % (len(whole), NOTES_TIMES * len(text)))
    return whole


VALGRIND = shutil.which("valgrind") or "/usr/bin/valgrind"
ANNOTATE = shutil.which("callgrind_annotate") or "/usr/bin/callgrind_annotate"
COST_LINE = re.compile(r'^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*?)\s*$')


def annotate(profile, inclusive):
    """The program's total instructions and its functions, most costly first,
    as (instructions, name of function [object])."""
    text = subprocess.run([ANNOTATE, "--inclusive=" + ("yes" if inclusive else "no"),
                           "--threshold=100", profile], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True,
                          check=True).stdout
    total, functions = None, []
    for line in text.splitlines():
        m = COST_LINE.match(line)
        if not m:
            continue
        cost, name = int(m.group(1).replace(",", "")), m.group(2)
        if name == "PROGRAM TOTALS":
            total = cost
            continue
        # "file:function [object]": the file (or ???) and the object's
        # directory say nothing here.
        name = name.split(":", 1)[1] if ":" in name.split(" ")[0] else name
        name = re.sub(r'\[(?:.*/)?([^/\]]+)\]$', r'[\1]', name)
        functions.append((cost, name))
    if total is None:
        sys.exit("no totals in the profile %s" % profile)
    return total, functions


# Runs of the usage text and of /bin/true in each round of the start-up time.
START_UP_RUNS = 50
# Runs of each command for its peak memory.
PEAK_RUNS = 7
# The commands of the timed rounds, in the order of each round.
TIMED = ("export", "export-limit", "import", "import-limit", "cat", "check", "import-same")
# The series of timed rounds: each of RUNS rounds, with medians of its own. A
# target on a ratio of times is met only if it is met in every series, so that
# one quiet or busy stretch of the shared machine does not decide it.
SERIES = 3
# The commands of the rounds over the text with notes, in the order of each.
NOTES_TIMED = ("notes-import", "notes-import-limit")
# The commands whose every system call is counted, at both sizes.
EVERY_CALL = ("export", "import", "import-same", "check")
# The targets.
EXPORT_RATIO = 1.3
IMPORT_RATIO = 1.25
NOTES_RATIO = 1.5
CALLS_AT_10 = 120
MEMORY_OVER_CAT_KIB = 384
START_UP_RATIO = 1.2
CHECK_RATIO = 1.0
# The copies of the board's text in the longest text that CHECK reads for its
# peak memory.
CHECK_COPIES = 50


def check_memory(board):
    """CHECK's peak memory and cat's for the board's text and for CHECK_COPIES
    copies of it, with the board's area file and with none: {(copies, with
    area file): (check's KiB, cat's KiB)}, each the median of PEAK_RUNS."""
    text = board.contents("Areas.Txt")
    peaks = {}
    for copies in (1, CHECK_COPIES):
        there = Board(board.root, 0, board.exe, board.limit, name="check-%d" % copies)
        there.put("Areas.Txt", text * copies)
        for with_file in (True, False):
            if with_file:
                there.put("MsgAreas.Ts", board.original)
            elif os.path.exists(there.area_file):
                os.remove(there.area_file)
            mine, cat = [], []
            for _ in range(PEAK_RUNS):
                argv, out = there.command("check")
                mine.append(peak_kib(argv, there.dir, out, there.env))
                argv, out = there.command("cat")
                cat.append(peak_kib(argv, there.dir, out, there.env))
            peaks[(copies, with_file)] = (statistics.median(mine), statistics.median(cat))
        shutil.rmtree(there.dir)
    return peaks


def arguments():
    args = [a for a in sys.argv[1:] if a != "--callgrind"]
    callgrind = len(args) < len(sys.argv) - 1 or os.environ.get("BENCH_CALLGRIND", "") not in (
        "", "0")
    if len(args) < 2 or len(args) > 3:
        sys.exit(__doc__)
    runs = max(7, int(args[2]) if len(args) > 2 else 7)
    return os.path.abspath(args[0]), os.path.abspath(args[1]), runs, callgrind


def timed_round(board, commands, times, processor):
    """Runs each command once, in turn, and adds its time and processor time
    to the lists of times and processor by command."""
    for what in commands:
        # What the previous command left for the disk to write would
        # otherwise be written back during the next one.
        os.sync()
        result = board.run(what)
        board.check(what, result)
        times.setdefault(what, []).append(result[0])
        processor.setdefault(what, []).append(result[2])


def ratios(times, what, to):
    """The ratio of the medians of two commands' times, and their ratios round
    by round, smallest first."""
    return (statistics.median(times[what]) / statistics.median(times[to]),
            sorted(a / b for a, b in zip(times[what], times[to])))


def print_targets(rows):
    """The table of targets: each with its figure and whether it is met."""
    width = max(len(name) for name, _, _ in rows)
    figure_width = max(len(figure) for _, figure, _ in rows)
    print("%-*s  %-*s  %s" % (width, "target", figure_width, "figure", "met"))
    for name, figure, met in rows:
        print("%-*s  %-*s  %s" % (width, name, figure_width, figure, "met" if met else "MISSED"))


def main():
    exe, limit, runs, callgrind = arguments()
    root = tempfile.mkdtemp(prefix="tsareap-bench-")
    try:
        large = Board(root, 32767, exe, limit)
        small = Board(root, 10, exe, limit)
        for board in (large, small):
            board.check("export", board.run("export"))
            board.check("import", board.run("import"))
            board.check_round_trip()
            board.name_backup()
            board.check_limits()
            board.check_round_trip()
        # Every round of every series interleaves the commands, so that a slow
        # moment of the machine falls on all of them alike.
        series = []
        processor = {}
        starting = {}
        for _ in range(SERIES):
            times = {}
            for _ in range(runs):
                timed_round(large, TIMED, times, processor)
                # The start-up: many short runs, each of the two in turn.
                for _ in range(START_UP_RUNS):
                    for what in ("usage", "true"):
                        result = small.run(what)
                        small.check(what, result)
                        starting.setdefault(what, []).append(result[0])
            series.append(times)
        times = dict((what, sum((t[what] for t in series), [])) for what in TIMED)
        times.update(starting)
        large.check_round_trip()
        large.check_limits()
        large.put(NOTES_TEXT, notes_text(large.contents("Areas.Txt")))
        notes_size = os.path.getsize(os.path.join(large.dir, NOTES_TEXT))
        large.check_import_limit("notes-")
        notes_times = {}
        for _ in range(runs):
            timed_round(large, NOTES_TIMED, notes_times, processor)
        large.check_import_limit("notes-")
        os.remove(os.path.join(large.dir, NOTES_TEXT))
        large.check_round_trip()
        calls = {}
        for what in ("export", "import", "export-limit", "import-limit", "check",
                     "import-same"):
            calls[what] = large.calls(what)
        every = {}
        for board in (large, small):
            for what in EVERY_CALL + ("export-limit", "import-limit"):
                every[(what, board.areas)] = board.every_call(what)
            board.check_round_trip()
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
        check_peaks = check_memory(large)
        small.check_round_trip()
        profiles = {}
        limit_instructions = {}
        if callgrind:
            for what in ("export", "import"):
                profile = large.callgrind(what)
                profiles[what] = (annotate(profile, False), annotate(profile, True)[1])
                limit_instructions[what] = annotate(large.callgrind(what + "-limit"), False)[0]
            large.check_round_trip()

        median = {what: statistics.median(t) for what, t in times.items()}
        text_size = large.text_size()
        print("area file: %d areas, %d bytes; text: %d bytes; %d series of %d rounds, "
              "the commands interleaved in each round, all in this one run on a shared "
              "machine" % (large.areas, len(large.original), text_size, SERIES, runs))
        print("times over all %d rounds:" % (SERIES * runs))
        print("%-13s %10s %10s %10s %8s %8s %12s" %
              ("", "median", "min", "max", "limit x", "cat x", "user+system"))
        for what in TIMED:
            t = times[what]
            limit_of = what + "-limit"
            print("%-13s %9.1fms %9.1fms %9.1fms %8s %8.2f %10.1fms" %
                  (what, median[what] * 1000, min(t) * 1000, max(t) * 1000,
                   "%.2f" % (median[what] / median[limit_of]) if limit_of in median else "",
                   median[what] / median["cat"], statistics.median(processor[what]) * 1000))
        # Each ratio of the medians of a series, and the ratios round by round
        # in it, to show how steady they are.
        compared = (("export", "export-limit"), ("import", "import-limit"),
                    ("check", "import-same"))
        in_series = dict((pair, [ratios(t, *pair) for t in series]) for pair in compared)
        for number in range(SERIES):
            print("series %d of %d rounds, ratio of the medians, then round by round:" %
                  (number + 1, runs))
            for pair in compared:
                of_medians, by_round = in_series[pair][number]
                print("  %-24s %.2f   %s" % ("%s/%s" % pair, of_medians,
                                             " ".join("%.2f" % r for r in by_round)))
        notes_ratio, notes_by_round = ratios(notes_times, *NOTES_TIMED)
        print("import of the text with notes (%d bytes, %d times the text), %d rounds, "
              "interleaved: median %.1f ms, its limit's %.1f ms: %.2f times; round by round "
              "%s" % (notes_size, NOTES_TIMES, runs,
                      statistics.median(notes_times["notes-import"]) * 1000,
                      statistics.median(notes_times["notes-import-limit"]) * 1000,
                      notes_ratio, " ".join("%.2f" % r for r in notes_by_round)))
        print("start-up, %d runs each: usage text %.2f ms, /bin/true %.2f ms: %.2f times" %
              (len(times["usage"]), median["usage"] * 1000, median["true"] * 1000,
               median["usage"] / median["true"]))
        print("  shared libraries loaded: %s" %
              (", ".join(os.path.basename(l) for l in usage_calls.libraries) or "none"))
        print("system calls on the board's files, 32767 areas (of %s calls of strace's "
              "classes desc and file):" %
              "/".join(str(calls[w].all_calls) for w in ("export", "import")))
        print("  %-13s %s %7s %11s %7s  %s" % ("", " ".join("%8s" % k for k in COUNTED),
                                             "total", "bytes", "budget", "other calls"))
        for what in ("export", "export-limit", "import", "import-limit", "check",
                     "import-same"):
            c = calls[what]
            print("  %-13s %s %7d %11d %7d  %s" %
                  (what, " ".join("%8d" % c.kinds[k] for k in COUNTED), c.counted(), c.bytes,
                   c.budget(),
                   ", ".join("%s %d" % kv for kv in sorted(c.other.items())) or "none"))
        print("every system call of a run, as strace -f traces them with no filter: each "
              "call from the command's execve to its exit_group, the loader's and the "
              "failed ones included:")
        print("  %-13s %11s %9s  %s" % ("", "32767 areas", "10 areas", "at 10 areas, by name"))
        for what in EVERY_CALL + ("export-limit", "import-limit"):
            names = every[(what, 10)]
            print("  %-13s %11d %9d  %s" %
                  (what, sum(every[(what, 32767)].values()), sum(names.values()),
                   ", ".join("%s %d" % (n, c) for c, n in
                             sorted(((c, n) for n, c in names.items()),
                                    key=lambda cn: (-cn[0], cn[1])))))
        print("peak resident memory (KiB), median (range) of %d runs:" % PEAK_RUNS)
        print("  %-12s %22s %22s" % ("", "32767 areas", "10 areas"))

        def shown(key):
            if key not in samples:
                return ""
            v = samples[key]
            return "%d (%d-%d)" % (peak[key], min(v), max(v))
        for what in ("cat", "export", "import", "usage", "true"):
            print("  %-12s %22s %22s" % (what, shown((what, 32767)), shown((what, 10))))
        print("peak resident memory of CHECK (KiB), median of %d runs, against cat of the same "
              "text:" % PEAK_RUNS)
        for (copies, with_file), (mine, cat) in sorted(check_peaks.items()):
            print("  %2d cop%s of the text, %-15s check %6d  cat %6d  over cat %6d" %
                  (copies, "y " if copies == 1 else "ies", "with area file:" if with_file
                   else "no area file:", mine, cat, mine - cat))
        for what, ((total, own), inclusive) in sorted(profiles.items()):
            limit_total = limit_instructions[what]
            print("callgrind, %s: %d instructions, %.1f per byte of text; its limit %d, "
                  "%.1f per byte: %.2f times" %
                  (what, total, total / text_size, limit_total, limit_total / text_size,
                   total / limit_total))
            print("  most of their own:")
            for cost, name in own[:5]:
                print("    %14d %5.1f%%  %s" % (cost, 100.0 * cost / total, name))
            whole = [n for c, n in inclusive if c > 0.95 * total and n.endswith("[tsareap]")
                     and not n.startswith("(below main)")]
            print("  most inclusive, leaving out those holding over 95%% (%s):" %
                  ", ".join(n[:-len(" [tsareap]")] for n in whole))
            for cost, name in [f for f in inclusive if f[0] <= 0.95 * total][:5]:
                print("    %14d %5.1f%%  %s" % (cost, 100.0 * cost / total, name))

        def each_series(pair, most):
            figures = [r for r, _ in in_series[pair]]
            return " ".join("%.2f" % r for r in figures), all(r <= most for r in figures)
        rows = []
        for (what, to), most in zip(compared, (EXPORT_RATIO, IMPORT_RATIO, CHECK_RATIO)):
            rows.append(("%s at most %.2f times %s, in each of the %d series" %
                         (what, most, "its limit" if to.endswith("-limit") else
                          "the import that writes nothing", SERIES),) +
                        each_series((what, to), most))
        rows.append(("import of the text with notes at most %.2f times its limit's" %
                     NOTES_RATIO, "%.2f" % notes_ratio, notes_ratio <= NOTES_RATIO))
        rows.append(("calls on the board's files at most one per %d KiB and %d" %
                     (BLOCK // 1024, HANDFUL),
                     ", ".join("%s %d of %d" % (w, calls[w].counted(), calls[w].budget())
                               for w in ("export", "import", "check")),
                     all(calls[w].counted() <= calls[w].budget()
                         for w in ("export", "import", "check"))))
        for what in EVERY_CALL:
            count = sum(every[(what, 10)].values())
            rows.append(("%s, 10 areas: at most %d system calls in all" % (what, CALLS_AT_10),
                         "%d" % count, count <= CALLS_AT_10))
        for (copies, with_file), (mine, cat) in sorted(check_peaks.items()):
            rows.append(("check's peak memory at most cat's and %d KiB, %d cop%s, %s" %
                         (MEMORY_OVER_CAT_KIB, copies, "y" if copies == 1 else "ies",
                          "with area file" if with_file else "no area file"),
                         "%+d KiB" % (mine - cat), mine <= cat + MEMORY_OVER_CAT_KIB))
        rows.append(("start-up at most %.2f times /bin/true" % START_UP_RATIO,
                     "%.2f" % (median["usage"] / median["true"]),
                     median["usage"] <= START_UP_RATIO * median["true"]))
        rows.append(("no libstdc++ loaded",
                     ", ".join(os.path.basename(l) for l in usage_calls.libraries) or "none",
                     not any("libstdc++" in l for l in usage_calls.libraries)))
        rows.append(("peak memory at most cat's and %d KiB, 32767/10 areas" %
                     MEMORY_OVER_CAT_KIB,
                     ", ".join("%s %+d/%+d" % (w, peak[(w, 32767)] - peak[("cat", 32767)],
                                               peak[(w, 10)] - peak[("cat", 10)])
                               for w in ("export", "import")),
                     all(peak[(w, n)] <= peak[("cat", n)] + MEMORY_OVER_CAT_KIB
                         for w in ("export", "import") for n in (10, 32767))))
        # None of the program's own memory grows with the file; the larger
        # run touches a few more pages of code (the spinner's), and the
        # figures move by as much from run to run.
        rows.append(("peak memory the same at both sizes (128 KiB)",
                     ", ".join("%s %+d" % (w, peak[(w, 32767)] - peak[(w, 10)])
                               for w in ("export", "import")),
                     all(abs(peak[(w, 32767)] - peak[(w, 10)]) <= 128
                         for w in ("export", "import"))))
        print("targets (every ratio of times from commands run side by side in this run):")
        print_targets(rows)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
