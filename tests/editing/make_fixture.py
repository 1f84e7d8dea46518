#!/usr/bin/env python3
"""Writes MsgAreas.Ts here: the shipped sample (examples/MsgAreas.Ts) with
area 1's Description changed to "Café des sysops", stored in code page 437
(é is the byte 0x82). It is the area file that the editing recipe of the
README gives back after that change (iconv_recipe.sh)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from area_record import FIELDS, RECORD  # noqa: E402

with open(os.path.join(HERE, "..", "..", "examples", "MsgAreas.Ts"), "rb") as f:
    sample = bytearray(f.read())
values = list(struct.unpack(RECORD, sample[:300]))
names = [name for name, _, _ in FIELDS]
assert values[names.index("Number")] == 1
values[names.index("Description")] = "Café des sysops".encode("cp437")
sample[:300] = struct.pack(RECORD, *values)
assert sample[:300].count(b"\x82") == 1
with open(os.path.join(HERE, "MsgAreas.Ts"), "wb") as f:
    f.write(sample)
print("wrote MsgAreas.Ts")
