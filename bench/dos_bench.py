#!/usr/bin/env python3
"""Times the DOS build, TSAREAP.COM, in DOSBox at a fixed speed.

Builds the DOS programs (platform/dos), writes an area file of AREAS areas
(1,000 by default; every text field at full width, every number at its
widest, every flag set, as bench/bench.py writes them), and starts DOSBox
once, headless, at cycles=fixed 20000 on the normal core, to run the export
of that file and the import of the text back, RUNS times each in turn. The
case runner of the DOS tests (RUNCASE.COM) starts each run and takes its time
from the BIOS tick count (18.2 ticks a second of the emulated machine, so
times are in steps of 55 ms; the mean of the runs tells more than each). It
prints each time, the medians and the means, checks that every run ended with
status 0 and that the last import gave back the area file, and says whether
the export is within 1.0 s and the import within 1.4 s (by the medians).

Usage: bench/dos_bench.py [--build-dir DIR] [--no-build] [--areas N] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "dos"))
from bench import write_area_file  # noqa: E402
from run_dos_cases import TICKS_PER_SECOND, build, read, write  # noqa: E402

CYCLES = 20000
TARGET_SECONDS = {"E": 1.0, "I": 1.4}


def control(drive, name, mode):
    """The runner's control files for one run of the program in C:\\BOARD."""
    run = os.path.join(drive, "RUN", name)
    write(run + ".PRG", b"C:\\TSAREAP.COM\r\nC:\\BOARD\r\n")
    write(run + ".TAL", (" %s AREAS.TXT" % mode).encode("ascii"))
    write(run + ".ENV", b"TESSARIN=C:\\BOARD\\\r\n")


def seconds_of(drive, name):
    status = read(os.path.join(drive, "RUN", name + ".STA")).decode("latin-1").split()
    if len(status) != 3 or status[:2] != ["0", "0"]:
        sys.exit("%s did not end with status 0: %r; standard error: %r" %
                 (name, " ".join(status),
                  read(os.path.join(drive, "RUN", name + ".ERR")).decode("latin-1")))
    return int(status[2]) / TICKS_PER_SECOND


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build-dos-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the programs as built")
    parser.add_argument("--areas", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()

    dosbox = shutil.which("dosbox")
    if dosbox is None:
        sys.exit("dosbox is not installed (scripts/prerequisites dosbox installs it)")
    if not options.no_build:
        build(SOURCE, options.build_dir)

    stage = tempfile.mkdtemp(prefix="tsareap-dos-bench-")
    try:
        drive = os.path.join(stage, "drive")
        board = os.path.join(drive, "BOARD")
        os.makedirs(os.path.join(drive, "RUN"))
        os.makedirs(board)
        for name in ("TSAREAP.COM", "RUNCASE.COM"):
            shutil.copyfile(os.path.join(options.build_dir, name), os.path.join(drive, name))
        area_file = os.path.join(board, "MSGAREAS.TS")
        write_area_file(area_file, options.areas)
        original = read(area_file)

        names = []
        for n in range(1, options.runs + 1):
            for mode, letter in (("EXPORT", "E"), ("IMPORT", "I")):
                name = "%s%d" % (letter, n)
                control(drive, name, mode)
                names.append(name)
        batch = ["@echo off"] + ["C:\\RUNCASE.COM " + n for n in names]
        write(os.path.join(drive, "RUN", "ALL.BAT"), ("\r\n".join(batch) + "\r\n").encode())
        conf = os.path.join(stage, "dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\nfullscreen=false\n[cpu]\ncore=normal\ncycles=fixed %d\n"
                    "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                    "[autoexec]\nmount c \"%s\"\nc:\ncall C:\\RUN\\ALL.BAT\nexit\n"
                    % (CYCLES, drive))
        environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                           HOME=stage)
        started = time.monotonic()
        subprocess.run([dosbox, "-conf", conf, "-noconsole"], env=environment,
                       timeout=60 + 30 * len(names), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - started

        times = {"E": [], "I": []}
        for name in names:
            times[name[0]].append(seconds_of(drive, name))
        if read(area_file) != original:
            sys.exit("the import did not give back the area file")
        text = os.path.getsize(os.path.join(board, "AREAS.TXT"))
        print("DOSBox, cycles=fixed %d, normal core: %d areas (%d bytes), text %d bytes; "
              "%d runs each (%.1f s in all)"
              % (CYCLES, options.areas, len(original), text, options.runs, elapsed))
        for letter, what in (("E", "export"), ("I", "import")):
            t = times[letter]
            median = statistics.median(t)
            print("  %-7s median %.2f s, mean %.3f s   (%s)   within %.1f s: %s"
                  % (what, median, statistics.mean(t), ", ".join("%.2f" % s for s in t),
                     TARGET_SECONDS[letter],
                     "met" if median <= TARGET_SECONDS[letter] else "MISSED"))
    finally:
        shutil.rmtree(stage)
    return 0


if __name__ == "__main__":
    sys.exit(main())
