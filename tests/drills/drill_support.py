"""What the drills share: the checks they make and what they saw, kept for
the report at the end, whole files read and written as bytes, and the area
files they run on."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import bench  # noqa: E402

SKIPPED = 77
# Every check that failed, by what it checked, and a line a drill.
failures = []
tallies = []


def drill_args(doc):
    """The drill's command line, TSAREAP [--long] [--seed N]: the program's
    full path, whether the drill is the long one, and the seed (the clock's
    seconds unless given). Without a program, the usage doc."""
    args = sys.argv[1:]
    if not args:
        sys.exit(doc)
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else int(time.time())
    return os.path.abspath(args[0]), "--long" in args, seed


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def report():
    """Prints what each drill saw and whether every check held; the exit
    status: 0 when every check held, 1 when one did not."""
    for line in tallies:
        print(line)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("every drill held")
    return 0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def area_file(areas, variant):
    """The bytes of an area file of that many areas, as the benchmark writes
    them; variants differ in every text field."""
    original = bench.full_text
    if variant:
        bench.full_text = lambda width, number, name: original(width, number, variant + name)
    try:
        return b"".join(bench.record(n) for n in range(1, areas + 1))
    finally:
        bench.full_text = original
