"""What the drills share: the checks they make and what they saw, kept for
the report at the end, whole files read and written as bytes, and the area
files they run on."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import bench  # noqa: E402

SKIPPED = 77
# Every check that failed, by what it checked, and a line a drill.
failures = []
tallies = []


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
