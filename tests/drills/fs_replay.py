"""What a power cut can leave of a run's file calls.

A run is recorded by strace (file and descriptor calls, every byte written,
constants raw); its calls are replayed, in order, onto a model of the
directories it works in: every file and directory is an object with the list
of changes the run made to it (writes, truncations, modes and owners for a
file; names made, linked, renamed and removed for a directory) and the point
of its last completed sync.

A cut after call t keeps, for each object on its own, the changes made before
its last sync that completed before t, and of the later ones (up to t) any
prefix: every combination of such prefixes is a state the disk may hold after
the cut. With pages, each write is taken as one change a page (4 KiB of the
file) long, so that a cut may also end a write part way. A directory declared
to live in memory loses everything at the cut. The states are built as trees
of names and contents, told apart by what they hold, and can be written out
onto the real directories for the next run, where the files that existed
before the run keep their inodes (device and inode numbers are what a file's
saved bytes may name it by).

Only what the calls themselves show is used: nothing here knows how the
program lays out its own files.
"""
import fcntl
import hashlib
import itertools
import os
import re
import struct

O_ACCMODE = 0o3
O_CREAT = 0o100
O_EXCL = 0o200
O_TRUNC = 0o1000
O_APPEND = 0o2000
O_DIRECTORY = 0o200000
O_PATH = 0o10000000
O_TMPFILE = 0o20200000
AT_FDCWD = -100
AT_REMOVEDIR = 0x200
AT_EMPTY_PATH = 0x1000
RENAME_NOREPLACE = 1
RENAME_EXCHANGE = 2
F_DUPFD = 0
F_DUPFD_CLOEXEC = 1030
CLONE_FILES = 0x400
S_ISGID = 0o2000

# The calls strace is asked to record.
TRACED = "trace=%file,%desc,%process,umask,sync"
FS_IOC_GETVERSION = 0x80087601
PAGE = 4096


class ReplayError(Exception):
    """A call the model cannot follow: the run's states cannot be judged."""


class Call:
    def __init__(self, index, pid, name, args, ret, text):
        self.index = index
        self.pid = pid
        self.name = name
        self.args = args
        self.ret = ret
        self.text = text

    def brief(self):
        """The call as strace wrote it, its byte strings shown as text."""
        def show(m):
            raw = bytes.fromhex(m.group(1).replace("\\x", ""))
            printable = all(32 <= b < 127 for b in raw)
            if len(raw) > 40 and not (printable and len(raw) <= 400):
                return '"%s"...(%d bytes)' % (raw[:24].decode("latin-1").encode(
                    "unicode_escape").decode(), len(raw))
            return '"%s"' % raw.decode("latin-1").encode("unicode_escape").decode()
        return re.sub(r'"((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?', show, self.text)


# ---- reading strace's log ----------------------------------------------

LINE = re.compile(r"^(\d+)\s+(.*)$")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"(\.\.\.)?')


