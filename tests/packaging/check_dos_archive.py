#!/usr/bin/env python3
"""Builds the DOS distribution archive (platform/dos, target dist) and checks
what it holds against tests/packaging/dos-archive-contents.txt: the names in
order, how each is stored, and that an old DOS unzip can read it (made on
DOS, version 2.0 to extract, no data descriptors, no extra fields, no
folders). TSAREAP.COM must be the program the build made; TSAREAP.DOC and
FILE_ID.DIZ must be their sources (packaging/dos, UTF-8 with LF) in code page
437 with CR LF, the guide at most 79 characters a line, the description at
most ten lines of 45 characters.

The two texts must agree with each other and with the program: the version
and the DOS version they name, the memory the program needs to start (from
the build's map, TSAREAP.map; the README and the manual page must give the
same figure), the longest line of the text that the guide, the README and
the manual page give (one figure in all three), the README's size of the
file in KB (TSAREAP.COM's bytes to the nearest 1,000), the guide's
copyright line and the banner's year and holder, the exit statuses 0, 1, 2
and 130 in the guide, and the guide's way back to the backup under its own
heading (copy it to a new name, delete the area file, rename the copy).

Exit status 0 when all holds, 1 otherwise, 77 when zip is not installed
(scripts/prerequisites zip installs it)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
SYSTEMS = {0: "dos", 3: "unix"}
METHODS = {zipfile.ZIP_STORED: "stored", zipfile.ZIP_DEFLATED: "deflated"}


def dos_text(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().encode("cp437").replace(b"\n", b"\r\n")


def check_lines(name, data, width, max_lines=None):
    errors = []
    if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
        errors.append("%s has a line end that is not CR LF" % name)
    if not data.endswith(b"\r\n"):
        errors.append("%s does not end with CR LF" % name)
    lines = data.split(b"\r\n")[:-1]
    for n, line in enumerate(lines, 1):
        if len(line) > width:
            errors.append("%s line %d has %d characters, more than %d" % (name, n, len(line), width))
    if max_lines is not None and len(lines) > max_lines:
        errors.append("%s has %d lines, more than %d" % (name, len(lines), max_lines))
    return errors


def memory_kib(map_path):
    """The KiB of free memory the program needs to start: the block that DOS
    gives a .COM program begins with its 256-byte PSP and the program is
    linked at 0x100 in it, so __memory_need (the end of the minimum heap and
    the stack) is the size of the whole block the start-up demands, the PSP
    included. Rounded up to whole KiB."""
    with open(map_path) as f:
        text = f.read()
    if not re.search(r"^\.text\s+0x0*100\s", text, re.M):
        raise SystemExit("%s: the program does not start at 0x100" % map_path)
    need = re.search(r"^\s+0x([0-9a-f]+)\s+__memory_need = ", text, re.M | re.I)
    if not need:
        raise SystemExit("%s names no __memory_need" % map_path)
    return (int(need.group(1), 16) + 1023) // 1024


# How the guide, the README and the manual page give the memory the program
# needs, across a line break or not.
MEMORY = r"at\s+least\s+(\d+)\s+KiB\s+of\s+free\s+conventional\s+memory"


# How the guide, the README and the manual page give the longest line of the
# text, across a line break or not.
LINE = r"(?:about|at\s+least)\s+(\d{1,3}(?:,\d{3})*)\s+characters\s+long"
# How the README gives the size of TSAREAP.COM.
SIZE = r"the\s+file\s+is\s+about\s+(\d+)\s+KB"


def find(pattern, text, what, meaning, errors):
    """The groups of pattern's first match in text (^ at any line's start, .
    any character), or None with the error that what does not give meaning."""
    match = re.search(pattern, text, re.M | re.S)
    if not match:
        errors.append("%s does not give %s" % (what, meaning))
        return None
    return match.groups()


def check_texts(guide, description, program, kib):
    """What TSAREAP.DOC (guide) and FILE_ID.DIZ (description), as their
    sources' text, must say of the program (TSAREAP.COM's bytes) that needs
    kib KiB of memory."""
    errors = []
    d = "FILE_ID.DIZ"
    g = "TSAREAP.DOC"
    dv = find(r"^TsAreaPort (\d+\.\d+) \(TSAREAP\.COM\)", description, d, "its version", errors)
    gv = find(r"^ *TsAreaPort (\d+\.\d+) for MS-DOS: TSAREAP\.COM", guide, g, "its version",
              errors)
    for what, found in ((d, dv), (g, gv)):
        if found and b"\0" + found[0].encode() + b"\0" not in program:
            errors.append("%s names version %s, which TSAREAP.COM does not carry"
                          % (what, found[0]))
    dd = find(r"Needs a 386, DOS (\d\.\d+) and (\d+) KiB of memory\.", description, d,
              "the processor, DOS and memory it needs", errors)
    gd = find(r"an 80386 or later processor.*?\n  - MS-DOS (\d\.\d+) or later", guide, g,
              "the processor and DOS it needs", errors)
    if dd and gd and dd[0] != gd[0]:
        errors.append("%s says DOS %s, %s says MS-DOS %s" % (d, dd[0], g, gd[0]))
    memory = []  # (text, the KiB it gives)
    if dd:
        memory.append((d, dd[1]))
    found = find(MEMORY, guide, g, "the memory it needs", errors)
    if found:
        memory.append((g, found[0]))
    lines = []  # (text, the longest line it gives)
    found = find(LINE, guide, g, "the longest line of the text", errors)
    if found:
        lines.append((g, found[0]))
    for name in ("README.md", os.path.join("docs", "tsareap.1")):
        with open(os.path.join(TOP, name), encoding="utf-8") as f:
            text = f.read()
        found = find(MEMORY, text, name, "the memory the DOS program needs", errors)
        if found:
            memory.append((name, found[0]))
        found = find(LINE, text, name, "the longest line of the text on DOS", errors)
        if found:
            lines.append((name, found[0]))
        if name == "README.md":
            found = find(SIZE, text, name, "the size of TSAREAP.COM", errors)
            if found and int(found[0]) != (len(program) + 500) // 1000:
                errors.append("%s says TSAREAP.COM is about %s KB; it is %d bytes"
                              % (name, found[0], len(program)))
    for what, figure in memory:
        if int(figure) != kib:
            errors.append("%s says %s KiB of memory; the program needs %d KiB to start"
                          % (what, figure, kib))
    if len(set(figure for _, figure in lines)) > 1:
        errors.append("the longest line of the text differs: %s"
                      % ", ".join("%s says %s" % line for line in lines))
    copyright = find(r"Copyright \(c\) (\d+) ([^\n]+)\.\n", guide, g, "a copyright line", errors)
    if copyright:
        for part in copyright:
            if b"\0" + part.encode() + b"\0" not in program:
                errors.append("%s's copyright line names %r, which the banner does not"
                              % (g, part))
    # The exit statuses, one a line under their heading, as the program ends.
    table = find(r"^Exit status \(ERRORLEVEL\)\n─+\n(.*?)\n\n", guide, g,
                 "the exit statuses under their heading", errors)
    if table:
        statuses = re.findall(r"^  (\d+) ", table[0], re.M)
        if statuses != ["0", "1", "2", "130"]:
            errors.append("%s lists the exit statuses %s, not 0, 1, 2 and 130"
                          % (g, ", ".join(statuses)))
    # The way back to the backup that the program keeps, in the section that
    # its refusal of the backup as a text points to: copied to a new name, the
    # area file deleted, the copy renamed to it.
    if not re.search(rb"\0msgareas\.bak\0", program, re.I):
        errors.append("TSAREAP.COM names no backup MSGAREAS.BAK")
    find(r"^Going back to the backup\n─+\n(?:[^\n]+\n|\n(?!\n))*?"
         r" +C:\\BBS> COPY MSGAREAS\.BAK (\S+)\n +C:\\BBS> DEL MSGAREAS\.TS\n"
         r" +C:\\BBS> REN \1 MSGAREAS\.TS\n", guide, g,
         "the way back to the backup (COPY MSGAREAS.BAK, DEL MSGAREAS.TS, REN) under"
         " the heading Going back to the backup", errors)
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    if shutil.which("zip") is None:
        print("zip is not installed (scripts/prerequisites zip): skipped")
        return 77
    build = args.build_dir
    subprocess.run(["cmake", "-S", os.path.join(TOP, "platform", "dos"), "-B", build],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "dist"], check=True,
                   stdout=subprocess.DEVNULL)
    archive = os.path.join(build, "TSAREAP.ZIP")

    errors = []
    listing = []
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            listing.append("%s %s made-on-%s needs-%d.%d" % (
                info.filename, METHODS.get(info.compress_type, str(info.compress_type)),
                SYSTEMS.get(info.create_system, str(info.create_system)),
                info.extract_version // 10, info.extract_version % 10))
            if info.flag_bits & 0x08:
                errors.append("%s is written with a data descriptor" % info.filename)
            if info.extra:
                errors.append("%s carries extra fields" % info.filename)
        if z.testzip() is not None:
            errors.append("the archive fails its CRC check")
        held = {info.filename: z.read(info) for info in z.infolist()}
    with open(os.path.join(HERE, "dos-archive-contents.txt")) as f:
        expected = f.read().splitlines()
    if listing != expected:
        errors.append("the archive holds\n  %s\nnot\n  %s" % ("\n  ".join(listing),
                                                            "\n  ".join(expected)))

    with open(os.path.join(build, "TSAREAP.COM"), "rb") as f:
        if held.get("TSAREAP.COM") != f.read():
            errors.append("TSAREAP.COM in the archive is not the one the build made")
    for name, source, width, max_lines in (("TSAREAP.DOC", "tsareap.doc", 79, None),
                                           ("FILE_ID.DIZ", "file_id.diz", 45, 10)):
        data = held.get(name, b"")
        if data != dos_text(os.path.join(TOP, "packaging", "dos", source)):
            errors.append("%s is not packaging/dos/%s in code page 437 with CR LF"
                          % (name, source))
        errors += check_lines(name, data, width, max_lines)
    texts = {}
    for name in ("tsareap.doc", "file_id.diz"):
        with open(os.path.join(TOP, "packaging", "dos", name), encoding="utf-8") as f:
            texts[name] = f.read()
    errors += check_texts(texts["tsareap.doc"], texts["file_id.diz"],
                          held.get("TSAREAP.COM", b""),
                          memory_kib(os.path.join(build, "TSAREAP.map")))

    for e in errors:
        print(e)
    if not errors:
        print("TSAREAP.ZIP: %s" % ", ".join(held))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
