#!/usr/bin/env python3
"""The crash states' model on small traces written by hand, in strace's form:
for each, the contents a cut may leave under the names that matter."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fs_replay  # noqa: E402


def s(data):
    """A byte string as strace -xx writes it."""
    if isinstance(data, str):
        data = data.encode()
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


class Trace:
    """A trace of one process, its calls numbered as strace's log holds them."""

    def __init__(self, top):
        self.top = top
        self.lines = []

    def p(self, name):
        return s(os.path.join(self.top, name))

    def call(self, text, ret=0):
        self.lines.append("100 %s = %s" % (text, ret))

    def write_to(self, path):
        with open(path, "w") as f:
            f.write("\n".join(self.lines) + "\n")


# Each case: the files before the run, the calls, the names to look at, the
# cut (None for a cut after any call, "end" after the last, or after the call
# of that number), every combination of the names' contents that cut may
# leave (None: no file), and whether writes are cut at pages.
def replace_synced(t):
    t.call("openat(-100, %s, 0x241, 0600)" % t.p("new.tmp"), 3)
    t.call("write(3, %s, 3)" % s("NEW"), 3)
    t.call("fsync(3)")
    t.call("rename(%s, %s)" % (t.p("new.tmp"), t.p("file")))
    sync_top(t)


def replace_unsynced(t):
    t.call("openat(-100, %s, 0x241, 0600)" % t.p("new.tmp"), 3)
    t.call("write(3, %s, 3)" % s("NEW"), 3)
    t.call("rename(%s, %s)" % (t.p("new.tmp"), t.p("file")))


def sync_top(t, path=None):
    t.call("openat(-100, %s, 0x10000)" % s(path or t.top), 9)
    t.call("fsync(9)")


def rename_between_links(t):
    t.call("link(%s, %s)" % (t.p("file"), t.p("other")))
    t.call("rename(%s, %s)" % (t.p("other"), t.p("file")))
    sync_top(t)


def across_directories(t):
    t.call("rename(%s, %s)" % (t.p("file"), t.p("sub/file")))


def new_directory(t):
    t.call("mkdir(%s, 0700)" % t.p("own"))
    t.call("openat(-100, %s, 0x241, 0600)" % t.p("own/saved"), 3)
    t.call("write(3, %s, 5)" % s("SAVED"), 5)
    t.call("fsync(3)")
    sync_top(t, os.path.join(t.top, "own"))


def new_directory_synced(t):
    new_directory(t)
    sync_top(t)


def in_place(t):
    t.call("openat(-100, %s, 0x1)" % t.p("file"), 3)
    t.call("pwrite64(3, %s, 2, 1)" % s("XY"), 2)
    t.call("fsync(3)")
    t.call("ftruncate(3, 2)")


def failed_sync(t):
    t.call("openat(-100, %s, 0x1)" % t.p("file"), 3)
    t.call("pwrite64(3, %s, 2, 1)" % s("XY"), 2)
    t.call("fsync(3)", "-1 EIO (Input/output error)")


def copied(t):
    t.call("openat(-100, %s, 0)" % t.p("file"), 3)
    t.call("openat(-100, %s, 0x241, 0600)" % t.p("copy"), 4)
    t.call("copy_file_range(3, [1], 4, NULL, 2, 0)", 2)
    t.call("fcntl(4, 0, 10)", 10)
    t.call("write(10, %s, 1)" % s("Z"), 1)
    t.call("fdatasync(4)")


def paged(t):
    t.call("openat(-100, %s, 0x1)" % t.p("file"), 3)
    t.call("write(3, %s, 8192)" % s(b"N" * 8192), 8192)


CASES = [
    ("a synced new file renamed into place", {"file": b"OLD"}, replace_synced, ["file"],
     None, {(b"OLD",), (b"NEW",)}, False),
    ("an unsynced new file renamed into place", {"file": b"OLD"}, replace_unsynced, ["file"],
     None, {(b"OLD",), (b"NEW",), (b"",)}, False),
    ("a rename between two names of one file does nothing", {"file": b"A"},
     rename_between_links, ["file", "other"], "end", {(b"A", b"A")}, False),
    ("a rename across directories may keep both names or neither",
     {"file": b"A", "sub/": None}, across_directories, ["file", "sub/file"], None,
     {(b"A", None), (None, b"A"), (b"A", b"A"), (None, None)}, False),
    ("a new directory is lost with its synced file until its parent is synced", {},
     new_directory, ["own/saved"], "end", {(None,), (b"SAVED",)}, False),
    ("a new directory with its parent synced stays", {}, new_directory_synced,
     ["own/saved"], "end", {(b"SAVED",)}, False),
    ("writes in place, kept in order, before their sync", {"file": b"ABCD"}, in_place,
     ["file"], 2, {(b"ABCD",), (b"AXYD",)}, False),
    ("writes in place, kept in order, after their sync", {"file": b"ABCD"}, in_place,
     ["file"], "end", {(b"AXYD",), (b"AX",)}, False),
    ("a failed sync keeps nothing", {"file": b"ABCD"}, failed_sync, ["file"], "end",
     {(b"ABCD",), (b"AXYD",)}, False),
    ("a copy made by the kernel, and a write through a second descriptor",
     {"file": b"ABCD"}, copied, ["copy"], None, {(None,), (b"",), (b"BC",), (b"BCZ",)}, False),
    ("with pages, a write may be cut at a page's end", {"file": b"O" * 8192}, paged,
     ["file"], None, {(b"O" * 8192,), (b"N" * 4096 + b"O" * 4096,), (b"N" * 8192,)}, True),
]


class ModelTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="fs-replay-")

    def tearDown(self):
        shutil.rmtree(self.top)

    def test_cases(self):
        for title, files, calls, names, cut, expected, pages in CASES:
            with self.subTest(title):
                top = os.path.join(self.top, str(abs(hash(title))))
                os.makedirs(top)
                for name, data in files.items():
                    if name.endswith("/"):
                        os.makedirs(os.path.join(top, name))
                    else:
                        with open(os.path.join(top, name), "wb") as f:
                            f.write(data)
                t = Trace(top)
                calls(t)
                log = os.path.join(self.top, "log")
                t.write_to(log)
                model = fs_replay.Model([(top, top, False)], os.getuid(), os.getgid(), top,
                                        pages)
                model.replay(fs_replay.parse_log(log))
                seen = set()
                cuts = {None: None, "end": [len(model.calls)]}.get(cut, [cut])
                for cut, kept, _ in model.states(cuts=cuts):
                    tree = model.tree(cut, kept)
                    seen.add(tuple(tree.content(os.path.join(top, n)) for n in names))
                self.assertEqual(seen, expected)

    def test_memory_loses_everything(self):
        memory = os.path.join(self.top, "memory")
        os.mkdir(memory)
        t = Trace(memory)
        t.call("openat(-100, %s, 0x241, 0600)" % t.p("f"), 3)
        t.call("write(3, %s, 1)" % s("x"), 1)
        t.call("fsync(3)")
        t.call("openat(-100, %s, 0x10000)" % s(memory), 4)
        t.call("fsync(4)")
        log = os.path.join(self.top, "log")
        t.write_to(log)
        model = fs_replay.Model([(memory, memory, True)], 0, 0, memory)
        model.replay(fs_replay.parse_log(log))
        contents = {model.tree(c, k).content(os.path.join(memory, "f"))
                    for c, k, _ in model.states()}
        self.assertEqual(contents, {None})


if __name__ == "__main__":
    unittest.main()