def split_top(text):
    """Splits strace's argument text at its top-level commas."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = text.index('"', i + 1)
            i = j + 1
            continue
        if c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
        i += 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def value(text):
    """One argument: bytes for a string (with .truncated), an int, a list of
    byte strings for an iovec array, else the text itself."""
    m = STRING.fullmatch(text)
    if m:
        data = Bytes(bytes.fromhex(m.group(1).replace("\\x", "")))
        data.truncated = bool(m.group(2))
        return data
    if text.startswith("[{iov_base="):
        bases = re.findall(r'iov_base=("[^"]*"(?:\.\.\.)?)', text)
        return [value(base) for base in bases]
    if " => " in text:
        return text
    if text.startswith("[") and text.endswith("]") and "{" not in text:
        return [value(p) for p in split_top(text[1:-1])]
    t = re.sub(r"\s*/\*.*\*/\s*", "", text)
    try:
        if re.fullmatch(r"-?0[0-7]+", t):
            return int(t, 8)
        return int(t, 0)
    except ValueError:
        return text


class Bytes(bytes):
    truncated = False


def parse_log(path):
    """The calls of a log written by strace -f -X raw -xx -o, in order; a call
    split by another process's is joined again."""
    calls, pending = [], {}
    with open(path, encoding="ascii", errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            pid, rest = int(m.group(1)), m.group(2)
            if rest.startswith("+++") or rest.startswith("---"):
                continue
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[:-len("<unfinished ...>")].rstrip()
                continue
            r = re.match(r"<\.\.\. (\w+) resumed>(.*)$", rest)
            if r:
                rest = pending.pop(pid, r.group(1) + "(") + r.group(2)
            n = re.match(r"^(\w+)\((.*)$", rest)
            if not n:
                continue
            name, body = n.group(1), n.group(2)
            ends = list(re.finditer(r"\)\s+= ", body))
            if not ends:
                continue  # a call that never returned (the process ended in it)
            close = ends[-1]
            args = [value(a) for a in split_top(body[:close.start()])]
            ret_text = body[close.end():].split(" ", 1)[0]
            try:
                ret = int(ret_text, 0)
            except ValueError:
                ret = -1
            calls.append(Call(len(calls) + 1, pid, name, args, ret, rest))
    return calls


# ---- the model ---------------------------------------------------------

class Node:
    """A file or a directory: its state before the run, and each change the
    run made to it with the index of the call that made it."""

    def __init__(self, ident, is_dir, origin, memory, mode, uid, gid, content=b"", entries=None):
        self.ident = ident
        self.is_dir = is_dir
        self.origin = origin        # "start" for a file that was there before the run
        self.memory = memory        # lives in memory: gone at a cut
        self.start_mode, self.start_uid, self.start_gid = mode, uid, gid
        self.start_content = content
        self.start_entries = dict(entries or {})
        self.ops = []               # (call index, change)
        self.syncs = []             # (call index, number of changes it made durable)
        self.written_in_place = False
        self.real_id = None         # (inode, generation) of a file there before the run
        self.current = None         # the whole effect so far: content or entries

    def changes_until(self, t):
        return [op for op in self.ops if op[0] <= t]

    def durable_until(self, t, ignored):
        kept = 0
        for index, count in self.syncs:
            if index <= t and index not in ignored:
                kept = count
        return kept


def apply_file(content, mode, uid, gid, ops):
    data = bytearray(content)
    for _, op in ops:
        if op[0] == "write":
            _, offset, chunk = op
            if len(data) < offset:
                data.extend(b"\0" * (offset - len(data)))
            data[offset:offset + len(chunk)] = chunk
        elif op[0] == "size":
            size = op[1]
            del data[size:]
            if len(data) < size:
                data.extend(b"\0" * (size - len(data)))
        elif op[0] == "mode":
            mode = op[1]
        elif op[0] == "owner":
            uid = op[1] if op[1] != -1 else uid
            gid = op[2] if op[2] != -1 else gid
    return bytes(data), mode, uid, gid


def apply_dir(entries, mode, uid, gid, ops):
    entries = dict(entries)
    for _, op in ops:
        kind = op[0]
        if kind == "add":
            entries[op[1]] = op[2]
        elif kind == "remove":
            entries.pop(op[1], None)
        elif kind == "rename":
            # (two names of one file: rename does nothing)
            if op[1] in entries and entries[op[1]] is not entries.get(op[2]):
                entries[op[2]] = entries.pop(op[1])
        elif kind == "exchange":
            entries[op[1]], entries[op[2]] = entries[op[2]], entries[op[1]]
        elif kind == "mode":
            mode = op[1]
        elif kind == "owner":
            uid = op[1] if op[1] != -1 else uid
            gid = op[2] if op[2] != -1 else gid
    return entries, mode, uid, gid


class OpenFile:
    """An open file description: the node it leads to (None outside the
    roots), its path and flags, and where it stands."""

    def __init__(self, node, path, flags):
        self.node = node
        self.path = path
        self.flags = flags
        self.pos = 0


class Model:
    """The directories a run works in (its roots: the board, the places for
    its own files), taken as they stand, then the run's calls replayed onto
    them."""

    def __init__(self, roots, uid, gid, cwd, pages=False):
        self.pages = pages          # a write may be cut short at a page's end
        self.roots = []             # (path the run sees, node)
        self.nodes = []
        self.uid, self.gid = uid, gid
        self.umask = os.umask(0o022)    # the run's, as it inherits it
        os.umask(self.umask)
        self.cwd = cwd
        self.tables = {}            # each process's descriptors
        for seen, real, memory in roots:
            self.roots.append((seen, self.take(real, memory)))
        self.outside = []           # changes the run made outside the roots
        self.sampled = False        # whether states() left some combinations out
        self.digests = {}

    def node(self, is_dir, origin, memory, mode, uid, gid, content=b"", entries=None):
        n = Node(len(self.nodes), is_dir, origin, memory, mode, uid, gid, content, entries)
        n.current = dict(entries or {}) if is_dir else content
        self.nodes.append(n)
        return n

    def take(self, real, memory):
        st = os.lstat(real)
        if os.path.isdir(real) and not os.path.islink(real):
            entries = {} if memory else {name: self.take(os.path.join(real, name), memory)
                                         for name in sorted(os.listdir(real))}
            return self.node(True, "start", memory, st.st_mode & 0o7777, st.st_uid, st.st_gid,
                             entries=entries)
        if not os.path.isfile(real) or os.path.islink(real):
            raise ReplayError("only files and directories can stand in a root: " + real)
        key = real_id(real)
        for n in self.nodes:
            if n.real_id == key:
                return n
        with open(real, "rb") as f:
            content = f.read()
        n = self.node(False, "start", memory, st.st_mode & 0o7777, st.st_uid, st.st_gid, content)
        n.real_id = key
        return n

    # -- names --

    def lookup(self, path):
        """(parent directory node, last name, node or None) for a path in a
        root; None for a path outside them."""
        path = os.path.normpath(path)
        for seen, root in sorted(self.roots, key=lambda r: -len(r[0])):
            if path == seen:
                return None, "", root
            if path.startswith(seen.rstrip("/") + "/"):
                parts = path[len(seen.rstrip("/")) + 1:].split("/")
                d = root
                for part in parts[:-1]:
                    d = d.current.get(part)
                    if d is None or not d.is_dir:
                        return None
                return d, parts[-1], d.current.get(parts[-1])
        return None

    def path_of(self, pid, dirfd, name):
        name = name.decode("latin-1") if isinstance(name, bytes) else name
        if name.startswith("/"):
            return name
        if dirfd == AT_FDCWD:
            return os.path.join(self.cwd, name)
        f = self.table(pid).get(dirfd)
        if f is None:
            raise ReplayError("a path relative to an unknown descriptor %d" % dirfd)
        return os.path.join(f.path, name) if name else f.path

    def table(self, pid):
        return self.tables.setdefault(pid, {})

    # -- changes --

    def change(self, node, index, op):
        node.ops.append((index, op))
        if node.is_dir:
            node.current, *_ = apply_dir(node.current, 0, 0, 0, [(index, op)])
        else:
            node.current, *_ = apply_file(node.current, 0, 0, 0, [(index, op)])

    def create(self, index, parent, name, is_dir, mode):
        gid = parent.start_gid if parent.start_mode & S_ISGID else self.gid
        if is_dir and parent.start_mode & S_ISGID:
            mode |= S_ISGID
        n = self.node(is_dir, "run", parent.memory, mode & ~self.umask & 0o7777, self.uid, gid)
        if name:
            self.change(parent, index, ("add", name, n))
        return n

    def replay(self, calls):
        for call in calls:
            handler = getattr(self, "on_" + call.name, None)
            if handler is not None and call.ret >= 0:
                handler(call, *call.args)
            elif call.name in WRITING and call.ret >= 0:
                raise ReplayError("call %d not modelled: %s" % (call.index, call.brief()))
        self.calls = calls

    def on_open(self, call, path, flags, mode=0o666):
        self.opened(call, AT_FDCWD, path, flags, mode)

    def on_creat(self, call, path, mode):
        self.opened(call, AT_FDCWD, path, O_CREAT | O_TRUNC | 1, mode)

    def on_openat(self, call, dirfd, path, flags, mode=0o666):
        self.opened(call, dirfd, path, flags, mode)

    def opened(self, call, dirfd, path, flags, mode):
        full = self.path_of(call.pid, dirfd, path)
        found = self.lookup(full)
        node = None
        if found is not None:
            parent, name, node = found
            if (flags & O_TMPFILE) == O_TMPFILE:
                node = self.create(call.index, node, "", False, mode)
            elif node is None:
                if not flags & O_CREAT:
                    raise ReplayError("call %d opened a name the model lacks: %s"
                                      % (call.index, full))
                node = self.create(call.index, parent, name, False, mode)
            elif flags & O_TRUNC and flags & O_ACCMODE and not node.is_dir:
                self.change(node, call.index, ("size", 0))
        elif flags & (O_CREAT | O_TRUNC) or flags & O_ACCMODE:
            self.outside.append(call)
        self.table(call.pid)[call.ret] = OpenFile(node, os.path.normpath(full), flags)

    def on_close(self, call, fd):
        self.table(call.pid).pop(fd, None)

    def on_dup(self, call, fd):
        self.dup(call, fd, call.ret)

    def on_dup2(self, call, fd, new):
        self.dup(call, fd, new)

    def on_dup3(self, call, fd, new, flags):
        self.dup(call, fd, new)

    def on_fcntl(self, call, fd, cmd, *rest):
        if cmd in (F_DUPFD, F_DUPFD_CLOEXEC):
            self.dup(call, fd, call.ret)

    def dup(self, call, fd, new):
        t = self.table(call.pid)
        if fd in t:
            t[new] = t[fd]

    def on_clone(self, call, *args):
        flags = 0
        for a in args:
            if isinstance(a, str) and a.startswith("flags="):
                flags = int(a.split("=", 1)[1].split("|")[0], 0)
        parent = self.table(call.pid)
        self.tables[call.ret] = parent if flags & CLONE_FILES else dict(parent)

    on_fork = on_vfork = on_clone3 = on_clone

    def tracked(self, call, fd):
        f = self.table(call.pid).get(fd)
        if f is None and fd > 2:
            return None
        return f if f is not None and f.node is not None else None

    def on_read(self, call, fd, *rest):
        f = self.table(call.pid).get(fd)
        if f is not None:
            f.pos += call.ret

    on_readv = on_read

    def on_lseek(self, call, fd, *rest):
        f = self.table(call.pid).get(fd)
        if f is not None:
            f.pos = call.ret

    def written(self, call, fd, data, offset=None):
        f = self.table(call.pid).get(fd)
        if f is None or f.node is None:
            if f is not None:
                self.outside.append(call)
            return
        chunk = b"".join(data) if isinstance(data, list) else data
        if len(chunk) < call.ret:
            raise ReplayError("call %d: strace cut the data short (raise -s)" % call.index)
        chunk = bytes(chunk[:call.ret])
        if offset is None:
            offset = len(f.node.current) if f.flags & O_APPEND else f.pos
            f.pos = offset + call.ret
        if f.node.origin == "start":
            f.node.written_in_place = True
        at = 0
        while at < len(chunk):
            # With pages, a write reaches the disk a page at a time, in order.
            end = (offset + at) // PAGE * PAGE + PAGE - offset if self.pages else len(chunk)
            end = min(end, len(chunk))
            self.change(f.node, call.index, ("write", offset + at, chunk[at:end]))
            at = end

    def on_write(self, call, fd, data, count):
        self.written(call, fd, data)

    def on_writev(self, call, fd, iov, count):
        self.written(call, fd, iov)

    def on_pwrite64(self, call, fd, data, count, offset):
        self.written(call, fd, data, offset)

    def on_pwritev(self, call, fd, iov, count, offset, *rest):
        self.written(call, fd, iov, offset)

    on_pwritev2 = on_pwritev

    def on_ftruncate(self, call, fd, size):
        f = self.tracked(call, fd)
        if f is not None:
            self.change(f.node, call.index, ("size", size))

    def on_truncate(self, call, path, size):
        found = self.lookup(self.path_of(call.pid, AT_FDCWD, path))
        if found is not None and found[2] is not None:
            self.change(found[2], call.index, ("size", size))

    def on_fallocate(self, call, fd, mode, offset, length):
        f = self.tracked(call, fd)
        if f is not None:
            if mode != 0:
                raise ReplayError("call %d: fallocate mode %#x" % (call.index, mode))
            if len(f.node.current) < offset + length:
                self.change(f.node, call.index, ("size", offset + length))

    def on_fsync(self, call, fd):
        f = self.tracked(call, fd)
        if f is not None:
            f.node.syncs.append((call.index, len(f.node.ops)))

    on_fdatasync = on_fsync

    def on_sync(self, call, *rest):
        for n in self.nodes:
            n.syncs.append((call.index, len(n.ops)))

    on_syncfs = on_sync

    def on_fchmod(self, call, fd, mode):
        f = self.tracked(call, fd)
        if f is not None:
            self.change(f.node, call.index, ("mode", mode & 0o7777))

    def on_chmod(self, call, path, mode):
        self.on_fchmodat(call, AT_FDCWD, path, mode)

    def on_fchmodat(self, call, dirfd, path, mode, *rest):
        found = self.lookup(self.path_of(call.pid, dirfd, path))
        if found is not None and found[2] is not None:
            self.change(found[2], call.index, ("mode", mode & 0o7777))

    def on_fchown(self, call, fd, uid, gid):
        f = self.tracked(call, fd)
        if f is not None:
            self.change(f.node, call.index, ("owner", uid, gid))

    def on_chown(self, call, path, uid, gid):
        self.on_fchownat(call, AT_FDCWD, path, uid, gid, 0)

    on_lchown = on_chown

    def on_fchownat(self, call, dirfd, path, uid, gid, flags):
        if flags & AT_EMPTY_PATH and not path:
            return self.on_fchown(call, dirfd, uid, gid)
        found = self.lookup(self.path_of(call.pid, dirfd, path))
        if found is not None and found[2] is not None:
            self.change(found[2], call.index, ("owner", uid, gid))

    def on_umask(self, call, mask):
        self.umask = mask

    def on_chdir(self, call, path):
        self.cwd = os.path.normpath(self.path_of(call.pid, AT_FDCWD, path))

    def on_fchdir(self, call, fd):
        self.cwd = self.table(call.pid)[fd].path

    def on_mkdir(self, call, path, mode):
        self.on_mkdirat(call, AT_FDCWD, path, mode)

    def on_mkdirat(self, call, dirfd, path, mode):
        found = self.lookup(self.path_of(call.pid, dirfd, path))
        if found is None:
            self.outside.append(call)
        else:
            self.create(call.index, found[0], found[1], True, mode)

    def on_rmdir(self, call, path):
        self.on_unlinkat(call, AT_FDCWD, path, AT_REMOVEDIR)

    def on_unlink(self, call, path):
        self.on_unlinkat(call, AT_FDCWD, path, 0)

    def on_unlinkat(self, call, dirfd, path, flags):
        found = self.lookup(self.path_of(call.pid, dirfd, path))
        if found is None:
            self.outside.append(call)
        else:
            self.change(found[0], call.index, ("remove", found[1]))

    def on_rename(self, call, old, new):
        self.on_renameat2(call, AT_FDCWD, old, AT_FDCWD, new, 0)

    def on_renameat(self, call, olddir, old, newdir, new):
        self.on_renameat2(call, olddir, old, newdir, new, 0)

    def on_renameat2(self, call, olddir, old, newdir, new, flags):
        a = self.lookup(self.path_of(call.pid, olddir, old))
        b = self.lookup(self.path_of(call.pid, newdir, new))
        if a is None or b is None:
            if a is not None or b is not None:
                raise ReplayError("call %d renames across a root's edge" % call.index)
            self.outside.append(call)
            return
        if a[0] is b[0]:
            kind = "exchange" if flags & RENAME_EXCHANGE else "rename"
            self.change(a[0], call.index, (kind, a[1], b[1]))
        elif flags & RENAME_EXCHANGE:
            raise ReplayError("call %d: an exchange across directories" % call.index)
        else:
            self.change(a[0], call.index, ("remove", a[1]))
            self.change(b[0], call.index, ("add", b[1], a[2]))

    def on_link(self, call, old, new):
        self.on_linkat(call, AT_FDCWD, old, AT_FDCWD, new, 0)

    def on_linkat(self, call, olddir, old, newdir, new, flags):
        if flags & AT_EMPTY_PATH and not old:
            f = self.table(call.pid).get(olddir)
            source = f.node if f is not None else None
        else:
            path = self.path_of(call.pid, olddir, old)
            m = re.fullmatch(r"/proc/(self|\d+)/fd/(\d+)", path)
            if m:
                f = self.table(call.pid).get(int(m.group(2)))
                source = f.node if f is not None else None
            else:
                found = self.lookup(path)
                source = found[2] if found is not None else None
        b = self.lookup(self.path_of(call.pid, newdir, new))
        if b is None and source is None:
            self.outside.append(call)
            return
        if b is None or source is None:
            raise ReplayError("call %d links across a root's edge" % call.index)
        self.change(b[0], call.index, ("add", b[1], source))

    def on_symlink(self, call, target, path):
        self.on_symlinkat(call, target, AT_FDCWD, path)

    def on_symlinkat(self, call, target, dirfd, path):
        if self.lookup(self.path_of(call.pid, dirfd, path)) is not None:
            raise ReplayError("call %d makes a symbolic link" % call.index)
        self.outside.append(call)

    def on_mmap(self, call, addr, length, prot, flags, fd, offset):
        f = self.tracked(call, fd) if fd >= 0 else None
        if f is not None and prot & 2 and flags & 1:
            raise ReplayError("call %d maps a file for writing" % call.index)

    def copied(self, call, source_fd, source_offset, target_fd, target_offset):
        """A copy made by the kernel from one file to another: its bytes are
        the source's as the model holds them."""
        t = self.table(call.pid)
        source, target = t.get(source_fd), t.get(target_fd)
        if target is None or target.node is None:
            if target is not None:
                self.outside.append(call)
            return
        if source is None or source.node is None:
            raise ReplayError("call %d copies bytes the model does not hold" % call.index)
        at = source.pos if source_offset is None else source_offset
        data = source.node.current[at:at + call.ret]
        if source_offset is None:
            source.pos += call.ret
        self.written(call, target_fd, Bytes(data), target_offset)

    def on_copy_file_range(self, call, fd_in, off_in, fd_out, off_out, length, flags):
        self.copied(call, fd_in, offset_arg(off_in), fd_out, offset_arg(off_out))

    def on_sendfile(self, call, out_fd, in_fd, offset, count):
        self.copied(call, in_fd, offset_arg(offset), out_fd, None)

    on_sendfile64 = on_sendfile

    def on_splice(self, call, *args):
        raise ReplayError("call %d: splice is not modelled" % call.index)

    # -- states --

    def final_tree(self):
        return self.tree(len(self.calls), {n.ident: len(n.ops) for n in self.nodes})

    def cut_points(self):
        """Every call after which a cut changes what may be kept, and the
        end."""
        points = {0, len(self.calls)}
        for n in self.nodes:
            points.update(i for i, _ in n.ops)
            points.update(i for i, _ in n.syncs)
        return sorted(points)

    def states(self, ignored=(), limit=None, rng=None, cuts=None):
        """Each distinct tree a cut may leave, as one way to get it: the
        cut point, how many changes each object kept, and for each object
        that could lose some, how many it kept of how many made. With a
        limit, a cut point's combinations beyond it are sampled; cuts, where
        given, are the only cut points taken."""
        seen = {}
        ignored = set(ignored)
        for t in cuts if cuts is not None else self.cut_points():
            choices = []
            for n in self.nodes:
                if n.memory:
                    continue
                made = len(n.changes_until(t))
                durable = n.durable_until(t, ignored)
                if made > durable:
                    choices.append((n, range(durable, made + 1)))
                # (a node with no change at risk keeps all it has by t)
            combos = itertools.product(*[c[1] for c in choices])
            total = 1
            for c in choices:
                total *= len(c[1])
            if limit is not None and total > limit:
                combos = sample(choices, limit, rng)
                self.sampled = True
            for combo in combos:
                kept = {n.ident: len(n.changes_until(t)) for n in self.nodes}
                for (n, _), k in zip(choices, combo):
                    kept[n.ident] = k
                key = self.tree(t, kept).key()
                if key not in seen:
                    # (the tree itself is made again when it is needed: the
                    # states of a large board do not all fit in memory)
                    seen[key] = (t, kept, {n.ident: (k, len(n.changes_until(t)))
                                           for (n, _), k in zip(choices, combo)})
        return list(seen.values())

    def dropped(self, t, counts):
        """The calls whose changes a state lost (wholly or in part)."""
        lost = set()
        for ident, (k, made) in counts.items():
            lost.update(index for index, _ in self.nodes[ident].changes_until(t)[k:made])
        return sorted(lost)

    def tree(self, t, kept):
        return Tree(self, t, kept)

    def file_state(self, ident, k):
        """(content, mode, uid, gid) of a file that kept its first k changes."""
        n = self.nodes[ident]
        return apply_file(n.start_content, n.start_mode, n.start_uid, n.start_gid, n.ops[:k])

    def digest(self, ident, k):
        """What tells file states apart (a hash of the content, the mode and
        the owner), made once for each file and number of kept changes."""
        if (ident, k) not in self.digests:
            content, mode, uid, gid = self.file_state(ident, k)
            self.digests[(ident, k)] = (hashlib.sha1(content).hexdigest(), mode, uid, gid)
        return self.digests[(ident, k)]


def offset_arg(arg):
    """The offset a copy call was given: None for NULL (the file's position),
    else the number before any "=>"."""
    if isinstance(arg, int):
        return None if arg == 0 else arg
    m = re.match(r"\[(\d+)\]", str(arg))
    return int(m.group(1)) if m else None


def sample(choices, limit, rng):
    yield tuple(c[1][0] for c in choices)
    yield tuple(c[1][-1] for c in choices)
    for _ in range(limit - 2):
        yield tuple(rng.choice(c[1]) for c in choices)


class Tree:
    """What the disk holds in one state: for each root, its names, each
    leading to a directory or to a file (content, mode, owner)."""

    def __init__(self, model, t, kept):
        self.model = model
        self.kept = kept
        self.files = {}       # node ident -> (content, mode, uid, gid), made when asked for
        self.dirs = {}        # node ident -> (entries, mode, uid, gid)
        self.roots = []
        for seen, root in model.roots:
            self.roots.append((seen, root.ident))
            self.visit(root, kept)

    def visit(self, node, kept):
        if node.is_dir:
            if node.ident in self.dirs:
                return
            if node.memory:
                entries, mode, uid, gid = {}, node.start_mode, node.start_uid, node.start_gid
            else:
                entries, mode, uid, gid = apply_dir(node.start_entries, node.start_mode,
                                                    node.start_uid, node.start_gid,
                                                    node.ops[:kept[node.ident]])
            self.dirs[node.ident] = ({name: n.ident for name, n in entries.items()}, mode, uid, gid)
            for child in entries.values():
                self.visit(child, kept)

    def file(self, ident):
        """(content, mode, uid, gid) of a file of the tree."""
        if ident not in self.files:
            self.files[ident] = self.model.file_state(ident, self.kept[ident])
        return self.files[ident]

    def walk(self):
        """(path the run sees, node ident, is a directory) for every name."""
        for seen, ident in self.roots:
            stack = [(seen, ident)]
            while stack:
                path, d = stack.pop()
                for name, child in sorted(self.dirs[d][0].items()):
                    p = os.path.join(path, name)
                    is_dir = child in self.dirs
                    yield p, child, is_dir
                    if is_dir:
                        stack.append((p, child))

    def key(self):
        numbering, parts = {}, []
        for path, ident, is_dir in self.walk():
            if is_dir:
                parts.append(("d", path) + self.dirs[ident][1:])
            else:
                number = numbering.setdefault(ident, len(numbering))
                origin = self.model.nodes[ident].origin == "start" and ident
                parts.append(("f", path, number, origin)
                             + self.model.digest(ident, self.kept[ident]))
        return tuple(parts)

    def content(self, path):
        """The bytes under a name, or None where there is no file."""
        for p, ident, is_dir in self.walk():
            if p == path and not is_dir:
                return self.file(ident)[0]
        return None


def real_id(path):
    """A file's inode and generation: the two tell a file from a later one
    that reuses its inode number."""
    st = os.lstat(path)
    generation = 0
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
        try:
            buf = fcntl.ioctl(fd, FS_IOC_GETVERSION, b"\0" * 8)
            generation = struct.unpack("q", buf)[0]
        finally:
            os.close(fd)
    except OSError:
        pass
    return (st.st_dev, st.st_ino, generation)


WRITING = {"rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat", "mkdir",
           "mkdirat", "rmdir", "write", "pwrite64", "writev", "pwritev", "pwritev2",
           "ftruncate", "truncate", "fallocate", "copy_file_range", "sendfile", "splice",
           "symlink", "symlinkat", "open", "openat", "openat2", "creat", "mknod", "mknodat"}


class Writer:
    """Writes states out onto the real roots. A file that was there before
    the run keeps its inode from state to state (kept in a vault directory on
    the same file system while a state does not name it); every other file
    and directory is made anew."""

    def __init__(self, model, real_of, vault):
        self.model = model
        self.real_of = real_of      # the real path of a path the run sees
        self.vault = vault
        os.makedirs(vault, exist_ok=True)
        self.start = {n.real_id: n for n in model.nodes if n.real_id is not None}

    def clear(self):
        """Moves the files of the roots that were there before the run into
        the vault, by what they are (inode and generation), and removes
        everything else."""
        for seen, root in self.model.roots:
            top = self.real_of(seen)
            for dirpath, dirnames, filenames in os.walk(top, topdown=False):
                for name in filenames:
                    path = os.path.join(dirpath, name)
                    n = self.start.get(real_id(path)) if not os.path.islink(path) else None
                    keep = n is not None and not os.path.exists(self.kept(n))
                    if keep:
                        os.rename(path, self.kept(n))
                    else:
                        os.unlink(path)
                for name in dirnames:
                    path = os.path.join(dirpath, name)
                    if os.path.islink(path):
                        os.unlink(path)
                    else:
                        os.rmdir(path)

    def kept(self, node):
        return os.path.join(self.vault, "start-%d" % node.ident)

    def write(self, tree):
        self.clear()
        placed = {}
        for seen, ident, is_dir in tree.walk():
            path = self.real_of(seen)
            if is_dir:
                _, mode, uid, gid = tree.dirs[ident]
                os.mkdir(path)
                os.chown(path, uid, gid)
                os.chmod(path, mode)
                continue
            if ident in placed:
                os.link(placed[ident], path)
                continue
            content, mode, uid, gid = tree.file(ident)
            node = self.model.nodes[ident]
            if node.origin == "start" and os.path.exists(self.kept(node)):
                os.rename(self.kept(node), path)
                with open(path, "r+b") as f:
                    if f.read() != content:
                        f.seek(0)
                        f.truncate()
                        f.write(content)
            else:
                if node.origin == "start" and node.written_in_place:
                    raise ReplayError("the inode of %s, rewritten in place by the run, was lost"
                                      % seen)
                with open(path, "wb") as f:
                    f.write(content)
            os.chown(path, uid, gid)
            os.chmod(path, mode)
            placed[ident] = path
