#!/usr/bin/env python3
"""Checks that the end-to-end cases under tests/cases are what make_cases.py writes.

Runs make_cases.py into a scratch folder and compares the two trees file by
file, byte for byte: the same files, none missing, none extra, the same bytes.
Empty folders do not count (git keeps none). Exit status 0 when they match, 1
otherwise, with each difference named.
"""

import os
import shutil
import subprocess
import sys
import tempfile


def files_below(root):
    """Every file below root: its path relative to root (bytes) -> its bytes."""
    found = {}
    root = os.fsencode(root)
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    committed = os.path.join(here, "cases")
    scratch = tempfile.mkdtemp(prefix="tsareap-cases-")
    try:
        written = os.path.join(scratch, "cases")
        subprocess.run([sys.executable, os.path.join(here, "make_cases.py"), "--out", written],
                       check=True, stdout=subprocess.DEVNULL)
        expected = files_below(written)
        actual = files_below(committed)
    finally:
        shutil.rmtree(scratch)
    differences = []
    for name in sorted(set(expected) | set(actual)):
        shown = os.fsdecode(name)
        if name not in actual:
            differences.append("missing from tests/cases: " + shown)
        elif name not in expected:
            differences.append("not written by make_cases.py: " + shown)
        elif actual[name] != expected[name]:
            differences.append("differs from what make_cases.py writes: " + shown)
    for line in differences:
        print(line)
    if differences:
        print("%d differences; run tests/make_cases.py and commit what it writes"
              % len(differences))
        return 1
    print("tests/cases is what make_cases.py writes (%d files)" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(main())
