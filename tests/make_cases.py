#!/usr/bin/env python3
"""Writes the end-to-end cases under tests/cases from the descriptions below.

The area files are packed here field by field from the record layout, and the
expected texts are spelled out from the exchange format, independently of the
program's own code but for its table of fields (areas/area_fields.def, read
through area_record.py): the keywords, their order, offsets, widths and
kinds. Run it after changing a case; commit what it writes
(tests/check_cases.py checks that the committed cases are what it writes).
"""
import argparse
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")

# ---------------------------------------------------------------- the record
from area_record import FIELDS, KEYWORDS, KINDS, RECORD, TABLE  # noqa: E402

TEXTS = {f.name: f.width for f in TABLE if f.kind == "Text"}
FLAGS = tuple(f.name for f in TABLE if f.kind == "Flags")
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"


def flags(text):
    """The 32-bit value of a flag text: each flag letter sets its flag."""
    bits = 0
    for c in text.upper():
        if c in LETTERS:
            bits |= 1 << (32 - (LETTERS.index(c) + 1))
    return bits


def record(**values):
    """300 bytes: the named fields set, everything else zero. Text values are
    bytes or str (latin-1); flag fields take a letter text or an int."""
    out = []
    for name, code, width in FIELDS:
        v = values.get(name, b"" if width else 0)
        if name in FLAGS and isinstance(v, str):
            v = flags(v)
        if width and isinstance(v, str):
            v = v.encode("latin-1")
        out.append(v)
    return struct.pack(RECORD, *out)


def unpack(rec):
    values = struct.unpack(RECORD, rec)
    return {name: v for (name, _, _), v in zip(FIELDS, values)}


# ---------------------------------------------------------------- the text
RULE = "; " + "-" * 77
HEADER = [
    RULE,
    ";  ATTRIBUTE: 0 = Private/Public",
    ";             1 = Private Only",
    ";             2 = Public Only",
    ";             3 = To All",
    ";",
    ";  BASETYPE : 0 = Hudson message base",
    ";             1 = Squish message base",
    ";             2 = *.Msg message base",
    ";             3 = Jam message base",
    ";",
    ";  KIND     : 0 = Local",
    ";             1 = NetMail",
    ";             2 = EchoMail",
    ";             3 = Pvt EchoMail",
    ";",
    ";  ALIAS    : 0 = Real-names only",
    ";             1 = Free alias",
    ";             2 = Fixed alias",
    ";",
    "",
]


def flag_text(bits):
    return "".join(LETTERS[n - 1] if bits & (1 << (32 - n)) else "-" for n in range(1, 33))


def block(rec):
    """The lines the export writes for one record (bytes)."""
    v = unpack(rec)
    lines = [RULE.encode()]
    for k in KEYWORDS:
        label = ("  " + k).ljust(14) + " : "
        if k in TEXTS:
            raw = v[k]
            value = raw.split(b"\0")[0]
        elif k in FLAGS:
            value = flag_text(v[k]).encode()
        elif KINDS[k] == "YesNo":
            value = b"YES" if v[k] == 1 else b"NO"
        else:
            value = str(v[k]).encode()
        lines.append(label.encode() + value)
    return lines + [b"", b""]


def export_text(records):
    """The whole exchange text for an area file's records, CR LF line ends."""
    lines = [h.encode() for h in HEADER]
    for rec in records:
        if len(rec) == 300 and rec[2] != 0:
            lines += block(rec)
    # The text file turns every line feed into CR LF, those in values too.
    return crlf(b"".join(l + b"\n" for l in lines))


def crlf(text):
    return text.replace(b"\n", b"\r\n")


# ---------------------------------------------------------------- the import
WIDTHS = {f.name: f.width for f in TABLE}
OFFSETS = {f.name: f.offset for f in TABLE}
BYTE_FIELDS = {f.name for f in TABLE if f.kind == "Byte"}
BLANKS = b" \t\n"


def written_number(value):
    """A number as the text writes it: its sign and its digits modulo 2^32."""
    i = 0
    while i < len(value) and value[i] in b" \t\n\v\f\r":
        i += 1
    negative = False
    if i < len(value) and value[i] in b"+-":
        negative = value[i] == ord("-")
        i += 1
    n = 0
    while i < len(value) and 0x30 <= value[i] <= 0x39:
        n = (n * 10 + value[i] - 0x30) % 2**32
        i += 1
    return -n if negative else n


def value_number(value):
    return written_number(value) % 2**32 % 2**16


RANGES = {f.name: (f.min, f.max) for f in TABLE}
FLAG_CHARS = set((LETTERS + LETTERS.lower() + "-").encode())
NO_AREA = b"\xFE Error: no area to import in Areas.Txt!\n\a"


def utf8_sequence(line, i):
    """The character of the well-formed UTF-8 sequence at line[i], and its
    length; (None, 0) where none begins there."""
    for n in (2, 3, 4):
        try:
            c = line[i:i + n].decode("utf-8")
        except UnicodeDecodeError:
            continue
        if len(c) == 1 and ord(c) >= 0x80:
            return c, n
    return None, 0


def is_utf8(line):
    """True when every byte from 0x80 up in line stands in a well-formed
    UTF-8 sequence."""
    i = 0
    while i < len(line):
        if line[i] < 0x80:
            i += 1
            continue
        c, n = utf8_sequence(line, i)
        if c is None:
            return False
        i += n
    return True


def from_utf8(line):
    """A line of a UTF-8 text as the code page 437 bytes the import makes of
    it, and whether a character or byte became a question mark."""
    out = bytearray()
    lacked = False
    i = 0
    while i < len(line):
        if line[i] < 0x80:
            out.append(line[i])
            i += 1
            continue
        c, n = utf8_sequence(line, i)
        try:
            out += c.encode("cp437")
        except (AttributeError, UnicodeEncodeError):
            out += b"?"
            lacked = True
        i += n or 1
    return bytes(out), lacked


