"""What the drills share: the checks they make and what they saw, kept for
the report at the end, and whole files read and written as bytes."""

SKIPPED = 77
# Every check that failed, by what it checked, and a line a drill.
failures = []
tallies = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
