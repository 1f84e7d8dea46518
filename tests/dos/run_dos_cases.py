#!/usr/bin/env python3
"""Runs the end-to-end cases against the DOS build, TSAREAP.COM, in DOSBox.

Builds the DOS programs (platform/dos), copies every case of tests/cases, the
DOS-only cases of tests/dos/cases (marked dos-only, in the same format) and
the CHECK cases of a whole board that it writes itself (too large to keep),
into a folder that DOSBox mounts as drive C: (case n in C:\\Cnnn), writes one
batch file that runs RUNCASE.COM for each case and then RTCHECK.COM, the
run-time check, starts DOSBox once, headless, and compares what each run left
with the case's expected bytes:

  standard output   CR LF back to LF (redirected to a file, it has no
                    spinner);
  standard error    CR LF back to LF;
  exit status       and that the program ended normally;
  files             the complete set in the working directory, names
                    compared without regard to case.

On DOS every LF on the console must go out as CR LF; a bare LF fails the
case. Beside the common case format, a case may hold these files for DOS:

  not-on-dos    why the DOS build does not run the case, one line; the case
                is reported as skipped with that reason. It is the one way to
                keep a case off DOS (tests/make_cases.py writes it);
  dos-tail      the command tail as raw bytes (at most 127), used in place of
                args, for command lines that args cannot spell;
  dos-seconds   "MIN MAX": the run must take that many seconds (by the BIOS
                tick count);
  dos-program-dir  a folder below the working directory (DOS form, such as
                BIN) from which a copy of the program runs;
  dos-memory    the KiB of free memory that DOS is left with for the program
                (the runner holds the rest);
  dos-break     "AH N": the INT 21h function (two hex digits) during whose
                Nth call (1 to 9) after the program's first INT 21h 5Ah a
                Ctrl-C comes (the runner issues INT 23h there, as DOS does);
                "AH N CC": that call meets a critical error with the code CC
                (two hex digits: 00 a write-protected disk, 02 a drive not
                ready) while writing data, Fail allowed (the runner issues
                INT 24h there, and fails the call when the program's handler
                answers Fail);
  dos-stdout, dos-stderr  what DOS writes in place of expect/stdout and
                expect/stderr, where Linux shows a file name as it found it
                on the disk and DOS as the program spells it;
  dos-floppy    a drive letter, A or B: the files of the case's floppy
                folder (DOS 8.3 names) go into the root directory of a
                1.44 MB FAT12 image that DOSBox mounts there, and every other
                entry of that root directory is taken by an empty file, so
                that no file can be made there. When the run ends, the image
                must be byte for byte as it was made. One case a drive.

As on Linux, a case whose environment names none of TESSARIN, TS and RA runs
a copy of the program from its working directory, or from its
dos-program-dir; the copy is removed before the files are compared. A case
without not-on-dos whose arguments a DOS command line cannot carry (an empty
one, one with a blank, a command tail longer than 127 bytes) fails: it needs
that file.

Exit status: 0 when every case passed, 1 otherwise, 77 when DOSBox is not
installed (install it with scripts/prerequisites dosbox).
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TICKS_PER_SECOND = 1193182 / 65536
BARE_LF = re.compile(rb"(?<!\r)\n")
AREA_VARIABLES = ("TESSARIN=", "TS=", "RA=")
# DOSBox's start, the run-time check and a few seconds for every case; a case
# that waits (dos-seconds) adds its own.
BASE_TIMEOUT = 60
SECONDS_PER_CASE = 5


FLOPPY_SECTOR = 512
FLOPPY_SECTORS = 2880
FLOPPY_FAT_SECTORS = 9
FLOPPY_ROOT_ENTRIES = 224
# The boot sector, two FATs and the root directory come before the data.
FLOPPY_ROOT_START = 1 + 2 * FLOPPY_FAT_SECTORS
FLOPPY_DATA_START = FLOPPY_ROOT_START + FLOPPY_ROOT_ENTRIES * 32 // FLOPPY_SECTOR
# 1 January 2026, 12:00, as a directory entry holds it.
FLOPPY_DATE = (2026 - 1980) << 9 | 1 << 5 | 1
FLOPPY_TIME = 12 << 11


def short_name(name):
    """The 11 bytes of a directory entry for an 8.3 name."""
    base, _, extension = name.upper().partition(".")
    if not 1 <= len(base) <= 8 or len(extension) > 3:
        raise ValueError("not a DOS 8.3 name: " + name)
    return (base.ljust(8) + extension.ljust(3)).encode("ascii")


def make_floppy(files):
    """A 1.44 MB FAT12 image whose root directory holds files (name ->
    bytes), one cluster a sector from cluster 2 on, and an empty file in
    each entry left."""
    image = bytearray(FLOPPY_SECTOR * FLOPPY_SECTORS)
    image[0:3] = b"\xEB\x3C\x90"
    image[3:11] = b"TSAREAP "
    # Bytes per sector, sectors per cluster, reserved sectors, FATs, root
    # entries, sectors, media byte, sectors per FAT, per track, heads.
    struct.pack_into("<HBHBHHBHHH", image, 11, FLOPPY_SECTOR, 1, 1, 2, FLOPPY_ROOT_ENTRIES,
                     FLOPPY_SECTORS, 0xF0, FLOPPY_FAT_SECTORS, 18, 2)
    image[38] = 0x29
    image[39:43] = b"\x18\x00\x26\x20"
    image[43:62] = b"FULLROOT   FAT12   "
    image[510:512] = b"\x55\xAA"
    fat = [0xFF0, 0xFFF]
    entries = []
    for name in sorted(files):
        data = files[name]
        clusters = -(-len(data) // FLOPPY_SECTOR)
        first = len(fat) if clusters else 0
        for i in range(clusters):
            cluster = len(fat)
            fat.append(cluster + 1 if i < clusters - 1 else 0xFFF)
            at = (FLOPPY_DATA_START + cluster - 2) * FLOPPY_SECTOR
            image[at:at + FLOPPY_SECTOR] = data[i * FLOPPY_SECTOR:(i + 1) * FLOPPY_SECTOR].ljust(
                FLOPPY_SECTOR, b"\0")
        entries.append((short_name(name), first, len(data)))
    while len(entries) < FLOPPY_ROOT_ENTRIES:
        entries.append((short_name("FILL%04d" % len(entries)), 0, 0))
    table = bytearray(FLOPPY_FAT_SECTORS * FLOPPY_SECTOR)
    for n, value in enumerate(fat):
        at = n * 3 // 2
        if n % 2 == 0:
            table[at] = value & 0xFF
            table[at + 1] = (table[at + 1] & 0xF0) | (value >> 8)
        else:
            table[at] = (table[at] & 0x0F) | (value << 4 & 0xF0)
            table[at + 1] = value >> 4
    for copy in range(2):
        at = (1 + copy * FLOPPY_FAT_SECTORS) * FLOPPY_SECTOR
        image[at:at + len(table)] = table
    for n, (name, first, size) in enumerate(entries):
        # Name, attributes (archive), ten reserved bytes, time, date, first
        # cluster, size.
        struct.pack_into("<11sB10xHHHI", image, FLOPPY_ROOT_START * FLOPPY_SECTOR + 32 * n, name,
                         0x20, FLOPPY_TIME, FLOPPY_DATE, first, size)
    return bytes(image)


def proper_case(text):
    """Each ASCII letter after a letter lower case, every other upper case."""
    out = []
    previous_letter = False
    for c in text:
        if c.isascii() and c.isalpha():
            out.append(c.lower() if previous_letter else c.upper())
            previous_letter = True
        else:
            out.append(c)
            previous_letter = False
    return "".join(out)


def read(path, default=b""):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def files_below(root):
    """Every file below root: relative DOS-style name (upper case) -> bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "\\")
            found[relative.upper()] = read(path)
    return found


