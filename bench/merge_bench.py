#!/usr/bin/env python3
"""Measures IMPORT --merge and CHECK --merge --verbose on the largest area
file (bench/bench.py's: 32,767 areas, every field at its widest), beside the
plain IMPORT and CHECK of the same text, interleaved in RUNS rounds (at least
7), each command after a sync of the disk:

  import        IMPORT of a text of every area, each with a changed ReadLevel;
  merge         IMPORT --merge of the same text: the same area file;
  merge one     IMPORT --merge of one area's block: the area file is carried
                over whole but for that area;
  check         CHECK of the text of every area changed;
  check merge   CHECK --merge --verbose of it: every area's old and new lines;

each import over the area file as it was, put back before it. Prints the
median of each, the ratios of merge and merge one to import and of check
merge to check (of the medians, and their spread round by round), and the
peak resident memory of each (the median of 7 runs), and checks that the
merge writes the area file the import writes. Every ratio is of commands run
side by side in this one run.

Usage: bench/merge_bench.py TSAREAP [RUNS]
(bench/run-bench builds an optimised tsareap as build-bench/tsareap.)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import peak_kib, run, write_area_file  # noqa: E402

AREAS = 32767
COMMANDS = {
    "import": (["-q", "IMPORT", "all.txt"], True),
    "merge": (["-q", "--merge", "IMPORT", "all.txt"], True),
    "merge one": (["-q", "--merge", "IMPORT", "one.txt"], True),
    "check": (["-q", "CHECK", "all.txt"], False),
    "check merge": (["-q", "--merge", "--verbose", "CHECK", "all.txt"], False),
}
RATIOS = [("merge", "import"), ("merge one", "import"), ("check merge", "check")]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    rounds = max(7, int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    root = tempfile.mkdtemp(prefix="tsareap-merge-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        board = os.path.join(root, "bbs")
        os.mkdir(board)
        area_file = os.path.join(board, "MsgAreas.Ts")
        original = os.path.join(root, "original.ts")
        write_area_file(original, AREAS)
        env = dict(os.environ, TESSARIN=board, LC_ALL="C")
        out = os.path.join(root, "out")
        shutil.copyfile(original, area_file)
        if run([exe, "-q", "EXPORT", "all.txt"], root, out, env)[1] != 0:
            sys.exit("the export failed")
        with open(os.path.join(root, "all.txt"), "rb") as f:
            text = f.read()
        # Every ReadLevel one less: every area changed, in one field.
        changed = text.replace(b"  ReadLevel    : 65535\r\n", b"  ReadLevel    : 65534\r\n")
        assert changed.count(b"65534") == AREAS
        with open(os.path.join(root, "all.txt"), "wb") as f:
            f.write(changed)
        with open(os.path.join(root, "one.txt"), "wb") as f:
            f.write(b"Number : 16384\r\nReadLevel : 7\r\n")

        def ready(name):
            if COMMANDS[name][1]:
                shutil.copyfile(original, area_file)
            os.sync()

        written = {}
        for name in ("import", "merge"):
            ready(name)
            if run([exe] + COMMANDS[name][0], root, out, env)[1] != 0:
                sys.exit("%s failed" % name)
            with open(area_file, "rb") as f:
                written[name] = f.read()
        if written["import"] != written["merge"]:
            sys.exit("the merge of every area wrote another area file than the import")

        times = {name: [] for name in COMMANDS}
        for _ in range(rounds):
            for name, (args, _) in COMMANDS.items():
                ready(name)
                seconds, status, _ = run([exe] + args, root, out, env)
                if status != 0:
                    sys.exit("%s ended with status %d" % (name, status))
                times[name].append(seconds)
        print("%d rounds, %d areas; medians:" % (rounds, AREAS))
        for name in COMMANDS:
            print("  %-12s %8.1f ms" % (name, 1000 * statistics.median(times[name])))
        print("ratios of the medians, then round by round:")
        for a, b in RATIOS:
            by_round = [x / y for x, y in zip(times[a], times[b])]
            print("  %-12s / %-6s %5.2f   %s" % (
                a, b, statistics.median(times[a]) / statistics.median(times[b]),
                " ".join("%.2f" % r for r in by_round)))
        print("peak resident memory (median of 7 runs):")
        for name, (args, _) in COMMANDS.items():
            peaks = []
            for _ in range(7):
                ready(name)
                peaks.append(peak_kib([exe] + args, root, out, env))
            print("  %-12s %8d KiB" % (name, statistics.median(peaks)))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
