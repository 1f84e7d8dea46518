#!/usr/bin/env python3
"""Builds the DOS distribution archive (platform/dos, target dist) and checks
what it holds against tests/packaging/dos-archive-contents.txt: the names in
order, how each is stored, and that an old DOS unzip can read it (made on
DOS, version 2.0 to extract, no data descriptors, no extra fields, no
folders). TSAREAP.COM must be the program the build made; TSAREAP.DOC and
FILE_ID.DIZ must be their sources (packaging/dos, UTF-8 with LF) in code page
437 with CR LF, the guide at most 79 characters a line, the description at
most ten lines of 45 characters.

Exit status 0 when all holds, 1 otherwise, 77 when zip is not installed
(scripts/prerequisites zip installs it)."""

import argparse
import os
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

    for e in errors:
        print(e)
    if not errors:
        print("TSAREAP.ZIP: %s" % ", ".join(held))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