def visible(data):
    """Control bytes and bytes from 0x80 up as <XX>, line feeds kept."""
    out = []
    for b in data:
        if b == 0x0A:
            out.append("\\n\n")
        elif b < 0x20 or b >= 0x7F:
            out.append("<%02X>" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def first_difference(expected, actual):
    at = 0
    while at < len(expected) and at < len(actual) and expected[at] == actual[at]:
        at += 1
    start = max(0, at - 40)
    return ("differs at byte %d (expected %d bytes, got %d)\n  expected: %s\n  actual:   %s"
            % (at, len(expected), len(actual), visible(expected[start:at + 80]),
               visible(actual[start:at + 80])))


class Case:
    def __init__(self, name, folder, number):
        self.name = name
        self.folder = folder
        self.id = "C%03d" % number
        self.dos_dir = "C:\\%s\\" % self.id
        self.skip_reason = None
        self.unfit = None
        self.program_in_dir = False
        self.program_dir = ""
        self.seconds = None
        self.tail = b""
        self.memory = ""
        self.break_call = b""
        self.environment = []
        self.floppy_drive = None
        self.floppy = None

    def prepare(self, drive, program):
        """Lays out the working directory and the runner's control files."""
        dos_tail = os.path.join(self.folder, "dos-tail")
        if os.path.exists(dos_tail):
            self.tail = read(dos_tail)
        else:
            args = read(os.path.join(self.folder, "args")).decode("latin-1").split("\n")
            if args and args[-1] == "":
                args.pop()
            if any(a == "" or " " in a or "\t" in a for a in args):
                self.unfit = "an argument that a DOS command line cannot carry"
                return
            self.tail = ("".join(" " + a for a in args)).encode("latin-1")
        if len(self.tail) > 127:
            self.unfit = "a command tail longer than 127 bytes"
            return
        seconds = os.path.join(self.folder, "dos-seconds")
        if os.path.exists(seconds):
            low, high = read(seconds).split()
            self.seconds = (float(low), float(high))

        memory = os.path.join(self.folder, "dos-memory")
        if os.path.exists(memory):
            self.memory = "%d" % int(read(memory))
        self.break_call = read(os.path.join(self.folder, "dos-break")).strip()
        floppy_drive = os.path.join(self.folder, "dos-floppy")
        if os.path.exists(floppy_drive):
            self.floppy_drive = read(floppy_drive).decode("latin-1").strip().upper()
            source = os.path.join(self.folder, "floppy")
            names = sorted(os.listdir(source)) if os.path.isdir(source) else []
            self.floppy = make_floppy({n: read(os.path.join(source, n)) for n in names})
        env_file = os.path.join(self.folder, "env")
        if os.path.exists(env_file):
            lines = read(env_file).decode("latin-1").split("\n")
            self.environment = [l.replace("@DIR@", self.dos_dir) for l in lines if l]
        else:
            self.environment = ["TESSARIN=" + self.dos_dir]
        self.program_in_dir = not any(e.startswith(AREA_VARIABLES) for e in self.environment)
        program_dir = os.path.join(self.folder, "dos-program-dir")
        if os.path.exists(program_dir):
            self.program_in_dir = True
            self.program_dir = read(program_dir).decode("latin-1").strip().strip("\\") + "\\"

        work = os.path.join(drive, self.id)
        source = os.path.join(self.folder, "in")
        if os.path.isdir(source):
            shutil.copytree(source, work)
        else:
            os.makedirs(work)
        program_path = "C:\\TSAREAP.COM"
        if self.program_in_dir:
            self.program_copy = (self.program_dir + "TSAREAP.COM").lstrip("\\")
            host_dir = os.path.join(work, *self.program_dir.split("\\"))
            os.makedirs(host_dir, exist_ok=True)
            shutil.copyfile(program, os.path.join(host_dir, "TSAREAP.COM"))
            program_path = self.dos_dir + self.program_copy
        run = os.path.join(drive, "RUN", self.id)
        write(run + ".PRG", ("%s\r\n%s\r\n%s\r\n"
                             % (program_path, self.dos_dir.rstrip("\\"), self.memory))
              .encode("latin-1"))
        write(run + ".TAL", self.tail)
        write(run + ".ENV", "".join(e + "\r\n" for e in self.environment).encode("latin-1"))
        if self.break_call:
            write(run + ".BRK", self.break_call)

    def check(self, drive):
        """Returns the list of failures of this case's run."""
        run = os.path.join(drive, "RUN", self.id)
        status_line = read(run + ".STA").decode("latin-1").split()
        if not status_line:
            return ["no result: the run did not end (DOSBox stopped or timed out)"]
        if status_line[0] == "exec":
            return ["the runner could not start the program: DOS error " + status_line[-1]]
        if status_line[0] == "vector":
            return ["the program ended with its INT %s handler still in place" % status_line[1]]
        failures = []
        status, kind, ticks = (int(x) for x in status_line)
        if kind != 0:
            failures.append("the program did not end normally (termination type %d)" % kind)
        expected_status = int(read(os.path.join(self.folder, "expect", "status"), b"0"))
        if status != expected_status:
            failures.append("exit status %d, expected %d" % (status, expected_status))
        if self.seconds is not None:
            seconds = ticks / TICKS_PER_SECOND
            if not self.seconds[0] <= seconds <= self.seconds[1]:
                failures.append("took %.1f s, expected %g to %g s" % ((seconds,) + self.seconds))

        shown = proper_case(self.dos_dir).encode("latin-1")
        for stream, extension in (("stdout", ".OUT"), ("stderr", ".ERR")):
            raw = read(run + extension)
            if BARE_LF.search(raw):
                failures.append("%s holds a line feed without its carriage return" % stream)
            actual = raw.replace(b"\r\n", b"\n")
            expected = read(os.path.join(self.folder, "dos-" + stream), None)
            if expected is None:
                expected = read(os.path.join(self.folder, "expect", stream))
            expected = expected.replace(b"@DIR@", shown)
            if actual != expected:
                failures.append("%s %s" % (stream, first_difference(expected, actual)))

        actual_files = files_below(os.path.join(drive, self.id))
        if self.program_in_dir:
            actual_files.pop(self.program_copy.upper(), None)
        expected_files = files_below(os.path.join(self.folder, "expect", "files"))
        for name in sorted(expected_files):
            if name not in actual_files:
                failures.append("missing file " + name)
            elif actual_files[name] != expected_files[name]:
                failures.append("file %s %s" % (name, first_difference(expected_files[name],
                                                                        actual_files[name])))
        for name in sorted(set(actual_files) - set(expected_files)):
            failures.append("unexpected file " + name)
        if self.floppy is not None:
            image = read(self.floppy_path(drive))
            if image != self.floppy:
                at = next((i for i in range(min(len(image), len(self.floppy)))
                           if image[i] != self.floppy[i]), min(len(image), len(self.floppy)))
                failures.append("the floppy image in %s: changed in sector %d"
                                % (self.floppy_drive, at // FLOPPY_SECTOR))
        return failures

    def floppy_path(self, drive):
        """Where the image lies: beside the drive folder, out of DOSBox's C:."""
        return os.path.join(os.path.dirname(drive), self.id + ".IMA")


# The cases of a whole board, too large to keep: they are written into the
# stage at each run, as a case of tests/dos/cases would hold them.
BOARD = 32767


def board_case(folder, name, text, area_file, lines, totals):
    """A CHECK of text against area_file (None: none) in the memory the import
    needs, whose summary is lines (one bytes a changed area) and totals."""
    case = os.path.join(folder, name)
    files = {"Areas.Txt": text}
    if area_file is not None:
        files["MsgAreas.Ts"] = area_file
    for sub in ("in", os.path.join("expect", "files")):
        os.makedirs(os.path.join(case, sub))
        for file_name, data in files.items():
            write(os.path.join(case, sub, file_name), data)
    # The banner and the progress message as a kept CHECK case shows them.
    kept = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases",
                             "dos-check-many-areas-little-memory", "expect", "stdout"))
    head = kept[:kept.index(b"\xFB\n") + 2]
    write(os.path.join(case, "expect", "stdout"),
          head + b"".join(lines) + b"%d added, %d removed, %d changed, %d unchanged\n" % totals)
    write(os.path.join(case, "expect", "stderr"), b"")
    write(os.path.join(case, "args"), b"CHECK\nareas.txt\n")
    write(os.path.join(case, "dos-memory"), b"48\n")
    write(os.path.join(case, "dos-only"), b"")


def numbers_given_again_cases(folder):
    """IMPORT and CHECK at 48 KiB of a text of 4,000 areas, more than the
    heap holds the lines of, whose numbers 3400 and 2 come again later: the
    message names the latest earlier line of each (found by reading the text
    again), and the last block of a number counts."""
    count = 4000
    blocks = [(n, b"Area %d" % n) for n in range(1, count + 1)]
    blocks[3600:3600] = [(3400, b"Again 3400")]
    blocks += [(3400, b"Third 3400"), (2, b"Again 2")]
    text, err, last, descriptions = b"", b"", {}, {}
    for line, (n, description) in enumerate(blocks):
        number_line = 2 * line + 1
        if n in last:
            err += (b"Area number %d on line %d was given before on line %d\n\a"
                    % (n, number_line, last[n]))
        last[n] = number_line
        descriptions[n] = description
        text += b"Number : %d\nDescription : %s\n" % (n, description)
    areas = b"".join(struct.pack("<H", n) + descriptions[n].ljust(298, b"\0")
                     for n in range(1, count + 1))
    kept = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases")
    for mode, area_file, files_out, out in (
            ("IMPORT", None, {"Areas.Txt": text, "MSGAREAS.TS": areas},
             read(os.path.join(kept, "dos-many-areas-little-memory", "expect", "stdout"))),
            ("CHECK", None, {"Areas.Txt": text}, None)):
        case = os.path.join(folder, "dos-%s-numbers-given-again-past-4000-areas" % mode.lower())
        os.makedirs(os.path.join(case, "in"))
        os.makedirs(os.path.join(case, "expect", "files"))
        write(os.path.join(case, "in", "Areas.Txt"), text)
        for file_name, data in files_out.items():
            write(os.path.join(case, "expect", "files", file_name), data)
        if out is None:
            head = read(os.path.join(kept, "dos-check-many-areas-little-memory", "expect",
                                     "stdout"))
            out = (head[:head.index(b"\xFB\n") + 2] +
                   b"".join(b"Area %d added: %s\n" % (n, descriptions[n])
                            for n in range(1, count + 1)) +
                   b"%d added, 0 removed, 0 changed, 0 unchanged\n" % count)
        write(os.path.join(case, "expect", "stdout"), out)
        write(os.path.join(case, "expect", "stderr"), err)
        write(os.path.join(case, "expect", "status"), b"2\n")
        write(os.path.join(case, "args"), mode.encode() + b"\nareas.txt\n")
        write(os.path.join(case, "dos-memory"), b"48\n")
        write(os.path.join(case, "dos-only"), b"")


def write_board_cases(folder):
    """CHECK of 32,767 areas added (no area file), removed (a text of one
    block without a description against a full area file) and changed, and
    of 3,000 added areas given downward, which the DOS heap cannot hold at
    once."""
    numbers = range(1, BOARD + 1)
    full = b"".join(struct.pack("<H", n) + (b"Area %d" % n).ljust(298, b"\0") for n in numbers)
    added = [b"Area %d added: Area %d\n" % (n, n) for n in numbers]
    board_case(folder, "dos-check-whole-board-added",
               b"".join(b"Number : %d\nDescription : Area %d\n" % (n, n) for n in numbers),
               None, added, (BOARD, 0, 0, 0))
    board_case(folder, "dos-check-whole-board-removed", b"Number : 1\nDescription :\n", full,
               [b"Area %d removed: Area %d\n" % (n, n) for n in numbers], (0, BOARD, 0, 0))
    board_case(folder, "dos-check-whole-board-changed",
               b"".join(b"Number : %d\nDescription : Changed %d\n" % (n, n) for n in numbers),
               full, [b"Area %d changed: Description\n" % n for n in numbers],
               (0, 0, BOARD, 0))
    board_case(folder, "dos-check-areas-given-downward",
               b"".join(b"Number : %d\nDescription : Area %d\n" % (n, n)
                        for n in range(3000, 0, -1)),
               None, added[:3000], (3000, 0, 0, 0))


def build(source, build_dir):
    subprocess.run(["cmake", "-S", os.path.join(source, "platform", "dos"), "-B", build_dir],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)


def runtime_check_control(drive):
    """RTCHECK.COM as one more run: its whole output is known."""
    os.makedirs(os.path.join(drive, "RTC"))
    run = os.path.join(drive, "RUN", "RTC")
    write(run + ".PRG", b"C:\\RTCHECK.COM\r\nC:\\RTC\r\n")
    write(run + ".TAL", b" ONE  TWO\t3 ")
    write(run + ".ENV", b"TESSARIN=C:\\BBS\\\r\nRA=\r\nTS=x\r\n")


def check_runtime(drive, here):
    run = os.path.join(drive, "RUN", "RTC")
    failures = []
    status = read(run + ".STA").decode("latin-1").split()
    if status[:2] != ["7", "0"]:
        failures.append("status %s, expected 7 0" % " ".join(status))
    for extension, expect in ((".OUT", "runtime_check.expect"), (".ERR", None)):
        actual = read(run + extension)
        expected = (read(os.path.join(here, expect)).replace(b"\n", b"\r\n") if expect
                    else b"err after out\r\n")
        if actual != expected:
            failures.append("%s %s" % (extension, first_difference(expected, actual)))
    left = files_below(os.path.join(drive, "RTC"))
    if sorted(left) != ["RTCHECK.TMP"] or left["RTCHECK.TMP"] != b"hello":
        failures.append("files left: %r" % left)
    return failures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(source, "build-dos"))
    parser.add_argument("--cases", action="append",
                        help="a folder of cases (default: tests/cases and tests/dos/cases)")
    parser.add_argument("--no-build", action="store_true", help="use the programs as built")
    parser.add_argument("--keep", action="store_true", help="keep the DOS drive folder")
    parser.add_argument("names", nargs="*", help="run only these cases")
    options = parser.parse_args()

    dosbox = shutil.which("dosbox")
    if dosbox is None:
        print("dosbox is not installed (scripts/prerequisites dosbox installs it): skipped")
        return 77
    if not options.no_build:
        build(source, options.build_dir)
    program = os.path.join(options.build_dir, "TSAREAP.COM")

    stage = tempfile.mkdtemp(prefix="tsareap-dos-")
    drive = os.path.join(stage, "drive")
    os.makedirs(os.path.join(drive, "RUN"))
    for name in ("TSAREAP.COM", "RUNCASE.COM", "RTCHECK.COM"):
        shutil.copyfile(os.path.join(options.build_dir, name), os.path.join(drive, name))

    folders = options.cases
    if not folders:
        generated = os.path.join(stage, "board-cases")
        write_board_cases(generated)
        numbers_given_again_cases(generated)
        folders = [os.path.join(source, "tests", "cases"), os.path.join(here, "cases"),
                   generated]
    cases = []
    found = sorted((n, os.path.join(f, n)) for f in folders for n in os.listdir(f)
                   if os.path.isdir(os.path.join(f, n, "expect")))
    for name, folder in found:
        if options.names and name not in options.names:
            continue
        case = Case(name, folder, len(cases) + 1)
        not_on_dos = os.path.join(folder, "not-on-dos")
        if os.path.exists(not_on_dos):
            case.skip_reason = read(not_on_dos).decode("utf-8").strip()
        else:
            case.prepare(drive, program)
        cases.append(case)
    runnable = [c for c in cases if c.skip_reason is None and c.unfit is None]
    floppies = []
    for case in runnable:
        if case.floppy is None:
            continue
        if case.floppy_drive not in ("A", "B") or any(
                c.floppy_drive == case.floppy_drive for c in floppies):
            case.unfit = "a floppy drive other than A or B, or one that another case takes"
            continue
        write(case.floppy_path(drive), case.floppy)
        floppies.append(case)
    runnable = [c for c in runnable if c.unfit is None]

    runtime_check_control(drive)
    batch = ["@echo off"] + ["C:\\RUNCASE.COM " + c.id for c in runnable] + ["C:\\RUNCASE.COM RTC"]
    write(os.path.join(drive, "RUN", "ALL.BAT"), ("\r\n".join(batch) + "\r\n").encode("latin-1"))
    conf = os.path.join(stage, "dosbox.conf")
    # The dynamic core runs real-mode code three to four times faster than the
    # normal one; the cases' results are the same.
    with open(conf, "w") as f:
        f.write("[sdl]\nfullscreen=false\n[cpu]\ncore=dynamic\ncycles=max\n"
                "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                "[autoexec]\nmount c \"%s\"\n" % drive)
        for case in floppies:
            f.write("imgmount %s \"%s\" -t floppy\n" % (case.floppy_drive,
                                                         case.floppy_path(drive)))
        f.write("c:\ncall C:\\RUN\\ALL.BAT\nexit\n")
    timeout = BASE_TIMEOUT + SECONDS_PER_CASE * len(runnable) + sum(
        c.seconds[1] for c in runnable if c.seconds)
    environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                       HOME=stage)
    started = time.monotonic()
    try:
        subprocess.run([dosbox, "-conf", conf, "-noconsole"], env=environment, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        print("DOSBox did not finish within %d s" % timeout)
    elapsed = time.monotonic() - started

    passed = failed = 0
    for case in cases:
        if case.skip_reason:
            print("SKIP %s: %s" % (case.name, case.skip_reason))
            continue
        if case.unfit:
            failed += 1
            print("FAIL %s: %s; without a not-on-dos file saying so the case must run on DOS"
                  % (case.name, case.unfit))
            continue
        failures = case.check(drive)
        status = read(os.path.join(drive, "RUN", case.id + ".STA")).split()
        took = " (%.2f s)" % (int(status[2]) / TICKS_PER_SECOND) if len(status) == 3 else ""
        if failures:
            failed += 1
            print("FAIL %s [%s]%s" % (case.name, case.id, took))
            for failure in failures:
                print("  " + failure.replace("\n", "\n  "))
        else:
            passed += 1
            print("PASS %s%s" % (case.name, took))
    runtime_failures = check_runtime(drive, here)
    if runtime_failures:
        failed += 1
        print("FAIL runtime check (RTCHECK.COM)")
        for failure in runtime_failures:
            print("  " + failure.replace("\n", "\n  "))
    else:
        passed += 1
        print("PASS runtime check (RTCHECK.COM)")

    print("DOSBox ran %d cases in %.1f s" % (len(runnable), elapsed))
    skipped = sum(1 for c in cases if c.skip_reason)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if options.keep or failed:
        print("the DOS drive is kept in " + drive)
    else:
        shutil.rmtree(stage)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