def model_import(text, merge_from=None):
    """What the import makes of a text: (standard error, area file, status);
    the area file is None when the import refuses to replace it. merge_from,
    when given, is the area file that a merge (--merge) builds on: each block
    starts from its area's record there (a cleared one past its end), a
    block left without a Description is written cleared, and the file's
    whole records (at most 32767) stay as they are where no block goes."""
    stop = text.find(b"\x1a")
    cut_at = None
    nul_at = None
    nul = text.find(b"\0", 0, stop if stop >= 0 else len(text))
    if nul >= 0:
        # A NUL before the text's end shows a file that is no text: the lines
        # before the one that holds it are read, that line and the rest not.
        nul_at = text[:nul].count(b"\n") + 1
        text = text[:text.rfind(b"\n", 0, nul) + 1]
    elif stop >= 0:
        if text[stop:].strip(b"\x1a\0\r\n \t"):
            # More of the text follows the 0x1A that ends it: the line that
            # holds the 0x1A, counted as the import counts its lines.
            cut_at = text[:stop].count(b"\n") + 1
        text = text[:stop]
    err = b""
    area = bytearray(300)
    out = bytearray()
    if merge_from is not None:
        out = bytearray(merge_from[:min(len(merge_from) // 300, 32767) * 300])
    pending = None          # (write, index), or None when nothing is pending
    numbered = False        # a Number line came
    given = {}              # area number -> the latest line that gave it
    reading = None          # "utf-8" or "cp437" once the text's first high line decided it
    def write(index):
        if len(out) // 300 < index:
            out.extend(bytes(300 * (index - len(out) // 300)))
        removed = merge_from is not None and area[2] == 0
        out[index * 300:index * 300 + 300] = bytes(300) if removed else area
    for number, line in enumerate(text.split(b"\n"), 1):
        line = line.replace(b"\r", b"").replace(b"\0", b"")[:32752]
        if number == 1 and line.startswith(b"\xEF\xBB\xBF"):
            line = line[3:]
            reading = "utf-8"
        # At most one note a line that holds a byte from 0x80 up: a line of a
        # UTF-8 text that is no UTF-8 is read as code page 437; one that
        # lacks characters says so; one whose code page 437 bytes are UTF-8
        # is said to be.
        note = None
        if max(line, default=0) >= 0x80:
            well_formed = is_utf8(line)
            if reading is None:
                reading = "utf-8" if well_formed else "cp437"
            if reading == "cp437":
                note = b"holds UTF-8 read as code page 437" if well_formed else None
            elif not well_formed:
                note = b"is not UTF-8 and is read as code page 437"
            else:
                line, lacked = from_utf8(line)
                if lacked:
                    note = b"holds characters that code page 437 lacks"
                elif max(line, default=0) >= 0x80 and is_utf8(line):
                    note = b"holds UTF-8 read as code page 437"
        line = line.strip(BLANKS)
        if not line or line[:1] == b";":
            continue
        if note:
            err += b"Line %d " % number + note + b"\n\a"
        colon = line.find(b":")
        key = line[:colon].strip(BLANKS) if colon > 0 else line
        match = [k for k in KEYWORDS if k.upper().encode() == key.upper()]
        if not match:
            err += b"Can't do anything with \"" + key + b"\" on line %d\n\a" % number
            continue
        k = match[0]
        value = line[colon + 1:].strip(BLANKS) if colon >= 0 else b""
        at = OFFSETS[k]
        if k != "Number" and not numbered:
            err += (b"Value of \"" + k.encode() + b"\" on line %d comes before the first "
                    b"Number line\n\a" % number)
        if k == "Number":
            if pending is not None:
                if pending[0]:
                    write(pending[1])
                area = bytearray(300)
            n = value_number(value)
            as_written = written_number(value)
            area[0:2] = struct.pack("<H", n)
            is_number = value[value[:1] == b"-":].isdigit()
            in_range = is_number and 1 <= as_written <= 32767
            if merge_from is not None and in_range:
                whole = n * 300 <= len(merge_from)
                area = bytearray(merge_from[(n - 1) * 300:n * 300] if whole else bytes(300))
                area[0:2] = struct.pack("<H", n)
            pending = None if n == 0 else (in_range, n - 1)
            numbered = True
            if not is_number:
                err += (b"Value of \"Number\" on line %d is not a number from 1 to 32767\n\a"
                        % number)
            elif not in_range:
                err += b"Area number %d on line %d is out of range\n\a" % (as_written, number)
            elif as_written in given:
                err += (b"Area number %d on line %d was given before on line %d\n\a"
                        % (as_written, number, given[as_written]))
            if in_range:
                given[as_written] = number
        elif k in TEXTS:
            width = WIDTHS[k]
            kept = value[:width - 1]
            area[at:at + len(kept) + 1] = kept + b"\0"
            if len(value) >= width:
                err += (b"Value of \"" + k.encode() + b"\" on line %d cut to %d characters\n\a"
                        % (number, width - 1))
        elif k in FLAGS:
            area[at:at + 4] = struct.pack("<I", flags(value.decode("latin-1")))
            if not set(value) <= FLAG_CHARS:
                err += (b"Value of \"" + k.encode() + b"\" on line %d holds characters that "
                        b"are no flags\n\a" % number)
        elif KINDS[k] == "YesNo":
            area[at] = 1 if value.upper() == b"YES" else 0
            if value.upper() not in (b"YES", b"NO"):
                err += b"Value of \"AllGroups\" on line %d is neither YES nor NO\n\a" % number
        else:
            if k in BYTE_FIELDS:
                area[at] = value_number(value) & 0xFF
            else:
                area[at:at + 2] = struct.pack("<H", value_number(value))
            low, high = RANGES[k]
            if not (value.isdigit() and low <= int(value) <= high):
                err += (b"Value of \"" + k.encode() + b"\" on line %d is not a number from "
                        b"%d to %d\n\a" % (number, low, high))
    if pending is not None and pending[0]:
        write(pending[1])
    if nul_at is not None:
        return err + no_text(nul_at), None, 1
    if cut_at is not None:
        return err + cut_short(cut_at), None, 1
    if not given:
        return err + NO_AREA, None, 1
    # Messages make the status 2: the area file is replaced all the same.
    return err, bytes(out), 2 if err else 0


def cut_short(line, name=b"Areas.Txt"):
    return b"\xFE Error: the byte 0x1A on line %d ends " % line + name + b" before its end!\n\a"


def no_text(line, name=b"Areas.Txt"):
    return b"\xFE Error: the byte 0x00 on line %d shows that " % line + name + b" is no text!\n\a"


def refused(files_in):
    """The files after an import that refused to replace the area file: as
    they were, an area file that was none staying none."""
    return dict(files_in)


def import_case(name, text, not_on_dos=None, area_file=None, env=None, stdout_pipe=None):
    """An import of text, checked against the model above; area_file, when
    given, is the area file before it."""
    err, areas, status = model_import(text)
    files_in = {"Areas.Txt": text}
    if area_file is not None:
        files_in["MsgAreas.Ts"] = area_file
    checked = areas is not None
    files_out = dict(files_in, **{"MsgAreas.Ts": areas}) if checked else refused(files_in)
    out = importing("Areas.Txt") + (b"\xFB" if checked else b"")
    case(name, ["IMPORT", "areas.txt"], out, err, status, files_in=files_in,
         files_out=files_out, not_on_dos=not_on_dos, env=env, stdout_pipe=stdout_pipe,
         console=out[:len(out) - 1] + err + b"\xFB" if checked else out + err)


# ---------------------------------------------------------------- the console
def centre(text, width=79):
    if len(text) >= width:
        return text
    fill = width - len(text)
    return " " * (fill // 2) + text + " " * (fill - fill // 2)


BANNER = ("\n" + centre("TsAreaPort version 1.02. Import/Export Tessarin's MsgAreas.Ts.") + "\n" +
          centre("Copyright (c) 2026 The TsAreaPort Authors. FreeWare release!") + "\n" +
          "\xC4" * 79 + "\n").encode("latin-1")
USAGE = ("\n"
         "\tUsage:    TSAREAP <mode> <filename>\n"
         "\t\xC4\xC4\xC4\xC4\xC4             IMPORT <filename>: import all area's\n"
         "\t                  EXPORT <filename>: export all area's\n"
         "\t                  CHECK <filename> : check a text, change nothing\n"
         "\n"
         "\tExample:\n"
         "\t\xC4\xC4\xC4\xC4\xC4\xC4\xC4   TSAREAP IMPORT MSGCFG.ASC\n"
         "\t       or TSAREAP EXPORT MSGCFG.ASC\n"
         "\n\a").encode("latin-1")


def exporting(name):
    if isinstance(name, str):
        name = name.encode("latin-1")
    return BANNER + b"\xFE Exporting Tessarin message area's to " + name + b"... "


def importing(name):
    return BANNER + b"\xFE Importing Tessarin message area's from " + name.encode() + b"... "


def why(reason):
    """The line under a message about a file that a failed system service
    caused: why it failed."""
    return b"  " + reason + b"\n" if reason else b""


# Where the area file was looked for, when no variable names its directory.
HINT = b"  TESSARIN is not set, so the area file is looked for beside the program\n"


def cant_open(name, purpose, reason=None):
    return b"\xFE Error: can't open " + name + b" for " + purpose + b"!\n\a" + why(reason)


# The area file as the program spells it on Linux, where it is also the name
# of the sample areas' files on the disk; the DOS build proper-cases it.
AREA_FILE = b"@DIR@MsgAreas.Ts"
AREA_FILE_FOUND = AREA_FILE
DOS_AREA_FILE = b"@DIR@Msgareas.Ts"


def proper(name):
    """A name proper-cased as the DOS build spells it: each ASCII letter that
    follows a letter in lower case, every other one in upper case."""
    out = bytearray()
    prev = 0x20
    for c in name:
        letter = 0x41 <= (prev & 0xDF) <= 0x5A
        if 0x41 <= (c & 0xDF) <= 0x5A:
            c = (c | 0x20) if letter else (c & 0xDF)
        out.append(c)
        prev = c
    return bytes(out)


def dos_form(shown, args):
    """What the DOS build shows where Linux shows shown: the area file and a
    text name that Linux shows as it was typed, proper-cased."""
    shown = shown.replace(AREA_FILE, DOS_AREA_FILE)
    mode = args[0].decode("latin-1") if args and isinstance(args[0], bytes) else (args or [""])[0]
    if len(args) == 2 and mode.upper() in ("EXPORT", "IMPORT", "CHECK"):
        typed = args[1] if isinstance(args[1], bytes) else args[1].encode("latin-1")
        if typed and typed != proper(typed):
            shown = shown.replace(typed, proper(typed))
    return shown

# ---------------------------------------------------------------- sample areas
MAIN = record(Number=1, Description="Main board", Attribute=0, BaseType=3, Kind=0,
              Path="C:\\MSGS\\MAIN\\", Alias=0, ReadLevel=10, ReadFlags="A",
              WriteLevel=20, WriteFlags="AB", SysopLevel=100, SysopFlags="ABCDEFGHIJKLMNOPQRSTUVWXYZ123456",
              OriginLine="Tessarin test board, (1:234/5)", Aka=0, KillReceived=30,
              KillAll=60, MaxMsg=500, SysopName="Sam Sysop", ReplyBoard=0, Group1=1,
              AllGroups=1)
ECHO = record(Number=2, Description="Retro computing echo", Attribute=2, BaseType=1,
              Kind=2, Path="C:\\MSGS\\RETRO", Alias=1, ReadLevel=5, ReadFlags="6",
              WriteLevel=65535, WriteFlags="", SysopLevel=255, SysopFlags="Z1",
              OriginLine="Where old machines live on", Aka=3, KillReceived=0, KillAll=14,
              MaxMsg=65535, SysopName="Moderator", ReplyBoard=7, EchoTag="RETRO_COMP",
              QWKTag="RETRO", Group1=2, Group2=255, Group3=3, Group4=4, AllGroups=0)
NET = record(Number=5, Description="Netmail", Attribute=1, BaseType=2, Kind=1,
             Path="C:\\MSGS\\NETMAIL\\", Alias=2, ReadLevel=50, WriteLevel=50,
             SysopLevel=200, SysopFlags="S", Aka=1, MaxMsg=1000, SysopName="Sam Sysop")
EMPTY = bytes(300)

# ---------------------------------------------------------------- logs
def glyphs():
    """What a UTF-8 console shows for each byte: code page 437's characters,
    the control bytes among them, but for NUL and the five that act (bell,
    backspace, tab, line feed, carriage return)."""
    table = [bytes([b]).decode("cp437") for b in range(256)]
    drawn = ("\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640"
             "\u266A\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191"
             "\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")
    for b in range(1, 32):
        if b not in b"\a\b\t\n\r":
            table[b] = drawn[b - 1]
    table[0x7F] = "\u2302"
    return [c.encode("utf-8") for c in table]


GLYPHS = glyphs()


def locale_is_utf8(env):
    """Whether a case's environment names a UTF-8 locale; the test runs
    every case with LANG=C, before the case's own lines."""
    values = dict(e.split("=", 1) for e in (env or []) if "=" in e)
    name = values.get("LC_ALL") or values.get("LC_CTYPE") or "C"
    codeset = name.split("@")[0].partition(".")[2]
    return codeset.lower() in ("utf-8", "utf8")


def line_open(stream):
    """Whether a line is left open after stream: anything on it since its
    last line feed or carriage return, bells aside and a backspace taking
    back the byte before it (a spinner's step leaves nothing)."""
    column = 0
    for b in stream:
        if b in b"\n\r":
            column = 0
        elif b == 8:
            column = max(column - 1, 0)
        elif b != 7:
            column += 1
    return column > 0


def one_line(out, err, console):
    """Both streams on one line, as through one pipe: console is the order in
    which the program wrote standard output's and standard error's bytes,
    standard error's in one piece. Where standard output's bytes before them
    leave their line open, a line feed goes first, so that the first message
    begins a line of its own."""
    if not err:
        return console
    at = console.find(err)
    while at >= 0 and console[:at] + console[at + len(err):] != out:
        at = console.find(err, at + 1)
    assert at >= 0, "a case's console is its standard output around its standard error"
    head = console[:at]
    return head + b"\n" + console[at:] if line_open(head) else console


def log_streams(out, err, console, utf8):
    """What a Linux run into files and pipes gets of a case's streams
    (standard output, standard error, both through one pipe): a bell that
    directly follows a line feed on standard error dropped, a last line feed
    when standard output got bytes and left its line open (both through one
    pipe: the line they share, messages beginning lines of their own, see
    one_line), and in a UTF-8 locale every byte as its character."""
    def quiet(stream):
        return bytes(b for i, b in enumerate(stream) if not (b == 7 and i > 0 and stream[i - 1] == 10))

    def ended(stream):
        return stream + b"\n" if out and not out.endswith(b"\n") else stream

    def shown(stream):
        return b"".join(GLYPHS[b] for b in stream) if utf8 and stream is not None else stream

    both = None
    if console is not None:
        both = quiet(one_line(out, err, console))
        both = shown(both + b"\n" if out and line_open(both) else both)
    return shown(ended(out)), shown(quiet(err)), both


CASES_LIST = []


def case(name, args, expect_out, expect_err=b"", status=0, files_in=None,
         files_out=None, env=None, not_on_dos=None, dos_out=None, dos_err=None,
         console=None, stdout_pipe=None, then=None, dos_only=False, stdin=None):
    """One case, its streams as the program writes them to a DOS console
    (log_streams makes what a Linux run into files and pipes gets of them).
    not_on_dos, when given, says why the DOS build does not run the case; it
    goes into the case's not-on-dos file. dos_out and dos_err, when given,
    are what the DOS build writes instead: there file names are shown as the
    program spells them, where on Linux they are shown as found on the disk.
    console, when given, is what both streams show through one pipe.
    stdout_pipe, when given, says why standard output goes through a pipe;
    then, when given, is a second run (a dict of args, out, err, status and
    optionally env) whose standard input is that pipe. dos_only: the case
    runs against the DOS build alone (where the Linux program reads the same
    command line otherwise). stdin, when given, is the bytes of a file that
    is the run's standard input (otherwise /dev/null)."""
    files_in = files_in or {}
    # Only the Linux runner feeds a case's standard input.
    assert stdin is None or not_on_dos is not None
    old = [n for n in files_in if isinstance(n, str) and n.lower() == "msgareas.ts"]
    if (args and args[0].upper() == "IMPORT" and expect_out.endswith(b"\xFB") and old
            and files_out is not None and files_out.get(old[0]) != files_in[old[0]]):
        # An import that puts its new area file in place keeps the old one
        # as the backup beside it; one whose new area file equals the old
        # one byte for byte puts nothing in place, and the backup stays. A
        # backup that exists is replaced under its own spelling.
        files_out = dict(files_out)
        backup = [n for n in files_in if isinstance(n, str) and n.lower() == "msgareas.bak"]
        files_out[backup[0] if backup else "MsgAreas.Bak"] = files_in[old[0]]
    if dos_out is None and dos_form(expect_out, args) != expect_out:
        dos_out = dos_form(expect_out, args)
    if dos_err is None and dos_form(expect_err, args) != expect_err:
        dos_err = dos_form(expect_err, args)
    CASES_LIST.append(dict(name=name, args=args, out=expect_out, err=expect_err,
                           status=status, files_in=files_in,
                           files_out=files_in if files_out is None else files_out,
                           env=env, not_on_dos=not_on_dos, dos_out=dos_out,
                           dos_err=dos_err, console=console, stdout_pipe=stdout_pipe,
                           then=then, dos_only=dos_only, stdin=stdin))


# Entry: argument counts, mode words, the system directory.
for name, args in [("usage-no-arguments", []), ("usage-one-argument", ["EXPORT"]),
                   ("usage-three-arguments", ["EXPORT", "areas.txt", "extra"]),
                   ("usage-many-arguments", ["IMPORT", "a", "b", "c", "d", "e"])]:
    case(name, args, BANNER, USAGE, 1)
# A mode word that is neither EXPORT nor IMPORT gets the usage text and
# touches no file.
for name, mode in [("mode-unknown", "CONVERT"), ("mode-empty", ""),
                   ("mode-misspelt", "EXPRT"), ("mode-longer-than-export", "exports"),
                   ("mode-import-and-more", "IMPORTEXPORT")]:
    case(name, [mode, "areas.txt"], BANNER, USAGE, 1,
         files_in={"MsgAreas.Ts": MAIN + ECHO, "Areas.Txt": b"; left as it was\r\n"},
         not_on_dos=("an empty argument, which a DOS command line cannot carry"
                     if mode == "" else None))

# On Linux, --help (-h) and --version (-V) in the form of GNU programs, on
# standard output with status 0, wherever they stand: the first of them (or
# of a wrong option) from the left decides the run. The DOS program takes no
# options: any one word, or a word too many, gets the usage text.
NOT_ON_DOS_OPTIONS = "the DOS program takes no options (the dos-usage-* cases)"
HELP = (b"Usage: tsareap [OPTION]... EXPORT|IMPORT|CHECK FILE\n"
        b"Export the message areas of a Tessarin board to a text, and import them.\n"
        b"\n"
        b"  EXPORT FILE         write the areas of MsgAreas.Ts into the text FILE\n"
        b"  IMPORT FILE         make MsgAreas.Ts anew from FILE (old one in MsgAreas.Bak)\n"
        b"  CHECK FILE          say what IMPORT FILE would change, changing nothing\n"
        b"  -a, --areas=LIST    EXPORT: only the areas listed, as in 1-10,15,100-\n"
        b"  -m, --merge         IMPORT, CHECK: change only the areas the text names\n"
        b"  -v, --verbose       CHECK: show the old and new lines of each changed area\n"
        b"  -q, --quiet         no banner, progress or check mark; messages as ever\n"
        b"  -h, --help          show this help and exit\n"
        b"  -V, --version       show the version and exit\n"
        b"\n"
        b"A FILE of - is standard input for IMPORT and CHECK, standard output for EXPORT.\n"
        b"MsgAreas.Ts is looked for in the directory that TESSARIN names, else TS, else\n"
        b"RA; with none of them set, beside the program.\n"
        b"\n"
        b"Exit status:\n"
        b"  0      done, everything taken exactly as written\n"
        b"  1      not done, nothing changed\n"
        b"  2      done, with messages about what was not taken as written\n"
        b"  128+n  stopped by signal n, nothing changed\n"
        b"\n"
        b"See tsareap(1) for the text format.\n")
assert max(len(line) for line in HELP.split(b"\n")) <= 79
VERSION = (b"tsareap (TsAreaPort) 1.02\n"
           b"Copyright (c) 2026 The TsAreaPort Authors.\n"
           b"FreeWare release.\n")
for name, args, out in [
        ("help", ["--help"], HELP),
        ("help-short", ["-h"], HELP),
        ("help-cut-short", ["--he"], HELP),
        ("help-before-a-wrong-option", ["--help", "--bogus"], HELP),
        ("help-after-a-command-line", ["EXPORT", "areas.txt", "-h"], HELP),
        ("help-with-every-other-option", ["-q", "-m", "-v", "--areas=0", "-h", "-V"], HELP),
        ("version", ["--version"], VERSION),
        ("version-short", ["-V"], VERSION),
        ("version-cut-short", ["--vers"], VERSION),
        ("version-before-help", ["-V", "--help"], VERSION),
        ("version-among-words", ["IMPORT", "--version", "x", "y", "z"], VERSION)]:
    case(name, args, out, files_in={"MsgAreas.Ts": MAIN}, not_on_dos=NOT_ON_DOS_OPTIONS)
for name, args in [("dos-usage-help-and-more", ["--help", "areas.txt"]),
                   ("dos-usage-help", ["--help"]),
                   ("dos-usage-help-short-and-more", ["-h", "x"]),
                   ("dos-usage-version-and-more", ["--version", "x"]),
                   ("dos-usage-version-short", ["-V"]),
                   ("dos-usage-version-short-and-more", ["-V", "--help"]),
                   ("dos-usage-help-in-capitals", ["--HELP"]),
                   ("dos-usage-quiet", ["-q"]),
                   ("dos-usage-options-and-a-command", ["-q", "EXPORT", "areas.txt"]),
                   ("dos-usage-version-lower-case-short", ["-v"])]:
    case(name, args, BANNER, USAGE, 1, dos_only=True)

MISSING_ENV = [
    # name, env lines, directory shown in the message: as it was given (a
    # backslash appended), with one '/' for each run of separators, since no
    # name along it exists
    ("sysdir-tessarin-first", ["TESSARIN=/nowhere/tess", "TS=/nowhere/ts", "RA=/nowhere/ra"],
     b"/nowhere/tess/"),
    ("sysdir-ts-second", ["TS=/nowhere/ts", "RA=/nowhere/ra"], b"/nowhere/ts/"),
    ("sysdir-ra-third", ["RA=/nowhere/ra"], b"/nowhere/ra/"),
    ("sysdir-empty-values-fall-through", ["TESSARIN=", "TS=", "RA=/nowhere/ra"],
     b"/nowhere/ra/"),
    ("sysdir-backslash-kept-single", ["TESSARIN=/NOWHERE/BBS\\"], b"/NOWHERE/BBS/"),
    ("sysdir-slash-then-backslash", ["TESSARIN=/nowhere/bbs/"], b"/nowhere/bbs/"),
]
for name, env, shown in MISSING_ENV:
    case(name, ["export", "areas.txt"], BANNER,
         cant_open(shown + b"MsgAreas.Ts", b"reading", b"No such directory"), 1,
         env=env, not_on_dos="its system directories are POSIX paths; the dos-tessarin-* cases "
         "test the system directory on DOS")

# Export.
case("export-mode-any-case", ["eXpOrT", "areas.txt"], exporting("areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": b""},
     files_out={"MsgAreas.Ts": b"", "areas.txt": export_text([])})
case("export-empty-area-file", ["EXPORT", "areas.txt"], exporting("areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": b""},
     files_out={"MsgAreas.Ts": b"", "areas.txt": export_text([])})
only_blank = record(Number=1, Path="C:\\X", ReadLevel=9) + EMPTY
case("export-no-description-header-only", ["EXPORT", "areas.txt"],
     exporting("areas.txt") + b"\xFB\n", files_in={"MsgAreas.Ts": only_blank},
     files_out={"MsgAreas.Ts": only_blank, "areas.txt": export_text([])})

renumbered = record(Number=7, Description="Stored number wins", AllGroups=2, Group4=9)
hidden = record(Number=2, Path="C:\\HIDDEN", ReadLevel=77, EchoTag="HIDDEN", AllGroups=1)
mixed = MAIN + hidden + renumbered + ECHO + b"\x01" * 123
def tail_report(area_file):
    return (b"The last 123 bytes of " + area_file +
            b" are no whole record and are not exported\n\a")
tail = tail_report(AREA_FILE_FOUND)
case("export-mixed-records", ["EXPORT", "areas.txt"], exporting("areas.txt") + b"\xFB\n",
     tail, 2, console=exporting("areas.txt") + b"\xFB\n" + tail,
     dos_err=tail_report(DOS_AREA_FILE),
     files_in={"MsgAreas.Ts": mixed},
     files_out={"MsgAreas.Ts": mixed,
                "areas.txt": export_text([MAIN, hidden, renumbered, ECHO])})

damaged = bytearray(record(Number=1, Description="x", SysopName="Sysop"))
damaged[2:33] = b"D" * 31           # Description without its zero byte
damaged[243:264] = b"E" * 21        # EchoTag runs into QWKTag
damaged[264:277] = b"Q" * 13        # QWKTag runs into the groups
damaged[277:282] = b"\x01\x02\x03\x04\x01"
damaged = bytes(damaged)
damaged_text = export_text([]) + crlf(b"\n".join([
    RULE.encode(),
    b"  Number       : 1", b"  Description  : " + b"D" * 31, b"  Attribute    : 0",
    b"  BaseType     : 0", b"  Kind         : 0", b"  Path         : ",
    b"  Alias        : 0", b"  ReadLevel    : 0", b"  ReadFlags    : " + b"-" * 32,
    b"  WriteLevel   : 0", b"  WriteFlags   : " + b"-" * 32, b"  SysopLevel   : 0",
    b"  SysopFlags   : " + b"-" * 32, b"  OriginLine   : ", b"  Aka          : 0",
    b"  KillReceived : 0", b"  KillAll      : 0", b"  MaxMsg       : 0",
    b"  SysopName    : Sysop", b"  ReplyBoard   : 0", b"  EchoTag      : " + b"E" * 21,
    b"  QWKTag       : " + b"Q" * 13, b"  Group1       : 1", b"  Group2       : 2",
    b"  Group3       : 3", b"  Group4       : 4", b"  AllGroups    : YES", b"", b"", b""]))
case("export-damaged-text-fields", ["EXPORT", "areas.txt"], exporting("areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": damaged},
     files_out={"MsgAreas.Ts": damaged, "areas.txt": damaged_text})

# Values holding a byte that the import would take apart are written as they
# are and reported while their block is written, before the check mark; a
# record without a Description is not written and not reported.
uncarried = (record(Number=3, Description="Line\nbreak", Path="C:\\\r", OriginLine="ok",
                    SysopName="End\x1a", QWKTag="\r\n") +
             record(Number=9, Path="C:\\\n", EchoTag="\x1a") + MAIN)
carry_err = b"".join(b"Value of \"%s\" of area 3 holds a byte the text cannot carry\n\a" % k
                     for k in (b"Description", b"Path", b"SysopName", b"QWKTag"))
case("export-values-the-text-cannot-carry", ["EXPORT", "areas.txt"],
     exporting("areas.txt") + b"\xFB\n", carry_err, 2,
     console=exporting("areas.txt") + carry_err + b"\xFB\n",
     files_in={"MsgAreas.Ts": uncarried},
     files_out={"MsgAreas.Ts": uncarried,
                "areas.txt": export_text([uncarried[:300], MAIN])})

case("export-replaces-existing-text", ["EXPORT", "Areas.Txt"],
     exporting("Areas.Txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": NET, "Areas.Txt": b"old text that is longer than nothing\r\n" * 300},
     files_out={"MsgAreas.Ts": NET, "Areas.Txt": export_text([NET])})
case("export-area-file-missing", ["EXPORT", "areas.txt"], BANNER,
     cant_open(AREA_FILE, b"reading", b"No such file"), 1)
case("export-area-file-upper-case-name", ["EXPORT", "areas.txt"],
     exporting("areas.txt") + b"\xFB\n", files_in={"MSGAREAS.TS": ECHO},
     files_out={"MSGAREAS.TS": ECHO, "areas.txt": export_text([ECHO])})
case("export-text-file-cannot-be-created", ["EXPORT", "sub/areas.txt"], BANNER,
     cant_open(b"sub/areas.txt", b"writing", b"No such directory"), 1,
     files_in={"MsgAreas.Ts": MAIN},
     # DOS answers the making of a file under "Sub/" with code 2.
     dos_err=cant_open(b"Sub/Areas.Txt", b"writing", b"No such file"))
case("export-text-file-full-disk", ["EXPORT", "/dev/full"],
     exporting("/dev/full"), b"\xFE Error: can't write /dev/full!\n\a" + why(b"The disk is full"), 1,
     files_in={"MsgAreas.Ts": MAIN}, not_on_dos="/dev/full is a Linux device")

# Import.
SAMPLE_TEXT = export_text([MAIN, ECHO, NET])
case("import-exported-text-gives-area-file", ["IMPORT", "areas.txt"],
     importing("Areas.Txt") + b"\xFB", files_in={"Areas.Txt": SAMPLE_TEXT},
     files_out={"Areas.Txt": SAMPLE_TEXT, "MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET})
case("import-padding-areas-1-and-3", ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB",
     files_in={"Areas.Txt": b"Number : 1\r\nDescription : One\r\nNumber : 3\r\nDescription : Three\r\n"},
     files_out={"Areas.Txt": b"Number : 1\r\nDescription : One\r\nNumber : 3\r\nDescription : Three\r\n",
                "MsgAreas.Ts": record(Number=1, Description="One") + EMPTY +
                record(Number=3, Description="Three")})
zero_text = b"Number : 0\r\nPath : X\r\nNumber : 2\r\nDescription : Y\r\n"
case("import-number-zero-keeps-fields", ["IMPORT", "areas.txt"],
     importing("Areas.Txt") + b"\xFB",
     b"Area number 0 on line 1 is out of range\n\a", 2,
     files_in={"Areas.Txt": zero_text},
     files_out={"Areas.Txt": zero_text,
                "MsgAreas.Ts": EMPTY + record(Number=2, Path="X", Description="Y")})
before = b"Description : First area\nNumber : 1\nNumber : 2\n"
before_err = b"Value of \"Description\" on line 1 comes before the first Number line\n\a"
case("import-line-before-first-number", ["IMPORT", "areas.txt"],
     importing("Areas.Txt") + b"\xFB", before_err, 2,
     console=importing("Areas.Txt") + before_err + b"\xFB", files_in={"Areas.Txt": before},
     files_out={"Areas.Txt": before,
                "MsgAreas.Ts": record(Number=1, Description="First area") + record(Number=2)})
typo = b"; areas\nNumber : 1\nDescriptoin : Main\nDescription : Main\nNumber : 2\nFrobnicate\n:5\nDescription : Two\n"
case("import-unknown-keywords-reported", ["IMPORT", "areas.txt"],
     importing("Areas.Txt") + b"\xFB",
     b"Can't do anything with \"Descriptoin\" on line 3\n\a"
     b"Can't do anything with \"Frobnicate\" on line 6\n\a"
     b"Can't do anything with \":5\" on line 7\n\a", 2,
     files_in={"Areas.Txt": typo},
     files_out={"Areas.Txt": typo,
                "MsgAreas.Ts": record(Number=1, Description="Main") +
                record(Number=2, Description="Two")})
forms = (b"\t; a comment indented by a tab\r\n"
         b"   \t  \r\n"
         b"  ; blanks, then a remark\r\n"
         b"number:5\r\n"
         b"DESCRIPTION:Colons: kept: here\r\n"
         b"\tPath\t:\t C:\\MSGS\\ \t\r\n"
         b"Description\r\n"
         b"Description : A later one wins\r\n"
         b"ReadLevel : -1\r\n"
         b"WriteLevel : 65537\r\n"
         b"SysopLevel : 12abc\r\n"
         b"Aka : abc\r\n"
         b"KillAll : +42\r\n"
         b"MaxMsg : 99999999999\r\n"
         b"Attribute : 256\r\n"
         b"Kind : 258\r\n"
         b"ReadFlags : ab--\r\n"
         b"WriteFlags : -\r\n"
         b"SysopFlags : z6y0 7\r\n"
         b"AllGroups : yes\r\n"
         b"Group1 : 1\r\n"
         b"Number : 6\r\n"
         b"AllGroups : Y\r\n"
         b"Number : 7\r\n"
         b"AllGroups : 1\r\n"
         b"Description : before the end\r\n"
         # A DOS editor's 0x1A at the end, and what may follow it silently.
         b"\x1a\r\n \t\x1a\0\n\x1a")
# Each value that its field cannot hold as written is reported at its line;
# what is stored is the value as read.
forms_err = b"".join(b"Value of \"%s\" on line %d %s\n\a" % m for m in [
    (b"ReadLevel", 9, b"is not a number from 0 to 65535"),
    (b"WriteLevel", 10, b"is not a number from 0 to 65535"),
    (b"SysopLevel", 11, b"is not a number from 0 to 65535"),
    (b"Aka", 12, b"is not a number from 0 to 65535"),
    (b"KillAll", 13, b"is not a number from 0 to 65535"),
    (b"MaxMsg", 14, b"is not a number from 0 to 65535"),
    (b"Attribute", 15, b"is not a number from 0 to 3"),
    (b"Kind", 16, b"is not a number from 0 to 3"),
    (b"SysopFlags", 19, b"holds characters that are no flags"),
    (b"AllGroups", 23, b"is neither YES nor NO"),
    (b"AllGroups", 25, b"is neither YES nor NO")])
assert model_import(forms)[0] == forms_err
case("import-line-forms", ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB", forms_err, 2,
     console=importing("Areas.Txt") + forms_err + b"\xFB",
     files_in={"Areas.Txt": forms},
     files_out={"Areas.Txt": forms,
                "MsgAreas.Ts": EMPTY * 4 +
                # A later value is copied with its zero byte over the earlier
                # one; what lay behind stays in the field.
                record(Number=5, Description=b"A later one wins\0e", Path="C:\\MSGS\\",
                       ReadLevel=65535, WriteLevel=1, SysopLevel=12, Aka=0, KillAll=42,
                       MaxMsg=99999999999 % 2**32 % 2**16, Attribute=0, Kind=2,
                       ReadFlags="AB", WriteFlags="", SysopFlags="Z6Y", AllGroups=1,
                       Group1=1) +
                record(Number=6, AllGroups=0) +
                record(Number=7, AllGroups=0, Description="before the end")})
# A text that names no record to write does not replace the area file: the
# old one stays byte for byte, and none is made where there was none.
for name, text, area_file in [
        ("import-empty-text", b"", MAIN),
        ("import-comments-only", export_text([]), None),
        ("import-refused-cr-line-ends", export_text([MAIN]).replace(b"\r\n", b"\r"), ECHO),
        ("import-refused-no-area-text", b"Dear sysop,\nplease add an area: Retro.\n", MAIN),
        ("import-refused-numbers-out-of-range",
         b"Number : 0\nDescription : none\nNumber : 65537\nNumber : -1\n", MAIN)]:
    import_case(name, text, area_file=area_file)
null_out = importing("/dev/null")
null_err = b"\xFE Error: no area to import in /dev/null!\n\a"
case("import-refused-dev-null", ["IMPORT", "/dev/null"], null_out, null_err, 1,
     console=null_out + null_err, files_in={"MsgAreas.Ts": MAIN},
     not_on_dos="/dev/null is a Linux device")
# A byte-order mark before the first line is passed over.
case("import-byte-order-mark", ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB",
     files_in={"Areas.Txt": b"\xEF\xBB\xBF" + SAMPLE_TEXT},
     files_out={"Areas.Txt": b"\xEF\xBB\xBF" + SAMPLE_TEXT,
                "MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET})
case("import-text-missing-leaves-area-file", ["IMPORT", "areas.txt"], BANNER,
     cant_open(b"areas.txt", b"reading", b"No such file"), 1, files_in={"MsgAreas.Ts": MAIN})
case("import-area-file-cannot-be-created", ["IMPORT", "areas.txt"], BANNER,
     cant_open(AREA_FILE_FOUND, b"writing", b"It is a directory"), 1,
     dos_err=cant_open(DOS_AREA_FILE, b"writing", b"Access denied"),
     files_in={"Areas.Txt": b"Number : 1\r\n", "MsgAreas.Ts/keep": b"a directory\n"})
case("import-read-error", ["IMPORT", "/proc/self/mem"], importing("/proc/self/mem"),
     b"\xFE Error: can't read /proc/self/mem!\n\a" + why(b"Input/output error"), 1,
     files_in={"MsgAreas.Ts": MAIN}, not_on_dos="/proc/self/mem is a Linux file")

cut_text = (b"Number : 1\n"
            b"Description : " + b"d" * 31 + b"\n"
            b"Path : " + b"p" * 80 + b"\n"
            b"OriginLine : " + b"o" * 62 + b"\n"
            b"SysopName : " + b"s" * 36 + b"\n"
            b"EchoTag : " + b"e" * 21 + b"\n"
            b"QWKTag : " + b"q" * 13 + b"\n"
            b"Number : 2\n"
            b"Description : " + b"d" * 30 + b"\n"
            b"Path : " + b"p" * 79 + b"\n"
            b"EchoTag : " + b"x" * 40000 + b"\n")
case("import-long-values-cut", ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB",
     b"Value of \"Description\" on line 2 cut to 30 characters\n\a"
     b"Value of \"Path\" on line 3 cut to 79 characters\n\a"
     b"Value of \"OriginLine\" on line 4 cut to 61 characters\n\a"
     b"Value of \"SysopName\" on line 5 cut to 35 characters\n\a"
     b"Value of \"EchoTag\" on line 6 cut to 20 characters\n\a"
     b"Value of \"QWKTag\" on line 7 cut to 12 characters\n\a"
     b"Value of \"EchoTag\" on line 11 cut to 20 characters\n\a", 2,
     files_in={"Areas.Txt": cut_text},
     not_on_dos="its 40,010-character line needs more heap than the 64 KiB segment leaves; "
     "the DOS build ends with its out-of-memory message instead (see "
     "dos-long-line-out-of-memory)",
     files_out={"Areas.Txt": cut_text,
                "MsgAreas.Ts": record(Number=1, Description="d" * 30, Path="p" * 79,
                                      OriginLine="o" * 61, SysopName="s" * 35,
                                      EchoTag="e" * 20, QWKTag="q" * 12) +
                record(Number=2, Description="d" * 30, Path="p" * 79, EchoTag="x" * 20)})
# Area numbers as written: a number names no record unless it is from 1 to
# 32767 as written, its digits taken modulo 2^32; one given again replaces
# the area it names, said with the latest line that gave it.
range_text = (b"Description : " + b"c" * 31 + b"\n"
              b"Number : 40000\nDescription : lost\n"
              b"Number : 3\nDescription : kept\n"
              b"Number : 32768\nDescription : lost too\n"
              b"Number : 65536\nDescription : zero\n"
              b"Number : 4\n"
              b"Number : 65537\nDescription : not area 1\n"
              b"Number : -1\n"
              b"Number : 4294967295\n"
              b"Number : -4294967295\n"
              b"Number : +3\nDescription : again\n"
              b"Number : 4294967299\nDescription : third time\n"
              b"Number :\n")
range_err = (b"Value of \"Description\" on line 1 comes before the first Number line\n\a"
             b"Value of \"Description\" on line 1 cut to 30 characters\n\a"
             b"Area number 40000 on line 2 is out of range\n\a"
             b"Area number 32768 on line 6 is out of range\n\a"
             b"Area number 65536 on line 8 is out of range\n\a"
             b"Area number 65537 on line 11 is out of range\n\a"
             b"Area number -1 on line 13 is out of range\n\a"
             b"Area number 4294967295 on line 14 is out of range\n\a"
             b"Area number -4294967295 on line 15 is out of range\n\a"
             b"Value of \"Number\" on line 16 is not a number from 1 to 32767\n\a"
             b"Area number 3 on line 18 was given before on line 4\n\a"
             b"Value of \"Number\" on line 20 is not a number from 1 to 32767\n\a")
range_areas = EMPTY * 2 + record(Number=3, Description="third time") + record(Number=4, Description="zero")
assert model_import(range_text)[:2] == (range_err, range_areas)
case("import-area-numbers-out-of-range", ["IMPORT", "areas.txt"],
     importing("Areas.Txt") + b"\xFB", range_err, 2,
     console=importing("Areas.Txt") + range_err + b"\xFB",
     files_in={"Areas.Txt": range_text},
     files_out={"Areas.Txt": range_text, "MsgAreas.Ts": range_areas})
many = b"; filler\n" * 3 + b"\n" * 33000 + b"Number : 1\nBogus : 1\nDescription : far\n"
case("import-line-numbers-past-32767", ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB",
     b"Can't do anything with \"Bogus\" on line 33005\n\a", 2,
     files_in={"Areas.Txt": many},
     files_out={"Areas.Txt": many, "MsgAreas.Ts": record(Number=1, Description="far")})

# Arguments of any length and bytes.
long_name = b"a" * 70000
# A name longer than a String holds would be cut to the name of another file.
case("bad-input-huge-file-name", [b"EXPORT", long_name], BANNER,
     b"\xFE Error: file name too long!\n\a", 1, files_in={"MsgAreas.Ts": MAIN},
     not_on_dos="a 70,000-byte argument; a DOS command tail holds 127 bytes")
case("bad-input-huge-directory", [b"IMPORT", b"areas.txt"], BANNER,
     b"\xFE Error: directory name too long!\n\a", 1,
     files_in={"Areas.Txt": b"Number : 1\n"}, env=["TESSARIN=/" + "a" * 32745],
     not_on_dos="its 32,755-byte TESSARIN setting is longer than the 4 KiB environment "
     "the DOS case runner builds")

# The text file and the area file as one file under two names.
case("export-onto-the-area-file", ["EXPORT", "msgareas.ts"], BANNER,
     cant_open(b"msgareas.ts", b"writing: it is the area file"), 1,
     files_in={"MsgAreas.Ts": MAIN},
     dos_err=cant_open(b"Msgareas.Ts", b"writing: it is the area file"))
case("import-from-the-area-file", ["IMPORT", "MSGAREAS.TS"], BANNER,
     cant_open(b"MsgAreas.Ts", b"reading: it is the area file"), 1,
     files_in={"MsgAreas.Ts": MAIN},
     dos_err=cant_open(b"Msgareas.Ts", b"reading: it is the area file"))
# A text that leads to the backup's name beside the area file, in any letter
# case, whether the backup exists or not: the backup may be all that is left of
# the areas before the last import. The same name elsewhere is any text.
def backup_refused(name):
    return cant_open(name, b"writing: it is the backup of the area file")
BACKUP = export_text([ECHO])
case("export-onto-the-backup", ["EXPORT", "msgareas.bak"], BANNER,
     backup_refused(b"msgareas.bak"), 1,
     files_in={"MsgAreas.Ts": MAIN, "Msgareas.Bak": BACKUP})
case("export-onto-the-backup-in-capitals", ["EXPORT", "MSGAREAS.BAK"], BANNER,
     backup_refused(b"MSGAREAS.BAK"), 1, files_in={"MsgAreas.Ts": MAIN})
case("export-onto-the-backup-by-relative-path", ["EXPORT", "board\\msgareas.bak"], BANNER,
     backup_refused(b"board/msgareas.bak"), 1, env=["TESSARIN=@DIR@board"],
     files_in={"board/MsgAreas.Ts": MAIN, "board/Msgareas.Bak": BACKUP},
     dos_err=backup_refused(b"Board\\Msgareas.Bak"))
case("export-onto-the-backup-through-a-link", ["EXPORT", "/proc/self/cwd/MsgAreas.bak"], BANNER,
     backup_refused(b"/proc/self/cwd/MsgAreas.bak"), 1,
     files_in={"MsgAreas.Ts": MAIN, "Msgareas.Bak": BACKUP},
     not_on_dos="/proc/self/cwd is a Linux link")
case("export-to-the-backup-name-elsewhere", ["EXPORT", "msgareas.bak"],
     exporting("msgareas.bak") + b"\xFB\n", env=["TESSARIN=@DIR@board"],
     files_in={"board/MsgAreas.Ts": MAIN, "board/Msgareas.Bak": BACKUP},
     files_out={"board/MsgAreas.Ts": MAIN, "board/Msgareas.Bak": BACKUP,
                "msgareas.bak": export_text([MAIN])})
# A text that stands under the backup's name is no text: it is refused before
# it is read, with where to read how to go back to the backup.
def backup_as_text(name, dos=False):
    return (cant_open(name, b"reading: it is the backup of the area file") +
            b"  To go back to the backup, see " + (b"TSAREAP.DOC" if dos else b"the manual") + b"\n")
case("import-from-the-backup-name", ["IMPORT", "msgareas.bak"], BANNER,
     backup_as_text(b"Msgareas.Bak"), 1,
     files_in={"MsgAreas.Ts": MAIN, "Msgareas.Bak": export_text([ECHO])},
     dos_err=backup_as_text(b"Msgareas.Bak", dos=True))
odd_name = b"my areas \xe9.txt"
case("bad-input-file-name-bytes", [b"export", odd_name],
     exporting(odd_name) + b"\xFB\n",
     files_in={"MsgAreas.Ts": MAIN},
     files_out={"MsgAreas.Ts": MAIN, odd_name: export_text([MAIN])},
     not_on_dos="a file name with a blank, which a DOS command line cannot carry")

# Every kind of message about lines and values makes the status 2: the
# area file is replaced all the same, the old one kept as the backup.
for name, text in [
        ("status-value-not-a-number", b"Number : 1\nDescription : One\nReadLevel : 70000\n"),
        ("status-value-neither-yes-nor-no", b"Number : 1\nDescription : One\nAllGroups : Y\n"),
        ("status-value-no-flags", b"Number : 1\nDescription : One\nReadFlags : A7\n"),
        ("status-value-cut", b"Number : 1\nDescription : " + b"d" * 31 + b"\n"),
        ("status-value-before-first-number", b"Description : One\nNumber : 1\n"),
        ("status-area-number-given-again",
         b"Number : 1\nDescription : One\nNumber : 1\nDescription : Uno\n"),
        ("status-area-number-out-of-range", b"Number : 1\nDescription : One\nNumber : 0\n"),
        ("status-unknown-key", b"Number : 1\nDescriptoin : One\nDescription : One\n")]:
    assert model_import(text)[2] == 2 and model_import(text)[1] is not None
    import_case(name, text, area_file=NET)
assert model_import(b"Number : 1\nDescription : One\n")[2] == 0

# A 0x1A ends the text. Where more of the text follows it, the import refuses
# with the line it stands on and the area file stays byte for byte; where
# only more 0x1A bytes, NULs, line ends, blanks and tabs follow (as DOS
# editors leave them), it is silent.
two_areas = export_text([MAIN, ECHO])
echo_at = two_areas.index(b"Retro computing echo")
echo_line = two_areas.index(b"  Number       : 2")
for name, text in [
        ("import-ctrl-z-inside-a-line", two_areas[:echo_at + 5] + b"\x1a" + two_areas[echo_at + 5:]),
        ("import-ctrl-z-at-line-start", two_areas[:echo_at - 17] + b"\x1a" + two_areas[echo_at - 17:]),
        ("import-ctrl-z-before-last-area", two_areas[:echo_line] + b"\x1a" + two_areas[echo_line:]),
        ("import-ctrl-z-at-the-end", two_areas + b"\x1a\r\n  \t\x1a\x1a\0\r\n\x1a")]:
    import_case(name, text, area_file=NET)
assert model_import(two_areas + b"\x1a\r\n  \t\x1a\x1a\0\r\n\x1a")[2] == 0
assert model_import(two_areas[:echo_line] + b"\x1a" + two_areas[echo_line:])[1] is None


# CHECK: the import's reading and messages, nothing written, then what the
# import would change, area by area, and the totals.
def checking(name="Areas.Txt"):
    return BANNER + b"\xFE Checking Tessarin message area's in " + name.encode() + b"... "


def model_check(text, area_file, merge=False, verbose=False):
    """(standard output, standard error, status, console) of a check of text
    against area_file (None: there is none); of a check of a merge (--merge)
    where merge is true; with the old and new line of each changed value
    under an area's line where verbose is."""
    err, areas, status = model_import(text, (area_file or b"") if merge else None)
    out = checking()
    if areas is None:
        return out, err, status, out + err
    old = area_file or b""
    old_count = min(len(old) // 300, 32767)
    new_count = len(areas) // 300
    lines = b""
    counts = [0, 0, 0, 0]
    for i in range(max(old_count, new_count)):
        was = old[i * 300:i * 300 + 300] if i < old_count else EMPTY
        now = areas[i * 300:i * 300 + 300] if i < new_count else EMPTY
        then_lines, now_lines = block(was), block(now)
        # A description as stored: its bytes up to a NUL, at most 30.
        if now[2] and not was[2]:
            lines += b"Area %d added: " % (i + 1) + now[2:32].split(b"\0")[0] + b"\n"
            counts[0] += 1
        elif was[2] and not now[2]:
            lines += b"Area %d removed: " % (i + 1) + was[2:32].split(b"\0")[0] + b"\n"
            counts[1] += 1
        elif was[2]:
            keys = [k.encode() for n, k in enumerate(KEYWORDS)
                    if then_lines[1 + n] != now_lines[1 + n]]
            if keys:
                lines += b"Area %d changed: " % (i + 1) + b", ".join(keys) + b"\n"
                counts[2] += 1
                # The export's line of each, its indent taken by the mark.
                for n in range(len(KEYWORDS)):
                    if verbose and then_lines[1 + n] != now_lines[1 + n]:
                        lines += b"  - " + then_lines[1 + n][2:] + b"\n"
                        lines += b"  + " + now_lines[1 + n][2:] + b"\n"
            else:
                counts[3] += 1
    summary = (b"\xFB\n" + lines +
               b"%d added, %d removed, %d changed, %d unchanged\n" % tuple(counts))
    return out + summary, err, status, out + err + summary


def check_case(name, text, area_file, mode="CHECK", backup=None, not_on_dos=None, env=None):
    out, err, status, console = model_check(text, area_file)
    files_in = {"Areas.Txt": text}
    if area_file is not None:
        files_in["MsgAreas.Ts"] = area_file
    if backup is not None:
        files_in["Msgareas.Bak"] = backup
    # Nothing in the directory changes.
    case(name, [mode, "areas.txt"], out, err, status, files_in=files_in, files_out=files_in,
         console=console, not_on_dos=not_on_dos, env=env)
    return out, err, status


# The old file's area 2 says AllGroups 2 and holds bytes after its texts'
# ends and in the bytes no keyword covers: as the export writes them, none
# is a change.
echo_odd = bytearray(ECHO)
echo_odd[OFFSETS["AllGroups"]] = 2
echo_odd[OFFSETS["EchoTag"] + 11:OFFSETS["EchoTag"] + 14] = b"old"
echo_odd[290] = 0x55
echo_odd = bytes(echo_odd)
fourth = record(Number=4, Description="Fourth area", Path="C:\\MSGS\\4\\")
checked_old = MAIN + echo_odd + EMPTY + fourth + NET
echo_new = bytearray(ECHO)
echo_new[OFFSETS["ReadLevel"]] = 6
echo_new[OFFSETS["EchoTag"]:OFFSETS["EchoTag"] + 21] = b"RETRO_NEW".ljust(21, b"\0")
third = record(Number=3, Description="Third area", Kind=2)
main_new = bytearray(MAIN)
main_new[OFFSETS["Description"]:OFFSETS["Description"] + 31] = b"Main hall".ljust(31, b"\0")
main_new[OFFSETS["Group4"]] = 9
ascending = export_text([bytes(main_new), echo_odd, third])
out, err, status = check_case("check-added-removed-changed-unchanged", ascending, checked_old)
assert status == 0 and b"1 added, 2 removed, 1 changed, 1 unchanged\n" in out
# The same areas with their blocks out of order, one given twice: the last
# block of a number counts, and the message makes the status 2, as the
# import's.
shuffled = export_text([third, bytes(echo_new), bytes(main_new)]) + export_text([echo_odd])
out, err, status = check_case("check-blocks-out-of-order", shuffled,
                              checked_old + EMPTY + record(Number=7, Description="Seven"),
                              mode="check")
assert status == 2 and b"Area 7 removed: Seven\n" in out
check_case("check-area-file-missing", ascending, None, mode="Check")
check_case("check-unchanged-sample", export_text([MAIN, ECHO, NET]), MAIN + ECHO + NET,
           backup=MAIN)
check_case("check-text-with-messages",
           b"Number : 2\nDescriptoin : Retro\nDescription : Retro\nReadLevel : 70000\n"
           b"Number : 65537\n", MAIN + ECHO)
check_case("check-refused-no-area", b"; nothing but a comment\r\n", MAIN)
check_case("check-refused-ctrl-z", two_areas[:echo_line] + b"\x1a" + two_areas[echo_line:], NET)
# The check fails where its import would, with the import's message: a
# directory under the area file's name cannot be made anew, and one under
# the backup's takes no backup (the DOS form is dos-check-backup-is-a-folder).
case("check-area-file-is-a-directory", ["CHECK", "areas.txt"], BANNER,
     cant_open(AREA_FILE_FOUND, b"writing", b"It is a directory"), 1,
     files_in={"Areas.Txt": ascending, "MsgAreas.Ts/inside": b"a directory"},
     not_on_dos="a directory under the area file's name")
for mode in ("IMPORT", "CHECK"):
    head = importing if mode == "IMPORT" else checking
    case("%s-backup-is-a-directory" % mode.lower(), [mode, "areas.txt"], head("Areas.Txt"),
         b"\xFE Error: can't replace " + AREA_FILE_FOUND + b"!\n\a" + why(b"It is a directory"), 1,
         files_in={"Areas.Txt": ascending, "MsgAreas.Ts": checked_old,
                   "MsgAreas.Bak/inside": b"a directory"},
         not_on_dos="dos-import-backup-is-a-folder and dos-check-backup-is-a-folder are its DOS form")
# A backup that cannot be made does not matter where the import would find
# its new file equal to the old one and put nothing in place.
for mode, out in (("IMPORT", importing("Areas.Txt") + b"\xFB"),
                  ("CHECK", checking("Areas.Txt") +
                   b"\xFB\n0 added, 0 removed, 0 changed, 3 unchanged\n")):
    case("%s-backup-is-a-directory-nothing-changes" % mode.lower(), [mode, "areas.txt"], out,
         files_in={"Areas.Txt": SAMPLE_TEXT, "MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET,
                   "MsgAreas.Bak/inside": b"a directory"},
         not_on_dos="a directory in the case's files")

# No variable names the board's directory: the area file is looked for
# beside the program. Where it is not there, the messages say so; on Linux the
# import makes none there (an installed program's directory is no board's),
# and a check fails as that import would.
NO_VARIABLE = ["PROMPT=$P$G"]
case("beside-program-export-finds-no-area-file", ["EXPORT", "areas.txt"], BANNER,
     cant_open(AREA_FILE, b"reading", b"No such file") + HINT, 1, env=NO_VARIABLE)
case("beside-program-import-makes-no-area-file", ["IMPORT", "areas.txt"], BANNER,
     cant_open(AREA_FILE, b"writing", b"No such file") + HINT, 1, env=NO_VARIABLE,
     files_in={"Areas.Txt": SAMPLE_TEXT},
     not_on_dos="the DOS program makes the area file beside itself, as designed "
     "(dos-beside-program)")
case("beside-program-import-uses-the-area-file-there", ["IMPORT", "areas.txt"],
     importing("Areas.Txt") + b"\xFB", env=NO_VARIABLE,
     files_in={"Areas.Txt": SAMPLE_TEXT, "MsgAreas.Ts": NET},
     files_out={"Areas.Txt": SAMPLE_TEXT, "MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET})
case("beside-program-check-finds-no-area-file", ["CHECK", "areas.txt"], BANNER,
     cant_open(AREA_FILE, b"reading", b"No such file") + HINT, 1, env=NO_VARIABLE,
     files_in={"Areas.Txt": SAMPLE_TEXT},
     not_on_dos="the DOS import makes the area file beside the program, and the check "
     "reports every area added (dos-beside-program-check)")
# A board directory that names nothing on the disk is shown as it was given.
for mode in ("IMPORT", "CHECK"):
    case("sysdir-nonexistent-shown-as-given" + ("" if mode == "IMPORT" else "-check"),
         [mode, "areas.txt"], BANNER,
         cant_open(b"/nonexistent/MsgAreas.Ts", b"writing", b"No such directory"), 1,
         env=["TESSARIN=/nonexistent"], files_in={"Areas.Txt": SAMPLE_TEXT},
         not_on_dos="a POSIX path; dos-missing-directory-%s is its DOS form" % mode.lower())

# Text files of any bytes, checked against the model of the import above.
import random
rng = random.Random(20261223)
import_case("bad-input-binary-garbage", bytes(rng.randrange(256) for _ in range(6000)))
pieces = [k.encode() for k in KEYWORDS] + [k.lower().encode() for k in KEYWORDS] + [
    b":", b" ", b"\t", b"\r", b"\n", b"\0", b";", b"YES", b"-", b"+", b"7", b"65536",
    b"\xff", b"\x07", b"Number : 2", b"Number : 40000", b"Number:1", b"abcdefghij" * 5]
import_case("bad-input-keyword-soup",
            b"".join(rng.choice(pieces) for _ in range(3000)) + b"\x1agarbage after the end")
def long_lines(filler):
    """Lines of 100,000 characters and a value after 50,000 filler bytes."""
    return (b"Number : 1\nDescription : " + b"w" * 100000 + b"\n" + b"z" * 100000 +
            b"\nSysopName : " + filler * 50000 + b"Sam\nNumber : 2\n" + b"x:" * 50000)
LONG_LINES_NOT_ON_DOS = ("its 100,000-character lines need more heap than the 64 KiB segment "
                         "leaves; the DOS build ends with its out-of-memory message instead (see "
                         "dos-long-line-out-of-memory)")
import_case("bad-input-long-lines", long_lines(b"\0"), not_on_dos=LONG_LINES_NOT_ON_DOS)
import_case("bad-input-100000-lines",
            b"".join(b"Number : %d\n" % (i % 500 + 1) if i % 97 == 0 else
                     b"Aka : %d\n" % i if i % 89 == 0 else b"\n" for i in range(100000)),
            not_on_dos="a load case, run against the Linux build alone")

# File names in messages: on Linux as the system found them along the path,
# on DOS as the program spells them.
case("names-missing-board-directory", ["EXPORT", "areas.txt"], BANNER,
     cant_open(b"@DIR@no/such/board/MsgAreas.Ts", b"reading", b"No such directory"), 1,
     env=["TESSARIN=@DIR@no/such\\board"],
     dos_err=cant_open(b"@DIR@No/Such\\Board\\Msgareas.Ts", b"reading", b"No such directory"))
case("names-mixed-separators", ["EXPORT", "sub\\\\//..\\/AREAS.TXT"],
     exporting("sub/../AREAS.TXT") + b"\xFB\n",
     files_in={"MsgAreas.Ts": MAIN, "sub/keep": b"", "areas.txt": b"old\r\n"},
     files_out={"MsgAreas.Ts": MAIN, "sub/keep": b"", "areas.txt": b"old\r\n",
                "AREAS.TXT": export_text([MAIN])},
     not_on_dos="a run of separators and '..', which DOS resolves in a way of its own")
case("names-directory-in-other-case", ["EXPORT", "BOARD\\areas.txt"],
     exporting("board/areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": NET, "board/keep": b""},
     files_out={"MsgAreas.Ts": NET, "board/keep": b"", "board/areas.txt": export_text([NET])},
     dos_out=exporting("Board\\Areas.Txt") + b"\xFB\n")
case("names-area-file-in-other-case", ["IMPORT", "msgareas.ts"], BANNER,
     cant_open(b"MSGAREAS.TS", b"reading: it is the area file"), 1,
     files_in={"MSGAREAS.TS": ECHO},
     dos_err=cant_open(b"Msgareas.Ts", b"reading: it is the area file"))
LINKED = b"Number : 2\r\nDescription : Through a link\r\n"
case("names-text-in-linked-directory", ["IMPORT", "/proc/self/cwd/AREAS.TXT"],
     importing("/proc/self/cwd/areas.txt") + b"\xFB",
     files_in={"areas.txt": LINKED},
     files_out={"areas.txt": LINKED,
                "MsgAreas.Ts": EMPTY + record(Number=2, Description="Through a link")},
     not_on_dos="/proc/self/cwd is a Linux link")
case("names-drive-letter-refused", ["EXPORT", "c:\\sub\\\\areas.txt"], BANNER,
     cant_open(b"c:/sub/areas.txt", b"writing", b"No such directory"), 1,
     files_in={"MsgAreas.Ts": MAIN},
     not_on_dos="drive C: is a real drive on DOS")

# The shipped sample: its area file exports to the text of its records.
with open(os.path.join(HERE, "..", "examples", "MsgAreas.Ts"), "rb") as f:
    SAMPLE = f.read()
case("export-shipped-sample", ["EXPORT", "areas.txt"], exporting("areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": SAMPLE},
     files_out={"MsgAreas.Ts": SAMPLE,
                "areas.txt": export_text([SAMPLE[i:i + 300] for i in range(0, len(SAMPLE), 300)])})

# An import whose new area file equals the old one byte for byte puts
# nothing in place: the area file and the older backup stay as they are, and
# the run ends as it would have, with its check mark and its status. Any
# byte, or the length, that differs puts the new file in place with the old
# one as the backup; where no area file was, one is made and the backup left.
SAMPLE_EXPORT = export_text([SAMPLE[i:i + 300] for i in range(0, len(SAMPLE), 300)])
assert model_import(SAMPLE_EXPORT)[:2] == (b"", SAMPLE)
OLDER_BACKUP = MAIN + ECHO
def changed(data, at):
    data = bytearray(data)
    data[at] ^= 0x01
    return bytes(data)
for name, area_file in [
        ("import-unchanged-keeps-both-files", SAMPLE),
        ("import-changed-last-byte-replaces", changed(SAMPLE, len(SAMPLE) - 1)),
        ("import-changed-first-byte-replaces", changed(SAMPLE, 0)),
        ("import-one-byte-longer-replaces", SAMPLE + b"\0"),
        ("import-one-record-shorter-replaces", SAMPLE[:-300]),
        ("import-no-area-file-beside-a-backup", None)]:
    files_in = {"Areas.Txt": SAMPLE_EXPORT, "Msgareas.Bak": OLDER_BACKUP}
    if area_file is not None:
        files_in["MsgAreas.Ts"] = area_file
    case(name, ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB", files_in=files_in,
         files_out=dict(files_in, **{"MsgAreas.Ts": SAMPLE}))
# Lines it cannot use make the status 2 as ever, though nothing is replaced.
unchanged_err, unchanged_areas, unchanged_status = model_import(typo)
assert unchanged_status == 2
case("import-unchanged-with-messages", ["IMPORT", "areas.txt"], importing("Areas.Txt") + b"\xFB",
     unchanged_err, 2, console=importing("Areas.Txt") + unchanged_err + b"\xFB",
     files_in={"Areas.Txt": typo, "MsgAreas.Ts": unchanged_areas, "Msgareas.Bak": OLDER_BACKUP})

# Texts written as UTF-8: each code page 437 character becomes its byte, what
# code page 437 lacks (or a byte that is no UTF-8) a question mark, with a
# message at the line; the lengths count the code page 437 bytes.
E_ACUTE30 = "é" * 15 + "a" * 15          # 30 characters, 45 bytes as UTF-8
utf8_areas = ("; Areas saved as UTF-8, a comment with € that is not imported\n"
              "Number : 1\n"
              "Description : Café für Sysops\n"
              "OriginLine : ─── Tessarin ─── ░▒▓█ αß ½ ±\n"
              "Number : 2\n"
              "Description : Prix en € et “guillemets”\n"
              "Descriptoin : Ça 😀\n"
              "Number : 3\n"
              "Description : " + E_ACUTE30 + "\n"
              "SysopName : " + "ü" * 36 + "\n"
              "Path : C:\\NO\u00A0BREAK\\ ☺⌂\n").encode("utf-8")
for name, text in [
        ("import-utf8-byte-order-mark-crlf", b"\xEF\xBB\xBF" + crlf(utf8_areas)),
        ("import-utf8-lf", utf8_areas),
        # A UTF-8 text read as such from its first high line on: a line of
        # code page 437 bytes after it, a cut and an overlong sequence, each
        # byte that is no UTF-8 one question mark.
        ("import-utf8-then-cp437-bytes",
         b"Number : 1\nDescription : D\xC3\xA9j\xC3\xA0 vu\n"
         b"Number : 2\nDescription : Caf\x82 f\x81r \xC4\xC4\n"
         b"Number : 3\nDescription : cut \xE2\x82 overlong \xC0\xAF \xE0\x80\xAF end\n"
         b"; \x82\x81 a comment, passed over\n"),
        # A text whose first high line is no UTF-8 is code page 437 throughout,
        # later UTF-8 lines included.
        ("import-cp437-first-high-line-decides",
         b"Number : 1\r\nDescription : Caf\x82 f\x81r Sysops\r\n"
         b"Number : 2\r\nDescription : Caf\xC3\xA9\r\n")]:
    import_case(name, text)
assert b"Line 6 holds" in model_import(utf8_areas)[0]
assert model_import(utf8_areas)[1][600 + OFFSETS["Description"]:600 + OFFSETS["Description"] + 31] == E_ACUTE30.encode("cp437") + b"\0"



# Logs. A key that holds a control byte and an escape sequence, echoed in a
# message: into files, into a pipe and both streams into one, in the C locale
# (the bytes as designed, but for the bells of the messages and with a last
# line feed) and in a UTF-8 one (every byte as its character).
LOGGED = (b"Number : 1\r\nDescription : Logged\r\n\x01\x1b[2J\x1b]0;owned\x07 : 1\r\n"
          b"Frobnicate : 2\r\n")
for name, env, pipe in [
        ("log-import-into-files", None, None),
        ("log-import-into-a-pipe", None, "a log read from a pipe"),
        ("log-import-in-a-utf8-locale", ["LC_ALL=C.UTF-8", "TESSARIN=@DIR@"], None),
        ("log-import-in-a-utf8-locale-into-a-pipe", ["LC_CTYPE=en_US.utf8", "TESSARIN=@DIR@"],
         "a log read from a pipe")]:
    import_case(name, LOGGED, env=env, stdout_pipe=pipe,
                not_on_dos=None if env is None and pipe is None else
                "its standard output is a Linux pipe or its locale a Linux environment's")

# An export to standard output: the text arrives there alone, the console's
# bytes on standard error. Piped into an import from standard input it gives
# the area file an import from a file does.
TO_STDOUT = "/dev/stdout names a Linux stream"
case("export-to-standard-output-into-a-pipe", ["EXPORT", "/dev/stdout"], SAMPLE_EXPORT,
     exporting("/dev/stdout") + b"\xFB\n", files_in={"MsgAreas.Ts": SAMPLE},
     stdout_pipe="the text read from a pipe", not_on_dos=TO_STDOUT)
# Standard output under a name the program finds as it finds any name: in
# another letter case, with backslashes.
case("export-to-standard-output-spelt-otherwise", ["EXPORT", "\\dev\\STDOUT"], SAMPLE_EXPORT,
     exporting("/dev/stdout") + b"\xFB\n", files_in={"MsgAreas.Ts": SAMPLE},
     stdout_pipe="the text read from a pipe", not_on_dos=TO_STDOUT)
case("export-to-standard-output-piped-into-import", ["EXPORT", "/dev/stdout"], SAMPLE_EXPORT,
     exporting("/dev/stdout") + b"\xFB\n",
     files_in={"MsgAreas.Ts": SAMPLE, "new/MsgAreas.Ts": MAIN},
     files_out={"MsgAreas.Ts": SAMPLE, "new/MsgAreas.Ts": SAMPLE, "new/MsgAreas.Bak": MAIN},
     env=["TESSARIN=@DIR@"], not_on_dos=TO_STDOUT,
     then=dict(args=["IMPORT", "/dev/stdin"], env=["TESSARIN=@DIR@new/"],
               out=importing("/dev/stdin") + b"\xFB", err=b"", status=0))
# A description that holds a line feed and a carriage return, which the
# export writes otherwise, and one of a damaged file that fills its 31 bytes
# without a NUL: the lines show the bytes as stored, 30 at most.
check_case("check-removed-shows-description-as-stored", b"Number : 3\nDescription : Three\n",
           record(Number=1, Description="Two\nlines\rand a return") +
           record(Number=2)[:2] + b"y" * 31 + record(Number=2)[33:])

# Both streams in one pipe, as a log made with 2>&1: the first message begins
# a line of its own after the progress text, the others follow it, each on a
# line, and the check mark stands after the last.
import_case("log-both-streams-in-one-pipe",
            b"Number : 1\r\nDescriptoin : One\r\nDescription : " + b"d" * 40 + b"\r\n"
            b"Frobnicate : 2\r\nReadLevel : 10\r\n", area_file=NET)
# An export to standard output that reports a short tail of the area file
# after its check mark: the console's bytes and the report on standard error,
# the log's last line ended once.
case("export-to-standard-output-with-a-short-tail", ["EXPORT", "/dev/stdout"],
     export_text([MAIN, hidden, renumbered, ECHO]),
     exporting("/dev/stdout") + b"\xFB\n" + tail, 2, files_in={"MsgAreas.Ts": mixed},
     stdout_pipe="the text read from a pipe", not_on_dos=TO_STDOUT)
# The three statuses: 0 the job done, everything taken as written; 2 the job
# done, with messages about what was not; 1 the job not done and nothing
# changed, whatever messages came before the refusal. A check comes to the
# status its import would.
check_case("status-check-unknown-key", b"Number : 1\nDescriptoin : One\nDescription : One\n",
           record(Number=1, Description="One"))
refused_after = b"Number : 1\nFrobnicate : 1\nDescription : One\x1a\nNumber : 2\n"
assert model_import(refused_after)[0].startswith(b"Can't do anything with")
import_case("status-import-refused-after-messages", refused_after, area_file=NET)
out, err, status = check_case("status-check-refused-after-messages", refused_after, NET)
assert status == 1 and err == model_import(refused_after)[0]
# A text under the backup's name, whose lines would have messages, is refused
# before a line is read: none of them is said.
from_backup = export_text([ECHO]) + b"Frobnicate : 1\r\n"
assert model_import(from_backup)[0].startswith(b"Can't do anything with \"Frobnicate\"")
case("status-import-refused-at-replacing-after-messages", ["IMPORT", "msgareas.bak"],
     BANNER, backup_as_text(b"Msgareas.Bak"), 1,
     files_in={"MsgAreas.Ts": MAIN, "Msgareas.Bak": from_backup},
     dos_err=backup_as_text(b"Msgareas.Bak", dos=True))
# The export writes the text of the whole records and says what it left out.
short_tail = MAIN + b"\x05" * 100
short_tail_err = (b"The last 100 bytes of " + AREA_FILE_FOUND +
                  b" are no whole record and are not exported\n\a")
case("status-export-short-tail", ["EXPORT", "areas.txt"], exporting("areas.txt") + b"\xFB\n",
     short_tail_err, 2, console=exporting("areas.txt") + b"\xFB\n" + short_tail_err,
     files_in={"MsgAreas.Ts": short_tail},
     files_out={"MsgAreas.Ts": short_tail, "areas.txt": export_text([MAIN])})
# Without a variable, a check reads the area file that stands beside the
# program, as the import would.
check_case("beside-program-check-uses-the-area-file-there", SAMPLE_TEXT, MAIN + ECHO,
           env=NO_VARIABLE)


# The text's name as typed. The export makes its text under that name beside
# a file whose name differs from it in letter case alone, and leaves that
# file alone; the directories on the way are found in any case.
ONE_NAME_ON_DOS = "DOS names have one letter case: both are one file there"
case("export-beside-a-text-in-other-case", ["EXPORT", "areas.txt"],
     exporting("areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": MAIN, "Areas.Txt": b"old\r\n"},
     files_out={"MsgAreas.Ts": MAIN, "Areas.Txt": b"old\r\n", "areas.txt": export_text([MAIN])},
     not_on_dos=ONE_NAME_ON_DOS)
case("export-beside-a-text-in-other-case-in-a-directory", ["EXPORT", "BOARD/areas.txt"],
     exporting("board/areas.txt") + b"\xFB\n",
     files_in={"MsgAreas.Ts": NET, "board/AREAS.TXT": b"old\r\n"},
     files_out={"MsgAreas.Ts": NET, "board/AREAS.TXT": b"old\r\n",
                "board/areas.txt": export_text([NET])},
     not_on_dos=ONE_NAME_ON_DOS)
# The area file's name in another case, in the board's directory, is refused
# as the area file itself is; elsewhere it is any text.
case("export-onto-the-area-file-name-in-the-board-directory", ["EXPORT", "board/MSGAREAS.TS"],
     BANNER, cant_open(b"board/MSGAREAS.TS", b"writing: it is the area file"), 1,
     env=["TESSARIN=@DIR@board"], files_in={"board/MsgAreas.Ts": MAIN},
     dos_err=cant_open(b"Board/Msgareas.Ts", b"writing: it is the area file"))
case("export-to-the-area-file-name-elsewhere", ["EXPORT", "msgareas.ts"],
     exporting("msgareas.ts") + b"\xFB\n", env=["TESSARIN=@DIR@board"],
     files_in={"board/MsgAreas.Ts": MAIN},
     files_out={"board/MsgAreas.Ts": MAIN, "msgareas.ts": export_text([MAIN])})
# A text that is read is found as typed, else in any case; where several names
# differ from it in case alone and none is as typed, it is not read at all.
TWO_VARIANTS = {"MsgAreas.Ts": NET, "Areas.Txt": export_text([MAIN]),
                "AREAS.TXT": export_text([ECHO])}
NOT_WHICH = b"Several files differ from it only in letter case"
for mode in ("IMPORT", "CHECK"):
    case("%s-of-a-name-with-two-case-variants" % mode.lower(), [mode, "areas.txt"], BANNER,
         cant_open(b"areas.txt", b"reading", NOT_WHICH), 1, files_in=TWO_VARIANTS,
         not_on_dos=ONE_NAME_ON_DOS)
case("import-of-a-directory-with-two-case-variants", ["IMPORT", "board/areas.txt"], BANNER,
     cant_open(b"board/areas.txt", b"reading", NOT_WHICH), 1,
     files_in={"MsgAreas.Ts": NET, "Board/areas.txt": export_text([MAIN]),
               "BOARD/areas.txt": export_text([ECHO])},
     not_on_dos=ONE_NAME_ON_DOS)
case("import-of-a-name-as-typed-beside-case-variants", ["IMPORT", "areas.txt"],
     importing("areas.txt") + b"\xFB",
     files_in=dict(TWO_VARIANTS, **{"areas.txt": export_text([ECHO, MAIN])}),
     files_out=dict(TWO_VARIANTS, **{"areas.txt": export_text([ECHO, MAIN]),
                                     "MsgAreas.Ts": MAIN + ECHO}),
     not_on_dos=ONE_NAME_ON_DOS)

# A NUL byte before the text's end shows a file that is no text: the lines
# before its line are read with their messages, that line and the rest are
# not, and nothing changes. Where a 0x1A cuts the text short too, the first
# of the two bytes decides; NULs after a final 0x1A are what DOS editors
# leave.
nul_text = b"Number : 1\r\nFrobnicate : 1\r\nDescription : One\r\nNumber : 2\r\nDesc\0ription : Two\r\n"
nul_err, nul_areas, nul_status = model_import(nul_text)
assert nul_areas is None and nul_err.startswith(b"Can't do anything") and b"line 5 shows" in nul_err
import_case("import-nul-byte-refused", nul_text, area_file=NET)
check_case("check-nul-byte-refused", nul_text, NET)
import_case("import-nul-byte-on-the-first-line", b"\0Number : 1\r\nDescription : One\r\n",
            area_file=NET)
for name, text in [("import-nul-byte-before-a-ctrl-z", b"Number : 1\nDescription : O\0ne\x1a\nNumber : 2\n"),
                   ("import-ctrl-z-before-a-nul-byte", b"Number : 1\nDescription : O\x1ane\0\nNumber : 2\n")]:
    import_case(name, text, area_file=NET)
assert b"0x00" in model_import(b"a\0\x1ab\n")[0] and b"0x1A" in model_import(b"a\x1a\0b\n")[0]
# A device that gives NULs for ever is refused at its first byte, not read
# on in search of the end of its first line.
for mode, head in (("IMPORT", importing), ("CHECK", checking)):
    zero_out = head("/dev/zero")
    zero_err = no_text(1, b"/dev/zero")
    case("%s-of-dev-zero" % mode.lower(), [mode, "/dev/zero"], zero_out, zero_err, 1,
         console=zero_out + zero_err, files_in={"MsgAreas.Ts": MAIN},
         not_on_dos="/dev/zero is a Linux device")
# The area file and its backup are no texts: refused before they are read, by
# the import and the check alike.
for mode in ("IMPORT", "CHECK"):
    case("%s-of-the-area-file" % mode.lower(), [mode, "msgareas.ts"], BANNER,
         cant_open(b"MsgAreas.Ts", b"reading: it is the area file"), 1,
         files_in={"MsgAreas.Ts": MAIN}, dos_err=cant_open(b"Msgareas.Ts", b"reading: it is the area file"))
    case("%s-of-the-backup" % mode.lower(), [mode, "MSGAREAS.BAK"], BANNER,
         backup_as_text(b"MsgAreas.Bak"), 1,
         files_in={"MsgAreas.Ts": MAIN, "MsgAreas.Bak": export_text([ECHO])},
         dos_err=backup_as_text(b"Msgareas.Bak", dos=True))

# A Number value that is not decimal digits alone, with at most a minus
# before them, names no area: its block is not written, as an out-of-range
# number's is not, whatever its first digits make.
number_forms = (b"Number : 2\nDescription : two\n"
                b"Number : 3x\nDescription : not 3\n"
                b"Number : +5\nDescription : not 5\n"
                b"Number : 7.5\nDescription : not 7\n"
                b"Number : 1e3\nDescription : not 1\n"
                b"Number : 0x10\nDescription : not 16\n"
                b"Number : -\nDescription : not 0\n"
                b"Number : --4\n"
                b"Number : - 4\n"
                b"Number : -0\n"
                b"Number : -40000\n"
                b"Number :\nDescription : kept for the next\n"
                b"Number : 4\n")
number_err = model_import(number_forms)[0]
assert number_err.count(b"is not a number from 1 to 32767") == 9
assert number_err.count(b"is out of range") == 2
import_case("import-number-forms", number_forms, area_file=NET)
check_case("check-number-forms", number_forms, NET)

# The soup of keywords and the long lines again without their NUL bytes, which
# now end their reading at the line that holds the first: every line is read.
soup_rng = random.Random(20260102)
import_case("bad-input-keyword-soup-without-nul",
            b"".join(soup_rng.choice([p for p in pieces if p != b"\0"]) for _ in range(3000)) +
            b"\x1agarbage after the end")
import_case("bad-input-long-lines-without-nul", long_lines(b"\t"),
            not_on_dos=LONG_LINES_NOT_ON_DOS)

# Encodings line by line. A UTF-8 edit inside a code page 437 text, after its
# first high byte, is stored as read and said; before it, it makes the text
# UTF-8, and the code page 437 line after it is read as it is and said. A
# text made UTF-8 twice is stored as its once-made UTF-8, each line said.
ACCENTS = record(Number=1, Description="Caf\x82 f\x81r Sysops", SysopName="J\x81rgen",
                 OriginLine="\xC4\xC4 Tessarin \xC4\xC4")
accents_text = export_text([ACCENTS, NET])
typed_after = accents_text + b"Number : 2\r\nDescription : F\xC3\xBCr alle\r\n"
typed_before = (b"Number : 2\r\nDescription : F\xC3\xBCr alle\r\n" +
                accents_text[len(export_text([])):])
twice = accents_text.decode("cp437").encode("utf-8").decode("cp437").encode("utf-8")
assert b"holds UTF-8 read as code page 437" in model_import(typed_after)[0]
assert b"is not UTF-8 and is read as code page 437" in model_import(typed_before)[0]
assert model_import(twice)[0].count(b"holds UTF-8 read as code page 437") == 3
for name, text in [("import-utf8-typed-after-the-first-high-byte", typed_after),
                   ("import-utf8-typed-before-the-first-high-byte", typed_before),
                   ("import-text-made-utf8-twice", twice)]:
    import_case(name, text, area_file=ACCENTS + NET)
check_case("check-text-made-utf8-twice", twice, ACCENTS + EMPTY * 3 + NET)
# A line of a UTF-8 text that is no UTF-8, among well-formed ones: read as
# code page 437, its bytes as they are.
import_case("import-utf8-text-with-a-line-that-is-no-utf8",
            b"Number : 1\nDescription : D\xC3\xA9j\xC3\xA0 vu\n"
            b"Number : 2\nDescription : Caf\x82 \xE2\x82\xAC\n"
            b"Number : 3\nDescription : \xE2\x82\xAC 5\n")

# ---------------------------------------------------------------- options
# On Linux, options anywhere on the line, read as getopt_long reads them. A
# wrong one gets getopt_long's own line and a pointer to --help, and nothing
# else: no banner, no file touched, status 1.
TRY = b"Try 'tsareap --help' for more information.\n"
OPTION_FILES = {"MsgAreas.Ts": MAIN + ECHO, "Areas.Txt": export_text([NET])}
for name, args, line in [
        ("option-unknown", ["--bogus", "EXPORT", "areas.txt"],
         b"tsareap: unrecognized option '--bogus'"),
        ("option-unknown-with-a-value", ["EXPORT", "areas.txt", "--x=5"],
         b"tsareap: unrecognized option '--x=5'"),
        ("option-unknown-in-capitals", ["--HELP"], b"tsareap: unrecognized option '--HELP'"),
        ("option-unknown-letter", ["IMPORT", "-x", "areas.txt"], b"tsareap: invalid option -- 'x'"),
        ("option-unknown-letter-among-others", ["-qmx", "IMPORT", "areas.txt"],
         b"tsareap: invalid option -- 'x'"),
        ("option-areas-letter-without-a-list", ["EXPORT", "areas.txt", "-a"],
         b"tsareap: option requires an argument -- 'a'"),
        ("option-areas-without-a-list", ["EXPORT", "areas.txt", "--areas"],
         b"tsareap: option '--areas' requires an argument"),
        ("option-quiet-with-a-value", ["--quiet=1", "EXPORT", "areas.txt"],
         b"tsareap: option '--quiet' doesn't allow an argument"),
        ("option-cut-short-with-a-value", ["--me=yes", "IMPORT", "areas.txt"],
         b"tsareap: option '--merge' doesn't allow an argument"),
        ("option-ambiguous", ["--ver", "CHECK", "areas.txt"],
         b"tsareap: option '--ver' is ambiguous; possibilities: '--verbose' '--version'"),
        # The first of a wrong option, --help and --version from the left
        # decides the run.
        ("option-wrong-before-help", ["--bogus", "--help"], b"tsareap: unrecognized option '--bogus'"),
        ("option-wrong-before-version", ["-x", "-V"], b"tsareap: invalid option -- 'x'"),
        # The program's own: an option that does not go with the mode word
        # (named by its long name, the mode word as typed), checked in the
        # order --areas, --merge, --verbose, then an area list that is no list.
        ("option-merge-with-export", ["--merge", "EXPORT", "areas.txt"],
         b"tsareap: --merge does not go with EXPORT"),
        ("option-merge-letter-with-export-in-lower-case", ["export", "-m", "areas.txt"],
         b"tsareap: --merge does not go with export"),
        ("option-areas-with-import", ["--areas=5", "IMPORT", "areas.txt"],
         b"tsareap: --areas does not go with IMPORT"),
        ("option-areas-with-check", ["Check", "areas.txt", "-a", "1-3"],
         b"tsareap: --areas does not go with Check"),
        ("option-verbose-with-export", ["-v", "EXPORT", "areas.txt"],
         b"tsareap: --verbose does not go with EXPORT"),
        ("option-verbose-with-import", ["IMPORT", "areas.txt", "--verbose"],
         b"tsareap: --verbose does not go with IMPORT"),
        ("option-areas-checked-first", ["-v", "-m", "-a", "5", "IMPORT", "areas.txt"],
         b"tsareap: --areas does not go with IMPORT"),
        ("option-merge-checked-before-verbose", ["-v", "-m", "EXPORT", "areas.txt"],
         b"tsareap: --merge does not go with EXPORT"),
        ("option-mode-checked-before-the-list", ["--areas=none", "--merge", "EXPORT", "areas.txt"],
         b"tsareap: --merge does not go with EXPORT")] + [
        ("option-areas-list-%s" % what, ["EXPORT", "areas.txt", "--areas=" + text],
         b"tsareap: invalid area list '" + text.encode() + b"'")
        for what, text in [("empty", ""), ("zero", "0"), ("too-high", "32768"),
                           ("range-backwards", "5-3"), ("comma-at-the-end", "1,"),
                           ("blank-after-a-comma", "1, 2"), ("open-at-the-start", "-5"),
                           ("word", "all"), ("range-of-three", "1-2-3"),
                           # Said whole, however long.
                           ("of-70000-digits", "9" * 70000)]] + [
        ("option-areas-letter-takes-the-next-word", ["-a", "-q", "EXPORT", "areas.txt"],
         b"tsareap: invalid area list '-q'")]:
    case(name, args, b"", line + b"\n" + TRY, 1, files_in=OPTION_FILES,
         not_on_dos=NOT_ON_DOS_OPTIONS)

# Options with a command line that is wrong all the same: the usage text, as
# ever, the banner with it unless --quiet. Only a mode word and a name are
# checked against the options.
for name, args, out in [
        ("option-merge-alone", ["-m"], BANNER),
        ("option-quiet-alone", ["-q"], b""),
        ("option-quiet-with-an-unknown-mode", ["CONVERT", "areas.txt", "--quiet"], b""),
        ("option-merge-with-an-unknown-mode", ["--merge", "CONVERT", "areas.txt"], BANNER),
        ("option-areas-no-list-and-no-name", ["--areas=none", "EXPORT"], BANNER),
        # The word after --areas is its list, the mode word too: one argument
        # is left.
        ("option-areas-takes-the-mode-word", ["--areas", "EXPORT", "areas.txt"], BANNER),
        ("option-verbose-with-a-word-too-many", ["-v", "CHECK", "a", "b"], BANNER)]:
    case(name, args, out, USAGE, 1, files_in=OPTION_FILES, not_on_dos=NOT_ON_DOS_OPTIONS)
# After "--" a word that looks like an option is a name.
case("option-double-hyphen-ends-the-options", ["EXPORT", "--", "-q"],
     exporting("-q") + b"\xFB\n", files_in={"MsgAreas.Ts": NET},
     files_out={"MsgAreas.Ts": NET, "-q": export_text([NET])}, not_on_dos=NOT_ON_DOS_OPTIONS)


# --quiet: no banner, progress, spinner or check mark; messages, notes and
# CHECK's summary as ever. An export or import that goes well prints nothing.
case("quiet-export", ["-q", "EXPORT", "areas.txt"], b"",
     files_in={"MsgAreas.Ts": MAIN + ECHO},
     files_out={"MsgAreas.Ts": MAIN + ECHO, "areas.txt": export_text([MAIN, ECHO])},
     console=b"", not_on_dos=NOT_ON_DOS_OPTIONS)
case("quiet-export-with-messages", ["EXPORT", "--quiet", "areas.txt"], b"", short_tail_err, 2,
     files_in={"MsgAreas.Ts": short_tail}, console=short_tail_err,
     files_out={"MsgAreas.Ts": short_tail, "areas.txt": export_text([MAIN])},
     not_on_dos=NOT_ON_DOS_OPTIONS)
case("quiet-import", ["IMPORT", "areas.txt", "--qu"], b"",
     files_in={"Areas.Txt": SAMPLE_TEXT, "MsgAreas.Ts": NET},
     files_out={"Areas.Txt": SAMPLE_TEXT, "MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET,
                "MsgAreas.Bak": NET},
     console=b"", not_on_dos=NOT_ON_DOS_OPTIONS)
quiet_err, quiet_areas, quiet_status = model_import(typo)
case("quiet-import-with-messages", ["-q", "IMPORT", "areas.txt"], b"", quiet_err, quiet_status,
     files_in={"Areas.Txt": typo, "MsgAreas.Ts": NET},
     files_out={"Areas.Txt": typo, "MsgAreas.Ts": quiet_areas, "MsgAreas.Bak": NET},
     console=quiet_err, not_on_dos=NOT_ON_DOS_OPTIONS)
case("quiet-import-refused", ["-q", "IMPORT", "areas.txt"], b"",
     model_import(refused_after)[0], 1, files_in={"Areas.Txt": refused_after, "MsgAreas.Ts": NET},
     not_on_dos=NOT_ON_DOS_OPTIONS)
case("quiet-import-text-missing", ["-q", "IMPORT", "areas.txt"], b"",
     cant_open(b"areas.txt", b"reading", b"No such file"), 1, files_in={"MsgAreas.Ts": MAIN},
     not_on_dos=NOT_ON_DOS_OPTIONS)
for name, text, area_file in [("quiet-check", ascending, checked_old),
                              ("quiet-check-with-messages",
                               b"Number : 2\nDescriptoin : Retro\nDescription : Retro\n"
                               b"ReadLevel : 70000\nNumber : 65537\n", MAIN + ECHO)]:
    out, err, status, console = model_check(text, area_file)
    # The summary alone, without the progress message and the check mark.
    summary = out[len(checking()) + 2:]
    files = {"Areas.Txt": text, "MsgAreas.Ts": area_file}
    case(name, ["-q", "CHECK", "areas.txt"], summary, err, status, files_in=files,
         console=err + summary, not_on_dos=NOT_ON_DOS_OPTIONS)

# EXPORT --areas=LIST: only the areas listed, in the file's order, after the
# header. A number listed alone whose record is no area (past the file's end,
# or without a Description) is named after the check mark, after what the
# export says of the file's end; numbers inside ranges are not named.
FIVE = MAIN + ECHO + EMPTY + hidden + NET


def not_defined(*numbers):
    return b"".join(b"Area %d is not defined in " % n + AREA_FILE_FOUND + b"\n\a" for n in numbers)


for name, args, area_file, exported, err in [
        ("areas-list-and-ranges", ["--areas=5,1-2"], FIVE, [MAIN, ECHO, NET], b""),
        ("areas-open-range", ["-a", "2-"], FIVE, [ECHO, NET], b""),
        ("areas-whole-range", ["-a1-32767"], FIVE, [MAIN, ECHO, NET], b""),
        ("areas-undefined-in-a-range-not-named", ["--areas=3-4"], FIVE, [], b""),
        ("areas-undefined-alone-named", ["--areas=4,9,1,3,2-3,9"], FIVE, [MAIN, ECHO],
         not_defined(3, 4, 9)),
        ("areas-the-last-list-counts", ["-a", "2", "--ar=5"], FIVE, [NET], b""),
        ("areas-empty-area-file", ["--areas=1"], b"", [], not_defined(1)),
        ("areas-after-a-short-tail", ["--areas=1,2"], short_tail, [MAIN],
         short_tail_err + not_defined(2))]:
    out = exporting("areas.txt") + b"\xFB\n"
    case(name, ["EXPORT", "areas.txt"] + args, out, err, 2 if err else 0,
         files_in={"MsgAreas.Ts": area_file}, console=out + err,
         files_out={"MsgAreas.Ts": area_file, "areas.txt": export_text(exported)},
         not_on_dos=NOT_ON_DOS_OPTIONS)
case("areas-quiet", ["-qa", "3,5", "export", "areas.txt"], b"", not_defined(3), 2,
     files_in={"MsgAreas.Ts": FIVE}, console=not_defined(3),
     files_out={"MsgAreas.Ts": FIVE, "areas.txt": export_text([NET])},
     not_on_dos=NOT_ON_DOS_OPTIONS)
case("areas-area-file-missing", ["EXPORT", "areas.txt", "-a", "1"], BANNER,
     cant_open(AREA_FILE, b"reading", b"No such file"), 1, not_on_dos=NOT_ON_DOS_OPTIONS)

# "-" as the text: standard input for IMPORT and CHECK, standard output for
# EXPORT (the console then on standard error); messages name it "-". A file
# named so is "./-".
STANDARD_STREAMS = "\"-\" names the standard streams on Linux alone; on DOS it is a file"
case("stdout-export-into-a-pipe", ["EXPORT", "-"], SAMPLE_EXPORT,
     exporting("-") + b"\xFB\n", files_in={"MsgAreas.Ts": SAMPLE},
     stdout_pipe="the text read from a pipe", not_on_dos=STANDARD_STREAMS)
case("stdout-export-into-a-file", ["EXPORT", "-"], export_text([MAIN, ECHO]),
     exporting("-") + b"\xFB\n", files_in={"MsgAreas.Ts": MAIN + ECHO},
     not_on_dos=STANDARD_STREAMS)
case("stdout-export-quiet-with-areas", ["-q", "EXPORT", "-", "--areas=2,7"], export_text([ECHO]),
     not_defined(7), 2, files_in={"MsgAreas.Ts": MAIN + ECHO},
     stdout_pipe="the text read from a pipe", not_on_dos=STANDARD_STREAMS)
case("stdin-import", ["IMPORT", "-"], importing("-") + b"\xFB",
     files_in={"MsgAreas.Ts": NET},
     files_out={"MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET, "MsgAreas.Bak": NET},
     stdin=SAMPLE_TEXT, not_on_dos=STANDARD_STREAMS)
case("stdin-import-with-messages", ["import", "-"], importing("-") + b"\xFB", quiet_err,
     quiet_status, files_in={"MsgAreas.Ts": NET},
     files_out={"MsgAreas.Ts": quiet_areas, "MsgAreas.Bak": NET},
     console=importing("-") + quiet_err + b"\xFB", stdin=typo, not_on_dos=STANDARD_STREAMS)
case("stdin-import-empty", ["IMPORT", "-"], importing("-"),
     b"\xFE Error: no area to import in -!\n\a", 1, files_in={"MsgAreas.Ts": NET},
     stdin=b"", not_on_dos=STANDARD_STREAMS)
out, err, status, console = model_check(ascending, checked_old)
stdin_check = checking("-")
case("stdin-check", ["CHECK", "-"], stdin_check + out[len(checking()):], err, status,
     files_in={"MsgAreas.Ts": checked_old}, stdin=ascending, not_on_dos=STANDARD_STREAMS)
case("stdout-export-piped-into-stdin-import", ["EXPORT", "-", "-q"], SAMPLE_EXPORT, b"",
     files_in={"MsgAreas.Ts": SAMPLE, "new/MsgAreas.Ts": MAIN},
     files_out={"MsgAreas.Ts": SAMPLE, "new/MsgAreas.Ts": SAMPLE, "new/MsgAreas.Bak": MAIN},
     env=["TESSARIN=@DIR@"], not_on_dos=STANDARD_STREAMS,
     then=dict(args=["IMPORT", "-"], env=["TESSARIN=@DIR@new/"],
               out=importing("-") + b"\xFB", err=b"", status=0))
case("stdin-file-named-hyphen-import", ["IMPORT", "./-"], importing("./-") + b"\xFB",
     files_in={"-": SAMPLE_TEXT},
     files_out={"-": SAMPLE_TEXT, "MsgAreas.Ts": MAIN + ECHO + EMPTY * 2 + NET},
     stdin=b"Number : 9\r\nDescription : not this one\r\n", not_on_dos=STANDARD_STREAMS)
case("stdout-file-named-hyphen-export", ["EXPORT", "./-"], exporting("./-") + b"\xFB\n",
     files_in={"MsgAreas.Ts": NET}, files_out={"MsgAreas.Ts": NET, "-": export_text([NET])},
     not_on_dos=STANDARD_STREAMS)


# ---------------------------------------------------------------- merge
# --merge (IMPORT, CHECK): each block starts from its area's record as the
# area file holds it (a cleared one past its end), a block left without a
# Description writes a cleared record, every record no block names stays
# byte for byte, a part record at the end goes; refusals, messages, backup
# and statuses as the import's. CHECK --merge says what that merge would
# change; --verbose the old and new line of each changed value.
NOT_ON_DOS_MERGE = "the DOS program takes no options, --merge and --verbose among them"
# A board of 60 records: echo areas, every ninth record empty, record 20 one
# with bytes after its texts' ends and in the bytes no keyword covers.
MANY = b"".join(
    echo_odd if n == 20 else EMPTY if n % 9 == 0 else
    record(Number=n, Description="Echo area %d" % n, Kind=2, Path="/srv/bbs/msgs/%d" % n,
           EchoTag="ECHO%d" % n, ReadLevel=n, WriteFlags="AB") for n in range(1, 61))
MANY_TAIL = MANY + b"\x01" * 123
# Area 7's ReadLevel alone; area 20's Description shorter than before (the
# bytes after its end as they were); area 12 removed; area 9, no area, named
# by a block without a Description; areas 70 and 64 added past the end, in
# that order; a block given twice.
merged = (b"Number : 7\nReadLevel : 70\n"
          b"Number : 20\nDescription : Retro\n"
          b"Number : 12\nDescription :\n"
          b"Number : 9\nPath : /srv/bbs/msgs/none\n"
          b"Number : 70\nDescription : Hub echo 70\nKind : 2\nEchoTag : HUB70\n"
          b"Number : 64\nDescription : Hub echo 64\nKind : 2\nEchoTag : HUB64\n")


def merge_case(name, args, text, area_file, not_on_dos=NOT_ON_DOS_MERGE, **more):
    """An import with --merge (args: the options and the mode word) of text
    over area_file (None: there is none), checked against the model."""
    err, areas, status = model_import(text, area_file if area_file is not None else b"")
    files_in = {"Areas.Txt": text}
    if area_file is not None:
        files_in["MsgAreas.Ts"] = area_file
    files_out = dict(files_in)
    if areas is not None and areas != area_file:
        files_out["MsgAreas.Ts"] = areas
        if area_file is not None:
            files_out["MsgAreas.Bak"] = area_file
    quiet = any(a.startswith("-q") for a in args)
    out = b"" if quiet else importing("Areas.Txt") + (b"\xFB" if areas is not None else b"")
    console = (out[:-1] + err + b"\xFB" if areas is not None and not quiet else out + err)
    case(name, args + ["areas.txt"], out, err, status, files_in=files_in, files_out=files_out,
         console=console, not_on_dos=not_on_dos, **more)
    return err, areas, status


merge_case("merge-import-many-areas", ["--merge", "IMPORT"], merged, MANY_TAIL)
merge_case("merge-import-one-field", ["IMPORT", "-m"], b"Number : 7\nReadLevel : 70\n", MANY)
merge_case("merge-import-no-area-file", ["--merge", "IMPORT"],
           b"Number : 3\nDescription : Three\nNumber : 2\nPath : C:\\X\n", None)
merge_case("merge-import-empty-area-file", ["--merge", "IMPORT"],
           b"Number : 2\nDescription : Two\n", b"")
# A text of values the area file holds already: not a byte changes, nothing
# is put in place, no backup is made.
merge_case("merge-import-unchanged", ["--merge", "IMPORT"],
           export_text([MANY[300:600], MANY[3000:3300]]), MANY)
# A value cut, a number given twice, a line before the first Number: done
# with messages, the file replaced.
merge_case("merge-import-with-messages", ["--me", "IMPORT"],
           b"ReadLevel : 5\nNumber : 3\nDescription : " + b"x" * 40 + b"\nNumber : 4\n"
           b"ReadLevel : 1\nNumber : 3\nMaxMsg : 9\n", MANY)
merge_case("merge-import-quiet", ["-qm", "IMPORT"], merged, MANY)
# Refused texts leave the board as it was.
merge_case("merge-import-refused-ctrl-z", ["--merge", "IMPORT"],
           merged[:40] + b"\x1a" + merged[40:], MANY)
merge_case("merge-import-refused-no-area", ["--merge", "IMPORT"],
           b"Number : 0\nDescription : Zero\n", MANY)
# Where the board's directory is missing, the merge fails as the import does.
case("merge-import-board-directory-missing", ["--merge", "IMPORT", "areas.txt"], BANNER,
     cant_open(b"/nonexistent/MsgAreas.Ts", b"writing", b"No such directory"), 1,
     env=["TESSARIN=/nonexistent"], files_in={"Areas.Txt": merged}, not_on_dos=NOT_ON_DOS_MERGE)
case("merge-import-area-file-cannot-be-read", ["--merge", "IMPORT", "areas.txt"],
     importing("Areas.Txt")[:len(BANNER)],
     cant_open(AREA_FILE_FOUND, b"reading", b"It is a directory"), 1,
     files_in={"Areas.Txt": merged, "MsgAreas.Ts/inside": b"a directory"},
     not_on_dos=NOT_ON_DOS_MERGE)


def merge_check_case(name, args, text, area_file, merge=True, verbose=False, **more):
    out, err, status, console = model_check(text, area_file, merge=merge, verbose=verbose)
    files_in = {"Areas.Txt": text}
    if area_file is not None:
        files_in["MsgAreas.Ts"] = area_file
    case(name, args + ["areas.txt"], out, err, status, files_in=files_in, console=console,
         not_on_dos=NOT_ON_DOS_MERGE, **more)
    return out


# A backup that cannot be made fails a merge that changes the area file, and
# its check alike; not one that changes nothing, which puts nothing in place.
BACKUP_DIRECTORY = {"MsgAreas.Bak/inside": b"a directory"}
unchanged_merge = export_text([MANY[300:600], MANY[3000:3300]])
for mode, head in (("IMPORT", importing), ("CHECK", checking)):
    case("merge-%s-backup-is-a-directory" % mode.lower(), ["--merge", mode, "areas.txt"],
         head("Areas.Txt"),
         b"\xFE Error: can't replace " + AREA_FILE_FOUND + b"!\n\a" + why(b"It is a directory"), 1,
         files_in=dict({"Areas.Txt": merged, "MsgAreas.Ts": MANY}, **BACKUP_DIRECTORY),
         not_on_dos=NOT_ON_DOS_MERGE)
unchanged_out = model_check(unchanged_merge, MANY, merge=True)[0]
assert unchanged_out.endswith(b"\n0 added, 0 removed, 0 changed, 54 unchanged\n")
for mode, out in (("IMPORT", importing("Areas.Txt") + b"\xFB"), ("CHECK", unchanged_out)):
    case("merge-%s-unchanged-backup-is-a-directory" % mode.lower(),
         ["--merge", mode, "areas.txt"], out,
         files_in=dict({"Areas.Txt": unchanged_merge, "MsgAreas.Ts": MANY}, **BACKUP_DIRECTORY),
         not_on_dos=NOT_ON_DOS_MERGE)

out = merge_check_case("merge-check-many-areas", ["--merge", "CHECK"], merged, MANY_TAIL)
# Record 20 held the number 2: its Number line sets the number too.
assert out.endswith(b"\xFB\nArea 7 changed: ReadLevel\nArea 12 removed: Echo area 12\n"
                    b"Area 20 changed: Number, Description\nArea 64 added: Hub echo 64\n"
                    b"Area 70 added: Hub echo 70\n2 added, 1 removed, 2 changed, 51 unchanged\n"),\
    out
merge_check_case("merge-check-verbose", ["-m", "-v", "CHECK"], merged, MANY_TAIL, verbose=True)
merge_check_case("merge-check-no-area-file", ["CHECK", "--merge"], merged, None)
merge_check_case("merge-check-refused", ["CHECK", "--merge"],
                 merged[:40] + b"\x1a" + merged[40:], MANY)
merge_check_case("merge-check-with-messages", ["--merge", "--verbose", "CHECK"],
                 b"Number : 3\nDescription : " + b"x" * 40 + b"\nNumber : 3\nMaxMsg : 9\n",
                 MANY, verbose=True)
# --verbose without --merge: the plain import's changes, value by value; an
# AllGroups of 2 against 0 and bytes after a text's end are no change.
out = merge_check_case("check-verbose", ["CHECK", "--verbose"], ascending, checked_old,
                       merge=False, verbose=True)
assert b"  - Description  : Main board\n  + Description  : Main hall\n" in out, out
# A line feed inside a stored value is shown as it is stored.
lf_old = record(Number=1, Description="Two\nlines", Path="C:\\OLD\r")
merge_check_case("check-verbose-values-as-stored", ["-v", "CHECK"],
                 b"Number : 1\nDescription : One line\nPath : C:\\NEW\n", lf_old,
                 merge=False, verbose=True)
out, err, status, console = model_check(merged, MANY, merge=True)
case("merge-check-stdin", ["--merge", "CHECK", "-"], checking("-") + out[len(checking()):],
     err, status, files_in={"MsgAreas.Ts": MANY}, stdin=merged, not_on_dos=NOT_ON_DOS_MERGE)

def write_streams(folder, out, err, status, console=None):
    os.makedirs(folder, exist_ok=True)
    streams = [("stdout", out), ("stderr", err), ("status", str(status).encode() + b"\n"),
               ("console", console)]
    for name, data in streams:
        if data is not None:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


def write_cases(cases_dir):
    for c in CASES_LIST:
        d = os.path.join(cases_dir, c["name"])
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(os.path.join(d, "expect", "files"))
        with open(os.path.join(d, "args"), "wb") as f:
            f.write(b"".join((a.encode("latin-1") if isinstance(a, str) else a) + b"\n"
                             for a in c["args"]))
        if c["env"] is not None:
            with open(os.path.join(d, "env"), "w") as f:
                f.write("".join(e + "\n" for e in c["env"]))
        if c["not_on_dos"] is not None:
            with open(os.path.join(d, "not-on-dos"), "w") as f:
                f.write(c["not_on_dos"] + "\n")
        if c["dos_only"]:
            with open(os.path.join(d, "dos-only"), "w") as f:
                f.write("")
        if c["stdin"] is not None:
            with open(os.path.join(d, "stdin"), "wb") as f:
                f.write(c["stdin"])
        if c["stdout_pipe"] is not None:
            with open(os.path.join(d, "stdout-pipe"), "w") as f:
                f.write(c["stdout_pipe"] + "\n")
        utf8 = locale_is_utf8(c["env"])
        out, err, console = log_streams(c["out"], c["err"], c["console"], utf8)
        # The DOS build writes to its console the bytes as designed.
        for name, stream, linux in (("dos-stdout", "out", out), ("dos-stderr", "err", err)):
            design = c["dos_" + stream]
            if design is None and c["not_on_dos"] is None and c[stream] != linux:
                design = c[stream]
            if design is not None:
                with open(os.path.join(d, name), "wb") as f:
                    f.write(design)
        for sub, files in (("in", c["files_in"]), ("expect/files", c["files_out"])):
            for name, data in files.items():
                if isinstance(name, str):
                    name = name.encode("latin-1")
                p = os.path.join(os.fsencode(d), sub.encode(), name)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data)
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        then = c["then"]
        # Standard output that the second run reads is not compared.
        write_streams(os.path.join(d, "expect"), None if then else out, err, c["status"],
                      console)
        if then is not None:
            t = os.path.join(d, "then")
            os.makedirs(t)
            with open(os.path.join(t, "args"), "wb") as f:
                f.write(b"".join(a.encode("latin-1") + b"\n" for a in then["args"]))
            if then.get("env") is not None:
                with open(os.path.join(t, "env"), "w") as f:
                    f.write("".join(e + "\n" for e in then["env"]))
            t_out, t_err, _ = log_streams(then["out"], then["err"], None,
                                          locale_is_utf8(then.get("env", c["env"])))
            write_streams(os.path.join(t, "expect"), t_out, t_err, then["status"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=CASES,
                        help="the folder to write the cases into (default: tests/cases)")
    options = parser.parse_args()
    write_cases(options.out)
    print("wrote %d cases" % len(CASES_LIST))
